#!/usr/bin/env python3
"""Start-up and idle memory of the desktop program, run under a display
(bench/run starts it inside `xvfb-run -a`).

Start-up: process start to the interface's first paint. The program is started
by WebKitWebDriver (`--automation`); the page's own Paint Timing entry gives
the first (contentful) paint as an offset from the page's time origin, and the
kernel gives the process's start time; both are on the wall clock.

Idle memory: the program started plainly (no driver), left idle for a few
seconds, then its private memory (Private_Clean + Private_Dirty of
/proc/PID/smaps_rollup) and proportional set size, and the same for its web
process(es).

Usage: window_metrics.py BINARY [RUNS]   prints one JSON object.
"""
import json
import shutil
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

BINARY = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
HZ = os.sysconf("SC_CLK_TCK")


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime")


BTIME = boot_time()


def start_epoch(pid):
    """Wall-clock start of a process, in seconds (10 ms resolution)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return BTIME + int(fields[19]) / HZ


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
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


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def call(port, method, path, body=None, timeout=30):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read() or b"{}")


def isolated_env(home):
    env = dict(os.environ)
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["XDG_STATE_HOME"] = os.path.join(home, "state")
    env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    return env


def first_paint_once():
    home = tempfile.mkdtemp(prefix="tovalin-bench-home-")
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=isolated_env(home),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = None
    try:
        for _ in range(100):
            try:
                call(port, "GET", "/status", timeout=2)
                break
            except OSError:
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": BINARY, "args": ["--automation"]}}}}
        session = call(port, "POST", "/session", caps, timeout=60)["value"]["sessionId"]
        program = next(p for p in descendants(driver.pid) if comm(p) == os.path.basename(BINARY)[:15])
        started = start_epoch(program)
        # The paint entry is recorded when the interface first draws, which
        # may be after the page has loaded: wait for it (10 s at most).
        script = """
          const done = arguments[arguments.length - 1];
          const look = () => {
            const e = performance.getEntriesByName('first-contentful-paint')[0]
                   || performance.getEntriesByName('first-paint')[0];
            if (e) return done({origin: performance.timeOrigin, paint: e.startTime, name: e.name});
            if (performance.now() > 10000) {
              return done({origin: performance.timeOrigin, paint: performance.now(), name: 'none within 10 s'});
            }
            setTimeout(look, 20);
          };
          look();
        """
        value = call(port, "POST", f"/session/{session}/execute/async",
                     {"script": script, "args": []}, timeout=60)["value"]
        paint_epoch = (value["origin"] + value["paint"]) / 1000.0
        return {"startup_ms": (paint_epoch - started) * 1000.0, "paint_entry": value["name"]}
    finally:
        if session:
            try:
                call(port, "DELETE", f"/session/{session}", timeout=20)
            except OSError:
                pass
        for p in descendants(driver.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        driver.kill()
        driver.wait()
        shutil.rmtree(home, ignore_errors=True)


def memory_once(settle=5.0):
    home = tempfile.mkdtemp(prefix="tovalin-bench-home-")
    prog = subprocess.Popen([BINARY], env=isolated_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        own_private, own_pss = memory(prog.pid)
        web_private = web_pss = 0
        web = [p for p in descendants(prog.pid) if comm(p).startswith("WebKitWebProces")]
        for p in web:
            priv, pss = memory(p)
            web_private += priv
            web_pss += pss
        return {"program_private": own_private, "program_pss": own_pss,
                "web_private": web_private, "web_pss": web_pss, "web_processes": len(web)}
    finally:
        for p in descendants(prog.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        prog.kill()
        prog.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    paints, mems, errors = [], [], []
    for _ in range(RUNS):
        try:
            paints.append(first_paint_once())
        except Exception as e:  # a failed run is reported, not fatal
            errors.append(f"first paint: {e!r}")
    for _ in range(max(1, RUNS // 2)):
        try:
            mems.append(memory_once())
        except Exception as e:
            errors.append(f"memory: {e!r}")
    result = {"runs": RUNS, "errors": errors}
    if paints:
        result["startup_ms"] = [p["startup_ms"] for p in paints]
        result["startup_ms_median"] = statistics.median(result["startup_ms"])
        result["paint_entry"] = paints[0]["paint_entry"]
    if mems:
        for key in ("program_private", "program_pss", "web_private", "web_pss"):
            result[key + "_median"] = statistics.median(m[key] for m in mems)
        result["web_processes"] = mems[0]["web_processes"]
    print(json.dumps(result))


if __name__ == "__main__":
    main()
