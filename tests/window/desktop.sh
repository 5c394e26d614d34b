# Shared by the window tests: a private X display with a window manager, the program's
# probe output, dialogs answered with xdotool, and screenshots. Source it; set `work` first,
# and `app` to the program's process once it runs.

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check <description> <expected> <actual>
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}

# own_network <script> [its arguments]: runs the script again from its start in a network
# namespace of its own, where only loopback exists, so that the fixed ports the demo's console
# is built with are free even while a demo (scripts/run) or another test holds them outside.
# Call it before the script starts anything. Where the machine gives no namespace (neither
# root nor unprivileged user namespaces) it says so and returns 1, and the script runs in the
# shared network.
own_network() {
  if [ -n "${KELTI_OWN_NETWORK:-}" ]; then
    PATH="$PATH:/usr/sbin:/sbin" ip link set lo up && return 0
    echo "FAIL: loopback does not come up in the test's own network namespace"
    exit 1
  fi
  local isolate
  for isolate in "unshare --net" "unshare --user --map-root-user --net"; do
    # shellcheck disable=SC2086 # the words of one command
    if $isolate true 2>/dev/null; then exec $isolate -- env KELTI_OWN_NETWORK=1 bash "$@"; fi
  done
  echo "note: no network namespace here; the test shares the machine's ports"
  return 1
}

# start_desktop: Xvfb on a free display, then openbox (which maximizes and restores windows).
# When the script ends, so do the desktop, the program and any process in `companions`.
start_desktop() {
  local n
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY=":$n"; break; fi
  done
  export DISPLAY
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  desktop_pids="$!"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >"$work/openbox.log" 2>&1 &
  desktop_pids="$desktop_pids $!"
  sleep 0.5
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
  export NO_AT_BRIDGE=1
  trap end_desktop EXIT
}
end_desktop() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  # shellcheck disable=SC2086 # lists of process ids
  kill ${companions:-} $desktop_pids 2>/dev/null
  wait 2>/dev/null
}

# finish <test name>: the verdict; after a failure, what the program wrote.
finish() {
  if [ $failures -ne 0 ]; then
    echo "--- program output"; cat "$log"; echo "--- program errors"; tail -20 "$work/program.err"
    exit 1
  fi
  echo "$1: all checks passed"
}

# wait_for <file> <pattern> <seconds>: waits until the file holds a line matching the pattern.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.1
  done
}
# probe_line <file> <key>: the rest of the first "PROBE <key> ..." line.
probe_line() { grep -m1 -- "^PROBE $2" "$1" | sed "s/^PROBE $2 \{0,1\}//"; }

# find_window <title pattern> <seconds> [--onlyvisible]: the first window whose title matches.
# xdotool ends on an X error when a window it is looking at goes away, which the toolkit's
# short-lived windows at start-up do, so one failed search is asked again until the deadline.
find_window() {
  local deadline=$((SECONDS + $2))
  until xdotool search ${3:+"$3"} --limit 1 --name "$1" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}

screenshot() { import -window root "$work/$1.png" 2>/dev/null; }

# answer_dialog <keys> [screenshot name]: presses the keys, one after the other, in the native
# dialog "keltiTool". Cancel is its default button: "Return" or "Escape" cancel, and
# "shift+Tab Return" moves to Ok and chooses it.
answer_dialog() {
  local dialog key
  dialog=$(find_window '^keltiTool$' 20) || {
    fail "no dialog appeared"
    return 1
  }
  sleep 0.5
  [ -n "${2:-}" ] && screenshot "$2"
  xdotool windowactivate --sync "$dialog" 2>/dev/null
  for key in $1; do
    xdotool key --clearmodifiers "$key"
    sleep 0.2
  done
}
