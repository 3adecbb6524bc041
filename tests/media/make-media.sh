#!/usr/bin/env bash
# Makes the test media with ffmpeg into OUTDIR (default: the current folder):
#   sample.asf  3 s of wmv2 video and wmav2 audio, fixed 3,200-byte packets
#   sample.flv  3 s of FLV1 video and MP3 audio
#   long.asf    20 s of the same ASF kind, for benchmarks and longer sessions (--long)
#   live.flv    10 s of FLV1 video at 1 Mbit/s and MP3 audio, about 500 kB, with neither duration
#               nor file size in its metadata, as a live recording leaves it: a player that can
#               seek fetches its last tag to learn the duration (--live)
#   sample.mp4, sample.webm, sample.ts, sample.mp3, sample.aac, sample.ogg, sample.flac
#               3 s each of today's media kinds (--today): MPEG-4 part 2 and AAC in MP4, VP8
#               in WebM, MPEG-2 and MP2 in a transport stream, MP3 with an ID3 tag, ADTS AAC,
#               Opus in Ogg, FLAC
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
shift || true
for option in "$@"; do
  case $option in
    --long)
      ffmpeg "${common[@]}" "${video[@]}" "${audio[@]}" -t 20 "${asf_codecs[@]}" "$out/long.asf"
      ;;
    --live)
      ffmpeg "${common[@]}" -f lavfi -i "testsrc=size=320x240:rate=25" "${audio[@]}" -t 10 -c:v flv1 \
        -b:v 1M -c:a libmp3lame -fflags +bitexact -map_metadata -1 -flvflags no_duration_filesize \
        "$out/live.flv"
      ;;
    --today)
      exact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
      ffmpeg "${common[@]}" "${video[@]}" "${audio[@]}" -t 3 -c:v mpeg4 -c:a aac "${exact[@]}" \
        -movflags +faststart "$out/sample.mp4"
      ffmpeg "${common[@]}" "${video[@]}" -t 3 -c:v libvpx -b:v 200k -deadline realtime \
        "${exact[@]}" "$out/sample.webm"
      ffmpeg "${common[@]}" "${video[@]}" "${audio[@]}" -t 3 -c:v mpeg2video -c:a mp2 "${exact[@]}" \
        -f mpegts "$out/sample.ts"
      ffmpeg "${common[@]}" "${audio[@]}" -t 3 -c:a libmp3lame -b:a 64k -fflags +bitexact \
        -id3v2_version 3 -metadata title=sample "$out/sample.mp3"
      ffmpeg "${common[@]}" "${audio[@]}" -t 3 -c:a aac "${exact[@]}" -f adts "$out/sample.aac"
      ffmpeg "${common[@]}" "${audio[@]}" -t 3 -ar 48000 -c:a opus -strict -2 "${exact[@]}" \
        "$out/sample.ogg"
      ffmpeg "${common[@]}" "${audio[@]}" -t 3 -c:a flac "${exact[@]}" "$out/sample.flac"
      ;;
  esac
done
