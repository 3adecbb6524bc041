#!/usr/bin/env python3
"""Windows Media over RTSP with interleaved delivery in the RTSP connection (TCP).

One client connection, served in this order:
  OPTIONS   -> 200, "Server: WMServer/..." (clients recognise the server kind by it)
  DESCRIBE  -> 200, application/sdp: the ASF header (Header Object and the 50-byte Data Object
               header) in base64 in a session attribute, one media line per ASF stream in the
               ASF-over-RTP payload format
  SETUP     -> 200, interleaved TCP transport as asked; the first reply also carries
               "Blocksize" and an application/x-rtsp-packetpair body
  PLAY      -> 200, then one "$" frame per data packet on channel 0: RTP header (12 bytes),
               ASF payload header (flags, 24-bit length, relative timestamp), the data packet
               (a packet that carries padding is rewritten with an explicit packet length and
               no padding); halfway through, a SET_PARAMETER request of the server; after the
               last frame a reply carrying "X-Notice: 2101" (end of stream)
  TEARDOWN  -> 200; the server ends when the client closes, or when its lifetime is over.
Other requests (GET_PARAMETER keep-alives) get a plain 200.

Modes: normal; cut (the stream stops in the middle of a frame and the connection closes);
unauthorized (the first reply is 401 Unauthorized).
"""

import base64
import select
import struct
import sys

import wmslib

SERVER = "WMServer/9.1.1.5001"
STREAM_PROPERTIES_GUID = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
AUDIO_GUID = bytes.fromhex("409e69f84d5bcf11a8fd00805f5c442b")
VIDEO_GUID = bytes.fromhex("c0ef19bc4d5bcf11a8fd00805f5c442b")
RTP_HEADER_SIZE = 12
PAYLOAD_HEADER_SIZE = 8  # flags, 24-bit length, 32-bit relative timestamp
SSRC = 0x4F52564E
FIRST_SEQUENCE = 4000
SESSION = "7130493082941837"


def streams_of(header_object):
    """(number, "video" | "audio" | "application") of each Stream Properties Object, in order."""
    found = []
    pos = 30
    while pos + 24 <= len(header_object):
        guid = header_object[pos:pos + 16]
        size = struct.unpack_from("<Q", header_object, pos + 16)[0]
        if size < 24 or pos + size > len(header_object):
            break
        if guid == STREAM_PROPERTIES_GUID and size >= 78:
            kind = header_object[pos + 24:pos + 40]
            number = struct.unpack_from("<H", header_object, pos + 72)[0] & 0x7F
            found.append((number, "video" if kind == VIDEO_GUID else "audio" if kind == AUDIO_GUID
                          else "application"))
        pos += size
    return found


def sdp(asf, base):
    header = base64.b64encode(asf.header_block).decode("ascii")
    lines = ["v=0",
             "o=- 1 1 IN IP4 127.0.0.1",
             "s=Orvanta test stream",
             "c=IN IP4 0.0.0.0",
             "t=0 0",
             "a=maxps:%d" % asf.packet_size,
             "a=recvonly",
             "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + header]
    for number, kind in streams_of(asf.header_object):
        lines += ["m=%s 0 RTP/AVP 96" % kind,
                  "a=rtpmap:96 x-asf-pf/1000",
                  "a=control:%s%d" % (kind, number),
                  "a=stream:%d" % number]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def frame(packet, sequence):
    """"$", channel 0, length (u16 BE), RTP header, ASF payload header, packet."""
    layout = wmslib.PacketLayout(packet)
    payload_header = bytes([0x40 | 0x20]) + (PAYLOAD_HEADER_SIZE + len(packet)).to_bytes(3, "big") + b"\0\0\0\0"
    rtp = struct.pack(">BBHII", 0x80, 0x80 | 96, sequence & 0xFFFF, layout.send_time, SSRC)
    body = rtp + payload_header + packet
    return b"$\0" + struct.pack(">H", len(body)) + body


def packet_pair_body():
    # Two probe blocks as a server sends them for bandwidth measurement; the content is arbitrary
    # bytes, and on purpose holds line ends, zero bytes and "$".
    block = bytes((i * 37) & 0xFF for i in range(512)) + b"\r\n\r\n$\0"
    return block + block


class Session:
    def __init__(self, conn, server, asf, args):
        self.conn = conn
        self.server = server
        self.asf = asf
        self.args = args
        self.buffer = b""
        self.last_cseq = 0
        self.setups = 0
        self.url = ""
        self.blocksize = RTP_HEADER_SIZE + PAYLOAD_HEADER_SIZE + asf.packet_size

    def reply(self, cseq, extra="", body=b"", status="200 OK"):
        head = "RTSP/1.0 %s\r\nCSeq: %s\r\nServer: %s\r\n%s" % (status, cseq, SERVER, extra)
        if body:
            head += "Content-Length: %d\r\n" % len(body)
        return wmslib.send_all(self.conn, (head + "\r\n").encode("latin-1") + body)

    def next_request(self, blocking=True):
        """(start line, headers) of the next message from the client, or None (closed, or
        nothing waiting when not blocking)."""
        if not blocking and b"\r\n\r\n" not in self.buffer:
            readable, _, _ = select.select([self.conn], [], [], 0)
            if not readable:
                return None
        head, self.buffer = wmslib.read_head(self.conn, self.buffer)
        if head is None:
            return None
        start, headers = wmslib.parse_head(head)
        length = int(headers.get("content-length", "0") or 0)
        while len(self.buffer) < length:
            more = self.conn.recv(65536)
            if not more:
                return None
            self.buffer += more
        self.buffer = self.buffer[length:]
        self.server.log(start)
        if not start.startswith("RTSP/"):
            self.last_cseq = headers.get("cseq", self.last_cseq)
        return start, headers

    def answer(self, start, headers):
        """Answers one client request. Returns "play" after the PLAY reply, "closed" when the
        connection must end, otherwise "more"."""
        if start.startswith("RTSP/"):
            return "more"  # the client's answer to our SET_PARAMETER
        method, _, rest = start.partition(" ")
        cseq = headers.get("cseq", "0")
        if self.args.mode == "unauthorized":
            self.reply(cseq, 'WWW-Authenticate: Basic realm="Orvanta test"\r\n', status="401 Unauthorized")
            return "more"
        if method == "OPTIONS":
            ok = self.reply(cseq, "Public: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, OPTIONS, "
                                  "GET_PARAMETER, SET_PARAMETER\r\n"
                                  "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.eosmsg\r\n")
        elif method == "DESCRIBE":
            self.url = rest.rsplit(" ", 1)[0].rstrip("/")
            ok = self.reply(cseq, "Content-Type: application/sdp\r\nContent-Base: %s/\r\n" % self.url,
                            sdp(self.asf, self.url))
        elif method == "SETUP":
            self.setups += 1
            transport = headers.get("transport", "")
            if "interleaved=" not in transport or "TCP" not in transport:
                ok = self.reply(cseq, status="461 Unsupported Transport")
                return "more" if ok else "closed"
            channels = transport.split("interleaved=")[1].split(";")[0]
            extra = ("Session: %s;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=%s;"
                     "ssrc=%08x;mode=PLAY\r\n" % (SESSION, channels, SSRC))
            if self.setups == 1:
                extra += "Blocksize: %d\r\nContent-Type: application/x-rtsp-packetpair\r\n" % self.blocksize
                ok = self.reply(cseq, extra, packet_pair_body())
            else:
                ok = self.reply(cseq, extra)
        elif method == "PLAY":
            number, kind = streams_of(self.asf.header_object)[0]
            ok = self.reply(cseq, "Session: %s\r\nRange: npt=0.000-\r\n"
                                  "RTP-Info: url=%s/%s%d;seq=%d;rtptime=%d\r\n"
                            % (SESSION, self.url, kind, number, FIRST_SEQUENCE,
                               wmslib.PacketLayout(self.asf.packets[0]).send_time))
            return "play" if ok else "closed"
        elif method == "TEARDOWN":
            self.reply(cseq, "Session: %s\r\n" % SESSION)
            return "closed"
        else:
            ok = self.reply(cseq, "Session: %s\r\n" % SESSION)
        return "more" if ok else "closed"

    def stream(self):
        """False when the connection must end without the end-of-stream notice."""
        count = len(self.asf.packets)
        cut = wmslib.cut_point(self.args.cut_after, count) if self.args.mode == "cut" else None
        for index, packet in enumerate(self.asf.packets):
            data = frame(wmslib.with_explicit_length(packet), FIRST_SEQUENCE + index)
            if index == cut:
                wmslib.send_all(self.conn, data[:len(data) // 2])
                return False
            if not wmslib.send_all(self.conn, data):
                return False
            if index == count // 2:
                request = ("SET_PARAMETER %s RTSP/1.0\r\nCSeq: 1\r\nSession: %s\r\n"
                           "X-Playlist-Gen-Id: 1\r\n\r\n" % (self.url, SESSION))
                if not wmslib.send_all(self.conn, request.encode("latin-1")):
                    return False
            while True:  # keep-alives and the answer to our request, if any arrived
                message = self.next_request(blocking=False)
                if message is None:
                    break
                if self.answer(*message) == "closed":
                    return False
            self.server.pause()
        return self.reply(self.last_cseq, "Session: %s\r\nX-Notice: 2101 \"End-of-Stream Reached\"\r\n"
                          % SESSION)


def main():
    parser = wmslib.parse_args(__doc__.splitlines()[0], ["normal", "cut", "unauthorized"])
    args = parser.parse_args()
    asf = wmslib.load_served_file(args)
    server = wmslib.Server(args)
    server.announce()
    conn = server.accept()
    if conn is not None:
        with conn:
            session = Session(conn, server, asf, args)
            while True:
                message = session.next_request()
                if message is None:
                    break
                state = session.answer(*message)
                if state == "closed":
                    wmslib.drain_until_closed(conn, server)
                    break
                if state == "play" and not session.stream():
                    break  # cut off, or the client went away: close at once
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
