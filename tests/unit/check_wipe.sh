#!/usr/bin/env bash
# Checks on the built module that the wipes of refresh-token copies survive
# optimisation: a memset before a free is a dead store a compiler may drop,
# so the module wipes through explicit_bzero, which it may not. A test that
# reads the wiped buffer keeps the store alive by reading it, so it cannot
# prove what the shipped library does; this looks at the library itself.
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
# The body of each function whose symbol contains the given text.
bodies() { awk -v c="$1" '$0 ~ "^[0-9a-f]+ <.*" c {f=1; next} f && /^$/{f=0} f' "$disassembly"; }
# The wipe helper itself must call it (and not have been reduced to nothing).
body=$(bodies '_ZN7quorvel10secureWipe')
if [ -z "$body" ]; then
  echo "FAIL: no secureWipe function found in $lib" >&2
  exit 1
fi
if ! grep -E '(call|jmp).*explicit_bzero' >/dev/null <<<"$body"; then
  echo "FAIL: secureWipe in $lib does not call or jump to explicit_bzero:" >&2
  echo "$body" >&2
  exit 1
fi
# And both holders of refresh-token copies reach it.
for caller in nativeTakeRefreshToken makeSessionRefreshedHandler; do
  if ! bodies "$caller" | grep -E '(call|jmp).*secureWipe' >/dev/null; then
    echo "FAIL: no call of secureWipe from $caller in $lib" >&2
    exit 1
  fi
done
echo "ok: the module wipes through explicit_bzero"
