#!/usr/bin/env bash
# The Debian package as a user gets it: its files and control fields, the menu entry and
# AppStream metadata through their validators, lintian, then a real install with apt-get,
# the installed program started from its menu entry in a real window (Xvfb, openbox) and
# closed, and the package removed again with everything that its install brought along.
#
# The program runs in a network namespace of its own with only loopback: starting it
# lists Wi-Fi networks through nmcli, which is a stand-in here that only notes the call,
# and nothing may reach a device address.
#
# usage: package_test.sh <kelti-tool_<version>_<arch>.deb> <work folder>   (as root)
# shellcheck source-path=SCRIPTDIR
set -uo pipefail
deb="$(realpath "$1")"
work="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
rm -rf "$work" && mkdir -p "$work"
# shellcheck source=../window/desktop.sh
source "$here/../window/desktop.sh"
desktop_pids="" # end_desktop may run before start_desktop

app_id=com.kelti.keltitool
version=$(sed -n 's/^project(kelti_tool VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
icon_sizes="16 24 32 48 64 128 256 512"

# --- the package file ------------------------------------------------------------------

check "file name" "kelti-tool_${version}_${arch}.deb" "$(basename "$deb")"
check "package name" "kelti-tool" "$(dpkg-deb -f "$deb" Package)"
check "version is the project's" "$version" "$(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# dpkg-shlibdeps writes versioned dependencies on the libraries the program links.
for library in libc6 libstdc++6 libssh2-1 libbrotli1 'libwxgtk-webview3.2-1'; do
  case ", $depends" in
    *", $library ("*) echo "ok: depends on $library with a version" ;;
    *) fail "Depends has no versioned $library: $depends" ;;
  esac
done

# Exactly these files, all under /usr: the production program, its helper in the web
# process and its desktop files.
expected_files="./usr/bin/kelti-tool
./usr/lib/kelti-tool/web-extensions/libkelti-page-extension.so
./usr/share/applications/$app_id.desktop
./usr/share/doc/kelti-tool/changelog.gz
./usr/share/doc/kelti-tool/copyright
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/man/man1/kelti-tool.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
for size in $icon_sizes; do
  expected_files+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
# "<" marks a file that is missing, ">" one that should not be there.
check "files in the package" "" \
  "$(diff <(sort <<<"$expected_files") <(echo "$actual_files") | grep '^[<>]' | tr '\n' ' ')"
odd_modes=$(dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/ || $2 != "root/root"')
check "owned by root, modes 755 and 644" "" "$odd_modes"

root="$work/contents"
dpkg-deb -x "$deb" "$root"
for size in $icon_sizes; do
  drawn=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" 2>&1)
  check "icon drawn at ${size}x${size}" "${size}x${size}" "$drawn"
done
if cmp -s "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" "$source_dir/console/public/favicon.svg"; then
  echo "ok: the scalable icon is the console's logo"
else
  fail "the scalable icon is not the console's logo"
fi

desktop="$root/usr/share/applications/$app_id.desktop"
check "menu entry name" "Name=kelti tool" "$(grep '^Name=' "$desktop")"
check "menu entry icon" "Icon=$app_id" "$(grep '^Icon=' "$desktop")"
check "desktop-file-validate says nothing" "" "$(desktop-file-validate "$desktop" 2>&1)"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
if grep -q "<release version=\"$version\"" "$metainfo"; then
  echo "ok: metainfo names this release"
else
  fail "metainfo has no release $version"
fi
# The whole tree, so that the metainfo, its desktop entry and the icon are checked together.
if validation=$(appstreamcli validate-tree --no-net --explain "$root" 2>&1) &&
  ! grep -qE '^[[:space:]]*[IWE]: ' <<<"$validation"; then
  echo "ok: appstreamcli validate-tree --no-net is clean"
else
  fail "appstreamcli validate-tree: $validation"
fi

if lintian_report=$(lintian --fail-on error,warning --display-level '>=warning' "$deb" 2>&1); then
  echo "ok: lintian reports no errors or warnings"
else
  fail "lintian: $lintian_report"
fi

# --- installed with apt-get, started, removed ------------------------------------------

installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }

# Another checkout's run of this test would install and remove the same package: take turns.
exec 9>/run/lock/kelti-tool-package-test.lock
if [ "$(id -u)" -ne 0 ]; then
  fail "the install test needs root"
elif ! flock -w 900 9; then
  fail "another install test held the lock for 15 minutes"
elif installed kelti-tool; then
  fail "kelti-tool is already installed on this machine; the install test does not replace it" \
    "(apt remove kelti-tool first)"
else
  # apt reads the file as its own user, so the folder and the file must be readable.
  offer=$(mktemp -d)
  chmod 755 "$offer"
  install -m 644 "$deb" "$offer/"
  local_deb="$offer/$(basename "$deb")"
  apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"
  }

  # What the install would do: it may add packages, never upgrade or remove one, so that
  # purging what it added leaves the machine as it was.
  plan=$(apt_get install --simulate --no-install-recommends "$local_deb" 2>&1)
  added=$(awk '$1 == "Inst" && $3 !~ /^\[/ {print $2}' <<<"$plan")
  changed=$(awk '$1 == "Remv" || ($1 == "Inst" && $3 ~ /^\[/) {print $2}' <<<"$plan")
  before=$(dpkg-query -W -f='${binary:Package}\n' | sort)
  # Whatever happens from here on, what the install added goes again.
  remove_added() {
    local remaining=() package
    for package in $added; do installed "$package" && remaining+=("$package"); done
    if [ ${#remaining[@]} -gt 0 ] &&
      ! apt_get purge -y "${remaining[@]}" >"$work/apt-purge.log" 2>&1; then
      fail "apt-get purge failed: $(tail -5 "$work/apt-purge.log")"
    fi
    rm -rf "$offer"
  }
  on_exit='remove_added; end_desktop'
  trap "$on_exit" EXIT

  if [ -n "$changed" ]; then
    fail "installing would upgrade or remove packages: $changed"
  elif ! grep -qx kelti-tool <<<"$added"; then
    fail "apt-get would not install kelti-tool: $plan"
  elif ! apt_get install -y --no-install-recommends "$local_deb" >"$work/apt-install.log" 2>&1; then
    fail "apt-get install failed: $(tail -5 "$work/apt-install.log")"
  else
    echo "ok: apt-get install ./$(basename "$deb") (added: $(tr '\n' ' ' <<<"$added"))"
    listed=$(dpkg -L kelti-tool)
    for path in /usr/bin/kelti-tool "/usr/share/applications/$app_id.desktop" \
      "/usr/share/metainfo/$app_id.metainfo.xml" "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
      "/usr/share/icons/hicolor/48x48/apps/$app_id.png"; do
      if grep -qx -- "$path" <<<"$listed" && [ -f "$path" ]; then
        echo "ok: installed $path"
      else
        fail "$path is not installed where the package says"
      fi
    done
    check "the program on PATH" "/usr/bin/kelti-tool" "$(command -v kelti-tool)"

    # Start it as the menu does: the entry's command line, in the installed entry.
    command_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop")
    mkdir -p "$work/bin"
    printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/nmcli-calls" >"$work/bin/nmcli"
    chmod +x "$work/bin/nmcli"
    start_desktop
    trap "$on_exit" EXIT # start_desktop's own trap would leave the installed package behind
    # shellcheck disable=SC2086  # the entry's command line is split into words, as the menu does
    PATH="$work/bin:$PATH" unshare --net sh -c 'ip link set lo up && exec "$@"' sh \
      $command_line >"$work/program.out" 2>"$work/program.err" &
    app=$!

    window=$(find_window '^kelti tool$' 60 --onlyvisible)
    if [ -z "$window" ]; then
      fail "no window titled \"kelti tool\" was mapped"
    else
      check "window mapped" "IsViewable" "$(xwininfo -id "$window" | awk '/Map State:/{print $3}')"
      if grep -q "the page helper is not installed" "$work/program.err"; then
        fail "the installed program did not find its helper in the web process"
      else
        echo "ok: the installed program finds its helper in the web process"
      fi
      # Docks and task bars find the menu entry, and so the icon, of a window by its class.
      check "window class is the entry's StartupWMClass" \
        "$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$app_id.desktop")" \
        "$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')"
    fi
    # The console's first native call is the Wi-Fi scan: once nmcli runs, the page has loaded
    # and reached the bridge.
    if wait_for "$work/nmcli-calls" 'device wifi list' 60; then
      echo "ok: the console loaded and asked for the Wi-Fi networks"
    else
      fail "the console made no Wi-Fi scan"
    fi
    # Then the page is drawn: a blank web view has a colour or two, the console hundreds.
    colours=0
    deadline=$((SECONDS + 60))
    while [ -n "$window" ] && [ $SECONDS -lt $deadline ]; do
      import -window "$window" "$work/installed-program.png" 2>/dev/null &&
        colours=$(convert "$work/installed-program.png" -format %k info: 2>/dev/null) &&
        [ "${colours:-0}" -gt 100 ] && break
      sleep 0.5
    done
    if [ "${colours:-0}" -gt 100 ]; then
      echo "ok: the window shows the console ($colours colours)"
    else
      fail "the window stayed blank ($colours colours)"
    fi

    if [ -n "$window" ]; then
      wmctrl -i -c "$window"
      for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    fi
    if kill -0 "$app" 2>/dev/null; then
      fail "the program did not end when its window was closed"
      kill "$app"
      wait "$app" 2>/dev/null
    else
      wait "$app"
      check "exit status after closing the window" "0" "$?"
    fi
    app=""
    end_desktop
  fi

  remove_added
  trap - EXIT
  check "the same packages as before the install" "" \
    "$(comm -3 <(echo "$before") <(dpkg-query -W -f='${binary:Package}\n' | sort))"
  [ -e /usr/bin/kelti-tool ] && fail "/usr/bin/kelti-tool is still there after the purge"
fi

echo "screenshots in $work"
if [ "$failures" -ne 0 ]; then
  echo "--- program errors"
  tail -20 "$work/program.err" 2>/dev/null
  echo "package test: $failures check(s) failed"
  exit 1
fi
echo "package test: all checks passed"
