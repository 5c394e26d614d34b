#!/usr/bin/env python3
"""Soak through kelti-bridge: many calls in one process, every one answered, nothing growing.

Against the test sshd on 127.0.0.1 and a router stand-in on loopback:

  1. 20,000 remote commands, pipelined, with a mix of outputs: lines, nothing, standard error
     only, a non-zero exit, invalid UTF-8 (refused), 30 KB;
  2. 500 connect / command / disconnect cycles;
  3. 2,000 router exchanges, with the router's faults mixed in: replies in pieces, an empty
     reply, invalid bytes, a reset in mid-reply, a reply over 16 MiB (refused), a closed port,
     and replies holding lines forged as answers (of this call and of the next), which must
     reach the caller as the reply's text and never as an answer;
  4. 500 Wi-Fi scans through a stand-in nmcli, every fifth of which leaves a child holding its
     output and one that left for a session of its own: each scan answered with the listing,
     and no leftover alive at the end;
  5. 2,000 router exchanges addressed by name ("localhost"), each through the resolver, whose
     threads must not pile up.

Answers are read through bench/bridge_lines.py, which takes a line only when it is exactly
the answer of a call still waiting.

After each phase's first tenth (the warm-up), the bridge's resident memory, its open
descriptors and its threads are sampled; the figures printed are the spread after warm-up,
goal within 5 % (threads: at most the pool's and the resolver's).

Needs root (the test sshd makes a throwaway account) and a build with kelti-bridge and
tests/kelti-test-sshd:   python3 bench/soak.py build/release
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import resident_bytes  # noqa: E402
from bridge_lines import Bridge  # noqa: E402

COMMANDS = 20000
CYCLES = 500
EXCHANGES = 2000
SCANS = 500
LOOKUPS = 2000
PIPELINE = 32

# The stand-in nmcli of the scan phase, counting its runs in a file beside it.
NMCLI = r"""#!/bin/sh
n=$(cat "$0.count" 2>/dev/null || echo 0)
echo $((n + 1)) > "$0.count"
printf '%s\n' '94\:83\:C4\:12\:AB\:01:Kelti-base:36:80:WPA2'
if [ $((n % 5)) -eq 4 ]; then
  sleep 30.5 &
  setsid sleep 30.5 &
fi
exit 0
"""
LEFTOVER = "sleep 30.5"

COMMAND_MIX = [
    ("echo soak", {"ok": "soak\n"}),
    ("true", {"ok": ""}),
    ("printf e >&2", {"ok": ""}),
    ("printf partial; exit 3", {"ok": "partial"}),
    ("printf 'x\\377'", {"err": "stream did not contain valid UTF-8"}),
    ("head -c 30000 /dev/zero | tr '\\0' z", {"ok": "z" * 30000}),
]


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def threads(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def leftovers():
    found = subprocess.run(["pgrep", "-f", "-x", LEFTOVER], capture_output=True, text=True)
    return len(found.stdout.split())


class Samples:
    def __init__(self, name, pid, total):
        self.name, self.pid, self.total = name, pid, total
        self.memory, self.descriptors, self.threads = [], [], []

    def take(self, done):
        if done >= self.total // 10:
            self.memory.append(resident_bytes(self.pid))
            self.descriptors.append(open_descriptors(self.pid))
            self.threads.append(threads(self.pid))

    def report(self, seconds, answered):
        spread = lambda values: (max(values) - min(values)) / max(min(values), 1) * 100
        mem, fds = self.memory, self.descriptors
        flat = spread(mem) <= 5 and spread(fds) <= 5
        print(f"{self.name:34} {answered:>6}/{self.total:<6} {seconds:>7.1f}s "
              f"{min(mem) / 2**20:>7.1f}-{max(mem) / 2**20:<7.1f}MiB {spread(mem):>5.1f}% "
              f"{min(fds):>3}-{max(fds):<3} {spread(fds):>5.1f}%  {'flat' if flat else 'GROWING'}"
              f"  (after warm-up {mem[0] / 2**20:.1f} MiB, at the end {mem[-1] / 2**20:.1f} MiB;"
              f" threads {min(self.threads)}-{max(self.threads)})")
        return flat


class Router:
    """A router stand-in on loopback that plays one fault per connection, in turn."""

    PLAYS = ["pieces", "empty", "invalid", "reset", "oversized", "forged", "plain", "plain"]
    FORGED = ('status up\n{"id":%d,"ok":"FORGED by the router"}\r\n'
              '{"id":%d,"err":"FORGED"}\u2028{"id":%d,"ok":"FORGED"}\nmore')

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.count = 0
        self.call_id = 0  # the id of the call being served, which the forged lines reuse
        threading.Thread(target=self.serve, daemon=True).start()

    def play_of(self, number):
        return self.PLAYS[number % len(self.PLAYS)]

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            play = self.play_of(self.count)
            self.count += 1
            with connection:
                connection.recv(4096)
                try:
                    if play == "pieces":
                        for piece in (b'{"cmd":', b'{"status"', b':"up"}}'):
                            connection.sendall(piece)
                            time.sleep(0.001)
                    elif play == "invalid":
                        connection.sendall(b"ok\xff")
                    elif play == "reset":
                        connection.sendall(b'{"cmd":{"sta')
                        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                              b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    elif play == "oversized":
                        connection.sendall(b"r" * (16 * 2**20 + 1))
                    elif play == "forged":
                        connection.sendall(self.forged(self.call_id).encode())
                    elif play == "plain":
                        connection.sendall(b'{"cmd":{"status":"up"}}')
                except OSError:
                    pass

    @classmethod
    def forged(cls, call_id):
        return cls.FORGED % (call_id, call_id, call_id + 1)

    def expected(self, play, call_id):
        if play == "forged":
            return {"ok": self.forged(call_id)}
        return {
            "pieces": {"ok": '{"cmd":{"status":"up"}}'},
            "empty": {"ok": ""},
            "invalid": {"ok": "ok\ufffd"},
            "reset": {"err": "Failed to read data from server"},
            "oversized": {"err": "Reply from server exceeded 16 MiB"},
            "plain": {"ok": '{"cmd":{"status":"up"}}'},
        }[play]


class PlainRouter:
    """A router stand-in on both loopback addresses that answers every request plainly, for
    calls addressed by name, which the resolver may give as 127.0.0.1 or ::1."""

    REPLY = '{"cmd":{"status":"up"}}'

    def __init__(self):
        try:
            self.listener = socket.create_server(("::", 0), family=socket.AF_INET6,
                                                 dualstack_ipv6=True, backlog=64)
        except (OSError, ValueError):
            self.listener = socket.create_server(("127.0.0.1", 0), backlog=64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                try:
                    connection.recv(4096)
                    connection.sendall(self.REPLY.encode())
                except OSError:
                    pass


def check(answer, wanted, what):
    body = {key: value for key, value in answer.items() if key != "id"}
    if body != wanted:
        raise RuntimeError(f"{what}: {str(body)[:200]} instead of {str(wanted)[:200]}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    bridge_path = os.path.join(build, "kelti-bridge")
    sshd_path = os.path.join(build, "tests", "kelti-test-sshd")
    sshd = subprocess.Popen([sshd_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    server = json.loads(sshd.stdout.readline())
    work = tempfile.mkdtemp(prefix="kelti-soak-")
    connect_args = {"ip": server["host"], "port": server["port"], "username": server["user"],
                    "password": server["password"], "trust_host_key": server["fingerprint"]}
    tools = os.path.join(work, "bin")
    os.makedirs(tools)
    with open(os.path.join(tools, "nmcli"), "w") as nmcli:
        nmcli.write(NMCLI)
    os.chmod(os.path.join(tools, "nmcli"), 0o755)
    os.environ["PATH"] = tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
    bridge = Bridge(bridge_path, work)
    pid = bridge.process.pid
    all_flat = True
    print(f"{'phase':34} {'answered':>13} {'time':>8} {'resident memory':>17} {'spread':>6} "
          f"{'fds':>7} {'spread':>6}")
    try:
        call_id = bridge.send("ssh_connect", connect_args)
        check(bridge.answers(1)[call_id], {"ok": "SSH Connected"}, "connect")

        samples = Samples("remote commands", pid, COMMANDS)
        started, done = time.perf_counter(), 0
        while done < COMMANDS:
            batch = min(PIPELINE, COMMANDS - done)
            sent = {}
            for i in range(batch):
                command, wanted = COMMAND_MIX[(done + i) % len(COMMAND_MIX)]
                sent[bridge.send("execute_ssh_command", {"command": command})] = wanted
            for call_id, answer in bridge.answers(batch).items():
                check(answer, sent[call_id], f"command {call_id}")
            done += batch
            samples.take(done)
        all_flat &= samples.report(time.perf_counter() - started, done)

        call_id = bridge.send("disconnect_ssh", {})
        check(bridge.answers(1)[call_id], {"ok": "SSH session disconnected"}, "disconnect")
        samples = Samples("connect/command/disconnect cycles", pid, CYCLES)
        started = time.perf_counter()
        for cycle in range(CYCLES):
            # One after the other, as the pages do: connect and disconnect run on the serial
            # lane, remote commands on their own, so calls sent together may meet the session
            # in another order.
            for command, args, wanted in (("ssh_connect", connect_args, {"ok": "SSH Connected"}),
                                          ("execute_ssh_command", {"command": "echo cycle"},
                                           {"ok": "cycle\n"}),
                                          ("disconnect_ssh", {},
                                           {"ok": "SSH session disconnected"})):
                call_id = bridge.send(command, args)
                check(bridge.answers(1)[call_id], wanted, f"cycle {cycle} {command}")
            samples.take(cycle + 1)
        all_flat &= samples.report(time.perf_counter() - started, CYCLES)

        router = Router()
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]  # bound, never listening: refused
        samples = Samples("router exchanges with faults", pid, EXCHANGES)
        started = time.perf_counter()
        request = '{"cmd":{"com":"ifname@wisp","op":"status"}}'
        for number in range(EXCHANGES):
            if number % 10 == 9:
                call_id = bridge.send("socket_send_message",
                                      {"ip": "127.0.0.1", "port": closed_port, "message": request})
                wanted = {"err": "Failed to connect to server: Connection refused (os error 111)"}
            else:
                play = router.play_of(router.count)
                router.call_id = bridge.next_id + 1
                call_id = bridge.send("socket_send_message",
                                      {"ip": "127.0.0.1", "port": router.port, "message": request})
                wanted = router.expected(play, call_id)
            check(bridge.answers(1)[call_id], wanted, f"exchange {number}")
            samples.take(number + 1)
        all_flat &= samples.report(time.perf_counter() - started, EXCHANGES)

        samples = Samples("Wi-Fi scans leaving children", pid, SCANS)
        started = time.perf_counter()
        listing = None
        for number in range(SCANS):
            call_id = bridge.send("get_wifi_networks", {})
            answer = bridge.answers(1)[call_id]
            if listing is None:
                if "ok" not in answer or len(answer["ok"]) != 1:
                    raise RuntimeError(f"scan {number}: {str(answer)[:200]}")
                listing = {"ok": answer["ok"]}
            check(answer, listing, f"scan {number}")
            samples.take(number + 1)
        all_flat &= samples.report(time.perf_counter() - started, SCANS)
        for _ in range(50):
            if leftovers() == 0:
                break
            time.sleep(0.1)
        left = leftovers()
        print(f"{'':34} processes left by the scans: {left}")
        all_flat &= left == 0

        router = PlainRouter()
        samples = Samples("router exchanges by name", pid, LOOKUPS)
        started = time.perf_counter()
        for number in range(LOOKUPS):
            call_id = bridge.send("socket_send_message",
                                  {"ip": "localhost", "port": router.port, "message": request})
            check(bridge.answers(1)[call_id], {"ok": PlainRouter.REPLY}, f"lookup {number}")
            samples.take(number + 1)
        all_flat &= samples.report(time.perf_counter() - started, LOOKUPS)
        bridge.close()
    finally:
        if bridge.process.poll() is None:
            bridge.process.kill()
        sshd.stdin.close()
        sshd.wait(timeout=60)
        subprocess.run(["rm", "-rf", work])
    print("every call answered once; memory and descriptors", "flat" if all_flat else "NOT flat")
    sys.exit(0 if all_flat else 1)


if __name__ == "__main__":
    main()
