#!/usr/bin/env bash
# Runs tools/fuzzseeds/run-fuzz.sh with a stand-in fuzz program (and a stand-in
# emulator) that write down how they were started: the seed files come as a list
# and the corpus last; under an emulator the unit timeout is off whatever the
# caller asked, since libFuzzer's alarm signal breaks threaded programs there.
set -euo pipefail
runner=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/fuzzseeds/run-fuzz.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

mkdir -p seeds
printf 'a' > seeds/one
printf 'b' > seeds/two
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/arguments"\n' "$scratch" > program
printf '#!/bin/sh\necho emulated > "%s/emulator.log"\nexec "$@"\n' "$scratch" > emulator
chmod +x program emulator

failed=0
expect() {
    local what=$1 expected=$2 actual=$3
    if [ "$expected" != "$actual" ]; then
        printf 'run-fuzz-test: %s\nexpected:\n%s\nactual:\n%s\n' "$what" "$expected" "$actual" >&2
        failed=1
    fi
}

"$runner" corpus seeds -- ./program -max_total_time=5 -timeout=7 > /dev/null
expect "natively the caller's options stand" "-max_total_time=5
-timeout=7
-seed_inputs=@corpus.inputs
corpus" "$(cat arguments)"
expect "the seed list" "seeds/one,seeds/two" "$(cat corpus.inputs)"
[ ! -e emulator.log ] || failed=1

"$runner" --emulator "$scratch/emulator" corpus seeds -- ./program -max_total_time=5 -timeout=7 > /dev/null
expect "under the emulator the unit timeout is off" "-max_total_time=5
-timeout=7
-timeout=0
-seed_inputs=@corpus.inputs
corpus" "$(cat arguments)"
expect "the emulator ran the program" "emulated" "$(cat emulator.log)"
exit $failed
