#!/usr/bin/env bash
# The Debian package, end to end. Configures and builds the package's configuration (preset
# linux-deb: package-managed, hardened release build) in build-deb, pointed at the
# development site, and makes the package with `cpack -G DEB`; checks the built program's
# hardening, runs lintian (no error, no warning), validates the desktop entry and the
# AppStream metadata; installs it with dpkg and checks its files; starts the development site
# (from the development build ${BUILD_DIR:-build}) and the installed launcher by its command
# name as a normal user (uid 65534) on $DISPLAY (an Xvfb of its own when DISPLAY is unset),
# waits until the launcher's window is there with the site's home page in it, checks that
# the update step left the updates to the package manager and that nothing in the installed
# files changed, then ends both and removes the package again. Needs root (dpkg). Every wait
# has a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
DEB_BUILD_DIR=build-deb # the preset's binary folder
PACKAGE=vorlan5-launcher
SITE_PORT=8470
USER_ID=65534 # nobody: a normal user who owns none of the installed files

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

# The development site comes from the development build; the package from its own
# configuration, as a release package is made, with loopback allowed for the test.
TARGETS="vorlan5-devsite" BUILD_DIR="$BUILD_DIR" bash scripts/build.sh ||
  fail "building the development site in $BUILD_DIR failed"
BUILD_PATH="$(cd "$BUILD_DIR" && pwd)"
cmake --preset linux-deb -DV5_PACKAGED_FOR_TESTS=ON >/dev/null ||
  fail "configuring the package's build (cmake --preset linux-deb) failed"
cmake --build "$DEB_BUILD_DIR" -j"$(nproc)" || fail "building $DEB_BUILD_DIR failed"
DEB_PATH="$(cd "$DEB_BUILD_DIR" && pwd)"
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
[ "$(cache_value "$DEB_PATH" V5_PACKAGE_MANAGED)" = ON ] || fail "$DEB_BUILD_DIR is not package-managed"
[ "$(cache_value "$DEB_PATH" V5_SANITIZE)" = OFF ] || fail "$DEB_BUILD_DIR is built with sanitizers"
[ "$(cache_value "$DEB_PATH" V5_SITE_URL)" = "http://127.0.0.1:$SITE_PORT" ] ||
  fail "$DEB_BUILD_DIR does not point at the development site"

# --- the built program's hardening, as Debian's own packages have it. The control-flow
# check of hardening-check reads the CET note (IBT, SHSTK), which no program linked on
# Debian 12 carries (its C library's start files have none, so the linker drops it): the
# program's own code is checked instead, its main() opening with the endbr64 landing pad
# that -fcf-protection puts at every function's entry.
hardening-check --nocfprotection "$DEB_PATH/bin/$PACKAGE" || fail "the built program lacks hardening (above)"
objdump -d --disassemble=main "$DEB_PATH/bin/$PACKAGE" | grep -A1 '<main>:' | grep -q endbr64 ||
  fail "the built program's main() has no endbr64: not built with -fcf-protection"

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
echo "test-deb.sh: (${SECONDS}s) cpack -G DEB in $DEB_BUILD_DIR"
(cd "$DEB_PATH" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
debs=("$work"/package/"$PACKAGE"_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no ${PACKAGE}_*.deb"
deb=${debs[0]}
echo "test-deb.sh: (${SECONDS}s) made $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

# No error and no warning; informational tags are shown. An override would lie beside the
# package's files with its reason; there is none.
lintian_rc=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$work/lintian.log" >&2 || true
[ "$lintian_rc" = 0 ] || fail "lintian reports errors or warnings (above)"

installed=1
if ! dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1; then
  # Missing run-time packages come from Debian's own mirrors.
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q --no-install-recommends >>"$work/dpkg-i.log" 2>&1 || {
    cat "$work/dpkg-i.log" >&2
    fail "dpkg -i $(basename "$deb") failed, and so did apt-get -f install"
  }
fi

files="$(dpkg -L "$PACKAGE")"
expected=(/usr/lib/vorlan5-launcher/vorlan5-launcher /usr/share/vorlan5-launcher/vorlan5_icon.png
  /usr/bin/vorlan5-launcher /usr/share/applications/vorlan5-launcher.desktop
  /usr/share/metainfo/example.vorlan5.launcher.metainfo.xml /usr/share/man/man1/vorlan5-launcher.1.gz
  /usr/share/doc/vorlan5-launcher/copyright /usr/share/doc/vorlan5-launcher/changelog.gz
  /usr/share/icons/hicolor/scalable/apps/vorlan5-launcher.svg)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/vorlan5-launcher.png")
done
for path in "${expected[@]}"; do
  grep -qx "$path" <<<"$files" || fail "the package does not list $path (dpkg -L)"
  [ -e "$path" ] || fail "$path is listed but not there"
done
for size in 16 22 24 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/vorlan5-launcher.png
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon is not a $size px PNG: $(file -b "$icon")"
done
! grep -q '^/opt' <<<"$files" || fail "the package installs under /opt"
command="$(command -v vorlan5-launcher)" || fail "vorlan5-launcher is not on PATH after installing"
[ "$command" = /usr/bin/vorlan5-launcher ] || fail "vorlan5-launcher on PATH is $command, not the package's"
[ "$(readlink /usr/bin/vorlan5-launcher)" = ../lib/vorlan5-launcher/vorlan5-launcher ] ||
  fail "/usr/bin/vorlan5-launcher is not the relative link to the program"
grep -qx "Exec=vorlan5-launcher" /usr/share/applications/vorlan5-launcher.desktop ||
  fail "the desktop entry does not start vorlan5-launcher"
desktop-file-validate /usr/share/applications/vorlan5-launcher.desktop || fail "the desktop entry is not valid (above)"
# --no-net: the metadata's web address is not fetched (loopback only here).
appstreamcli validate --no-net /usr/share/metainfo/example.vorlan5.launcher.metainfo.xml ||
  fail "the AppStream metadata is not valid (above)"
[ "$(man -w vorlan5-launcher)" = /usr/share/man/man1/vorlan5-launcher.1.gz ] || fail "man finds no vorlan5-launcher(1)"
# The installed program as shipped (stripped): the same hardening.
hardening-check --nocfprotection /usr/lib/vorlan5-launcher/vorlan5-launcher || fail "the installed program lacks hardening (above)"

# What the installed tree holds, to compare after the launcher has run: every file the
# package owns and everything in its own folders (not the shared ones such as /usr/bin, which
# other packages change), with mode, owner, size and time.
installed_tree() {
  {
    dpkg -L "$PACKAGE" | while IFS= read -r path; do
      if [ -L "$path" ] || [ ! -d "$path" ]; then echo "$path"; fi
    done
    find /usr/lib/vorlan5-launcher /usr/share/vorlan5-launcher /usr/share/doc/vorlan5-launcher
  } | sort -u | while IFS= read -r path; do
    stat -c '%n %A %u:%g %s %Y' -- "$path" 2>&1
  done
}
installed_tree >"$work/tree-before"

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

# --- the installed launcher, as a normal user would start it, in a session of its own
# The user's folders lie in the test's folder, which that user may pass through but not read.
chmod 711 "$work"
mkdir -p "$work/home/Documents"
mkdir -m 700 "$work/runtime"
chown -R "$USER_ID:$USER_ID" "$work/home" "$work/runtime"
# Chromium's DevTools endpoint on loopback lets the test read which document the window's
# web view holds. A port that nothing listens on now; should Chromium fail to take it, the
# wait below fails rather than passes.
devtools_port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 10000))
  if ! port_open "$candidate"; then devtools_port=$candidate; break; fi
done
[ -n "$devtools_port" ] || fail "found no free port for the DevTools endpoint"
# Only what a desktop session gives it: no variable of this (root) shell.
(
  exec setpriv --reuid="$USER_ID" --regid="$USER_ID" --clear-groups env -i PATH=/usr/bin:/bin \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" DISPLAY="$DISPLAY" LANG=C.UTF-8 \
    QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools_port" \
    QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu --disable-background-networking --disable-component-update}" \
    vorlan5-launcher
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

# --- the update step: the package manager's, in one trace line that is also in the log; no
# update run (a packaged build would reach for the update server and say so), no window.
skip_line="[UPDATER] Update skipped: the package manager keeps this installation up to date"
updater_lines="$(grep '^\[UPDATER\]' "$work/launcher.log" || true)"
[ "$updater_lines" = "$skip_line" ] ||
  fail "the update step's trace is not the one line \"$skip_line\" but:
$updater_lines"
grep -qF "[INFO] $skip_line" "$work/home/Documents/Vorlan5Launcher.log" ||
  fail "the log does not say that the package manager keeps the installation up to date"
# The packaged build works in its resource folder: the layout's, not the program's.
grep -qx "Working directory: /usr/share/vorlan5-launcher" "$work/launcher.log" ||
  fail "the launcher did not take its resources from /usr/share/vorlan5-launcher"

# --- nothing in the installed tree changed
installed_tree >"$work/tree-after"
diff "$work/tree-before" "$work/tree-after" >&2 || fail "the installed tree changed while the launcher ran (above)"
dpkg --verify "$PACKAGE" >&2 || fail "dpkg --verify finds changed files (above)"
[ "$(stat -c %u "$work/home/Documents/Vorlan5Launcher.log")" = "$USER_ID" ] ||
  fail "the launcher did not run as uid $USER_ID"

echo "test-deb.sh: (${SECONDS}s) passed; ending the launcher and the site, removing the package"
