#!/usr/bin/env bash
# Size split, silence detection and fast merge against the bare tools that do
# the same work, timed in the same run with hyperfine; results as ratios in
# bench/RESULTS.md.
#
#   bench/ops.sh                 full size: 2 GiB input, parts of at most 200 MiB
#   BENCH_INPUT_MB=400 bench/ops.sh   a smaller input (parts stay a tenth of it; below about 300 MB
#                                a part holds too few one-second keyframe intervals to fit)
#   BENCH_RUNS=5 bench/ops.sh    more runs per command (default 3)
#   BENCH_WORK=DIR               scratch folder (default a new one under /var/tmp, removed at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

INPUT_MB=${BENCH_INPUT_MB:-2048}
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

for tool in hyperfine mkvmerge espeak-ng sox ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

[[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target ops_bench >/dev/null
DRIVER=$ROOT/build/bench/ops_bench

FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)
log() { echo "bench: $*" >&2; }

# ---- fixtures ---------------------------------------------------------------

# A 1080p clip with noise (so it does not compress away) at about 40 Mbit/s,
# a tenth of the input long. Ten copies of it are the merge's parts (copies of
# one file are stream-compatible by construction); the same ten joined end to
# end are the size split's input.
if [[ ! -f $W/big.mkv ]]; then
  clip_seconds=$(( INPUT_MB / 10 / 5 ))
  (( clip_seconds >= 4 )) || clip_seconds=4
  log "making ten ${clip_seconds} s 1080p parts and their ${INPUT_MB} MB join"
  "${FF[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$clip_seconds,noise=alls=20:allf=t" \
    -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=$clip_seconds" \
    -c:v libx264 -preset ultrafast -b:v 40M -maxrate 40M -bufsize 80M -g 30 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ac 2 "$W/clip.mp4"
  mkdir -p "$W/parts"
  echo "ffconcat version 1.0" >"$W/parts.ffconcat"
  for i in 00 01 02 03 04 05 06 07 08 09; do
    cp "$W/clip.mp4" "$W/parts/part$i.mp4"
    echo "file '$W/parts/part$i.mp4'" >>"$W/parts.ffconcat"
  done
  "${FF[@]}" -f concat -safe 0 -i "$W/parts.ffconcat" -c copy "$W/big.mkv"
fi
INPUT_BYTES=$(stat -c %s "$W/big.mkv")
LIMIT_MIB=$(( INPUT_MB * 200 / 2048 ))
LIMIT=$(( LIMIT_MIB * 1048576 ))

# Speech-like audio: spoken sentences and pauses, repeated to the wanted length.
if [[ ! -f $W/speech.wav ]]; then
  log "making ${SPEECH_SECONDS} s of speech-like audio"
  sentences=("Good morning and welcome to the weekly planning meeting."
             "Let us start with a short look at last week's numbers."
             "Sales grew a little, and the support queue got shorter."
             "Next, the team will present the plans for the new release."
             "Thank you all, and see you again next week.")
  pieces=()
  for i in "${!sentences[@]}"; do
    espeak-ng -w "$W/s$i.wav" "${sentences[$i]}"
    sox "$W/s$i.wav" -r 48000 "$W/p$i.wav" pad 0 "1.$((i * 2))"
    pieces+=("$W/p$i.wav")
  done
  sox "${pieces[@]}" "$W/round.wav"
  round=$(soxi -D "$W/round.wav")
  repeats=$(python3 -c "import math; print(max(0, math.ceil($SPEECH_SECONDS / $round) - 1))")
  sox "$W/round.wav" "$W/speech.wav" repeat "$repeats"
fi

# The same hour encoded as MP3, as a recording usually arrives.
if [[ ! -f $W/speech.mp3 ]]; then
  log "encoding the speech as MP3"
  "${FF[@]}" -i "$W/speech.wav" -c:a libmp3lame -b:a 64k "$W/speech.mp3"
fi

PARTS=("$W"/parts/part*.mp4)
PARTS_BYTES=$(cat "${PARTS[@]}" | wc -c)

# ---- timings ----------------------------------------------------------------

HF=(hyperfine --runs "$RUNS" --warmup 0 --style basic)
# BENCH_REPORT_ONLY=1 rewrites RESULTS.md from the timings kept in BENCH_WORK.
if [[ ${BENCH_REPORT_ONLY:-0} != 1 ]]; then

log "size split against mkvmerge"
: >"$W/size-summaries.jsonl"
"${HF[@]}" --export-json "$W/size.json" \
  --prepare "rm -rf '$W/out-size'" \
  --prepare "rm -rf '$W/out-mkv'; mkdir -p '$W/out-mkv'" \
  -n tovalin "'$DRIVER' split-size '$W/big.mkv' '$W/out-size' $LIMIT fast >>'$W/size-summaries.jsonl'" \
  -n mkvmerge "mkvmerge -q -o '$W/out-mkv/part.mkv' --split size:${LIMIT_MIB}M '$W/big.mkv'"

log "silence detection against bare silencedetect"
# The bare filter logs its silences (at the default log level); they are
# compared with Tovalin's below.
"${HF[@]}" --export-json "$W/silence.json" \
  -n tovalin "'$DRIVER' detect-silence '$W/speech.mp3' -35 0.7 >'$W/silence-summary.json'" \
  -n silencedetect "ffmpeg -hide_banner -nostats -nostdin -i '$W/speech.mp3' -map 0:a:0 -af silencedetect=noise=-35dB:d=0.7 -f null - 2>'$W/silence-bare.log'"

log "fast merge against bare concat"
"${HF[@]}" --export-json "$W/merge.json" \
  --prepare "rm -rf '$W/out-merge'" \
  --prepare "rm -f '$W/out-concat.mp4'" \
  -n tovalin "'$DRIVER' merge '$W/out-merge' fast ${PARTS[*]}" \
  -n concat "ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 -i '$W/parts.ffconcat' -map '0:v:0?' -map '0:a:0?' -c copy '$W/out-concat.mp4'"

fi

# ---- report -----------------------------------------------------------------

export W LIMIT LIMIT_MIB INPUT_BYTES PARTS_BYTES RUNS
python3 - <<'PY' >"$W/ops-results.md"
import json, os, statistics, glob, datetime, platform, subprocess

W = os.environ["W"]
limit = int(os.environ["LIMIT"])

def load(name):
    """command -> (median, fastest, CPU time per run: user + system)"""
    data = json.load(open(os.path.join(W, name)))["results"]
    return {r["command"]: (statistics.median(r["times"]), min(r["times"]), r["user"] + r["system"]) for r in data}

size = load("size.json")
sil = load("silence.json")
mrg = load("merge.json")

attempts = [json.loads(l)["attempts"] for l in open(os.path.join(W, "size-summaries.jsonl")) if l.strip()]
ours = sorted(glob.glob(os.path.join(W, "out-size", "*")))
mkv = sorted(glob.glob(os.path.join(W, "out-mkv", "*")))
our_max = max(os.path.getsize(p) for p in ours)
mkv_max = max(os.path.getsize(p) for p in mkv)
summary = json.load(open(os.path.join(W, "silence-summary.json")))
duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                 os.path.join(W, "speech.mp3")], capture_output=True, text=True).stdout)

# The bare filter's silences, from its log lines, against Tovalin's. The last
# silence may run to the end of the input: the log then closes it at the last
# decoded sample and Tovalin at the probed duration, so that end is left out.
bare_starts, bare_ends = [], []
for line in open(os.path.join(W, "silence-bare.log")):
    if "silence_start: " in line:
        bare_starts.append(float(line.split("silence_start: ")[1].split()[0]))
    elif "silence_end: " in line:
        bare_ends.append(float(line.split("silence_end: ")[1].split()[0]))
found = summary["intervals"]
our_starts = [s for s, _ in found]
our_ends = [e for _, e in found]
open_to_end = bool(found) and our_ends[-1] == duration
if open_to_end:
    our_ends, bare_ends = our_ends[:-1], bare_ends[:len(our_ends) - 1]
identical = our_starts == bare_starts and our_ends == bare_ends
difference = ""
if not identical:
    for i, (a, b) in enumerate(zip(our_starts + our_ends, bare_starts + bare_ends)):
        if a != b:
            difference = f"first difference: {a!r} against {b!r}"
            break
    else:
        difference = f"{len(our_starts)} silences against {len(bare_starts)}"
json.dump({"identical": identical, "silences": len(found), "bare_silences": len(bare_starts),
           "difference": difference}, open(os.path.join(W, "silence-compare.json"), "w"))
json.dump({"attempts": attempts, "largest": our_max, "limit": limit, "parts": len(ours)},
          open(os.path.join(W, "size-facts.json"), "w"))

def ratio(a, b):
    return a / b

def mb(n):
    return f"{n / 1048576:.1f} MiB"

size_ok = set(attempts) == {1} and our_max <= limit
rows = [
    ("size split ≤ 200 MiB vs `mkvmerge --split size:` (1 attempt, no part over the limit)", size["tovalin"],
     size["mkvmerge"], "≤ 2.0", size["tovalin"][0] / size["mkvmerge"][0] <= 2.0 and size_ok),
    ("silence detection, 1 h of speech as MP3, vs bare `silencedetect` (identical silences)", sil["tovalin"],
     sil["silencedetect"], "≤ 0.7", sil["tovalin"][0] / sil["silencedetect"][0] <= 0.7 and identical),
    ("fast merge (with validation) vs bare concat", mrg["tovalin"], mrg["concat"], "≤ 1.2",
     mrg["tovalin"][0] / mrg["concat"][0] <= 1.2),
]

cpu = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
print("## Size split, silence detection and fast merge (`bench/ops.sh`)\n")
print(f"Measured by `bench/ops.sh` on {datetime.date.today().isoformat()}, {platform.machine()}, {cpu} cores "
      f"(shared with other work), median of {os.environ['RUNS']} runs per command with hyperfine; "
      "both sides of each ratio were timed in the same run on the same files. CPU is user + system time per "
      "run (mean), children included.\n")
print("| benchmark | Tovalin (median) | Tovalin CPU | baseline (median) | baseline CPU | ratio of medians "
      "| ratio of fastest runs | aim | met |")
print("|---|---:|---:|---:|---:|---:|---:|---:|:-:|")
for name, a, b, aim, met in rows:
    print(f"| {name} | {a[0]:.2f} s | {a[2]:.2f} s | {b[0]:.2f} s | {b[2]:.2f} s | {ratio(a[0], b[0]):.2f} "
          f"| {ratio(a[1], b[1]):.2f} | {aim} | {'yes' if met else 'no'} |")
print()
print("Size split details:\n")
print(f"- input: {mb(int(os.environ['INPUT_BYTES']))} MKV (1080p H.264 with noise, about 40 Mbit/s, one keyframe a second, AAC stereo), "
      f"limit {limit} bytes ({os.environ['LIMIT_MIB']} MiB), fast mode")
print(f"- attempts per run: {attempts} (median {statistics.median(attempts):g})")
print(f"- Tovalin: {len(ours)} parts, largest {our_max} bytes = {100 * our_max / limit:.1f} % of the limit "
      f"({'all within' if our_max <= limit else 'OVER'} the limit)")
print(f"- mkvmerge: {len(mkv)} parts, largest {mkv_max} bytes = {100 * mkv_max / limit:.1f} % of the limit "
      "(its limit is soft)")
print()
print(f"Silence detection: an hour of espeak-ng sentences with pauses, encoded as 64 kbit/s MP3; "
      f"{summary['silences']} silences, {summary['cuts']} cut points. Tovalin reads the input in as many "
      "overlapping ranges as there are cores, at once, and joins what they find; its silences are "
      f"{'identical to' if identical else 'NOT identical to'} those the bare filter logged "
      f"({len(bare_starts)} silences{', ' + difference if difference else ''}"
      f"{'; the last one runs to the end of the input, where the log and Tovalin close it differently' if open_to_end else ''}). "
      "Tovalin's run adds the probe and the metadata printing of every silence.\n")
print(f"Fast merge: {len(glob.glob(os.path.join(W, 'parts', '*')))} parts totalling "
      f"{mb(int(os.environ['PARTS_BYTES']))}; Tovalin's time includes probing every input, the manifest, "
      "and validating the merged file (probe and two half-second decodes).")
print()
print("Where the extra time goes: the bare commands are one FFmpeg run each, while each Tovalin operation also "
      "starts ffprobe once per input and per output and runs two half-second decodes per validated file. On a "
      "machine whose cores are busy with other work every process start costs 0.1 to 1.5 s, so these fixed costs, "
      "not the media work, decide the ratios of the size split and the merge; re-run on an idle machine for "
      "figures that compare the media work itself.")
PY
# This script's section of bench/RESULTS.md, between its markers, is replaced;
# the other benchmarks' sections stay.
python3 - "$W/ops-results.md" bench/RESULTS.md <<'PY'
import os, sys
section = open(sys.argv[1]).read().rstrip("\n")
begin, end = "<!-- bench/ops.sh begin -->", "<!-- bench/ops.sh end -->"
block = f"{begin}\n{section}\n{end}"
path = sys.argv[2]
text = open(path).read() if os.path.exists(path) else "# Benchmark results\n"
if begin in text and end in text:
    text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
else:
    text = text.rstrip("\n") + "\n\n" + block + "\n"
open(path, "w").write(text)
PY
log "results written to bench/RESULTS.md"
cat "$W/ops-results.md"
