"""HTTPS for the capture tests: a self-signed certificate made at test time and nginx serving a
folder over TLS 1.3 and TLS 1.2 (each with HTTP/2 and HTTP/1.1 by ALPN) and over cleartext
HTTP/2 (prior knowledge), in a network namespace of the test; the media it serves; the TLS
clients with their key logs; and a pcap turned into a pcapng that carries the key log in a
Decryption Secrets Block, as a recording with its keys embedded.
"""

import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import time

import harness

# The ports nginx listens on inside the namespace (which has no other listener).
TLS13_PORT = 8443
TLS12_PORT = 8444
H2C_PORT = 8080

CONTENT_TYPES = {
    "html": "text/html", "js": "application/javascript", "mp4": "video/mp4", "webm": "video/webm",
    "flv": "video/x-flv", "ts": "video/mp2t", "m4s": "video/iso.segment", "m3u8": "application/vnd.apple.mpegurl",
    "mpd": "application/dash+xml", "mp3": "audio/mpeg", "bin": "application/octet-stream",
}

HLS_SOURCE = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "4", "-c:v", "libx264", "-preset",
              "veryfast", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0", "-pix_fmt", "yuv420p"]


def make_media(root):
    """The served files: the tree's sample media (FLV, MP4, WebM, TS, ...), a larger FLV, an
    HLS stream of MPEG-TS segments (hls/index.m3u8) and a DASH stream (dash/manifest.mpd)."""
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)  # nginx's worker runs as an ordinary user
    subprocess.run(["bash", harness.MAKE_MEDIA, root, "--today", "--live"], check=True,
                   timeout=harness.SAFETY_SECONDS)
    common = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    os.makedirs(os.path.join(root, "hls"), exist_ok=True)
    subprocess.run(common + HLS_SOURCE + ["-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                                          "-hls_segment_filename", os.path.join(root, "hls", "seg%d.ts"),
                                          os.path.join(root, "hls", "index.m3u8")],
                   check=True, timeout=harness.SAFETY_SECONDS)
    os.makedirs(os.path.join(root, "dash"), exist_ok=True)
    subprocess.run(common + HLS_SOURCE + ["-f", "dash", "-seg_duration", "1", "-use_template", "1",
                                          "-use_timeline", "0", "-init_seg_name", "init.m4s",
                                          "-media_seg_name", "chunk-$Number%05d$.m4s",
                                          os.path.join(root, "dash", "manifest.mpd")],
                   check=True, timeout=harness.SAFETY_SECONDS)


def make_certificate(folder):
    """A self-signed certificate for localhost, 127.0.0.1 and ::1: (certificate, key, the
    base64 of the SHA-256 of its SubjectPublicKeyInfo, as Chromium's SPKI list wants it)."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"],
                   check=True, capture_output=True, timeout=harness.SAFETY_SECONDS)
    spki = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True,
                          capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=spki, check=True,
                         capture_output=True).stdout
    return cert, key, base64.b64encode(hashlib.sha256(der).digest()).decode()


def rsa_certificate(folder):
    """An RSA certificate beside the EC one, for the TLS 1.2 suites that need RSA signatures."""
    cert, key = os.path.join(folder, "rsa-cert.pem"), os.path.join(folder, "rsa-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"],
                   check=True, capture_output=True, timeout=harness.SAFETY_SECONDS)
    return cert, key


class Nginx:
    """nginx in the namespace of `env`, serving `root`: TLS 1.3 on TLS13_PORT, TLS 1.2 (every
    cipher suite the client may choose, CBC ones too) on TLS12_PORT, HTTP/2 in the clear on
    H2C_PORT; IPv4 and IPv6 loopback. Its access log names each request's protocol, TLS
    version and suite."""

    def __init__(self, test, env, root, folder):
        self.folder = folder
        self.root = root
        self.access_log = os.path.join(folder, "access.log")
        cert, key, self.spki = make_certificate(folder)
        rsa_cert, rsa_key = rsa_certificate(folder)
        temp = os.path.join(folder, "nginx-temp")
        os.makedirs(temp, exist_ok=True)
        types = " ".join("%s %s;" % (t, e) for e, t in CONTENT_TYPES.items())
        certs = ("ssl_certificate %s; ssl_certificate_key %s; ssl_certificate %s; ssl_certificate_key %s;"
                 % (cert, key, rsa_cert, rsa_key))

        def listen(port, extra):
            return "listen 127.0.0.1:%d %s; listen [::1]:%d %s;" % (port, extra, port, extra)

        config = "\n".join([
            "daemon off; worker_processes 1; pid %s/nginx.pid; error_log %s/error.log;" % (folder, folder),
            "events { worker_connections 256; }",
            "http {",
            "  log_format orvanta '$connection $server_port $server_protocol $ssl_protocol $ssl_cipher "
            "$status $request_method $request_uri $body_bytes_sent';",
            "  access_log %s orvanta;" % self.access_log,
            "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s; uwsgi_temp_path %s;"
            " scgi_temp_path %s;" % ((temp,) * 5),
            "  types { %s }" % types,
            "  keepalive_requests 1000; sendfile on;",
            "  server { %s %s ssl_protocols TLSv1.3; root %s; }" % (listen(TLS13_PORT, "ssl http2"), certs, root),
            "  server { %s %s ssl_protocols TLSv1.2; ssl_ciphers ALL; ssl_prefer_server_ciphers off; root %s; }"
            % (listen(TLS12_PORT, "ssl http2"), certs, root),
            "  server { %s root %s; }" % (listen(H2C_PORT, "http2"), root),
            "}",
        ])
        self.config = os.path.join(folder, "nginx.conf")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(config + "\n")
        self.process = subprocess.Popen(env.command(["nginx", "-c", self.config, "-p", folder]),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.wait_until_listening(env)

    def wait_until_listening(self, env):
        give_up = time.monotonic() + harness.SAFETY_SECONDS
        while time.monotonic() < give_up:
            shown = harness.run(["ss", "-ltn"], netns=env.namespace).stdout
            if all(":%d " % p in shown for p in (TLS13_PORT, TLS12_PORT, H2C_PORT)):
                return
            if self.process.poll() is not None:
                raise RuntimeError("nginx ended: " + self.process.stderr.read())
            time.sleep(0.05)
        raise RuntimeError("nginx did not listen")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=harness.SAFETY_SECONDS)
        self.process.stderr.close()

    def requests(self):
        """The access log's lines, each split: connection, port, protocol, TLS version, suite,
        status, method, URI, body bytes."""
        if not os.path.exists(self.access_log):
            return []
        with open(self.access_log, encoding="utf-8") as f:
            return [line.split() for line in f if line.strip()]


def served(root, path):
    """The bytes of a served file by its URL path."""
    return harness.read_bytes(os.path.join(root, path.lstrip("/")))


def pcapng_with_secrets(pcap, keylog, out):
    """Writes `pcap` (tcpdump's classic format, any link type) as a pcapng whose first block
    after the section header is a Decryption Secrets Block of type TLSK holding `keylog`."""
    data = harness.read_bytes(pcap)
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    nanos = magic in (0xA1B23C4D, 0x4D3CB2A1)
    _, _, _, _, snaplen, linktype = struct.unpack(endian + "HHiIII", data[4:24])

    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        length = 12 + len(body)
        return struct.pack("<II", kind, length) + body + struct.pack("<I", length)

    with open(keylog, "rb") as f:
        secrets = f.read()
    blocks = [block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)),
              block(0x0000000A, struct.pack("<II", 0x544C534B, len(secrets)) + secrets)]
    # The interface: its link type, snap length and, for nanosecond stamps, if_tsresol 9.
    options = struct.pack("<HHB3x", 9, 1, 9) if nanos else b""
    blocks.append(block(0x00000001, struct.pack("<HHI", linktype, 0, snaplen) + options +
                        struct.pack("<HH", 0, 0)))
    pos = 24
    while pos + 16 <= len(data):
        seconds, fraction, incl, orig = struct.unpack(endian + "IIII", data[pos:pos + 16])
        frame = data[pos + 16:pos + 16 + incl]
        pos += 16 + incl
        stamp = seconds * (10 ** 9 if nanos else 10 ** 6) + fraction
        blocks.append(block(0x00000006, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, incl, orig)
                            + frame))
    with open(out, "wb") as f:
        f.write(b"".join(blocks))


def curl(*args):
    return ["curl", "-sS", "--fail", "--insecure", *args]


def python_fetch(script_folder):
    """A python urllib client that fetches its URL arguments with the key log named by
    SSLKEYLOGFILE (python's ssl writes it when keylog_filename is set)."""
    path = os.path.join(script_folder, "fetch.py")
    with open(path, "w", encoding="utf-8") as f:
        f.write("import os, ssl, sys, urllib.request\n"
                "ctx = ssl.create_default_context()\n"
                "ctx.check_hostname = False\n"
                "ctx.verify_mode = ssl.CERT_NONE\n"
                "ctx.keylog_filename = os.environ['SSLKEYLOGFILE']\n"
                "for url in sys.argv[1:]:\n"
                "    urllib.request.urlopen(url, context=ctx).read()\n")
    return [sys.executable, path]


def chromium_command(profile, keylog, url, budget_ms=8000):
    """Headless Chromium loading `url` with its TLS keys logged; --no-sandbox only as root."""
    command = [shutil.which("chromium") or "chromium", "--headless=new", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--ignore-certificate-errors", "--user-data-dir=" + profile, "--ssl-key-log-file=" + keylog,
               "--autoplay-policy=no-user-gesture-required", "--virtual-time-budget=%d" % budget_ms,
               "--dump-dom", url]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    return command


