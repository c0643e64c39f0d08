#!/usr/bin/env bash
# Probing overhead: `tovalin-cli probe FILE` against bare `ffprobe` with the
# same arguments on the same file, as the ratio of mean wall times over
# repeated runs (aim: at most 1.05).
#   bench/probe_bench.sh [RUNS]     (needs a build: scripts/build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-40}
cli=build/tovalin-cli
[[ -x $cli ]] || { echo "probe_bench: build first (scripts/build)" >&2; exit 1; }
work=bench/work/probe
mkdir -p "$work"
sample=$work/sample.mp4
if [[ ! -f $sample ]]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "$sample"
fi
ffprobe_bin=$(readlink -f build/resources/ffmpeg/*/ffprobe)
hyperfine --shell=none --warmup 5 --runs "$runs" --export-csv "$work/result.csv" \
  -n ffprobe "$ffprobe_bin -v error -of json -show_format -show_streams -show_chapters -show_data $sample" \
  -n tovalin-cli "$cli probe $sample" >&2
awk -F, '$1 == "ffprobe" { base = $2 } $1 == "tovalin-cli" { ours = $2 }
  END { printf "probe: ffprobe %.1f ms, tovalin-cli probe %.1f ms, ratio %.3f\n", base * 1000, ours * 1000, ours / base }' \
  "$work/result.csv"
