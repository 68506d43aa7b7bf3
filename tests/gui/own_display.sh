#!/bin/sh
# Runs a window test program on an X display of its own. Keyboard focus is one per display:
# tests that need their window active (key presses, focus rings) take it from each other
# when they run side by side on the run's shared display.
set -eu
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# Xvfb writes its display number once it accepts clients.
if ! read -r number <"$dir/display"; then
  cat "$dir/xvfb.log" >&2
  exit 1
fi
rc=0
DISPLAY=":$number" "$@" || rc=$?
exit "$rc"
