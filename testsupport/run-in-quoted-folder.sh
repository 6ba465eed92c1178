#!/usr/bin/env bash
# Runs a test from a fresh folder whose name holds an apostrophe and a blank, with
# TMPDIR there too, so that its scratch files and the PNGs it writes on a mismatch
# lie under such a path. The folder goes whatever the outcome; on a failure the
# PNGs in it are copied to the folder the script was started in first.
#   run-in-quoted-folder.sh PROGRAM [ARGUMENT...]
set -u
started=$(pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/korvane's checkout.XXXXXX") || exit 1
trap 'chmod -R u+rwx "$folder" 2>/dev/null; rm -rf "$folder"' EXIT
cd "$folder" || exit 1
TMPDIR=$folder "$@"
status=$?
if [ "$status" -ne 0 ]; then
    find "$folder" -maxdepth 1 -name '*.png' -exec cp {} "$started" \; 2>/dev/null
fi
exit "$status"
