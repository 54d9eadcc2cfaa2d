#!/usr/bin/env bash
# Checks on the built module that the wipes of secrets survive optimisation:
# a memset before a free is a dead store a compiler may drop, so the module
# wipes through explicit_bzero, which it may not. A test that reads the wiped
# buffer keeps the store alive by reading it, so it cannot prove what the
# shipped library does; this looks at the library itself.
#   check_wipe.sh <path to libquorvel_discord.so>
set -euo pipefail
lib="$1"
if ! nm -D --undefined-only "$lib" | grep -w explicit_bzero >/dev/null; then
  echo "FAIL: $lib does not reference explicit_bzero" >&2
  exit 1
fi
disassembly=$(mktemp)
trap 'rm -f "$disassembly"' EXIT
objdump -d --no-show-raw-insn "$lib" >"$disassembly"
# The bodies of the functions whose symbol contains the given text.
bodies() { awk -v c="$1" '$0 ~ "^[0-9a-f]+ <.*" c {f=1; next} f && /^$/{f=0} f' "$disassembly"; }
# Fails unless some function named like $1 calls or jumps to a symbol matching $2.
reaches() {
  local body
  body=$(bodies "$1")
  if [ -z "$body" ]; then
    echo "FAIL: no function matching $1 found in $lib" >&2
    exit 1
  fi
  if ! grep -E "(call|jmp).*<($2)" >/dev/null <<<"$body"; then
    echo "FAIL: $1 in $lib does not call or jump to $2:" >&2
    echo "$body" >&2
    exit 1
  fi
}
# The wipe itself must call explicit_bzero (and not have been reduced to nothing).
reaches '_ZN7quorvel10secureWipe' 'explicit_bzero'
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
echo "ok: the module wipes secrets through explicit_bzero"
