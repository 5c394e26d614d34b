#!/usr/bin/env bash
# What the window's child processes inherit: the real program, started with descriptors
# open that a launcher might leave without close-on-exec (a file read, a file written and a
# pipe), runs its Wi-Fi scan with a stand-in nmcli first on the search path. The stand-in
# fails with the list of descriptors it holds, which comes back as the scan's error text;
# only the standard streams may be in it.
#
# usage: window_children.sh <kelti-tool-probe> <list_descriptors> <work folder>
set -uo pipefail
program="$1"
list_descriptors="$2"
work="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$work" && mkdir -p "$work/bin"
ln -s "$list_descriptors" "$work/bin/nmcli"
log="$work/program.out"
# shellcheck source=desktop.sh
source "$here/desktop.sh"
start_desktop

export KELTI_PROBE_SCRIPT="$here/children_probe.js"
# 7: a file read, 8: a file written, 9: a pipe's write end whose reader waits in the
# background. None is close-on-exec, so the program inherits them all.
exec 7</dev/null 8>"$work/held-open.txt" 9> >(cat >/dev/null)
PATH="$work/bin:$PATH" "$program" >"$log" 2>"$work/program.err" &
app=$!
exec 7<&- 8>&- 9>&-

if ! wait_for "$log" '^PROBE done' 90; then
  fail "the page did not report the scan"
  cat "$work/program.err"
  exit 1
fi
check "a scan's tool holds only the standard streams" \
  "Wi-Fi scan failed: nmcli exited with status 1 (open: 0 1 2)" "$(probe_line "$log" scan)"
finish "window children"
