#!/usr/bin/env python3
"""Windows Media streaming over HTTP/1.0 in "$"-framed records, the way an MMSH client expects.

A client makes two requests, each on its own connection:
  - the header request (no "xPlayStrm=1" pragma): the reply body is one "$H" record holding the
    ASF header (Header Object and the 50-byte Data Object header);
  - the play request ("Pragma: xPlayStrm=1"): "$H" again, then one "$D" record per data packet
    (its trailing padding cut), then "$E"; the connection closes after it.
The server ends after the play reply, or when its lifetime is over.

Modes: normal; cut (the play reply stops in the middle of a data packet and the connection
closes). --head-apart sends each reply's header block in a segment of its own (it waits until
the peer acknowledged it), otherwise the header block and the first record leave in one send.
"""

import sys

import wmslib


def main():
    parser = wmslib.parse_args(__doc__.splitlines()[0], ["normal", "cut"])
    parser.add_argument("--head-apart", action="store_true",
                        help="send each reply's header block in a segment of its own")
    parser.add_argument("--wms-types", action="store_true",
                        help="label the header reply application/vnd.ms.wms-hdr.asfv1 and the play "
                             "reply application/x-mms-framed (default: application/octet-stream)")
    args = parser.parse_args()
    asf = wmslib.load_served_file(args)
    server = wmslib.Server(args)
    server.announce()
    header_record = wmslib.framed_record(b"H", asf.header_block, 0, 0x0C)
    played = False
    while not played:
        conn = server.accept()
        if conn is None:
            break
        with conn:
            head, _ = wmslib.read_head(conn, b"")
            if head is None:
                continue
            start, headers = wmslib.parse_head(head)
            play = any("xPlayStrm=1" in p for p in headers["pragma"])
            server.log("%s play=%d" % (start, play))
            if not start.startswith("GET "):
                wmslib.send_all(conn, b"HTTP/1.0 405 Method Not Allowed\r\n\r\n")
                continue
            if play:
                kind = "application/x-mms-framed" if args.wms_types else "application/octet-stream"
            else:
                kind = "application/vnd.ms.wms-hdr.asfv1" if args.wms_types else "application/octet-stream"
            reply = wmslib.http_reply_head("HTTP/1.0", kind)
            ok = send_reply(conn, server, reply, header_record, args.head_apart)
            if ok and play:
                played = True
                stream_packets(conn, server, asf, args)
    server.close()
    return 0


def send_reply(conn, server, head, first_record, apart):
    if apart:
        if not wmslib.send_all(conn, head) or not wmslib.wait_acknowledged(conn, server):
            return False
        return wmslib.send_all(conn, first_record)
    return wmslib.send_all(conn, head + first_record)


def stream_packets(conn, server, asf, args):
    count = len(asf.packets)
    cut = wmslib.cut_point(args.cut_after, count) if args.mode == "cut" else None
    for index, packet in enumerate(asf.packets):
        record = wmslib.framed_record(b"D", wmslib.used_part(packet), index, 0)
        if index == cut:
            wmslib.send_all(conn, record[:len(record) // 2])
            return
        if not wmslib.send_all(conn, record):
            return
        server.pause()
    wmslib.send_all(conn, wmslib.end_record(count))


if __name__ == "__main__":
    sys.exit(main())
