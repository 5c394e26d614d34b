#!/usr/bin/env bash
# The Windows installer as a technician meets it, under Wine in a fresh prefix: a silent
# install puts the program, its WebView2 loader and the uninstaller into Program Files, a
# Start-menu entry and an Apps & features entry; the installed program, finding no WebView2
# runtime (Wine has none), ends at once with a non-zero status and its report, and opens no
# window; a silent uninstall takes away everything it installed and leaves the user's own
# files. The portable zip holds the same program.
#   usage: installer_test.sh SETUP.EXE ZIP WORK_DIR
set -euo pipefail
setup="$(realpath "$1")"
zip="$(realpath "$2")"
work="$3"

fail() { echo "installer_test: FAIL: $*" >&2; exit 1; }
note() { echo "installer_test: $*"; }

rm -rf "$work"
mkdir -p "$work"
work="$(realpath "$work")"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No display: a program that tried to open any window (the console's, a message box, an
# old engine's) would be refused by Wine and say so.
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null || true' EXIT

wineboot --init >/dev/null 2>&1 || true
wineserver -w || true
drive="$WINEPREFIX/drive_c"
install_dir="$drive/Program Files/kelti tool"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/kelti tool.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kelti-tool'
appdata="$drive/users/$(id -un)/AppData/Roaming"

registry_value() {
  wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

note "silent install"
wine "$setup" /S
wineserver -w
for file in kelti-tool.exe WebView2Loader.dll uninstall.exe; do
  [ -f "$install_dir/$file" ] || fail "$file was not installed into Program Files\\kelti tool"
done
[ -f "$shortcut" ] || fail "no Start-menu entry \"kelti tool\""
[ "$(registry_value DisplayName)" = "kelti tool" ] || fail "Apps & features: no DisplayName"
version="$(registry_value DisplayVersion)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Apps & features: DisplayVersion is '$version'"
[ "$(registry_value Publisher)" = "Kelti" ] || fail "Apps & features: no Publisher"
[[ "$(registry_value DisplayIcon)" == *'kelti-tool.exe,0' ]] || fail "Apps & features: no DisplayIcon"
size="$(registry_value EstimatedSize)"
[[ "$size" =~ ^0x[0-9a-f]+$ ]] && [ "$((size))" -gt 1000 ] || fail "Apps & features: EstimatedSize is '$size'"
[[ "$(registry_value UninstallString)" == *'uninstall.exe"' ]] || fail "Apps & features: no UninstallString"
note "installed version $version, $((size)) KiB, with its Start-menu entry and uninstaller"

# Apart from the WebView2 loader, which wx loads at run time, the program needs nothing that
# Windows does not bring: every DLL it imports is one of the system's own.
while read -r dll; do
  found="$(find "$drive/windows/system32" -maxdepth 1 -iname "$dll" | head -n 1)"
  [ -n "$found" ] || fail "kelti-tool.exe imports $dll, which is not a system DLL"
done < <(x86_64-w64-mingw32-objdump -p "$install_dir/kelti-tool.exe" | sed -n 's/^\s*DLL Name: //p')
note "kelti-tool.exe imports system DLLs only"

# The installed program without a WebView2 runtime: a bound of a minute, far above the few
# seconds it takes, so that a program waiting on a window or a box fails here.
check_missing_runtime() {
  local program="$1" status=0 started ended
  started=$(date +%s)
  timeout 60 wine "$program" >"$work/stdout" 2>"$work/stderr" || status=$?
  ended=$(date +%s)
  [ "$status" -ne 124 ] || fail "$program did not end within 60 s"
  [ "$status" -ne 0 ] || fail "$program ended with status 0 without a web view"
  grep -q "kelti tool: fatal: the Microsoft Edge WebView2 Runtime is not installed" "$work/stderr" ||
    { cat "$work/stderr" >&2; fail "$program wrote no fatal report naming the missing runtime"; }
  grep -q "developer.microsoft.com/microsoft-edge/webview2" "$work/stderr" ||
    fail "the report does not say where to get the runtime"
  if grep -qi "no driver could be loaded\|nodrv_CreateWindow\|explorer.*display" "$work/stderr"; then
    cat "$work/stderr" >&2
    fail "$program tried to open a window"
  fi
  note "$(basename "$program"): status $status after $((ended - started)) s, report: $(head -n 1 "$work/stderr")"
}
check_missing_runtime "C:\\Program Files\\kelti tool\\kelti-tool.exe"

note "the portable zip"
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
portable="$(find "$work/zip" -name kelti-tool.exe)"
[ -n "$portable" ] || fail "the zip holds no kelti-tool.exe"
[ -f "$(dirname "$portable")/WebView2Loader.dll" ] || fail "the zip holds no WebView2Loader.dll beside the program"
check_missing_runtime "$portable"

note "silent uninstall; the user's trusted host keys stay"
mkdir -p "$appdata/kelti-tool"
echo "[127.0.0.1]:2222 ssh-ed25519 AAAA" >"$appdata/kelti-tool/known_hosts"
wine "C:\\Program Files\\kelti tool\\uninstall.exe" /S
wineserver -w
# The uninstaller runs from a copy of itself, which may still be finishing.
for _ in $(seq 50); do [ -e "$install_dir" ] || break; sleep 0.2; done
[ ! -e "$install_dir" ] || { ls -la "$install_dir" >&2; fail "Program Files\\kelti tool is still there"; }
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
[ -z "$(registry_value DisplayName)" ] || fail "the Apps & features entry is still there"
[ -f "$appdata/kelti-tool/known_hosts" ] || fail "the user's known_hosts was removed"
note "passed"
