#!/usr/bin/env bash
# Media benchmark: prints wall times and ratios (launcher / direct); not a test.
# Targets: conversion ratio <= 1.03, provisioning ratio <= 1.2.
# Usage: bench/media/run.sh [build dir] [repetitions] [formats, e.g. mp3,webm]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
REPS=${2:-3}
FORMATS=${3:-mp3,webm}
cmake -S . -B "$BUILD_DIR" -DV5_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target media_bench -j2 >/dev/null
# The launcher's trace lines share standard output with the figures; drop them by their tag.
"$BUILD_DIR/bench/media_bench" "$BUILD_DIR/ffmpeg-dev.zip" "$REPS" "$FORMATS" | grep -v '^\[\(FFMPEG\|CONVERT\)\]'
