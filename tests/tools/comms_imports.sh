#!/bin/sh
# Lists what programs and libraries import from the comms library and fails on any name that
# the bare comms library (the network operations and nothing else) does not export.
# Usage: comms_imports.sh STAND_IN BARE FILE...
#   STAND_IN  the comms stand-in (everything it defines counts as a comms name)
#   BARE      the comms library with the network operations only
set -eu
stand_in=$1
bare=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

names() { # defined or undefined dynamic symbols of a file, without version suffixes
    nm -D "--$1-only" "$2" | awk '{ print $NF }' | sed 's/@.*//' | sort -u
}
names defined "$stand_in" >"$tmp/comms"
names defined "$bare" >"$tmp/allowed"
[ -s "$tmp/allowed" ] || { echo "no names in $bare" >&2; exit 1; }

status=0
for file in "$@"; do
    names undefined "$file" >"$tmp/imports"
    # Imports from the comms library: names the stand-in defines, and any KAV-prefixed name.
    { comm -12 "$tmp/imports" "$tmp/comms"; grep '^KAV' "$tmp/imports" || true; } |
        sort -u >"$tmp/from_comms"
    comm -23 "$tmp/from_comms" "$tmp/allowed" >"$tmp/bad"
    count=$(wc -l <"$tmp/from_comms")
    if [ -s "$tmp/bad" ]; then
        echo "FAIL $file imports from the comms library names outside its network operations:"
        sed 's/^/    /' "$tmp/bad"
        status=1
    else
        echo "ok   $file imports $count comms name(s), all network operations"
    fi
done
exit $status
