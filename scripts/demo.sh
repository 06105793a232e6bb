#!/usr/bin/env bash
# The program's main job on a demo Mac: a dozen applications under a private
# root folder (one of each kind: App Store, appcast with and without an update,
# cask, database only, ignored, no version ...), the product server's double on
# this computer's loopback address answering for them, and the desktop program
# with a private home folder. Velkora starts and makes its first scan; then
# velkora_client scans again, lists, and updates one application, whose
# installed version moves. Last, velkora_install installs an application the
# demo Mac does not have yet.
#
# Everything runs on a session bus and a virtual display of its own; the user's
# home folder and applications are never touched, and every process the demo
# started is stopped at the end. VELKORA_DEMO_DIR names a folder to build the
# demo in and keep afterwards (default: a temporary one, removed at the end).
# Pictures of the running program go to build/demo/ (or VELKORA_DEMO_PICTURES),
# and their paths are printed: the main window after the first scan, the
# menu-bar popover (opened by a click on the menu-bar item in a tray host) with
# the pending updates and, when the scan lasts long enough to be pictured,
# during the client's scan, the information sheet of the updated application
# with its release notes, and the window that offers the newer Velkora.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_BUILD_DIR:-$top/build}

# Again on a session bus and a virtual display of its own.
if [[ -z "${VELKORA_DEMO_INNER:-}" ]]; then
  export VELKORA_DEMO_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
# The programs draw on that display, whatever platform the caller's Qt uses.
export QT_QPA_PLATFORM=xcb

velkora="$build/Velkora.app/Contents/MacOS/Velkora"
pictures=${VELKORA_DEMO_PICTURES:-$build/demo}
client="$build/Velkora.app/Contents/Resources/velkora_client"
installer="$build/Velkora.app/Contents/Resources/velkora_install"
server_program="$build/tests/velkora_product_server"
builder="$build/tests/velkora_demo_mac"
tray_click="$build/tests/velkora_tray_click"
update_builder="$build/tests/velkora_demo_update"
for program in "$velkora" "$client" "$installer" "$server_program" "$builder" "$tray_click" "$update_builder"; do
  [[ -x "$program" ]] || { echo "demo: $program is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

if [[ -n "${VELKORA_DEMO_DIR:-}" ]]; then
  demo=$VELKORA_DEMO_DIR
  keep=1
  mkdir -p "$demo"
  [[ -z "$(ls -A "$demo")" ]] || { echo "demo: $demo is not empty" >&2; exit 1; }
else
  demo=$(mktemp -d "${TMPDIR:-/tmp}/velkora-demo-XXXXXX")
  keep=0
fi
demo=$(cd "$demo" && pwd)

server_pid=""
velkora_pid=""
tray_pid=""
click_pid=""
update_server_pid=""
self_pid=""
stop() {
  local pid waited
  for pid in $click_pid $self_pid $velkora_pid $tray_pid $update_server_pid $server_pid; do
    kill -TERM "$pid" 2>/dev/null || continue
    for waited in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ $keep == 0 ]]; then rm -rf "$demo"; fi
}
trap stop EXIT

step() { printf '\n==> %s\n' "$*"; }

# Nothing of the user's own: a private home, the Mac's folders under the demo's
# root, alerts answered from a file, links written down instead of opened.
export HOME="$demo/home"
export VELKORA_ROOT="$demo/root"
export VELKORA_USERS_FOLDER="$demo/"
export VELKORA_SCRIPTED_ALERTS="$demo/alerts.jsonl"
export VELKORA_OPEN_URL_LOG="$demo/opened.txt"
export XDG_RUNTIME_DIR="$demo/runtime"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME VELKORA_TIME_SCALE
# The web engine refuses to run as root with its sandbox on, and the sheet's
# release notes would stay empty: as root, the demo's pages (served from this
# computer's loopback address) are shown without it.
if [[ $(id -u) == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
mkdir -p "$HOME" "$VELKORA_ROOT" "$demo/server"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

step "The product server's double on the loopback address"
"$server_program" "$demo/server" 0 > "$demo/server.out" 2>&1 &
server_pid=$!
for waited in $(seq 100); do grep -q '^url ' "$demo/server.out" && break; sleep 0.1; done
server_url=$(sed -n 's/^url //p' "$demo/server.out")
[[ -n "$server_url" ]] || { echo "demo: the product server did not start" >&2; cat "$demo/server.out" >&2; exit 1; }
echo "serving at $server_url"

step "The demo Mac in $demo"
"$builder" "$top/tests/fixtures/demo" "$demo" "$server_url"

app="$VELKORA_ROOT/Applications/Appcast Update.app"
installed_version() {
  sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}' "$1/Contents/Info.plist"
}

# The menu bar's stand-in: a tray host along the top edge holds Velkora's item.
trayer --edge top --align right --widthtype request --height 24 > "$demo/trayer.out" 2>&1 &
tray_pid=$!

log="$HOME/Library/Application Support/Velkora/Velkora.log"
step "Velkora starts and makes its first scan"
"$velkora" > "$demo/velkora.out" 2>&1 &
velkora_pid=$!
for waited in $(seq 1200); do
  grep -qs "finished scanning" "$log" && break
  kill -0 "$velkora_pid" 2>/dev/null || { echo "demo: Velkora ended" >&2; tail -n 40 "$demo/velkora.out" >&2; exit 1; }
  sleep 0.1
done
grep -qs "finished scanning" "$log" || { echo "demo: Velkora's first scan did not end" >&2; tail -n 40 "$log" >&2; exit 1; }
sed -n 's/.*Info: \(finished scanning.*\)/\1/p' "$log"

# The main window opens on the first start; its picture once the scan's rows show.
step "Pictures of the running program in $pictures"
mkdir -p "$pictures"
apps_picture="$pictures/main-window-apps.png"
rm -f "$apps_picture"
# The largest mapped top-level window of the program: the main window.
main_window_id() {
  xwininfo -root -children 2>/dev/null | awk '/"Velkora": \("Velkora"/ {
    if (match($0, /[0-9]+x[0-9]+\+/)) { split(substr($0, RSTART, RLENGTH - 1), size, "x");
      if (size[1] * size[2] > best) { best = size[1] * size[2]; id = $1 } } }
    END { if (best >= 400 * 300) print id }'
}
# A window mapped but not painted yet reads as one colour: wait for its rows.
colours() { identify -format '%k' "$1" 2>/dev/null || echo 0; }
for waited in $(seq 100); do
  if grep -qs "Info: OpenMainWindow" "$log"; then
    id=$(main_window_id)
    [[ -n "$id" ]] && import -window "$id" "$apps_picture" 2>/dev/null && (( $(colours "$apps_picture") > 1 )) && break
  fi
  sleep 0.2
done
[[ -s "$apps_picture" ]] && (( $(colours "$apps_picture") > 1 )) || { echo "demo: no picture of the main window" >&2; exit 1; }
echo "$apps_picture"

# A click on the menu-bar item opens the popover with the pending updates; it
# stays open, and shows the next scan while it runs.
popover_updates="$pictures/menu-bar-popover-updates.png"
popover_scanning="$pictures/menu-bar-popover-scanning.png"
rm -f "$popover_updates" "$popover_scanning"
"$tray_click" --click --wait 585x0 --save "$popover_updates" > /dev/null ||
  { echo "demo: no picture of the menu-bar popover" >&2; exit 1; }
echo "$popover_updates"
"$tray_click" --wait 585x229 --save "$popover_scanning" --timeout 60 > /dev/null &
click_pid=$!

step "velkora_client scan"
"$client" scan
# The scanning face is pictured while the scan runs; a scan too quick to be
# pictured leaves no picture.
if kill -0 "$click_pid" 2>/dev/null; then kill -TERM "$click_pid" 2>/dev/null || true; fi
wait "$click_pid" 2>/dev/null || true
click_pid=""
if [[ -s "$popover_scanning" ]]; then echo "$popover_scanning"; else echo "demo: the scan ended before its popover face was pictured"; fi

step "velkora_client list"
"$client" list --quiet

before=$(installed_version "$app")
step "velkora_client update \"$app\" (installed: $before)"
"$client" update --quiet "$app"
after=$(installed_version "$app")

# The information sheet of the updated application, opened as a user opens it:
# its name typed into the main window's search field, then a click on the
# information button of the one row left. Its picture waits for the release
# notes beside the facts, which a web view paints after the rest.
name=$(basename "$app" .app)
step "The information sheet of $name"
sheet_picture="$pictures/info-sheet-updated-app.png"
rm -f "$sheet_picture"
# The program's shown top-level windows of that width.
shown_windows() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk -v width="$1" '/\("Velkora" "Velkora"\)/ && index($0, " " width "x") { print $1 }'); do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
}
# A window's place: <x> <y> <width> <height>.
window_place() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}
# Waits (a minute at most, a loaded machine being slow) until the command succeeds.
wait_for() {
  local waited
  for waited in $(seq 600); do "$@" && return 0; sleep 0.1; done
  "$@"
}
# Whether the screen shows more than one colour in <x> <y> <width> <height>.
area_shows() {
  local count
  count=$(import -window root -crop "${3}x${4}+${1}+${2}" +repage png:- 2>/dev/null | identify -format '%k' - 2>/dev/null) || count=0
  (( ${count:-0} > 1 ))
}
# The popover, still open from before, lies over the search field. Escape closes
# it once it reaches the popover: the popover is given the keys first.
popover_has_keys() {
  local popover
  popover=$(shown_windows 585)
  [[ -z "$popover" ]] && return 0
  (( $(xdotool getwindowfocus 2>/dev/null || echo 0) == popover )) && return 0
  xdotool windowfocus "$popover" 2>/dev/null
  return 1
}
no_popover() { [[ -z "$(shown_windows 585)" ]]; }
if ! no_popover; then
  wait_for popover_has_keys || { echo "demo: the popover does not get the keys" >&2; exit 1; }
  xdotool key Escape
  wait_for no_popover || { echo "demo: the popover did not close" >&2; exit 1; }
fi
main_id=$(main_window_id)
[[ -n "$main_id" ]] || { echo "demo: the main window is gone" >&2; exit 1; }
read -r main_x main_y main_width main_height < <(window_place "$main_id")
# The search field ends the row of controls below the tool bar; the first row's
# information button stands left of its update button.
xdotool windowfocus --sync "$main_id" mousemove --sync $((main_x + main_width - 120)) $((main_y + 67)) click 1
xdotool type --delay 20 "$name"
# The search leaves one row: the first shows its information button, and the
# table below it is empty.
info_x=$((main_x + main_width - 178))
info_y=$((main_y + 122))
one_row_left() {
  area_shows $((info_x - 10)) $((info_y - 10)) 20 20 &&
    ! area_shows $((main_x + 20)) $((info_y + 30)) $((main_width - 40)) 120
}
wait_for one_row_left || { echo "demo: the search did not leave one row" >&2; exit 1; }
"$tray_click" --click-at "$info_x,$info_y" --wait 940x680 --save "$sheet_picture" \
  --painted 480,60,400,150 --timeout 90 > "$demo/sheet-place.txt" ||
  { echo "demo: no picture of the information sheet" >&2; tail -n 20 "$log" >&2; exit 1; }
echo "$sheet_picture"
# Closed again with its Close button, at its lower right; Velkora goes on.
read -r sheet_width sheet_height sheet_x sheet_y < <(tr 'x+' '  ' < "$demo/sheet-place.txt")
"$tray_click" --click-at $((sheet_x + sheet_width - 52)),$((sheet_y + sheet_height - 23))
no_sheet() { [[ -z "$(shown_windows 940)" ]]; }
wait_for no_sheet || { echo "demo: the information sheet did not close" >&2; exit 1; }
kill -0 "$velkora_pid" 2>/dev/null || { echo "demo: Velkora ended after its information sheet closed" >&2; tail -n 20 "$demo/velkora.out" >&2; exit 1; }

step "velkora_client list --hide-uptodate-apps"
"$client" list --quiet --hide-uptodate-apps

# The installer reads the configuration file Velkora keeps and asks the same server.
cp "$HOME/Library/Preferences/com.ombrisk.Velkora.plist" "$HOME/Library/Preferences/velkora_install.plist"
step "velkora_install newapp --install_dir=\"$VELKORA_ROOT/Applications\" --skip_confirmation"
"$installer" newapp --install_dir="$VELKORA_ROOT/Applications" --skip_confirmation
[[ -d "$VELKORA_ROOT/Applications/New App.app" ]] || { echo "demo: velkora_install did not install New App" >&2; exit 1; }

step "Velkora updates itself"
# One Velkora at a time runs on a session bus: the demo's ends first.
kill -TERM "$velkora_pid" 2>/dev/null || true
wait "$velkora_pid" 2>/dev/null || true
velkora_pid=""
info_value() {
  sed -n "/<key>$2<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}" "$1/Contents/Info.plist"
}
old_version=$(info_value "$build/Velkora.app" CFBundleShortVersionString)
old_build=$(info_value "$build/Velkora.app" CFBundleVersion)
# The next version: the last number one up ("1.0.0" gives "1.0.1"), and the next build.
new_version=$(awk -F. -v OFS=. '{ if ($NF ~ /^[0-9]+$/) $NF = $NF + 1; else $0 = $0 ".1"; print }' <<< "$old_version")
new_build=$((old_build + 1))
# The copy that updates itself; its bundle is replaced (hard links where the volume allows).
mkdir -p "$demo/programs"
cp -al "$build/Velkora.app" "$demo/programs/Velkora.app" 2>/dev/null || cp -a "$build/Velkora.app" "$demo/programs/Velkora.app"
self="$demo/programs/Velkora.app"
echo "the newer Velkora $new_version ($new_build):"
"$update_builder" "$build/Velkora.app" "$demo/server-selfupdate/velkora" "$new_version" "$new_build"
# The program's own feed is https only: the double serves it with its test authority.
"$server_program" --https "$demo/server-selfupdate" 0 > "$demo/server-selfupdate.out" 2>&1 &
update_server_pid=$!
for waited in $(seq 100); do grep -q '^ca ' "$demo/server-selfupdate.out" && break; sleep 0.1; done
update_url=$(sed -n 's/^url //p' "$demo/server-selfupdate.out")
update_ca=$(sed -n 's/^ca //p' "$demo/server-selfupdate.out")
[[ -n "$update_url" && -n "$update_ca" ]] || { echo "demo: the https double did not start" >&2; cat "$demo/server-selfupdate.out" >&2; exit 1; }
echo "the feed: $update_url/velkora/appcast.xml"
# Each run in a copy of the demo's home folder pointed at the feed.
selfupdate_home() {
  rm -rf "$1"
  cp -a "$HOME" "$1"
  "$update_builder" --feed "$1/Library/Preferences/com.ombrisk.Velkora.plist" "$update_url/velkora/appcast.xml"
}

# The window that offers it, as a user sees it (its alerts shown, not scripted).
update_picture="$pictures/self-update-available.png"
rm -f "$update_picture"
selfupdate_home "$demo/home-selfupdate-picture"
HOME="$demo/home-selfupdate-picture" VELKORA_EXTRA_CA_FILE="$update_ca" env -u VELKORA_SCRIPTED_ALERTS \
  "$self/Contents/MacOS/Velkora" > "$demo/velkora-selfupdate-picture.out" 2>&1 &
self_pid=$!
"$tray_click" --wait 620x0 --save "$update_picture" --timeout 90 > /dev/null ||
  { echo "demo: no picture of the update window" >&2; tail -n 20 "$demo/velkora-selfupdate-picture.out" >&2; exit 1; }
echo "$update_picture"
kill -TERM "$self_pid" 2>/dev/null || true
wait "$self_pid" 2>/dev/null || true
self_pid=""

# The update itself, its questions answered from the script: Install, then Install and Relaunch.
selfupdate_home "$demo/home-selfupdate"
self_log="$demo/home-selfupdate/Library/Application Support/Velkora/Velkora.log"
HOME="$demo/home-selfupdate" VELKORA_EXTRA_CA_FILE="$update_ca" "$self/Contents/MacOS/Velkora" > "$demo/velkora-selfupdate.out" 2>&1 &
self_pid=$!
relaunched=""
for waited in $(seq 1200); do
  relaunched=$(sed -n "s/.*Velkora\[\([0-9]*\)\] <[^>]*>: Info: Velkora launching \[$new_version|$new_build\].*/\1/p" "$self_log" 2>/dev/null | tail -n 1)
  [[ -n "$relaunched" ]] && break
  sleep 0.1
done
[[ -n "$relaunched" ]] || { echo "demo: Velkora did not start again as $new_version" >&2; tail -n 20 "$self_log" >&2; exit 1; }
wait "$self_pid" 2>/dev/null || true
grep -h "has been installed at\|Velkora launching \[$new_version" "$self_log" | sed 's/.*<[A-Za-z]*>: //'
self_pid=$relaunched
after_self=$(info_value "$self" CFBundleShortVersionString)
kill -TERM "$self_pid" 2>/dev/null || true
for waited in $(seq 100); do kill -0 "$self_pid" 2>/dev/null || break; sleep 0.1; done
self_pid=""
kill -TERM "$update_server_pid" 2>/dev/null || true
wait "$update_server_pid" 2>/dev/null || true
update_server_pid=""
step "Installed version of Velkora.app: $old_version -> $after_self"
[[ "$after_self" == "$new_version" ]] || { echo "demo: Velkora did not update itself" >&2; exit 1; }

if [[ -s "$VELKORA_SCRIPTED_ALERTS" ]]; then
  step "Alerts Velkora showed"
  cat "$VELKORA_SCRIPTED_ALERTS"
fi

step "Installed version of $(basename "$app"): $before -> $after"
if [[ "$before" == "$after" ]]; then
  echo "demo: the update did not change the installed version" >&2
  echo "--- Velkora.log" >&2
  tail -n 40 "$log" >&2 || true
  exit 1
fi
