#!/usr/bin/env bash
# Checks what scripts/dist.sh wrote (run it first), as games use it:
#  1. the published jars in real VMs (DistTest: natives from the jar, two VMs
#     at once, a tampered cache, a read-only jar location, a missing SDK, an
#     SDK without a SONAME, a CPU without natives) on JDK 17 and every later
#     JDK under /usr/lib/jvm;
#  2. reproducible jars: the Java half packed again elsewhere, from copies of
#     the natives with other file times, gives byte-identical files;
#  3. examples/game: its Maven build and tests against build/dist/maven, its
#     tests and its `java -jar` main on each of those JDKs, no VM warning.
# QUORVEL_DIST_DIR: where dist.sh wrote (default: build/dist).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${QUORVEL_DIST_DIR:-$root/build/dist}"
repo="$out/maven"
meta="$root/build/dist-linux-x86_64/maven"
version="$(sed -n 's:^  <version>\(.*\)</version>$:\1:p' "$meta/quorvel-discord.pom" | head -1)"
java_home="${JAVA_HOME:-$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")}"
junit=/usr/share/java/junit-platform-console-standalone.jar
work="$out/check"
rm -rf "$work"
mkdir -p "$work"

# The JDKs: the build's, then every other one of version 17 or later.
jdks=("$java_home/bin/java")
for home in /usr/lib/jvm/*; do
    [[ -x "$home/bin/java" && -f "$home/release" ]] || continue
    real="$(readlink -f "$home")"
    major="$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$real/release")"
    ((major >= 17)) || continue
    [[ " ${jdks[*]} " == *" $real/bin/java "* || "$real" == "$(readlink -f "$java_home")" ]] && continue
    jdks+=("$real/bin/java")
done
echo "check_dist: JDKs ${jdks[*]}"

failed=0
step() { echo "=== check_dist: $*"; }

# ---- 1. real VMs
step "published jars in real VMs"
cmake --build "$root/build/dist-linux-x86_64" --target discord_partner_sdk_nosoname >/dev/null
module_jar="$repo/net/kelvardi/quorvel/quorvel-discord/$version/quorvel-discord-$version.jar"
offline_jar="$repo/net/kelvardi/quorvel/quorvel-offline-discord/$version/quorvel-offline-discord-$version.jar"
mkdir -p "$work/probe" "$work/test"
"$java_home/bin/javac" --release 17 -encoding UTF-8 -Xlint:all -Werror -d "$work/probe" \
    -cp "$module_jar" "$root/tests/dist/src/DistProbe.java"
"$java_home/bin/javac" --release 17 -encoding UTF-8 -Xlint:all,-processing -Werror -d "$work/test" \
    -cp "$junit" "$root/tests/dist/src/DistTest.java"
jdk_list="$(IFS=:; echo "${jdks[*]}")"
"$java_home/bin/java" -Ddist.repo="$repo" -Ddist.version="$version" -Ddist.probe="$work/probe" \
    -Ddist.nosoname="$root/build/dist-linux-x86_64/standin/nosoname/libdiscord_partner_sdk.so" \
    -Ddist.jdks="$jdk_list" -jar "$junit" --disable-banner --disable-ansi-colors --details=tree \
    --fail-if-no-tests -cp "$work/test" --select-class DistTest || failed=1

# ---- 2. reproducible jars
step "reproducible jars"
again="$work/again"
mkdir -p "$again"
cp -r "$out/natives" "$again/natives"   # fresh file times
touch -d '2001-01-01' "$again"/natives/*/*
QUORVEL_DIST_DIR="$again" bash "$root/scripts/dist.sh" --jars-only >/dev/null
(cd "$repo" && find . -type f | sort) >"$work/first.list"
(cd "$again/maven" && find . -type f | sort) >"$work/second.list"
if ! diff -u "$work/first.list" "$work/second.list"; then
    echo "check_dist: the second packing wrote other files"; failed=1
fi
while read -r file; do
    cmp -s "$repo/$file" "$again/maven/$file" || { echo "check_dist: $file differs between two packings"; failed=1; }
done <"$work/first.list"
echo "check_dist: $(wc -l <"$work/first.list") files compared"

# ---- 3. the example game
step "examples/game against $repo"
if ! QUORVEL_DIST_DIR="$out" bash "$root/examples/game/check.sh" "${jdks[@]}"; then
    failed=1
fi

if ((failed)); then
    echo "check_dist: FAILED"
    exit 1
fi
echo "check_dist: all passed"
