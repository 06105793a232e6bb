#!/usr/bin/env bash
# Builds and runs every test: under a virtual display (xvfb-run) and a private
# session bus (dbus-run-session).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/build.sh"
cd "$top"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
export VELKORA_TEST_GUI=1   # tests get a QApplication on the virtual display
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
jobs=$(nproc)
# -noreset: by default the display server resets whenever its last client leaves,
# and a test program connecting at that moment is turned away.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  dbus-run-session -- ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
