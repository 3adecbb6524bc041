"""The FLV bodies of the replay benchmark: every served file is a function of its name.

    big-N.flv    N = 0..31       15,625,000 bytes each (500 MB for the 32 downloads)
    small-N.flv  N = 0..19999    30,000 to 51,999 bytes (about 41 KB on average)
    idle-N.flv   N = 0..23       10,000,000 bytes each (the downloads among the idle connections)

A body is the FLV signature and header, then pseudo-random bytes seeded by the name, so the
checker can recompute what the server sent without keeping it.
"""

import hashlib
import random
import re

BIG_COUNT = 32
BIG_SIZE = 15_625_000
SMALL_COUNT = 20_000
SMALL_MIN = 30_000
SMALL_SPREAD = 22_000
IDLE_COUNT = 24
IDLE_SIZE = 10_000_000

_FLV_HEADER = b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00"
_NAME = re.compile(r"^(big|small|idle)-(\d+)\.flv$")


def size_of(name):
    m = _NAME.match(name)
    if not m:
        return None
    kind, n = m.group(1), int(m.group(2))
    if kind == "big":
        return BIG_SIZE if n < BIG_COUNT else None
    if kind == "idle":
        return IDLE_SIZE if n < IDLE_COUNT else None
    if n >= SMALL_COUNT:
        return None
    return SMALL_MIN + (n * 7919) % SMALL_SPREAD


def body(name):
    """The bytes served for `name`, None for an unknown name."""
    size = size_of(name)
    if size is None:
        return None
    rng = random.Random(name)
    return _FLV_HEADER + rng.randbytes(size - len(_FLV_HEADER))


def names(kind):
    count = {"big": BIG_COUNT, "small": SMALL_COUNT, "idle": IDLE_COUNT}[kind]
    return [f"{kind}-{n}.flv" for n in range(count)]


def expected_md5(kind):
    """md5 hex digest -> name, for every body of the pcap kind ("big", "small" or "idle")."""
    return {hashlib.md5(body(n)).hexdigest(): n for n in names(kind)}
