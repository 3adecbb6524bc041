#!/usr/bin/env python3
"""A marker download for capture tests: every GET is answered (HTTP/1.0, then the connection
closes) with a small FLV body that starts with the FLV signature and holds the given token.

A capture that saves FLV bodies writes one file per download; a test waits for that file to
know that the capture sees the traffic (before a session) and that it has handled every packet
sent before the download (after a session), since packets reach it in order.

Prints "PORT n" when ready; ends when its standard input closes or its lifetime is over.
"""

import argparse
import select
import socket
import sys
import time


def body(token):
    # FLV signature, version 1, flags (audio and video), header size 9, then the token as the
    # content of a script tag would be: the capture only looks at the first four bytes.
    return b"FLV\x01\x05\x00\x00\x00\x09" + token.encode("ascii") + b"\0" * 64


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("token")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--lifetime", type=float, default=300.0)
    # Seconds between a request and its answer: the client's connection lives at least this
    # long (a capture that names each connection's program has the time to find its client).
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()
    payload = body(args.token)
    listener = socket.socket(socket.AF_INET6 if ":" in args.address else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        readable, _, _ = select.select([listener, sys.stdin], [], [], max(0.0, deadline - time.monotonic()))
        if sys.stdin in readable and not sys.stdin.buffer.read1(4096):
            break
        if listener in readable:
            conn, _ = listener.accept()
            with conn:
                conn.settimeout(5)
                try:
                    request = b""
                    while b"\r\n\r\n" not in request:
                        more = conn.recv(4096)
                        if not more:
                            break
                        request += more
                    time.sleep(args.delay)
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: %d\r\n\r\n"
                                 % len(payload) + payload)
                except OSError:
                    pass
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
