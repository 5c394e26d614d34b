#!/usr/bin/env bash
# The real program in a real window: Xvfb with openbox, the console from the asset table,
# calls through the real bridge, the native confirm dialog answered with xdotool, window
# geometry, the page kept on its own origin, and a clean exit when the window is closed.
#
# usage: window_smoke.sh <kelti-tool-probe> <work folder>
set -uo pipefail
program="$1"
work="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$work" && mkdir -p "$work"
log="$work/program.out"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check <description> <expected> <actual>
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}
# wait_for <pattern> <seconds>: waits until the program's output holds a line matching it.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -q -- "$1" "$log" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}
probe_line() { grep -m1 -- "^PROBE $1" "$log" | sed "s/^PROBE $1 \{0,1\}//"; }

display=""
for n in $(seq 90 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 0.5

cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  kill "$wm" "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export KELTI_PROBE_SCRIPT="$here/probe.js"
export NO_AT_BRIDGE=1
"$program" >"$log" 2>"$work/program.err" &
app=$!

if ! wait_for '^PROBE loaded' 60; then
  fail "the page did not load and report through the bridge"
  cat "$work/program.err"
  exit 1
fi
check "console served from the app origin" "kelti://localhost/ title=Kelti Tool" "$(probe_line loaded)"
check "unknown command" "command ssh_Connect not found" "$(probe_line unknown-command)"
check "undecodable argument" \
  'invalid args `port` for command `ssh_connect`: invalid type: string "22", expected u16' \
  "$(probe_line bad-args)"

window=$(xdotool search --sync --limit 1 --name '^kelti tool$')
state=$(xprop -id "$window" _NET_WM_STATE)
case "$state" in
  *MAXIMIZED_VERT*MAXIMIZED_HORZ* | *MAXIMIZED_HORZ*MAXIMIZED_VERT*) echo "ok: starts maximized" ;;
  *) fail "window is not maximized: $state" ;;
esac

wait_for '^PROBE inline' 20 || fail "no report on inline script"
check "injected inline script and handler do not run" "no" "$(probe_line inline)"

answer_dialog() { # answer_dialog <key>
  local dialog
  dialog=$(timeout 20 xdotool search --sync --limit 1 --name '^keltiTool$') || { fail "no dialog"; return; }
  sleep 0.5
  import -window root "$work/dialog-$1.png" 2>/dev/null
  xdotool windowactivate --sync "$dialog" 2>/dev/null
  xdotool key --clearmodifiers "$1"
}
wait_for '^PROBE confirm-asking ok' 20 && answer_dialog Return
wait_for '^PROBE confirm ' 20 || fail "confirm (Ok) got no answer"
check "confirm answered Ok" "true" "$(grep -m1 '^PROBE confirm ' "$log" | sed 's/^PROBE confirm //')"
wait_for '^PROBE confirm-asking escape' 20 && answer_dialog Escape
wait_for '^PROBE confirm false' 20 && echo "ok: confirm dismissed with Escape gives false" ||
  fail "confirm (Escape) did not answer false"

wait_for '^PROBE done' 30 || fail "probe did not finish"
check "navigation away from the console is refused" "kelti://localhost/" "$(probe_line still)"

import -window root "$work/window-maximized.png" 2>/dev/null

wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
sleep 1
size=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
check "restored client area" "800x600" "$size"
import -window root "$work/window-restored.png" 2>/dev/null

wmctrl -i -c "$window"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  fail "the program did not end when its window was closed"
else
  wait "$app"
  check "exit status after closing the window" "0" "$?"
fi
app=""

echo "screenshots in $work"
if [ $failures -ne 0 ]; then
  echo "--- program output"; cat "$log"; echo "--- program errors"; tail -20 "$work/program.err"
  exit 1
fi
echo "window smoke: all checks passed"
