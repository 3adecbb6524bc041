#!/usr/bin/env python3
"""End to end: `orvanta-cli capture` records Windows Media sessions between the test servers
and real clients (ffmpeg, curl), on the host's loopback and inside a network namespace of the
test (loopback MTU 1500, segmentation offload off, so the streams arrive in small segments).
After the stop sequence the converted files must hold exactly the source's packets.

Needs root (packet capture, network namespaces); skips with the reason otherwise.
Run: capture_test.py ORVANTA_CLI [TestClass ...]
"""

import dataclasses
import itertools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
import wmslib

CLI = None
MEDIA = None
NAMESPACE_NUMBERS = itertools.count()
# Kernel buffer of the capture: big enough that a burst of loopback traffic is not dropped.
CAPTURE_BUFFER_KB = "16384"
# Servers pause this long between data packets, as a media server sends at the stream's pace.
PACE_SECONDS = "0.001"
# One probe download is given this long to show up before the next one is tried.
PROBE_WAIT_SECONDS = 1.0
PROBE_ATTEMPTS = 60


def setUpModule():
    global MEDIA
    MEDIA = harness.Media()


def tearDownModule():
    if MEDIA:
        MEDIA.remove()


def url_host(address):
    """The host part of a URL for an address: IPv6 addresses go in brackets."""
    return "[%s]" % address if ":" in address else address


class Environment:
    """Where servers, clients and the capture run: the host, or a namespace of the test."""

    def __init__(self, namespace=None):
        self.namespace = namespace

    @classmethod
    def host(cls):
        return cls()

    @classmethod
    def fresh_namespace(cls, test):
        name = "orvanta-wm-%d-%d" % (os.getpid(), next(NAMESPACE_NUMBERS))
        subprocess.run(["ip", "netns", "add", name], check=True)
        test.addCleanup(subprocess.run, ["ip", "netns", "delete", name])
        subprocess.run(["ip", "-n", name, "link", "set", "lo", "mtu", "1500", "up"], check=True)
        subprocess.run(["ip", "netns", "exec", name, "ethtool", "-K", "lo", "tso", "off", "gso", "off"],
                       check=True, capture_output=True)
        return cls(name)

    def command(self, command):
        return (["ip", "netns", "exec", self.namespace] if self.namespace else []) + list(command)


class Probe:
    """The marker downloads that tell when the capture sees traffic and when it has handled
    everything sent before (see probe_server.py)."""

    def __init__(self, env, folder, address="127.0.0.1", server_options=()):
        self.env = env
        self.folder = folder
        self.address = address
        self.token = "orvanta-probe-%d-%d" % (os.getpid(), time.monotonic_ns())
        self.process = subprocess.Popen(env.command([sys.executable, os.path.join(harness.HERE, "probe_server.py"),
                                                     self.token, "--address", address, *server_options]),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("probe server did not start")
        self.port = int(line.split()[1])
        self.seen = set()

    def probe_files(self):
        found = set()
        if not os.path.isdir(self.folder):
            return found
        for name in os.listdir(self.folder):
            if name.endswith(".flv"):
                try:
                    if self.token.encode() in harness.read_bytes(os.path.join(self.folder, name)):
                        found.add(name)
                except OSError:
                    pass
        return found

    def barrier(self):
        """Downloads the marker until its file appears; False when it never does."""
        for _ in range(PROBE_ATTEMPTS):
            subprocess.run(self.env.command(["curl", "-sS", "-o", "/dev/null",
                                             "http://%s:%d/probe.flv" % (url_host(self.address), self.port)]),
                           capture_output=True, timeout=harness.SAFETY_SECONDS)
            give_up = time.monotonic() + PROBE_WAIT_SECONDS
            while time.monotonic() < give_up:
                new = self.probe_files() - self.seen
                if new:
                    self.seen |= new
                    return True
                time.sleep(0.02)
        return False

    def close(self):
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.wait(timeout=harness.SAFETY_SECONDS)


class Capture:
    """One `orvanta-cli capture` run on a local address (IPv4 or IPv6) into a folder, started
    and stopped around a session; its probe downloads use the same address."""

    def __init__(self, test, env, folder, options, address="127.0.0.1", runner=(), probe_options=()):
        """`runner`: the command that runs orvanta-cli (its path last) instead of CLI;
        `probe_options`: probe_server.py's."""
        self.folder = folder
        self.probe = Probe(env, folder, address, probe_options)
        test.addCleanup(self.probe.close)
        self.out = open(os.path.join(os.path.dirname(folder), "cli.out"), "w+")
        test.addCleanup(self.out.close)
        command = env.command([*(runner or [CLI]), "capture", "--address", address, "--folder", folder,
                               "--buffer", CAPTURE_BUFFER_KB, *options])
        self.process = subprocess.Popen(command, stdout=self.out, stderr=subprocess.STDOUT)
        test.addCleanup(self.kill_if_running)
        if not self.probe.barrier():
            raise AssertionError("the capture never saw the probe downloads:\n" + self.output())

    def stop(self, wait_for_packets=True):
        """Stops the capture (SIGINT: close, convert, clean up) and returns its exit code. First
        waits until every packet sent so far was handled, unless told not to: then the capture
        itself must read what the kernel still holds before it stops."""
        if wait_for_packets and not self.probe.barrier():
            raise AssertionError("the capture stopped handling packets:\n" + self.output())
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=harness.SAFETY_SECONDS)
        except subprocess.TimeoutExpired:
            return None

    def kill_if_running(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def output(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read()

    def media_files(self):
        """The files the session left, in number order: everything but the probe's FLV files
        (on the host, other programs' FLV downloads may land here too)."""
        names = [n for n in os.listdir(self.folder) if not n.endswith(".flv")]
        return sorted(names, key=lambda n: (os.path.splitext(n)[1], int("".join(c for c in n if c.isdigit()) or 0)))


@dataclasses.dataclass
class Case:
    name: str
    kind: str                 # framed | mms | rtsp
    expect: list              # per capture file, in number order: nomedia | stream | cut
    server_options: list = dataclasses.field(default_factory=list)
    capture_options: list = dataclasses.field(default_factory=list)
    media: str = "sample.asf"
    paths: list = None        # mms: the URLs curl fetches on its one connection


MMS_PATHS = ["/header", "/stream"]

# What each session leaves. A "$"-framed session makes two connections; the header reply is a
# capture of its own whose conversion finds no media: it is removed at the stop and reported as
# "no media".
CASES = [
    Case("framed_stream", "framed", ["nomedia", "stream"], media="long.asf"),
    # The header reply carries the MMS header type: it is an MMS capture however its header block
    # and "$H" body are segmented, and the MMS decoder finds no framed reply in it. The play
    # reply (application/x-mms-framed) stays a "$"-framed capture.
    Case("framed_wms_types_header_block_with_body", "framed", ["nomedia", "stream"], ["--wms-types"]),
    Case("framed_wms_types_header_block_alone", "framed", ["nomedia", "stream"], ["--wms-types", "--head-apart"]),
    Case("framed_recognition_off", "framed", [], capture_options=["--no-wmv-streams"]),
    Case("framed_cut_mid_packet", "framed", ["nomedia", "cut"], ["--mode", "cut"]),
    Case("mms_stream", "mms", ["stream"], media="long.asf"),
    # The first reply's header block and its "$H" body arrive in one segment: still an MMS
    # capture, not a "$"-framed one.
    Case("mms_stream_head_together", "mms", ["stream"], ["--head-together"]),
    # The body of the first reply is a "$H" record, but its header names the MMS type: with the
    # MMS recognition off, the "$"-framed recognition does not claim the connection either.
    Case("mms_recognition_off", "mms", [], capture_options=["--no-mms"]),
    Case("mms_recognition_off_head_together", "mms", [], ["--head-together"], ["--no-mms"]),
    Case("mms_and_framed_recognition_off", "mms", [], capture_options=["--no-mms", "--no-wmv-streams"]),
    Case("mms_cut_mid_packet", "mms", ["cut"], ["--mode", "cut"]),
    # A page longer than the look-ahead first: the header reply, a later response, starts an
    # MMS capture at its own status line.
    Case("mms_html_first_reply", "mms", ["stream"], ["--mode", "html", "--html-size", "9000"],
         paths=["/index.html"] + MMS_PATHS),
    # A small first page leaves the header reply within the first 8190 bytes, where the MMS
    # content type is found although it is not in the first header block: the capture starts
    # at the page.
    Case("mms_small_html_first_reply", "mms", ["stream"], ["--mode", "html", "--html-size", "3000"],
         paths=["/index.html"] + MMS_PATHS),
    Case("rtsp_stream", "rtsp", ["stream"], media="long.asf"),
    Case("rtsp_recognition_off", "rtsp", [], capture_options=["--no-rtsp"]),
    Case("rtsp_unauthorized", "rtsp", [], ["--mode", "unauthorized"]),
    Case("rtsp_cut_mid_packet", "rtsp", ["cut"], ["--mode", "cut"]),
]


class CaptureTests:
    """The sessions, run by a test case that says where (environment())."""

    def test_sessions(self):
        for case in CASES:
            with self.subTest(case.name):
                self.run_case(case)

    def test_stop_right_after_the_session_keeps_its_last_packets(self):
        # The client has read the whole stream, so every packet of it has passed the capture
        # point already; a stop at once must still convert all of it.
        for case in (c for c in CASES if c.name in ("mms_stream", "rtsp_stream")):
            with self.subTest(case.name):
                self.run_case(case, wait_for_packets=False)

    def run_case(self, case, wait_for_packets=True):
        work = tempfile.mkdtemp(prefix="orvanta-e2e-")
        self.addCleanup(shutil.rmtree, work, True)
        env = self.environment()
        # The session streams the media under a File ID of its own, which marks its captures.
        file_id = os.urandom(16)
        source = os.path.join(work, "source.asf")
        with open(source, "wb") as f:
            f.write(wmslib.with_file_id(harness.read_bytes(MEDIA.path(case.media)), file_id))
        folder = os.path.join(work, "Files")
        capture = Capture(self, env, folder, case.capture_options)
        self.run_session(env, case, source, work, ["--file-id", file_id.hex()])
        code = capture.stop(wait_for_packets)
        self.assertEqual(code, 0, capture.output())
        files = [f for f in capture.media_files() if self.belongs_to_session(os.path.join(folder, f), file_id)]
        expect = [e for e in case.expect if e != "nomedia"]
        self.assertEqual(len(files), len(expect), "files: %s\n%s" % (files, capture.output()))
        self.check_no_media(case.expect.count("nomedia"), capture.output().count(": no media (removed)"))
        self.assertTrue(all(f.endswith(".wmv") for f in files), files)
        asf = wmslib.load(source)
        for name, kind in zip(files, expect):
            with self.subTest(case.name + "/" + name):
                self.check_file(case, asf, source, os.path.join(folder, name), kind, work)

    def belongs_to_session(self, path, file_id):
        """Whether a capture file is counted as this session's."""
        return True

    def check_no_media(self, expected, reported):
        """The captures removed as "no media": this session's, exactly."""
        self.assertEqual(reported, expected)

    def run_session(self, env, case, source, work, marks):
        server = harness.RunningServer(case.kind, source, work, "--pace", PACE_SECONDS, *marks,
                                       *case.server_options, netns=env.namespace)
        if case.kind == "mms":
            base = "http://127.0.0.1:%d/sample.asf" % server.port
            command = ["curl", "-sS"]
            for path in case.paths or MMS_PATHS:
                command += [base + path, "-o", "/dev/null"]
        else:
            command = harness.client_command(case.kind, server.port, os.path.join(work, "pulled.asf"))
        harness.run(command, netns=env.namespace)
        code, err = server.finish()
        self.assertEqual(code, 0, err)

    def check_file(self, case, asf, source_path, path, expect, work):
        data = harness.read_bytes(path)
        source = harness.read_bytes(source_path)
        header = asf.header_block
        code, err, lines = harness.framemd5(path)
        self.assertEqual((code, err), (0, ""), "ffmpeg reading the converted file")
        if expect == "stream":
            _, _, expected = harness.framemd5(source_path)
            self.assertEqual(lines, expected)
            if case.kind == "rtsp":
                # Packets travel rewritten without padding; only the header is the source's.
                self.assertEqual(data[:len(header)], header)
            else:
                last = wmslib.used_part(asf.packets[-1])
                end = len(header) + (len(asf.packets) - 1) * asf.packet_size + len(last)
                self.assertEqual(len(data), end)
                self.assertEqual(data, source[:end])
            return
        self.assertEqual(expect, "cut")
        whole = wmslib.cut_point(None, len(asf.packets))
        received = len(header) + whole * asf.packet_size
        truncated = os.path.join(work, "source-cut.asf")
        with open(truncated, "wb") as f:
            f.write(source[:received])
        _, _, expected = harness.framemd5(truncated)
        self.assertGreater(len(expected), 0)
        self.assertEqual(lines, expected)
        if case.kind != "rtsp":
            self.assertEqual(data[:received], source[:received])


class LoopbackCaptureTest(CaptureTests, unittest.TestCase):
    def environment(self):
        return Environment.host()

    def belongs_to_session(self, path, file_id):
        # The host's loopback carries other programs' sessions too (other test runs streaming
        # the same media): a converted capture of this session starts with its header, which
        # holds the session's File ID.
        with open(path, "rb") as f:
            return file_id in f.read(65536)

    def check_no_media(self, expected, reported):
        # Removed captures cannot be told apart: other sessions may add to this session's.
        self.assertGreaterEqual(reported, expected)


class NamespaceCaptureTest(CaptureTests, unittest.TestCase):
    def environment(self):
        return Environment.fresh_namespace(self)


def run_live_tests(*tools):
    """Runs the tests of the script being run, with orvanta-cli's path taken from its first
    argument (into CLI), as root and with `tools` installed; says why and returns the skip code
    when one of them is missing."""
    global CLI
    if len(sys.argv) < 2 or not sys.argv[1] or not os.access(sys.argv[1], os.X_OK):
        print("skipped: orvanta-cli is not built (give its path as the first argument)")
        return harness.SKIP
    CLI = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0:
        print("skipped: live capture and network namespaces need root")
        return harness.SKIP
    harness.skip_unless_tools(*tools)
    program = unittest.main(module="__main__", argv=sys.argv, exit=False)
    return 0 if program.result.wasSuccessful() else 1


def main():
    return run_live_tests("ffmpeg", "curl", "ip", "ethtool")


if __name__ == "__main__":
    sys.exit(main())
