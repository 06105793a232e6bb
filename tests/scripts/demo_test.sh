#!/usr/bin/env bash
# The demo end to end: scripts/demo.sh must start Velkora, scan, list and
# update, show the installed version moving, picture the updated application's
# information sheet, let Velkora update itself, leave
# the caller's home folder alone and stop every process it started.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velkora-demo-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/callers-home" "$work/demo"

fail() { echo "FAILED: $*"; echo "--- demo output"; cat "$work/out.txt"; exit 1; }

HOME="$work/callers-home" VELKORA_DEMO_DIR="$work/demo" VELKORA_BUILD_DIR="${VELKORA_BUILD_DIR:-$top/build}" \
  VELKORA_DEMO_PICTURES="$work/pictures" "$top/scripts/demo.sh" > "$work/out.txt" 2>&1
status=$?
[[ $status == 0 ]] || fail "exit status $status"

expect() { grep -qF -- "$1" "$work/out.txt" || fail "no line \"$1\""; }
expect "finished scanning 12 apps"
expect "Scan did prepare..."
expect "Scan did begin..."
expect "Scan did stop scanning 'Appcast Update' app...(updates available)"
expect "Scan did stop scanning 'Appcast Current' app... "
expect "Done Scanning."
expect "Appcast Update v1.0 (Update to v1.1 pending)"
expect "Appcast Current v3.2 (Up-to-date)"
expect "Store App v1.0 (Update to v2.0 pending)"
expect "  Update started..."
expect "  Update success!"
expect "Done updating."
expect "Installed version of Appcast Update.app: 1.0 -> 1.1"
expect "Info: the app 'com.example.newapp' was successfully installed to: "
# The picture of the main window after the scan, and its path.
expect "$work/pictures/main-window-apps.png"
[[ "$(head -c 8 "$work/pictures/main-window-apps.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
  fail "the main window's picture is no PNG file"
# The menu-bar popover opened from its item, with the pending updates.
expect "$work/pictures/menu-bar-popover-updates.png"
[[ "$(head -c 8 "$work/pictures/menu-bar-popover-updates.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
  fail "the popover's picture is no PNG file"
# The information sheet of the updated application, pictured whole.
expect "$work/pictures/info-sheet-updated-app.png"
[[ "$(identify -format '%m %wx%h' "$work/pictures/info-sheet-updated-app.png" 2>/dev/null)" == "PNG 940x680" ]] ||
  fail "the information sheet's picture is no PNG file of the sheet's size"
# Velkora found its newer build, pictured the window that offers it, installed it
# and started again as the new one.
expect "$work/pictures/self-update-available.png"
[[ "$(head -c 8 "$work/pictures/self-update-available.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
  fail "the update window's picture is no PNG file"
expect "\"title\":\"A new version of Velkora is available!\""
expect "\"title\":\"Ready to Install\""
grep -qE "^Info: Velkora launching \[[^|]+\|[0-9]+\] $work/demo/programs/Velkora.app$" "$work/out.txt" ||
  fail "the new Velkora did not start"
grep -qE "^==> Installed version of Velkora.app: (.+) -> (.+)$" "$work/out.txt" || fail "no line on Velkora's own version"
# The last listing shows only what is still outdated.
tail -n 20 "$work/out.txt" | grep -q "Appcast Update v" && fail "the updated application is still listed as outdated"

# Nothing of the demo runs any more. One grep over every process (a loop of
# small processes per entry takes minutes on a busy machine); the patterns come
# from files so that grep's own command line does not match them.
printf '%s\n' "HOME=$work/demo/home" "HOME=$work/demo/home-selfupdate" "HOME=$work/demo/home-selfupdate-picture" \
  > "$work/env-pattern"
printf '%s\n' "$work/demo/server" > "$work/cmd-pattern"
left=$(grep -lsxzF -f "$work/env-pattern" /proc/[0-9]*/environ)
[[ -z $left ]] || fail "still running: $left"
left=$(grep -lsaF -f "$work/cmd-pattern" /proc/[0-9]*/cmdline)
[[ -z $left ]] || fail "the product server still runs: $left"
# The caller's home folder stayed as it was.
[[ -z "$(ls -A "$work/callers-home")" ]] || fail "the demo wrote into the caller's home: $(ls -A "$work/callers-home")"
echo "demo passed"
