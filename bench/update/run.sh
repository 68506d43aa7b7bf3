#!/usr/bin/env bash
# Figures for the update run (not a test; asserts nothing). Each figure is measured side by
# side with its floor in the same run, median of REPEATS runs, and printed as one markdown
# table row: | figure | measured | floor | ratio | target |
#   1. update run of FILES large files against a raw loopback copy of the same bytes, and
#      against the slower of that copy and md5sum over the files: the run hashes what it
#      receives for the digest cache, so MD5's rate bounds it on a fast loopback
#   2. update run of SMALL_FILES small files against `tar -cf - . | tar -xf -` of the tree
#   3. manifest of the large files against md5sum
#   4. manifest of the small files against md5sum
#   5. update check (manifest with the digest cache, warm) of CHECK_FILES files against a
#      bare stat of each file (`find . -type f -printf '%s\n'`, which stats every file)
#   and the large run's peak memory against its 64 MiB bound.
# Needs a build with tools (default): BUILD_DIR=build-x bash bench/update/run.sh (or BIN=folder
# of already built programs).
# Quick run: SMALL_FILES=2000 CHECK_FILES=2000 CHECK_BYTES=10000 FILES=20 bash bench/update/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${BIN:-}" ]; then
  BIN=$BUILD_DIR/bin
  cmake --build "$BUILD_DIR" -j2 --target vorlan5-devupdate vorlan5-update-bench >/dev/null
fi
REPEATS=${REPEATS:-5} # runs swing by a tenth on a shared machine: five steady the medians
FILES=${FILES:-200}
FILE_BYTES=${FILE_BYTES:-1500000}  # 200 x 1.5 MB = 300 MB
SMALL_FILES=${SMALL_FILES:-20000}
SMALL_BYTES=${SMALL_BYTES:-4096}   # 20,000 x 4 KB in folders of 200
CHECK_FILES=${CHECK_FILES:-20000}
CHECK_BYTES=${CHECK_BYTES:-100000} # 20,000 x 100 KB = 2 GB

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 1 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; return 1; }
field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" <<<"$2"; }
now() { date +%s.%N; }
median() { python3 -c 'import sys, statistics; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
# A tree of N files of SIZE bytes, in folders of 200 when there are more than 200.
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = os.urandom(size + 64)
for i in range(n):
    d = root if n <= 200 else os.path.join(root, "dir_%03d" % (i // 200))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file_%05d.bin" % i), "wb") as f:
        f.write(i.to_bytes(8, "little") + block[i % 64:i % 64 + max(size - 8, 0)])
PY
}
start_server() { # release dir -> port (server log in $work/server_<port>.log)
  local port
  port=$(free_port)
  "$BIN/vorlan5-devupdate" --port "$port" --release "$1" >"$work/server_$port.log" 2>&1 &
  pids+=($!)
  wait_for "$work/server_$port.log" Serving
  echo "$port"
}
fresh_install() {
  rm -rf "$work/install" "$work/run.cache"
  mkdir -p "$work/install"
  printf 'old launcher' >"$work/install/vorlan5-launcher"
}
row() { # figure measured floor ratio target
  printf '| %s | %s | %s | %s x | %s |\n' "$1" "$2" "$3" "$4" "$5"
}
py() { python3 -c "import sys; a = [float(x) for x in sys.argv[1:]]; print($1)" "${@:2}"; }
rate_row() { # figure bytes measured_seconds floor_seconds target: MB/s each, ratio floor/measured time
  row "$1" "$(py 'f"{a[0] / a[1] / 1e6:.1f} MB/s"' "$2" "$3")" "$(py 'f"{a[0] / a[1] / 1e6:.1f} MB/s"' "$2" "$4")" \
    "$(py 'f"{a[1] / a[0]:.2f}"' "$3" "$4")" "$5"
}

mkdir -p "$work/large" "$work/small" "$work/check"
make_tree "$work/large" "$FILES" "$FILE_BYTES"
make_tree "$work/small" "$SMALL_FILES" "$SMALL_BYTES"
make_tree "$work/check" "$CHECK_FILES" "$CHECK_BYTES"
large_total=$((FILES * FILE_BYTES))
small_total=$((SMALL_FILES * SMALL_BYTES))

# 1. Large files: update run against a raw copy through a loopback socket into one file.
port=$(start_server "$work/large")
run_t=() raw_t=() md5_t=() peaks=()
for _ in $(seq "$REPEATS"); do
  fresh_install
  cat "$work"/large/* >/dev/null # both sides read from the page cache
  out=$("$BIN/vorlan5-update-bench" run "$work/install" "$port" "$work/run.cache")
  run_t+=("$(field seconds "$out")")
  peaks+=("$(field peak_rss_kb "$out")")
  rport=$(free_port)
  "$BIN/vorlan5-update-bench" raw-send "$work/large" "$rport" >"$work/raw.log" 2>&1 &
  pids+=($!)
  wait_for "$work/raw.log" listening
  out=$("$BIN/vorlan5-update-bench" raw-recv "$rport" "$work/raw.bin")
  raw_t+=("$(field seconds "$out")")
  rm -f "$work/raw.bin" "$work/raw.log"
  t0=$(now)
  (cd "$work/large" && find . -type f -print0 | xargs -0 md5sum >/dev/null)
  t1=$(now)
  md5_t+=("$(py 'a[1] - a[0]' "$t0" "$t1")")
done
run_s=$(median "${run_t[@]}")
raw_s=$(median "${raw_t[@]}")
md5_s=$(median "${md5_t[@]}")
rate_row "update run, $FILES files of $FILE_BYTES B, vs raw loopback copy" "$large_total" "$run_s" "$raw_s" \
  "none (its files are hashed: next row)"
rate_row "update run, $FILES files of $FILE_BYTES B, vs the slower of the raw copy and md5sum of the files" \
  "$large_total" "$run_s" "$(py 'max(a)' "$raw_s" "$md5_s")" ">= 0.80 x"
peak_kb=$(median "${peaks[@]}")
row "update run peak memory, $FILES files of $FILE_BYTES B" \
  "$(py 'f"{a[0] / 1024:.1f} MiB"' "$peak_kb")" "64 MiB bound" \
  "$(py 'f"{a[0] / 1024 / 64:.2f}"' "$peak_kb")" "<= 1.00 x"

# 2. Small files: update run against tar piped into tar, both into an empty folder.
port=$(start_server "$work/small")
run_t=() tar_t=()
for _ in $(seq "$REPEATS"); do
  fresh_install
  sync
  out=$("$BIN/vorlan5-update-bench" run "$work/install" "$port" "$work/run.cache")
  run_t+=("$(field seconds "$out")")
  rm -rf "$work/tar_out" && mkdir "$work/tar_out"
  sync
  t0=$(now)
  (cd "$work/small" && tar -cf - .) | (cd "$work/tar_out" && tar -xf -)
  t1=$(now)
  tar_t+=("$(py 'a[1] - a[0]' "$t0" "$t1")")
  rm -rf "$work/tar_out"
done
run_s=$(median "${run_t[@]}")
tar_s=$(median "${tar_t[@]}")
rate_row "update run, $SMALL_FILES files of $SMALL_BYTES B, vs tar -cf - . piped into tar -xf -" "$small_total" \
  "$run_s" "$tar_s" ">= 0.80 x"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
pids=()

# 3, 4. Manifest (no digest cache) against md5sum over the same cached files.
hash_row() { # dir files bytes-total
  local hash_t=() md5_t=()
  find "$1" -type f -exec cat {} + >/dev/null
  for _ in $(seq "$REPEATS"); do
    out=$("$BIN/vorlan5-update-bench" hash "$1")
    hash_t+=("$(field seconds "$out")")
    t0=$(now)
    (cd "$1" && find . -type f -print0 | xargs -0 md5sum >/dev/null)
    t1=$(now)
    md5_t+=("$(py 'a[1] - a[0]' "$t0" "$t1")")
  done
  local hash_s md5_s
  hash_s=$(median "${hash_t[@]}")
  md5_s=$(median "${md5_t[@]}")
  rate_row "manifest, $2 files, vs md5sum" "$3" "$hash_s" "$md5_s" ">= 1.00 x"
}
hash_row "$work/large" "$FILES" "$large_total"
hash_row "$work/small" "$SMALL_FILES" "$small_total"

# 5. Update check of an unchanged install: the manifest with its digest cache present
# (one check first writes the cache), warm, against a bare stat of every file.
"$BIN/vorlan5-update-bench" check "$work/check" "$work/digests.cache" >/dev/null
check_t=() stat_t=()
for _ in $(seq "$REPEATS"); do
  out=$("$BIN/vorlan5-update-bench" check "$work/check" "$work/digests.cache")
  check_t+=("$(field seconds "$out")")
  t0=$(now)
  (cd "$work/check" && find . -type f -printf '%s\n' >/dev/null)
  t1=$(now)
  stat_t+=("$(py 'a[1] - a[0]' "$t0" "$t1")")
done
check_s=$(median "${check_t[@]}")
stat_s=$(median "${stat_t[@]}")
row "update check, unchanged install of $CHECK_FILES files / $(py 'f"{a[0] * a[1] / 1e9:.2f}"' "$CHECK_FILES" "$CHECK_BYTES") GB, cache present, vs find -printf '%s' (stats each file)" \
  "$(py 'f"{a[0] * 1000:.0f} ms"' "$check_s")" "$(py 'f"{a[0] * 1000:.0f} ms"' "$stat_s")" \
  "$(py 'f"{a[0] / a[1]:.2f}"' "$check_s" "$stat_s")" "<= 2.00 x"
