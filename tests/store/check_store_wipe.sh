#!/usr/bin/env bash
# The token store helper's wipes of key bytes, checked on the built library
# (a test that reads a wiped buffer keeps the store alive by reading it, so
# only the library itself shows what ships):
#   check_store_wipe.sh [--nm NM] [--readelf READELF] [--objdump OBJDUMP] LIBRARY
# - secureWipe reaches the platform's primitive (memset behind a compiler
#   barrier on ELF, SecureZeroMemory's `rep stos` on PE);
# - WipedBytes::clear, which every holder of key bytes goes through when it
#   lets them go, calls secureWipe;
# - PE: unseal zeroes DPAPI's plaintext buffer (`rep stos`) before its
#   LocalFree.
set -euo pipefail
check_name=check_store_wipe.sh
source "$(dirname "${BASH_SOURCE[0]}")/../binary_tools.sh" "$@"
format=elf
[[ "$(head -c 2 "$lib")" == MZ ]] && format=pe
disassembly=$(mktemp)
trap 'rm -f "$disassembly"' EXIT
"$objdump" -d --no-show-raw-insn "$lib" >"$disassembly"
bodies() { awk -v c="$1" '$0 ~ "^[0-9a-f]+ <.*" c {f=1; next} f && /^$/{f=0} f' "$disassembly"; }
branch='[[:space:]](callq?|jmpq?|bl|b)[[:space:]]'
has() {
    local body
    body=$(bodies "$1")
    if [[ -z "$body" ]]; then
        echo "FAIL: no function matching $1 found in $lib"
        exit 1
    fi
    if ! grep -Eq "$2" <<<"$body"; then
        echo "FAIL: $1 in $lib does not reach $3"
        exit 1
    fi
}
if [[ "$format" == elf ]]; then
    has '_ZN7quorvel10secureWipe' "$branch.*<(__[a-z]+san_)?memset[@>]|rep stos" "memset"
else
    has '_ZN7quorvel10secureWipe' 'rep stos|RtlSecureZeroMemory' "SecureZeroMemory"
    has '_ZN7quorvel5store6unseal' 'rep stos' "SecureZeroMemory of DPAPI's plaintext"
fi
has '_ZN7quorvel5store10WipedBytes5clearEv>' "$branch.*<_ZN7quorvel10secureWipe" "secureWipe"
echo "OK: $lib wipes key bytes through the platform's zeroing"
