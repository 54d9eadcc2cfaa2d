#!/usr/bin/env bash
# The README's way in, as a new user takes it (after scripts/dist.sh):
#  1. scripts/install-local.sh into an empty local repository installs both
#     artifacts, each jar, -sources, -javadoc and POM byte for byte as built,
#     and the listing of installed versions (keeping an earlier one listed);
#  2. a Maven project whose dependencies are the README's first XML snippet,
#     exactly as written, and nothing else (no <repositories>), builds with
#     `mvn -o` against that local repository: main code on quorvel-discord,
#     test code on quorvel-offline-discord;
#  3. the README's file-repository form (its <repositories> snippet, the path
#     put in) resolves the same dependencies from build/dist/maven.
# Maven's plugins come from the local repository examples/game's check
# filled ($QUORVEL_DIST_DIR/m2, run it first), linked into fresh ones
# without any net/kelvardi, so this runs offline and in seconds.
# QUORVEL_DIST_DIR: where dist.sh wrote (default: build/dist).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${QUORVEL_DIST_DIR:-$root/build/dist}"
version="$(sed -n 's:^  <version>\(.*\)</version>$:\1:p' "$root/build/dist-linux-x86_64/maven/quorvel-discord.pom" | head -1)"
work="$out/install-check"
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() { echo "install-local check: $*"; failed=1; }
group=net/kelvardi/quorvel

# ---- 1. an empty local repository
empty="$work/empty-repo"
QUORVEL_DIST_DIR="$out" bash "$root/scripts/install-local.sh" --no-build "-Dmaven.repo.local=$empty" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install-local.sh failed"; }
for artifact in quorvel-discord quorvel-offline-discord; do
    for suffix in .jar -sources.jar -javadoc.jar .pom; do
        file="$group/$artifact/$version/$artifact-$version$suffix"
        cmp -s "$out/maven/$file" "$empty/$file" || fail "$file not installed as built"
    done
    grep -q "<version>$version</version>" "$empty/$group/$artifact/maven-metadata-local.xml" ||
        fail "$artifact: maven-metadata-local.xml does not list $version"
done
# Nothing but those files (no partial file left behind).
extra="$(cd "$empty" && find . -type f ! -name '*.jar' ! -name '*.pom' ! -name maven-metadata-local.xml)"
[[ -z "$extra" ]] || fail "left in the local repository: $extra"

# A local repository with the plugins (hard links: nothing copied) and, for
# quorvel-discord, an earlier version installed before.
seeded() {  # DIR
    mkdir -p "$1"
    [[ -d "$out/m2" ]] && cp -al "$out/m2/." "$1/"
    rm -rf "$1/net/kelvardi"
}
plugin_version() {  # ARTIFACT: its version in examples/game/pom.xml (cached there)
    grep -A1 "<artifactId>$1</artifactId>" "$root/examples/game/pom.xml" | sed -n 's:.*<version>\(.*\)</version>.*:\1:p' | head -1
}
# A project with the given dependency and repository XML; main code uses the
# facade, test code the offline Discord.
make_project() {  # DIR DEPENDENCIES_XML [REPOSITORIES_XML]
    local dir="$1"
    mkdir -p "$dir/src/main/java/game" "$dir/src/test/java/game"
    cat >"$dir/pom.xml" <<POM
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>game</groupId>
  <artifactId>readme-game</artifactId>
  <version>1</version>
  <properties>
    <project.build.sourceEncoding>UTF-8</project.build.sourceEncoding>
    <maven.compiler.release>17</maven.compiler.release>
  </properties>
${3:-}
  <dependencies>
$2
  </dependencies>
  <build>
    <plugins>
      <plugin><artifactId>maven-resources-plugin</artifactId><version>$(plugin_version maven-resources-plugin)</version></plugin>
      <plugin><artifactId>maven-compiler-plugin</artifactId><version>$(plugin_version maven-compiler-plugin)</version></plugin>
    </plugins>
  </build>
</project>
POM
    cat >"$dir/src/main/java/game/Game.java" <<'JAVA'
package game;

public final class Game {
    public static boolean discord() {
        return net.kelvardi.Quorvel.discord.DiscordSession.available();
    }
}
JAVA
    cat >"$dir/src/test/java/game/GameTest.java" <<'JAVA'
package game;

final class GameTest {
    Object world() {
        return net.kelvardi.offlinediscord.OfflineDiscordScript.reset();
    }
}
JAVA
}
# The README's fenced block number N (1-based) of the given language.
readme_block() {  # LANG N
    awk -v lang="$1" -v want="$2" '
        $0 == "```" lang { n++; inside = (n == want); next }
        $0 == "```" { inside = 0; next }
        inside' "$root/README.md"
}

# ---- 2. the README's dependency lines, as written, from the local repository
dependencies="$(readme_block xml 1)"
grep -q "<artifactId>quorvel-discord</artifactId>" <<<"$dependencies" &&
    grep -q "<version>$version</version>" <<<"$dependencies" ||
    fail "the README's first XML block is not the dependency snippet of version $version"
local_repo="$work/local-repo"
seeded "$local_repo"
# Installed over an earlier version's listing, which stays.
mkdir -p "$local_repo/$group/quorvel-discord"
printf '<metadata><versioning><versions><version>0.0.1</version></versions></versioning></metadata>\n' \
    >"$local_repo/$group/quorvel-discord/maven-metadata-local.xml"
QUORVEL_DIST_DIR="$out" bash "$root/scripts/install-local.sh" --no-build "-Dmaven.repo.local=$local_repo" >>"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install-local.sh into a used local repository failed"; }
grep -q "<version>0.0.1</version>" "$local_repo/$group/quorvel-discord/maven-metadata-local.xml" ||
    fail "installing dropped an earlier version from maven-metadata-local.xml"
make_project "$work/snippet" "$dependencies"
if mvn -B -ntp -o -f "$work/snippet/pom.xml" "-Dmaven.repo.local=$local_repo" test-compile >"$work/snippet.log" 2>&1; then
    echo "install-local check: the README's snippet resolves from the local repository (mvn -o)"
else
    cat "$work/snippet.log"; fail "the README's snippet does not build against the installed artifacts"
fi

# ---- 3. the file-repository form
repositories="$(readme_block xml 2)"
grep -q "<repositories>" <<<"$repositories" || fail "the README's second XML block is not the <repositories> form"
url="file://$(readlink -f "$out/maven" | sed 's/%/%25/g; s/ /%20/g')"
repositories="$(sed "s|file:///path/to/quorvel_discord/build/dist/maven|$url|" <<<"$repositories")"
grep -qF "$url" <<<"$repositories" || fail "the README's <repositories> form has no file:///path/to/quorvel_discord/build/dist/maven"
file_repo="$work/file-form-repo"
seeded "$file_repo"
make_project "$work/file-form" "$dependencies" "$repositories"
# Not offline: Maven's offline mode refuses file: repositories too.
if mvn -B -ntp -f "$work/file-form/pom.xml" "-Dmaven.repo.local=$file_repo" test-compile >"$work/file-form.log" 2>&1 &&
    [[ -f "$file_repo/$group/quorvel-offline-discord/$version/quorvel-offline-discord-$version.jar" ]]; then
    echo "install-local check: the README's file-repository form resolves from $out/maven"
else
    cat "$work/file-form.log"; fail "the README's file-repository form does not build"
fi

if ((failed)); then
    echo "install-local check: FAILED"
    exit 1
fi
echo "install-local check: passed"
