#!/usr/bin/env bash
# Cutting at pauses and splitting many files in one run, timed with hyperfine
# against what they replace:
#   - the hour of speech as MP3 split into parts of at most 25 MiB that end in
#     pauses, against a plain size split of it plus a bare silence detection;
#   - ten 30 s files split in one run of the program, against ten runs.
# The timings land in $BENCH_WORK (pauses.json, queue.json), which
# bench/report.py reads for bench/RESULTS.md; the ratios are printed too.
#
#   bench/features.sh            BENCH_RUNS (default 3), BENCH_WORK (default a new folder under /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${BENCH_RUNS:-3}
SPEECH_SECONDS=${BENCH_SPEECH_SECONDS:-3600}
KEEP_WORK=1
if [[ -z ${BENCH_WORK:-} ]]; then
  BENCH_WORK=$(mktemp -d /var/tmp/tovalin-bench.XXXXXX)
  KEEP_WORK=0
fi
W=$BENCH_WORK
mkdir -p "$W"
cleanup() { [[ $KEEP_WORK == 1 ]] || rm -rf "$W"; }
trap cleanup EXIT
for tool in hyperfine espeak-ng sox ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target tovalin-cli >/dev/null
CLI=$ROOT/build/tovalin-cli
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)
log() { echo "bench: $*" >&2; }

# ---- fixtures ---------------------------------------------------------------

# An hour of spoken sentences with pauses of 0.4 to 1.2 s between them, as
# MP3 at 128 kbit/s (about 58 MB: three parts of at most 25 MiB).
if [[ ! -f $W/speech.mp3 ]]; then
  log "making ${SPEECH_SECONDS} s of speech"
  sentences=("Good morning and welcome to the weekly planning meeting."
             "Let us start with a short look at last week's numbers."
             "Sales grew a little, and the support queue got shorter."
             "Next, the team will present the plans for the new release."
             "Thank you all, and see you again next week.")
  pieces=()
  for i in "${!sentences[@]}"; do
    espeak-ng -w "$W/s$i.wav" "${sentences[$i]}"
    sox "$W/s$i.wav" -r 48000 "$W/p$i.wav" pad 0 "0.$((4 + i * 2))"
    pieces+=("$W/p$i.wav")
  done
  sox "${pieces[@]}" "$W/round.wav"
  round=$(soxi -D "$W/round.wav")
  repeats=$(python3 -c "import math; print(max(0, math.ceil($SPEECH_SECONDS / $round) - 1))")
  sox "$W/round.wav" "$W/speech.wav" repeat "$repeats"
  "${FF[@]}" -i "$W/speech.wav" -c:a libmp3lame -b:a 128k "$W/speech.mp3"
  rm -f "$W/speech.wav"
fi
# Ten 30 s recordings.
if [[ ! -f $W/queue/f9.mp3 ]]; then
  mkdir -p "$W/queue"
  for i in 0 1 2 3 4 5 6 7 8 9; do
    "${FF[@]}" -f lavfi -i "sine=frequency=$((300 + i * 20)):duration=30" -b:a 128k "$W/queue/f$i.mp3"
  done
fi
LIMIT=$((25 * 1048576))
FILES=("$W"/queue/f?.mp3)

# ---- timings ----------------------------------------------------------------

HF=(hyperfine --runs "$RUNS" --warmup 0 --style basic)
log "size split at pauses against a plain size split plus a bare silence detection"
"${HF[@]}" --export-json "$W/pauses.json" \
  --prepare "rm -rf '$W/out-pauses' '$W/out-plain'" \
  -n pauses "'$CLI' split-size '$W/speech.mp3' -b $LIMIT --at-pauses -o '$W/out-pauses' -q" \
  -n plain "'$CLI' split-size '$W/speech.mp3' -b $LIMIT -o '$W/out-plain' -q" \
  -n silencedetect "ffmpeg -hide_banner -nostats -nostdin -i '$W/speech.mp3' -map 0:a:0 -af silencedetect=noise=-40dB:d=0.3 -f null -"
"$CLI" split-size "$W/speech.mp3" -b $LIMIT --at-pauses -o "$W/out-pauses" -q --json -n >"$W/pauses-plan.json"

log "one run for ten files against ten runs"
"${HF[@]}" --export-json "$W/queue.json" \
  --prepare "rm -rf '$W/out-queue'; mkdir -p '$W/out-queue'" \
  -n queue "'$CLI' split-time ${FILES[*]} -s 10 -o '$W/out-queue' -q" \
  -n separate "for f in ${FILES[*]}; do '$CLI' split-time \"\$f\" -s 10 -o '$W/out-queue/'\$(basename \"\$f\" .mp3) -q || exit 1; done"

python3 - "$W" <<'PY'
import json, statistics, sys, os
w = sys.argv[1]
def med(path):
    return {r["command"]: statistics.median(r["times"]) for r in json.load(open(os.path.join(w, path)))["results"]}
p = med("pauses.json")
q = med("queue.json")
plan = json.loads(open(os.path.join(w, "pauses-plan.json")).readline())
print(f"size split at pauses {p['pauses']:.2f} s; plain {p['plain']:.2f} s + silencedetect {p['silencedetect']:.2f} s;"
      f" ratio {p['pauses'] / (p['plain'] + p['silencedetect']):.2f}; cuts in a pause {plan.get('pausesFound')},"
      f" without {plan.get('cutsWithoutPause')}")
print(f"ten files in one run {q['queue']:.2f} s; ten runs {q['separate']:.2f} s; ratio {q['queue'] / q['separate']:.2f}")
PY
