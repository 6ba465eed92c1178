#!/usr/bin/env bash
# Runs tools/fuzzseeds/run-fuzz.sh with a stand-in fuzz program (and a stand-in
# emulator) that write down how they were started: the seed files come as a list
# and the corpus last; under an emulator the unit timeout is off whatever the
# caller asked, since libFuzzer's alarm signal breaks threaded programs there; with
# a bound on the runs of a process, processes follow each other until the time is
# spent, each with the time left and the list made anew (on a stand-in clock).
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

# A clock that moves on by a second at every reading, from 100; a program that
# finds one input each time it runs.
mkdir -p bin
printf '100' > clock
printf '#!/bin/sh\nnow=$(cat "%s/clock")\necho "$now"\necho $((now + 1)) > "%s/clock"\n' "$scratch" "$scratch" > bin/date
printf '#!/bin/sh\nn=$(ls bounded | wc -l)\ntouch "bounded/found-$n"\necho "$*" >> "%s/rounds"\ncp bounded.inputs "%s/list-$n"\n' \
    "$scratch" "$scratch" > rounds-program
chmod +x bin/date rounds-program
PATH="$scratch/bin:$PATH" "$runner" --emulator "$scratch/emulator" --runs-per-process 7 bounded seeds \
    -- ./rounds-program -max_total_time=3 > /dev/null
expect "bounded processes take the time left" "-max_total_time=3 -timeout=0 -runs=7 -max_total_time=3 -seed_inputs=@bounded.inputs bounded
-max_total_time=3 -timeout=0 -runs=7 -max_total_time=2 -seed_inputs=@bounded.inputs bounded
-max_total_time=3 -timeout=0 -runs=7 -max_total_time=1 -seed_inputs=@bounded.inputs bounded" "$(cat rounds)"
expect "the next process's list holds what the last one found" "bounded/found-0,seeds/one,seeds/two" "$(cat list-1)"
exit $failed
