#!/usr/bin/env python3
"""Writes bench/RESULTS.md and the README's benchmark table from what
bench/run left in bench/work/. Pieces that did not run are left out."""
import datetime
import json
import os
import re
import statistics
import subprocess

W = os.environ["W"]
ROOT = os.environ["ROOT"]
RUNS = os.environ.get("RUNS", "3")
OPS = os.path.join(W, "ops")


def sh(*cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout.strip()
    except OSError:
        return ""


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def hyperfine(path):
    """command name -> (median, min, runs, CPU) of a hyperfine JSON export;
    CPU is the mean user + system time of a run, children included."""
    text = read(path)
    if text is None:
        return {}
    return {r["command"]: (statistics.median(r["times"]), min(r["times"]), len(r["times"]),
                           r.get("user", 0) + r.get("system", 0))
            for r in json.loads(text)["results"]}


def timed(m):
    """A hyperfine entry as its median wall time with the CPU time beside it."""
    return f"{secs(m[0])} (CPU {secs(m[3])})"


def secs(v):
    return f"{v:.2f} s" if v >= 1 else f"{v * 1000:.1f} ms"


def first_line(text):
    return text.splitlines()[0] if text else ""


def cpu_model():
    for line in (read("/proc/cpuinfo") or "").splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def mem_total():
    for line in (read("/proc/meminfo") or "").splitlines():
        if line.startswith("MemTotal:"):
            return f"{int(line.split()[1]) / 1048576:.1f} GiB"
    return "?"


# Each row: figure, Tovalin, baseline, ratio text, aim, met (True/False/None).
rows = []
sections = []

# ---- fast split through the program ----
def split_section(title, json_name, input_name, description, aim_text, aim):
    split = hyperfine(os.path.join(W, json_name))
    if not {"tovalin-cli", "segment"} <= split.keys():
        return split
    cli, seg = split["tovalin-cli"], split["segment"]
    parts = (read(os.path.join(W, json_name.replace(".json", "-parts.txt"))) or "?").strip()
    path = os.path.join(W, input_name)
    size = os.path.getsize(path) if os.path.exists(path) else 0
    rows.append((f"{title}, validated, vs bare `-c copy -f segment`", timed(cli), timed(seg),
                 f"{cli[0] / seg[0]:.2f}", aim_text, cli[0] / seg[0] <= aim))
    sections.append("\n".join([
        f"## {title[0].upper() + title[1:]}",
        "",
        f"`tovalin-cli split-time` of a {size / 1e9:.2f} GB {description} into {parts} parts, the whole program "
        "end to end (start, planning probe, staging, segmenter, validation, publishing), against the bare segment "
        "command with the arguments the engine builds"
        f"{', and against `cp` of the same bytes' if 'cp' in split else ''}; median of {RUNS} runs each "
        "(hyperfine); CPU is user + system time per run, children included.",
        "",
        "| command | median | fastest | CPU |",
        "|---|---:|---:|---:|",
        *[f"| {name} | {secs(m)} | {secs(f)} | {secs(c)} |" for name, (m, f, _, c) in split.items()],
    ]))
    return split


split = split_section("fast split, 2 GB 1080p into 10 parts", "split.json", "big.mp4",
                      "1080p30 H.264/AAC MP4 (about 40 Mbit/s, one keyframe a second)", "≤ 2.0", 2.0)
if {"tovalin-cli", "cp"} <= split.keys():
    cli, cp = split["tovalin-cli"], split["cp"]
    rows.append(("the same split vs `cp` of the file", timed(cli), timed(cp), f"{cli[0] / cp[0]:.2f}", "", None))
if {"plan", "segment"} <= split.keys():
    plan, seg = split["plan"], split["segment"]
    rows.append(("its planning alone (`--dry-run`, the predicted parts shown) vs the bare copy", timed(plan),
                 timed(seg), f"{plan[0] / seg[0]:.2f}", "≤ 0.2", plan[0] / seg[0] <= 0.2))
split_section("fast split, 300 MB 720p into 10 parts", "split720.json", "mid720.mp4",
              "720p30 H.264/AAC MP4 (about 32 Mbit/s, one keyframe a second)", "≤ 2.5", 2.5)

# ---- many small parts ----
many = hyperfine(os.path.join(W, "many.json"))
if {"tovalin-cli", "segment"} <= many.keys():
    a, b = many["tovalin-cli"], many["segment"]
    parts = (read(os.path.join(W, "many-parts.txt")) or "0").strip()
    count = int(parts) if parts.isdigit() and int(parts) > 0 else 600
    per_part = (a[0] - b[0]) / count * 1000
    rows.append((f"fast split of a 10-minute MP3 into {count} parts of 1 s, validated, vs bare segment",
                 timed(a), timed(b), f"{a[0] / b[0]:.1f}; {per_part:.1f} ms per part over the bare run",
                 "≤ 30, ≤ 10 ms per part", a[0] / b[0] <= 30))
    sections.append("\n".join([
        "## Many small parts",
        "",
        f"`tovalin-cli split-time --seconds 1` of a 10-minute 128 kbit/s MP3 into {count} parts (each probed and "
        "checked, the decode sample decoded), against the bare segment command writing the same parts; median of "
        f"{RUNS} runs each (hyperfine); CPU is user + system time per run, children included.",
        "",
        "| command | median | fastest | CPU |",
        "|---|---:|---:|---:|",
        *[f"| {name} | {secs(m)} | {secs(f)} | {secs(c)} |" for name, (m, f, _, c) in many.items()],
    ]))

# ---- compatible split ----
comp = hyperfine(os.path.join(W, "compatible.json"))
if {"tovalin-cli", "libx264"} <= comp.keys():
    a, b = comp["tovalin-cli"], comp["libx264"]
    parts = (read(os.path.join(W, "compatible-parts.txt")) or "?").strip()
    rows.append(("compatible split, 10 min 720p into 10 parts, vs the bare libx264 run with the same arguments",
                 timed(a), timed(b), f"{a[0] / b[0]:.2f}", "≤ 1.1", a[0] / b[0] <= 1.1))
    sections.append("\n".join([
        "## Compatible split",
        "",
        f"`tovalin-cli split-time --mode compatible` of 10 minutes of 720p30 H.264/AAC into {parts} parts (the "
        "engine re-encodes with libx264 on Linux, forced keyframes at the cuts), the whole program end to end, "
        "against the bare ffmpeg run with exactly the segmenter's argument list the engine builds "
        f"(`ops_bench segment-args`); {a[2]} run(s) each (hyperfine).",
        "",
        "| command | median | fastest | CPU |",
        "|---|---:|---:|---:|",
        *[f"| {name} | {secs(m)} | {secs(f)} | {secs(c)} |" for name, (m, f, _, c) in comp.items()],
    ]))

# ---- operations (bench/ops.sh) ----
size = hyperfine(os.path.join(OPS, "size.json"))
if {"tovalin", "mkvmerge"} <= size.keys():
    a, b = size["tovalin"], size["mkvmerge"]
    facts = json.loads(read(os.path.join(OPS, "size-facts.json")) or "{}")
    attempts = facts.get("attempts", [])
    within = facts.get("largest", 0) <= facts.get("limit", 0)
    note = (f"{a[0] / b[0]:.2f}; attempts {'/'.join(map(str, attempts))}, "
            f"largest part {'within' if within else 'OVER'} the limit")
    rows.append(("size split, parts ≤ 200 MiB, vs `mkvmerge --split size:200M`", timed(a), timed(b), note,
                 "≤ 2.0, 1 attempt, no part over", a[0] / b[0] <= 2.0 and set(attempts) == {1} and within))
sil = hyperfine(os.path.join(OPS, "silence.json"))
if {"tovalin", "silencedetect"} <= sil.keys():
    a, b = sil["tovalin"], sil["silencedetect"]
    compare = json.loads(read(os.path.join(OPS, "silence-compare.json")) or "{}")
    identical = compare.get("identical", False)
    rows.append(("silence detection, 1 h of speech as MP3, vs bare `silencedetect`", timed(a), timed(b),
                 f"{a[0] / b[0]:.2f}; silences {'identical' if identical else 'NOT identical'}",
                 "≤ 0.7, identical", a[0] / b[0] <= 0.7 and identical))
mrg = hyperfine(os.path.join(OPS, "merge.json"))
if {"tovalin", "concat"} <= mrg.keys():
    a, b = mrg["tovalin"], mrg["concat"]
    rows.append(("fast merge, 10 parts ≈ 2 GB, validated, vs bare concat", timed(a), timed(b), f"{a[0] / b[0]:.2f}",
                 "≤ 1.2", a[0] / b[0] <= 1.2))
FEATURES = os.path.join(W, "features")
pau = hyperfine(os.path.join(FEATURES, "pauses.json"))
if {"pauses", "plain", "silencedetect"} <= pau.keys():
    a, b, c = pau["pauses"], pau["plain"], pau["silencedetect"]
    plan = json.loads((read(os.path.join(FEATURES, "pauses-plan.json")) or "{}").splitlines()[0] or "{}")
    ratio = a[0] / (b[0] + c[0])
    rows.append(("size split at pauses, 1 h of speech as MP3 into parts ≤ 25 MiB, vs a plain size split plus a bare "
                 "`silencedetect`", timed(a), f"{secs(b[0])} + {secs(c[0])}",
                 f"{ratio:.2f}; cuts in a pause {plan.get('pausesFound')}, without {plan.get('cutsWithoutPause')}",
                 "≤ 1.3", ratio <= 1.3))
que = hyperfine(os.path.join(FEATURES, "queue.json"))
if {"queue", "separate"} <= que.keys():
    a, b = que["queue"], que["separate"]
    rows.append(("ten 30 s files split in one run vs ten runs of the program", timed(a), timed(b),
                 f"{a[0] / b[0]:.2f}", "≤ 1.0", a[0] / b[0] <= 1.0))
ops_md = read(os.path.join(OPS, "ops-results.md"))
if ops_md:
    sections.append(ops_md.rstrip() + "\n\n(The engine's operations through `build/bench/ops_bench`, a thin "
                    "front for them, so the figures leave out only the program's start and planning.)")

# ---- validation's share ----
stb = read(os.path.join(W, "split_time_bench.txt"))
if stb:
    m = re.search(r"validation: ([\d.]+)% of the split, ([\d.]+) s per output", stb)
    if m:
        rows.append(("validation's share of the fast split (`split_time_bench`)", f"{m.group(2)} s per output",
                     "", f"{m.group(1)} %", "", None))
    sections.append("## The fast split step by step (`build/bench/split_time_bench`)\n\n"
                    "The engine's `split_time` on its own 2 GB input, timed end to end and step by step "
                    "(one run):\n\n```\n" + stb.rstrip() + "\n```")

# ---- probe ----
csv_text = read(os.path.join(ROOT, "bench", "work", "probe", "result.csv"))
if csv_text:
    lines = [l.split(",") for l in csv_text.strip().splitlines()]
    header, data = lines[0], {l[0]: l for l in lines[1:]}
    col = header.index("median")
    if "ffprobe" in data and "tovalin-cli" in data:
        a, b = float(data["tovalin-cli"][col]), float(data["ffprobe"][col])
        rows.append(("`tovalin-cli probe` vs bare `ffprobe` (720p MP4)", secs(a), secs(b), f"{a / b:.3f}", "≤ 1.1",
                     a / b <= 1.1))
        sections.append("## Probe (`bench/probe_bench.sh`)\n\n"
                        "`tovalin-cli probe FILE` (the whole program: start, command table, discovery, `ffprobe` "
                        "with the engine's arguments, parsing, the media summary) against bare `ffprobe` with the "
                        "same arguments, 40 runs each after 5 warm-ups:\n\n"
                        "| command | median | mean |\n|---|---:|---:|\n" +
                        "\n".join(f"| {n} | {secs(float(data[n][col]))} | {secs(float(data[n][1]))} |"
                                  for n in ("ffprobe", "tovalin-cli")))

# ---- runner ----
runner = read(os.path.join(W, "runner.txt"))
if runner:
    # The `sleep 1` job isolates the runner's own cost; the FFmpeg job is at the
    # mercy of the machine's load.
    m = re.search(r"runner overhead ratio \(sleep 1\): ([\d.]+) \(direct ([\d.]+) s, runner ([\d.]+) s\)", runner)
    if m:
        ratio = float(m.group(1))
        rows.append(("FFmpeg runner vs starting the program directly (`sleep 1` job)", secs(float(m.group(3))),
                     secs(float(m.group(2))), f"{ratio:.3f}", "≤ 1.02", ratio <= 1.02))
    m = re.search(r"runner overhead ratio(?: \(ffmpeg job\))?: ([\d.]+)", runner)
    d = re.search(r"direct median: ([\d.]+) s", runner)
    r = re.search(r"runner median: ([\d.]+) s", runner)
    if m and d and r:
        ratio = float(m.group(1))
        rows.append(("FFmpeg runner vs starting FFmpeg directly (about 1 s of encoding)", secs(float(r.group(1))),
                     secs(float(d.group(1))), f"{ratio:.3f}", "≤ 1.02", ratio <= 1.02))
    c = re.search(r"cancellation to reaped, median: ([\d.]+) ms", runner)
    if c:
        v = float(c.group(1))
        rows.append(("cancellation flag to FFmpeg reaped (median)", f"{v:.1f} ms", "", "", "< 40 ms", v < 40))
    sections.append("## FFmpeg runner (`build/bench/runner_bench`)\n\n```\n" + runner.rstrip() + "\n```")

# ---- timeline ----
tl = read(os.path.join(W, "timeline.txt"))
if tl:
    both = re.search(r"index and strip at once: ([\d.]+) s", tl)
    if both:
        v = float(both.group(1))
        rows.append(("timeline: key-frame index and thumbnail strip of the 2 GB 1080p file", secs(v), "", "",
                     "< 1.5 s", v < 1.5))
    pk = re.search(r"peaks: ([\d.]+) s, bare decode: ([\d.]+) s, ratio ([\d.]+)", tl)
    if pk:
        ratio = float(pk.group(3))
        rows.append(("timeline: waveform peaks of an hour of AAC vs a bare decode", secs(float(pk.group(1))),
                     secs(float(pk.group(2))), f"{ratio:.2f}", "≤ 1.2", ratio <= 1.2))
    sections.append("## The timeline (`bench/timeline.sh`, `build/bench/timeline_bench`)\n\n```\n" + tl.rstrip() +
                    "\n```")

# ---- window ----
win_text = read(os.path.join(W, "window.json"))
if win_text:
    win = json.loads(win_text)
    lines = ["## The window (`bench/window_metrics.py` under `xvfb-run`)", ""]
    mib = lambda b: f"{b / 1048576:.1f} MiB"
    if "startup_ms_median" in win:
        v = win["startup_ms_median"]
        floor = win.get("minimal_ms_median")
        rows.append(("window: process start to first paint (median)", f"{v:.0f} ms",
                     f"{floor:.0f} ms" if floor else "", f"{v / floor:.2f}" if floor else "", "< 600 ms", v < 600))
        lines.append("Process start to the interface's first drawn frame, from the program's own log line "
                     "`event=window_first_paint` (the kernel's start time of the process against CLOCK_BOOTTIME, "
                     "to the page's report from the frame that shows its first render), started plainly with a "
                     "fresh settings folder; baseline: `build/bench/minimal_window`, the same WebKitGTK with the "
                     "same context settings loading a one-line page, runs interleaved. "
                     f"Load average during the runs: {' '.join(win.get('load_average', []))}.")
        lines.append("")
        for key, name in (("en", "English"), ("zh", "Chinese")):
            if f"startup_ms_{key}" in win:
                lines.append(f"- stored {name}: " + ", ".join(f"{x:.0f}" for x in win[f"startup_ms_{key}"])
                             + f" ms (median {win[f'startup_ms_{key}_median']:.0f} ms); "
                             f"first frame in another language: {win.get(f'wrong_language_{key}', 0)} runs")
        if floor:
            lines.append("- minimal window: " + ", ".join(f"{x:.0f}" for x in win["minimal_ms"]) + " ms")
        lines.append("")
        if "stages_ms_median" in win:
            lines += ["Stages, median ms from the process start (marks logged with `TOVALIN_LOG_STARTUP=1`; "
                      "child processes from /proc, 10 ms resolution):", "",
                      "| stage | Tovalin | minimal window |", "|---|---:|---:|"]
            minimal = win.get("minimal_stages_ms_median", {})
            for stage, ms in win["stages_ms_median"].items():
                m = minimal.get(stage)
                lines.append(f"| {stage} | {ms:.0f} | {'' if m is None else f'{m:.0f}'} |")
            lines.append("")
    if "program_private_median" in win:
        p = win["program_private_median"] / 1048576
        rows.append(("window: the program's private memory, idle", f"{p:.1f} MiB",
                     mib(win["minimal_program_private_median"]) if "minimal_program_private_median" in win else "",
                     "", "< 60 MB", win["program_private_median"] < 60e6))
        web_floor = win.get("minimal_web_private_median")
        rows.append(("window: its web process's private memory, idle", mib(win["web_private_median"]),
                     mib(web_floor) if web_floor else "",
                     f"{win['web_private_median'] / web_floor:.2f}" if web_floor else "", "", None))
        lines.append(f"Idle memory {3} s after the first paint, median: the program {p:.1f} MiB private "
                     f"({mib(win['program_pss_median'])} PSS), its web process"
                     f"{'es' if win.get('web_processes', 1) != 1 else ''} {mib(win['web_private_median'])} private "
                     f"({mib(win['web_pss_median'])} PSS)"
                     + (f"; the minimal window {mib(win['minimal_program_private_median'])} private, its web "
                        f"process {mib(web_floor)} private ({mib(win['minimal_web_pss_median'])} PSS)."
                        if web_floor else "."))
    if win.get("errors"):
        lines += ["", "Failed runs: " + "; ".join(win["errors"])]
    sections.append("\n".join(lines))


def table(rows):
    out = ["| figure | Tovalin | baseline | ratio | aim | met |", "|---|---:|---:|---:|---:|:-:|"]
    for name, a, b, ratio, aim, met in rows:
        mark = "" if met is None else ("yes" if met else "no")
        out.append(f"| {name} | {a} | {b} | {ratio} | {aim} | {mark} |")
    return "\n".join(out)


today = datetime.date.today().isoformat()
load = (read("/proc/loadavg") or "").split()[:3]
minutes = int(os.environ.get("SUITE_SECONDS", "0")) / 60
versions = [
    ("Tovalin", f"{sh(os.path.join(ROOT, 'build', 'tovalin-cli'), '--version')} "
                f"(commit {sh('git', '-C', ROOT, 'rev-parse', '--short', 'HEAD')})"),
    ("FFmpeg", first_line(sh("ffmpeg", "-hide_banner", "-version")).replace("ffmpeg version ", "")),
    ("mkvmerge", first_line(sh("mkvmerge", "--version"))),
    ("hyperfine", sh("hyperfine", "--version")),
    ("WebKitGTK", sh("pkg-config", "--modversion", "webkit2gtk-4.1")),
    ("compiler", first_line(sh("c++", "--version"))),
]
doc = [
    "# Benchmark results",
    "",
    f"Written by `bench/run` on {today} (the suite took {minutes:.0f} min); the script rewrites this file "
    "as a whole. Every ratio compares Tovalin with the "
    "bare tool doing the same work on the same file in the same run; times are medians. Nothing in the test suite "
    "asserts a time.",
    "",
    "## Machine",
    "",
    f"- {cpu_model()}, {os.cpu_count()} cores, {mem_total()} memory; "
    f"{sh('uname', '-sr')}, Debian {(read('/etc/debian_version') or '?').strip()}",
    f"- load average at the end of the run: {' '.join(load)} — the cores are shared with other work, so absolute "
    "times are several times those of an idle machine; the ratios are what to read",
    *[f"- {k}: {v}" for k, v in versions if v],
    "",
    "## Summary",
    "",
    table(rows),
    "",
    *[s + "\n" for s in sections],
]
if os.path.exists(os.path.join(ROOT, "bench", "NOTES.md")):
    doc.append("Hand-written analyses of earlier runs (where the split's and the runner's time goes): "
               "[NOTES.md](NOTES.md).\n")
with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w") as f:
    f.write("\n".join(doc))

# The README's table, between its markers.
readme_path = os.path.join(ROOT, "README.md")
readme = read(readme_path) or ""
start, end = "<!-- bench:start -->", "<!-- bench:end -->"
if start in readme and end in readme:
    block = (f"{start}\nFrom `bench/run` on {today} ({os.cpu_count()} shared cores; details in "
             f"[bench/RESULTS.md](bench/RESULTS.md)):\n\n{table(rows)}\n{end}")
    readme = readme[:readme.index(start)] + block + readme[readme.index(end) + len(end):]
    with open(readme_path, "w") as f:
        f.write(readme)
