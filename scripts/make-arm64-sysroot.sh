#!/usr/bin/env bash
# Makes (once) a root of Debian's own arm64 packages for running an arm64
# JVM under qemu-user:
#   scripts/make-arm64-sysroot.sh DIR
# DIR gets Debian's arm64 openjdk-17-jre-headless with the libc6, libgcc-s1,
# libstdc++6 and zlib1g of this machine's release (and what those depend
# on), each unpacked with dpkg -x; nothing is installed on the machine. apt
# runs against a private configuration under DIR.apt that knows only arm64
# and this machine's mirror (scripts/debian-mirror.sh). Then:
#   qemu-aarch64 -L DIR DIR/usr/lib/jvm/java-17-openjdk-arm64/bin/java ...
# The loader, libc and libstdc++ all come from DIR, from one release: the
# cross toolchain's own root (/usr/aarch64-linux-gnu) holds a glibc build
# whose loader does not match the release's libc.so.6, and a JVM started
# with the two mixed hangs in its first pthread_create.
# A finished root (DIR/.complete) is reused as it is.
set -euo pipefail
dir="$(realpath -m "${1:?usage: make-arm64-sysroot.sh DIR}")"
if [[ -f "$dir/.complete" ]]; then
    exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mirror="$(bash "$root/scripts/debian-mirror.sh")"
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

rm -rf "$dir" "$dir.apt"
apt_dir="$dir.apt"
mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,sources.list.d,preferences.d,debs} "$dir"
: >"$apt_dir/state/status"
cat >"$apt_dir/sources.list" <<SOURCES
deb [arch=arm64 signed-by=$keyring] $mirror $codename main
deb [arch=arm64 signed-by=$keyring] $mirror $codename-updates main
SOURCES
cat >"$apt_dir/apt.conf" <<CONF
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::Preferences "$apt_dir/preferences";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
Acquire::Languages "none";
APT::Get::AllowUnauthenticated "false";
CONF
export APT_CONFIG="$apt_dir/apt.conf"
echo "make-arm64-sysroot.sh: fetching arm64 package lists from $mirror ($codename)"
apt-get update -q >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }

# The libraries and everything they depend on (not what they recommend);
# the JDK alone: its own dependencies are tools of an installed system
# (java-common, ca-certificates-java, ...) that running it does not need.
libraries=(libc6 libgcc-s1 libstdc++6 zlib1g)
mapfile -t packages < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
                            --no-breaks --no-replaces --no-enhances "${libraries[@]}" |
                        grep -E '^[a-z0-9]' | sort -u)
packages+=(openjdk-17-jre-headless)
echo "make-arm64-sysroot.sh: ${packages[*]}"
(cd "$apt_dir/debs" && apt-get download -q "${packages[@]}" >"$apt_dir/download.log" 2>&1) ||
    { cat "$apt_dir/download.log" >&2; exit 1; }
for deb in "$apt_dir"/debs/*.deb; do
    dpkg -x "$deb" "$dir"
done

# Absolute links (the JDK's into /etc, e.g. its security configuration)
# would leave DIR under qemu's path mapping: each becomes relative.
while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    [[ "$target" == /* ]] || continue
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir$target")" "$link"
done < <(find "$dir" -type l -print0)
# An empty cache: the loader must search DIR's library directories, not
# read this machine's /etc/ld.so.cache, whose entries are x86-64 libraries.
mkdir -p "$dir/etc"
: >"$dir/etc/ld.so.cache"
(cd "$apt_dir/debs" && ls) >"$dir/.complete"
echo "make-arm64-sysroot.sh: $dir ready"
