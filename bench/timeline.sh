#!/usr/bin/env bash
# The timeline's figures: the key-frame index and the thumbnail strip of the
# 2 GB 1080p MP4 (bench/work/big.mp4, which bench/run makes; made here the
# same way when missing), and the peaks of an hour of AAC audio against a
# bare decode of it. Prints the figures; asserts nothing.
#
#   bench/timeline.sh            BENCH_RUNS=5 bench/timeline.sh
set -euo pipefail
cd "$(dirname "$0")/.."
W=${BENCH_WORK:-$PWD/bench/work}
RUNS=${BENCH_RUNS:-3}
mkdir -p "$W"
log() { echo "bench/timeline: $*" >&2; }

[[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target timeline_bench >/dev/null

if [[ ! -f $W/big.mp4 ]]; then
  log "making the 2 GB 1080p input"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=40,noise=alls=20:allf=t" \
    -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=40" \
    -c:v libx264 -preset ultrafast -b:v 40M -maxrate 40M -bufsize 80M -g 30 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ac 2 "$W/timeline-clip.mp4"
  for _ in 0 1 2 3 4 5 6 7 8 9; do echo "file '$W/timeline-clip.mp4'"; done >"$W/timeline-big.ffconcat"
  ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 -i "$W/timeline-big.ffconcat" -c copy "$W/big.mp4"
  rm -f "$W/timeline-clip.mp4" "$W/timeline-big.ffconcat"
fi
if [[ ! -f $W/hour.m4a ]]; then
  log "making an hour of AAC audio"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "sine=frequency=220:sample_rate=44100:duration=3600" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=3600" \
    -filter_complex "[0:a][1:a]amix=inputs=2,aformat=channel_layouts=stereo" -c:a aac -b:a 128k "$W/hour.m4a"
fi
# Warm the page cache so the first round does not measure the disk.
cat "$W/big.mp4" "$W/hour.m4a" >/dev/null
build/bench/timeline_bench "$W/big.mp4" "$W/hour.m4a" "$RUNS"
