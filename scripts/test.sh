#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, window tests on an X display of
# the run's own. Then every test once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (V5_SKIP_SANITIZERS=1 leaves that pass out). The Windows seam
# tests run under wine between the two (V5_SKIP_WINDOWS=1 leaves them out), after the Debian
# package is made, installed and started (V5_SKIP_DEB=1 leaves it out), and the fuzz targets
# run for a bounded time after them (V5_SKIP_FUZZ=1 leaves them out). Arguments go
# to both ctest runs (-L gui, -R Bridge, ...).
#
# Every case runs once: a case that fails is a fault to find, never one to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export QTWEBENGINE_DISABLE_SANDBOX=1
# Chromium inside QtWebEngine must not reach for the network or the GPU here.
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# One Xvfb for all tests, started here rather than through `xvfb-run -a`:
# - -noreset: an X server resets whenever its last client leaves, and refuses clients that
#   connect during the reset. With tests starting and ending beside each other that happens
#   between any two of them: a window test then fails to connect to the display. (Measured
#   with two programs opening and closing displays side by side: 11 % of the connections
#   refused without -noreset, none with it. xvfb-run starts Xvfb without it.)
# - -displayfd: Xvfb takes a free display number itself; xvfb-run guesses one from lock
#   files, racing other X servers that start at the same moment.
# - no authority file: xvfb-run keeps one in a folder under /tmp; once that folder goes (a
#   clean-up of /tmp during the run), no window test can connect any more, and xvfb-run fails
#   the whole run when it cannot remove the folder, leaving its Xvfb behind.
# - -dpi 96: the launcher takes its scale from the screen's DPI; Xvfb's own 100 DPI would run
#   every window test at 1.0417 instead of 1.
start_display() {
  Xvfb -displayfd 5 -noreset -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  local tries=300
  # Xvfb writes the display number once it accepts connections.
  until grep -q '^[0-9]' "$work/display" 2>/dev/null; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $((tries -= 1)) -le 0 ]; then
      echo "test.sh: Xvfb did not start:" >&2
      cat "$work/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$work/display")"
  unset XAUTHORITY
}

run_tests() { # build dir, ctest arguments...
  local dir=$1
  shift
  # Tests that need a fixed port (the built-in site port 8470, the test update port) run
  # each in a network namespace of its own where the build could make one (root), beside
  # everything else; otherwise one at a time under a CTest lock.
  if grep -q '^V5_TESTS_IN_OWN_NETWORK:INTERNAL=ON$' "$dir/CMakeCache.txt"; then
    echo "test.sh: fixed-port tests in network namespaces of their own, side by side"
  else
    echo "test.sh: no network namespaces here (unshare --net refused): fixed-port tests one at a time under the CTest lock site_port; they fail while the development site or another run holds 127.0.0.1:8470"
  fi
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "$@"
}

# A network of its own for a whole script, where one can be made: loopback only, up.
in_own_network() {
  if unshare --net true 2>/dev/null; then
    unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

# A pass that fails does not stop the next one; the script fails at the end.
failed=0
# The tree as .clang-format gives it; a difference fails the run, after every test has run.
bash scripts/check-format.sh || failed=1
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh -DV5_BUILD_TESTS=ON
start_display
run_tests "${BUILD_DIR:-build}" "$@" || failed=1

# The Debian package: made from the build, installed, started on the development site, removed.
# In a network of its own, so that the site's port is free whatever runs beside it; on a
# display of its own (without DISPLAY it starts one in there), as the run's display would be
# reached from inside through its socket file only.
if [ "${V5_SKIP_DEB:-0}" != 1 ]; then
  (unset DISPLAY && BUILD_DIR="${BUILD_DIR:-build}" in_own_network bash scripts/test-deb.sh) || failed=1
fi

# The Windows half of the platform seam, cross-built with mingw-w64 and run under wine.
if [ "${V5_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh || failed=1
fi

# The readers of bytes that others control, fuzzed with libFuzzer for 30 s each, two at a
# time; any finding fails the run (a long run: bash scripts/fuzz.sh 300 2).
if [ "${V5_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh 30 2 || failed=1
fi

if [ "${V5_SKIP_SANITIZERS:-0}" != 1 ]; then
  # Every test, window and whole-program tests included: that is where a worker outliving
  # what it uses (a host call, the update run, a converter job) shows.
  ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
  BUILD_DIR=$ASAN_DIR BUILD_TYPE=Debug bash scripts/build.sh -DV5_BUILD_TESTS=ON -DV5_SANITIZE=ON
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 run_tests "$ASAN_DIR" -L unit "$@" || failed=1
  # Leaks are checked in the unit tests only: QtWebEngine, fontconfig, D-Bus and udev keep
  # allocations until the process ends, which LeakSanitizer reports in every window test.
  # Use after free, overflows and undefined behaviour are caught here all the same.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 run_tests "$ASAN_DIR" -L 'gui|e2e' "$@" || failed=1
fi
exit "$failed"
