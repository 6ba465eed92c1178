#!/usr/bin/env bash
# Checks the tree's layering from its #include lines, against the table in
# tools/layers.txt (see there for its form):
#   - product code (anything outside tests/, fuzz/ and bench/) never includes a tests/ path;
#   - every top-level folder, and every room of a folder that ranks rooms, has a rank;
#   - product code includes only headers of its own folder or of a lower rank,
#     room against room inside a folder;
#   - a *Impl.h header is included by product code of its own folder only, or of
#     the folders the table opens it to;
#   - every product library is declared through cmake/KorvaneKinds.cmake's functions.
# Prints each offending line and exits 1 when there is one. With --graph it prints
# instead the include graph between the ranked folders and rooms, an edge a line
# (for tsort).
set -euo pipefail
graph=0
if [ "${1:-}" = --graph ]; then
    graph=1
    shift
fi
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

table=tools/layers.txt
{
    git ls-files --cached --others --exclude-standard | sed 's/^/F /'
    git grep --untracked -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.h' '*.hpp' '*.cpp' '*.c' |
        sed 's/^/I /' || true
    git grep --untracked -nE '^[[:space:]]*add_library\(' -- '*CMakeLists.txt' | sed 's/^/L /' || true
} | awk -v table="$table" -v graph="$graph" '
function testcode(path) { return ("/" path) ~ /\/(tests|fuzz)\// || path ~ /^bench\// }
function parent(path) { sub(/\/[^\/]*$/, "", path); return path }
# The ranked unit of a path at a level (1: its top-level folder, 2: its room, ...),
# "" when the path has none there.
function unit(path, level,    n, part, u, k) {
    n = split(path, part, "/")
    if (n < 2) return ""
    u = part[1]
    for (k = 2; k <= level; k++) {
        if (!(u in rooms)) return ""
        u = (k == n) ? u "/." : u "/" part[k]
        if (k == n) return (k == level) ? u : ""
    }
    return u
}
# The smallest ranked folder or room holding the path, "" when none.
function home(path,    level, u, last) {
    last = ""
    for (level = 1; (u = unit(path, level)) != "" && (u in rank); level++) last = u
    return last
}
BEGIN {
    while ((getline line < table) > 0) {
        sub(/#.*/, "", line)
        n = split(line, word, " ")
        if (n == 0) continue
        if (word[1] == "open") {
            for (k = 3; k <= n; k++) opento[word[2], ++opens[word[2]]] = word[k]
            continue
        }
        rank[word[1]] = word[2] + 0
        if (word[1] ~ /\//) rooms[parent(word[1])] = 1
    }
    status = 0
}
$1 == "F" {
    path = substr($0, 3)
    file[path] = 1
    if (graph) next
    if (testcode(path)) next
    for (level = 1; (u = unit(path, level)) != ""; level++)
        if (!(u in rank) && !(u in told) && (u !~ /\/\.$/ || path ~ /\.(h|hpp|c|cpp)$/)) {
            told[u] = 1
            print u ": a folder without a rank in " table
            status = 1
        }
    next
}
$1 == "L" {
    if (graph) next
    line = substr($0, 3)
    split(line, part, ":")
    if (testcode(part[1])) next
    print part[1] ": a library declared past cmake/KorvaneKinds.cmake: " substr(line, length(part[1]) + 2)
    status = 1
    next
}
$1 == "I" {
    line = substr($0, 3)
    split(line, part, ":")
    from = part[1]
    if (testcode(from)) next
    header = line
    sub(/^[^"]*"/, "", header)
    sub(/".*/, "", header)
    if (("/" header) ~ /\/tests\//) {
        print from ": includes test code: " header
        status = 1
        next
    }
    if ((parent(from) "/" header) in file) header = parent(from) "/" header
    if (graph) {
        a = home(from)
        b = home(header)
        if (a != "" && b != "" && a != b && !((a, b) in edge)) {
            edge[a, b] = 1
            print a, b
        }
        next
    }
    if (header ~ /Impl\.h$/ && parent(header) != parent(from)) {
        owner = parent(header)
        ok = 0
        for (k = 1; k <= opens[owner]; k++)
            if (index(from "/", opento[owner, k] "/") == 1) ok = 1
        if (!ok) {
            print from ": includes a header private to " owner ": " header
            status = 1
        }
    }
    for (level = 1; ; level++) {
        mine = unit(from, level)
        theirs = unit(header, level)
        if (mine == "" || theirs == "" || !(mine in rank) || !(theirs in rank)) break
        if (mine == theirs) continue
        if (rank[theirs] >= rank[mine]) {
            print from ": " mine " (" rank[mine] ") includes " theirs " (" rank[theirs] "): " header
            status = 1
        }
        break
    }
    next
}
END {
    if (graph) exit 0
    if (status == 0) print "layers: every folder has a rank, every include points down, every library is declared through KorvaneKinds"
    exit status
}'
