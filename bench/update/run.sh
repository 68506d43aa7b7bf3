#!/usr/bin/env bash
# Figures for the update run (not a test): transfer throughput against a raw loopback copy,
# manifest hashing against md5sum, and the run's peak memory. Prints three ratios and the
# peak. Needs a build with tools (default): BUILD_DIR=build-x bash bench/update/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=$BUILD_DIR/bin
FILES=${FILES:-200}
FILE_BYTES=${FILE_BYTES:-1500000} # 200 x 1.5 MB = 300 MB
cmake --build "$BUILD_DIR" -j2 --target vorlan5-devupdate vorlan5-update-bench >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 1 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; return 1; }
field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" <<<"$2"; }

mkdir -p "$work/release" "$work/install"
for i in $(seq 1 "$FILES"); do head -c "$FILE_BYTES" /dev/urandom >"$work/release/file_$i.bin"; done
printf 'old launcher' >"$work/install/vorlan5-launcher"
total=$((FILES * FILE_BYTES))
cat "$work"/release/* >/dev/null # both sides read from the page cache

# 1. An update run receiving every file from the development update server.
port=$(free_port)
"$BIN/vorlan5-devupdate" --port "$port" --release "$work/release" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for "$work/server.log" Serving
run_out=$("$BIN/vorlan5-update-bench" run "$work/install" "$port")
run_s=$(field seconds "$run_out")
peak_kb=$(field peak_rss_kb "$run_out")

# 2. The same bytes copied raw through a loopback socket into a file.
port=$(free_port)
"$BIN/vorlan5-update-bench" raw-send "$work/release" "$port" >"$work/raw.log" 2>&1 &
pids+=($!)
wait_for "$work/raw.log" listening
raw_out=$("$BIN/vorlan5-update-bench" raw-recv "$port" "$work/raw.bin")
raw_s=$(field seconds "$raw_out")
rm -f "$work/raw.bin"

# 3. The run's manifest hashing against md5sum, both over the cached tree.
cat "$work"/release/* >/dev/null
hash_out=$("$BIN/vorlan5-update-bench" hash "$work/release")
hash_s=$(field seconds "$hash_out")
md5_start=$(date +%s.%N)
md5sum "$work"/release/* >/dev/null
md5_end=$(date +%s.%N)

python3 - "$total" "$run_s" "$raw_s" "$hash_s" "$md5_start" "$md5_end" "$peak_kb" <<'PY'
import sys
total, run_s, raw_s, hash_s, m0, m1, peak_kb = sys.argv[1:]
total = int(total); run_s = float(run_s); raw_s = float(raw_s); hash_s = float(hash_s)
md5_s = float(m1) - float(m0); peak_mib = int(peak_kb) / 1024
mb = total / 1e6
print(f"transfer: update run {mb / run_s:8.1f} MB/s, raw loopback copy {mb / raw_s:8.1f} MB/s, ratio {raw_s / run_s:.2f} (target >= 0.80)")
print(f"hashing:  manifest   {mb / hash_s:8.1f} MB/s, md5sum             {mb / md5_s:8.1f} MB/s, ratio {md5_s / hash_s:.2f} (target >= 0.90)")
print(f"memory:   run peak RSS {peak_mib:.1f} MiB for {mb:.0f} MB received, ratio to the 64 MiB bound {peak_mib / 64:.2f} (target <= 1.00; no new executable held)")
PY
