#!/usr/bin/env python3
"""End to end, the encrypted web: nginx serves media over TLS 1.3 and TLS 1.2 (HTTP/1.1 and
HTTP/2 by ALPN) and HTTP/2 in the clear, in a network namespace of the test (loopback MTU
1500, no segmentation offload); real clients fetch with their TLS keys logged (curl over
OpenSSL, wget and ffmpeg over GnuTLS, python's ssl, headless Chromium) while `orvanta-cli
capture --keylog` records live; the same sessions recorded by tcpdump are replayed with `read
--keylog`, and as a pcapng with the key log embedded, with no switch. Every file a client
fetched must come out as one file holding exactly the served bytes; the report names it with
its https:// URL and the connection's TLS version and suite (and for HTTP/2 its stream);
connections whose keys never came are reported as such, and the rest is still saved.

Needs root (packet capture, network namespaces); skips with the reason otherwise.
Run: https_test.py ORVANTA_CLI [HttpsClientsTest | Http2ClientsTest]
"""

import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import capture_test
import harness
import https_serving as hs

ROOT = None  # the served folder


def setUpModule():
    global ROOT
    ROOT = tempfile.mkdtemp(prefix="orvanta-https-media-")
    hs.make_media(ROOT)
    # The work folders of the cases hold nginx's files, which its worker reads too.
    os.chmod(tempfile.gettempdir(), os.stat(tempfile.gettempdir()).st_mode)
    with open(os.path.join(ROOT, "videos.html"), "w", encoding="utf-8") as f:
        # Two <video> elements (Range requests over HTTP/2) and a script fetching a TS.
        f.write('<html><body><video src="sample.mp4" autoplay muted></video>'
                '<video src="sample.webm" autoplay muted></video>'
                '<script>fetch("sample.ts").then(r => r.arrayBuffer())'
                '.then(b => { document.title = "ts " + b.byteLength; });</script></body></html>\n')
    with open(os.path.join(ROOT, "hls.html"), "w", encoding="utf-8") as f:
        # A player's script: the playlist, then its segments one after another, each handed to
        # a MediaSource buffer while the browser takes them (a refusal ends the playing, not the
        # fetching: the recorder must join what was fetched either way).
        f.write('<html><body><video muted></video><script>\n'
                'const type = \'video/mp2t; codecs="avc1.42E01E, mp4a.40.2"\';\n'
                'async function play() {\n'
                '  const text = await (await fetch("hls/index.m3u8")).text();\n'
                '  const names = text.split("\\n").map(l => l.trim()).filter(l => l && !l.startsWith("#"));\n'
                '  let buffer = null;\n'
                '  if (window.MediaSource && MediaSource.isTypeSupported(type)) {\n'
                '    const source = new MediaSource();\n'
                '    document.querySelector("video").src = URL.createObjectURL(source);\n'
                '    await new Promise(r => source.addEventListener("sourceopen", r));\n'
                '    buffer = source.addSourceBuffer(type);\n'
                '  }\n'
                '  let bytes = 0;\n'
                '  for (const name of names) {\n'
                '    const data = await (await fetch("hls/" + name)).arrayBuffer();\n'
                '    bytes += data.byteLength;\n'
                '    if (buffer) {\n'
                '      try {\n'
                '        buffer.appendBuffer(data);\n'
                '        await new Promise(r => buffer.addEventListener("updateend", r, {once: true}));\n'
                '      } catch (e) {\n'
                '        buffer = null;  // the browser refused what it said it takes: fetch on\n'
                '      }\n'
                '    }\n'
                '  }\n'
                '  document.title = "segments " + names.length + " " + bytes;\n'
                '}\n'
                'play();\n'
                '</script></body></html>\n')


def tearDownModule():
    if ROOT:
        shutil.rmtree(ROOT, ignore_errors=True)


def ffmpeg(*options_and_url):
    return ["ffmpeg", "-nostdin", "-v", "error", "-tls_verify", "0", *options_and_url,
            "-map", "0", "-c", "copy", "-f", "null", "-"]


def hls_files():
    names = sorted(n for n in os.listdir(os.path.join(ROOT, "hls")) if n.endswith(".ts"))
    return ["hls/" + n for n in sorted(names, key=lambda n: int(n[3:-3]))]


class Case:
    """One session: `clients(urls, work)` gives the client commands (each run with SSLKEYLOGFILE
    set to the session's key log unless it names its own); `files` the served paths that must
    each come out as one file; `joined` the HLS/DASH playlists whose segments must come out
    joined instead; `protocol` what the access log must show for every request."""

    def __init__(self, name, clients, files, protocol, joined=(), keys="all"):
        self.name, self.clients, self.files, self.protocol = name, clients, files, protocol
        self.joined, self.keys = list(joined), keys


def tls13(path=""):
    return "https://127.0.0.1:%d/%s" % (hs.TLS13_PORT, path)


def tls12(path=""):
    return "https://127.0.0.1:%d/%s" % (hs.TLS12_PORT, path)


def https_cases():
    suites13 = ["TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"]
    suites12 = ["ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                "ECDHE-RSA-CHACHA20-POLY1305"]
    cases = [
        Case("curl_keep_alive_two_files_tls13",
             lambda w: [hs.curl("--http1.1", tls13("sample.flv"), "-o", "/dev/null", tls13("sample.mp4"),
                                "-o", "/dev/null")],
             ["sample.flv", "sample.mp4"], ("HTTP/1.1", "TLSv1.3")),
        Case("curl_range_pieces_tls12",
             # curl's -r holds for every URL: --next starts the second transfer (on the same
             # connection) with its own range.
             lambda w: [hs.curl("--http1.1", "-r", "0-99999", tls12("live.flv"), "-o", "/dev/null",
                                "--next", *hs.curl("--http1.1", "-r", "100000-", tls12("live.flv"),
                                                   "-o", "/dev/null")[1:])],
             ["live.flv"], ("HTTP/1.1", "TLSv1.2")),
        Case("curl_cbc_suite_tls12",
             lambda w: [hs.curl("--http1.1", "--tls-max", "1.2", "--ciphers", "ECDHE-RSA-AES128-SHA256",
                                tls12("sample.webm"), "-o", "/dev/null")],
             ["sample.webm"], ("HTTP/1.1", "TLSv1.2", "ECDHE-RSA-AES128-SHA256")),
        Case("python_urllib_tls13", lambda w: [hs.python_fetch(w) + [tls13("sample.ts")]],
             ["sample.ts"], ("HTTP/1.1", "TLSv1.3")),
        Case("wget_tls12", lambda w: [["wget", "-q", "--no-check-certificate", "-O", "/dev/null",
                                       tls12("sample.mp3")]],
             ["sample.mp3"], ("HTTP/1.1", "TLSv1.2")),
        Case("ffmpeg_hls_tls13", lambda w: [ffmpeg("-i", tls13("hls/index.m3u8"))],
             [], ("HTTP/1.1", "TLSv1.3"), joined=["hls/index.m3u8"]),
        Case("ffmpeg_dash_tls12", lambda w: [ffmpeg("-i", tls12("dash/manifest.mpd"))],
             [], ("HTTP/1.1", "TLSv1.2"), joined=["dash/manifest.mpd"]),
        # The capture's key log lacks the second connection's lines: it is reported, the first
        # one's file is saved.
        Case("one_connection_without_its_key",
             lambda w: [hs.curl("--http1.1", tls13("sample.flv"), "-o", "/dev/null"),
                        ("own", hs.curl("--http1.1", tls13("sample.mp4"), "-o", "/dev/null"))],
             ["sample.flv"], ("HTTP/1.1", "TLSv1.3"), keys="first"),
        # The key lines reach the capture's key log two seconds after the traffic.
        Case("keys_two_seconds_late",
             lambda w: [hs.curl("--http1.1", tls13("sample.flv"), "-o", "/dev/null"),
                        hs.curl("--http1.1", tls12("sample.mp4"), "-o", "/dev/null")],
             ["sample.flv", "sample.mp4"], ("HTTP/1.1",), keys="late"),
    ]
    for suite in suites13:
        cases.append(Case("curl_" + suite.lower(),
                          lambda w, s=suite: [hs.curl("--http1.1", "--tls13-ciphers", s, tls13("sample.flv"),
                                                      "-o", "/dev/null")],
                          ["sample.flv"], ("HTTP/1.1", "TLSv1.3", suite)))
    for suite in suites12:
        cases.append(Case("curl_" + suite.lower().replace("-", "_"),
                          lambda w, s=suite: [hs.curl("--http1.1", "--tls-max", "1.2", "--ciphers", s,
                                                      tls12("sample.flv"), "-o", "/dev/null")],
                          ["sample.flv"], ("HTTP/1.1", "TLSv1.2", suite)))
    return cases


def http2_cases():
    return [
        Case("curl_h2_two_files_one_connection",
             lambda w: [hs.curl("--http2", tls13("sample.mp4"), "-o", "/dev/null", tls13("sample.webm"),
                                "-o", "/dev/null")],
             ["sample.mp4", "sample.webm"], ("HTTP/2.0", "TLSv1.3")),
        Case("curl_h2_five_parallel",
             lambda w: [hs.curl("--http2", "--parallel", "--parallel-immediate", *[
                 a for p in ("sample.mp4", "sample.webm", "sample.flv", "sample.ts", "live.flv")
                 for a in (tls12(p), "-o", "/dev/null")])],
             ["sample.mp4", "sample.webm", "sample.flv", "sample.ts", "live.flv"], ("HTTP/2.0", "TLSv1.2")),
        Case("curl_h2_range_pieces",
             lambda w: [hs.curl("--http2", "-r", "0-99999", tls13("live.flv"), "-o", "/dev/null",
                                "--next", *hs.curl("--http2", "-r", "100000-", tls13("live.flv"),
                                                   "-o", "/dev/null")[1:])],
             ["live.flv"], ("HTTP/2.0", "TLSv1.3")),
        Case("curl_h2_chacha20_tls12",
             lambda w: [hs.curl("--http2", "--tls-max", "1.2", "--ciphers", "ECDHE-RSA-CHACHA20-POLY1305",
                                tls12("sample.ts"), "-o", "/dev/null")],
             ["sample.ts"], ("HTTP/2.0", "TLSv1.2", "ECDHE-RSA-CHACHA20-POLY1305")),
        Case("curl_h2_hls_one_connection",
             lambda w: [hs.curl("--http2", tls13("hls/index.m3u8"), "-o", "/dev/null",
                                *[a for p in hls_files() for a in (tls13(p), "-o", "/dev/null")])],
             [], ("HTTP/2.0", "TLSv1.3"), joined=["hls/index.m3u8"]),
        Case("curl_h2c_prior_knowledge",
             lambda w: [["curl", "-sS", "--http2-prior-knowledge",
                         "http://127.0.0.1:%d/sample.mp4" % hs.H2C_PORT, "-o", "/dev/null"]],
             ["sample.mp4"], ("HTTP/2.0",)),
        Case("chromium_videos_and_fetch",
             lambda w: [("chromium", hs.chromium_command(os.path.join(w, "profile"), "{keylog}",
                                                         tls13("videos.html")))],
             ["sample.mp4", "sample.webm", "sample.ts"], ("HTTP/2.0", "TLSv1.3")),
        Case("chromium_hls_player_script",
             lambda w: [("chromium", hs.chromium_command(os.path.join(w, "profile"), "{keylog}",
                                                         tls13("hls.html"), budget_ms=30000))],
             [], ("HTTP/2.0", "TLSv1.3"), joined=["hls/index.m3u8"]),
    ]


def media_files(folder, token):
    """The saved files of a folder, the probe downloads aside, by name."""
    found = {}
    if not os.path.isdir(folder):
        return found
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.startswith(".") or not os.path.isfile(path):
            continue
        data = harness.read_bytes(path)
        if token is not None and token.encode() in data:
            continue
        found[name] = data
    return found


def report_rows(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class EncryptedWebTests:
    def cases(self):
        raise NotImplementedError

    def test_every_fetched_file_is_saved_live_from_a_recording_and_from_a_pcapng(self):
        for case in self.cases():
            with self.subTest(case.name):
                self.run_case(case)

    def expected(self, case):
        """The bytes that must come out, each once: the files, and each joined stream."""
        want = [hs.served(ROOT, p) for p in case.files]
        for playlist in case.joined:
            folder = os.path.dirname(playlist)
            if playlist.endswith(".m3u8"):
                want.append(b"".join(hs.served(ROOT, p) for p in hls_files()))
            else:
                names = sorted(n for n in os.listdir(os.path.join(ROOT, folder)) if n.startswith("chunk-"))
                want.append(hs.served(ROOT, folder + "/init.m4s") +
                            b"".join(hs.served(ROOT, folder + "/" + n) for n in names))
        return want

    def check(self, files, case, what):
        want = collections.Counter(self.expected(case))
        got = collections.Counter(d for d in files.values() if d in want)
        self.assertEqual(got, want, "%s: files %s, sizes %s, wanted sizes %s" % (
            what, sorted(files), sorted(len(d) for d in files.values()), sorted(len(d) for d in want)))

    def check_report(self, report, case, what):
        rows = [r for r in report_rows(report) if r.get("url", "").startswith(("https://", "http://127.0.0.1:%d"
                                                                                % hs.H2C_PORT))]
        files = [r for r in rows if r.get("kind") != "encrypted"]
        self.assertTrue(files, "%s: no row with an https URL: %s" % (what, report_rows(report)))
        for row in files:
            if row["url"].startswith("https://"):
                self.assertIn("tls", row, row)
                self.assertIn(row["tls"]["version"], ("1.2", "1.3"), row)
            if "HTTP/2.0" in case.protocol:
                self.assertEqual(row.get("http"), "2", row)
                self.assertIn("stream", row)

    def run_case(self, case):
        work = tempfile.mkdtemp(prefix="orvanta-https-")
        self.addCleanup(shutil.rmtree, work, True)
        env = capture_test.Environment.fresh_namespace(self)
        nginx = hs.Nginx(self, env, ROOT, work)
        recording = os.path.join(work, "session.pcap")
        dump = subprocess.Popen(env.command(["tcpdump", "-i", "lo", "-s", "0", "-U", "-B", "131072",
                                             "-w", recording, "tcp"]),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: dump.poll() is None and (dump.kill(), dump.wait()))
        self.addCleanup(dump.stderr.close)
        dump.stderr.readline()  # "listening on lo ..."
        keylog = os.path.join(work, "keys.log")      # what the clients write
        capture_keys = os.path.join(work, "capture-keys.log")  # what the capture reads
        open(keylog, "w").close()
        open(capture_keys, "w").close()
        folder = os.path.join(work, "Files")
        capture = capture_test.Capture(self, env, folder, ["--keylog", capture_keys])
        late = None
        for number, command in enumerate(case.clients(work)):
            own = isinstance(command, tuple) and command[0] == "own"
            if isinstance(command, tuple):
                command = command[1]
            keys = os.path.join(work, "own-keys-%d.log" % number) if own else keylog
            command = [a.replace("{keylog}", keys) for a in command]
            result = harness.run(["env", "SSLKEYLOGFILE=" + keys] + command, netns=env.namespace)
            self.assertEqual(result.returncode, 0, "%s: %s" % (command[0], result.stderr))
            if case.keys != "late":
                self.copy_keys(keylog, capture_keys)
        if case.keys == "late":
            late = threading.Timer(2.0, self.copy_keys, (keylog, capture_keys))
            late.start()
            late.join()
        requests = nginx.requests()
        for request in requests:
            for expected in case.protocol:
                self.assertIn(expected, request, "the traffic is not what the case says: %s" % request)
        fetched = {r[7].split("?")[0].lstrip("/") for r in requests if r[5] in ("200", "206")}
        self.assertTrue(set(case.files + case.joined) <= fetched, "not fetched: %s" % requests)
        code = capture.stop()
        self.assertIn(code, (0, 3), capture.output())
        self.check(media_files(folder, capture.probe.token), case, "live")
        if case.keys == "first":
            self.assertIn("encrypted connection", capture.output())
            self.assertIn("no key", capture.output())
        nginx.stop()
        time.sleep(1.5)  # tcpdump hands its ring over in blocks, at the latest after a second
        dump.send_signal(signal.SIGINT)
        dump.wait(timeout=harness.SAFETY_SECONDS)
        self.replay(case, work, recording, ["--keylog", capture_keys], capture.probe.token, "replayed")
        embedded = os.path.join(work, "session.pcapng")
        hs.pcapng_with_secrets(recording, capture_keys, embedded)
        self.replay(case, work, embedded, [], capture.probe.token, "pcapng")

    def replay(self, case, work, recording, options, token, what):
        folder = os.path.join(work, what)
        report = os.path.join(work, what + ".jsonl")
        result = subprocess.run([capture_test.CLI, "read", recording, "--folder", folder, "--report", report,
                                 *options], capture_output=True, text=True, timeout=harness.SAFETY_SECONDS)
        self.assertIn(result.returncode, (0, 3), result.stdout + result.stderr)
        self.check(media_files(folder, token), case, what)
        self.check_report(report, case, what)
        encrypted = [r for r in report_rows(report) if r.get("kind") == "encrypted"]
        if case.keys == "first":
            self.assertEqual(len(encrypted), 1, encrypted)
            self.assertEqual(encrypted[0]["reason"], "no key in the key log")
            self.assertIn("encrypted_without_key", report_rows(report)[-1].get("summary", report_rows(report)[-1]))
        else:
            self.assertEqual(encrypted, [], "%s: connections without a key" % what)

    @staticmethod
    def copy_keys(source, target):
        with open(source, encoding="utf-8") as f:
            lines = f.read()
        with open(target, "w", encoding="utf-8") as f:
            f.write(lines)


class HttpsClientsTest(EncryptedWebTests, unittest.TestCase):
    def cases(self):
        return https_cases()


class Http2ClientsTest(EncryptedWebTests, unittest.TestCase):
    def cases(self):
        return http2_cases()


def main():
    return capture_test.run_live_tests("curl", "wget", "ffmpeg", "nginx", "openssl", "tcpdump", "ip",
                                       "ethtool", "chromium")


if __name__ == "__main__":
    sys.exit(main())
