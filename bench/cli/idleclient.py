"""Opens idle connections for the idle-connection corpus of the replay benchmark.

    python3 idleclient.py ADDRESS PORT COUNT SECONDS

Opens COUNT connections to the benchmark server (at most 200 connecting at once), asks each
for /hold-N, reads the 3,000-byte answer, prints "open" once every answer has arrived, keeps
every connection open and silent for SECONDS, then closes them all.
"""

import asyncio
import sys

_ANSWER = 3000


async def one(address, port, n, gate, connections):
    async with gate:
        reader, writer = await asyncio.open_connection(address, port)
        writer.write(f"GET /hold-{n} HTTP/1.1\r\nHost: {address}\r\n\r\n".encode("ascii"))
        await writer.drain()
        await reader.readuntil(b"\r\n\r\n")
        await reader.readexactly(_ANSWER)
    connections.append(writer)


async def main(address, port, count, seconds):
    gate = asyncio.Semaphore(200)
    connections = []
    await asyncio.gather(*(one(address, port, n, gate, connections) for n in range(count)))
    print("open", flush=True)
    await asyncio.sleep(seconds)
    for writer in connections:
        writer.close()
    await asyncio.gather(*(w.wait_closed() for w in connections), return_exceptions=True)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])))
