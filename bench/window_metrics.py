#!/usr/bin/env python3
"""Start-up time and memory of the desktop program, run under a display
(bench/run starts it inside `xvfb-run -a`). No WebDriver: the program is
started plainly, as a user starts it.

Start-up: the program logs, once, "event=window_first_paint ms=N locale=L":
the time from its process start (the kernel's start time of the process
against CLOCK_BOOTTIME) to the arrival of the page's report that its first
frame is drawn (the page reports from a message posted in the
requestAnimationFrame callback of the frame that shows its first render).
Each run starts the program with a fresh HOME and XDG folders holding a
settings.json with a stored language, alternately English and Chinese, and
TOVALIN_LOG_STARTUP=1, which adds the start-up's marks at debug level
("event=startup_mark mark=NAME ms=N"); the start times of the program's child
processes (network process, sandbox, web process) are read from /proc. Every
run also checks that the first frame was drawn in the stored language.

The floor: build/bench/minimal_window, the same WebKitGTK in a window of the
same size, with the same context settings (sandbox included), loading a
one-line page and reporting its first frame the same way. Its runs are
interleaved with the program's, so both see the same load on the machine.

Memory: after the first paint and a few idle seconds, the private memory
(Private_Clean + Private_Dirty of /proc/PID/smaps_rollup) and PSS of the
program and of its web process, and the same for the minimal window.

Usage: window_metrics.py BINARY [RUNS [MINIMAL_BINARY]]   prints one JSON object.
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BINARY = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
MINIMAL = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else os.path.join(
    os.path.dirname(BINARY), "bench", "minimal_window")
HZ = os.sysconf("SC_CLK_TCK")
APP_ID = "io.tovalin.Tovalin"
LOCALES = ["en-US", "zh-CN"]
WAIT_S = 20.0
SETTLE_S = 3.0

FIRST_PAINT = re.compile(r"event=window_first_paint ms=(\d+) locale=(\S+)")
MARK = re.compile(r"event=startup_mark mark=(\w+) ms=([\d.]+)")
MINIMAL_LINE = re.compile(r"minimal_window first_paint_ms=([\d.]+) gtk_ready_ms=([\d.]+) view_ms=([\d.]+) "
                          r"navigation_ms=([\d.]+)")


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def start_ticks(pid):
    return int(stat_fields(pid)[19])


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if int(stat_fields(entry)[1]) == pid:
                out.append(int(entry))
        except (OSError, IndexError):
            pass
    return out


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        for c in children(todo.pop()):
            found.append(c)
            todo.append(c)
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def memory(pid):
    """(private bytes, pss bytes) from smaps_rollup."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[2] == "kB":
                values[parts[0].rstrip(":")] = int(parts[1]) * 1024
    return values.get("Private_Clean", 0) + values.get("Private_Dirty", 0), values.get("Pss", 0)


def fresh_home(locale):
    home = tempfile.mkdtemp(prefix="tovalin-bench-home-")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_STATE_HOME": os.path.join(home, "state"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "TOVALIN_LOG_STARTUP": "1"})
    if locale:
        config = os.path.join(home, "config", APP_ID)
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"version": 1, "locale": locale, "outputDirectory": None}, f)
    return home, env


def web_processes(pid):
    return [p for p in descendants(pid) if comm(p).startswith("WebKitWebProces")]


def child_starts(pid):
    """Start of each kind of child process, in ms from the program's start (10 ms ticks)."""
    base = start_ticks(pid)
    starts = {}
    for p in descendants(pid):
        name = comm(p)
        key = ("web_process" if name.startswith("WebKitWebProces") else
               "network_process" if name.startswith("WebKitNetworkPr") else
               "sandbox" if name == "bwrap" else
               "dbus_proxy" if name.startswith("xdg-dbus-proxy") else None)
        if key is None:
            continue
        try:
            ms = (start_ticks(p) - base) * 1000.0 / HZ
        except (OSError, IndexError):
            continue
        starts[key] = min(starts.get(key, ms), ms)
    return starts


def stop(proc):
    for p in descendants(proc.pid):
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    proc.kill()
    proc.wait()


def wait_for(path, pattern, proc):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            text = f.read()
        m = pattern.search(text)
        if m:
            return m, text
        if proc.poll() is not None:
            raise RuntimeError(f"exited with {proc.returncode} before its first paint")
        time.sleep(0.02)
    raise RuntimeError(f"no first paint within {WAIT_S:.0f} s")


def program_once(locale, with_memory):
    home, env = fresh_home(locale)
    out = os.path.join(home, "stdout.txt")
    with open(out, "w") as sink:
        proc = subprocess.Popen([BINARY], env=env, stdout=sink, stderr=subprocess.STDOUT)
    try:
        m, text = wait_for(out, FIRST_PAINT, proc)
        run = {"locale": locale, "first_paint_ms": float(m.group(1)), "drawn_locale": m.group(2),
               "marks": {name: float(ms) for name, ms in MARK.findall(text)},
               "children": child_starts(proc.pid)}
        if with_memory:
            time.sleep(SETTLE_S)
            run["program_private"], run["program_pss"] = memory(proc.pid)
            web = web_processes(proc.pid)
            run["web_private"] = sum(memory(p)[0] for p in web)
            run["web_pss"] = sum(memory(p)[1] for p in web)
            run["web_processes"] = len(web)
        return run
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


def minimal_once(with_memory):
    home, env = fresh_home(None)
    out = os.path.join(home, "stdout.txt")
    with open(out, "w") as sink:
        proc = subprocess.Popen([MINIMAL], env=env, stdout=sink, stderr=subprocess.DEVNULL)
    try:
        m, _ = wait_for(out, MINIMAL_LINE, proc)
        run = {"first_paint_ms": float(m.group(1)), "gtk_ready_ms": float(m.group(2)),
               "view_ms": float(m.group(3)), "navigation_ms": float(m.group(4)),
               "children": child_starts(proc.pid)}
        if with_memory:
            time.sleep(SETTLE_S)
            run["program_private"], run["program_pss"] = memory(proc.pid)
            web = web_processes(proc.pid)
            run["web_private"] = sum(memory(p)[0] for p in web)
            run["web_pss"] = sum(memory(p)[1] for p in web)
        return run
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def stage_medians(runs):
    """Median of each mark and child start over the runs that have it, in time order."""
    names = {}
    for r in runs:
        for name, ms in list(r["marks"].items()) + [(k, v) for k, v in r["children"].items()]:
            names.setdefault(name, []).append(ms)
    return dict(sorted(((n, statistics.median(v)) for n, v in names.items()), key=lambda kv: kv[1]))


def main():
    runs, floor, errors = [], [], []
    have_minimal = os.access(MINIMAL, os.X_OK)
    if not have_minimal:
        errors.append(f"no minimal window at {MINIMAL}")
    for i in range(RUNS * len(LOCALES)):
        locale = LOCALES[i % len(LOCALES)]
        with_memory = i < len(LOCALES) * 2  # memory on the first two runs of each language
        try:
            runs.append(program_once(locale, with_memory))
        except Exception as e:  # a failed run is reported, not fatal
            errors.append(f"{locale}: {e}")
        if have_minimal and i % len(LOCALES) == 0:
            try:
                floor.append(minimal_once(with_memory))
            except Exception as e:
                errors.append(f"minimal window: {e}")

    result = {"runs": RUNS, "errors": errors, "method": "in-program log, process start to first paint"}
    for locale in LOCALES:
        mine = [r for r in runs if r["locale"] == locale]
        if not mine:
            continue
        key = locale.split("-")[0]
        result[f"startup_ms_{key}"] = [r["first_paint_ms"] for r in mine]
        result[f"startup_ms_{key}_median"] = median(r["first_paint_ms"] for r in mine)
        result[f"wrong_language_{key}"] = sum(1 for r in mine if r["drawn_locale"] != locale)
    if runs:
        result["startup_ms"] = [r["first_paint_ms"] for r in runs]
        result["startup_ms_median"] = median(result["startup_ms"])
        result["stages_ms_median"] = stage_medians(runs)
    if floor:
        result["minimal_ms"] = [r["first_paint_ms"] for r in floor]
        result["minimal_ms_median"] = median(result["minimal_ms"])
        result["minimal_stages_ms_median"] = {
            "gtk_ready": median(r["gtk_ready_ms"] for r in floor),
            "web_view_created": median(r["view_ms"] for r in floor),
            "navigation_started": median(r["navigation_ms"] for r in floor),
            **{k: median(r["children"].get(k) for r in floor) for k in ("network_process", "sandbox", "web_process")},
            "first_paint_received": median(r["first_paint_ms"] for r in floor)}
    for name, group in (("", runs), ("minimal_", floor)):
        measured = [r for r in group if "web_private" in r]
        for key in ("program_private", "program_pss", "web_private", "web_pss"):
            if measured:
                result[f"{name}{key}_median"] = median(r[key] for r in measured)
    if runs and any("web_processes" in r for r in runs):
        result["web_processes"] = next(r["web_processes"] for r in runs if "web_processes" in r)
    result["load_average"] = open("/proc/loadavg").read().split()[:3]
    print(json.dumps(result))


if __name__ == "__main__":
    main()
