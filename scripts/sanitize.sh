#!/usr/bin/env bash
# Sanitizer builds, each in a build folder of its own, and their test runs:
#
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer
#                                 (build-asan/): the whole suite
#   scripts/sanitize.sh thread    ThreadSanitizer (build-tsan/): the tests of the
#                                 threaded pieces (queues, clock, notifications,
#                                 settings store, atomic writer, log, error events,
#                                 persistent cache, timer, transfer layer, file-system
#                                 events, folder observation, processes)
#
# A finding fails the test that ran into it. VELKORA_SANITIZE_JOBS sets the build
# and test jobs (default: the number of processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
kind=${1:-}
jobs=${VELKORA_SANITIZE_JOBS:-$(nproc)}
case $kind in
  address) build=build-asan; sanitize=address,undefined ;;
  thread) build=build-tsan; sanitize=thread ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=true
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKORA_SANITIZE="$sanitize" \
    -DVELKORA_BUILD_BENCHMARKS=OFF >/dev/null
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
export VELKORA_TEST_GUI=1
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
ctest_args=(--test-dir "$build" --output-on-failure -j "$jobs" --timeout 600)
run() { xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- ctest "${ctest_args[@]}" "$@"; }
if [[ $kind == thread ]]; then
  cmake --build "$build" -j "$jobs" --target platform_tests marlolib_tests marlolib_probe
  export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$top/tests/tsan.supp"
  run -R '^(Queues|Clock|NotificationCenter|UserDefaults|AtomicFile|LogTest|LogTerminal|ErrorEvents|Settings|KeyedSettings|QZPersistentCache|QZCorrectTimerTest|HttpTransfer|URLTransfers|FileSystemEvents|FolderObservation|TaskHelpers)\.'
else
  cmake --build "$build" -j "$jobs"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-} suppressions=$top/tests/lsan.supp"
  asan=${ASAN_OPTIONS:-}
  status=0
  export ASAN_OPTIONS=$asan
  # The tests that start Qt's web engine (Chromium, built without the sanitizer):
  # it frees some objects through a base of another size and keeps or loses memory
  # of its own (and of libraries it loads and unloads), so only the memory errors
  # of our code are checked there. One of them loads the web views' module ahead
  # of everything else, the sanitizer's runtime included.
  web='^(WebView|InfoSheet|InfoSheetAppTab|ReleasenotesWebViewTest|DiscoverWebViewTest|PopoverReleaseNotes|MainWindowSheets)\.'
  web+='|^WindowCommands\.Discover|^MenuCommands\.TheDiscover|^VelkoraProgramTest\.TheWebViewModule'
  run -E "$web" || status=1
  export ASAN_OPTIONS="$asan new_delete_type_mismatch=0 detect_leaks=0 verify_asan_link_order=0"
  run -R "$web" || status=1
  exit $status
fi
