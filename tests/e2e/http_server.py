#!/usr/bin/env python3
"""Serves the files of one folder over HTTP/1.0 on ADDRESS:PORT for the GUI capture test.

Prints "ready" on stdout once it listens, then serves until it is ended. Responses carry a
Content-Length and no chunking, so each body is exactly the file's bytes.
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass


def main():
    address, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.HTTPServer((address, port), handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
