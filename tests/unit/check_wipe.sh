#!/usr/bin/env bash
# Checks on the built module that the wipes of refresh-token copies survive
# optimisation: a memset before a free is a dead store a compiler may drop,
# so the module wipes through the platform's own zeroing primitive, which it
# may not (platform/secure_wipe.h). A test that reads the wiped buffer keeps
# the store alive by reading it, so it cannot prove what the shipped library
# does; this looks at the library itself.
#   check_wipe.sh [--nm NM] [--readelf READELF] [--objdump OBJDUMP] LIBRARY
# NM and OBJDUMP are the target's tools (the cross ones for a cross build;
# GNU binutils by default).
# ELF (Linux x86-64, arm64): secureWipe calls or jumps to explicit_bzero, an
# import of the library. PE (Windows x64): SecureZeroMemory is an inline
# function of the system headers whose volatile stores compile to `rep stos`,
# which must be in secureWipe's body.
set -euo pipefail
nm=nm
objdump=objdump
while (($# > 1)); do
    case "$1" in
        --nm) nm="$2"; shift 2 ;;
        --objdump) objdump="$2"; shift 2 ;;
        --readelf) shift 2 ;; # accepted for a common tool list, not needed
        *) echo "check_wipe.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
lib="${1:?usage: check_wipe.sh [--nm NM] [--readelf READELF] [--objdump OBJDUMP] LIBRARY}"
format=elf
[[ "$(head -c 2 "$lib")" == MZ ]] && format=pe

if [[ "$format" == elf ]] && ! "$nm" -D --undefined-only "$lib" | grep -w explicit_bzero >/dev/null; then
  echo "FAIL: $lib does not reference explicit_bzero" >&2
  exit 1
fi
disassembly=$(mktemp)
trap 'rm -f "$disassembly"' EXIT
"$objdump" -d --no-show-raw-insn "$lib" >"$disassembly"
# The body of each function whose symbol contains the given text.
bodies() { awk -v c="$1" '$0 ~ "^[0-9a-f]+ <.*" c {f=1; next} f && /^$/{f=0} f' "$disassembly"; }
# A call or a tail jump: call/jmp on x86-64 (callq/jmpq in some
# disassemblers' spelling), bl/b on arm64.
branch='[[:space:]](callq?|jmpq?|bl|b)[[:space:]]'
# The wipe helper itself must reach the primitive (and not have been reduced
# to nothing).
body=$(bodies '_ZN7quorvel10secureWipe')
if [ -z "$body" ]; then
  echo "FAIL: no secureWipe function found in $lib" >&2
  exit 1
fi
if [[ "$format" == elf ]]; then
  primitive=explicit_bzero
  pattern="$branch.*explicit_bzero"
else
  primitive="SecureZeroMemory's rep stos"
  pattern='rep stos|RtlSecureZeroMemory'
fi
if ! grep -E "$pattern" >/dev/null <<<"$body"; then
  echo "FAIL: secureWipe in $lib does not reach $primitive:" >&2
  echo "$body" >&2
  exit 1
fi
# And both holders of refresh-token copies reach it.
for caller in nativeTakeRefreshToken makeSessionRefreshedHandler; do
  if ! bodies "$caller" | grep -E "$branch.*secureWipe" >/dev/null; then
    echo "FAIL: no call of secureWipe from $caller in $lib" >&2
    exit 1
  fi
done
echo "ok: the module wipes through $primitive"
