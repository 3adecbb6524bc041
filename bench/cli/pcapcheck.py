"""Checks that a recorded pcap holds every server-to-client TCP stream in order.

    python3 pcapcheck.py FILE PORT

Reads a pcap (Ethernet link layer, as tcpdump records loopback) and follows every direction
that leaves PORT from its SYN/ACK. A data segment that does not begin where the bytes so far
end is out of order: a retransmission (behind the end), or a segment that arrives ahead of a
lost one (past the end): loopback drops packets when its queue overflows, and TCP recovers.
Prints "STREAMS SEGMENTS OUT_OF_ORDER FARTHEST_AHEAD" (bytes). Reordering does not make a
pcap unfit for the benchmark: orvanta-cli writes a segment that starts up to 64 MiB past its
file's end (one beyond that is dropped and counted), as the other tools reassemble it, and every
body is checked. The figures tell what the recording holds.
"""

import struct
import sys


def main(path, port):
    out_of_order = 0
    segments = 0
    farthest = 0
    streams = {}
    with open(path, "rb") as f:
        head = f.read(24)
        magic = struct.unpack("<I", head[:4])[0]
        if magic in (0xA1B2C3D4, 0xA1B23C4D):
            endian = "<"
        elif magic in (0xD4C3B2A1, 0x4D3CB2A1):
            endian = ">"
        else:
            sys.exit(f"{path}: not a pcap file")
        if struct.unpack(endian + "I", head[20:24])[0] != 1:
            sys.exit(f"{path}: not an Ethernet capture")
        record = struct.Struct(endian + "IIII")
        while True:
            rh = f.read(16)
            if len(rh) < 16:
                break
            _, _, caplen, _ = record.unpack(rh)
            frame = f.read(caplen)
            if len(frame) < 54 or frame[12:14] != b"\x08\x00":
                continue
            ip = frame[14:]
            ihl = (ip[0] & 15) * 4
            total = (ip[2] << 8) | ip[3]
            if ip[9] != 6 or len(ip) < ihl + 20:
                continue
            tcp = ip[ihl:]
            sport, dport, seq = struct.unpack(">HHI", tcp[:8])
            if sport != port:
                continue
            flags = tcp[13]
            doff = (tcp[12] >> 4) * 4
            payload = total - ihl - doff
            key = (ip[12:16], ip[16:20], dport)
            if flags & 0x02:  # SYN/ACK: the next byte is the stream's first
                streams[key] = (seq + 1) & 0xFFFFFFFF
                continue
            if payload <= 0 or key not in streams:
                continue
            segments += 1
            expected = streams[key]
            if seq != expected:
                out_of_order += 1
                jump = (seq - expected) & 0xFFFFFFFF
                if jump < 0x80000000:
                    farthest = max(farthest, jump)
            if ((seq + payload - expected) & 0xFFFFFFFF) < 0x80000000:
                streams[key] = (seq + payload) & 0xFFFFFFFF
    print(len(streams), segments, out_of_order, farthest)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
