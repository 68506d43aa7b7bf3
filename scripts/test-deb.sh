#!/usr/bin/env bash
# The Debian package, end to end: makes it with `cpack -G DEB` from the build folder
# ${BUILD_DIR:-build} (a development configuration: not packaged, pointing at the development
# site), installs it with dpkg, checks its files, starts the development site and the
# installed launcher by its command name on $DISPLAY (an Xvfb of its own when DISPLAY is
# unset), waits until the launcher's window is there with the site's home page in it, then
# ends both and removes the package again. Needs root (dpkg). Every wait has a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
PACKAGE=vorlan5-launcher
SITE_PORT=8470

fail() {
  echo "test-deb.sh: $*" >&2
  # What the launcher printed and which documents its web view held, when it got that far.
  if [ -n "${work:-}" ] && [ -s "$work/launcher.log" ]; then
    echo "--- launcher output" >&2
    tail -n 40 "$work/launcher.log" >&2
  fi
  if [ -n "${work:-}" ] && [ -s "$work/pages.json" ]; then
    echo "--- documents in the web view (DevTools list)" >&2
    cat "$work/pages.json" >&2
  fi
  exit 1
}

[ "$(id -u)" = 0 ] || fail "needs root to install the package with dpkg"
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "install ok installed"; then
  fail "$PACKAGE is installed already; remove it first (dpkg -r $PACKAGE), this test installs and removes its own"
fi

# The program that goes into the package is the one built in BUILD_DIR; only the launcher
# and the development site are (re)built here, incrementally.
TARGETS="vorlan5-launcher vorlan5-devsite" BUILD_DIR="$BUILD_DIR" bash scripts/build.sh ||
  fail "building the launcher and the development site in $BUILD_DIR failed"
BUILD_PATH="$(cd "$BUILD_DIR" && pwd)"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_PATH/CMakeCache.txt"; }
[ "$(cache_value V5_PACKAGED)" = OFF ] || fail "$BUILD_DIR is a packaged configuration; the test package is a development build"
[ "$(cache_value V5_SANITIZE)" = OFF ] || fail "$BUILD_DIR is built with sanitizers"
[ "$(cache_value V5_SITE_URL)" = "http://127.0.0.1:$SITE_PORT" ] || fail "$BUILD_DIR does not point at the development site"

work="$(mktemp -d)"
pids=()
installed=0
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$installed" = 1 ]; then
    dpkg -r "$PACKAGE" >"$work/dpkg-r.log" 2>&1 || {
      echo "test-deb.sh: dpkg -r $PACKAGE failed:" >&2
      cat "$work/dpkg-r.log" >&2
    }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Polls `check` every 0.2 s for at most `seconds`; fails with `what` when time runs out.
wait_for() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 5; i++)); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  fail "gave up after ${seconds}s waiting for $what"
}

# --- the package
echo "test-deb.sh: (${SECONDS}s) cpack -G DEB in $BUILD_DIR"
(cd "$BUILD_PATH" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
debs=("$work"/package/"$PACKAGE"_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no ${PACKAGE}_*.deb"
deb=${debs[0]}
echo "test-deb.sh: (${SECONDS}s) made $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

installed=1
if ! dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1; then
  # Missing run-time packages come from Debian's own mirrors.
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q --no-install-recommends >>"$work/dpkg-i.log" 2>&1 || {
    cat "$work/dpkg-i.log" >&2
    fail "dpkg -i $(basename "$deb") failed, and so did apt-get -f install"
  }
fi

files="$(dpkg -L "$PACKAGE")"
for path in /opt/vorlan5-launcher/vorlan5-launcher /opt/vorlan5-launcher/vorlan5_icon.png \
  /usr/bin/vorlan5-launcher /usr/share/applications/vorlan5-launcher.desktop \
  /usr/share/icons/hicolor/64x64/apps/vorlan5-launcher.png; do
  grep -qx "$path" <<<"$files" || fail "the package does not list $path (dpkg -L)"
  [ -e "$path" ] || fail "$path is listed but not there"
done
command="$(command -v vorlan5-launcher)" || fail "vorlan5-launcher is not on PATH after installing"
[ "$command" = /usr/bin/vorlan5-launcher ] || fail "vorlan5-launcher on PATH is $command, not the package's"
grep -qx "Exec=vorlan5-launcher" /usr/share/applications/vorlan5-launcher.desktop ||
  fail "the desktop entry does not start vorlan5-launcher"

# --- the development site
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
! port_open "$SITE_PORT" || fail "127.0.0.1:$SITE_PORT is in use; the installed launcher opens the site there"
"$BUILD_PATH/bin/vorlan5-devsite" --port "$SITE_PORT" >"$work/devsite.log" 2>&1 &
pids+=($!)
wait_for 10 "the development site on 127.0.0.1:$SITE_PORT" port_open "$SITE_PORT"

# --- a display
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 5 -noreset -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  display_known() { grep -q '^[0-9]' "$work/display" 2>/dev/null; }
  wait_for 20 "Xvfb" display_known
  export DISPLAY=":$(head -n1 "$work/display")"
  unset XAUTHORITY
fi

# --- the installed launcher, as a user would start it, in a session of its own
mkdir -p "$work/home/Documents"
mkdir -m 700 "$work/runtime"
# Chromium's DevTools endpoint on loopback lets the test read which document the window's
# web view holds. A port that nothing listens on now; should Chromium fail to take it, the
# wait below fails rather than passes.
devtools_port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 10000))
  if ! port_open "$candidate"; then devtools_port=$candidate; break; fi
done
[ -n "$devtools_port" ] || fail "found no free port for the DevTools endpoint"
(
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
  export QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools_port"
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu --disable-background-networking --disable-component-update}"
  # QtWebEngine refuses to run as root with its sandbox on (this script runs as root).
  export QTWEBENGINE_DISABLE_SANDBOX=1
  exec vorlan5-launcher
) >"$work/launcher.log" 2>&1 &
launcher=$!
pids+=($launcher)

still_running() {
  kill -0 "$launcher" 2>/dev/null && return 0
  cat "$work/launcher.log" >&2
  fail "the installed launcher ended early (output above)"
}
window_there() {
  still_running
  xdotool search --onlyvisible --pid "$launcher" --name '^Vorlan5 Launcher$' >/dev/null 2>&1
}
wait_for 60 "a visible window titled \"Vorlan5 Launcher\"" window_there
echo "test-deb.sh: (${SECONDS}s) the installed launcher's window is there"

# The home page's title comes from the site ("Home - Vorlan5"); a page that failed to load
# is Chromium's error page, titled after the host, under the same URL.
# DevTools answers HTTP/1.1 only and keeps the connection open: read as far as Content-Length.
page_list() {
  timeout 5 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" >&3
    length=
    while IFS= read -r line <&3; do
      line=${line%$'"'"'\r'"'"'}
      [ -z "$line" ] && break
      case "${line,,}" in content-length:*) length=${line#*:} ;; esac
    done
    [ -n "$length" ] && head -c "$((length))" <&3' _ "$devtools_port" 2>/dev/null
}
site_in_window() {
  still_running
  page_list >"$work/pages.json" || return 1
  tr -d '\n' <"$work/pages.json" | grep -q "\"title\": \"Home - Vorlan5\",[^}]*\"url\": \"http://127.0.0.1:$SITE_PORT/\""
}
wait_for 90 "the site's home page in the launcher's window" site_in_window
echo "test-deb.sh: (${SECONDS}s) the site's home page is in the window"
# The title is there as soon as the page's head is parsed; the launcher traces the load only
# when the whole page has loaded, which can come a moment later.
home_traced() {
  still_running
  grep -q "^\[LAUNCHER\] page loaded: http://127.0.0.1:$SITE_PORT/" "$work/launcher.log"
}
wait_for 30 "the launcher's trace of the home page's load" home_traced

echo "test-deb.sh: (${SECONDS}s) passed; ending the launcher and the site, removing the package"
