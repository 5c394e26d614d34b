#!/usr/bin/env bash
# The Windows installer as a technician meets it, under Wine in a fresh prefix: a silent
# install puts the program, its WebView2 loader and the uninstaller into Program Files, a
# Start-menu entry and an Apps & features entry; the installed program, finding no WebView2
# runtime (Wine has none), ends at once with a non-zero status and its report, and opens no
# window; a silent uninstall takes away everything it installed and leaves the user's own
# files. The portable zip holds the same program. Then the folder the installer owns: its
# own folder inside whichever one is chosen, never a folder holding others' files, the
# earlier install's folder on a reinstall, which must hold its own files alone, and outside
# Program Files only new folders, each given to the administrators and locked down.
#   usage: installer_test.sh SETUP.EXE ZIP WORK_DIR
set -euo pipefail
setup="$(realpath "$1")"
zip="$(realpath "$2")"
work="$3"

# The window tests' desktop (Xvfb, a window manager, find_window) for the installer's pages.
# shellcheck source=tests/window/desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/../window/desktop.sh"
fail() { echo "installer_test: FAIL: $*" >&2; exit 1; }
note() { echo "installer_test: $*"; }

# The sums that the packages are handed on with (SHA256SUMS beside them) are theirs.
sums="$(dirname "$setup")/SHA256SUMS"
[ -f "$sums" ] || fail "no SHA256SUMS beside $setup"
for package in "$setup" "$zip"; do
  grep -qxF "$(cd "$(dirname "$package")" && sha256sum "$(basename "$package")")" "$sums" ||
    fail "SHA256SUMS does not hold the SHA-256 of $(basename "$package")"
done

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

# The value's text, or nothing when the value or the key is missing.
registry_value() {
  { wine reg query "$key" /v "$1" 2>/dev/null || true; } | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

# Wine's icacls changes nothing and answers 0, and Wine enforces no permissions: a stand-in
# takes its place. It writes each command line it gets to a log and ends with the status in
# KELTI_ICACLS_STATUS, so the test sees which folders the installer locks down, with what,
# and what the installer does when that fails.
cat >"$work/icacls.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
int main(void) {
  FILE* log = fopen(getenv("KELTI_ICACLS_LOG"), "a");
  if (log == NULL) return 90;
  fprintf(log, "%ls\n", GetCommandLineW());
  fclose(log);
  const char* status = getenv("KELTI_ICACLS_STATUS");
  return status ? atoi(status) : 0;
}
EOF
x86_64-w64-mingw32-gcc -O2 -o "$drive/windows/system32/icacls.exe" "$work/icacls.c"
export WINEDLLOVERRIDES="icacls.exe=n"
export KELTI_ICACLS_LOG='C:\icacls.log'
icacls_log="$drive/icacls.log"

note "silent install"
wine "$setup" /S
wineserver -w
for file in kelti-tool.exe WebView2Loader.dll kelti-tool-uninstall.exe; do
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
[ "$(registry_value UninstallString)" = '"C:\Program Files\kelti tool\kelti-tool-uninstall.exe"' ] ||
  fail "Apps & features: UninstallString is '$(registry_value UninstallString)'"
[ "$(registry_value InstallLocation)" = 'C:\Program Files\kelti tool' ] ||
  fail "Apps & features: InstallLocation is '$(registry_value InstallLocation)'"
# Program Files already lets only administrators change it.
[ ! -e "$icacls_log" ] || fail "the installer changed permissions in Program Files: $(cat "$icacls_log")"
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
  grep -q "kelti tool: fatal: The Microsoft Edge WebView2 Runtime is not installed" "$work/stderr" ||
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

# The Unix path of a path on drive C:.
unix_path() {
  local path="${1#C:\\}"
  echo "$drive/${path//\\//}"
}
# A silent install, its status on standard output. /D=FOLDER (for a custom folder) must be
# the last word and unquoted: the installer reads it to the end of its command line, and
# Wine would quote an argument holding a space, so the folder goes as separate words.
install() {
  local words=() status=0
  [ -z "${1:-}" ] || read -ra words <<<"/D=$1"
  wine "$setup" /S "${words[@]}" >&2 || status=$?
  wineserver -w
  echo "$status"
}
# A silent uninstall from FOLDER (a Windows path). The uninstaller runs from a copy of
# itself, which may still be finishing when wine returns: it deletes itself last but the
# folder.
uninstall() {
  local dir
  dir="$(unix_path "$1")"
  wine "$1\\kelti-tool-uninstall.exe" /S
  wineserver -w
  for _ in $(seq 50); do [ -e "$dir/kelti-tool-uninstall.exe" ] || break; sleep 0.2; done
  for _ in $(seq 10); do [ -e "$dir" ] || break; sleep 0.2; done
}
# Each file under a folder with its digest, to show that a folder is as it was.
contents() { (cd "$1" && find . -type f -exec sha256sum {} + | sort -k 2); }
# The one install this test expects, at FOLDER (a Windows path), or none if FOLDER is "".
expect_installed_at() {
  local location
  location="$(registry_value InstallLocation)"
  [ "$location" = "$1" ] || fail "Apps & features: InstallLocation is '$location', not '$1'"
  if [ -n "$1" ]; then
    for file in kelti-tool.exe WebView2Loader.dll kelti-tool-uninstall.exe; do
      [ -f "$(unix_path "$1")/$file" ] || fail "$file is not in $1"
    done
    [ -f "$shortcut" ] || fail "no Start-menu entry"
  else
    [ ! -e "$shortcut" ] || fail "a Start-menu entry is there without an install"
  fi
  [ "$1" = 'C:\Program Files\kelti tool' ] || [ ! -e "$install_dir" ] ||
    fail "a second copy in Program Files\\kelti tool"
}
# The installer's calls of icacls since the last look, one a line: "FOLDER: owner" for
# /setowner to the administrators over the folder's tree, "FOLDER: rule" for Program Files'
# rule; any other call fails the test. The log is emptied.
icacls_calls() {
  local owner='/setowner *S-1-5-32-544 /T'
  local rule='/inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  [ -e "$icacls_log" ] || return 0
  tr -d '\r' <"$icacls_log" | while read -r line; do
    [[ "$line" == '"C:\windows\system32\icacls.exe" "'* ]] || fail "icacls was run as: $line"
    local rest="${line#*icacls.exe\" \"}"
    local folder="${rest%%\" /*}"
    case "${rest#"$folder\" "}" in
      "$owner") echo "$folder: owner" ;;
      "$rule") echo "$folder: rule" ;;
      *) fail "icacls was run as: $line" ;;
    esac
  done
  rm "$icacls_log"
}
# The folders the installer locked down since the last look, joined by "|", outermost first:
# each given to the administrators, then set to the rule, before the next one.
locked_down() {
  local calls folders=() line
  calls="$(icacls_calls)"
  while read -r line; do
    [ -n "$line" ] || continue
    if [[ "$line" == *': owner' ]]; then
      folders+=("${line%: owner}")
    else
      [ "${#folders[@]}" -gt 0 ] && [ "$line" = "${folders[-1]}: rule" ] ||
        fail "icacls set the rule before the owner: $(echo "$calls" | paste -sd '|')"
    fi
  done <<<"$calls"
  [ "$(echo "$calls" | grep -c ': rule$')" = "${#folders[@]}" ] ||
    fail "a folder was given to the administrators without the rule: $(echo "$calls" | paste -sd '|')"
  (IFS='|'; echo "${folders[*]}")
}

note "silent uninstall; the user's trusted host keys stay"
mkdir -p "$appdata/kelti-tool"
echo "[127.0.0.1]:2222 ssh-ed25519 AAAA" >"$appdata/kelti-tool/known_hosts"
uninstall 'C:\Program Files\kelti tool'
[ ! -e "$install_dir" ] || { ls -la "$install_dir" >&2; fail "Program Files\\kelti tool is still there"; }
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
[ -z "$(registry_value DisplayName)" ] || fail "the Apps & features entry is still there"
[ -f "$appdata/kelti-tool/known_hosts" ] || fail "the user's known_hosts was removed"

note "outside Program Files a folder that exists already is refused, and nothing is written"
mkdir -p "$drive/tools"
printf 'another program\n' >"$drive/tools/uninstall.exe"
before="$(contents "$drive/tools")"
for chosen in 'C:\tools' 'C:\tools\sub'; do
  status="$(install "$chosen")"
  [ "$status" != 0 ] || fail "the install into $chosen was not refused"
  [ "$(contents "$drive/tools")" = "$before" ] || fail "the refused install into $chosen wrote into C:\\tools"
  expect_installed_at ''
  [ -z "$(icacls_calls)" ] || fail "the refused install into $chosen changed permissions"
done
note "refused with status $status"

note "a new folder: each folder on its path made and locked down, outermost first, and remembered"
[ "$(install 'C:\kelti\tools')" = 0 ] || fail "the install into C:\\kelti\\tools failed"
expect_installed_at 'C:\kelti\tools\kelti tool'
[ "$(locked_down)" = 'C:\kelti|C:\kelti\tools|C:\kelti\tools\kelti tool' ] ||
  fail "C:\\kelti and the folders below it were not all locked down"
[ "$(registry_value CreatedFolder)" = 'C:\kelti' ] || fail "Apps & features: CreatedFolder is '$(registry_value CreatedFolder)'"
# A reinstall finds the folder by itself, or is given it, and locks the same folders again.
[ "$(install)" = 0 ] || fail "the reinstall failed"
expect_installed_at 'C:\kelti\tools\kelti tool'
[ "$(locked_down)" = 'C:\kelti|C:\kelti\tools|C:\kelti\tools\kelti tool' ] ||
  fail "the reinstall did not lock down its folders again"
[ "$(install 'C:\kelti\tools\kelti tool')" = 0 ] || fail "the reinstall naming the product's folder failed"
expect_installed_at 'C:\kelti\tools\kelti tool'
[ ! -e "$drive/kelti/tools/kelti tool/kelti tool" ] || fail "the product folder was appended twice"
locked_down >/dev/null
status="$(install 'C:\elsewhere')"
[ "$status" != 0 ] || fail "a second install into C:\\elsewhere was not refused"
[ ! -e "$drive/elsewhere" ] || fail "the refused install made C:\\elsewhere"
expect_installed_at 'C:\kelti\tools\kelti tool'
[ -z "$(icacls_calls)" ] || fail "the refused install changed permissions"
note "a second install elsewhere is refused with status $status"

note "an update keeps nothing it does not install: a file that someone added is refused"
for added in version.dll uninstall.exe; do
  printf 'planted\n' >"$drive/kelti/tools/kelti tool/$added"
  before="$(contents "$drive/kelti")"
  status="$(install)"
  [ "$status" != 0 ] || fail "the update over a folder holding $added was not refused"
  [ "$(contents "$drive/kelti")" = "$before" ] || fail "the refused update wrote into its folder"
  [ -z "$(icacls_calls)" ] || fail "the refused update changed permissions"
  rm "$drive/kelti/tools/kelti tool/$added"
done
[ "$(install)" = 0 ] || fail "the update failed once the folder held its own files alone"
locked_down >/dev/null
note "refused with status $status"

note "the uninstall removes the folders it made, once empty, and leaves what others put there"
printf 'notes\n' >"$drive/kelti/notes.txt"
uninstall 'C:\kelti\tools\kelti tool'
expect_installed_at ''
[ ! -e "$drive/kelti/tools" ] || { ls -laR "$drive/kelti" >&2; fail "C:\\kelti\\tools is still there"; }
[ "$(cat "$drive/kelti/notes.txt")" = notes ] || fail "the uninstall took notes.txt from C:\\kelti"
rm -r "$drive/kelti"

note "the product's folder right below a drive's root: the one folder made and locked down"
[ "$(install 'C:\kelti tool')" = 0 ] || fail "the install into C:\\kelti tool failed"
expect_installed_at 'C:\kelti tool'
[ "$(locked_down)" = 'C:\kelti tool' ] || fail "C:\\kelti tool was not locked down alone"
uninstall 'C:\kelti tool'
expect_installed_at ''
[ ! -e "$drive/kelti tool" ] || fail "C:\\kelti tool is still there"

note "a folder holding others' files is refused, and nothing is written"
mkdir -p "$drive/busy/kelti tool"
printf 'notes\n' >"$drive/busy/kelti tool/notes.txt"
before="$(contents "$drive/busy")"
for chosen in 'C:\busy' 'C:\busy\kelti tool'; do
  status="$(install "$chosen")"
  [ "$status" != 0 ] || fail "the install into $chosen was not refused"
  [ "$(contents "$drive/busy")" = "$before" ] || fail "the refused install into $chosen wrote into it"
  expect_installed_at ''
  [ -z "$(icacls_calls)" ] || fail "the refused install into $chosen changed permissions"
done
note "refused with status $status"

note "a folder whose permissions cannot be set: the install fails and leaves nothing"
status="$(KELTI_ICACLS_STATUS=5 install 'C:\locked')"
[ "$status" != 0 ] || fail "the install went on after icacls failed"
[ ! -e "$drive/locked" ] || { ls -laR "$drive/locked" >&2; fail "the failed install left C:\\locked"; }
expect_installed_at ''
[ "$(icacls_calls)" = 'C:\locked: owner' ] || fail "the install did not stop at the first failure"
note "the failed install ended with status $status"

note "an install by an earlier installer, with its uninstall.exe, is replaced in place"
old='C:\Program Files\kelti tool'
mkdir -p "$(unix_path "$old")"
printf 'old program\n' >"$(unix_path "$old")/kelti-tool.exe"
printf 'old uninstaller\n' >"$(unix_path "$old")/uninstall.exe"
wine reg add "$key" /v InstallLocation /d "$old" /f >/dev/null
wine reg add "$key" /v UninstallString /d "\"$old\\uninstall.exe\"" /f >/dev/null
[ "$(install)" = 0 ] || fail "the install over the earlier one failed"
expect_installed_at "$old"
[ ! -e "$(unix_path "$old")/uninstall.exe" ] || fail "the earlier installer's uninstall.exe is still there"
[ -z "$(icacls_calls)" ] || fail "the install changed permissions in Program Files"
uninstall "$old"
[ ! -e "$(unix_path "$old")" ] || { ls -la "$(unix_path "$old")" >&2; fail "$old is still there"; }
expect_installed_at ''

note "an earlier installer's install outside Program Files, whose folders no one locked down, is refused"
old='C:\old\kelti tool'
mkdir -p "$(unix_path "$old")"
printf 'old program\n' >"$(unix_path "$old")/kelti-tool.exe"
printf 'old uninstaller\n' >"$(unix_path "$old")/kelti-tool-uninstall.exe"
wine reg add "$key" /v InstallLocation /d "$old" /f >/dev/null
before="$(contents "$drive/old")"
status="$(install)"
[ "$status" != 0 ] || fail "the update over $old was not refused"
[ "$(contents "$drive/old")" = "$before" ] || fail "the refused update wrote into $old"
[ -z "$(icacls_calls)" ] || fail "the refused update changed permissions"
wine reg delete "$key" /f >/dev/null
rm -r "$drive/old"
note "refused with status $status"

note "the installer's pages: a typed folder that is refused keeps the page, one that is taken gets"
note "the product's folder, and Finish with \"Start kelti tool\" starts the installed program"
start_desktop
trap 'end_desktop; wineserver -k 2>/dev/null || true' EXIT
# A Wine server started without a display keeps a desktop that can show no window.
wineserver -w
setup_windows() { xdotool search --onlyvisible --name '^kelti tool Setup' 2>/dev/null | wc -l; }
wait_for_setup_windows() {
  local deadline=$((SECONDS + 60))
  until [ "$(setup_windows)" = "$1" ]; do
    [ $SECONDS -lt $deadline ] || { screenshot "setup-windows"; fail "$2"; }
    sleep 0.2
  done
}
wine "$setup" >/dev/null 2>&1 &
setup_pid=$!
find_window '^kelti tool Setup' 60 --onlyvisible >/dev/null || fail "the installer showed no window"
before="$(contents "$drive/busy")"
xdotool key ctrl+a type 'C:\busy'
xdotool key Return
wait_for_setup_windows 2 "no box refused C:\\busy"
screenshot "installer-refused"
[ "$(contents "$drive/busy")" = "$before" ] || fail "the refused folder was written into"
xdotool key Return
wait_for_setup_windows 1 "the refusal's box did not close"
xdotool key ctrl+a type 'C:\picked'
# Install, the box about the missing WebView2 runtime, the finish page: Return on each,
# while the installer runs. Its last page starts the program and ends it at once, so no
# Return reaches the program's own box.
deadline=$((SECONDS + 120))
while kill -0 "$setup_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { screenshot "installer-stuck"; fail "the installer did not end"; }
  xdotool key Return
  sleep 1
done
expect_installed_at 'C:\picked\kelti tool'
[ "$(locked_down)" = 'C:\picked|C:\picked\kelti tool' ] ||
  fail "C:\\picked and its kelti tool were not both locked down"
# Wine has no WebView2 runtime: the started program says so in its box, titled kelti tool.
find_window '^kelti tool$' 60 --onlyvisible >/dev/null || fail "Finish did not start kelti tool"
screenshot "installer-started-program"
pgrep -af 'picked.kelti tool.kelti-tool\.exe' >/dev/null || fail "the started program is not the installed one"
note "passed"
