#!/usr/bin/env bash
# A Linux library of this project must load on every distribution whose glibc
# is 2.17 or later (what the games' bundled JDKs run on), the manylinux2014
# policy:
#   - no glibc symbol version newer than GLIBC_2.17 (nor GLIBC_PRIVATE);
#   - no GLIBCXX_, CXXABI_ or GCC_ version at all: libstdc++ and libgcc are
#     linked in, as the system's may be older than the build machine's;
#   - no DT_NEEDED entry but the SDK, libc, libm, libpthread, libdl, librt
#     and the dynamic loader.
#   check_linux_baseline.sh [--nm NM] [--readelf READELF] [--objdump OBJDUMP] LIBRARY
# Reads the library with the target's objdump: -p for the needed libraries
# and the version references, -T for the symbols that need each version.
set -euo pipefail
check_name=check_linux_baseline.sh
source "$(dirname "${BASH_SOURCE[0]}")/binary_tools.sh" "$@"

if [[ "$(head -c 4 "$lib" | od -An -c | tr -d ' ')" != '177ELF' ]]; then
    echo "FAIL: $lib is not an ELF file"
    exit 1
fi
allowed_needed='^(libdiscord_partner_sdk\.so|libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2|ld-linux-aarch64\.so\.1)$'
baseline_minor=17

headers="$("$objdump" -p "$lib")"
symbols="$("$objdump" -T "$lib")"
failed=0

while read -r needed; do
    if ! [[ "$needed" =~ $allowed_needed ]]; then
        echo "unexpected NEEDED library: $needed"
        failed=1
    fi
done < <(awk '$1 == "NEEDED" {print $2}' <<<"$headers")

# Whether a version name is beyond the policy.
too_new() {
    case "$1" in
        GLIBC_2.*)
            local rest="${1#GLIBC_2.}"
            local minor="${rest%%.*}"
            [[ "$minor" =~ ^[0-9]+$ ]] || return 0
            ((minor > baseline_minor))
            ;;
        GLIBC_PRIVATE | GLIBCXX_* | CXXABI_* | GCC_*) return 0 ;;
        *) return 1 ;;
    esac
}

# The version references ("required from FILE:" then one line per version).
while read -r file version; do
    if too_new "$version"; then
        # The symbols that need it, from the dynamic symbol table, where an
        # undefined symbol's version is shown as "(VERSION)" or "VERSION".
        users="$(awk -v v="$version" '$0 ~ /\*UND\*/ { for (i = 1; i < NF; i++) if ($i == v || $i == "(" v ")") print $NF }' <<<"$symbols" |
                 sort -u | head -n 8 | tr '\n' ' ')"
        echo "needs $version from $file: ${users:-(no symbol named)}"
        failed=1
    fi
done < <(awk '/^Version References:/ {r = 1; next}
              r && /^[^ \t]/ {r = 0}
              r && /required from/ {file = $3; sub(/:$/, "", file); next}
              r && NF >= 4 {print file, $4}' <<<"$headers")

if ((failed)); then
    echo "FAIL: $lib would not load on every glibc from 2.$baseline_minor"
    exit 1
fi
echo "OK: $lib needs glibc 2.$baseline_minor at most, no libstdc++ or libgcc, and only the allowed libraries"
