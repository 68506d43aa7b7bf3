#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang-14 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in ${FUZZ_BUILD_DIR:-build-fuzz} and runs each of them for
# SECONDS seconds (default 30), PARALLEL targets at a time (default 1):
#
#   bash scripts/fuzz.sh            # the bounded run of the test command
#   bash scripts/fuzz.sh 300 2      # a long run: 5 minutes a target, two at a time
#   FUZZ_TARGETS="paths signin" bash scripts/fuzz.sh 60
#   FUZZ_KEEP_GOING=1 bash scripts/fuzz.sh 300 2   # go on after a finding, to collect them all
#
# Each target starts from its committed seeds (tests/fuzz/<target>/corpus) plus what
# earlier runs found (build dir/corpus/<target>); new inputs, crash, leak, timeout and
# out-of-memory artefacts and logs all stay in the build folder, never in the source tree.
# Exits non-zero when any target reports a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
parallel=${2:-1}
build=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd) # absolute: a target may change its working folder
targets=${FUZZ_TARGETS:-"update_reader credentials ffmpeg_zip signin compact_json paths"}

started=$(date +%s)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DV5_FUZZ=ON -DV5_BUILD_TESTS=OFF -DV5_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all
echo "fuzz.sh: build took $(($(date +%s) - started)) s"

# Leaks are findings too, except the one in Qt's own JSON reader (tests/fuzz/lsan.supp, which
# needs whole allocation stacks: Qt has no frame pointers); undefined behaviour stops the
# target at once (built so).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0:allocator_may_return_null=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/fuzz/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_one() { # target; leaves libFuzzer's exit status in the run folder
  local t=$1 work="$build/fuzz-runs/$t" rc=0 more=()
  # Fork mode survives a finding and keeps every one; the figures then come from its status lines.
  [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && more=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  rm -rf "$work"
  mkdir -p "$build/corpus/$t" "$work/findings"
  # -close_fd_mask=1: the product's console trace lines would drown libFuzzer's own report.
  # -timeout: no input may take 10 s; -rss_limit_mb: a run that grows past 2 GiB is a finding.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/findings/" "${more[@]}" \
    "$build/corpus/$t" "$PWD/tests/fuzz/$t/corpus" >"$work/log" 2>&1 || rc=$?
  echo "$rc" >"$work/rc"
}

summary() { # target
  local t=$1 work="$build/fuzz-runs/$t" rc last execs findings
  rc=$(cat "$work/rc" 2>/dev/null || echo '?')
  last=$(grep -E '^#[0-9]+' "$work/log" | tail -n1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n1)
  [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' <<<"$last" | tr -d '#' || true)
  # slow-unit-* files are libFuzzer's notes on slow inputs, not findings (-timeout is the bound).
  findings=$(find "$work/findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf 'fuzz.sh: %-14s exit %-3s executions %-10s %s findings %s\n' "$t" "$rc" "${execs:-?}" \
    "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$last" || echo 'cov: ? ft: ?')" "$findings"
  if [ "$rc" != 0 ] || [ "$findings" != 0 ]; then
    echo "fuzz.sh: $t found something; its log is $work/log, the input in $work/findings/:" >&2
    grep -E 'ERROR|PROPERTY FAILED|SUMMARY|Test unit written|^    #[0-9]' "$work/log" | head -n 30 >&2 || true
    return 1
  fi
}

running=()
for t in $targets; do
  while [ "${#running[@]}" -ge "$parallel" ]; do
    wait -n || true
    still=()
    for pid in "${running[@]}"; do
      if kill -0 "$pid" 2>/dev/null; then still+=("$pid"); fi
    done
    running=("${still[@]}")
  done
  run_one "$t" &
  running+=("$!")
done
wait

failed=0
for t in $targets; do
  summary "$t" || failed=1
done
echo "fuzz.sh: $(($(date +%s) - started)) s in all"
exit "$failed"
