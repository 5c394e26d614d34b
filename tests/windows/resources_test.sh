#!/usr/bin/env bash
# What Windows shows of a program before it runs: Explorer, the Start menu, the taskbar and
# Apps & features take the first icon group, which must be kelti's own icon with all its
# sizes (wx's resources bring one of their own), and File Properties and Task Manager read
# the version resource.
#   usage: resources_test.sh PROGRAM.EXE ICON.ICO VERSION
set -euo pipefail
program="$1"
icon="$2"
version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "resources_test: FAIL: $(basename "$program"): $*" >&2; failures=$((failures + 1)); }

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
wrestool -x --type=16 "$program" >"$work/version.res"
strings -el "$work/version.res" >"$work/version.txt"
for wanted in "ProductName" "kelti tool" "FileDescription" "CompanyName" "Kelti" "$version" \
  "$(basename "$program")"; do
  grep -qxF -- "$wanted" "$work/version.txt" || fail "the version resource has no \"$wanted\""
done

[ $failures -eq 0 ] || exit 1
echo "resources_test: $(basename "$program"): kelti's icon ($(wc -l <"$work/icon.list") sizes) first, version $version"
