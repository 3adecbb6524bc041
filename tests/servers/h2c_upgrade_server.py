#!/usr/bin/env python3
"""An HTTP/1.1 server that upgrades every request asking for `Upgrade: h2c` and has nginx (h2c
with prior knowledge, on another port) answer it and everything after it: it replies 101, passes
the client's preface and first SETTINGS frame on to nginx, then the upgraded request as stream 1
(a header block of literals, which leaves nginx's table as the client's encoder assumes it),
and from then on copies bytes both ways.

    client                         this                          nginx
    GET / HTTP/1.1, Upgrade: h2c ->
                                <- 101 Switching Protocols
    preface, SETTINGS          ->  preface, SETTINGS, HEADERS(1) ->
    frames                    <->  frames                       <->

Run: h2c_upgrade_server.py LISTEN_PORT NGINX_PORT (prints "READY" once it listens).
"""

import socket
import sys
import threading

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
HOP_BY_HOP = {"connection", "upgrade", "http2-settings", "host", "keep-alive", "proxy-connection",
              "transfer-encoding"}


def hpack_integer(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def hpack_literal(name, value):
    """A literal field without indexing, its name a literal too."""
    name, value = name.encode(), value.encode()
    return b"\x00" + hpack_integer(len(name), 7) + name + hpack_integer(len(value), 7) + value


def read_exactly(sock, count, buffered):
    while len(buffered) < count:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        buffered += chunk
    return buffered[:count], buffered[count:]


def copy(source, target):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            target.sendall(chunk)
    except OSError:
        pass
    for sock in (target, source):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, nginx_port):
    buffered = b""
    while b"\r\n\r\n" not in buffered:
        chunk = client.recv(65536)
        if not chunk:
            client.close()
            return
        buffered += chunk
    head, buffered = buffered.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    fields = [(n.strip().lower(), v.strip()) for n, v in (line.split(":", 1) for line in lines[1:])]
    named = dict(fields)
    if named.get("upgrade", "").lower() != "h2c":
        client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        client.close()
        return
    client.sendall(b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n")
    preface, buffered = read_exactly(client, len(PREFACE) + 9, buffered)
    length = int.from_bytes(preface[len(PREFACE):len(PREFACE) + 3], "big")
    settings, buffered = read_exactly(client, length, buffered)
    block = (hpack_literal(":method", method) + hpack_literal(":scheme", "http") +
             hpack_literal(":authority", named.get("host", "")) + hpack_literal(":path", target) +
             b"".join(hpack_literal(n, v) for n, v in fields if n not in HOP_BY_HOP))
    headers = len(block).to_bytes(3, "big") + bytes([0x1, 0x5]) + (1).to_bytes(4, "big") + block
    upstream = socket.create_connection(("127.0.0.1", nginx_port))
    upstream.sendall(preface + settings + headers + buffered)
    threading.Thread(target=copy, args=(upstream, client), daemon=True).start()
    copy(client, upstream)


def main():
    listen_port, nginx_port = int(sys.argv[1]), int(sys.argv[2])
    server = socket.create_server(("127.0.0.1", listen_port))
    print("READY", flush=True)
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client, nginx_port), daemon=True).start()


if __name__ == "__main__":
    main()
