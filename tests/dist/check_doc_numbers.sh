#!/usr/bin/env bash
# What the docs say about the built natives agrees with the build
# (scripts/dist.sh, run first):
#  1. build/dist/natives.md, the table dist.sh writes, lists exactly the
#     files in build/dist/natives with their sizes (it is this build's);
#  2. docs/shipping.md's baseline table holds for every file: a Linux file
#     needs no glibc symbol version newer than the one its row names
#     (GLIBC_x.y) and no GLIBCXX_ one; a Windows file imports only the DLLs
#     its row names;
#  3. no hand-written size table is back in docs/shipping.md or
#     docs/platforms.md (a table cell of a number of five or more digits):
#     sizes live in natives.md only.
#   check_doc_numbers.sh [SHIPPING_MD]   (default: docs/shipping.md)
#   check_doc_numbers.sh --self-test     the check on planted copies of
#                                        docs/shipping.md, each to be refused
# QUORVEL_DIST_DIR: where dist.sh wrote (default: build/dist).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${QUORVEL_DIST_DIR:-$root/build/dist}"
if [[ "${1:-}" == --self-test ]]; then
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    real="$root/docs/shipping.md"
    bad=0
    plant() {  # NAME WANTED SED-SCRIPT [EXTRA LINE]
        sed "$3" "$real" >"$tmp/$1.md"
        [[ -z "${4:-}" ]] || printf '%s\n' "$4" >>"$tmp/$1.md"
        if cmp -s "$real" "$tmp/$1.md"; then echo "self-test: $1: the plant changed nothing"; bad=1; return; fi
        if bash "$0" "$tmp/$1.md" >"$tmp/$1.log" 2>&1 || ! grep -q "$2" "$tmp/$1.log"; then
            echo "self-test: $1: NOT REFUSED"; cat "$tmp/$1.log"; bad=1
        else
            echo "self-test: $1: refused"
        fi
    }
    bash "$0" "$real" >/dev/null || { echo "self-test: docs/shipping.md itself does not pass"; exit 1; }
    plant older-glibc "needs GLIBC_2.1[47]; .*says glibc 2.12" '/^| Linux x86-64 | Debian/s/glibc 2\.17/glibc 2.12/'
    plant no-glibc "names no glibc version" '/^| Linux x86-64 | Debian/s/glibc 2\.17/glibc/; /^| Linux arm64 | `g++/s/glibc 2\.17/glibc/'
    plant fewer-dlls "imports msvcrt.dll" '/^| Windows x64 | mingw/s/ and `msvcrt.dll`//'
    plant size-table "has a table of sizes" '' '| the module | 84,904 | 134,016 | 273,599 |'
    plant size-plain "has a table of sizes" '' '| libquorvel_discord.so | 265744 |'
    ((bad)) && { echo "self-test: FAILED"; exit 1; }
    echo "doc numbers: self-test passed (5 planted copies refused)"
    exit 0
fi
doc="${1:-$root/docs/shipping.md}"
table="$out/natives.md"
failed=0
fail() { echo "doc numbers: $*"; failed=1; }
[[ -f "$table" ]] || { echo "doc numbers: no $table (run scripts/dist.sh)"; exit 1; }

# ---- 1. the generated table is this build's
rows="$(grep -E '^\| (linux|windows)-' "$table" || true)"
listed=0
while IFS='|' read -r _ platform file bytes _; do
    platform="$(xargs <<<"$platform")" file="$(xargs <<<"$file")" bytes="$(xargs <<<"$bytes")"
    listed=$((listed + 1))
    built="$out/natives/$platform/$file"
    if [[ ! -f "$built" ]]; then
        fail "natives.md lists $platform/$file, which was not built"
    elif [[ "$(stat -c %s "$built")" != "$bytes" ]]; then
        fail "natives.md gives $platform/$file $bytes bytes; the built file has $(stat -c %s "$built")"
    fi
done <<<"$rows"
built_count="$(find "$out/natives" -type f | wc -l)"
((listed == built_count)) || fail "natives.md lists $listed files; $built_count were built"

# ---- 2. the baseline table of the docs
baseline_row() {  # PLATFORM NAME as the table writes it ("Linux x86-64"): its row under "## Platforms and baselines"
    awk -v name="| $1 |" '/^## / {inside = ($0 == "## Platforms and baselines")} inside && index($0, name) == 1 {print; exit}' "$doc"
}
needs_of() {  # PLATFORM DIR: "file<TAB>needs" of each row of natives.md
    awk -F'|' -v p="$1" '{gsub(/^ +| +$/, "", $2); gsub(/^ +| +$/, "", $3); gsub(/^ +| +$/, "", $5)} $2 == p {print $3 "\t" $5}' "$table"
}
for pair in "linux-x86_64:Linux x86-64" "linux-aarch64:Linux arm64"; do
    platform="${pair%%:*}" name="${pair#*:}"
    row="$(baseline_row "$name")"
    glibc="$({ grep -o 'glibc [0-9][0-9.]*' <<<"$row" || true; } | head -1 | cut -d' ' -f2)"
    # The arm64 row may say "the same": the x86-64 row's version then.
    [[ -n "$glibc" ]] || glibc="$({ grep -o 'glibc [0-9][0-9.]*' <<<"$(baseline_row 'Linux x86-64')" || true; } | head -1 | cut -d' ' -f2)"
    [[ -n "$glibc" ]] || { fail "$doc: the $name row of the baseline table names no glibc version"; continue; }
    while IFS=$'\t' read -r file needs; do
        [[ -n "$file" ]] || continue
        newest="$({ grep -o 'GLIBC_[0-9.]*' <<<"$needs" || true; } | sed 's/GLIBC_//')"
        if [[ -n "$newest" && "$(printf '%s\n%s\n' "$newest" "$glibc" | sort -V | tail -1)" != "$glibc" ]]; then
            fail "$platform/$file needs GLIBC_$newest; $doc's $name row says glibc $glibc"
        fi
        ! grep -q 'GLIBCXX_' <<<"$needs" || fail "$platform/$file needs the system's libstdc++ ($needs); $doc says it is linked in"
    done < <(needs_of "$platform")
done
row="$(baseline_row "Windows x64")"
allowed="$({ grep -o '`[A-Za-z0-9_]*\.dll`' <<<"$row" || true; } | tr -d '`' | tr '[:upper:]' '[:lower:]')"
[[ -n "$allowed" ]] || fail "$doc: the Windows x64 row of the baseline table names no DLL"
while IFS=$'\t' read -r file needs; do
    [[ -n "$file" ]] || continue
    for dll in ${needs#imports}; do
        grep -qxF "$(tr '[:upper:]' '[:lower:]' <<<"$dll")" <<<"$allowed" ||
            fail "windows-x86_64/$file imports $dll; $doc's Windows x64 row names only $(xargs <<<"$allowed")"
    done
done < <(needs_of windows-x86_64)

# ---- 3. no size written by hand
for md in "$doc" "$root/docs/platforms.md"; do
    if grep -nE '^\|.*\| *[0-9]{1,3}(,[0-9]{3})+ *\||^\|.*\| *[0-9]{5,} *\|' "$md"; then
        fail "$md has a table of sizes; they change with every build: point to build/dist/natives.md instead"
    fi
done

if ((failed)); then
    echo "doc numbers: FAILED"
    exit 1
fi
echo "doc numbers: $listed files as built; $(basename "$doc")'s baselines hold for each"
