"""Counts the served FLV bodies that a tool's output folder holds whole.

    python3 checkbodies.py KIND FORMAT DIR

KIND is "big", "small" or "idle" (which pcap); FORMAT says what the tool writes:
    body    each file is one body (orvanta-cli, tshark --export-objects)
    stream  each file is one direction of one TCP connection (tcpflow): a file that begins
            with "HTTP/" holds the response; the body is what follows the first blank line
            (responses that are not video/x-flv, the idle connections' text, are skipped)
Prints "WHOLE EXPECTED EXTRA": bodies found byte-exact (by md5 of the whole body), bodies
served, and files that hold no served body (partial or damaged bodies, or stray files; for
tcpflow the request directions and its report are not counted).
"""

import hashlib
import os
import sys

import flvbodies


def digest_of_body(path, fmt):
    h = hashlib.md5()
    with open(path, "rb") as f:
        if fmt == "stream":
            head = f.read(65536)
            if not head.startswith(b"HTTP/"):
                return None
            end = head.find(b"\r\n\r\n")
            if end < 0:
                return "no-header-end"
            if b"video/x-flv" not in head[:end]:
                return None
            h.update(head[end + 4 :])
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def main(kind, fmt, folder):
    expected = flvbodies.expected_md5(kind)
    found = set()
    extra = 0
    for root, _, files in os.walk(folder):
        for name in files:
            if fmt == "stream" and name.endswith(".xml"):
                continue
            d = digest_of_body(os.path.join(root, name), fmt)
            if d is None:
                continue
            if d in expected:
                found.add(d)
            else:
                extra += 1
    print(len(found), len(expected), extra)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("big", "small", "idle") or sys.argv[2] not in (
        "body",
        "stream",
    ):
        sys.exit(__doc__)
    main(*sys.argv[1:])
