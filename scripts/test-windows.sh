#!/usr/bin/env bash
# Builds the Windows half of the platform seam and its tests with mingw-w64, makes the per-user
# NSIS installer around a stand-in launcher with CPack and Debian's nsis, and runs the tests
# under wine, on an Xvfb of their own, in a fresh WINEPREFIX with crash dialogs off.
# Exits non-zero on any failure. WIN_BUILD_DIR (default build-win) and JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${WIN_BUILD_DIR:-build-win}

cmake -S tests/windows -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-2}"
# The per-user installer around the stand-in launcher, with Debian's nsis (makensis).
(cd "$build" && cpack -G NSIS >/dev/null)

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
# No menu entries on the host for the installer's shortcuts (winemenubuilder).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LANG=C.UTF-8 LC_ALL=C.UTF-8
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

# Signed files for the signature tests: a CA of the run's own, the expected publisher and
# another one; a copy changed after signing; one never signed.
signed="$work/signed"
mkdir -p "$signed"
(
  cd "$signed"
  ext=$(printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n')
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=V5 Test Root" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  for who in right:"Vorlan5 Test Publisher" wrong:"Someone Else"; do
    openssl req -newkey rsa:2048 -nodes -keyout "${who%%:*}.key" -out "${who%%:*}.csr" -subj "/CN=${who#*:}" 2>/dev/null
    openssl x509 -req -in "${who%%:*}.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile <(echo "$ext") -out "${who%%:*}.pem" 2>/dev/null
    cat "${who%%:*}.pem" ca.pem >"${who%%:*}.chain.pem"
  done
  sign() { osslsigncode sign -h sha256 -certs "$1.chain.pem" -key "$1.key" -n "Vorlan5" -in "$2" -out "$3" >/dev/null; }
  sign right "$root/$build/v5_seam_helper.exe" right.exe
  sign right "$root/$build/v5_signed_probe.dll" right.dll
  sign wrong "$root/$build/v5_seam_helper.exe" wrong.exe
  cp right.exe changed.exe
  # One byte inside the code section changed after signing: turned into its complement, so
  # that it differs whatever was there (a constant can equal the byte it replaces).
  at=$((16#$(x86_64-w64-mingw32-objdump -h changed.exe | awk '$2 == ".text" { print $6 }') + 256))
  byte=$(od -An -tu1 -j "$at" -N1 changed.exe | tr -d ' ')
  printf "\\x$(printf %02x $((255 - byte)))" | dd of=changed.exe bs=1 seek="$at" conv=notrunc status=none
  cmp -s right.exe changed.exe && { echo "test-windows: changed.exe did not change" >&2; exit 1; }
  cp "$root/$build/v5_seam_helper.exe" unsigned.exe
)
V5_SIGNED_DIR=$(winepath -w "$signed" 2>/dev/null)
export V5_SIGNED_DIR
V5_INSTALLER=$(winepath -w "$root/$build/vorlan5-launcher-standin-setup.exe" 2>/dev/null)
V5_STANDIN=$(winepath -w "$root/$build/vorlan5-launcher.exe" 2>/dev/null)
export V5_INSTALLER V5_STANDIN

set +e
wine "$build/v5_seam_tests.exe" "$@"
rc=$?
set -e
wineserver -w
exit "$rc"
