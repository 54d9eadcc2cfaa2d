#!/usr/bin/env bash
# The module's dynamic interface must be exactly the JNI entry points the VM
# looks up for SocialSdkBackend: any other exported symbol could interpose on
# (or be interposed by) the game's other native libraries, and a missing one is
# an UnsatisfiedLinkError at the first call. The module must also name the SDK
# library in a NEEDED entry, so that the loader, not the module, finds it.
#   check_exports.sh LIBRARY
set -euo pipefail

lib="${1:?usage: check_exports.sh LIBRARY}"
prefix=Java_net_kelvardi_Quorvel_discord_SocialSdkBackend_
names=(
    nativeInit nativeRunCallbacks nativeShutdown nativeSocialStatus
    nativeAuthorize nativeTakeRefreshToken nativeUpdatePresence nativeClearPresence
    nativeGetFriends nativeSendActivityInvite nativePollInviteResult nativePollJoinSecret
)

declare -A expected=()
for n in "${names[@]}"; do expected["$prefix$n"]=1; done

# nm prints "VALUE TYPE NAME" per defined symbol, possibly with a version
# suffix ("name@@VER"); the version is stripped for the comparison.
nm_out="$(nm -D --defined-only "$lib")"
declare -A found=()
failed=0
while read -r _value _type name; do
    [[ -n "${name:-}" ]] || continue
    name="${name%%@*}"
    if [[ -z "${expected[$name]:-}" ]]; then
        echo "unexpected exported symbol: $name"
        failed=1
    fi
    found["$name"]=1
done <<<"$nm_out"

for n in "${!expected[@]}"; do
    if [[ -z "${found[$n]:-}" ]]; then
        echo "missing exported symbol: $n"
        failed=1
    fi
done

if ! readelf -d "$lib" | grep -Eq '\(NEEDED\)[[:space:]]+Shared library: \[libdiscord_partner_sdk\.so\]'; then
    echo "no NEEDED entry for libdiscord_partner_sdk.so"
    readelf -d "$lib" | grep NEEDED || true
    failed=1
fi

if ((failed)); then
    echo "FAIL: $lib"
    exit 1
fi
echo "OK: $lib exports exactly the ${#names[@]} entry points and needs libdiscord_partner_sdk.so"
