#!/usr/bin/env bash
# Every performance figure of the launcher, each beside the floor it is held against, measured
# side by side in one run (medians of several). Not a test: it asserts nothing and exits 0 when
# every measurement ran, whatever the figures. BUILD_DIR picks the build (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  BUILD_DIR=$BUILD_DIR bash scripts/build.sh >/dev/null
fi

rows=$(mktemp)
out=$(mktemp)
trap 'rm -f "$rows" "$out"' EXIT
# Each part prints its figures as table rows among other lines; a part that fails fails the
# whole command, after the figures the others gave.
failed=0
for part in bench/update/run.sh bench/web/run.sh; do
  echo "== $part" >&2
  if bash "$part" >"$out"; then :; else
    echo "bench: $part failed" >&2
    failed=1
  fi
  cat "$out" >&2
  grep '^| ' "$out" | grep -v '^| Figure' >>"$rows" || true
done

echo
echo "| Figure | Measured | Floor | Ratio | Target |"
echo "|---|---|---|---|---|"
cat "$rows"
exit $failed
