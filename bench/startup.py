#!/usr/bin/env python3
"""Start-up benchmark: the program's window against a bare wx web view, under Xvfb + openbox.

Both programs are spawned in turn (the order alternates from run to run, so that the machine's
noise meets both) with fresh configuration and cache folders. For each:

  - start to ready: from spawn until the page's first bridge call is answered (the page says
    so with a second message), goal at most 1.2x the bare web view;
  - peak resident memory (VmHWM) of the UI process and of its WebKitWebProcess, read a
    moment after ready, goals at most 1.05x and 1.1x.

Both run bench/startup_probe.js in their page: kelti-tool-probe as its probe script, over the
console; bare-webview inside a module script of the console's size that it serves, with a small
page, from a custom scheme. With --trace, the medians of the page's own timing marks (ms from
spawn), of the first call's round trip, and of the processor time that each process had used
by ready (ms; less swayed than the clock by other load on the machine) are printed too.

usage: python3 bench/startup.py <build folder> [--runs N] [--json] [--trace]
Needs a build with kelti-tool-probe and bench/bare-webview (bench/run builds them).
"""

import glob
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import cpu_seconds, descendants, emit, median, peak_bytes, print_table, row  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
READY_LIMIT = 30.0  # seconds
SETTLE = 1.0  # seconds after ready before the peaks are read
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a command name


class Desktop:
    """Xvfb on a free display with openbox, as the window tests use."""

    def __init__(self, work):
        for number in range(140, 180):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.display = f":{number}"
        self.processes = [subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        env = dict(os.environ, DISPLAY=self.display)
        for _ in range(50):
            if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        self.processes.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, cwd=work))
        time.sleep(0.5)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(timeout=10)


def spawn_once(command, env, ready_prefix="PROBE ready ", answered_prefix="PROBE answered"):
    """Runs one program until its page's call is answered; returns seconds, peaks and marks."""
    started = time.perf_counter()
    spawned_at = time.time() * 1000
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        pending, marks, durations, ready = b"", None, {}, None
        while ready is None:
            left = READY_LIMIT - (time.perf_counter() - started)
            if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
                raise RuntimeError(f"{command[0]}: no answered page within {READY_LIMIT:.0f} s")
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError(f"{command[0]} ended before its page was ready")
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                text = line.decode(errors="replace")
                if text.startswith(ready_prefix):
                    marks = json.loads(text[len(ready_prefix):])
                    ready_line_at = time.perf_counter() - started
                elif text.startswith(answered_prefix):
                    ready = time.perf_counter() - started
                    cpu = {"(cpu) UI process": cpu_seconds(process.pid) * 1000}
                    for pid, name in descendants(process.pid):
                        key = f"(cpu) {name}"
                        cpu[key] = cpu.get(key, 0) + cpu_seconds(pid) * 1000
                    durations = json.loads(text[len(answered_prefix):] or "{}")
        time.sleep(SETTLE)
        web = [pid for pid, name in descendants(process.pid) if name == WEB_PROCESS]
        ui_peak = peak_bytes(process.pid)
        web_peak = max((peak_bytes(pid) for pid in web), default=0)
        if marks is not None:
            # Page marks are relative to the page's own time origin; move them to spawn time.
            shift = marks.pop("origin") - spawned_at
            marks = {key: shift + (value[-1] if isinstance(value, list) else value)
                     for key, value in marks.items()}
            marks["(host) first call arrived"] = ready_line_at * 1000
            marks["(host) answer acknowledged"] = ready * 1000
            marks.update({f"(duration) {key}": value for key, value in durations.items()})
            marks.update(cpu)
        return ready, ui_peak, web_peak, marks or {}
    finally:
        # The program and its web processes share the session it was started in.
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        except ProcessLookupError:
            pass


def console_module_bytes(build):
    scripts = glob.glob(os.path.join(build, "console-loopback", "assets", "*.js"))
    return max((os.path.getsize(path) for path in scripts), default=96000)


def main():
    args = sys.argv[1:]
    runs = 7
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    flags = {a for a in args if a.startswith("--")}
    build = next((a for a in args if not a.startswith("--")), "build/release")
    probe = os.path.join(build, "kelti-tool-probe")
    bare = os.path.join(build, "bench", "bare-webview")
    for path in (probe, bare):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}; build kelti-tool-probe and bare-webview first")

    work = tempfile.mkdtemp(prefix="kelti-startup-bench-")
    desktop = Desktop(work)
    script = os.path.join(HERE, "startup_probe.js")
    programs = {
        "kelti": ([probe], {"KELTI_PROBE_SCRIPT": script}),
        "bare": ([bare, script, str(console_module_bytes(build))], {}),
    }
    figures = {name: {"ready": [], "ui": [], "web": [], "marks": []} for name in programs}
    try:
        for run in range(runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                command, extra = programs[name]
                home = os.path.join(work, f"{name}-{run}")
                env = dict(os.environ, DISPLAY=desktop.display, NO_AT_BRIDGE="1", **extra,
                           XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache",
                           XDG_DATA_HOME=home + "/data")
                ready, ui, web, marks = spawn_once(command, env)
                for key, value in (("ready", ready), ("ui", ui), ("web", web), ("marks", marks)):
                    figures[name][key].append(value)
    finally:
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)

    kelti, bare_figures = figures["kelti"], figures["bare"]
    rows = []
    for key, measure, unit, bound in (
            ("ready", "start to ready page, median", "s", 1.2),
            ("ui", "peak RSS of the UI process, median", "bytes", 1.05),
            ("web", "peak RSS of the web process, median", "bytes", 1.1)):
        value, reference = median(kelti[key]), median(bare_figures[key])
        rows.append(row(f"{measure} ({runs} runs)", value, reference, "bare view", unit, f"<= {bound}x",
                        value <= bound * reference))
    if "--trace" in flags:
        print_trace(figures)
    if "--json" in flags:
        emit(rows)
    else:
        print_table(rows)


def print_trace(figures):
    print("page marks, ms from spawn (median):")
    for name, found in figures.items():
        keys = sorted({key for marks in found["marks"] for key in marks},
                      key=lambda key: (key.startswith(("(duration)", "(cpu)")),
                                       median([m[key] for m in found["marks"] if key in m])))
        print(f"  {name}: ready {median(found['ready']) * 1000:.0f}")
        for key in keys:
            print(f"    {key:40} {median([m[key] for m in found['marks'] if key in m]):8.0f}")


if __name__ == "__main__":
    main()
