#!/usr/bin/env python3
"""The three Windows Media servers against real clients: ffmpeg pulls the "$"-framed HTTP
stream (mmsh://) and the RTSP stream (interleaved over TCP) into ASF files that must hold
exactly the source's packets; curl fetches the header and the MMS-framed stream over one
keep-alive connection. Loopback only; no root needed.

Run: client_test.py [TestClass ...]
"""

import os
import shutil
import sys
import tempfile
import unittest

import harness
import wmslib

MEDIA = None


def setUpModule():
    global MEDIA
    MEDIA = harness.Media()


def tearDownModule():
    if MEDIA:
        MEDIA.remove()


class ClientTestBase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvanta-client-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def out(self, name):
        return os.path.join(self.folder, name)

    def assertServerEnded(self, server):
        code, err = server.finish()
        self.assertEqual(code, 0, err)

    def assertSamePackets(self, source, pulled):
        source_code, source_err, expected = harness.framemd5(source)
        self.assertEqual((source_code, source_err), (0, ""))
        code, err, lines = harness.framemd5(pulled)
        self.assertEqual(err, "")
        self.assertEqual(code, 0)
        self.assertGreater(len(expected), 0)
        self.assertEqual(lines, expected)

    def pull_with_ffmpeg(self, kind, media, options):
        server = harness.RunningServer(kind, MEDIA.path(media), self.folder, *options)
        pulled = self.out("pulled.asf")
        result = harness.run(harness.client_command(kind, server.port, pulled))
        self.assertServerEnded(server)
        return server, result, pulled

    def assertPullIsCut(self, kind, options):
        _, result, pulled = self.pull_with_ffmpeg(kind, "sample.asf", ["--mode", "cut"] + options)
        _, _, expected = harness.framemd5(MEDIA.path("sample.asf"))
        _, _, lines = harness.framemd5(pulled)
        self.assertGreater(len(lines), 0, result.stderr)
        self.assertLess(len(lines), len(expected))
        return result


class FramedHttpClientTest(ClientTestBase):
    CASES = [
        ("sample", "sample.asf", []),
        ("long_header_block_apart", "long.asf", ["--head-apart"]),
        ("wms_content_types", "sample.asf", ["--wms-types"]),
    ]

    def test_ffmpeg_pulls_every_packet(self):
        for name, media, options in self.CASES:
            with self.subTest(name):
                server, result, pulled = self.pull_with_ffmpeg("framed", media, options)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertSamePackets(MEDIA.path(media), pulled)
                self.assertEqual(server.requests(), ["GET /sample.asf HTTP/1.1 play=0",
                                                     "GET /sample.asf HTTP/1.1 play=1"])

    def test_cut_stream_ends_early(self):
        result = self.assertPullIsCut("framed", [])
        self.assertNotEqual(result.stderr, "", "the client reports the cut")


class RtspClientTest(ClientTestBase):
    def test_ffmpeg_pulls_every_packet(self):
        for media in ("sample.asf", "long.asf"):
            with self.subTest(media):
                server, result, pulled = self.pull_with_ffmpeg("rtsp", media, [])
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertSamePackets(MEDIA.path(media), pulled)
                methods = [line.split(" ")[0] for line in server.requests()]
                # The client answers the server's SET_PARAMETER (a reply line) and ends with
                # TEARDOWN once the end-of-stream notice arrived.
                self.assertEqual(methods[:5], ["OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"])
                self.assertIn("RTSP/1.0", methods[5:])
                self.assertEqual(methods[-1], "TEARDOWN")

    def test_unauthorized_session_fails(self):
        server, result, pulled = self.pull_with_ffmpeg("rtsp", "sample.asf", ["--mode", "unauthorized"])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("401", result.stderr)
        self.assertFalse(os.path.exists(pulled) and os.path.getsize(pulled) > 0)
        methods = {line.split(" ")[0] for line in server.requests()}
        self.assertEqual(methods, {"OPTIONS"})

    def test_cut_stream_ends_early(self):
        # The client takes a closed connection for the end of the stream: fewer packets, and
        # (ffmpeg 5.1) no error.
        self.assertPullIsCut("rtsp", [])


class MmsHttpClientTest(ClientTestBase):
    def fetch(self, media, options, paths):
        server = harness.RunningServer("mms", MEDIA.path(media), self.folder, *options)
        base = "http://127.0.0.1:%d/sample.asf" % server.port
        command = ["curl", "-sS", "-w", "%{num_connects} %{http_code} %{content_type}\\n"]
        for index, path in enumerate(paths):
            command += [base + path, "-o", self.out("body%d" % index)]
        result = harness.run(command)
        self.assertServerEnded(server)
        bodies = []
        for index in range(len(paths)):
            path = self.out("body%d" % index)
            bodies.append(harness.read_bytes(path) if os.path.exists(path) else b"")
        return server, result, bodies

    def test_curl_fetches_header_and_stream_on_one_connection(self):
        for media, options in (("sample.asf", []), ("long.asf", ["--head-together"])):
            with self.subTest(media):
                server, result, (header_body, stream_body) = self.fetch(media, options, ["/header", "/stream"])
                self.assertEqual(result.returncode, 0, result.stderr)
                # The second transfer made no connection of its own.
                self.assertEqual(result.stdout.splitlines(), ["1 200 application/vnd.ms.wms-hdr.asfv1",
                                                              "0 200 application/x-mms-framed"])
                asf = wmslib.load(MEDIA.path(media))
                self.assertEqual(harness.records(header_body), [("H", asf.header_block)])
                found = harness.records(stream_body)
                self.assertEqual([k for k, _ in found], ["M", "H"] + ["D"] * len(asf.packets) + ["E"])
                rebuilt = harness.asf_from_records(found)
                source = harness.read_bytes(MEDIA.path(media))
                self.assertEqual(rebuilt, source[:len(asf.header_block) + len(asf.packets) * asf.packet_size])
                with open(self.out("rebuilt.asf"), "wb") as f:
                    f.write(rebuilt)
                self.assertSamePackets(MEDIA.path(media), self.out("rebuilt.asf"))
                self.assertEqual(server.requests(), ["GET /sample.asf/header HTTP/1.1",
                                                     "GET /sample.asf/stream HTTP/1.1"])

    def test_html_page_comes_first(self):
        _, result, bodies = self.fetch("sample.asf", ["--mode", "html", "--html-size", "3000"],
                                       ["/index.html", "/header", "/stream"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), ["1 200 text/html", "0 200 application/vnd.ms.wms-hdr.asfv1",
                                                      "0 200 application/x-mms-framed"])
        self.assertEqual(len(bodies[0]), 3000)
        self.assertTrue(bodies[0].startswith(b"<!DOCTYPE html>"))

    def test_cut_stream_ends_early(self):
        _, result, (_, stream_body) = self.fetch("sample.asf", ["--mode", "cut"], ["/header", "/stream"])
        self.assertNotEqual(result.returncode, 0)
        self.assertRaises(ValueError, harness.records, stream_body)


if __name__ == "__main__":
    harness.skip_unless_tools("ffmpeg", "curl")
    unittest.main(argv=sys.argv)
