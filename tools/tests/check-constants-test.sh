#!/usr/bin/env bash
# Runs tools/check-constants.sh over a small tree with a known fault of every kind
# the camelCase rule checks and a number defined in two product files, in every
# form a declaration takes, and compares what it reports; then over the tree mended.
set -euo pipefail
check=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check-constants.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
git init -q .

put() { mkdir -p "$(dirname "$1")"; printf '%b' "$2" > "$1"; }

put drivers/scsi/u160/A.h 'constexpr uint32_t HeaderName = 1;\nconstexpr uint32_t goodName = 2;\nstatic constexpr uint8_t TableBytes[2] = { 1, 2 };\n'
put drivers/scsi/osm/B.cpp 'constexpr uint32_t one = 1;\nstatic uint8_t const PatternBytes[] = { 1 };\nenum Kind { First = 1, Second = 2 };\nvoid f(Ref<X> const Arg);\nuint32_t Size() const;\nusing Table = Row const*;\n'
put platform/u320/C.h '    static constexpr uint16_t InClass = 3;\n'
put platform/chip78xx/tests/D.cpp 'uint32_t const Local = 4;\n'
put platform/other/E.h 'constexpr uint32_t Elsewhere = 5;\nextern ModeTable const OtherTable;\n'
# Tables and values declared extern, written west, through a pointer or a
# reference, with a bound that holds brackets itself.
put drivers/scsi/78xx/F.h 'extern ChipConfig const DefaultConfig;\nextern const uint8_t ProgramImage[sizes[Mode0]];\nextern ModeTable const* const ModeTables[ModeCount];\n'
put drivers/scsi/78xx/G.cpp 'const SupportedId SupportedIds[count] = {\n    { 1, 2 },\n};\nvoid g()\n{\n    TargetSettings const& S = settings[0];\n}\n'
put drivers/scsi/u160/tests/H.cpp 'struct {\n    int a;\n} const Cases[] = { { 1 } };\n'
# A second declarator, a name on the line after its long type, `for` and `if`
# initialisers and a binding; beside a parameter on its own line, an `if
# constexpr` and a qualified type, which name no constant.
put drivers/scsi/u320/I.cpp 'constexpr uint32_t first = 1, Second = 2;\nstatic constexpr std::array<ChipLayer::SupportedId, supportedCount>\n    LongTable = { { 1, 2 } };\nvoid g(uint32_t a,\n       Ref<X> const Arg);\nvoid h()\n{\n    for (uint32_t const Limit = count(); i < Limit; ++i)\n        if constexpr (Flag)\n            use(i);\n    if (Row const* Hit = find(); Hit)\n        auto const [Bound, other] = pair();\n    constexpr ChipLayer::Ports ports = { 1 };\n}\n'
# One number defined in two product files, as a second declarator and with its
# name on the line after its type; a test's copy does not count.
put platform/other/J.cpp 'constexpr uint32_t blockBytes = 512, sectorBytes = 512;\n'
put platform/other/K.cpp 'static constexpr uint32_t\n    sectorBytes = 512;\n'
put platform/other/tests/L.cpp 'constexpr uint32_t blockBytes = 512;\n'
git add -A

expected='Bound: a PascalCase constant (constants are camelCase)
Cases: a PascalCase constant (constants are camelCase)
DefaultConfig: a PascalCase constant (constants are camelCase)
HeaderName: a PascalCase constant (constants are camelCase)
Hit: a PascalCase constant (constants are camelCase)
InClass: a PascalCase constant (constants are camelCase)
Limit: a PascalCase constant (constants are camelCase)
Local: a PascalCase constant (constants are camelCase)
LongTable: a PascalCase constant (constants are camelCase)
ModeTables: a PascalCase constant (constants are camelCase)
PatternBytes: a PascalCase constant (constants are camelCase)
ProgramImage: a PascalCase constant (constants are camelCase)
S: a PascalCase constant (constants are camelCase)
Second: a PascalCase constant (constants are camelCase)
SupportedIds: a PascalCase constant (constants are camelCase)
TableBytes: a PascalCase constant (constants are camelCase)
defined in 2 files: platform/other/J.cpp platform/other/K.cpp: constexpr uint32_t sectorBytes = 512;'
status=0
actual=$("$check" "$scratch" | grep -v '^constants:' | sort) || status=$?
"$check" "$scratch" >/dev/null || status=$?
if [ "$status" -ne 1 ] || [ "$actual" != "$expected" ]; then
    echo "check-constants: status $status, reported:"
    echo "$actual"
    echo "expected (status 1):"
    echo "$expected"
    exit 1
fi

# The same tree mended passes.
put drivers/scsi/u160/A.h 'constexpr uint32_t headerName = 1;\nstatic constexpr uint8_t tableBytes[2] = { 1, 2 };\n'
put drivers/scsi/osm/B.cpp 'constexpr uint32_t one = 1;\nstatic uint8_t const patternBytes[] = { 1 };\nenum Kind { First = 1, Second = 2 };\n'
put platform/u320/C.h '    static constexpr uint16_t inClass = 3;\n'
put platform/chip78xx/tests/D.cpp 'uint32_t const local = 4;\n'
put drivers/scsi/78xx/F.h 'extern ChipConfig const defaultConfig;\nextern const uint8_t programImage[sizes[Mode0]];\nextern ModeTable const* const modeTables[ModeCount];\n'
put drivers/scsi/78xx/G.cpp 'const SupportedId supportedIds[count] = {\n    { 1, 2 },\n};\nvoid g()\n{\n    TargetSettings const& s = settings[0];\n}\n'
put drivers/scsi/u160/tests/H.cpp 'struct {\n    int a;\n} const cases[] = { { 1 } };\n'
put drivers/scsi/u320/I.cpp 'constexpr uint32_t first = 1, second = 2;\nstatic constexpr std::array<ChipLayer::SupportedId, supportedCount>\n    longTable = { { 1, 2 } };\nvoid g(uint32_t a,\n       Ref<X> const Arg);\nvoid h()\n{\n    for (uint32_t const limit = count(); i < limit; ++i)\n        if constexpr (Flag)\n            use(i);\n    if (Row const* hit = find(); hit)\n        auto const [bound, other] = pair();\n    constexpr ChipLayer::Ports ports = { 1 };\n}\n'
put platform/other/K.cpp '#include "Sizes.h"\n'
git add -A
"$check" "$scratch" >/dev/null || {
    echo "check-constants: a tree without faults failed"
    exit 1
}
echo "check-constants: every PascalCase constant reported, a sound tree passes"
