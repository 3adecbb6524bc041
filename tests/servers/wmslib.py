"""Shared pieces of the Windows Media test servers: reading an ASF file into its header block and
data packets, the framed records the HTTP servers send, and the command line and lifetime rules
every server follows (bind, print the port, end by itself).

Standard library only.
"""

import argparse
import fcntl
import socket
import struct
import sys
import termios
import time

HEADER_GUID = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
DATA_GUID = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
FILE_PROPERTIES_GUID = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
DATA_OBJECT_HEADER_SIZE = 50


class AsfError(Exception):
    pass


class AsfFile:
    """An ASF file split the way a streaming server sends it.

    header_block: the Header Object followed by the 50-byte Data Object header (what the "$H"
    record and the SDP header attribute carry); packets: the fixed-size data packets as stored.
    """

    def __init__(self, data):
        if len(data) < 30 or data[:16] != HEADER_GUID:
            raise AsfError("not an ASF file (no Header Object at offset 0)")
        header_size = struct.unpack_from("<Q", data, 16)[0]
        data_start = header_size
        if data_start + DATA_OBJECT_HEADER_SIZE > len(data) or data[data_start:data_start + 16] != DATA_GUID:
            raise AsfError("no Data Object right after the Header Object")
        self.header_object = data[:header_size]
        self.header_block = data[:data_start + DATA_OBJECT_HEADER_SIZE]
        self.packet_size = fixed_packet_size(self.header_object)
        count = struct.unpack_from("<Q", data, data_start + 40)[0]
        first = data_start + DATA_OBJECT_HEADER_SIZE
        if first + count * self.packet_size > len(data):
            raise AsfError("the file holds fewer data packets than its Data Object declares")
        self.packets = [data[first + i * self.packet_size:first + (i + 1) * self.packet_size]
                        for i in range(count)]


def fixed_packet_size(header_object):
    """The data packet size of the File Properties Object (minimum and maximum must agree)."""
    # Objects inside the Header Object: GUID (16), size (u64), body. The header's own fixed
    # part is 30 bytes.
    pos = 30
    obj = header_object
    while pos + 24 <= len(obj):
        guid = obj[pos:pos + 16]
        size = struct.unpack_from("<Q", obj, pos + 16)[0]
        if size < 24 or pos + size > len(obj):
            break
        if guid == FILE_PROPERTIES_GUID and size >= 100:
            minimum, maximum = struct.unpack_from("<II", obj, pos + 92)
            if minimum != maximum or minimum == 0:
                raise AsfError("variable packet size: the servers need fixed-size packets")
            return minimum
        pos += size
    raise AsfError("no File Properties Object in the header")


class PacketLayout:
    """The payload parsing information at the start of one ASF data packet.

    Bytes: 0 error-correction flags (0x82: two bytes of error-correction data follow) | 3 length
    type flags | 4 property flags | packet length, sequence and padding length fields, each
    0, 1, 2 or 4 bytes as the length type flags say (bits 5-6, 1-2 and 3-4) | send time (u32) |
    duration (u16) | payloads.
    """

    FIELD_SIZES = (0, 1, 2, 4)

    def __init__(self, packet):
        if len(packet) < 16 or packet[0] != 0x82:
            raise AsfError("data packet without the expected error-correction data")
        self.length_flags = packet[3]
        self.property_flags = packet[4]
        pos = 5
        self.values = {}
        self.raw = {}
        for name, shift in (("length", 5), ("sequence", 1), ("padding", 3)):
            size = self.FIELD_SIZES[(self.length_flags >> shift) & 3]
            self.raw[name] = bytes(packet[pos:pos + size])
            self.values[name] = int.from_bytes(self.raw[name], "little") if size else None
            pos += size
        self.send_time, self.duration = struct.unpack_from("<IH", packet, pos)
        self.rest = pos  # offset of the send time; everything from here on is kept as it is
        self.padding = self.values["padding"] or 0


def used_part(packet):
    """The packet without its trailing padding: what a streaming server sends of it."""
    layout = PacketLayout(packet)
    end = len(packet) - layout.padding
    if layout.padding and any(packet[end:]):
        raise AsfError("padding bytes that are not zero")
    return packet[:end]


def with_explicit_length(packet):
    """The packet rewritten without padding: a 16-bit packet length field replaces the padding
    length field, so that a receiver that does not know the packet size reads it whole.
    A packet without padding is returned unchanged."""
    layout = PacketLayout(packet)
    if not layout.padding:
        return packet
    body = packet[layout.rest:len(packet) - layout.padding]
    flags = (layout.length_flags & 0x87) | (2 << 5)  # padding length none, packet length WORD
    head_size = 5 + 2 + len(layout.raw["sequence"])
    length = head_size + len(body)
    return (bytes(packet[:3]) + bytes([flags, layout.property_flags]) + struct.pack("<H", length)
            + layout.raw["sequence"] + body)


def framed_record(kind, payload, location=0, af_flags=0):
    """One framed record: "$", kind, L (u16 LE) = 8 + payload length, location id (u32),
    incarnation (u8), flags (u8), L again (u16), payload."""
    length = 8 + len(payload)
    if length > 0xFFFF:
        raise AsfError("record too long for its 16-bit length")
    return b"$" + kind + struct.pack("<HIBBH", length, location, 0, af_flags, length) + payload


def end_record(location=0):
    """The end-of-stream record: "$E", length 4, then a 32-bit reason (0: the stream ended)."""
    return b"$E" + struct.pack("<HI", 4, location)


def with_file_id(data, file_id):
    """The ASF file with the File ID of its File Properties Object (object offset 24, 16 bytes)
    replaced: a mark that tells one session's captures from another's. Packets stay as they are."""
    if len(file_id) != 16:
        raise AsfError("a file id has 16 bytes")
    at = data.find(FILE_PROPERTIES_GUID, 30, struct.unpack_from("<Q", data, 16)[0])
    if at < 0:
        raise AsfError("no File Properties Object in the header")
    return data[:at + 24] + file_id + data[at + 40:]


def load(path, file_id=None):
    with open(path, "rb") as f:
        data = f.read()
    return AsfFile(with_file_id(data, file_id) if file_id else data)


def load_served_file(args):
    """The file a server streams, as its command line names it (the file and --file-id); a file
    that cannot be read or has no usable header ends the server with an error."""
    try:
        return load(args.file, args.file_id)
    except (OSError, ValueError, AsfError) as e:
        fail("%s: %s" % (args.file, e))


def http_reply_head(version, content_type, extra=""):
    """The header block of a media server's 200 reply over HTTP (`version` "HTTP/1.0" or
    "HTTP/1.1"); `extra` holds further header lines, each ending in CR LF."""
    return ("%s 200 OK\r\n"
            "Server: Cougar/9.01.01.3814\r\n"
            "Content-Type: %s\r\n"
            "Cache-Control: no-cache\r\n"
            "Pragma: no-cache\r\n"
            "Pragma: client-id=3320437311\r\n"
            "Pragma: features=\"seekable,stridable\"\r\n"
            "%s"
            "\r\n" % (version, content_type, extra)).encode("latin-1")


def parse_args(description, modes):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("file", help="ASF file to stream (fixed-size data packets)")
    parser.add_argument("--address", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port (default: any free port)")
    parser.add_argument("--mode", choices=modes, default=modes[0], help="session kind")
    parser.add_argument("--cut-after", type=int, default=None, metavar="N",
                        help="in cut mode: data packets sent whole before the cut (default: half)")
    parser.add_argument("--lifetime", type=float, default=60.0, metavar="S",
                        help="seconds after which the server ends whatever happens (default 60)")
    parser.add_argument("--pace", type=float, default=0.0, metavar="S",
                        help="pause between data packets (default none)")
    parser.add_argument("--log", default=None, help="file that receives one line per request")
    parser.add_argument("--file-id", type=bytes.fromhex, default=None, metavar="HEX",
                        help="16 bytes (32 hex digits) that replace the header's File ID")
    return parser


class Server:
    """A listening socket on the given address, announced as "PORT n" on standard output, and
    a deadline after which every wait ends."""

    def __init__(self, args):
        self.args = args
        self.deadline = time.monotonic() + args.lifetime
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind((args.address, args.port))
        except OSError as e:
            fail("cannot listen on %s port %d: %s" % (args.address, args.port, e.strerror))
        self.listener.listen(4)
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None

    def announce(self):
        print("PORT %d" % self.listener.getsockname()[1], flush=True)

    def remaining(self):
        return max(0.0, self.deadline - time.monotonic())

    def accept(self):
        """The next connection, or None once the lifetime is over."""
        left = self.remaining()
        if left <= 0:
            return None
        self.listener.settimeout(left)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            return None
        conn.settimeout(max(0.1, self.remaining()))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn

    def log(self, text):
        if self.log_file:
            self.log_file.write(text + "\n")
            self.log_file.flush()

    def pause(self):
        if self.args.pace > 0:
            time.sleep(self.args.pace)

    def close(self):
        self.listener.close()
        if self.log_file:
            self.log_file.close()


def cut_point(cut_after, packet_count):
    """Data packets sent whole before a cut: the given number, or half of them."""
    return packet_count // 2 if cut_after is None else min(cut_after, packet_count - 1)


def read_head(conn, buffer):
    """Reads up to the end of one header block (CR LF CR LF). Returns (head, rest) or
    (None, buffer) when the peer closed or the wait ended first."""
    while b"\r\n\r\n" not in buffer:
        try:
            chunk = conn.recv(65536)
        except (socket.timeout, OSError):
            return None, buffer
        if not chunk:
            return None, buffer
        buffer += chunk
    end = buffer.index(b"\r\n\r\n") + 4
    return buffer[:end], buffer[end:]


def parse_head(head):
    """Start line and headers (names lower-cased; the last of repeated names wins, except
    that every "pragma" value is kept in a list)."""
    lines = head.decode("latin-1").split("\r\n")
    headers = {"pragma": []}
    for line in lines[1:]:
        if ":" not in line:
            continue
        name, value = line.split(":", 1)
        name = name.strip().lower()
        value = value.strip()
        if name == "pragma":
            headers["pragma"].append(value)
        else:
            headers[name] = value
    return lines[0], headers


def send_all(conn, data):
    """False when the peer went away."""
    try:
        conn.sendall(data)
        return True
    except OSError:
        return False


def wait_acknowledged(conn, server):
    """Waits until the peer acknowledged everything sent so far (the send queue is empty), so
    that the next send starts a new segment. False when the lifetime ended first."""
    while server.remaining() > 0:
        queued = fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0\0\0\0")
        if struct.unpack("i", queued)[0] == 0:
            return True
        time.sleep(0.001)
    return False


def drain_until_closed(conn, server):
    """Reads and drops whatever the peer still sends until it closes or the lifetime ends."""
    try:
        conn.settimeout(max(0.1, min(5.0, server.remaining())))
        while conn.recv(65536):
            pass
    except OSError:
        pass


def fail(message):
    print("error: " + message, file=sys.stderr)
    sys.exit(1)
