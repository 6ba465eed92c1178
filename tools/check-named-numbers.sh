#!/usr/bin/env bash
# Checks that the numbers with names are used by their names in the code:
#   - ids (of events, threads, memory blocks, windows) are compared with named
#     values, never with a bare digit: `id() == 2` fails;
#   - layout alignments are given by the codes of platform/oslayout/Align.h:
#     `setAlignment(3, 5)` fails.
# Prints each offending line and exits 1 when there is one.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

status=0
report() {
    local what=$1 pattern=$2 hits
    hits=$(git grep -nE "$pattern" -- '*.cpp' '*.h' || true)
    if [ -n "$hits" ]; then
        printf '%s\n' "$hits" | sed "s/\$/   <- $what/"
        status=1
    fi
}

report "an id compared with a bare number" '(^|[^A-Za-z0-9_])id\(\) *[!=]= *[0-9]'
report "an alignment given as a bare number" 'set(Content)?Alignment\(([^(),]*, *)?[0-9]'
exit $status
