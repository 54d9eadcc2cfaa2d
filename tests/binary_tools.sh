# The command line of the checks that read a built library
# (tests/check_exports.sh, tests/unit/check_wipe.sh, tests/check_linux_baseline.sh),
# sourced by each with its arguments:
#   CHECK [--nm NM] [--readelf READELF] [--objdump OBJDUMP] LIBRARY
# The tools are the target's (the cross binutils for a cross build; this
# machine's GNU binutils by default). Sets nm, readelf, objdump and lib;
# exits 2 on an unknown option or a missing LIBRARY. The caller sets
# check_name (for messages) before sourcing.
nm=nm
readelf=readelf
objdump=objdump
while (($# > 1)); do
    case "$1" in
        --nm) nm="$2"; shift 2 ;;
        --readelf) readelf="$2"; shift 2 ;;
        --objdump) objdump="$2"; shift 2 ;;
        *) echo "$check_name: unknown option $1" >&2; exit 2 ;;
    esac
done
if (($# != 1)) || [[ "$1" == --* ]]; then
    echo "usage: $check_name [--nm NM] [--readelf READELF] [--objdump OBJDUMP] LIBRARY" >&2
    exit 2
fi
lib="$1"
if [[ ! -f "$lib" ]]; then
    echo "$check_name: no file $lib" >&2
    exit 2
fi
