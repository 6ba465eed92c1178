#!/usr/bin/env bash
# Checks the tree's layering from its #include lines:
#   - product code (anything outside tests/, fuzz/ and bench/) never includes a tests/ path;
#   - a layer's product code includes no header of a layer above it:
#     runtime < platform < disk < copyengine < gui < app.
# Prints each offending line and exits 1 when there is one.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

layers=(runtime platform disk copyengine gui app)
rank_of() {
    local i
    for i in "${!layers[@]}"; do
        [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}

status=0
while IFS= read -r file; do
    case "/$file" in */tests/* | */fuzz/* | /bench/*) continue ;; esac
    own=$(rank_of "${file%%/*}")
    while IFS= read -r line; do
        header=${line#*\"}
        header=${header%%\"*}
        if [[ "/$header" == */tests/* ]]; then
            echo "$file: includes test code: $header"
            status=1
            continue
        fi
        [ "$own" -ge 0 ] || continue
        theirs=$(rank_of "${header%%/*}")
        if [ "$theirs" -gt "$own" ]; then
            echo "$file: ${file%%/*} includes the higher layer ${header%%/*}: $header"
            status=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files '*.h' '*.hpp' '*.cpp' '*.c')
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
