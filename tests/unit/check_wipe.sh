#!/usr/bin/env bash
# Checks on the built module that the wipes of secrets survive optimisation:
# a memset before a free is a dead store a compiler may drop, so the module
# wipes through the platform's own zeroing primitive, which it may not
# (platform/secure_wipe.h). A test that reads the wiped buffer keeps the store
# alive by reading it, so it cannot prove what the shipped library does; this
# looks at the library itself.
#   check_wipe.sh [--nm NM] [--readelf READELF] [--objdump OBJDUMP] LIBRARY
# NM and OBJDUMP are the target's tools (the cross ones for a cross build;
# GNU binutils by default).
# ELF (Linux x86-64, arm64): secureWipe's body calls or jumps to memset (the
# compiler barrier after it, which makes the store impossible to drop, leaves
# no instruction of its own: what can be seen is that the store is still
# there, out of line, in the function every wipe goes through). PE (Windows
# x64): SecureZeroMemory is an inline function of the system headers whose
# volatile stores compile to `rep stos`, which must be in secureWipe's body.
set -euo pipefail
check_name=check_wipe.sh
source "$(dirname "${BASH_SOURCE[0]}")/../binary_tools.sh" "$@"
format=elf
[[ "$(head -c 2 "$lib")" == MZ ]] && format=pe

# A sanitizer build calls its runtime's memset (__asan_memset, ...) instead.
memset_symbol='(__[a-z]+san_)?memset'
if [[ "$format" == elf ]] && ! "$nm" -D --undefined-only "$lib" | grep -Eq "[[:space:]]${memset_symbol}(@.*)?\$"; then
  echo "FAIL: $lib does not reference memset" >&2
  exit 1
fi
disassembly=$(mktemp)
trap 'rm -f "$disassembly"' EXIT
"$objdump" -d --no-show-raw-insn "$lib" >"$disassembly"
# The bodies of the functions whose symbol contains the given text.
bodies() { awk -v c="$1" '$0 ~ "^[0-9a-f]+ <.*" c {f=1; next} f && /^$/{f=0} f' "$disassembly"; }
# A call or a tail jump: call/jmp on x86-64 (callq/jmpq in some
# disassemblers' spelling), bl/b on arm64.
branch='[[:space:]](callq?|jmpq?|bl|b)[[:space:]]'
# Fails unless some function named like $1 has a line matching $2.
has() {
  local body
  body=$(bodies "$1")
  if [ -z "$body" ]; then
    echo "FAIL: no function matching $1 found in $lib" >&2
    exit 1
  fi
  if ! grep -E "$2" >/dev/null <<<"$body"; then
    echo "FAIL: $1 in $lib does not reach $3:" >&2
    echo "$body" >&2
    exit 1
  fi
}
# Fails unless some function named like $1 calls or jumps to a symbol matching $2.
reaches() { has "$1" "$branch.*<($2)" "$2"; }

# The wipe itself must reach the primitive (and not have been reduced to nothing).
if [[ "$format" == elf ]]; then
  primitive="memset behind a compiler barrier"
  has '_ZN7quorvel10secureWipe' "$branch.*<${memset_symbol}[@>]|rep stos" "$primitive"
else
  primitive="SecureZeroMemory's rep stos"
  has '_ZN7quorvel10secureWipe' 'rep stos|RtlSecureZeroMemory' "$primitive"
fi
# Every way a Secret lets its bytes go wipes them: destruction, clear(),
# wipe(), and assignment over a held secret; directly or through the file's
# two helpers (release wipes, then frees; wipeBuffer wipes the capacity),
# which are checked in turn when the compiler kept them out of line.
wipe='_ZN7quorvel10secureWipe'
helper='_ZN7quorvel12_GLOBAL__N_1(7release|10wipeBuffer)ERNSt7__cxx1112basic_string'
for member in '_ZN7quorvel6SecretD[12]Ev>' '_ZN7quorvel6Secret5clearEv>' '_ZN7quorvel6Secret4wipeEv>' \
              '_ZN7quorvel6SecretaSEOS0_>'; do
  reaches "$member" "$wipe|$helper"
done
if [ -n "$(bodies '_ZN7quorvel12_GLOBAL__N_17releaseERNSt7__cxx1112basic_string')" ]; then
  reaches '_ZN7quorvel12_GLOBAL__N_17releaseERNSt7__cxx1112basic_string' "$wipe|$helper"
fi
if [ -n "$(bodies '_ZN7quorvel12_GLOBAL__N_110wipeBufferERNSt7__cxx1112basic_string')" ]; then
  reaches '_ZN7quorvel12_GLOBAL__N_110wipeBufferERNSt7__cxx1112basic_string' "$wipe"
fi
# And the holders of refresh-token copies that the host and the SDK see
# reach it: the take's local copy, the saved token once refreshed.
reaches 'nativeTakeRefreshToken' '_ZN7quorvel6Secret(D[12]Ev|5clearEv)'
reaches 'makeSessionRefreshedHandler' '_ZN7quorvel6Secret4wipeEv'
echo "ok: the module wipes secrets through $primitive"
