#!/usr/bin/env python3
"""An HTTP/1.1 server of segmented streams for the capture tests: serves the files of a folder
(HLS playlists and segments, DASH manifests and segments, as ffmpeg wrote them) with keep-alive
and the content types players expect; a Range header "bytes=a-b" or "bytes=a-" gives a 206 piece
with its Content-Range, as players seeking in a progressive file ask. --refuse PATH answers 404
for that path, so that a client skips one segment.

Prints "PORT n" once it listens on ADDRESS (an ephemeral port), then serves until it has been
idle for --lifetime seconds. Run: segment_server.py ROOT [--address A] [--refuse PATH]...
"""

import argparse
import os
import sys

import http_serving

CONTENT_TYPES = {
    ".m3u8": "application/vnd.apple.mpegurl",
    ".mpd": "application/dash+xml",
    ".ts": "video/mp2t",
    ".m4s": "video/iso.segment",
    ".mp4": "video/mp4",
}


class Handler(http_serving.Handler):
    root = "."
    refused = set()

    def respond(self, head):
        path = self.path.split("?", 1)[0]
        local = os.path.normpath(os.path.join(self.root, path.lstrip("/")))
        if path in self.refused or not local.startswith(self.root) or not os.path.isfile(local):
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_body(b"not found\n", head)
            return
        with open(local, "rb") as f:
            data = f.read()
        wanted = http_serving.byte_range(self.headers.get("Range"), len(data))
        if wanted:
            first, last = wanted
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
            data = data[first:last + 1]
        else:
            self.send_response(200)
        content_type = CONTENT_TYPES.get(os.path.splitext(local)[1], "application/octet-stream")
        self.send_header("Content-Type", content_type)
        self.send_header("Accept-Ranges", "bytes")
        self.send_body(data, head)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    Handler.root = os.path.abspath(args.root)
    Handler.refused = set(args.refuse)
    return http_serving.serve_until_idle(Handler, args.address, args.lifetime)


if __name__ == "__main__":
    sys.exit(main())
