#!/usr/bin/env python3
"""SSH benchmark: kelti-bridge against OpenSSH's client and bare libssh2, one sshd.

Measures, through kelti-bridge, through OpenSSH's client on a shared connection
(ControlMaster) and through bare libssh2 (libssh2-floor) against the same test sshd on
127.0.0.1, the programs taking turns so that the machine's noise meets all of them:

  1. median round trip of `true` on an open session          goal: at most 0.4x OpenSSH
  2. fresh connect + password + first command                 goal: at most 0.45x OpenSSH
  3. 256 MiB of printable output: median throughput           goal: at least 0.9x bare libssh2
     and kelti-bridge's peak memory                           goal: at most 1.1x + 32 MiB

Needs root (the test sshd creates a throwaway account) and a build with kelti-bridge,
libssh2-floor and tests/kelti-test-sshd, preferably the release build; bench/run builds them
and runs this. Alone:   python3 bench/ssh_bench.py build/release [--json]

Not run by CI: the figures depend on the machine and on what else runs on it.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_lines import Bridge  # noqa: E402
from measure import emit, median, peak_bytes, print_table, row  # noqa: E402

ROUND_TRIPS = 200
FRESH_CONNECTS = 15
BULK_RUNS = 5
BULK_BYTES = 256 * 1024 * 1024
BULK_COMMAND = f"head -c {BULK_BYTES} /dev/zero | tr '\\0' a"


def expect(answer, wanted):
    if answer != wanted:
        raise RuntimeError(f"unexpected answer {answer!r}, wanted {wanted!r}")


def main():
    arguments = [a for a in sys.argv[1:] if a != "--json"]
    build = arguments[0] if arguments else "build/release"
    bridge_path = os.path.join(build, "kelti-bridge")
    floor_path = os.path.join(build, "bench", "libssh2-floor")
    sshd_path = os.path.join(build, "tests", "kelti-test-sshd")
    for path in (bridge_path, floor_path, sshd_path):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}; build kelti-bridge, libssh2-floor and kelti-test-sshd first")

    sshd = subprocess.Popen([sshd_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    server = json.loads(sshd.stdout.readline())
    work = tempfile.mkdtemp(prefix="kelti-ssh-bench-")
    try:
        rows = run(bridge_path, floor_path, server, work)
    finally:
        sshd.stdin.close()
        sshd.wait(timeout=60)
        subprocess.run(["rm", "-rf", work])
    if "--json" in sys.argv:
        emit(rows)
    else:
        print_table(rows)


def floor_bulk(floor_path, server):
    """Seconds that bare libssh2 takes for the bulk output, on a session of its own."""
    env = dict(os.environ, KELTI_BENCH_PASSWORD=server["password"])
    result = subprocess.run([floor_path, server["host"], str(server["port"]), server["user"],
                             BULK_COMMAND], env=env, check=True, capture_output=True, text=True)
    figures = json.loads(result.stdout.splitlines()[-1])
    if figures["bytes"] != BULK_BYTES:
        raise RuntimeError(f"libssh2-floor read {figures['bytes']} bytes")
    return figures["seconds"]


def run(bridge_path, floor_path, server, work):
    connect_args = {"ip": server["host"], "port": server["port"], "username": server["user"],
                    "password": server["password"], "trust_host_key": server["fingerprint"]}

    # OpenSSH's client logs in by password through an askpass program.
    password_file = os.path.join(work, "password")
    with open(os.open(password_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(server["password"] + "\n")
    askpass = os.path.join(work, "askpass")
    with open(os.open(askpass, os.O_WRONLY | os.O_CREAT, 0o700), "w") as f:
        f.write(f"#!/bin/sh\ncat {password_file}\n")
    ssh_env = dict(os.environ, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force")
    control = os.path.join(work, "control")
    ssh_base = ["ssh", "-F", "/dev/null", "-p", str(server["port"]), "-l", server["user"],
                "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                "-o", f"UserKnownHostsFile={os.path.join(work, 'known_hosts')}",
                "-o", "StrictHostKeyChecking=accept-new"]
    shared = ssh_base + ["-o", "ControlMaster=no", "-o", f"ControlPath={control}", server["host"]]
    fresh = ssh_base + ["-o", "ControlMaster=no", "-o", "ControlPath=none", server["host"]]
    subprocess.run(fresh + ["true"], env=ssh_env, check=True, stdin=subprocess.DEVNULL)
    subprocess.run(ssh_base + ["-o", "ControlMaster=yes", "-o", f"ControlPath={control}",
                               "-o", "ControlPersist=yes", "-fN", server["host"]],
                   env=ssh_env, check=True, stdin=subprocess.DEVNULL)

    results = []
    try:
        bridge = Bridge(bridge_path, work)
        expect(bridge.call("ssh_connect", connect_args), {"id": 1, "ok": "SSH Connected"})

        # 1. Round trip of `true` on an open session.
        def kelti_true():
            started = time.perf_counter()
            answer = bridge.call("execute_ssh_command", {"command": "true"})
            elapsed = time.perf_counter() - started
            if answer.get("ok") != "":
                raise RuntimeError(f"unexpected answer {answer!r}")
            return elapsed

        def openssh_true():
            started = time.perf_counter()
            subprocess.run(shared + ["true"], env=ssh_env, check=True, stdin=subprocess.DEVNULL)
            return time.perf_counter() - started

        for _ in range(10):
            kelti_true()
            openssh_true()
        kelti_round, openssh_round = [], []
        for _ in range(ROUND_TRIPS):  # interleaved, so both meet the same machine load
            kelti_round.append(kelti_true())
            openssh_round.append(openssh_true())
        kelti, openssh = median(kelti_round), median(openssh_round)
        results.append(row("round trip of `true` on an open session, median", kelti, openssh,
                           "OpenSSH", "s", "<= 0.4x", kelti <= 0.4 * openssh))

        # 2. Fresh connect + password + first command.
        expect(bridge.call("disconnect_ssh", {})["ok"], "SSH session disconnected")
        kelti_fresh, openssh_fresh = [], []
        for _ in range(FRESH_CONNECTS):
            started = time.perf_counter()
            answer = bridge.call("ssh_connect", connect_args)
            first = bridge.call("execute_ssh_command", {"command": "true"})
            kelti_fresh.append(time.perf_counter() - started)
            if answer.get("ok") != "SSH Connected" or first.get("ok") != "":
                raise RuntimeError(f"unexpected answers {answer!r} {first!r}")
            bridge.call("disconnect_ssh", {})
            started = time.perf_counter()
            subprocess.run(fresh + ["true"], env=ssh_env, check=True, stdin=subprocess.DEVNULL)
            openssh_fresh.append(time.perf_counter() - started)
        kelti, openssh = median(kelti_fresh), median(openssh_fresh)
        results.append(row("fresh connect + password + first command, median", kelti, openssh,
                           "OpenSSH", "s", "<= 0.45x", kelti <= 0.45 * openssh))
        bridge.close()

        # 3. 256 MiB of output. A fresh bridge each time, so its peak memory is this call's.
        kelti_bulk, floor_bulks, openssh_bulk, peaks = [], [], [], []
        for _ in range(BULK_RUNS):
            bridge = Bridge(bridge_path, work)
            expect(bridge.call("ssh_connect", connect_args), {"id": 1, "ok": "SSH Connected"})
            started = time.perf_counter()
            bridge.send("execute_ssh_command", {"command": BULK_COMMAND})
            length, head = bridge.read_answer_length()
            kelti_bulk.append(time.perf_counter() - started)
            if length < BULK_BYTES or not head.startswith(b'{"id":2,"ok":"aaaa'):
                raise RuntimeError(f"unexpected answer of {length} bytes: {head[:80]!r}")
            peaks.append(peak_bytes(bridge.process.pid))
            bridge.call("disconnect_ssh", {})
            bridge.close()

            floor_bulks.append(floor_bulk(floor_path, server))

            started = time.perf_counter()
            reader = subprocess.Popen(shared + [BULK_COMMAND], env=ssh_env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            received = 0
            while True:
                chunk = reader.stdout.read1(1 << 20)
                if not chunk:
                    break
                received += len(chunk)
            reader.wait()
            openssh_bulk.append(time.perf_counter() - started)
            if received != BULK_BYTES:
                raise RuntimeError(f"OpenSSH delivered {received} bytes")
        mib = BULK_BYTES / (1024 * 1024)
        kelti, bare, openssh = (mib / median(runs) for runs in (kelti_bulk, floor_bulks, openssh_bulk))
        results.append(row("256 MiB output: throughput, median", kelti, bare, "libssh2", "MiB/s",
                           ">= 0.9x", kelti >= 0.9 * bare))
        results.append(row("256 MiB output: throughput, median", kelti, openssh, "OpenSSH",
                           "MiB/s", "", None))
        results.append(row("256 MiB output: bare libssh2 throughput, median", bare, openssh,
                           "OpenSSH", "MiB/s", "", None))
        peak = max(peaks)
        results.append(row("256 MiB output: kelti-bridge peak memory, highest", peak, BULK_BYTES, "output",
                           "bytes", "<= 1.1x + 32 MiB", peak <= 1.1 * BULK_BYTES + 32 * 2**20))
    finally:
        subprocess.run(ssh_base + ["-o", f"ControlPath={control}", "-O", "exit", server["host"]],
                       env=ssh_env, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    return results


if __name__ == "__main__":
    main()
