#!/usr/bin/env bash
# Builds and tests the example game against the repository scripts/dist.sh
# wrote, then runs its main as a player would (`java -jar`, no library path):
# once with no Discord SDK library anywhere (the game plays on and says why),
# once with one beside its jar (the offline stand-in, taken from its jar).
# The tests and the main run on each JDK given (java executables); any VM
# warning line fails.
#   examples/game/check.sh JAVA...
# QUORVEL_DIST_DIR: where dist.sh wrote (default: build/dist).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${QUORVEL_DIST_DIR:-$root/build/dist}"
(($#)) || set -- "$(readlink -f "$(command -v java)")"
version="$(sed -n 's:^  <version>\(.*\)</version>$:\1:p' "$root/build/dist-linux-x86_64/maven/quorvel-discord.pom" | head -1)"

# A local repository of its own, without any earlier copy of this version
# (Maven never fetches a release again once it holds it).
m2="$out/m2"
rm -rf "$m2/net/kelvardi"
work="$out/example"
rm -rf "$work"
mkdir -p "$work"
repo_url="file://$(readlink -f "$out/maven" | sed 's/%/%25/g; s/ /%20/g')"
mvn=(mvn -B -ntp -f "$here/pom.xml" "-Dmaven.repo.local=$m2" "-Dquorvel.repository=$repo_url"
     "-Dquorvel.version=$version" "-Dgame.build.directory=$work/target")
# with_keyring.sh gives Maven a HOME of its own: the user's settings come along.
[[ -f "$HOME/.m2/settings.xml" ]] && mvn+=(-s "$HOME/.m2/settings.xml")

no_warnings() {  # FILE: fails on any VM warning line
    if grep -nE '^WARNING|VM warning|WARNING in native method' "$1"; then
        echo "example: VM warning in $1"; return 1
    fi
}

# Runs the tests as on a game developer's desktop: with a desktop keyring on
# the session bus (tests/jvm/with_keyring.sh; without its daemons installed,
# as they are), and fails when they leave a key in it. JUnit removes a test's
# directory afterwards; a key kept in the keyring for it would stay for good.
with_desktop_keyring() {  # COMMAND...
    local status=0
    "$root/tests/jvm/with_keyring.sh" bash -c '"$@" || exit
        if secret-tool search --all application quorvel-discord 2>/dev/null | grep -aq "^\[/"; then
            echo "example: the tests left keys in the desktop keyring:"
            secret-tool search --all application quorvel-discord 2>/dev/null | grep -a "^label"
            exit 1
        fi' with_desktop_keyring "$@" || status=$?
    if ((status == 77)); then "$@"; else return "$status"; fi
}

failed=0
first=1
for java in "$@"; do
    tag="$(basename "$(dirname "$(dirname "$java")")")"
    echo "=== example: tests on $tag"
    goal=(test)
    ((first)) && goal=(package)
    if with_desktop_keyring "${mvn[@]}" "-Dgame.test.jvm=$java" "${goal[@]}" >"$work/mvn-$tag.log" 2>&1; then
        grep -E "Tests run:.*Fail" "$work/mvn-$tag.log" | tail -1
        # The forked test VM's output is in the reports; what it wrote to its
        # own stderr outside a test (a VM warning) lands in a .dumpstream file.
        for f in "$work"/target/surefire-reports/*-output.txt; do [[ -f "$f" ]] && { no_warnings "$f" || failed=1; }; done
        if compgen -G "$work/target/surefire-reports/*.dumpstream" >/dev/null; then
            cat "$work"/target/surefire-reports/*.dumpstream; failed=1
        fi
        no_warnings "$work/mvn-$tag.log" || failed=1
    else
        cat "$work/mvn-$tag.log"; failed=1; continue
    fi
    first=0
    jar="$work/target/example-game.jar"
    echo "=== example: java -jar on $tag, no SDK anywhere"
    (cd "$work" && "$java" -Dgame.data="$work/data" -jar "$jar") >"$work/main-$tag.log" 2>&1 || { cat "$work/main-$tag.log"; failed=1; }
    cat "$work/main-$tag.log"
    no_warnings "$work/main-$tag.log" || failed=1
    grep -q "game: without Discord: .*libdiscord_partner_sdk.so was not found beside the game" "$work/main-$tag.log" &&
        grep -q "game: played a round" "$work/main-$tag.log" || { echo "example: the game without Discord"; failed=1; }

    echo "=== example: java -jar on $tag, the SDK library beside the game"
    beside="$work/beside"
    rm -rf "$beside" && mkdir -p "$beside"
    cp -r "$work/target/example-game.jar" "$work/target/lib" "$beside/"
    (cd "$beside" &&
        jar xf "$out/maven/net/kelvardi/quorvel/quorvel-offline-discord/$version/quorvel-offline-discord-$version.jar" \
            natives/linux-x86_64/libdiscord_partner_sdk.so &&
        mv natives/linux-x86_64/libdiscord_partner_sdk.so . && rm -r natives)
    (cd "$work" && "$java" -Dgame.data="$work/data" -jar "$beside/example-game.jar") >"$work/beside-$tag.log" 2>&1 || { cat "$work/beside-$tag.log"; failed=1; }
    cat "$work/beside-$tag.log"
    no_warnings "$work/beside-$tag.log" || failed=1
    grep -q "game: Discord status: Discord authorization required" "$work/beside-$tag.log" ||
        { echo "example: the game with the SDK beside it"; failed=1; }
done
exit "$failed"
