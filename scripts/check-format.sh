#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it (.clang-format
# at the root), and shows how: `bash scripts/check-format.sh --fix` formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format-14}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
if ! "$formatter" --dry-run --Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/v5-format.$$"; then
  grep -E '^[^ ].*: (error|warning):' "${TMPDIR:-/tmp}/v5-format.$$" | cut -d: -f1 | sort -u |
    sed 's/^/check-format.sh: not formatted: /' >&2
  rm -f "${TMPDIR:-/tmp}/v5-format.$$"
  echo "check-format.sh: run 'bash scripts/check-format.sh --fix'" >&2
  exit 1
fi
rm -f "${TMPDIR:-/tmp}/v5-format.$$"
echo "check-format.sh: ${#files[@]} files formatted as .clang-format asks"
