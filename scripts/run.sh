#!/usr/bin/env bash
# Installs what is missing, builds, starts the development site on 127.0.0.1:8470 and the
# launcher on it. Without a display the launcher runs under Xvfb, a screenshot of its
# window is saved to a path printed at the end, and everything stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
TARGETS="vorlan5-launcher vorlan5-devsite" BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh
BIN="$(pwd)/${BUILD_DIR:-build}/bin"

# QtWebEngine refuses to run as root with its sandbox on.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
mkdir -p "$HOME/Documents"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# The development ffmpeg archive, made at configure time, is what FFMPEG_URL names.
"$BIN/vorlan5-devsite" --port 8470 --serve /dev/ffmpeg-dev.zip="$(pwd)/${BUILD_DIR:-build}/ffmpeg-dev.zip" &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8470) 2>/dev/null && break
  sleep 0.1
done

if [ -n "${DISPLAY:-}" ]; then
  "$BIN/vorlan5-launcher"
  exit $?
fi

export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp &
pids+=($!)
sleep 1
# A small window manager, so the screenshot shows the window's title bar.
DISPLAY="$display" twm >/dev/null 2>&1 &
pids+=($!)
DISPLAY="$display" "$BIN/vorlan5-launcher" &
pids+=($!)
sleep "${V5_SCREENSHOT_DELAY:-10}"
shot="$(pwd)/${BUILD_DIR:-build}/launcher-screenshot.png"
ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i "$display" -frames:v 1 "$shot"
echo "Screenshot of the launcher window: $shot"
