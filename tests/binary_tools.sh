# The command line of the checks that read a built library
# (tests/check_exports.sh, tests/unit/check_wipe.sh, tests/check_linux_baseline.sh),
# sourced by each with its arguments:
#   CHECK [--nm NM] [--readelf READELF] [--objdump OBJDUMP] [OWN OPTIONS] LIBRARY
# The tools are the target's (the cross binutils for a cross build; this
# machine's GNU binutils by default). Sets nm, readelf, objdump and lib;
# exits 2 on an unknown option or a missing LIBRARY. The caller sets
# check_name (for messages) before sourcing, and may set check_own_options
# (its own options, each taking a value, e.g. (--natives)) and
# check_own_usage (e.g. "--natives LIST"); their values are in
# check_option[NAME].
nm=nm
readelf=readelf
objdump=objdump
declare -A check_option=()
usage="usage: $check_name [--nm NM] [--readelf READELF] [--objdump OBJDUMP]${check_own_usage:+ $check_own_usage} LIBRARY"
while (($# > 1)); do
    case "$1" in
        --nm) nm="$2"; shift 2 ;;
        --readelf) readelf="$2"; shift 2 ;;
        --objdump) objdump="$2"; shift 2 ;;
        *)
            if [[ " ${check_own_options[*]:-} " == *" $1 "* ]]; then
                check_option["$1"]="$2"
                shift 2
            else
                echo "$check_name: unknown option $1" >&2
                echo "$usage" >&2
                exit 2
            fi
            ;;
    esac
done
if (($# != 1)) || [[ "$1" == --* ]]; then
    echo "$usage" >&2
    exit 2
fi
lib="$1"
if [[ ! -f "$lib" ]]; then
    echo "$check_name: no file $lib" >&2
    exit 2
fi
