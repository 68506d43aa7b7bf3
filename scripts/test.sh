#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; window tests under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh -DV5_BUILD_TESTS=ON
export QTWEBENGINE_DISABLE_SANDBOX=1
# Chromium inside QtWebEngine must not reach for the network or the GPU here.
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
