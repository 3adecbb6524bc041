"""A small HTTP/1.0 server for the replay benchmark: GET /NAME answers with the body of
flvbodies.body(NAME) as video/x-flv and closes the connection. Thousands of connections at
once (asyncio); nothing but the standard library. Bodies are sent at a pace: the small ones
four full segments every 100 ms, so that each of their connections stays open for about a
second, as a client's many small downloads would overlap; the big ones 64 KiB every 20 ms
(about 3 MB/s), so that 32 of them at once do not overflow the loopback queue (a dropped
packet would put retransmissions and reordered segments into the recording). GET /hold-N
answers with 3,000 bytes of text and keeps the connection open until the client closes it
(the idle connections of the idle-connection corpus).

    python3 flvserver.py ADDRESS PORT
"""

import asyncio
import sys

import flvbodies

_MAX_REQUEST = 8192
_PACE = {"small-": (4 * 1448, 0.1), "big-": (65536, 0.02), "idle-": (65536, 0.02)}
_HOLD_TEXT = b"idle connection\n" * 187 + b"........"  # 3,000 bytes


async def handle(reader, writer):
    try:
        request = await reader.readuntil(b"\r\n\r\n")
        parts = request[:_MAX_REQUEST].split(b"\r\n", 1)[0].split()
        name = parts[1].decode("ascii", "replace").lstrip("/") if len(parts) >= 2 else ""
        data = flvbodies.body(name) if parts and parts[0] == b"GET" else None
        if name.startswith("hold-"):
            writer.write(
                b"HTTP/1.1 200 OK\r\nServer: flvserver\r\nContent-Type: text/plain\r\n"
                + f"Content-Length: {len(_HOLD_TEXT)}\r\n\r\n".encode("ascii")
                + _HOLD_TEXT
            )
            await writer.drain()
            await reader.read()  # silence until the client closes
        elif data is None:
            writer.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        else:
            writer.write(
                b"HTTP/1.0 200 OK\r\nServer: flvserver\r\nContent-Type: video/x-flv\r\n"
                + f"Content-Length: {len(data)}\r\n\r\n".encode("ascii")
            )
            chunk, interval = _PACE[name.split("-", 1)[0] + "-"]
            for start in range(0, len(data), chunk):
                if start > 0:
                    await asyncio.sleep(interval)
                writer.write(data[start : start + chunk])
                await writer.drain()
        await writer.drain()
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        pass
    finally:
        writer.close()
        try:
            await writer.wait_closed()
        except ConnectionError:
            pass


async def main(address, port):
    server = await asyncio.start_server(handle, address, port, backlog=4096)
    print("listening", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    asyncio.run(main(sys.argv[1], int(sys.argv[2])))
