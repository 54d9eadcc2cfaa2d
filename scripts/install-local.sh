#!/usr/bin/env bash
# Installs quorvel-discord and quorvel-offline-discord into the local Maven
# repository, so that a game's build resolves the README's dependency lines
# as written (the artifacts are not on Maven Central yet):
#   net/kelvardi/quorvel/<artifact>/<version>/<artifact>-<version>{.jar,-sources.jar,-javadoc.jar,.pom}
# and maven-metadata-local.xml, as `mvn install:install-file` lays them out
# (no plugin needed: this works offline, on an empty local repository too).
#
#   scripts/install-local.sh [--no-build] [-Dmaven.repo.local=DIR]
#
#   --no-build               install what scripts/dist.sh wrote last instead of
#                            running it first
#   -Dmaven.repo.local=DIR   the local repository (as Maven takes it); else
#                            <localRepository> of ~/.m2/settings.xml, else
#                            ~/.m2/repository
#
# QUORVEL_DIST_DIR: where dist.sh writes (default: build/dist); QUORVEL_JOBS
# is passed on to it. Each file is written under a temporary name and moved
# into place, so a build reading the repository meanwhile never sees half a jar.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${QUORVEL_DIST_DIR:-$root/build/dist}"
build=1
local_repo=""
usage() { echo "usage: scripts/install-local.sh [--no-build] [-Dmaven.repo.local=DIR]" >&2; exit 2; }
for arg in "$@"; do
    case "$arg" in
        --no-build) build=0 ;;
        -Dmaven.repo.local=?*) local_repo="${arg#-Dmaven.repo.local=}" ;;
        *) usage ;;
    esac
done

if [[ -z "$local_repo" ]]; then
    settings="$HOME/.m2/settings.xml"
    if [[ -f "$settings" ]]; then
        local_repo="$(sed -n 's:.*<localRepository>[[:space:]]*\(.*[^[:space:]]\)[[:space:]]*</localRepository>.*:\1:p' "$settings" | head -1)"
        local_repo="${local_repo//\$\{user.home\}/$HOME}"
    fi
    [[ -n "$local_repo" ]] || local_repo="$HOME/.m2/repository"
fi

((build)) && bash "$root/scripts/dist.sh"

meta="$root/build/dist-linux-x86_64/maven"
[[ -f "$meta/quorvel-discord.pom" ]] || { echo "install-local: nothing built (run without --no-build)" >&2; exit 1; }
version="$(sed -n 's:^  <version>\(.*\)</version>$:\1:p' "$meta/quorvel-discord.pom" | head -1)"
group=net/kelvardi/quorvel
stamp="$(date -u +%Y%m%d%H%M%S)"
mkdir -p "$local_repo"
local_repo="$(cd "$local_repo" && pwd)"

put() {  # SOURCE DEST: copied under a temporary name, then moved into place
    cp "$1" "$2.part.$$"
    chmod 644 "$2.part.$$"
    mv -f "$2.part.$$" "$2"
}

for artifact in quorvel-discord quorvel-offline-discord; do
    from="$out/maven/$group/$artifact/$version"
    to="$local_repo/$group/$artifact/$version"
    for suffix in .jar -sources.jar -javadoc.jar .pom; do
        [[ -f "$from/$artifact-$version$suffix" ]] ||
            { echo "install-local: $from/$artifact-$version$suffix is missing (run scripts/dist.sh)" >&2; exit 1; }
    done
    mkdir -p "$to"
    for suffix in .jar -sources.jar -javadoc.jar .pom; do
        put "$from/$artifact-$version$suffix" "$to/$artifact-$version$suffix"
    done
    # The versions installed before stay listed beside this one.
    listing="$local_repo/$group/$artifact/maven-metadata-local.xml"
    versions="$({ [[ -f "$listing" ]] && sed -n 's:.*<version>\(.*\)</version>.*:\1:p' "$listing"; echo "$version"; } | sort -Vu)"
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<metadata>'
        echo '  <groupId>net.kelvardi.quorvel</groupId>'
        echo "  <artifactId>$artifact</artifactId>"
        echo '  <versioning>'
        echo "    <latest>$(tail -1 <<<"$versions")</latest>"
        echo "    <release>$(tail -1 <<<"$versions")</release>"
        echo '    <versions>'
        while read -r v; do echo "      <version>$v</version>"; done <<<"$versions"
        echo '    </versions>'
        echo "    <lastUpdated>$stamp</lastUpdated>"
        echo '  </versioning>'
        echo '</metadata>'
    } >"$listing.part.$$"
    mv -f "$listing.part.$$" "$listing"
    echo "install-local: net.kelvardi.quorvel:$artifact:$version (jar, sources, javadoc, POM) in $to"
done
