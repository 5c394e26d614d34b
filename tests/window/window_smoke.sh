#!/usr/bin/env bash
# The real program in a real window: Xvfb with openbox, the console from the asset table,
# calls through the real bridge, the native confirm dialog answered with xdotool, window
# geometry, the page kept on its own origin, and a clean exit when the window is closed.
#
# usage: window_smoke.sh <kelti-tool-probe> <work folder> [without-helper]
#
# Large answers reach the page through the program's helper in the web process, found beside
# the program. With "without-helper" the program runs from a copy in a folder of its own,
# without the helper: large answers are then fetched, and the run ends after those checks.
set -uo pipefail
program="$1"
work="$2"
mode="${3:-with-helper}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$work" && mkdir -p "$work"
if [ "$mode" = without-helper ]; then
  mkdir -p "$work/alone" && cp "$program" "$work/alone/" && program="$work/alone/$(basename "$program")"
fi
log="$work/program.out"
# shellcheck source=desktop.sh
source "$here/desktop.sh"
start_desktop

export KELTI_PROBE_SCRIPT="$here/probe.js"
"$program" >"$log" 2>"$work/program.err" &
app=$!

if ! wait_for "$log" '^PROBE loaded' 60; then
  fail "the page did not load and report through the bridge"
  cat "$work/program.err"
  exit 1
fi
wait_for "$log" '^PROBE bad-args' 20
check "console served from the app origin" "kelti://localhost/ title=Kelti Tool" "$(probe_line "$log" loaded)"
check "unknown command" "command ssh_Connect not found" "$(probe_line "$log" unknown-command)"
check "undecodable argument" \
  'invalid args `port` for command `ssh_connect`: invalid type: string "22", expected u16' \
  "$(probe_line "$log" bad-args)"

wait_for "$log" '^PROBE small-output' 60 || fail "no report on answers of every size"
check "a large answer arrives byte for byte" "exact" "$(probe_line "$log" large-output)"
check "a small answer comes in its script" "exact fetches 0" "$(probe_line "$log" small-output)"
if [ "$mode" = without-helper ]; then
  check "without the helper a large answer is one fetched body" "1" "$(probe_line "$log" large-output-fetches)"
  check "a body is served once" "refused" "$(probe_line "$log" large-output-again)"
  grep -q "the page helper is not installed" "$work/program.err" && echo "ok: the missing helper is reported" ||
    fail "the missing helper is not reported"
  [ $failures -eq 0 ] || { echo "--- program errors"; tail -20 "$work/program.err"; exit 1; }
  echo "window smoke without the helper: all checks passed"
  exit 0
fi
check "a large answer comes through the helper, not a fetch" "0" "$(probe_line "$log" large-output-fetches)"

wait_for "$log" '^PROBE oversized-call' 30 || fail "no report on refused messages"
check "a 60 MiB message is refused unread" "kelti bridge: a call message larger than 1 MiB is refused" \
  "$(probe_line "$log" oversized-message)"
check "a lone surrogate is refused, not mangled" \
  "kelti bridge: a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is refused: it is not Unicode text" \
  "$(probe_line "$log" lone-surrogate-message)"
check "the page refuses an over-long call itself" "a call message larger than 1 MiB is refused" \
  "$(probe_line "$log" oversized-call)"

window=$(find_window '^kelti tool$' 60) || fail "no window titled \"kelti tool\" was mapped"
state=$(xprop -id "$window" _NET_WM_STATE)
case "$state" in
  *MAXIMIZED_VERT*MAXIMIZED_HORZ* | *MAXIMIZED_HORZ*MAXIMIZED_VERT*) echo "ok: starts maximized" ;;
  *) fail "window is not maximized: $state" ;;
esac

wait_for "$log" '^PROBE inline' 20 || fail "no report on inline script"
check "injected inline script and handler do not run" "no" "$(probe_line "$log" inline)"

# Cancel is the default button: Enter and Escape answer false, Ok must be chosen.
wait_for "$log" '^PROBE confirm-asking ok' 20 && answer_dialog "shift+Tab Return" dialog-ok
wait_for "$log" '^PROBE confirm-ok ' 20 || fail "confirm (Ok) got no answer"
check "confirm answered Ok" "true" "$(probe_line "$log" confirm-ok)"
wait_for "$log" '^PROBE confirm-asking enter' 20 && answer_dialog Return dialog-enter
wait_for "$log" '^PROBE confirm-enter ' 20 || fail "confirm (Enter) got no answer"
check "confirm answered with Enter gives false" "false" "$(probe_line "$log" confirm-enter)"
wait_for "$log" '^PROBE confirm-asking escape' 20 && answer_dialog Escape dialog-escape
wait_for "$log" '^PROBE confirm-escape ' 20 || fail "confirm (Escape) got no answer"
check "confirm dismissed with Escape gives false" "false" "$(probe_line "$log" confirm-escape)"

wait_for "$log" '^PROBE done' 30 || fail "probe did not finish"
check "navigation away from the console is refused" "kelti://localhost/" "$(probe_line "$log" still)"

screenshot window-maximized

wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
sleep 1
size=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
check "restored client area" "800x600" "$size"
screenshot window-restored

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
finish "window smoke"
