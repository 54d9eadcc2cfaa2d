#!/usr/bin/env bash
# Makes the release bundle for Maven Central from what scripts/dist.sh wrote:
# a zip in the layout of the Central Portal's bundle upload,
#   net/kelvardi/quorvel/<artifact>/<version>/<artifact>-<version>{.pom,.jar,-sources.jar,-javadoc.jar}
# for quorvel-discord and quorvel-offline-discord, each file with its detached
# signature (.asc) and its checksums (.md5, .sha1, .sha256, .sha512), then
# checks it against Central's rules (scripts/check-central-bundle.sh).
#
#   QUORVEL_GPG_KEY=KEY scripts/release-bundle.sh
#
#   QUORVEL_GPG_KEY              the signing key (fingerprint, key id or user
#                                id) in gpg's keyring; required
#   GNUPGHOME                    the keyring (gpg's default: ~/.gnupg)
#   QUORVEL_GPG_PASSPHRASE_FILE  a file holding the key's passphrase, for a key
#                                that has one and a run with no one to ask
#                                (the passphrase is never on a command line)
#   QUORVEL_DIST_DIR             where dist.sh wrote (default: build/dist)
#
# Writes $QUORVEL_DIST_DIR/bundle/quorvel-discord-<version>-bundle.zip (and
# the unpacked tree beside it, stage/). The maven-metadata.xml files of the
# repository stay out: Central makes its own.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${QUORVEL_DIST_DIR:-$root/build/dist}"
key="${QUORVEL_GPG_KEY:-}"
[[ -n "$key" ]] || { echo "release-bundle: set QUORVEL_GPG_KEY to the signing key (see the script's comment)" >&2; exit 2; }
meta="$root/build/dist-linux-x86_64/maven"
[[ -f "$meta/quorvel-discord.pom" ]] || { echo "release-bundle: nothing built (run scripts/dist.sh)" >&2; exit 1; }
version="$(sed -n 's:^  <version>\(.*\)</version>$:\1:p' "$meta/quorvel-discord.pom" | head -1)"
java_home="${JAVA_HOME:-$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")}"
command -v gpg >/dev/null || { echo "release-bundle: no gpg (scripts/setup.sh dist installs it)" >&2; exit 1; }

gpg_sign=(gpg --batch --no-tty --yes --armor --detach-sign --local-user "$key")
if [[ -n "${QUORVEL_GPG_PASSPHRASE_FILE:-}" ]]; then
    gpg_sign+=(--pinentry-mode loopback --passphrase-file "$QUORVEL_GPG_PASSPHRASE_FILE")
fi

dir="$out/bundle"
stage="$dir/stage"
bundle="$dir/quorvel-discord-$version-bundle.zip"
rm -rf "$dir"
mkdir -p "$stage"
group=net/kelvardi/quorvel
for artifact in quorvel-discord quorvel-offline-discord; do
    from="$out/maven/$group/$artifact/$version"
    to="$stage/$group/$artifact/$version"
    mkdir -p "$to"
    for suffix in .pom .jar -sources.jar -javadoc.jar; do
        name="$artifact-$version$suffix"
        [[ -f "$from/$name" ]] || { echo "release-bundle: $from/$name is missing (run scripts/dist.sh)" >&2; exit 1; }
        cp "$from/$name" "$to/$name"
        "${gpg_sign[@]}" --output "$to/$name.asc" "$to/$name" 2>"$dir/gpg.log" ||
            { cat "$dir/gpg.log" >&2; echo "release-bundle: gpg could not sign $name with $key" >&2; exit 1; }
        for digest in md5 sha1 sha256 sha512; do
            "${digest}sum" <"$to/$name" | cut -d' ' -f1 | tr -d '\n' >"$to/$name.$digest"
        done
    done
done
# The zip: the tree under stage/, no manifest.
"$java_home/bin/jar" --create --no-manifest --file "$bundle.part" -C "$stage" net
mv "$bundle.part" "$bundle"
echo "release-bundle: $bundle ($(find "$stage" -type f | wc -l) files, signed by $key)"
bash "$root/scripts/check-central-bundle.sh" --key "$key" "$bundle"
