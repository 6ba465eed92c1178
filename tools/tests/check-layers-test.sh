#!/usr/bin/env bash
# Runs tools/check-layers.sh over a small tree with a known fault of every kind
# it checks and compares what it reports; then over a tree without faults.
set -euo pipefail
check=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check-layers.sh
source "$(dirname "${BASH_SOURCE[0]}")/check-test-lib.sh"

put tools/layers.txt 'low 0\nhigh 1\nside 1\ntools 2  # the checker\n\nhigh/. 0\nhigh/a 1\nhigh/b 2\n\nopen low/x high/a\n'
put low/L.h '#include "high/H.h"\n'
put low/P.cpp '#include "low/tests/T.h"\n#include "low/L.h"\n'
put low/tests/T.cpp '#include "high/H.h"\n#include "low/x/XImpl.h"\n'
put low/x/XImpl.h '#pragma once\n'
put low/x/X.cpp '#include "XImpl.h"\n'
put low/CMakeLists.txt 'add_library(low STATIC P.cpp)\n'
put low/tests/CMakeLists.txt 'add_library(fake STATIC T.cpp)\n'
put high/H.h '#include "low/L.h"\n'
put high/a/A.cpp '#include "high/b/B.h"\n#include "low/x/XImpl.h"\n'
put high/b/B.h '#include "high/a/A.h"\n#include "high/H.h"\n#include "low/L.h"\n'
put high/b/B2.cpp '#include "low/x/XImpl.h"\n'
put high/c/C.cpp '#include "high/H.h"\n'
put side/S.cpp '#include "high/H.h"\n'
put odd/O.cpp '\n'
put odd/fuzz/F.cpp '#include "high/H.h"\n'
cp "$check" tools/check-layers.sh

expected='high/a/A.cpp: high/a (1) includes high/b (2): high/b/B.h
high/b/B2.cpp: includes a header private to low/x: low/x/XImpl.h
high/c: a folder without a rank in tools/layers.txt
low/CMakeLists.txt: a library declared past cmake/KorvaneKinds.cmake: 1:add_library(low STATIC P.cpp)
low/L.h: low (0) includes high (1): high/H.h
low/P.cpp: includes test code: low/tests/T.h
odd: a folder without a rank in tools/layers.txt
side/S.cpp: side (1) includes high (1): high/H.h'
expect_report check-layers "$expected" tools/check-layers.sh "$scratch"

# The same tree with the faults mended passes.
rm -r odd high/c side low/CMakeLists.txt high/b/B2.cpp
put tools/layers.txt 'low 0\nhigh 1\ntools 2\n\nhigh/. 0\nhigh/a 1\nhigh/b 2\n\nopen low/x high/a\n'
put low/L.h '#pragma once\n'
put low/P.cpp '#include "low/L.h"\n'
put high/a/A.cpp '#include "low/x/XImpl.h"\n#include "high/H.h"\n'
tools/check-layers.sh "$scratch" >/dev/null || {
    echo "check-layers: a tree without faults failed"
    exit 1
}
echo "check-layers: every kind of fault reported, a sound tree passes"
