#!/usr/bin/env bash
# Checks the shape of the build's declarations in the product's CMakeLists.txt
# files (tests/ and fuzz/ directories aside):
#   - a library gets its sources and its links in its one declaring call: no
#     target_sources, no target_link_libraries after it;
#   - a library's image entry (a "...Image.cpp" that defines imageMain) is its
#     IMAGE_SOURCE, never a source appended by hand;
# and in every CMakeLists.txt, tests/ and fuzz/ ones too:
#   - a library is made through cmake/KorvaneKinds.cmake's functions, never by a
#     plain add_library;
#   - a source is named inside the declaring directory, never through "../": code
#     another directory needs comes from the library of the directory it lives in.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"
status=0
product() { grep -vE '(^|/)(tests|fuzz)/' || true; }
mapfile -t lists < <(git ls-files --cached --others --exclude-standard '*CMakeLists.txt' | product)
while IFS= read -r line; do
    echo "sources or links added past the declaring call: $line"
    status=1
done < <(grep -nE '^[[:space:]]*target_(sources|link_libraries)\(' "${lists[@]}" | grep -v 'korvane-view' || true)
while IFS= read -r line; do
    echo "a library made past cmake/KorvaneKinds.cmake: $line"
    status=1
done < <(git grep --untracked -nE '^[[:space:]]*add_library\(' -- '*CMakeLists.txt' || true)
while IFS= read -r line; do
    echo "a source compiled from another directory: $line"
    status=1
done < <(git grep --untracked -nE '\.\./[^[:space:])"]*\.(c|cc|cpp|cxx|S|s)([[:space:])"]|$)' -- '*CMakeLists.txt' || true)
while IFS= read -r entry; do
    list=$(dirname "$entry")/CMakeLists.txt
    name=$(basename "$entry")
    if ! grep -qE "IMAGE_SOURCE[[:space:]]+$name([[:space:])]|\$)" "$list" 2>/dev/null; then
        echo "$entry: an image entry not named as IMAGE_SOURCE in $list"
        status=1
    fi
    while IFS= read -r line; do
        echo "$list: an image entry appended by hand instead of IMAGE_SOURCE: $line"
        status=1
    done < <(grep -nE "$name" "$list" 2>/dev/null | grep -vE "IMAGE_SOURCE[[:space:]]+$name" || true)
done < <(git grep -lE 'int imageMain\(' -- '*Image.cpp' | product)
[ $status -eq 0 ] && echo "build shape: every library declared in one call through KorvaneKinds, image entries as IMAGE_SOURCE, sources at home"
exit $status
