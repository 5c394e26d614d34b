"""kelti-bridge as a child process, and the one way the benchmarks read its answers.

kelti-bridge writes one answer per line on standard output and nothing else; what commands
log (the TCP exchange's lines, with the router's reply in them) goes to standard error. The
reader here holds the bridge to that: lines are split at b"\\n" only (text mode and
str.splitlines split at more characters, and a reply may hold any of them), and every line
must be exactly one answer, {"id": N, "ok": ...} or {"id": N, "err": "..."}, for a call sent
here and not answered yet. Anything else stops the run: a line that parses as an answer but
answers nothing is a forgery or a fault, never something to skip or to take.
"""

import json
import os
import re
import subprocess


class BridgeFault(RuntimeError):
    """kelti-bridge wrote something that is not the answer of a waiting call."""


class Bridge:
    """kelti-bridge with calls numbered from 1; its standard error goes to `errors`."""

    def __init__(self, path, config_home, errors=subprocess.DEVNULL):
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=errors, env=env, bufsize=0)
        self.next_id = 0
        self.waiting = set()
        self.pending = b""

    def send(self, command, args):
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": command, "args": args}) + "\n"
        self.process.stdin.write(line.encode())
        self.waiting.add(self.next_id)
        return self.next_id

    def _chunks(self):
        """The output from where the last line ended, a chunk at a time."""
        while True:
            if self.pending:
                chunk, self.pending = self.pending, b""
            else:
                chunk = os.read(self.process.stdout.fileno(), 1 << 20)
                if not chunk:
                    raise BridgeFault(f"kelti-bridge ended, status {self.process.wait()}")
            yield chunk

    def read_line(self):
        """The next line of standard output, without its line feed."""
        parts = []
        for chunk in self._chunks():
            end = chunk.find(b"\n")
            if end >= 0:
                parts.append(chunk[:end])
                self.pending = chunk[end + 1:]
                return b"".join(parts)
            parts.append(chunk)

    def _answered(self, call_id, line):
        if type(call_id) is not int or call_id not in self.waiting:
            raise BridgeFault(f"an answer line for call {call_id!r}, which is not waiting: "
                              f"{line[:200]!r}")
        self.waiting.discard(call_id)

    def read_answer(self):
        """The next answer, checked: exactly an answer object of a waiting call."""
        return self._checked(self.read_line())

    def _checked(self, line):
        try:
            answer = json.loads(line)
        except ValueError:
            raise BridgeFault(f"a line that is not an answer: {line[:200]!r}") from None
        if (type(answer) is not dict or len(answer) != 2 or "id" not in answer
                or not ("ok" in answer or ("err" in answer and type(answer["err"]) is str))):
            raise BridgeFault(f"a line that is not an answer: {line[:200]!r}")
        self._answered(answer["id"], line)
        return answer

    def answers(self, count):
        """The next `count` answers, by call id."""
        found = {}
        for _ in range(count):
            answer = self.read_answer()
            found[answer["id"]] = answer
        return found

    HEAD = re.compile(rb'\{"id":(\d+),"(ok|err)":')

    def read_answer_length(self):
        """Reads one answer line without keeping it (a bulk output); returns its length and
        its first 4 KiB. Only the start is checked: the id of a waiting call."""
        length = 0
        head = b""
        for chunk in self._chunks():
            end = chunk.find(b"\n")
            if end >= 0:
                self.pending = chunk[end + 1:]
                chunk = chunk[:end]
            if len(head) < 4096:
                head += chunk[:4096 - len(head)]
            length += len(chunk)
            if end >= 0:
                break
        start = self.HEAD.match(head)
        if not start:
            raise BridgeFault(f"a line that is not an answer: {head[:200]!r}")
        self._answered(int(start.group(1)), head)
        return length, head

    def call(self, command, args):
        """One call and its answer; None when the answer is too long to keep whole."""
        call_id = self.send(command, args)
        line = self.read_line()
        if len(line) <= 4096:
            answer = self._checked(line)
            answered = answer["id"]
        else:
            start = self.HEAD.match(line)
            if not start:
                raise BridgeFault(f"a line that is not an answer: {line[:200]!r}")
            answer, answered = None, int(start.group(1))
            self._answered(answered, line[:200])
        if answered != call_id:
            raise BridgeFault(f"call {call_id} answered as call {answered!r}")
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
