#!/usr/bin/env bash
# The module's dynamic interface must be exactly the JNI entry points the VM
# looks up for SocialSdkBackend: any other exported symbol could interpose on
# (or be interposed by) the game's other native libraries, and a missing one is
# an UnsatisfiedLinkError at the first call. The module must also name the SDK
# library among its dependencies, so that the loader, not the module, finds it.
#   check_exports.sh [--nm NM] [--readelf READELF] [--objdump OBJDUMP] --natives LIST [--sdk none] LIBRARY
# LIST holds the expected entry points, one symbol a line: the build writes it
# from the JNI header javac derives from SocialSdkBackend
# (tests/native_list.cmake). The tools are the target's (the cross ones for a
# cross build). The format
# is read from the file:
#   ELF (Linux): the dynamic symbol table (nm -D) and a NEEDED entry for
#     libdiscord_partner_sdk.so (readelf -d);
#   PE (Windows): the export table, and the import table (objdump -p), which
#     must name discord_partner_sdk.dll and otherwise only Windows' own DLLs:
#     the toolchain's runtime (libstdc++, libgcc, winpthread) is linked in, so
#     a game ships exactly two DLLs.
# --sdk none: a library of the module's that is not the module (the token
# store's helper, quorvel_store): it must not depend on the SDK at all, and
# is otherwise held to the same rules.
set -euo pipefail

check_name=check_exports.sh
check_own_options=(--natives --sdk)
check_own_usage="--natives LIST [--sdk none]"
source "$(dirname "${BASH_SOURCE[0]}")/binary_tools.sh" "$@"
natives="${check_option[--natives]:-}"
names=()
[[ -n "$natives" ]] && mapfile -t names < <(grep -v '^[[:space:]]*$' "$natives")
sdk="${check_option[--sdk]:-required}"
if [[ "$sdk" != required && "$sdk" != none ]]; then
    echo "check_exports.sh: --sdk takes required or none, not $sdk" >&2
    exit 2
fi
if ((!${#names[@]})); then
    echo "check_exports.sh: no entry points listed (--natives LIST)" >&2
    exit 2
fi
# Windows' own DLLs, compared without regard to case: the kernel, the C
# runtime (msvcrt, or the UCRT and its api-ms-win-* forwarders), the
# security and DPAPI calls (advapi32, crypt32).
system_dlls='^(kernel32|ntdll|kernelbase|advapi32|crypt32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'

declare -A expected=()
for n in "${names[@]}"; do expected["$n"]=1; done

format=elf
[[ "$(head -c 2 "$lib")" == MZ ]] && format=pe

exported=()
if [[ "$format" == elf ]]; then
    # nm prints "VALUE TYPE NAME" per defined symbol, possibly with a version
    # suffix ("name@@VER"); the version is stripped for the comparison.
    while read -r _value _type name; do
        [[ -n "${name:-}" ]] && exported+=("${name%%@*}")
    done < <("$nm" -D --defined-only "$lib")
else
    dump="$("$objdump" -p "$lib")"
    # The names of the export table: "[   0] name" lines after the
    # "[Ordinal/Name Pointer] Table" heading, up to the next blank line.
    while read -r name; do
        [[ -n "$name" ]] && exported+=("$name")
    done < <(awk '/^\[Ordinal\/Name Pointer\] Table/ {t=1; next}
                  t && /^[[:space:]]*$/ {t=0}
                  t { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }' <<<"$dump")
fi

declare -A found=()
failed=0
for name in "${exported[@]}"; do
    if [[ -z "${expected[$name]:-}" ]]; then
        echo "unexpected exported symbol: $name"
        failed=1
    fi
    found["$name"]=1
done

for n in "${!expected[@]}"; do
    if [[ -z "${found[$n]:-}" ]]; then
        echo "missing exported symbol: $n"
        failed=1
    fi
done

if [[ "$format" == elf && "$sdk" == none ]]; then
    if "$readelf" -d "$lib" | grep -Eq '\(NEEDED\)[[:space:]]+Shared library: \[libdiscord_partner_sdk\.so\]'; then
        echo "unexpected NEEDED entry for libdiscord_partner_sdk.so"
        failed=1
    fi
    needs="no SDK"
elif [[ "$format" == elf ]]; then
    if ! "$readelf" -d "$lib" | grep -Eq '\(NEEDED\)[[:space:]]+Shared library: \[libdiscord_partner_sdk\.so\]'; then
        echo "no NEEDED entry for libdiscord_partner_sdk.so"
        "$readelf" -d "$lib" | grep NEEDED || true
        failed=1
    fi
    needs="libdiscord_partner_sdk.so"
else
    sdk_imported=0
    while read -r dll; do
        lower="${dll,,}"
        if [[ "$lower" == discord_partner_sdk.dll ]]; then
            sdk_imported=1
            if [[ "$sdk" == none ]]; then
                echo "unexpected imported DLL: $dll"
                failed=1
            fi
        elif ! [[ "$lower" =~ $system_dlls ]]; then
            echo "unexpected imported DLL: $dll"
            failed=1
        fi
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
    if [[ "$sdk" == none ]]; then
        needs="Windows' own DLLs only"
    elif ((!sdk_imported)); then
        echo "no import of discord_partner_sdk.dll"
        failed=1
    else
        needs="discord_partner_sdk.dll and Windows' own DLLs only"
    fi
fi

if ((failed)); then
    echo "FAIL: $lib"
    exit 1
fi
echo "OK: $lib exports exactly the ${#names[@]} entry points and needs $needs"
