#!/usr/bin/env bash
# Installs what is missing, builds, starts the development site on 127.0.0.1:8470 and the
# launcher on it. Without a display the launcher runs under Xvfb, a screenshot of its
# window is saved to a path printed at the end, and everything stops by itself: every
# wait below has a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
TARGETS="vorlan5-launcher vorlan5-devsite" BUILD_DIR="$BUILD_DIR" bash scripts/build.sh
BUILD_PATH="$(cd "$BUILD_DIR" && pwd)"
BIN="$BUILD_PATH/bin"

# V5_SCALE: the desktop's scale (1.25 for 125 %, 1.5 for 150 %, ...), passed to the launcher
# as QT_SCALE_FACTOR. Headless, the Xvfb screen grows by the same factor (1920 x 1080 at 1),
# so the launcher sees the same logical screen and the screenshot is in device pixels; the
# server says 96 DPI (a 100 % desktop), since the launcher also scales by the server's DPI
# and Xvfb's own default of 100 DPI would add 4 %.
SCALE=${V5_SCALE:-1}
if ! [[ "$SCALE" =~ ^[0-9]+(\.[0-9]+)?$ ]] || awk -v s="$SCALE" 'BEGIN { exit !(s < 0.5 || s > 4) }'; then
  echo "run.sh: V5_SCALE must be a number from 0.5 to 4 (1.5 for 150 %), not '$SCALE'" >&2
  exit 2
fi
# Unset, the desktop's own scale applies alone (QT_SCALE_FACTOR multiplies it).
if [ -n "${V5_SCALE:-}" ]; then export QT_SCALE_FACTOR="$SCALE"; fi
SCREEN_W=$(awk -v s="$SCALE" 'BEGIN { printf "%d", 1920 * s }')
SCREEN_H=$(awk -v s="$SCALE" 'BEGIN { printf "%d", 1080 * s }')

# QtWebEngine refuses to run as root with its sandbox on.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
mkdir -p "$HOME/Documents"

WAIT_FOR_NAME=run.sh
. scripts/lib/processes.sh
work=""
cleanup() {
  stop_started
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

site_up() { (exec 3<>/dev/tcp/127.0.0.1/8470) 2>/dev/null; }

# The development ffmpeg archive, made at configure time, is what FFMPEG_URL names.
"$BIN/vorlan5-devsite" --port 8470 --serve /dev/ffmpeg-dev.zip="$BUILD_PATH/ffmpeg-dev.zip" &
pids+=($!)
wait_for 10 "the development site on 127.0.0.1:8470" site_up

if [ -n "${DISPLAY:-}" ]; then
  "$BIN/vorlan5-launcher"
  exit $?
fi

export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
work="$(mktemp -d)"
# A desktop session of its own: its own single-instance lock, so a launcher that runs on
# the real desktop does not turn this one into a second start.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# Xvfb picks a free display and writes its number once it accepts connections.
# -noreset: a client that connects while the server resets after its last client left is refused.
Xvfb -displayfd 5 -noreset -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -dpi 96 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display_known() { [ -s "$work/display" ]; }
wait_for 20 "Xvfb" display_known
display=":$(head -n1 "$work/display")"

# A small window manager for the title bar in the screenshot. Told to place windows itself
# and never to grab the server: by default twm waits for a click to place each new window
# and holds the server meanwhile, which stalls the screen grab for ever.
cat >"$work/twmrc" <<'EOF'
RandomPlacement
UsePPosition "on"
NoGrabServer
EOF
DISPLAY="$display" twm -f "$work/twmrc" >/dev/null 2>&1 &
pids+=($!)

log="$work/launcher.log"
DISPLAY="$display" "$BIN/vorlan5-launcher" >"$log" 2>&1 &
launcher=$!
pids+=($launcher)
page_loaded() {
  grep -q '^\[LAUNCHER\] page loaded: http' "$log" || ! kill -0 "$launcher" 2>/dev/null
}
wait_for 90 "the launcher's first page" page_loaded
if ! kill -0 "$launcher" 2>/dev/null; then
  echo "run.sh: the launcher ended early; its output:" >&2
  cat "$log" >&2
  exit 1
fi
# The first page shows the launcher's splash for about 7 s before the site is in view.
sleep "${V5_SCREENSHOT_DELAY:-9}"
shot="$BUILD_PATH/launcher-screenshot.png"
timeout 60 ffmpeg -loglevel error -nostdin -y -f x11grab -video_size "${SCREEN_W}x${SCREEN_H}" -i "$display" -frames:v 1 "$shot"
echo "Screenshot of the launcher window: $shot"
