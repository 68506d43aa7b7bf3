#!/usr/bin/env bash
# Builds the Windows half of the platform seam and its tests with mingw-w64 and runs them
# under wine, on an Xvfb of their own, in a fresh WINEPREFIX with crash dialogs off.
# Exits non-zero on any failure. WIN_BUILD_DIR (default build-win) and JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${WIN_BUILD_DIR:-build-win}

cmake -S tests/windows -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-2}"

work=$(mktemp -d "${TMPDIR:-/tmp}/v5wine.XXXXXX")
xvfb_pid=
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: -displayfd picks a free number; -noreset keeps the server ready for
# the next client after the last one has left.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not come up" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko download prompts. A UTF-8 locale that every Debian has, so that wine can
# name files with any letter (it gives a Western Windows: ANSI 1252, OEM 437).
export WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
wine wineboot --init >/dev/null 2>&1
wineserver -w
# A crash ends the process: no debugger, no dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true

# The host's adapter addresses as 48-bit numbers: wine shows these adapters to the tests.
macs=()
for f in /sys/class/net/*/address; do
  [ "$(basename "$(dirname "$f")")" = lo ] && continue
  hex=$(tr -d ':\n' <"$f")
  [ ${#hex} -eq 12 ] && [ "$hex" != 000000000000 ] && macs+=("$((16#$hex))")
done
export V5_HOST_MACS="${macs[*]}"

set +e
wine "$build/v5_seam_tests.exe" "$@"
rc=$?
set -e
wineserver -w
exit "$rc"
