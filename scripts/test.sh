#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; window tests under xvfb-run.
# Then the unit tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export QTWEBENGINE_DISABLE_SANDBOX=1
# Chromium inside QtWebEngine must not reach for the network or the GPU here.
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
# A case that fails is run once more before it counts as failed: these machines are shared,
# and a display or port can be briefly out of reach. A real fault fails both times.
run_tests() { # build dir, ctest arguments...
  local dir=$1
  shift
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@"
}

BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh -DV5_BUILD_TESTS=ON
run_tests "${BUILD_DIR:-build}" "$@"

if [ "${V5_SKIP_SANITIZERS:-0}" != 1 ]; then
  ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
  TARGETS=unit-tests BUILD_DIR=$ASAN_DIR BUILD_TYPE=Debug bash scripts/build.sh -DV5_BUILD_TESTS=ON -DV5_SANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests "$ASAN_DIR" -L unit
fi
