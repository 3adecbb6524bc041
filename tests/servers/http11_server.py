#!/usr/bin/env python3
"""An HTTP/1.1 server for the capture tests of today's clients: keep-alive, HEAD, Range (206
with Content-Range, ETag and Last-Modified), chunked and gzip bodies.

Serves generated files (the same bytes for a name on every run, see body()):
  /info.json            a small JSON text
  /NAME.flv             an FLV file (NAME picks its size and bytes)
  /chunked/NAME.flv     the same, sent with Transfer-Encoding: chunked (64 KiB chunks)
  /gzip/NAME.flv        the same, sent with Content-Encoding: gzip and a Content-Length
  /chunked-gzip/NAME.flv  gzip-coded and chunked
A Range header "bytes=a-b" or "bytes=a-" on a plain path gives a 206 piece. Each --serve
FILE is served under its own name instead (for players that must parse what they fetch).

Prints "PORT n" once it listens on ADDRESS (an ephemeral port, IPv4 or IPv6), then serves
until it has been idle for --lifetime seconds. With --log, each request adds a line to LOG:
the client's port, the method, the path and the Range header ("-" without one).
Run: http11_server.py [--address A] [--lifetime S] [--serve FILE ...] [--log LOG]
"""

import argparse
import gzip
import hashlib
import os
import re
import sys
import threading

import http_serving

LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"
# Real files served under their names (serve_file): name -> bytes.
FILES = {}


def serve_file(path):
    """Serves the file at `path` as /NAME (its base name), and body(NAME) gives its bytes."""
    with open(path, "rb") as f:
        FILES[os.path.basename(path)] = f.read()


def body(name):
    """The bytes of /NAME.flv: a file given to serve_file, or else an FLV header, then bytes
    drawn from the name, 100 kB to 2 MB."""
    if name in FILES:
        return FILES[name]
    if name == "info.json":
        return b'{"clips": ["/a.flv", "/b.flv"], "note": "a small text first"}'
    seed = hashlib.sha256(name.encode()).digest()
    size = 100000 + int.from_bytes(seed[:4], "big") % 1900000
    out = bytearray(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
    block = seed
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


class Handler(http_serving.Handler):
    log = None
    log_lock = threading.Lock()

    def respond(self, head):
        if Handler.log is not None:
            with Handler.log_lock:
                Handler.log.write("%d %s %s %s\n" % (self.client_address[1], self.command, self.path,
                                                     self.headers.get("Range", "-")))
                Handler.log.flush()
        match = re.fullmatch(r"/(?:(chunked|gzip|chunked-gzip)/)?([\w.-]+)", self.path)
        if not match:
            self.send_error(404)
            return
        coding, name = match.groups()
        data = body(name)
        content_type = "application/json" if name.endswith(".json") else "video/x-flv"
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:16]
        status = 200
        fields = [("Content-Type", content_type), ("ETag", etag), ("Last-Modified", LAST_MODIFIED),
                  ("Accept-Ranges", "bytes")]
        wanted = http_serving.byte_range(self.headers.get("Range"), len(data))
        if wanted and coding is None:
            first, last = wanted
            fields.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(data))))
            data = data[first:last + 1]
            status = 206
        if coding in ("gzip", "chunked-gzip"):
            data = gzip.compress(data, 6)
            fields.append(("Content-Encoding", "gzip"))
        self.send_response(status)
        for key, value in fields:
            self.send_header(key, value)
        if coding in ("chunked", "chunked-gzip"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if head:
                return
            for at in range(0, len(data), 65536):
                piece = data[at:at + 65536]
                self.wfile.write(b"%x;n=%d\r\n" % (len(piece), at) + piece + b"\r\n")
            self.wfile.write(b"0\r\nX-Done: 1\r\n\r\n")
            return
        self.send_body(data, head)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--lifetime", type=float, default=120)
    parser.add_argument("--serve", action="append", default=[])
    parser.add_argument("--log")
    args = parser.parse_args()
    if args.log:
        Handler.log = open(args.log, "w", encoding="utf-8")
    for path in args.serve:
        serve_file(path)
    return http_serving.serve_until_idle(Handler, args.address, args.lifetime)


if __name__ == "__main__":
    sys.exit(main())
