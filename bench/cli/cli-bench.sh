#!/usr/bin/env bash
# Speed of `orvanta-cli read` side by side with tcpdump's bare read, tcpflow and tshark.
# Records two captures at MTU 1500 inside a network namespace of its own (segmentation
# offload off): "long", 32 concurrent HTTP FLV downloads of 16 MB (about 500 MB), and
# "many", 20,000 downloads of 45 KB with up to 2,000 open at once (about 900 MB). Every
# tool's output is checked: each FLV body must come out whole. Needs root.
#   bench/cli/cli-bench.sh [WORKDIR]     (default: a new folder under /tmp, removed at the end)
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"
cd "$ORVANTA_ROOT"
ORVANTA_PACKAGES+=(tcpflow tshark time)

if [ "$(id -u)" -ne 0 ]; then
  echo "cli-bench needs root: it creates a network namespace and records its traffic" >&2
  exit 1
fi
orvanta_install_packages
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${ORVANTA_JOBS:-4}" --target orvanta-cli >/dev/null
cli=$ORVANTA_ROOT/build/release/cli/orvanta-cli

keep=${1:+yes}
work=${1:-$(mktemp -d /tmp/orvanta-bench-XXXXXX)}
mkdir -p "$work"
ns=orvanta-bench-$$
recorder=
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null && wait "$recorder" 2>/dev/null
  ip netns del "$ns" 2>/dev/null || true
  [ -z "$keep" ] && rm -rf "$work"
  return 0
}
trap cleanup EXIT

ip netns add "$ns"
ip -n "$ns" link set lo mtu 1500 up
ip netns exec "$ns" ethtool -K lo tso off gso off gro off >/dev/null 2>&1 ||
  ip netns exec "$ns" ethtool -K lo tso off gso off
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true  # 2,000 open connections need 4,000+ descriptors

# record NAME CONNECTIONS BODY_BYTES MAX_OPEN
record() {
  local name=$1
  if [ -s "$work/$name.pcap" ] && [ -s "$work/$name.manifest" ]; then return 0; fi
  ip netns exec "$ns" tcpdump -i lo -n -s 0 -B 524288 -w "$work/$name.pcap" tcp \
    2>"$work/$name.tcpdump" &
  recorder=$!
  for _ in $(seq 100); do grep -q "listening on" "$work/$name.tcpdump" && break; sleep 0.1; done
  ip netns exec "$ns" python3 bench/cli/traffic.py "$2" "$3" "$4" "$work/$name.manifest"
  sleep 1
  kill -INT "$recorder"
  wait "$recorder" || true
  recorder=
  if ! grep -q "^0 packets dropped by kernel" "$work/$name.tcpdump"; then
    echo "tcpdump lost packets while recording $name:" >&2
    cat "$work/$name.tcpdump" >&2
    exit 1
  fi
  echo "recorded $name: $(du -m "$work/$name.pcap" | cut -f1) MB" >&2
}

record long 32 16384000 32
record many 20000 45000 2000
echo "machine: $(nproc) CPUs, $(uname -r), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)" >&2
python3 bench/cli/bench.py "$cli" "$work" long many
