#!/usr/bin/env bash
# Checks what scripts/dist.sh wrote (run it first), as games use it:
#  1. the published jars in real VMs (DistTest: natives from the jar, two VMs
#     at once, a tampered cache, a read-only jar location, a missing SDK, an
#     SDK without a SONAME under another name, a CPU without natives, an app
#     image holding the offline jar by mistake, the offline Discord chosen by
#     property, a noexec cache and a user without a passwd entry (root only))
#     on JDK 17 and every later JDK under /usr/lib/jvm;
#  2. reproducible jars: the Java half packed again elsewhere, from copies of
#     the natives with other file times, gives byte-identical files;
#  3. examples/game: its Maven build and tests against build/dist/maven, its
#     tests and its `java -jar` main on each of those JDKs, no VM warning;
#  4. examples/game-modular, the same game as a module: the same build and
#     tests (Surefire on the module path) and its `java -p ... -m` main on
#     each of those JDKs;
#  5. the README's dependency lines, as written, after scripts/install-local.sh
#     into an empty local repository (mvn -o), and its file-repository form
#     (check_install_local.sh);
#  6. the release bundle for Maven Central signed with a throw-away key (in a
#     temporary GNUPGHOME, no passphrase) and checked against Central's
#     rules, and the checker's self-test on planted faults;
#  7. the docs' baselines against the built natives, no hand-written sizes
#     (check_doc_numbers.sh, and its self-test);
#  8. every jar carries META-INF/LICENSE, the top LICENSE byte for byte.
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

# The token store's helper loads from the published jar's natives.
step "the token store's helper from the jar"
mkdir -p "$work/store-home"
HOME="$work/store-home" XDG_CACHE_HOME="$work/store-home/.cache" "$java_home/bin/java" -Xcheck:jni \
    -cp "$module_jar" "$root/tests/dist/src/StoreHelperProbe.java" || failed=1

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

# ---- 4. the modular example game
step "examples/game-modular against $repo"
if ! QUORVEL_DIST_DIR="$out" bash "$root/examples/game-modular/check.sh" "${jdks[@]}"; then
    failed=1
fi

# ---- 5. the README's way in
step "the README's dependency lines after scripts/install-local.sh"
QUORVEL_DIST_DIR="$out" bash "$root/tests/dist/check_install_local.sh" || failed=1

# ---- 6. the release bundle
step "release bundle, signed with a throw-away key, against Central's rules"
# A short path: gpg-agent's socket lives in GNUPGHOME.
gnupg="$(mktemp -d /tmp/quorvel-gpg.XXXXXX)"
chmod 700 "$gnupg"
cleanup_gnupg() { GNUPGHOME="$gnupg" gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$gnupg"; }
trap cleanup_gnupg EXIT
if GNUPGHOME="$gnupg" gpg --batch --no-tty --passphrase '' --quick-gen-key         'quorvel release check <release-check@kelvardi.invalid>' ed25519 sign 1d >"$work/gpg-key.log" 2>&1; then
    fpr="$(GNUPGHOME="$gnupg" gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" {print $10; exit}')"
    bundle_zip="$out/bundle/quorvel-discord-$version-bundle.zip"
    GNUPGHOME="$gnupg" QUORVEL_GPG_KEY="$fpr" QUORVEL_DIST_DIR="$out" bash "$root/scripts/release-bundle.sh" || failed=1
    GNUPGHOME="$gnupg" bash "$root/scripts/check-central-bundle.sh" --self-test --key "$fpr" "$bundle_zip" || failed=1
else
    cat "$work/gpg-key.log"; echo "check_dist: no throw-away key"; failed=1
fi
cleanup_gnupg
trap - EXIT

# ---- 7. the docs' numbers
step "the docs' baselines and sizes against the build"
QUORVEL_DIST_DIR="$out" bash "$root/tests/dist/check_doc_numbers.sh" || failed=1
QUORVEL_DIST_DIR="$out" bash "$root/tests/dist/check_doc_numbers.sh" --self-test || failed=1

# ---- 8. the licence in every jar
step "META-INF/LICENSE in every jar"
jars=0
license_dir="$work/license"
rm -rf "$license_dir"
mkdir -p "$license_dir"
while IFS= read -r -d '' jar; do
    jars=$((jars + 1))
    rm -rf "$license_dir/META-INF"
    (cd "$license_dir" && "$java_home/bin/jar" --extract --file "$jar" META-INF/LICENSE) &&
        cmp -s "$license_dir/META-INF/LICENSE" "$root/LICENSE" ||
        { echo "check_dist: ${jar#"$repo"/} has no META-INF/LICENSE equal to LICENSE"; failed=1; }
done < <(find "$repo" -name '*.jar' -print0)
echo "check_dist: $jars jars checked for META-INF/LICENSE"

if ((failed)); then
    echo "check_dist: FAILED"
    exit 1
fi
echo "check_dist: all passed"
