#!/usr/bin/env bash
# Checks system images with mingw's objdump: i386 PE32, entry point _entry@12,
# 0x1000 section alignment, HIGHLOW relocations only, imports by name from our
# own images only (never a Windows DLL), and the exports and imports asked for.
#
#   check-pe-image.sh --image-dir DIR --image NAME [--export SYM]... [--import DLL:SYM]... [--image ...]
set -u
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
dir=.
failures=0
checked=0
current=""
declare -a order=()
declare -A exports=() imports=()

fail() { echo "FAIL $current: $*"; failures=$((failures + 1)); }

while [ $# -gt 0 ]; do
    case "$1" in
        --image-dir) dir=$2; shift 2 ;;
        --image) current=$2; order+=("$2"); exports[$2]=""; imports[$2]=""; shift 2 ;;
        --export) exports[$current]+="$2 "; shift 2 ;;
        --import) imports[$current]+="$2 "; shift 2 ;;
        *) echo "usage: $0 --image-dir DIR --image NAME [--export SYM] [--import DLL:SYM] ..."; exit 2 ;;
    esac
done

for current in "${order[@]}"; do
    file="$dir/$current"
    if [ ! -f "$file" ]; then fail "missing image $file"; continue; fi
    header=$("$objdump" -f "$file") || { fail "objdump cannot read it"; continue; }
    private=$("$objdump" -p "$file")
    grep -q "file format pei-i386" <<<"$header" || fail "not a PE32 i386 image"
    grep -q "architecture: i386" <<<"$header" || fail "machine is not i386"
    grep -qE "^SectionAlignment[[:space:]]+00001000" <<<"$private" || fail "section alignment is not 0x1000"

    start=$(sed -n 's/^start address \(0x[0-9a-f]*\)$/\1/p' <<<"$header")
    label=$("$objdump" -d --start-address="$start" --stop-address=$((start + 1)) "$file" | grep -o '<[^>]*>:' | head -1)
    [ "$label" = "<_entry@12>:" ] || fail "entry point is ${label:-unnamed}, not _entry@12"

    relocs=$(grep -E '^[[:space:]]+reloc[[:space:]]+[0-9]+' <<<"$private" | awk '{print $NF}' | sort -u)
    grep -qx HIGHLOW <<<"$relocs" || fail "no HIGHLOW relocations kept"
    others=$(grep -vxE 'HIGHLOW|ABSOLUTE' <<<"$relocs" | tr '\n' ' ')
    [ -z "${others// /}" ] || fail "relocation types other than HIGHLOW: $others"

    # Import rows: "DLL Name: x.dll" then "<vma> <hint> <name>" lines up to a blank line.
    import_list=$(awk '
        /DLL Name:/ { dll = tolower($3); inrows = 0; next }
        /Hint\/Ord Member-Name/ { inrows = 1; next }
        inrows && NF == 0 { inrows = 0; next }
        inrows && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+/ { print dll ":" ($3 == "" ? "<ordinal>" : $3) }
        /^ [0-9a-f]+\t/ { inrows = 0 }
    ' <<<"$private")
    while read -r dll; do
        [ -n "$dll" ] || continue
        found=$(find "$dir" -maxdepth 1 -iname "$dll" | head -1)
        [ -n "$found" ] || fail "imports $dll, which is not a system image"
    done < <(grep -o 'DLL Name: .*' <<<"$private" | awk '{print $3}')
    if grep -q ':<ordinal>$' <<<"$import_list"; then fail "imports by ordinal: $(grep ':<ordinal>$' <<<"$import_list" | tr '\n' ' ')"; fi
    for wanted in ${imports[$current]}; do
        dll=$(tr 'A-Z' 'a-z' <<<"${wanted%%:*}")
        grep -qx "$dll:${wanted#*:}" <<<"$import_list" || fail "does not import ${wanted#*:} from $dll by name"
    done

    export_list=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$private" | awk '/\[/ && !/Pointer\] Table/ {print $NF}')
    for wanted in ${exports[$current]}; do
        grep -qx "$wanted" <<<"$export_list" || fail "does not export $wanted"
    done
    checked=$((checked + 1))
done

echo "checked $checked images, $failures problems"
[ "$failures" -eq 0 ] && [ "$checked" -gt 0 ]
