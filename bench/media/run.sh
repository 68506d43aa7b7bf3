#!/usr/bin/env bash
# Media benchmark: prints wall times and ratios (launcher / direct); not a test.
# Targets: conversion ratio <= 1.03, provisioning ratio <= 1.2; a converter window's job
# against the probe and conversion commands run directly: <= 1.15 short, <= 1.03 long;
# twenty files clicked at once against `xargs -P` with the queue's bound: <= 1.05, and the
# peak memory of both process trees.
# Usage: bench/media/run.sh [build dir] [repetitions] [formats, e.g. mp3,webm]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
REPS=${2:-3}
FORMATS=${3:-mp3,webm}
cmake -S . -B "$BUILD_DIR" -DV5_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target media_bench window_bench queue_bench -j2 >/dev/null
# The launcher's trace lines share standard output with the figures; drop them by their tag.
"$BUILD_DIR/bench/media_bench" "$BUILD_DIR/ffmpeg-dev.zip" "$REPS" "$FORMATS" | grep -v '^\[\(FFMPEG\|CONVERT\)\]'

# The window's job needs a display; without one it gets its own Xvfb.
for bench in "window_bench $REPS" "queue_bench 20"; do
  # shellcheck disable=SC2086
  if [ -n "${DISPLAY:-}" ]; then
    "$BUILD_DIR/bench/"$bench | grep -v '^\[\(FFMPEG\|CONVERT\)\]'
  else
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$BUILD_DIR/bench/"$bench \
      | grep -v '^\[\(FFMPEG\|CONVERT\)\]'
  fi
done
