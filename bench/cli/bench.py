"""Times orvanta-cli read against tcpdump, tcpflow and tshark on recorded captures.

Usage: bench.py ORVANTA_CLI WORKDIR NAME...  -- WORKDIR holds NAME.pcap and NAME.manifest.

Every tool runs on the same file in turn (warm page cache); the wall time and the peak
resident memory of each run are measured, and the output is checked: every body of the
manifest must come out whole. Prints a Markdown table.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time


def run(argv):
    """Wall time in seconds and peak resident memory in bytes (GNU time's %M)."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (argv[0], done.returncode,
                                                      done.stderr.decode(errors="replace")[-500:]))
        return elapsed, int(peak.read().split()[-1]) * 1024


def digest(data):
    return hashlib.sha256(data).hexdigest()


def bodies_in(folder, strip_http_header):
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            if strip_http_header:
                if not data.startswith(b"HTTP/"):
                    continue
                end = data.find(b"\r\n\r\n")
                if end < 0:
                    continue
                data = data[end + 4:]
            found.append(digest(data))
    return found


def whole(expected, found):
    left = {}
    for d in found:
        left[d] = left.get(d, 0) + 1
    count = 0
    for d in expected:
        if left.get(d, 0) > 0:
            left[d] -= 1
            count += 1
    return count


def main():
    cli, work, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    rows = []
    for name in names:
        pcap = os.path.join(work, name + ".pcap")
        size = os.path.getsize(pcap)
        with open(os.path.join(work, name + ".manifest")) as f:
            expected = [line.strip() for line in f if line.strip()]
        out = os.path.join(work, "out")
        tools = [
            ("tcpdump -r (bare read)", ["tcpdump", "-r", pcap, "-w", "/dev/null"], None),
            ("orvanta-cli read --keep-open",
             [cli, "read", pcap, "--folder", out, "--keep-open"], False),
            ("orvanta-cli read", [cli, "read", pcap, "--folder", out], False),
            ("tcpflow -r", ["tcpflow", "-r", pcap, "-o", out], True),
            ("tshark --export-objects http",
             ["tshark", "-r", pcap, "-q", "--export-objects", "http," + out], False),
        ]
        run(tools[0][1])  # warm the page cache
        floor = None
        for label, argv, strip in tools:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            seconds, peak = run(argv)
            if floor is None:
                floor = seconds
            check = "-" if strip is None else "%d/%d" % (
                whole(expected, bodies_in(out, strip)), len(expected))
            rows.append((name, label, seconds, size / seconds / 1e6, seconds / floor,
                         peak / 1e6, check))
            print("%-6s %-32s %8.2f s %8.1f MB/s %6.2fx %7.1f MB  %s" % rows[-1],
                  file=sys.stderr, flush=True)
        shutil.rmtree(out, ignore_errors=True)
    print("| capture | tool | time (s) | MB/s | x tcpdump | peak memory (MB) | bodies whole |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for r in rows:
        print("| %s | %s | %.2f | %.1f | %.2f | %.1f | %s |" % r)


main()
