"""HTTP FLV downloads over loopback, for recording benchmark captures.

Usage: traffic.py CONNECTIONS BODY_BYTES MAX_OPEN MANIFEST

Runs an HTTP server on 127.0.0.1 and its clients in one asyncio process: CONNECTIONS downloads,
at most MAX_OPEN at a time, each of a distinct FLV body of BODY_BYTES bytes (the FLV signature
and header, then pseudo-random bytes). Writes the SHA-256 of every body, one per line, to
MANIFEST, and exits non-zero if any download came back short or altered.
"""
import asyncio
import hashlib
import random
import sys

FLV_HEAD = b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00"


def body(index, size):
    rest = random.Random(index).randbytes(max(0, size - len(FLV_HEAD)))
    return (FLV_HEAD + rest)[:size]


async def serve(reader, writer, size):
    request = await reader.readuntil(b"\r\n\r\n")
    index = int(request.split(b" ", 2)[1].lstrip(b"/"))
    data = body(index, size)
    writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % len(data))
    writer.write(data)
    await writer.drain()
    writer.close()
    await writer.wait_closed()


async def fetch(port, index, size, gate, failures):
    async with gate:
        # Clients spread over 250 loopback source addresses, so that no address and port pair
        # is used twice: a second connection on the same four numbers within two minutes
        # would not be followed (its entry still exists).
        source = ("127.0.0.%d" % (2 + index % 250), 0)
        reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=source)
        writer.write(b"GET /%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % index)
        await writer.drain()
        await reader.readuntil(b"\r\n\r\n")
        received = await reader.read()
        writer.close()
        if received != body(index, size):
            failures.append(index)


async def main():
    connections, size, max_open, manifest = (int(sys.argv[1]), int(sys.argv[2]),
                                             int(sys.argv[3]), sys.argv[4])
    server = await asyncio.start_server(lambda r, w: serve(r, w, size), "127.0.0.1", 0,
                                        backlog=4096)
    port = server.sockets[0].getsockname()[1]
    gate = asyncio.Semaphore(max_open)
    failures = []
    await asyncio.gather(*(fetch(port, i, size, gate, failures) for i in range(connections)))
    server.close()
    with open(manifest, "w") as out:
        for i in range(connections):
            out.write(hashlib.sha256(body(i, size)).hexdigest() + "\n")
    if failures:
        print("downloads altered: %d" % len(failures), file=sys.stderr)
        sys.exit(1)


asyncio.run(main())
