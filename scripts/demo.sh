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
# and their paths are printed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKORA_BUILD_DIR:-$top/build}

# Again on a session bus and a virtual display of its own.
if [[ -z "${VELKORA_DEMO_INNER:-}" ]]; then
  export VELKORA_DEMO_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

velkora="$build/Velkora.app/Contents/MacOS/Velkora"
pictures=${VELKORA_DEMO_PICTURES:-$build/demo}
client="$build/Velkora.app/Contents/Resources/velkora_client"
installer="$build/Velkora.app/Contents/Resources/velkora_install"
server_program="$build/tests/velkora_product_server"
builder="$build/tests/velkora_demo_mac"
for program in "$velkora" "$client" "$installer" "$server_program" "$builder"; do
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
stop() {
  local pid waited
  for pid in $velkora_pid $server_pid; do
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
for waited in $(seq 100); do
  if grep -qs "Info: OpenMainWindow" "$log"; then
    id=$(main_window_id)
    [[ -n "$id" ]] && import -window "$id" "$apps_picture" 2>/dev/null && break
  fi
  sleep 0.2
done
[[ -s "$apps_picture" ]] || { echo "demo: no picture of the main window" >&2; exit 1; }
echo "$apps_picture"

step "velkora_client scan"
"$client" scan

step "velkora_client list"
"$client" list --quiet

before=$(installed_version "$app")
step "velkora_client update \"$app\" (installed: $before)"
"$client" update --quiet "$app"
after=$(installed_version "$app")

step "velkora_client list --hide-uptodate-apps"
"$client" list --quiet --hide-uptodate-apps

# The installer reads the configuration file Velkora keeps and asks the same server.
cp "$HOME/Library/Preferences/com.ombrisk.Velkora.plist" "$HOME/Library/Preferences/velkora_install.plist"
step "velkora_install newapp --install_dir=\"$VELKORA_ROOT/Applications\" --skip_confirmation"
"$installer" newapp --install_dir="$VELKORA_ROOT/Applications" --skip_confirmation
[[ -d "$VELKORA_ROOT/Applications/New App.app" ]] || { echo "demo: velkora_install did not install New App" >&2; exit 1; }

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
