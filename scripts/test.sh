#!/usr/bin/env bash
# Builds and runs every test: under a virtual display (xvfb-run) and a private
# session bus (dbus-run-session). Then, where clang and its libFuzzer are
# installed, builds the fuzz targets and runs each briefly (scripts/fuzz.sh;
# VELKORA_FUZZ_SECONDS, 5 here; VELKORA_FUZZ_SECONDS=0 skips them).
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
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  dbus-run-session -- ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# Whether clang can build a libFuzzer target (clang may come without its runtime).
can_fuzz() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$probe/probe.cpp"
  local status=0
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || status=1
  rm -rf "$probe"
  return $status
}
fuzz_seconds=${VELKORA_FUZZ_SECONDS:-5}
if [[ $fuzz_seconds == 0 ]]; then
  echo "fuzz: skipped (VELKORA_FUZZ_SECONDS=0)"
elif can_fuzz; then
  VELKORA_FUZZ_SECONDS=$fuzz_seconds "$top/scripts/fuzz.sh"
else
  echo "fuzz: skipped (clang with libFuzzer is not installed)"
fi
