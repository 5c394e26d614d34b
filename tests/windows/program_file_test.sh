#!/usr/bin/env bash
# The program file as Windows and a technician meet it. Explorer, the Start menu, the taskbar
# and Apps & features take the first icon group, which must be kelti's own icon with all its
# sizes (wx's resources bring one of their own); File Properties and Task Manager read the
# version resource; and a copy started without the WebView2 loader beside it (as from
# inside its zip) says so, not that the runtime is missing. Needs WINEPREFIX made.
#   usage: program_file_test.sh PROGRAM.EXE ICON.ICO VERSION
set -euo pipefail
program="$1"
icon="$2"
version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "program_file_test: FAIL: $(basename "$program"): $*" >&2; failures=$((failures + 1)); }

# wrestool lists resources in the order of the file's resource directory, where Windows
# looks for the first group.
first_group="$(wrestool -l --type=14 "$program" | head -n 1)"
name="$(sed -n 's/.*--name=\([^ ]*\).*/\1/p' <<<"$first_group" | tr -d "'")"
[ "$name" = "AAA_KELTI_TOOL" ] || fail "the first icon group is [$first_group], not kelti's"

wrestool -x --type=14 --name="$name" "$program" >"$work/first.ico"
icotool -l "$work/first.ico" | sed 's/--index=[0-9]* //' | sort >"$work/first.list"
icotool -l "$icon" | sed 's/--index=[0-9]* //' | sort >"$work/icon.list"
if ! cmp -s "$work/first.list" "$work/icon.list"; then
  fail "the first icon group's images differ from $(basename "$icon"): $(diff "$work/icon.list" "$work/first.list" | tr '\n' ' ')"
fi
# The images themselves, byte for byte.
mkdir "$work/first" "$work/icon"
cp "$icon" "$work/icon.ico"
icotool -x -o "$work/first" "$work/first.ico"
icotool -x -o "$work/icon" "$work/icon.ico"
for image in "$work"/icon/*; do
  name="$(basename "$image")"
  cmp -s "$image" "$work/first/first_${name#icon_}" ||
    fail "image $(basename "$image") of the first icon group differs from the icon file"
done

# The version resource, in UTF-16 as Windows keeps it.
wrestool -x --raw --type=16 "$program" >"$work/version.res"
strings -el "$work/version.res" >"$work/version.txt"
for wanted in "ProductName" "kelti tool" "FileDescription" "CompanyName" "Kelti" "$version" \
  "$(basename "$program")"; do
  grep -qxF -- "$wanted" "$work/version.txt" || fail "the version resource has no \"$wanted\""
done

# Alone in a folder, as Explorer runs a program from inside a zip.
mkdir "$work/alone"
cp "$program" "$work/alone/"
status=0
timeout 60 wine "$work/alone/$(basename "$program")" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
[ "$status" -ne 124 ] || fail "the program alone did not end within 60 s"
[ "$status" -ne 0 ] || fail "the program alone ended with status 0"
grep -q "^kelti tool: fatal: WebView2Loader.dll is missing beside $(basename "$program")\. .*extract the whole folder" "$work/stderr" ||
  fail "the program alone did not name the missing loader: $(head -c 400 "$work/stderr")"

[ $failures -eq 0 ] || exit 1
echo "program_file_test: $(basename "$program"): kelti's icon ($(wc -l <"$work/icon.list") sizes) first, version $version, the missing loader named"
