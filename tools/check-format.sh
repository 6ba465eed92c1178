#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is as clang-format 14 writes it with
# the tree's .clang-format. Another version may format differently, so none other is used.
# Prints the files that differ and exits 1 when there is one; `--fix` rewrites them.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
fix=0
[ "${2:-}" = --fix ] && fix=1
cd "$root"

tool=clang-format-14
if ! command -v "$tool" >/dev/null; then
    echo "format: $tool is not installed (apt-get install clang-format-14)"
    exit 1
fi

files=$(mktemp)
trap 'rm -f "$files"' EXIT
git ls-files --cached --others --exclude-standard -z '*.h' '*.hpp' '*.c' '*.cpp' >"$files"
if [ $fix -eq 1 ]; then
    xargs -0 -P"$(nproc)" -n 50 "$tool" -i <"$files"
    exit 0
fi
bad=$(xargs -0 -P"$(nproc)" -n 50 "$tool" --dry-run 2>&1 <"$files" \
    | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
    echo "$bad" | sed 's/$/: not formatted (tools\/check-format.sh . --fix)/'
    echo "format: $(echo "$bad" | wc -l) files differ from $tool"
    exit 1
fi
echo "format: every file is as $tool writes it"
