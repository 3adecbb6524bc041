#!/usr/bin/env python3
"""End to end, HTTP/2 in the clear: nginx serves media over h2c with prior knowledge and nghttpd
answers, through h2c_upgrade_server.py, HTTP/1.1 requests that ask for `Upgrade: h2c`, both in a network namespace of the test
(loopback MTU 1500, no segmentation offload); curl (--http2-prior-knowledge) and nghttp fetch
files alone and many on one connection, Range pieces and an HLS stream, while
`orvanta-cli capture` records live; the same sessions recorded by tcpdump are replayed with
`read`. Every file a client fetched must come out as one file holding exactly the served bytes
(an HLS stream's segments joined into one), its report row naming HTTP version 2 and its stream.

Needs root (packet capture, network namespaces); skips with the reason otherwise.
Run: h2c_test.py ORVANTA_CLI
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import capture_test
import harness
import https_serving as hs
import https_test

UPGRADE_PORT = 8081  # h2c_upgrade_server.py: HTTP/1.1 requests upgraded to h2c


def setUpModule():
    https_test.setUpModule()  # the served folder, https_test.ROOT


def tearDownModule():
    https_test.tearDownModule()


def h2c(path, port=hs.H2C_PORT):
    return "http://127.0.0.1:%d/%s" % (port, path)


def curl_h2c(*args):
    return ["curl", "-sS", "--http2-prior-knowledge", *args]


def fetch_each(paths, port=hs.H2C_PORT):
    return [a for p in paths for a in (h2c(p, port), "-o", "/dev/null")]


class Case:
    """One session: `clients` the client commands, `files` the served paths that must each come
    out as one file, `joined` the HLS playlists whose segments must come out joined instead;
    `upgrade` whether the clients reach nginx through the upgrade server (their output must
    show that the upgrade succeeded). nginx's access log must show HTTP/2.0 for every request."""

    def __init__(self, name, clients, files, upgrade=False, joined=()):
        self.name, self.clients, self.files, self.upgrade = name, clients, files, upgrade
        self.joined = list(joined)


def cases():
    five = ["sample.mp4", "sample.webm", "sample.flv", "sample.ts", "live.flv"]
    # curl 7.88 fails on a prior-knowledge connection as soon as a second transfer shares it
    # ("Error in the HTTP2 framing layer", with no capture running): its sessions keep one
    # transfer per connection, nghttp's put many on one.
    return [
        Case("curl_one_file", lambda: [curl_h2c(h2c("sample.mp4"), "-o", "/dev/null")], ["sample.mp4"]),
        Case("curl_five_parallel",
             lambda: [curl_h2c("--parallel", "--parallel-immediate", *fetch_each(five))], five),
        Case("curl_range_pieces_on_two_connections",
             lambda: [curl_h2c("-r", "0-99999", h2c("live.flv"), "-o", "/dev/null"),
                      curl_h2c("-r", "100000-", h2c("live.flv"), "-o", "/dev/null")], ["live.flv"]),
        Case("nghttp_five_files_one_connection", lambda: [["nghttp", "-n", *[h2c(p) for p in five]]], five),
        Case("nghttp_hls_one_connection",
             lambda: [["nghttp", "-n", *[h2c(p) for p in ["hls/index.m3u8"] + https_test.hls_files()]]], [],
             joined=["hls/index.m3u8"]),
        # The upgrade server's own connection to nginx is captured too (prior knowledge, its
        # stream 1 the upgraded request): each file comes out once from either connection.
        Case("nghttp_upgrade",
             lambda: [["nghttp", "-u", "-v", "-n", h2c("sample.flv", UPGRADE_PORT), h2c("sample.webm", UPGRADE_PORT)]],
             ["sample.flv", "sample.webm"], upgrade=True),
    ]


class UpgradeServer:
    """h2c_upgrade_server.py in the namespace of `env` on UPGRADE_PORT, nginx's h2c port behind it."""

    def __init__(self, test, env):
        self.process = subprocess.Popen(env.command([sys.executable, os.path.join(harness.HERE, "h2c_upgrade_server.py"),
                                                     str(UPGRADE_PORT), str(hs.H2C_PORT)]),
                                        stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        if self.process.stdout.readline().strip() != "READY":
            raise RuntimeError("the upgrade server did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=harness.SAFETY_SECONDS)
        self.process.stdout.close()


class H2cClientsTest(https_test.EncryptedWebTests, unittest.TestCase):
    def cases(self):
        return cases()

    def expected(self, case):
        return super().expected(case) * (2 if case.upgrade else 1)

    def check_report(self, report, case, what):
        port = UPGRADE_PORT if case.upgrade else hs.H2C_PORT
        rows = [r for r in https_test.report_rows(report) if r.get("url", "").startswith(h2c("", port))]
        self.assertTrue(rows, "%s: no row of the session: %s" % (what, https_test.report_rows(report)))
        for row in rows:
            self.assertEqual(row.get("http"), "2", row)
            # A joined file spans the streams of its segments.
            if row.get("joined"):
                self.assertIsNone(row.get("stream"), row)
            else:
                self.assertIsInstance(row.get("stream"), int, row)

    def run_case(self, case):
        work = tempfile.mkdtemp(prefix="orvanta-h2c-")
        self.addCleanup(shutil.rmtree, work, True)
        env = capture_test.Environment.fresh_namespace(self)
        nginx = hs.Nginx(self, env, https_test.ROOT, work)
        if case.upgrade:
            UpgradeServer(self, env)
        recording = os.path.join(work, "session.pcap")
        dump = subprocess.Popen(env.command(["tcpdump", "-i", "lo", "-s", "0", "-U", "-B", "131072",
                                             "-w", recording, "tcp"]),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: dump.poll() is None and (dump.kill(), dump.wait()))
        self.addCleanup(dump.stderr.close)
        dump.stderr.readline()  # "listening on lo ..."
        folder = os.path.join(work, "Files")
        capture = capture_test.Capture(self, env, folder, [])
        for command in case.clients():
            result = harness.run(command, netns=env.namespace)
            self.assertEqual(result.returncode, 0, "%s: %s" % (command[0], result.stderr))
            if case.upgrade:
                self.assertIn("HTTP Upgrade success", result.stdout, "nghttp did not upgrade")
        requests = nginx.requests()
        for request in requests:
            self.assertEqual(request[2], "HTTP/2.0", "the traffic is not what the case says: %s" % request)
        fetched = {r[7].split("?")[0].lstrip("/") for r in requests if r[5] in ("200", "206")}
        self.assertTrue(set(case.files + case.joined) <= fetched, "not fetched: %s" % requests)
        code = capture.stop()
        self.assertIn(code, (0, 3), capture.output())
        self.check(https_test.media_files(folder, capture.probe.token), case, "live")
        time.sleep(1.5)  # tcpdump hands its ring over in blocks, at the latest after a second
        dump.send_signal(signal.SIGINT)
        dump.wait(timeout=harness.SAFETY_SECONDS)
        replayed = os.path.join(work, "replayed")
        report = os.path.join(work, "replayed.jsonl")
        result = subprocess.run([capture_test.CLI, "read", recording, "--folder", replayed, "--report", report],
                                capture_output=True, text=True, timeout=harness.SAFETY_SECONDS)
        self.assertIn(result.returncode, (0, 3), result.stdout + result.stderr)
        self.check(https_test.media_files(replayed, capture.probe.token), case, "replayed")
        self.check_report(report, case, "replayed")


def main():
    return capture_test.run_live_tests("curl", "nghttp", "nginx", "ffmpeg", "openssl", "tcpdump",
                                       "ip", "ethtool")


if __name__ == "__main__":
    sys.exit(main())
