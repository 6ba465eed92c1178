#!/usr/bin/env bash
# Checks that the file and folder names the tree's documents give exist: README.md and
# every docs/*.md page. A link's target is taken from the page's folder. A name in
# backticks is taken from the tree's root when it holds a "/" and starts with a
# top-level name of the tree, or ends in a source file's ending (a name without a folder
# must then be some file's name in the tree); a path named without its ending (a class's
# header and source pair, `app/wizard/EndScreen`) stands for PATH.h or PATH.cpp.
# Paths under build folders, names git ignores (what the build and the benchmarks
# write), absolute paths and names with placeholders (NAME, DIR, ..., wildcards) are not
# the tree's and are passed over. A name in backticks that looks like a class (two or
# more capitals and a small letter, as `FatCodec` or `PCISpace`, maybe qualified:
# `BootCopyFixture::BootCopy`, `MbrHelper::process`) must be a word of the tree's sources
# (.h, .cpp, .c, .cmake and CMakeLists.txt files), each of its parts.
# Prints each missing name with its page and line and exits 1 when there is one.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
cd "$root"

placeholders='NAME|DIR|FILE|PATH|PAGE|LANG|IMG|SRC|DST|KEY|SLOT|MAP|PID|IMAGE|OFFSET|REGEX|N|X'
className='^[A-Z][A-Za-z0-9]*(::[A-Za-z_][A-Za-z0-9_]*)*$'

# Every word of the tree's sources, one a line, for the class names.
words=$(mktemp)
trap 'rm -f "$words"' EXIT
git ls-files --cached --others --exclude-standard -z -- '*.h' '*.cpp' '*.c' '*.cmake' '*CMakeLists.txt' |
    xargs -0 -r cat -- | grep -ohE '[A-Za-z_][A-Za-z0-9_]*' | sort -u > "$words" || true
sourceEnding='\.(h|hpp|c|cpp|sh|awk|cmake|txt|ini|md|asm|hlp|py|png)$'

{
    git ls-files --cached --others --exclude-standard | sed 's/^/F /'
    for page in README.md docs/*.md; do
        [ -f "$page" ] || continue
        # Backticked spans and link targets, one a line: "PAGE LINE KIND TEXT".
        awk -v page="$page" '
        /^```/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            while (match(line, /`[^`]+`/)) {
                print "N " page " " NR " code " substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, RSTART + RLENGTH)
            }
            line = $0
            while (match(line, /\]\([^)]+\)/)) {
                print "N " page " " NR " link " substr(line, RSTART + 2, RLENGTH - 3)
                line = substr(line, RSTART + RLENGTH)
            }
        }' "$page"
    done
} | awk -v placeholders="^($placeholders)\$" -v ending="$sourceEnding" -v className="$className" '
function dirOf(path) { return (path ~ /\//) ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : "." }
# Folds "a/./b" and "a/../b" so a link from docs/ names a path of the tree.
function fold(path,    n, part, out, k, m, kept) {
    n = split(path, part, "/")
    m = 0
    for (k = 1; k <= n; k++) {
        if (part[k] == "" || part[k] == ".") continue
        if (part[k] == ".." && m > 0) { m--; continue }
        kept[++m] = part[k]
    }
    out = ""
    for (k = 1; k <= m; k++) out = out (k > 1 ? "/" : "") kept[k]
    return out
}
# A name not found, handed on with its path (tab-separated) for the ignore check.
function missing(path, message) { print "P\t" path "\t" message }
function exists(path) {
    sub(/\/$/, "", path)
    return (path in file) || (path in folder) || ((path ".h") in file) || ((path ".cpp") in file)
}
function placeholder(path,    n, part, k) {
    if (path ~ /[*?<>$]|\.\.\./) return 1
    n = split(path, part, /[\/.-]/)
    for (k = 1; k <= n; k++) if (part[k] ~ placeholders) return 1
    return 0
}
$1 == "F" {
    path = substr($0, 3)
    file[path] = 1
    base = path; sub(/.*\//, "", base); basename[base] = 1
    for (d = dirOf(path); d != "."; d = dirOf(d)) folder[d] = 1
    top = path; sub(/\/.*/, "", top); toplevel[top] = 1
    next
}
$1 == "N" {
    page = $2; line = $3; kind = $4
    text = $0; sub(/^N [^ ]+ [^ ]+ [^ ]+ /, "", text)
    if (kind == "link") {
        sub(/#.*/, "", text)
        if (text == "" || text ~ /^[a-z]+:/) next
        path = fold(dirOf(page) "/" text)
        if (!exists(path)) { missing(path, page ":" line ": " text ": no such file or folder") }
        next
    }
    if (text ~ className && text ~ /[a-z]/ && text ~ /^[A-Z][^:]*[A-Z]/) {
        print "C\t" text "\t" page ":" line ": " text ": no such name in the sources"
        next
    }
    # Only a name made of path characters alone is a candidate.
    if (text !~ /^[A-Za-z0-9_.+\/-]+$/ || text ~ /^\// || text ~ /^-/ || placeholder(text)) next
    top = text; sub(/\/.*/, "", top)
    if (top ~ /^build/) next
    if (text ~ /\// && (top in toplevel)) {
        if (!exists(text)) missing(text, page ":" line ": " text ": no such file or folder")
    } else if (text ~ ending) {
        if (text ~ /\//) missing(text, page ":" line ": " text ": no such file or folder")
        else if (!(text in basename)) missing(text, page ":" line ": " text ": no file of this name")
    }
}
' | {
    status=0
    while IFS=$'\t' read -r kind name message; do
        if [ "$kind" = C ]; then
            found=1
            for part in ${name//::/ }; do
                grep -qxF -- "$part" "$words" || found=0
            done
            [ $found -eq 1 ] && continue
        else
            git check-ignore -q --no-index "$name" && continue
        fi
        echo "$message"
        status=1
    done
    exit $status
}
