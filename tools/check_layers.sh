#!/bin/sh
# Checks that every #include "..." under a source tree keeps to the layers:
# a folder of src/ may include its own headers and those of the layers it
# stands on, never one above it or beside it. The build refuses such an
# include as well (each layer sees only the include roots of the layers it
# links); this check names the line, and runs over files the build may not
# compile yet.
#
#   sh tools/check_layers.sh [src dir [layer table]]
#
# (default: src/ of this tree and its layers.txt). The table of layers is
# src/layers.txt, which the build reads too: a new folder of src/ gets its
# line there.
set -u
here=$(dirname "$0")
root=${1:-"$here/../src"}
table=${2:-"$here/../src/layers.txt"}

if [ ! -r "$table" ]; then
    echo "check_layers: no layer table: $table" >&2
    exit 2
fi

# A layer may include itself and what it stands on; "?" for a folder the
# table does not know.
allowed() {
    line=$(sed 's/#.*//' "$table" | awk -v l="$1" '$1 == l { print; exit }')
    if [ -z "$line" ]; then
        echo "?"
    else
        echo $line
    fi
}

if [ ! -d "$root" ]; then
    echo "check_layers: no such directory: $root" >&2
    exit 2
fi

status=0
for dir in "$root"/*/; do
    layer=$(basename "$dir")
    may=$(allowed "$layer")
    if [ "$may" = "?" ]; then
        echo "$layer/: a folder the layer table does not know ($table)" >&2
        status=1
        continue
    fi
    # Every quoted include, as file:line:text.
    found=$(find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) -exec \
        grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' {} + 2>/dev/null)
    [ -z "$found" ] && continue
    bad=$(printf '%s\n' "$found" | while IFS= read -r entry; do
        target=$(printf '%s\n' "$entry" | sed 's/^[^:]*:[0-9]*:[^"]*"\([^"]*\)".*/\1/')
        case "$target" in
            */*) top=${target%%/*} ;;
            *) top="" ;;
        esac
        ok=no
        case "$target" in
            *..*) ok=no ;;
            *)
                for l in $may; do
                    [ "$top" = "$l" ] && ok=yes
                done
                ;;
        esac
        if [ "$ok" = no ]; then
            file=${entry%%:*}
            rest=${entry#*:}
            line=${rest%%:*}
            echo "${file#"$root"/}:$line: $layer/ may not include \"$target\" (it may include: $may)"
        fi
    done)
    if [ -n "$bad" ]; then
        printf '%s\n' "$bad" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "check_layers: every include keeps to its layer"
exit "$status"
