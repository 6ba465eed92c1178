#!/usr/bin/env bash
# Fails when one constant (the same name with the same value) is defined in two
# product .cpp files: such a number wants one home, a header.
# Product code is anything outside tests/, fuzz/ and bench/. Prints each
# repeated definition with its files and exits 1 when there is one.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

git grep -n -E '^\s*(static )?constexpr [A-Za-z0-9_:]+ [A-Za-z0-9_]+(\[[0-9]*\])? *= *[^;]+;' \
    -- '*.cpp' ':!*/tests/*' ':!*/fuzz/*' ':!bench/*' |
    awk '
    {
        file = $0; sub(/:.*/, "", file)
        def = $0; sub(/^[^:]*:[0-9]+:[ \t]*/, "", def); sub(/^static /, "", def)
        sub(/[ \t]*\/\/.*$/, "", def); gsub(/[ \t]+/, " ", def)
        if (!((def, file) in seen)) { seen[def, file] = 1; count[def]++; files[def] = files[def] " " file }
    }
    END {
        status = 0
        for (def in count)
            if (count[def] > 1) { print "defined in " count[def] " files:" files[def] ": " def; status = 1 }
        if (!status) print "constants: no constant is defined in two product files"
        exit status
    }'

# Constants are camelCase: in the SCSI drivers and their chips' folders a
# PascalCase one fails. A constant is a name declared with const or constexpr
# in its type, either side of it: a value, a table, a pointer or a reference,
# defined or declared extern. Enumerators are not constants here.
folders=(drivers/scsi platform/u160 platform/u320 platform/chip78xx)
declaration='^\s*(?:\}\s*)?(?:(?:static|inline|extern|thread_local|constexpr)\s+)*(?=[^=;{(]*\bconst(?:expr)?\b)(?:(?:[\w:]++(?:\s*<[^;={}]*>)?|[*&]++)\s*)+?\b([A-Z]\w*)\s*(?:\[(?:[^][]|\[[^]]*\])*\])*\s*(?:[={;(]|$)'
pascal=$(git ls-files -z -- "${folders[@]/%//*.h}" "${folders[@]/%//*.cpp}" \
    | xargs -0 -r perl -ne "print \"\$1\\n\" if /$declaration/" | sort -u)
if [ -n "$pascal" ]; then
    printf '%s\n' "$pascal" | sed 's/$/: a PascalCase constant (constants are camelCase)/'
    exit 1
fi
echo "constants: the SCSI folders name their constants in camelCase"
