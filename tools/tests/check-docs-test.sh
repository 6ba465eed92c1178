#!/usr/bin/env bash
# Runs tools/check-docs.sh over a small tree whose pages name files that exist and files
# that do not, and compares what it reports; then over the same tree with them mended.
set -euo pipefail
check=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check-docs.sh
source "$(dirname "${BASH_SOURCE[0]}")/check-test-lib.sh"

put src/room/Thing.h '#pragma once\nclass ThingMaker {\n    void make();\n};\n'
put src/room/Thing.cpp '\n'
put tools/run.sh '\n'
put .gitignore '/out/\n'
# Named so and found: a file, a folder, a class pair without ending, a bare file name,
# a link up from docs/, placeholders, build and ignored outputs, prose and options.
put README.md '`src/room/Thing.h`, `src/room/`, `src/room/Thing` and `Thing.h`; [docs](docs/guide.md)\n```\n`src/fenced/Gone.h`\n```\n'
put docs/guide.md '[home](../README.md#top) [web](https://example.org) `src/NAME/x.h` `build/system/images/` `build*/a.txt`\n`out/results.txt` `--drive` `/dev/sdX` `logs/` `a b/c.h` `KORVX001.LOG`\n`ThingMaker`, `ThingMaker::make`, `PCI`, `Keenmove`, `CI=true`\n'
# Named so and missing: a file, a folder, a class pair, a bare name, a link, a class
# and a class's member.
put docs/broken.md '`src/room/Gone.h` `tools/gone/`\n`src/room/Other` `Gone.cpp` [x](missing.md)\n`GoneMaker` `ThingMaker::gone`\n'

expected='docs/broken.md:1: src/room/Gone.h: no such file or folder
docs/broken.md:1: tools/gone/: no such file or folder
docs/broken.md:2: Gone.cpp: no file of this name
docs/broken.md:2: missing.md: no such file or folder
docs/broken.md:2: src/room/Other: no such file or folder
docs/broken.md:3: GoneMaker: no such name in the sources
docs/broken.md:3: ThingMaker::gone: no such name in the sources'
expect_report check-docs "$expected" "$check" "$scratch"

rm docs/broken.md
"$check" "$scratch" >/dev/null || {
    echo "check-docs: a tree whose pages name only what exists failed"
    exit 1
}
echo "check-docs: every missing name reported, a sound tree passes"
