#!/usr/bin/env bash
# Runs tools/check-build-shape.sh over a small tree whose lists compile sources
# of other directories and compares what it reports; then over the mended tree.
set -euo pipefail
check=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check-build-shape.sh
source "$(dirname "${BASH_SOURCE[0]}")/check-test-lib.sh"

put lib/CMakeLists.txt 'korvane_library(NAME lib SOURCES L.cpp)\n'
put lib/tests/CMakeLists.txt 'korvane_test(NAME t SOURCES T.cpp ../L.cpp)\n'
put app/CMakeLists.txt 'korvane_program(NAME app OUTPUT app.exe\n    SOURCES A.cpp\n        ${CMAKE_CURRENT_SOURCE_DIR}/../lib/L.cpp)\n'
put app/fuzz/CMakeLists.txt 'korvane_fuzz(NAME f SOURCES F.cpp SEEDS ../../resources DICT ../f.dict)\n'

expected='a source compiled from another directory: app/CMakeLists.txt:3:        ${CMAKE_CURRENT_SOURCE_DIR}/../lib/L.cpp)
a source compiled from another directory: lib/tests/CMakeLists.txt:1:korvane_test(NAME t SOURCES T.cpp ../L.cpp)'
expect_report check-build-shape "$expected" "$check" "$scratch"

# Linking the library instead passes; seed and dictionary paths are no sources.
put lib/tests/CMakeLists.txt 'korvane_test(NAME t SOURCES T.cpp LINKS lib)\n'
put app/CMakeLists.txt 'korvane_program(NAME app OUTPUT app.exe SOURCES A.cpp LINKS lib)\n'
"$check" "$scratch" >/dev/null || {
    echo "check-build-shape: a tree without faults failed"
    exit 1
}
echo "check-build-shape: sources from other directories reported, a sound tree passes"
