#!/usr/bin/env python3
"""End to end: `orvanta-cli run -- PROGRAM` in a network namespace of the test. Real programs
(curl, python's urllib and ssl, and a small peer of the test's that reports what it holds)
fetch from nginx over HTTPS and from a plain HTTP server; the recorder starts them with a key
log of their own and records their connections. Checked: every file the program fetched is
saved byte for byte, the program held no capability and ran as the invoking user (root, or
SUDO_UID's user), its key log was private and is gone afterwards (or kept where asked, 0600),
its exit status is in the summary, Ctrl-C ends it, and the downloads of another client at the
same time are not recorded.

Needs root (packet capture, network namespaces); skips with the reason otherwise.
Run: run_test.py ORVANTA_CLI
"""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import capture_test
import harness
import https_serving as hs

ROOT = None  # the served folder
PLAIN_PORT = 8000

PEER = r'''
import json, os, ssl, sys, time, urllib.request
report, urls = sys.argv[1], sys.argv[2:]
facts = {"uid": os.getuid(), "gid": os.getgid(), "keylog": os.environ.get("SSLKEYLOGFILE"),
         # Less the listing's own descriptor, closed once listed.
         "fds": sorted(int(fd) for fd in os.listdir("/proc/self/fd")
                       if os.path.exists("/proc/self/fd/" + fd))}
with open("/proc/self/status") as status:
    for line in status:
        name, _, value = line.partition(":")
        if name.startswith("Cap") or name == "NoNewPrivs":
            facts[name] = value.strip()
held = os.stat(facts["keylog"])
folder = os.stat(os.path.dirname(facts["keylog"]))
facts.update(keylog_mode=held.st_mode & 0o7777, keylog_uid=held.st_uid,
             folder_mode=folder.st_mode & 0o7777, folder_uid=folder.st_uid)
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
ctx.keylog_filename = facts["keylog"]
for url in urls:
    if url == "sleep":
        with open(report, "w") as f:
            json.dump(facts, f)
        while True:
            time.sleep(1)
    urllib.request.urlopen(url, context=ctx).read()
with open(report, "w") as f:
    json.dump(facts, f)
sys.exit(int(os.environ.get("PEER_EXIT", "0")))
'''


def setUpModule():
    global ROOT
    ROOT = tempfile.mkdtemp(prefix="orvanta-run-media-")
    hs.make_media(ROOT)
    # The work folders of the cases hold nginx's files, which its worker reads too.
    os.chmod(tempfile.gettempdir(), os.stat(tempfile.gettempdir()).st_mode)


def tearDownModule():
    if ROOT:
        shutil.rmtree(ROOT, ignore_errors=True)


def plain(path):
    return "http://127.0.0.1:%d/%s" % (PLAIN_PORT, path)


def tls13(path):
    return "https://127.0.0.1:%d/%s" % (hs.TLS13_PORT, path)


def tls12(path):
    return "https://127.0.0.1:%d/%s" % (hs.TLS12_PORT, path)


def python_for(uid):
    """A python the user `uid` may run: the system's for another user than root (the one
    running the test may lie in root's home)."""
    return sys.executable if uid == 0 else "/usr/bin/python3"


class RunTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="orvanta-run-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # The program may run as another user: it reads the peer and writes its report here.
        os.chmod(self.work, 0o777)
        self.peer = os.path.join(self.work, "peer.py")
        with open(self.peer, "w", encoding="utf-8") as f:
            f.write(PEER)
        os.chmod(self.peer, 0o644)
        # The recorder's runtime folder: the key log of a program run as root is made there.
        self.runtime = os.path.join(self.work, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.env = capture_test.Environment.fresh_namespace(self)
        nginx_folder = os.path.join(self.work, "nginx")
        os.makedirs(nginx_folder)
        self.nginx = hs.Nginx(self, self.env, ROOT, nginx_folder)
        self.plain = subprocess.Popen(
            self.env.command([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                              "--directory", ROOT, str(PLAIN_PORT)]),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_plain)
        give_up = time.monotonic() + harness.SAFETY_SECONDS
        while ":%d " % PLAIN_PORT not in harness.run(["ss", "-ltn"], netns=self.env.namespace).stdout:
            self.assertLess(time.monotonic(), give_up, "the plain HTTP server did not listen")
            time.sleep(0.05)

    def stop_plain(self):
        if self.plain.poll() is None:
            self.plain.terminate()
            self.plain.wait(timeout=harness.SAFETY_SECONDS)

    def run_cli(self, options, program, extra_env=None, folder="out"):
        """Runs `orvanta-cli run OPTIONS -- PROGRAM...` to its end; its code and output."""
        environment = dict(os.environ)
        environment.pop("SUDO_UID", None)
        environment.pop("SUDO_GID", None)
        environment["XDG_RUNTIME_DIR"] = self.runtime
        environment.update(extra_env or {})
        command = self.env.command([capture_test.CLI, "run", "--address", "127.0.0.1", "--folder",
                                    os.path.join(self.work, folder), "--buffer",
                                    capture_test.CAPTURE_BUFFER_KB, *options, "--", *program])
        done = subprocess.run(command, capture_output=True, text=True, env=environment,
                              timeout=harness.SAFETY_SECONDS)
        return done.returncode, done.stdout + done.stderr

    def saved(self, folder="out"):
        path = os.path.join(self.work, folder)
        return {name: harness.read_bytes(os.path.join(path, name)) for name in sorted(os.listdir(path))}

    def peer_facts(self):
        with open(os.path.join(self.work, "facts.json"), encoding="utf-8") as f:
            return json.load(f)

    def check_without_rights(self, facts, uid):
        for name in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
            self.assertEqual(facts[name], "0000000000000000", name)
        self.assertEqual(facts["NoNewPrivs"], "1")
        self.assertEqual(facts["uid"], uid)
        self.assertEqual(facts["fds"], [0, 1, 2])
        self.assertEqual((facts["keylog_mode"], facts["keylog_uid"]), (0o600, uid))
        self.assertEqual((facts["folder_mode"], facts["folder_uid"]), (0o700, uid))

    def test_the_programs_download_is_saved_and_it_held_no_right(self):
        for name, extra_env, uid in (("root", {}, 0),
                                     ("through_sudo", {"SUDO_UID": "65534", "SUDO_GID": "65534"}, 65534)):
            with self.subTest(name):
                folder = "out-" + name
                code, output = self.run_cli(
                    [], [python_for(uid), self.peer, os.path.join(self.work, "facts.json"),
                         plain("sample.flv"), tls13("sample.mp4")],
                    dict(extra_env, PEER_EXIT="0"), folder)
                self.assertEqual(code, 0, output)
                facts = self.peer_facts()
                os.remove(os.path.join(self.work, "facts.json"))
                self.check_without_rights(facts, uid)
                # Root's key log is in root's runtime folder; another user's in /tmp.
                self.assertEqual(os.path.dirname(os.path.dirname(facts["keylog"])),
                                 self.runtime if uid == 0 else "/tmp")
                self.assertIn("exited with status 0", output)
                self.assertIn("the key log was removed", output)
                self.assertFalse(os.path.exists(facts["keylog"]), output)
                self.assertFalse(os.path.exists(os.path.dirname(facts["keylog"])), output)
                files = self.saved(folder)
                served = hs.served(ROOT, "sample.flv")
                self.assertIn(served, files.values(), output)
                self.assertIn(hs.served(ROOT, "sample.mp4"), files.values(), output)

    def test_curl_over_https_is_saved_byte_for_byte_and_its_key_log_kept_where_asked(self):
        kept = os.path.join(self.work, "kept.keys")
        code, output = self.run_cli(
            ["--keep-keylog", kept],
            hs.curl("--http1.1", tls13("sample.flv"), "-o", "/dev/null", tls12("sample.webm"),
                    "-o", "/dev/null"))
        self.assertIn(code, (0, 3), output)
        self.assertIn("curl (pid ", output)
        self.assertIn("exited with status 0", output)
        self.assertIn("the key log was kept in " + kept + ": it holds the TLS secrets", output)
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o600)
        with open(kept, encoding="ascii") as f:
            labels = [line.split()[0] for line in f if line.strip()]
        # A TLS 1.3 connection writes its traffic secrets, a TLS 1.2 one its master secret.
        self.assertEqual(labels.count("CLIENT_TRAFFIC_SECRET_0"), 1, labels)
        self.assertEqual(labels.count("CLIENT_RANDOM"), 1, labels)
        self.assertEqual(code, 0, output)
        files = self.saved()
        for name in ("sample.flv", "sample.webm"):
            self.assertIn(hs.served(ROOT, name), files.values(), name + "\n" + output)

    def test_ctrl_c_ends_the_program_and_the_run(self):
        environment = dict(os.environ)
        for name in ("SUDO_UID", "SUDO_GID"):
            environment.pop(name, None)
        command = self.env.command([capture_test.CLI, "run", "--address", "127.0.0.1", "--folder",
                                    os.path.join(self.work, "out"), "--",
                                    sys.executable, self.peer, os.path.join(self.work, "facts.json"),
                                    plain("sample.flv"), "sleep"])
        # The program runs in its own session here (no terminal sends it the Ctrl-C): the
        # recorder must end it.
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, env=environment)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        give_up = time.monotonic() + harness.SAFETY_SECONDS
        while not os.path.exists(os.path.join(self.work, "facts.json")):
            self.assertIsNone(process.poll())
            self.assertLess(time.monotonic(), give_up)
            time.sleep(0.05)
        facts = self.peer_facts()
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        output, _ = process.communicate(timeout=harness.SAFETY_SECONDS)
        self.assertEqual(process.returncode, 0, output)
        self.assertIn("was ended at the stop: ended by signal 15 (Terminated)", output)
        self.assertFalse(os.path.exists(facts["keylog"]))
        self.assertIn(hs.served(ROOT, "sample.flv"), self.saved().values(), output)

    def test_another_clients_download_at_the_same_time_is_not_recorded(self):
        # The other client, started first and slowed, downloads all through the run.
        other = subprocess.Popen(self.env.command(hs.curl("--limit-rate", "300k", plain("sample.mp4"),
                                                          "-o", "/dev/null")))
        self.addCleanup(lambda: other.poll() is None and (other.kill(), other.wait()))
        time.sleep(0.2)
        code, output = self.run_cli([], hs.curl(plain("sample.flv"), "-o", "/dev/null",
                                                tls13("sample.webm"), "-o", "/dev/null"))
        self.assertIn("exited with status 0", output)
        self.assertEqual(code, 0, output)
        files = self.saved()
        self.assertIn(hs.served(ROOT, "sample.flv"), files.values(), output)
        self.assertNotIn(hs.served(ROOT, "sample.mp4"), files.values(), output)
        self.assertEqual(other.wait(timeout=harness.SAFETY_SECONDS), 0)

    def test_a_program_that_cannot_start_leaves_nothing(self):
        code, output = self.run_cli([], ["orvanta-no-such-program", "x"])
        self.assertEqual(code, 1, output)
        self.assertIn("cannot start orvanta-no-such-program: not found in PATH", output)
        self.assertEqual(os.listdir(self.runtime), [])


def main():
    return capture_test.run_live_tests("ffmpeg", "curl", "ip", "ethtool", "nginx", "openssl")


if __name__ == "__main__":
    sys.exit(main())
