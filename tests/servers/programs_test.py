#!/usr/bin/env python3
"""End to end: which program fetched each file. `orvanta-cli capture --report` runs in a network
namespace of the test while curl, wget, python's urllib and ffmpeg each download a different
file from a local HTTP server (http11_server.py): each report row names the program that
fetched it. With `--program curl` only curl's file is saved and the other downloads are counted
as not recorded. A capture run as an ordinary user with CAP_NET_RAW only names its own user's
programs: a client of another user gives a row "not permitted" with that user. A client that
exits at once after a tiny download gives rows that name it or say "exited".

Needs root (packet capture, network namespaces, setpriv); skips with the reason otherwise.
Run: programs_test.py ORVANTA_CLI
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import capture_test
import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "http11_server.py")
ADDRESS = "127.0.0.1"
MEDIA = None

URLLIB_GET = """
import sys, time, urllib.request
with urllib.request.urlopen(sys.argv[1]) as r:
    while r.read(65536):
        time.sleep(0.02)
"""

# The users of the capture run as an ordinary user, and of a client of another user.
CAPTURE_UID = 65534
OTHER_UID = 65533


def setUpModule():
    global MEDIA
    MEDIA = tempfile.mkdtemp(prefix="orvanta-programs-media-")
    subprocess.run(["bash", harness.MAKE_MEDIA, MEDIA], check=True, timeout=harness.SAFETY_SECONDS)
    # A tiny download: an FLV header and one short tag's worth of bytes.
    with open(os.path.join(MEDIA, "tiny.flv"), "wb") as f:
        f.write(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00" + bytes(range(256)) * 4)


def tearDownModule():
    if MEDIA:
        shutil.rmtree(MEDIA, ignore_errors=True)


def as_user(uid, command):
    """`command` run as `uid` (no groups, no capabilities)."""
    return ["setpriv", "--reuid", str(uid), "--regid", str(uid), "--clear-groups", *command]


def ffmpeg(url):
    return ["ffmpeg", "-nostdin", "-v", "error", "-re", "-i", url, "-map", "0", "-c", "copy", "-f", "null", "-"]


def curl(url):
    return ["curl", "-sS", "--limit-rate", "1M", "-o", "/dev/null", url]


# Each client and the path it fetches: (the command name its row must show, command). Each
# reads at a bounded rate, as a player does: a connection that is over within the capture's
# hand-over of its first datagram (up to the kernel's 20 ms block timeout) and the lookup's
# reading of the processes is answered "exited" (see the tiny downloads below).
def clients(base):
    return [
        ("curl", curl(base + "/by-curl.flv")),
        ("wget", ["wget", "-q", "--limit-rate=1m", "-O", "/dev/null", base + "/by-wget.flv"]),
        ("python", [sys.executable, "-c", URLLIB_GET, base + "/by-urllib.flv"]),
        ("ffmpeg", ffmpeg(base + "/sample.flv")),
    ]


class ProgramsTest(unittest.TestCase):
    def start(self, options, capture_uid=None):
        """A namespace, the server and a capture with `options` (as `capture_uid` when given);
        returns (env, capture, base URL, folder, report path)."""
        work = tempfile.mkdtemp(prefix="orvanta-programs-")
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o777)
        env = capture_test.Environment.fresh_namespace(self)
        folder = os.path.join(work, "Files")
        report = os.path.join(work, "report.jsonl")
        server = subprocess.Popen(env.command([sys.executable, SERVER, "--address", ADDRESS, "--lifetime", "30",
                                               "--serve", os.path.join(MEDIA, "sample.flv"),
                                               "--serve", os.path.join(MEDIA, "tiny.flv")]),
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: server.poll() is None and (server.kill(), server.wait()))
        self.addCleanup(server.stdout.close)
        port = int(server.stdout.readline().split()[1])
        runner = ()
        if capture_uid is not None:
            # A copy the ordinary user may run, given CAP_NET_RAW only (kept across its exec).
            cli = os.path.join(work, "orvanta-cli")
            shutil.copy(capture_test.CLI, cli)
            os.chmod(cli, 0o755)
            runner = ["setpriv", "--reuid", str(capture_uid), "--regid", str(capture_uid), "--clear-groups",
                      "--inh-caps=+net_raw", "--ambient-caps=+net_raw", cli]
        # The probe's curl downloads live 0.1 s: long enough to be named, so that a capture of
        # curl's connections records them.
        capture = capture_test.Capture(self, env, folder, ["--report", report, *options], ADDRESS, runner,
                                       ["--delay", "0.1"])
        return env, capture, "http://%s:%d" % (ADDRESS, port), folder, report

    def rows(self, report):
        """The report's file rows by the path their URL names, and its summary."""
        with open(report, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.strip()]
        by_path = {}
        for row in lines:
            if row.get("url"):
                by_path.setdefault(row["url"].split("/", 3)[3], []).append(row)
        summary = [row["summary"] for row in lines if "summary" in row]
        self.assertEqual(len(summary), 1, lines)
        return by_path, summary[0]

    def run_clients(self, env, commands):
        for _, command in commands:
            result = harness.run(command, netns=env.namespace)
            self.assertEqual(result.returncode, 0, "%s: %s" % (command[0], result.stderr))

    def test_each_row_names_the_program_that_fetched_it(self):
        env, capture, base, _, report = self.start([])
        commands = clients(base)
        self.run_clients(env, commands)
        self.assertIn(capture.stop(), (0, 3), capture.output())
        rows, summary = self.rows(report)
        for (name, command), path in zip(commands, ["by-curl.flv", "by-wget.flv", "by-urllib.flv", "sample.flv"]):
            with self.subTest(name):
                self.assertIn(path, rows, sorted(rows))
                for row in rows[path]:
                    process = row["process"]
                    self.assertIsNotNone(process, row)
                    self.assertTrue(process["name"].startswith(name), process)
                    self.assertEqual(process["user"], "root", process)
                    self.assertTrue(os.path.basename(process["exe"]).startswith(name), process)
                    self.assertIsNone(row["process_reason"], row)
        self.assertEqual(summary["not_recorded_other_program"], 0, summary)
        # The summary shows the name beside each file.
        self.assertRegex(capture.output(), r"\(curl\)")

    def test_a_capture_of_curl_saves_only_curls_file(self):
        env, capture, base, folder, report = self.start(["--program", "curl"])
        self.run_clients(env, clients(base))
        self.assertIn(capture.stop(), (0, 3), capture.output())
        rows, summary = self.rows(report)
        self.assertIn("by-curl.flv", rows, sorted(rows))
        for path in ("by-wget.flv", "by-urllib.flv", "sample.flv"):
            self.assertNotIn(path, rows, sorted(rows))
        # Every row is a file of curl's (its downloads and the probe's).
        for path, found in rows.items():
            for row in found:
                self.assertEqual(row["process"]["name"], "curl", row)
        # wget's, python's and ffmpeg's connections at least (ffmpeg may open more than one).
        self.assertGreaterEqual(summary["not_recorded_other_program"], 3, summary)
        self.assertEqual(summary["not_recorded_program_unknown"], 0, summary)
        self.assertIn("not recorded: other program", capture.output())
        names = os.listdir(folder)
        self.assertEqual(len(names), summary["files"], names)

    def test_a_client_that_exits_at_once_after_a_tiny_download_is_named(self):
        env, capture, base, _, report = self.start([])
        for _ in range(10):
            result = harness.run(["curl", "-sS", "-o", "/dev/null", base + "/tiny.flv"], netns=env.namespace)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(capture.stop(), (0, 3), capture.output())
        rows, _ = self.rows(report)
        tiny = rows.get("tiny.flv", [])
        self.assertEqual(len(tiny), 10, sorted(rows))
        reasons = [row["process_reason"] for row in tiny]
        named = [row for row in tiny if row["process"] is not None]
        # Each row names curl or says why there is none: the client, over in a few
        # milliseconds, may be gone before its lookup; never another program.
        for row in tiny:
            if row["process"] is not None:
                self.assertEqual(row["process"]["name"], "curl", row)
            else:
                self.assertEqual(row["process_reason"], "exited", row)
        print("tiny downloads named: %d of %d (reasons %s)" % (len(named), len(tiny), reasons))

    def test_a_capture_as_an_ordinary_user_names_its_own_programs_only(self):
        env, capture, base, _, report = self.start([], capture_uid=CAPTURE_UID)
        for uid, path in ((CAPTURE_UID, "own.flv"), (OTHER_UID, "other.flv")):
            result = harness.run(as_user(uid, curl(base + "/" + path)),
                                 netns=env.namespace)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(capture.stop(), (0, 3), capture.output())
        rows, _ = self.rows(report)
        own, = rows["own.flv"]
        self.assertEqual(own["process"]["name"], "curl", own)
        other, = rows["other.flv"]
        self.assertIsNone(other["process"], other)
        self.assertEqual(other["process_reason"], "not permitted", other)
        self.assertIn(other.get("process_user"), (str(OTHER_UID), "nobody", None), other)


def main():
    return capture_test.run_live_tests("curl", "wget", "ffmpeg", "ip", "ethtool", "setpriv")


if __name__ == "__main__":
    sys.exit(main())
