#!/usr/bin/env bash
# Builds the distribution: the module, the offline stand-in and its control
# library for Linux x86-64, Linux arm64 (cross) and Windows x64 (mingw-w64),
# in Release, stripped (their debug info beside them in build/dist/debug,
# never in a jar), and a Maven repository in build/dist/maven with
#   net.kelvardi.quorvel:quorvel-discord:<version>          (jar, -sources, -javadoc, POM)
#   net.kelvardi.quorvel:quorvel-offline-discord:<version>  (the same)
# whose jars are byte-identical for the same sources and natives.
#
#   scripts/dist.sh              everything
#   scripts/dist.sh --jars-only  only the Java half again, from the natives
#                                already in build/dist/natives
#
# Each platform keeps its build tree (build/dist-<platform>), so a re-run only
# rebuilds what changed. QUORVEL_JOBS: parallel jobs (default: all processors);
# QUORVEL_DIST_DIR: the output directory (default: build/dist).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${QUORVEL_DIST_DIR:-$root/build/dist}"
jobs="${QUORVEL_JOBS:-$(nproc)}"
jars_only=0
case "${1:-}" in
    "") ;;
    --jars-only) jars_only=1 ;;
    *) echo "usage: scripts/dist.sh [--jars-only]" >&2; exit 2 ;;
esac

bash "$root/scripts/setup.sh" dist
# The jars' entry times: the commit's, so that one commit gives one jar.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315619200)"
fi
export SOURCE_DATE_EPOCH

platforms=(linux-x86_64 linux-aarch64 windows-x86_64)
toolchain() {
    case "$1" in
        linux-x86_64) echo "" ;;
        linux-aarch64) echo "$root/cmake/toolchains/linux-arm64.cmake" ;;
        windows-x86_64) echo "$root/cmake/toolchains/windows-x64-mingw.cmake" ;;
    esac
}
binutils_prefix() {
    case "$1" in
        linux-x86_64) echo "" ;;
        linux-aarch64) echo "aarch64-linux-gnu-" ;;
        windows-x86_64) echo "x86_64-w64-mingw32-" ;;
    esac
}

# Builds one platform, installs what ships into a staging prefix (run paths
# $ORIGIN) and puts the stripped libraries into natives/<platform>, the debug
# info into debug/<platform>.
build_platform() {
    local platform="$1" tree="$root/build/dist-$1" tc
    tc="$(toolchain "$platform")"
    local args=(-S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release
                "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG -g" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g"
                -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=OFF)
    [[ -n "$tc" ]] && args+=("-DCMAKE_TOOLCHAIN_FILE=$tc")
    mkdir -p "$tree"
    cmake "${args[@]}" >"$tree/configure.log" 2>&1 || { cat "$tree/configure.log"; return 1; }
    cmake --build "$tree" --parallel "$jobs" \
        --target quorvel_discord quorvel_discord_unavailable quorvel_store discord_partner_sdk offlinediscord_jni \
                 quorvel_java offlinediscord_java
    rm -rf "$tree/stage"
    for component in runtime dist-natives offline-discord; do
        cmake --install "$tree" --prefix "$tree/stage" --component "$component" >/dev/null
    done
    local names dir
    if [[ "$platform" == windows-* ]]; then
        dir="$tree/stage/bin"
        names=(quorvel_discord.dll quorvel_discord_unavailable.dll quorvel_store.dll discord_partner_sdk.dll
               offlinediscord_jni.dll)
    else
        dir="$tree/stage/lib"
        names=(libquorvel_discord.so libquorvel_discord_unavailable.so libquorvel_store.so libdiscord_partner_sdk.so
               libofflinediscord_jni.so)
    fi
    local bu
    bu="$(binutils_prefix "$platform")"
    rm -rf "$out/natives/$platform" "$out/debug/$platform"
    mkdir -p "$out/natives/$platform" "$out/debug/$platform"
    for name in "${names[@]}"; do
        local shipped="$out/natives/$platform/$name" debug="$out/debug/$platform/$name.debug"
        "${bu}objcopy" --only-keep-debug "$dir/$name" "$debug"
        "${bu}objcopy" --strip-unneeded "$dir/$name" "$shipped"
        (cd "$out/debug/$platform" && "${bu}objcopy" --add-gnu-debuglink="$name.debug" "$shipped")
        chmod 644 "$shipped" "$debug"
    done
}

start=$SECONDS
if ((!jars_only)); then
    for platform in "${platforms[@]}"; do
        echo "dist: building $platform"
        build_platform "$platform"
    done
fi
for platform in "${platforms[@]}"; do
    [[ -d "$out/natives/$platform" ]] || { echo "dist: no natives for $platform in $out/natives" >&2; exit 1; }
done

# ---- the Java half: classes, javadoc, sources, jars, POMs, the repository
meta="$root/build/dist-linux-x86_64/maven"
[[ -f "$meta/quorvel-discord.pom" ]] || { echo "dist: no POMs in $meta (run without --jars-only)" >&2; exit 1; }
version="$(sed -n 's:^  <version>\(.*\)</version>$:\1:p' "$meta/quorvel-discord.pom" | head -1)"
java_home="${JAVA_HOME:-$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")}"
work="$out/work"
rm -rf "$work"
mkdir -p "$work"

discord=net.kelvardi.quorvel.discord
offline=net.kelvardi.quorvel.offlinediscord
msp=(--module-source-path "$discord=$root/java/src:$root/java/module"
     --module-source-path "$offline=$root/standin/java/src:$root/standin/java/module")
# -XDstringConcat=inline: as cmake/java.cmake says (QUORVEL_JAVAC_SHIPPED_FLAGS).
"$java_home/bin/javac" --release 17 -encoding UTF-8 -Xlint:all -Werror -XDstringConcat=inline "${msp[@]}" \
    --module "$discord,$offline" -d "$work/classes"
# The published documentation is linted whole, warnings as errors: a public
# member without its description, a parameter or a return value fails here.
for module in "$discord" "$offline"; do
    "$java_home/bin/javadoc" -quiet -notimestamp -Xdoclint:all -Werror --release 17 -encoding UTF-8 "${msp[@]}" \
        --module "$module" -d "$work/javadoc/$module" >"$work/javadoc-$module.log" 2>&1 ||
        { cat "$work/javadoc-$module.log"; exit 1; }
done

# Natives and their checksum list (META-INF/natives/<artifact>.sha256).
stage_natives() {
    local artifact="$1" dest="$2"
    shift 2
    mkdir -p "$dest/natives" "$dest/META-INF/natives"
    local list="$dest/META-INF/natives/$artifact.sha256"
    echo "version $version" >"$list"
    for platform in "${platforms[@]}"; do
        mkdir -p "$dest/natives/$platform"
        for name in "$@"; do
            local file
            if [[ "$platform" == windows-* ]]; then file="$name.dll"; else file="lib$name.so"; fi
            cp "$out/natives/$platform/$file" "$dest/natives/$platform/$file"
            (cd "$dest/natives" && sha256sum "$platform/$file") >>"$list"
        done
    done
}
# quorvel_store: the token store's helper (WindowsFileStore), loaded by NativeLoader.loadHelper.
stage_natives quorvel-discord "$work/natives-discord" quorvel_discord quorvel_discord_unavailable quorvel_store
stage_natives quorvel-offline-discord "$work/natives-offline" discord_partner_sdk offlinediscord_jni

manifest() {
    printf 'Implementation-Title: %s\nImplementation-Version: %s\n' "$1" "$version" >"$2"
}
pack() { "$java_home/bin/java" "$root/scripts/dist/JarPack.java" "$@"; }

# The licence, META-INF/LICENSE in every jar (the binary, -sources, -javadoc).
mkdir -p "$work/license/META-INF"
cp "$root/LICENSE" "$work/license/META-INF/LICENSE"

repo="$out/maven"
rm -rf "$repo"
publish() {
    local artifact="$1" module="$2" natives="$3" pom="$4"
    shift 4  # the source roots
    local dir="$repo/net/kelvardi/quorvel/$artifact/$version" base
    base="$dir/$artifact-$version"
    mkdir -p "$dir"
    manifest "$artifact" "$work/$artifact.mf"
    pack "$base.jar" "$work/$artifact.mf" "$work/classes/$module" "$natives" "$work/license"
    pack "$base-sources.jar" "$work/$artifact.mf" "$@" "$work/license"
    pack "$base-javadoc.jar" "$work/$artifact.mf" "$work/javadoc/$module" "$work/license"
    cp "$pom" "$base.pom"
    local stamp
    stamp="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d%H%M%S)"
    cat >"$dir/../maven-metadata.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>net.kelvardi.quorvel</groupId>
  <artifactId>$artifact</artifactId>
  <versioning>
    <latest>$version</latest>
    <release>$version</release>
    <versions>
      <version>$version</version>
    </versions>
    <lastUpdated>$stamp</lastUpdated>
  </versioning>
</metadata>
XML
    for file in "$base.jar" "$base-sources.jar" "$base-javadoc.jar" "$base.pom" "$dir/../maven-metadata.xml"; do
        sha1sum <"$file" | cut -d' ' -f1 | tr -d '\n' >"$file.sha1"
        md5sum <"$file" | cut -d' ' -f1 | tr -d '\n' >"$file.md5"
    done
}
publish quorvel-discord "$discord" "$work/natives-discord" "$meta/quorvel-discord.pom" \
    "$root/java/src" "$root/java/module"
publish quorvel-offline-discord "$offline" "$work/natives-offline" "$meta/quorvel-offline-discord.pom" \
    "$root/standin/java/src" "$root/standin/java/module"

echo "dist: $repo (version $version) in $((SECONDS - start)) s"
# Sizes and what each shipped file needs of its system: the newest glibc and
# libstdc++ symbol versions (ELF), the DLLs imported (PE). Printed, and
# written to natives.md beside the repository: the table docs/shipping.md
# points to, so that no size in the docs is older than the build
# (tests/dist/check_doc_numbers.sh checks the docs' baselines against it).
table="$out/natives.md"
{
    echo "# The natives of quorvel-discord $version as built"
    echo
    echo "Written by scripts/dist.sh: the stripped files in the jars (their debug info"
    echo "is in debug/<platform>/*.debug), in bytes, and what each needs of its system."
    echo
    echo "| platform | file | bytes | needs |"
    echo "|---|---|---:|---|"
} >"$table.part"
for platform in "${platforms[@]}"; do
    bu="$(binutils_prefix "$platform")"
    for f in "$out/natives/$platform"/*; do
        if [[ "$platform" == windows-* ]]; then
            needs="imports $("${bu}objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
        else
            syms="$("${bu}objdump" -T "$f")"
            needs="$({ grep -o 'GLIBC_[0-9.]*' <<<"$syms" || true; } | sort -Vu | tail -1)"
            needs+=" $({ grep -o 'GLIBCXX_[0-9.]*' <<<"$syms" || true; } | sort -Vu | tail -1)"
        fi
        needs="$(xargs <<<"$needs")"  # one space between words, none at the ends
        [[ -n "$needs" ]] || needs="no versioned symbols"
        size="$(stat -c %s "$f")"
        printf 'dist:   %-15s %-34s %8d bytes  %s\n' "$platform" "$(basename "$f")" "$size" "$needs"
        printf '| %s | %s | %s | %s |\n' "$platform" "$(basename "$f")" "$size" "$needs" >>"$table.part"
    done
done
mv "$table.part" "$table"
echo "dist: $table"
