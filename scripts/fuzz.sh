#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one on its seed corpus for a while.
#
#   scripts/fuzz.sh                    every target, 20 seconds each
#   scripts/fuzz.sh property_list      only the named targets
#
# VELKORA_FUZZ_SECONDS   seconds per target (default 20)
# VELKORA_FUZZ_JOBS      targets run at once (default: the number of processors)
# VELKORA_FUZZ_BUILD_JOBS  build jobs (default: the number of processors)
#
# New inputs that reach new code are kept in build-fuzz/corpus/<target>/; a
# crash, hang, leak or undefined behaviour stops that target, leaves the input in
# build-fuzz/findings/ and makes the script fail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${VELKORA_FUZZ_SECONDS:-20}
jobs=${VELKORA_FUZZ_JOBS:-$(nproc)}
build_jobs=${VELKORA_FUZZ_BUILD_JOBS:-$(nproc)}
build=build-fuzz

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=true
if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELKORA_FUZZ=ON -DVELKORA_SANITIZE=address,undefined \
    -DBUILD_TESTING=OFF -DVELKORA_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target fuzzers -j "$build_jobs"

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

mkdir -p "$build/findings" "$build/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
run() {
  local name=$1
  mkdir -p "$build/corpus/$name"
  # The first folder receives new inputs; the seeds in the repository stay as they are.
  # The readers' own log lines (stdout and stderr) are dropped: writing them would
  # take most of the time. Sanitizer reports still reach the log.
  if "$build/fuzz/${name}_fuzzer" "$build/corpus/$name" "fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=3 \
      -artifact_prefix="$build/findings/${name}-" >"$build/logs/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FINDING (see $build/logs/$name.log and $build/findings/)"
    tail -n 40 "$build/logs/$name.log"
    return 1
  fi
}

status=0
pids=()
for name in "${targets[@]}"; do
  [[ -x $build/fuzz/${name}_fuzzer ]] || { echo "fuzz: no target $name"; exit 2; }
  run "$name" &
  pids+=($!)
  if (( ${#pids[@]} >= jobs )); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
