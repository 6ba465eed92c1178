# Sourced by the seed scripts. Each script makes one seed directory, named by its
# first argument, from scratch; a tool that is missing or does not run leaves the
# directory empty with a message, so the fuzz targets run unseeded and the build
# goes on.
set -u
seeds=$1
shift
rm -rf "$seeds"
mkdir -p "$seeds"
work=$(mktemp -d)
# Whatever went wrong, the build goes on.
finish() {
    local status=$?
    rm -rf "$work"
    [ "$status" = 0 ] || echo "fuzz seeds $(basename "$seeds"): made with errors (status $status)" >&2
    exit 0
}
trap finish EXIT

unseeded() {
    echo "fuzz seeds $(basename "$seeds"): $*; its fuzz targets run unseeded" >&2
    rm -rf "$seeds"
    mkdir -p "$seeds"
    exit 0
}

# Every tool named must be there.
need() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null 2>&1 || unseeded "$tool is missing"
    done
}

# Runs one of the build's i386 programs, under the emulator where the build names one.
host_program() {
    ${KORVANE_HOST_EMULATOR:+"$KORVANE_HOST_EMULATOR"} "$@"
}

# Runs a tool that must work; when it does not, no seeds.
run() {
    "$@" >"$work/run.log" 2>&1 || unseeded "'$*' failed: $(tail -n 3 "$work/run.log")"
}

# Bytes of little-endian numbers.
u8() { printf "$(printf '\\x%02x' $(($1 & 255)))"; }
le16() { u8 "$1"; u8 $(($1 >> 8)); }
le32() { le16 $(($1 & 0xFFFF)); le16 $(($1 >> 16 & 0xFFFF)); }
zeros() { head -c "$1" /dev/zero; }

# Little-endian numbers of a file at an offset.
u16_at() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }
u32_at() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }

# Bytes of a file: count from offset.
bytes_of() { tail -c +$(($2 + 1)) "$1" | head -c "$3"; }
sector() { bytes_of "$1" $(($2 * 512)) 512; }

# The sectors of an image that hold anything but zeros, in order.
nonzero_sectors() {
    cmp -l "$1" /dev/zero 2>/dev/null | awk '{ s = int(($1 - 1) / 512); if (s != last) print s; last = s }' last=-1
}

# Records of a u32 sector number and its 512 bytes, for every sector of the image
# that holds anything but zeros.
sector_records() {
    local s
    for s in $(nonzero_sectors "$1"); do
        le32 "$s"
        sector "$1" "$s"
    done
}

# The image up to its last sector that holds anything but zeros.
trimmed() {
    local last
    last=$(nonzero_sectors "$1" | tail -n 1)
    head -c $(((${last:-0} + 1) * 512)) "$1"
}

# Sectors of an image as a number ("sectors IMAGE").
sectors() { echo $(($(stat -c %s "$1") / 512)); }
