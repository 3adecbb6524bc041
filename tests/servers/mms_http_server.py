#!/usr/bin/env python3
"""Windows Media streaming over HTTP/1.1 in MMS framing, on one keep-alive connection.

Requests are answered in order on the same connection, chosen by path:
  - a path ending in "/header" (or without "xPlayStrm=1" and not "/stream"): Content-Type
    application/vnd.ms.wms-hdr.asfv1, a Content-Length body holding one "$H" record;
  - a path ending in "/stream" (or "Pragma: xPlayStrm=1"): Content-Type
    application/x-mms-framed, chunked, one record per chunk: "$M" (stream metadata), "$H", one
    "$D" per data packet (its trailing padding cut), "$E", then the last chunk.
The server ends when its client closes the connection or its lifetime is over.

Modes: normal; cut (the framed reply stops in the middle of a data packet's chunk and the
connection closes); html (the first reply on the connection, whatever was asked, is an HTML
page of --html-size bytes). Each reply's header block leaves in a segment of its own (the server
waits until the peer acknowledged it) unless --head-together is given.
"""

import sys

import wmslib


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


def html_page(size):
    body = b"<!DOCTYPE html>\n<html><head><title>Media</title></head><body>\n"
    tail = b"</body></html>\n"
    line = b"<p>The stream is on this server.</p>\n"
    while len(body) + len(tail) < size:
        body += line[:size - len(body) - len(tail)]
    return body + tail


def main():
    parser = wmslib.parse_args(__doc__.splitlines()[0], ["normal", "cut", "html"])
    parser.add_argument("--html-size", type=int, default=2000, help="size of the HTML page in html mode")
    parser.add_argument("--head-together", action="store_true",
                        help="send each reply's header block and its body start in one send")
    args = parser.parse_args()
    asf = wmslib.load_served_file(args)
    server = wmslib.Server(args)
    server.announce()
    conn = server.accept()
    if conn is not None:
        with conn:
            serve_connection(conn, server, asf, args)
    server.close()
    return 0


def serve_connection(conn, server, asf, args):
    buffer = b""
    replies = 0
    while True:
        head, buffer = wmslib.read_head(conn, buffer)
        if head is None:
            return
        start, headers = wmslib.parse_head(head)
        parts = start.split(" ")
        path = parts[1] if len(parts) > 1 else ""
        server.log(start)
        if parts[0] != "GET":
            wmslib.send_all(conn, b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            continue
        replies += 1
        play = path.endswith("/stream") or any("xPlayStrm=1" in p for p in headers["pragma"])
        if args.mode == "html" and replies == 1:
            page = html_page(args.html_size)
            head = ("HTTP/1.1 200 OK\r\nServer: Cougar/9.01.01.3814\r\n"
                    "Content-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(page)).encode()
            ok = send(conn, server, head, page, args)
        elif play:
            ok = send_framed(conn, server, asf, args)
        else:
            record = wmslib.framed_record(b"H", asf.header_block, 0, 0x0C)
            head = wmslib.http_reply_head("HTTP/1.1", "application/vnd.ms.wms-hdr.asfv1",
                                          "Content-Length: %d\r\n" % len(record))
            ok = send(conn, server, head, record, args)
        if not ok:
            return


def send(conn, server, head, body, args):
    if args.head_together:
        return wmslib.send_all(conn, head + body)
    if not wmslib.send_all(conn, head) or not wmslib.wait_acknowledged(conn, server):
        return False
    return wmslib.send_all(conn, body)


def send_framed(conn, server, asf, args):
    """False when the connection must end (cut, or the peer went away)."""
    head = wmslib.http_reply_head("HTTP/1.1", "application/x-mms-framed", "Transfer-Encoding: chunked\r\n")
    metadata = b"playlist-gen-id=1,broadcast-id=0,features=\"seekable,stridable\"\0"
    first = chunk(wmslib.framed_record(b"M", metadata, 0, 0))
    if not send(conn, server, head, first, args):
        return False
    if not wmslib.send_all(conn, chunk(wmslib.framed_record(b"H", asf.header_block, 0, 0x0C))):
        return False
    count = len(asf.packets)
    cut = wmslib.cut_point(args.cut_after, count) if args.mode == "cut" else None
    for index, packet in enumerate(asf.packets):
        data = chunk(wmslib.framed_record(b"D", wmslib.used_part(packet), index, 0))
        if index == cut:
            wmslib.send_all(conn, data[:len(data) // 2])
            return False
        if not wmslib.send_all(conn, data):
            return False
        server.pause()
    return wmslib.send_all(conn, chunk(wmslib.end_record(count)) + b"0\r\n\r\n")


if __name__ == "__main__":
    sys.exit(main())
