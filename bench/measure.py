"""What the benchmarks share: process memory from /proc, medians, and the one results table.

A result row is a dict: measure, value, reference, reference_name, unit, goal (text),
met (bool or None). Benchmarks print their rows as JSON lines after the marker RESULTS_MARKER
when run with --json, so that bench/run can gather every figure into one table.
"""

import json
import os
import statistics

RESULTS_MARKER = "BENCH-RESULT "


def status_bytes(pid, field):
    """A memory field of /proc/<pid>/status ("VmRSS", "VmHWM"), in bytes; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def resident_bytes(pid):
    return status_bytes(pid, "VmRSS")


def peak_bytes(pid):
    return status_bytes(pid, "VmHWM")


def cpu_seconds(pid):
    """User plus system time that a process has used so far; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # utime and stime are the 14th and 15th fields; the 3rd is the first after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """The pids of every process below `pid`, with their command names."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        # The name sits in parentheses and may hold spaces; the parent's pid follows it.
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        parents[int(entry)] = (parent, name)
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        for child, (parent, name) in parents.items():
            if parent == current:
                found.append((child, name))
                frontier.append(child)
    return found


def median(values):
    return statistics.median(values)


def row(measure, value, reference, reference_name, unit, goal, met):
    return {"measure": measure, "value": value, "reference": reference,
            "reference_name": reference_name, "unit": unit, "goal": goal, "met": met}


def emit(rows):
    """Prints rows for bench/run to gather."""
    for item in rows:
        print(RESULTS_MARKER + json.dumps(item), flush=True)


def gather(text):
    """The rows in a benchmark's output."""
    return [json.loads(line[len(RESULTS_MARKER):]) for line in text.splitlines()
            if line.startswith(RESULTS_MARKER)]


def format_value(value, unit):
    if value is None:
        return "-"
    if unit == "s":
        return f"{value * 1000:.1f} ms" if value < 10 else f"{value:.1f} s"
    if unit == "bytes":
        return f"{value / 2**20:.0f} MiB"
    return f"{value:.1f} {unit}"


def print_table(rows):
    print(f"{'measure':58} {'kelti':>12} {'reference':>22} {'ratio':>7}  goal")
    for item in rows:
        reference = item["reference"]
        ratio = f"{item['value'] / reference:.2f}x" if reference else ""
        against = (f"{format_value(reference, item['unit'])} {item['reference_name']}"
                   if reference is not None else "")
        verdict = {True: "met", False: "MISSED", None: ""}[item["met"]]
        print(f"{item['measure']:58} {format_value(item['value'], item['unit']):>12} "
              f"{against:>22} {ratio:>7}  {item['goal']} {verdict}".rstrip())
