"""Running the test servers and the real clients from the tests: media made once per run,
servers started on a port of their own choice, client runs bounded by a generous safety limit,
and the packet comparison through ffmpeg's framemd5 output.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MAKE_MEDIA = os.path.join(ROOT, "tests", "media", "make-media.sh")
SERVERS = {
    "framed": os.path.join(HERE, "framed_http_server.py"),
    "mms": os.path.join(HERE, "mms_http_server.py"),
    "rtsp": os.path.join(HERE, "rtsp_server.py"),
}
# A stuck client or server must not hang the test run; no result depends on this limit.
SAFETY_SECONDS = 120

sys.path.insert(0, HERE)
import wmslib  # noqa: E402


SKIP = 77  # the exit code CTest is told to count as "skipped"


def skip_unless_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        print("skipped: these tools are missing: " + ", ".join(missing))
        sys.exit(SKIP)


class Media:
    """sample.asf and long.asf made by the tree's media script into a folder of their own."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="orvanta-media-")
        subprocess.run(["bash", MAKE_MEDIA, self.folder, "--long"], check=True, timeout=SAFETY_SECONDS)

    def path(self, name):
        return os.path.join(self.folder, name)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class RunningServer:
    """One server process; port is known once it printed "PORT n"."""

    def __init__(self, kind, media_file, folder, *options, netns=None, address="127.0.0.1"):
        self.log_path = os.path.join(folder, kind + "-server.log")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        command = [sys.executable, SERVERS[kind], media_file, "--address", address,
                   "--log", self.log_path, "--lifetime", str(SAFETY_SECONDS), *options]
        if netns:
            command = ["ip", "netns", "exec", netns] + command
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.process.kill()
            _, err = self.process.communicate()
            raise RuntimeError("server %s did not start: %s%s" % (kind, line, err))
        self.port = int(line.split()[1])

    def finish(self):
        """Waits for the server to end by itself; returns (exit code, stderr)."""
        try:
            _, err = self.process.communicate(timeout=SAFETY_SECONDS)
            self.process.stdout.close()
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, err = self.process.communicate()
            return None, "server did not end by itself\n" + err
        return self.process.returncode, err

    def requests(self):
        with open(self.log_path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(command, netns=None):
    if netns:
        command = ["ip", "netns", "exec", netns] + list(command)
    return subprocess.run(command, capture_output=True, text=True, timeout=SAFETY_SECONDS)


def client_command(kind, port, output, address="127.0.0.1"):
    """ffmpeg pulling the stream of the "$"-framed ("framed") or the RTSP server into an ASF file."""
    if kind == "framed":
        source = ["-i", "mmsh://%s:%d/sample.asf" % (address, port)]
    else:
        source = ["-rtsp_transport", "tcp", "-i", "rtsp://%s:%d/sample.asf" % (address, port)]
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *source, "-map", "0", "-c", "copy", "-f", "asf", output]


def framemd5(path):
    """(exit code, errors, packet lines) of ffmpeg reading every packet of a file."""
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy",
                             "-f", "framemd5", "-"], capture_output=True, text=True, timeout=SAFETY_SECONDS)
    lines = [line for line in result.stdout.splitlines() if line and not line.startswith("#")]
    return result.returncode, result.stderr, lines


def records(body):
    """The framed records of a body: list of (type letter, payload)."""
    found = []
    pos = 0
    while pos + 4 <= len(body):
        if body[pos:pos + 1] != b"$":
            raise ValueError("no record at offset %d" % pos)
        kind = body[pos + 1:pos + 2].decode("latin-1")
        length = int.from_bytes(body[pos + 2:pos + 4], "little")
        head = 4 if kind == "E" else 12
        if pos + 4 + length > len(body):
            raise ValueError("record at offset %d runs past the end" % pos)
        found.append((kind, body[pos + head:pos + 4 + length]))
        pos += 4 + length
    if pos != len(body):
        raise ValueError("%d bytes after the last record" % (len(body) - pos))
    return found


def asf_from_records(found):
    """The ASF file a receiver rebuilds from "$H" and "$D" records: the header, then each data
    packet padded with zeros to the header's packet size."""
    header = next(payload for kind, payload in found if kind == "H")
    packet_size = wmslib.fixed_packet_size(header[:int.from_bytes(header[16:24], "little")])
    return header + b"".join(p + b"\0" * (packet_size - len(p)) for kind, p in found if kind == "D")
