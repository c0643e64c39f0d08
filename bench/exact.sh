#!/usr/bin/env bash
# The exact split beside the fast and the compatible split of the same file
# into 10 parts, timed side by side with hyperfine, then what the exact parts
# hold: the PSNR of their re-encoded frames against the source, and proof
# that every copied frame is the source's own packet, bit for bit (framemd5).
#
#   bench/exact.sh INPUT         any H.264 file (bench/run passes the 2 GB 1080p MP4)
#   BENCH_RUNS=3                 runs per command (default 3)
#   BENCH_SKIP_COMPATIBLE=1      leave the (slow) compatible split out
#   BENCH_WORK=DIR               scratch folder (default a new one under /var/tmp)
# Prints a Markdown section on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
INPUT=$(realpath "$1")
RUNS=${BENCH_RUNS:-3}
CLI=$PWD/build/tovalin-cli
[[ -x $CLI ]] || { echo "bench: build tovalin-cli first" >&2; exit 1; }
KEEP_WORK=1
if [[ -z ${BENCH_WORK:-} ]]; then
  BENCH_WORK=$(mktemp -d /var/tmp/tovalin-exact.XXXXXX)
  KEEP_WORK=0
fi
W=$BENCH_WORK
mkdir -p "$W"
trap '[[ $KEEP_WORK == 1 ]] || rm -rf "$W"' EXIT

duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$INPUT")
# Parts a little shorter than a tenth (the short tail folds into the last
# part): the cuts fall between the key frames, as a user's usually do.
seconds=$(python3 -c "print(f'{($duration - 0.3) / 10:.6f}')")

cmds=(-n fast "'$CLI' split-time '$INPUT' --seconds $seconds -o '$W/fast' --quiet"
      -n exact "'$CLI' split-time '$INPUT' --seconds $seconds --mode exact -o '$W/exact' --quiet")
[[ ${BENCH_SKIP_COMPATIBLE:-} == 1 ]] ||
  cmds+=(-n compatible "'$CLI' split-time '$INPUT' --seconds $seconds --mode compatible -o '$W/compatible' --quiet")
hyperfine --runs "$RUNS" --warmup 0 --style basic --export-json "$W/exact.json" \
  --prepare "rm -rf '$W/fast' '$W/exact' '$W/compatible'" "${cmds[@]}" >&2

# The last exact run's parts stay for the checks; its plan names the spans
# it re-encoded.
rm -rf "$W/exact"
"$CLI" split-time "$INPUT" --seconds "$seconds" --mode exact -o "$W/exact" --json >"$W/exact-run.jsonl"

python3 - "$INPUT" "$W" <<'PY'
import json, subprocess, sys, glob, os
src, w = sys.argv[1], sys.argv[2]
runs = {r["command"]: r for r in json.load(open(f"{w}/exact.json"))["results"]}
plan = next(json.loads(l) for l in open(f"{w}/exact-run.jsonl") if '"reencodedSeconds"' in l)
spans = plan["prediction"]["reencoded"]
parts = sorted(glob.glob(f"{w}/exact/segment-*"))

def frame_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time", "-of", "csv=p=0", path], capture_output=True, text=True).stdout
    t = sorted(float(x) for x in out.split() if x != "N/A")
    return [x - t[0] for x in t]

times = frame_times(src)
reencoded = [i for i, t in enumerate(times) if any(s["start"] - 1e-6 <= t < s["end"] - 1e-6 for s in spans)]

# Every part decoded and laid end to end is the source frame by frame.
listing = f"{w}/parts.ffconcat"
with open(listing, "w") as f:
    for p in parts:
        f.write(f"file '{p}'\n")
psnr_log = f"{w}/psnr.log"
subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "concat", "-safe", "0", "-i", listing,
                "-i", src, "-lavfi", f"[0:v:0]setpts=N[a];[1:v:0]setpts=N[b];[a][b]psnr=stats_file={psnr_log}",
                "-f", "null", "-"], check=True)
mse = {}
for line in open(psnr_log):
    fields = dict(kv.split(":", 1) for kv in line.split())
    mse[int(fields["n"]) - 1] = float(fields["mse_avg"])
import math
re_mse = [mse[i] for i in reencoded if i in mse]
mean_mse = sum(re_mse) / len(re_mse) if re_mse else 0
psnr = 10 * math.log10(255 ** 2 / mean_mse) if mean_mse > 0 else float("inf")
worst = min((10 * math.log10(255 ** 2 / m) for m in re_mse if m > 0), default=float("inf"))

# Copied frames: each part's packets (stream copy, framemd5) found among the
# source's packets.
def packet_hashes(path):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                          "-c", "copy", "-f", "framemd5", "-"], capture_output=True, text=True, check=True).stdout
    return [l.split(",")[-1].strip() for l in out.splitlines() if l and not l.startswith("#")]
source = set(packet_hashes(src))
found = sum(1 for p in parts for h in packet_hashes(p) if h in source)
copied = len(times) - len(reencoded)

def wall(name):
    r = runs.get(name)
    return r["mean"] if r else None
fast, exact, compat = wall("fast"), wall("exact"), wall("compatible")
print("## Exact split\n")
print(f"Input: {os.path.basename(src)}, {len(times)} frames, {os.path.getsize(src) / 1e6:.0f} MB, split into 10 parts.\n")
print("| mode | wall (s) | vs fast |")
print("|---|---|---|")
for name, t in (("fast", fast), ("exact", exact), ("compatible", compat)):
    if t is not None:
        print(f"| {name} | {t:.2f} | {t / fast:.2f}x |")
print()
if compat:
    print(f"Exact is {compat / exact:.1f}x faster than compatible.\n")
print(f"Re-encoded: {plan['reencodedSeconds']:.2f} s in {len(spans)} spans ({len(reencoded)} frames); "
      f"PSNR against the source {psnr:.2f} dB (mean), {worst:.2f} dB (worst frame).\n")
print(f"Copied frames: {copied}; packets of the parts found bit-identical among the source's: {found}.")
PY
