# What the tests of the tree's checks share, sourced by each: a scratch git tree,
# the current directory, removed on exit; `put FILE TEXT` writes a file of it (TEXT
# as printf %b reads it); `expect_report NAME EXPECTED COMMAND...` fails the test
# unless the command exits 1 with the expected report (its lines sorted).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
git init -q .

put() { mkdir -p "$(dirname "$1")"; printf '%b' "$2" > "$1"; }

expect_report() {
    local name=$1 expected=$2 status=0 actual
    shift 2
    actual=$("$@" | sort) || status=$?
    if [ "$status" -ne 1 ] || [ "$actual" != "$expected" ]; then
        echo "$name: status $status, reported:"
        echo "$actual"
        echo "expected (status 1):"
        echo "$expected"
        exit 1
    fi
}
