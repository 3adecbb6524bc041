#!/usr/bin/env bash
# Makes the test media with ffmpeg into OUTDIR (default: the current folder):
#   sample.asf  3 s of wmv2 video and wmav2 audio, fixed 3,200-byte packets
#   sample.flv  3 s of FLV1 video and MP3 audio
#   long.asf    20 s of the same ASF kind, for benchmarks and longer sessions
# The output is deterministic for one ffmpeg build (bit-exact encoders, no metadata).
set -euo pipefail
out=${1:-.}
mkdir -p "$out"
common=(-hide_banner -loglevel error -nostdin -y)
video=(-f lavfi -i "testsrc=size=160x120:rate=15")
audio=(-f lavfi -i "sine=frequency=440:sample_rate=22050")
asf_codecs=(-c:v wmv2 -b:v 200k -c:a wmav2 -b:a 32k -packet_size 3200 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)

ffmpeg "${common[@]}" "${video[@]}" "${audio[@]}" -t 3 "${asf_codecs[@]}" "$out/sample.asf"
ffmpeg "${common[@]}" "${video[@]}" "${audio[@]}" -t 3 -c:v flv1 -c:a libmp3lame -fflags +bitexact -map_metadata -1 "$out/sample.flv"
if [ "${2:-}" = "--long" ]; then
  ffmpeg "${common[@]}" "${video[@]}" "${audio[@]}" -t 20 "${asf_codecs[@]}" "$out/long.asf"
fi
