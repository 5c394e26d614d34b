#!/usr/bin/env bash
# The Windows programs end to end under Wine, their web view the stand-in WebView2 whose page
# is a real Chromium (tests/windows/standin/): test copies of kelti-tool-demo.exe and
# kelti-tool-probe.exe with the stand-in's WebView2Loader.dll beside them (never the package's
# folder), a private X display for the native dialogs, a fresh Wine prefix, and the scenarios
# of tests/windows/standin/ run by Playwright Test. The scenarios start kelti-sim themselves.
#
# The demo's console is built for the simulator on fixed ports (console/.env.loopback), which a
# demo running beside the tests may hold. So the whole run takes a network namespace of its
# own where the machine allows one (desktop.sh's own_network); elsewhere the demo walk needs
# those ports free, and says so when they are not.
#
# usage: standin_tests.sh <windows build folder> <linux build folder> [playwright test options]
#   (e.g. -g reload: only the scenarios whose title says "reload")
# Screenshots and logs: <windows build folder>/standin-tests/.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# shellcheck source=../window/desktop.sh
source "$root/tests/window/desktop.sh"
own_network "${BASH_SOURCE[0]}" "$@" || echo "standin_tests: the demo walk needs the demo's ports free"

[ $# -ge 2 ] || { echo "usage: standin_tests.sh <windows build folder> <linux build folder> [options]" >&2; exit 2; }
build="$(realpath "$1")"
linux_build="$(realpath "$2")"
shift 2
work="$build/standin-tests"
loader="${KELTI_STANDIN_LOADER:-$build/webview2-standin/WebView2Loader.dll}"
simulator="$linux_build/tools/kelti-sim/kelti-sim"
playwright="$root/console/node_modules/.bin/playwright"
for needed in "$build/kelti-tool-demo.exe" "$build/kelti-tool-probe.exe" "$loader" "$simulator" "$playwright"; do
  [ -e "$needed" ] || { echo "standin_tests: $needed is missing" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/programs" "$work/screenshots"
cp "$build/kelti-tool-demo.exe" "$build/kelti-tool-probe.exe" "$loader" "$work/programs/"
# The scenarios and the driver import Playwright from the console's dependencies.
ln -sfn ../../../console/node_modules "$root/tests/windows/standin/node_modules"

start_desktop
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
# The prefix's wineserver makes the programs' sockets: it must start in this namespace, and end
# with this script.
trap 'end_desktop; wineserver -k 2>/dev/null' EXIT
wineboot --init >"$work/wineboot.log" 2>&1 || true
wineserver -w || true

export KELTI_STANDIN_WORK="$work" KELTI_SIM="$simulator"
export KELTI_STANDIN_DEMO="$work/programs/kelti-tool-demo.exe"
export KELTI_STANDIN_PROBE="$work/programs/kelti-tool-probe.exe"
cd "$root"
"$playwright" test --config tests/windows/standin/playwright.config.ts "$@"
status=$?
echo "standin_tests: screenshots in $work/screenshots, logs in $work/runs"
exit "$status"
