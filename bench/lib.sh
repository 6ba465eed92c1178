# Helpers shared by the bench scripts; sourced, not run. The script sets
# bench_name (the prefix of its messages), work (where last.log goes), runs, and
# report_name_width and report_tool_width (the columns of report).

# Ends the benchmark unless every named tool is on the path.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing" >&2; exit 1; }
    done
}

# Seconds of one run of the command; a failing run ends the benchmark.
seconds() {
    local start=$EPOCHREALTIME
    if ! "$@" >"$work/last.log" 2>&1; then
        echo "$bench_name: $* failed:" >&2
        cat "$work/last.log" >&2
        kill -TERM $$ # from inside a command substitution too
        exit 1
    fi
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

# Median seconds of $runs runs; SETUP (a function name or :) runs before each.
median() {
    local setup=$1; shift
    local times=()
    for _ in $(seq "$runs"); do
        $setup
        times+=("$(seconds "$@")")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

report() { # name, ours, theirs, their name
    printf "%-${report_name_width}s korvane %7.3f s   %-${report_tool_width}s %7.3f s   ratio %s\n" \
        "$1" "$2" "$4" "$3" "$(ratio "$2" "$3")"
}
