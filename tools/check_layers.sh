#!/bin/sh
# Checks that every #include "..." under a source tree keeps to the layers:
# a folder of src/ may include its own headers and those of the layers it
# stands on, never one above it or beside it. The build refuses such an
# include as well (each layer sees only the include roots of the layers it
# links); this check names the line, and runs over files the build may not
# compile yet.
#
#   sh tools/check_layers.sh [src dir]      (default: src/ of this tree)
#
# A new folder of src/ gets its line in the table below.
set -u
root=${1:-"$(dirname "$0")/../src"}

allowed() {
    case "$1" in
        platform) echo "platform" ;;
        wall)     echo "wall platform" ;;
        session)  echo "session platform" ;;
        bbsfiles) echo "bbsfiles platform" ;;
        bbs)      echo "bbs bbsfiles session platform" ;;
        door)     echo "door bbs bbsfiles session league wall platform" ;;
        lqwall)   echo "lqwall league wall bbsfiles platform" ;;
        league)   echo "league wall platform" ;;
        *)        echo "?" ;;
    esac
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
        echo "$layer/: a folder the layer table does not know (tools/check_layers.sh)" >&2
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
