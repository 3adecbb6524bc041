#!/usr/bin/env python3
"""End to end: `orvanta-cli capture` (live, in a network namespace of the test, loopback MTU
1500 without segmentation offload) and `orvanta-cli read` (a recording of the same sessions)
while today's HTTP clients (curl, wget, ffmpeg, python's urllib and http.client) fetch files
from an HTTP/1.1 server with keep-alive, HEAD, chunked and gzip bodies and Range pieces
(http11_server.py), over IPv4 (127.0.0.1) and over IPv6 (::1). Every media body served must
come out as one file holding exactly the served file, byte for byte; nothing else may be
captured.

Needs root (packet capture, network namespaces); skips with the reason otherwise.
Run: http_clients_test.py ORVANTA_CLI
"""

import collections
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import capture_test
import harness
import http11_server

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "http11_server.py")

URLLIB_RANGES = """
import sys, urllib.request
url, cut = sys.argv[1], int(sys.argv[2])
for byte_range in ("bytes=0-%d" % (cut - 1), "bytes=%d-" % cut):
    req = urllib.request.Request(url, headers={"Range": byte_range})
    with urllib.request.urlopen(req) as r:
        r.read()
"""

HTTP_CLIENT_ONE_CONNECTION = """
import sys, http.client
host, port, path, cut = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
c = http.client.HTTPConnection(host, port)
c.request("HEAD", path)
c.getresponse().read()
for byte_range in ("bytes=0-%d" % (cut - 1), "bytes=%d-" % cut):
    c.request("GET", path, headers={"Range": byte_range})
    c.getresponse().read()
c.close()
"""


# The address families: (name, the loopback address the server, clients and capture use).
FAMILIES = [("ipv4", "127.0.0.1"), ("ipv6", "::1")]
# Real FLV files for ffmpeg, which parses what it fetches (tests/media/make-media.sh): sample.flv
# names its duration; live.flv does not, so ffmpeg fetches its last tag by Range requests on new
# connections, then the rest from where it stopped reading, closing each connection it leaves
# in the middle of a body.
MEDIA = None


def setUpModule():
    global MEDIA
    MEDIA = tempfile.mkdtemp(prefix="orvanta-http-media-")
    subprocess.run(["bash", harness.MAKE_MEDIA, MEDIA, "--live"], check=True, timeout=harness.SAFETY_SECONDS)
    for name in ("sample.flv", "live.flv"):
        http11_server.serve_file(os.path.join(MEDIA, name))


def tearDownModule():
    if MEDIA:
        shutil.rmtree(MEDIA, ignore_errors=True)


def size_of(name):
    return len(http11_server.body(name))


def ffmpeg(*options_and_url):
    return ["ffmpeg", "-nostdin", "-v", "error", *options_and_url, "-map", "0", "-c", "copy", "-f", "null", "-"]


# name: (client commands as functions of the base URL, the server's address and port, the served
# files expected, the (connections, requests) the server sees from the clients)
def cases():
    py = sys.executable
    return [
        ("curl_keep_alive_json_then_flv",
         lambda u, a, p: [["curl", "-sS", u + "/info.json", "-o", "/dev/null", u + "/a.flv", "-o", "/dev/null"]],
         ["a.flv"], (1, 2)),
        ("curl_two_flvs_on_one_connection",
         lambda u, a, p: [["curl", "-sS", u + "/b.flv", "-o", "/dev/null", u + "/c.flv", "-o", "/dev/null"]],
         ["b.flv", "c.flv"], (1, 2)),
        ("curl_chunked", lambda u, a, p: [["curl", "-sS", u + "/chunked/d.flv", "-o", "/dev/null"]],
         ["d.flv"], (1, 1)),
        ("curl_gzip_and_chunked_gzip",
         lambda u, a, p: [["curl", "-sS", "--compressed", u + "/gzip/e.flv", "-o", "/dev/null",
                           u + "/chunked-gzip/f.flv", "-o", "/dev/null"]],
         ["e.flv", "f.flv"], (1, 2)),
        ("wget_keep_alive",
         lambda u, a, p: [["wget", "-q", "-O", "/dev/null", u + "/info.json", u + "/g.flv", u + "/h.flv"]],
         ["g.flv", "h.flv"], (1, 3)),
        ("urllib_ranges_on_two_connections",
         lambda u, a, p: [[py, "-c", URLLIB_RANGES, u + "/i.flv", str(size_of("i.flv") // 2)]],
         ["i.flv"], (2, 2)),
        ("http_client_head_and_ranges_on_one_connection",
         lambda u, a, p: [[py, "-c", HTTP_CLIENT_ONE_CONNECTION, a, str(p), "/j.flv", "1048576"]],
         ["j.flv"], (1, 3)),
        # ffmpeg asks for "bytes=0-" and gets the whole file as one 206 piece.
        ("ffmpeg_whole_file_as_one_piece", lambda u, a, p: [ffmpeg("-i", u + "/sample.flv")],
         ["sample.flv"], (1, 1)),
        # Four connections: bytes=0- (left in the middle), the last 4 bytes, the last tag, then
        # the rest from where the first one was left.
        ("ffmpeg_pieces_on_four_connections", lambda u, a, p: [ffmpeg("-i", u + "/live.flv")],
         ["live.flv"], (4, 4)),
        # The same with keep-alive asked for: the server keeps each finished connection open
        # until ffmpeg leaves it.
        ("ffmpeg_keep_alive_pieces",
         lambda u, a, p: [ffmpeg("-multiple_requests", "1", "-i", u + "/live.flv")], ["live.flv"], (4, 4)),
        # Not seekable: a plain GET, answered chunked and gzip-coded, which ffmpeg decodes.
        ("ffmpeg_not_seekable_chunked_gzip",
         lambda u, a, p: [ffmpeg("-seekable", "0", "-i", u + "/chunked-gzip/sample.flv")],
         ["sample.flv"], (1, 1)),
    ]


def tcp_of(frame):
    """The TCP header and payload of an Ethernet frame holding an IPv4 or IPv6 (no extension
    headers) TCP datagram, or None."""
    ether_type, ip = frame[12:14], frame[14:]
    if ether_type == b"\x08\x00" and len(ip) >= 20 and ip[9] == 6:
        return ip[(ip[0] & 15) * 4:struct.unpack(">H", ip[2:4])[0]]
    if ether_type == b"\x86\xdd" and len(ip) >= 40 and ip[6] == 6:
        return ip[40:40 + struct.unpack(">H", ip[4:6])[0]]
    return None


def recording_is_whole(path, port):
    """Whether a tcpdump recording (Ethernet link layer) holds every byte each direction from
    `port` sent, from its SYN/ACK to its FIN, or, for a connection the client reset (a player
    leaving a body), to the last byte the client acknowledged or the recording shows: the
    capture's kernel ring may drop packets on a loaded machine without counting them, and such
    a recording cannot be a replay's reference."""
    with open(path, "rb") as f:
        data = f.read()
    pos, streams = 24, {}
    while pos + 16 <= len(data):
        incl = struct.unpack("<I", data[pos + 8:pos + 12])[0]
        tcp = tcp_of(data[pos + 16:pos + 16 + incl])
        pos += 16 + incl
        if tcp is None or len(tcp) < 20:
            continue
        sport, dport, seq, ack = struct.unpack(">HHII", tcp[:12])
        flags, length = tcp[13], len(tcp) - (tcp[12] >> 4) * 4
        if dport == port and sport in streams:
            stream = streams[sport]
            if flags & 16:
                stream["acked"] = max(stream["acked"], (ack - stream["isn"] - 1) & 0xFFFFFFFF)
            if flags & 4:
                stream["reset"] = True
            continue
        if sport != port:
            continue
        if flags & 2:
            streams[dport] = {"isn": seq, "ranges": [], "fin": None, "acked": 0, "reset": False}
            continue
        if dport not in streams:
            continue
        stream = streams[dport]
        offset = (seq - stream["isn"] - 1) & 0xFFFFFFFF
        if length > 0:
            stream["ranges"].append((offset, offset + length))
        if flags & 1:
            stream["fin"] = offset + length
        if flags & 4:
            stream["reset"] = True
    for stream in streams.values():
        end = 0
        for start, stop in sorted(stream["ranges"]):
            if start > end:
                return False
            end = max(end, stop)
        if stream["fin"] is not None:
            sent = stream["fin"]
        elif stream["reset"]:
            sent = stream["acked"]
        else:
            return False
        if end < sent:
            return False
    return True


def flv_files(folder, token):
    """The .flv files of a folder but the probe downloads (which hold the probe's token)."""
    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".flv"):
            continue
        data = harness.read_bytes(os.path.join(folder, name))
        if token is not None and token.encode() in data:
            continue
        found[name] = data
    return found


class HttpClientsTest(unittest.TestCase):
    def check(self, files, expect, what):
        got = collections.Counter(files.values())
        want = collections.Counter(http11_server.body(n) for n in expect)
        self.assertEqual(len(files), len(expect), "%s: %s" % (what, sorted(files)))
        self.assertTrue(got == want, "%s: the files differ from the served ones (sizes %s, served %s)" %
                        (what, sorted(len(d) for d in files.values()), sorted(size_of(n) for n in expect)))

    def test_each_served_file_is_saved_byte_for_byte_live_and_from_a_recording(self):
        for family, address in FAMILIES:
            for name, commands, expect, traffic in cases():
                with self.subTest(family + "/" + name):
                    self.run_case(family + "/" + name, address, commands, expect, traffic)

    def namespace_with(self, address):
        """A fresh namespace whose loopback holds `address` (IPv6 may start disabled there)."""
        env = capture_test.Environment.fresh_namespace(self)
        if ":" in address:
            harness.run(["sysctl", "-qw", "net.ipv6.conf.lo.disable_ipv6=0"], netns=env.namespace)
            shown = harness.run(["ip", "-6", "addr", "show", "dev", "lo"], netns=env.namespace).stdout
            if address + "/128" not in shown:
                self.skipTest("IPv6 is disabled on this system: the namespace's loopback has no " + address)
        return env

    def run_case(self, name, address, commands, expect, traffic):
        work = tempfile.mkdtemp(prefix="orvanta-http-")
        self.addCleanup(shutil.rmtree, work, True)
        env = self.namespace_with(address)
        recording = os.path.join(work, "session.pcap")
        dump = subprocess.Popen(env.command(["tcpdump", "-i", "lo", "-s", "0", "-U", "-B", "131072",
                                             "-w", recording, "tcp"]),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: dump.poll() is None and (dump.kill(), dump.wait()))
        self.addCleanup(dump.stderr.close)
        dump.stderr.readline()  # "listening on lo ..."
        folder = os.path.join(work, "Files")
        capture = capture_test.Capture(self, env, folder, [], address)
        served = [arg for n in ("sample.flv", "live.flv") for arg in ("--serve", os.path.join(MEDIA, n))]
        requests_log = os.path.join(work, "requests.log")
        server = subprocess.Popen(env.command([sys.executable, SERVER, "--address", address, "--lifetime", "20",
                                               "--log", requests_log, *served]),
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: server.poll() is None and (server.kill(), server.wait()))
        self.addCleanup(server.stdout.close)
        port = int(server.stdout.readline().split()[1])
        base = "http://%s:%d" % (capture_test.url_host(address), port)
        for command in commands(base, address, port):
            result = harness.run(command, netns=env.namespace)
            self.assertEqual(result.returncode, 0, "%s: %s" % (command[0], result.stderr))
        # The row makes the traffic its name says (one connection, Range pieces, ...).
        with open(requests_log, encoding="utf-8") as f:
            requests = [line.split() for line in f]
        self.assertEqual((len({r[0] for r in requests}), len(requests)), traffic, requests)
        code = capture.stop()
        self.assertIn(code, (0, 3), capture.output())
        self.check(flv_files(folder, capture.probe.token), expect, "live " + name)
        server.kill()
        server.wait()
        time.sleep(1.5)  # tcpdump hands its ring over in blocks, at the latest after a second
        dump.send_signal(signal.SIGINT)
        dump.wait(timeout=harness.SAFETY_SECONDS)
        counts = dump.stderr.read().replace("\n", ", ")
        if not recording_is_whole(recording, port):
            print("%s: the recording lost packets (tcpdump: %s); its replay is not checked" % (name, counts))
            return
        replayed = os.path.join(work, "Replayed")
        report = os.path.join(work, "report.jsonl")
        result = subprocess.run([capture_test.CLI, "read", recording, "--folder", replayed, "--report", report],
                                capture_output=True, text=True, timeout=harness.SAFETY_SECONDS)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.check(flv_files(replayed, capture.probe.token), expect, "replayed " + name)
        with open(report, encoding="utf-8") as f:
            rows = [line for line in f if '"url"' in line and "/probe.flv" not in line]
        self.assertEqual(len(rows), len(expect), rows)
        for row, served in zip(rows, expect):
            self.assertIn('"url": "%s/' % base, row)
            self.assertIn(served, row)
            self.assertIn('"complete": true', row)


def main():
    return capture_test.run_live_tests("curl", "wget", "ffmpeg", "tcpdump", "ip", "ethtool",
                                       "sysctl")


if __name__ == "__main__":
    sys.exit(main())
