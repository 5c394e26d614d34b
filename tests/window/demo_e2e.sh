#!/usr/bin/env bash
# The whole program end to end: the demo build in a real window (Xvfb, openbox) against
# kelti-sim on loopback. A probe in the page clicks through every page as a technician
# would; this script answers the native dialogs, takes a screenshot of every page and
# checks what the pages showed and what the simulator did.
#
# The demo's console reaches the simulator on the fixed ports it was built with, so the test
# runs in a network of its own (see own_network) where a demo running beside it holds none.
#
# usage: demo_e2e.sh <kelti-tool-probe> <kelti-sim> <work folder>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=desktop.sh
source "$here/desktop.sh"
own_network "$here/demo_e2e.sh" "$@"
program="$1"
simulator="$2"
work="$3"
rm -rf "$work" && mkdir -p "$work"
log="$work/program.out"

# The demo's endpoints come from console/.env.loopback, the build profile of the demo's console
# (the simulator listens on 127.0.0.1 only, which that profile names).
# shellcheck source=../../console/.env.loopback
source "$here/../../console/.env.loopback"
password="demo-$RANDOM-$RANDOM"
KELTI_SIM_PASSWORD="$password" "$simulator" --host-key-dir "$work/sim-key" --ssh-port "$VITE_ROVER_PORT" \
  --router-port "$VITE_ROUTER_PORT" --download-speed 24000 >"$work/sim.out" 2>"$work/sim.log" &
companions=$!
start_desktop
if ! wait_for "$work/sim.out" '^ready' 20; then
  echo "FAIL: the simulator did not start (ports $VITE_ROVER_PORT and $VITE_ROUTER_PORT must be free)"
  cat "$work/sim.log"
  exit 1
fi

{ printf 'window.__probePassword = %s;\n' "\"$password\""; cat "$here/demo_probe.js"; } >"$work/probe.js"
export KELTI_PROBE_SCRIPT="$work/probe.js"
# The diagnostic log's folder, in the work folder where the password check below looks.
XDG_STATE_HOME="$work/state" "$program" >"$log" 2>"$work/program.err" &
app=$!

# Serve the probe's requests until it is done.
handled=0
deadline=$((SECONDS + 300))
while [ $SECONDS -lt $deadline ]; do
  mapfile -t lines < <(grep '^PROBE ' "$log" 2>/dev/null)
  while [ $handled -lt ${#lines[@]} ]; do
    line="${lines[$handled]}"
    handled=$((handled + 1))
    echo "${line#PROBE }"
    case "$line" in
      "PROBE shot "*) screenshot "${line#PROBE shot }" ;;
      "PROBE save "*)
        # The system's save dialog: its name field holds the default name, selected.
        if dialog=$(find_window '^Save support file$' 20); then
          xdotool windowactivate --sync "$dialog" 2>/dev/null
          sleep 0.5
          screenshot "dialog-save"
          xdotool key --clearmodifiers ctrl+a
          xdotool type --delay 20 "$work/kelti-tool-support-demo.txt"
          xdotool key --clearmodifiers Return
        else
          fail "no save dialog appeared"
        fi
        ;;
      "PROBE dialog "*)
        read -r name keys <<<"${line#PROBE dialog }"
        answer_dialog "${keys:-Return}" "dialog-$name"
        ;;
      "PROBE done" | "PROBE failed"*) break 2 ;;
    esac
  done
  kill -0 "$app" 2>/dev/null || { fail "the program ended early"; break; }
  sleep 0.1
done

grep -q '^PROBE done' "$log" || fail "the walk through the pages did not finish: $(probe_line "$log" failed)"
# A wrong password: the page says only that the connection failed; the Diagnostics view shows
# the rover's refusal with its time.
case "$(probe_line "$log" wrong-password)" in
  *[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]" | "*"Authentication failed"*)
    echo "ok: the view shows why the wrong password failed, with its time" ;;
  *) fail "wrong password in the view: $(probe_line "$log" wrong-password)" ;;
esac
# The demo's devices run here: the laptop's Wi-Fi is skipped, every other step passes.
check "connection check" "wifi=Skipped rover_reach=OK rover_ssh=OK rover_session=OK router=OK" \
  "$(probe_line "$log" check)"
check "support file saved" "yes" "$(probe_line "$log" saved)"
support="$work/kelti-tool-support-demo.txt"
for section in "Program: kelti tool" "== Last connection check ==" "[ok] Router:" \
  "== Trusted host keys ==" "error page: Error connecting to SSH:"; do
  grep -qF -- "$section" "$support" 2>/dev/null || fail "the support file lacks \"$section\""
done
grep -qF "error ssh: Connecting to " "$work/state/kelti-tool/logs/kelti-tool.log" 2>/dev/null ||
  fail "the diagnostic log's file lacks the refused connect"
check "identity in green" "KELTI-SIM-0001 thing=KELTI-SIM-0001" "$(probe_line "$log" identity)"
# Each figure keeps the unit of the rover's reply.
check "resources" "12G / 57G | CPU load (1 min average): 0.52 | 850Mi / 3.8Gi" \
  "$(probe_line "$log" figures)"
# Cancel is the deep clean question's default: Enter and Escape delete nothing.
check "deep clean question cancelled by Enter and Escape" "nothing" "$(probe_line "$log" deep-clean-cancelled)"
check "nothing deleted after a cancel" "12G / 57G" "$(probe_line "$log" figures-after-cancel | cut -d'|' -f1 | sed 's/ *$//')"
check "deep clean frees the disk" "9.0G / 57G" "$(probe_line "$log" figures-after-clean | cut -d'|' -f1 | sed 's/ *$//')"
# The simulator's hotspot is on channel 6, a good one: showing the page leaves it there.
check "the channel page leaves a good channel alone" "unknown" "$(probe_line "$log" channel-auto)"
case "$(probe_line "$log" channel-switched)" in
  *" badge light success") echo "ok: Switch Channel accepted" ;;
  *) fail "channel badge after Switch Channel: $(probe_line "$log" channel-switched)" ;;
esac
check "rover joins the known network" "Connected" "$(probe_line "$log" rover-wifi)"
check "rover has a default route" "Connected" "$(probe_line "$log" rover-wifi-status)"
check "rover 4G" "Turned On" "$(probe_line "$log" rover-4g)"
check "firmware target version" "2.10.0" "$(probe_line "$log" firmware-target)"
case "$(probe_line "$log" base-list)" in
  "Select your WiFi | "*KeltiYard*) echo "ok: base access point list" ;;
  *) fail "base access point list: $(probe_line "$log" base-list)" ;;
esac
check "base uplink" "Connected" "$(probe_line "$log" base-wifi)"
check "base 4G on" "Turned On button=Close 4G" "$(probe_line "$log" base-4g-on)"
check "base 4G off" "Turned Off button=Open 4G" "$(probe_line "$log" base-4g-off)"
check "logged out" "SN Not Match" "$(probe_line "$log" logged-out)"

wmctrl -c 'kelti tool'
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end when its window was closed"
app=""

# The rover's password went through the program and the simulator; no log may hold it (the
# probe that types it is no log).
leaks=$(grep -rlF --include='*.log' --include='*.out' --include='*.err' --include='*.txt' -- "$password" "$work")
[ -z "$leaks" ] || fail "the rover's password is in $(tr '\n' ' ' <<<"$leaks")"

echo "screenshots in $work"
if [ $failures -ne 0 ]; then
  echo "--- program errors"; tail -20 "$work/program.err"
  echo "--- simulator log"; tail -40 "$work/sim.log"
  exit 1
fi
echo "demo end to end: all checks passed"
