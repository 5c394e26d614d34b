#!/usr/bin/env python3
"""Window output benchmark: 64 MiB of command output arriving in the page's promise, in the
real window, against kelti-bridge's time for the same output; and the UI process's peak
memory rise while it arrives.

Both read the same command's output from the test sshd on 127.0.0.1, alternating run by run:

  1. time from the page's invoke to its promise resolving with 64 MiB of text, against
     kelti-bridge's time from the call to the end of its answer line   goal: at most 1.5x
  2. the UI process's peak resident memory rise during that call      goal: at most 2x the output

Needs root (the test sshd creates a throwaway account), Xvfb, and a build with
kelti-tool-probe, kelti-bridge and tests/kelti-test-sshd, preferably a release build:

  cmake --preset release
  cmake --build --preset release --target kelti-tool-probe kelti-bridge kelti-test-sshd
  python3 bench/window_output.py build/release [--json]

With --json it also prints its rows for bench/run's table (bench/measure.py).

Not run by CI: the figures depend on the machine and on what else runs on it.
"""

import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_lines import Bridge  # noqa: E402

RUNS = 3
OUTPUT_BYTES = 64 * 1024 * 1024
COMMAND = f"head -c {OUTPUT_BYTES} /dev/zero | tr '\\0' a"

PAGE_SCRIPT = """
(async function () {
  const native = window.__KELTI_NATIVE__;
  const report = (text) => native.invoke('probe_report', { text: String(text) });
  await native.invoke('ssh_connect', %(connect)s);
  await native.invoke('execute_ssh_command', { command: 'true' });
  await report('ready');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const started = performance.now();
  const output = await native.invoke('execute_ssh_command', { command: %(command)s });
  const seconds = (performance.now() - started) / 1000;
  const exact = output.length === %(bytes)d && !/[^a]/.test(output);
  await report('output ' + (exact ? 'exact' : 'differs') + ' ' + seconds);
})().catch((error) => window.__KELTI_NATIVE__.invoke('probe_report', { text: 'failed ' + error }));
"""


def memory(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def read_line(stream, deadline):
    line = b""
    while not line.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for the program")
        ready, _, _ = select.select([stream], [], [], 0.5)
        if ready:
            byte = os.read(stream.fileno(), 1)
            if not byte:
                raise RuntimeError("the program ended early")
            line += byte
    return line.decode().rstrip("\n")


def window_run(probe, connect, work, display):
    script = os.path.join(work, "probe.js")
    with open(script, "w") as f:
        f.write(PAGE_SCRIPT % {"connect": json.dumps(connect), "command": json.dumps(COMMAND),
                               "bytes": OUTPUT_BYTES})
    env = dict(os.environ, DISPLAY=display, KELTI_PROBE_SCRIPT=script, NO_AT_BRIDGE="1",
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_DATA_HOME=os.path.join(work, "data"))
    program = subprocess.Popen([probe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        deadline = time.monotonic() + 120
        before = None
        while True:
            line = read_line(program.stdout, deadline)
            if line == "PROBE ready":
                before = memory(program.pid, "VmRSS")
            elif line.startswith("PROBE output "):
                _, _, verdict, seconds = line.split(" ")
                if verdict != "exact" or before is None:
                    raise RuntimeError(line)
                return float(seconds), memory(program.pid, "VmHWM") - before
            elif line.startswith("PROBE failed"):
                raise RuntimeError(line)
    finally:
        program.kill()
        program.wait()


def bridge_run(bridge_path, connect, work):
    bridge = Bridge(bridge_path, os.path.join(work, "config"))
    try:
        if "ok" not in bridge.call("ssh_connect", connect):
            raise RuntimeError("kelti-bridge did not connect")
        started = time.perf_counter()
        bridge.send("execute_ssh_command", {"command": COMMAND})
        length, head = bridge.read_answer_length()
        seconds = time.perf_counter() - started
        if length < OUTPUT_BYTES or not head.startswith(b'{"id":2,"ok":"aaaa'):
            raise RuntimeError(f"kelti-bridge answered {length} bytes: {head[:80]!r}")
        return seconds
    finally:
        bridge.close()


def main():
    args = [arg for arg in sys.argv[1:] if arg != "--json"]
    build = args[0] if args else "build/release"
    probe = os.path.join(build, "kelti-tool-probe")
    bridge = os.path.join(build, "kelti-bridge")
    sshd_path = os.path.join(build, "tests", "kelti-test-sshd")
    for path in (probe, bridge, sshd_path):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}; build kelti-tool-probe, kelti-bridge and kelti-test-sshd")

    work = tempfile.mkdtemp(prefix="kelti-window-bench-")
    display = next(f":{n}" for n in range(140, 200) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sshd = subprocess.Popen([sshd_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        server = json.loads(sshd.stdout.readline())
        connect = {"ip": server["host"], "port": server["port"], "username": server["user"],
                   "password": server["password"], "trust_host_key": server["fingerprint"]}
        time.sleep(1)
        window_times, bridge_times, rises = [], [], []
        for _ in range(RUNS):  # alternating, so both meet the same machine load
            seconds, rise = window_run(probe, connect, work, display)
            window_times.append(seconds)
            rises.append(rise)
            bridge_times.append(bridge_run(bridge, connect, work))
    finally:
        sshd.stdin.close()
        sshd.wait(timeout=60)
        xvfb.kill()
        xvfb.wait()
        subprocess.run(["rm", "-rf", work])

    window, headless = statistics.median(window_times), statistics.median(bridge_times)
    rise = statistics.median(rises)
    mib = OUTPUT_BYTES / (1024 * 1024)
    print(f"{'measure (median of %d)' % RUNS:48} {'window':>9} {'bridge':>9} {'ratio':>7}  goal")
    ratio = window / headless
    print(f"{'64 MiB output reaching the caller':48} {window:>8.3f}s {headless:>8.3f}s "
          f"{ratio:>6.2f}x  at most 1.5x ({'met' if ratio <= 1.5 else 'missed'})")
    print(f"{'UI process peak memory rise':48} {rise / (1 << 20):>6.0f}MiB {mib:>6.0f}MiB "
          f"{rise / OUTPUT_BYTES:>6.2f}x  at most 2x the output "
          f"({'met' if rise <= 2 * OUTPUT_BYTES else 'missed'})")
    print("runs: window " + ", ".join(f"{t:.3f}s" for t in window_times) +
          "; bridge " + ", ".join(f"{t:.3f}s" for t in bridge_times) +
          "; rise " + ", ".join(f"{r / (1 << 20):.0f}MiB" for r in rises))
    if "--json" in sys.argv[1:]:
        from measure import emit, row
        emit([row("64 MiB output reaching the page's promise", window, headless, "kelti-bridge",
                  "s", "at most 1.5x", ratio <= 1.5),
              row("UI process peak memory rise for 64 MiB output", rise / (1 << 20), mib,
                  "the output", "MiB", "at most 2x", rise <= 2 * OUTPUT_BYTES)])


if __name__ == "__main__":
    main()
