#!/usr/bin/env python3
"""End to end: ffmpeg plays HLS streams (MPEG-TS segments; fragmented MP4 segments with an
EXT-X-MAP) and a DASH stream from an HTTP/1.1 server (segment_server.py) with keep-alive (curl
fetches the DASH stream over one connection as well, as ffmpeg's DASH reader opens one per
segment) while `orvanta-cli capture` records them live in a network namespace of the test; the same sessions, recorded with
tcpdump, are replayed with `orvanta-cli read`. Each stream must come out as one joined file equal
to the served initialisation segment and segments in playlist order, byte for byte, silent under
`ffprobe -v error` and as long as the served stream within one segment; the report names it with
its playlist's URL. A session whose server refuses one segment gives a joined file with that
segment listed missing and exit code 3. Replays with --no-segments give the single segments
unjoined, with --keep-segments the joined file and the segments, with --only-classic none of it.
ffprobe reading a progressive MP4 whose index follows the media (a Range request for it on a
second connection) gives one file holding both pieces at their offsets, with the part between
them reported missing.

The media are made with ffmpeg at test time (a few seconds of testsrc at 160x120).
Needs root (packet capture, network namespaces); skips with the reason otherwise.
Run: segmented_test.py ORVANTA_CLI
"""

import json
import os
import re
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

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "segment_server.py")
SECONDS = 4  # of video in each stream, cut into segments of one second
SEGMENT_SECONDS = 1.0
SOURCE = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", str(SECONDS), "-c:v", "libx264",
          "-preset", "veryfast", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0", "-pix_fmt", "yuv420p"]
HLS = ["-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"]
# name: (ffmpeg output options, the playlist's path below the served folder)
STREAMS = {
    "hls_ts": (HLS + ["-hls_segment_filename", "{dir}/seg%d.ts", "{dir}/index.m3u8"], "index.m3u8"),
    "hls_fmp4": (HLS + ["-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                        "-hls_segment_filename", "{dir}/seg%d.m4s", "{dir}/index.m3u8"], "index.m3u8"),
    "dash": (["-f", "dash", "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0",
              "-init_seg_name", "init.m4s", "-media_seg_name", "chunk-$Number%05d$.m4s",
              "{dir}/manifest.mpd"], "manifest.mpd"),
}
MEDIA_EXTENSIONS = (".ts", ".mp4", ".m4s", ".m3u8", ".mpd")
# A progressive MP4 with its index (moov) after the media, larger than the socket buffers, so
# that ffprobe reads its start, then asks for the index with a Range request on a second
# connection and leaves the middle unread.
PROGRESSIVE = "progressive.mp4"
PROGRESSIVE_SOURCE = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25,noise=alls=60:allf=t", "-t",
                      str(SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"]


def make_streams(root):
    for name, (options, _) in STREAMS.items():
        folder = os.path.join(root, name)
        os.makedirs(folder)
        command = ["ffmpeg", "-nostdin", "-v", "error", *SOURCE, *[o.replace("{dir}", folder) for o in options]]
        subprocess.run(command, check=True, capture_output=True, timeout=harness.SAFETY_SECONDS)


def make_progressive(root):
    command = ["ffmpeg", "-nostdin", "-v", "error", *PROGRESSIVE_SOURCE, os.path.join(root, PROGRESSIVE)]
    subprocess.run(command, check=True, capture_output=True, timeout=harness.SAFETY_SECONDS)


def served_parts(root, name):
    """The served files of a stream in play order: the initialisation segment first, then the
    segments as the playlist lists them (DASH: as ffmpeg numbered them)."""
    folder = os.path.join(root, name)
    playlist = STREAMS[name][1]
    if playlist.endswith(".m3u8"):
        with open(os.path.join(folder, playlist), encoding="utf-8") as f:
            lines = [line.strip() for line in f]
        parts = []
        for line in lines:
            m = re.match(r'#EXT-X-MAP:URI="([^"]+)"', line)
            if m:
                parts.append(m.group(1))
            elif line and not line.startswith("#"):
                parts.append(line)
        return parts
    chunks = sorted(n for n in os.listdir(folder) if n.startswith("chunk-"))
    return ["init.m4s"] + chunks


def joined_bytes(root, name, leave_out=()):
    return b"".join(harness.read_bytes(os.path.join(root, name, p)) for p in served_parts(root, name)
                    if p not in leave_out)


def report_rows(path):
    with open(path, encoding="utf-8") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    return [r for r in rows if "summary" not in r], next(r["summary"] for r in rows if "summary" in r)


def media_names(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(MEDIA_EXTENSIONS))


def probe(path):
    """(what ffprobe -v error prints, the duration in seconds)."""
    checked = subprocess.run(["ffprobe", "-v", "error", path], capture_output=True, text=True,
                             timeout=harness.SAFETY_SECONDS)
    shown = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                           capture_output=True, text=True, timeout=harness.SAFETY_SECONDS)
    return checked.stdout + checked.stderr, float(shown.stdout.strip() or "nan")


def recording_is_whole(path, port):
    """Whether a tcpdump recording (Ethernet link layer) holds every byte the server's side of
    each connection sent, from its SYN/ACK on without a hole, to its FIN where it sent one (the
    player resets the connections it is done with): a replay's reference must be whole."""
    data = harness.read_bytes(path)
    pos, streams = 24, {}
    while pos + 16 <= len(data):
        incl = struct.unpack("<I", data[pos + 8:pos + 12])[0]
        ip = data[pos + 16 + 14:pos + 16 + incl]
        pos += 16 + incl
        if len(ip) < 20 or ip[9] != 6:
            continue
        ihl = (ip[0] & 15) * 4
        total = struct.unpack(">H", ip[2:4])[0]
        tcp = ip[ihl:]
        sport, dport, seq = struct.unpack(">HHI", tcp[:8])
        if sport != port:
            continue
        flags, length = tcp[13], total - ihl - (tcp[12] >> 4) * 4
        if flags & 2:
            streams[dport] = [seq, [], None]
            continue
        if dport not in streams:
            continue
        offset = (seq - streams[dport][0] - 1) & 0xFFFFFFFF
        if length > 0:
            streams[dport][1].append((offset, offset + length))
        if flags & 1:
            streams[dport][2] = offset + length
    for _, ranges, fin in streams.values():
        end = 0
        for start, stop in sorted(ranges):
            if start > end:
                return False
            end = max(end, stop)
        if fin is not None and end < fin:
            return False
    return bool(streams)


class SegmentedStreamsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="orvanta-segments-")
        make_streams(cls.root)
        make_progressive(cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def session(self, name, refuse=None, client="ffmpeg"):
        """Plays the stream with ffmpeg (or fetches the playlist and its parts in order with
        curl, over one keep-alive connection) while orvanta-cli captures it live; returns (the
        capture's folder, its report, its exit code, the recording or None when it lost
        packets, the playlist's URL, the capture's output)."""
        work = tempfile.mkdtemp(prefix="orvanta-seg-")
        self.addCleanup(shutil.rmtree, work, True)
        env = capture_test.Environment.fresh_namespace(self)
        recording = os.path.join(work, "session.pcap")
        dump = subprocess.Popen(env.command(["tcpdump", "-i", "lo", "-s", "0", "-U", "-B", "131072",
                                             "-w", recording, "tcp"]),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: dump.poll() is None and (dump.kill(), dump.wait()))
        dump.stderr.readline()  # "listening on lo ..."
        folder = os.path.join(work, "Files")
        report = os.path.join(work, "live.jsonl")
        capture = capture_test.Capture(self, env, folder, ["--report", report])
        refused = ["--refuse", "/%s/%s" % (name, refuse)] if refuse else []
        server = subprocess.Popen(env.command([sys.executable, SERVER, self.root, "--lifetime", "20", *refused]),
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: server.poll() is None and (server.kill(), server.wait()))
        port = int(server.stdout.readline().split()[1])
        if client == "ffprobe":
            url = "http://127.0.0.1:%d/%s" % (port, name)
            command = ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", url]
        elif client == "ffmpeg":
            url = "http://127.0.0.1:%d/%s/%s" % (port, name, STREAMS[name][1])
            command = ["ffmpeg", "-nostdin", "-v", "error", "-i", url, "-map", "0", "-c", "copy", "-f", "null", "-"]
        else:
            url = "http://127.0.0.1:%d/%s/%s" % (port, name, STREAMS[name][1])
            command = ["curl", "-sS", "--fail", url, "-o", "/dev/null"]
            for part in served_parts(self.root, name):
                command += [url.rsplit("/", 1)[0] + "/" + part, "-o", "/dev/null"]
        played = harness.run(command, netns=env.namespace)
        self.assertEqual(played.returncode, 0, played.stderr)
        code = capture.stop()
        server.kill()
        server.wait()
        time.sleep(1.5)  # tcpdump hands its ring over in blocks, at the latest after a second
        dump.send_signal(signal.SIGINT)
        dump.wait(timeout=harness.SAFETY_SECONDS)
        if not recording_is_whole(recording, port):
            print("%s: the recording lost packets; its replays are not checked" % name)
            recording = None
        return folder, report, code, recording, url, capture.output()

    def replay(self, recording, *options):
        """orvanta-cli read over a recording; returns (folder, report, exit code, output)."""
        work = tempfile.mkdtemp(prefix="orvanta-seg-replay-")
        self.addCleanup(shutil.rmtree, work, True)
        folder = os.path.join(work, "Files")
        report = os.path.join(work, "report.jsonl")
        result = subprocess.run([capture_test.CLI, "read", recording, "--folder", folder, "--report", report,
                                 *options], capture_output=True, text=True, timeout=harness.SAFETY_SECONDS)
        return folder, report, result.returncode, result.stdout + result.stderr

    def check_joined(self, what, name, folder, report, url, missing=()):
        """The one joined file of the capture: its bytes, its report row, ffprobe's verdict."""
        rows, summary = report_rows(report)
        joined = [r for r in rows if r.get("joined")]
        self.assertEqual(len(joined), 1, "%s: %s" % (what, rows))
        row = joined[0]
        self.assertEqual(row["url"], url, what)
        self.assertEqual(row["outcome"], "kept", what)
        expected_extension = ".ts" if name == "hls_ts" else ".mp4"
        self.assertTrue(row["path"].endswith(expected_extension), "%s: %s" % (what, row["path"]))
        data = harness.read_bytes(row["path"])
        self.assertTrue(data == joined_bytes(self.root, name, missing),
                        "%s: the joined file (%d bytes) is not the served parts in order (%d bytes)" %
                        (what, len(data), len(joined_bytes(self.root, name, missing))))
        self.assertEqual([m["url"].rsplit("/", 1)[1] for m in row["missing_segments"]], list(missing), what)
        self.assertEqual(row["complete"], not missing, what)
        self.assertEqual(summary["joined"], 1, what)
        self.assertEqual(summary["joined_incomplete"], 1 if missing else 0, what)
        if not missing:
            errors, duration = probe(row["path"])
            self.assertEqual(errors, "", "%s: ffprobe -v error on the joined file" % what)
            self.assertLessEqual(abs(duration - SECONDS), SEGMENT_SECONDS, "%s: duration %s" % (what, duration))
        # The playlist is kept with its own kind; the segments joined are gone, marked with
        # the joined file.
        playlist_kind = STREAMS[name][1].rsplit(".", 1)[1]
        playlists = [r for r in rows if r["kind"] == playlist_kind]
        self.assertEqual(len(playlists), 1, "%s: %s" % (what, rows))
        self.assertEqual(playlists[0]["outcome"], "kept", what)
        self.assertEqual(playlists[0]["url"], url, what)
        segments = [r for r in rows if "joined_into" in r]
        expected_parts = len(served_parts(self.root, name)) - len(missing)
        self.assertEqual(len(segments), expected_parts, "%s: %s" % (what, rows))
        for segment in segments:
            self.assertEqual(segment["outcome"], "joined", what)
            self.assertEqual(segment["joined_into"], row["path"], what)
        self.assertEqual(media_names(folder), sorted([os.path.basename(row["path"]),
                                                      os.path.basename(playlists[0]["path"])]), what)

    def test_each_stream_is_joined_live_and_from_its_recording(self):
        # ffmpeg keeps its HLS connections open from segment to segment; its DASH reader opens
        # one per segment, so curl fetches the DASH stream over one connection too.
        for name, client in [("hls_ts", "ffmpeg"), ("hls_fmp4", "ffmpeg"), ("dash", "ffmpeg"), ("dash", "curl")]:
            with self.subTest(name + " by " + client):
                folder, report, code, recording, url, output = self.session(name, client=client)
                self.assertEqual(code, 0, output)
                self.check_joined("live " + name, name, folder, report, url)
                if recording is None:
                    continue
                folder, report, code, output = self.replay(recording)
                self.assertEqual(code, 0, output)
                self.assertIn("1 segmented stream joined", output)
                self.check_joined("replayed " + name, name, folder, report, url)
                if name != "hls_ts":
                    continue  # the switches once, over the TS stream
                self.check_switches(recording, name)

    def check_switches(self, recording, name):
        """--keep-segments, --no-segments and --only-classic over the same recording."""
        parts = served_parts(self.root, name)
        served = sorted(harness.read_bytes(os.path.join(self.root, name, p)) for p in parts)
        folder, report, code, output = self.replay(recording, "--keep-segments")
        self.assertEqual(code, 0, output)
        rows, _ = report_rows(report)
        joined = [r for r in rows if r.get("joined")]
        self.assertEqual(len(joined), 1, rows)
        kept = sorted(harness.read_bytes(os.path.join(folder, n)) for n in media_names(folder)
                      if n.endswith(".ts") and os.path.join(folder, n) != joined[0]["path"])
        self.assertTrue(kept == served, "--keep-segments: the segments are not all there")
        self.assertFalse(any("joined_into" in r for r in rows), "--keep-segments removed a segment")

        folder, report, code, output = self.replay(recording, "--no-segments")
        self.assertEqual(code, 0, output)
        names = media_names(folder)
        self.assertFalse([n for n in names if not n.endswith(".ts")], names)
        self.assertTrue(sorted(harness.read_bytes(os.path.join(folder, n)) for n in names) == served,
                        "--no-segments: the single segments differ from the served ones: %s" % names)
        rows, _ = report_rows(report)
        self.assertFalse(any(r.get("joined") for r in rows), rows)

        folder, report, code, output = self.replay(recording, "--only-classic")
        self.assertEqual(code, 0, output)
        self.assertEqual(media_names(folder), [], output)

    def test_a_refused_segment_is_reported_missing(self):
        name, refused = "hls_ts", "seg1.ts"
        folder, report, code, recording, url, output = self.session(name, refuse=refused)
        self.assertEqual(code, 3, output)
        self.check_joined("live, one segment refused", name, folder, report, url, missing=[refused])
        if recording is None:
            return
        folder, report, code, output = self.replay(recording)
        self.assertEqual(code, 3, output)
        self.assertIn("1 with missing segments", output)
        self.check_joined("replayed, one segment refused", name, folder, report, url, missing=[refused])


    def check_pieces(self, what, folder, report, url, code, output):
        """The Range pieces ffprobe read, in one file at their offsets: every byte the report
        does not list missing is the served byte, the index at the end is there, and the
        report's verdict and the exit code agree with the missing list."""
        served = harness.read_bytes(os.path.join(self.root, PROGRESSIVE))
        rows, summary = report_rows(report)
        rows = [r for r in rows if not r.get("url", "").endswith("/probe.flv")]  # the capture's own probe
        self.assertEqual([r["url"] for r in rows], [url], "%s: %s" % (what, rows))
        row = rows[0]
        self.assertEqual((row["kind"], row["expected_size"], row["size"]), ("mp4", len(served), len(served)), what)
        self.assertEqual(media_names(folder), [os.path.basename(row["path"])], what)
        data = harness.read_bytes(row["path"])
        at = 0
        for start, end in row["missing"] + [[len(served), len(served)]]:
            self.assertLess(at, start + 1, "%s: missing ranges out of order: %s" % (what, row["missing"]))
            self.assertTrue(data[at:start] == served[at:start], "%s: bytes %d-%d differ from the served file" %
                            (what, at, start))
            at = end
        self.assertLess(max([end for _, end in row["missing"]] + [0]), served.rfind(b"moov"),
                        "%s: the index ffprobe read is missing" % what)
        self.assertEqual(row["complete"], not row["missing"], what)
        self.assertEqual(code, 0 if row["complete"] else 3, output)
        self.assertEqual(summary["incomplete"], 0 if row["complete"] else 1, what)

    def test_a_probe_seeking_by_range_gets_its_pieces_in_one_file(self):
        folder, report, code, recording, url, output = self.session(PROGRESSIVE, client="ffprobe")
        self.check_pieces("live", folder, report, url, code, output)
        if recording is None:
            return
        folder, report, code, output = self.replay(recording)
        self.check_pieces("replayed", folder, report, url, code, output)


def main():
    return capture_test.run_live_tests("ffmpeg", "ffprobe", "curl", "tcpdump", "ip", "ethtool")


if __name__ == "__main__":
    sys.exit(main())
