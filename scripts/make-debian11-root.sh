#!/usr/bin/env bash
# Makes (once) a Debian 11 (bullseye, glibc 2.31) root with its own JDK 17,
# in which the debian11 lane loads this machine's builds:
#   scripts/make-debian11-root.sh DIR
# debootstrap --variant=minbase --include=openjdk-17-jre-headless bullseye,
# from the mirror of this machine's apt sources (scripts/debian-mirror.sh);
# about 700 MB. Root only (debootstrap unpacks as root). A finished root
# (DIR/.complete) is reused as it is; an unfinished one is made again.
set -euo pipefail
dir="$(realpath -m "${1:?usage: make-debian11-root.sh DIR}")"
if [[ -f "$dir/.complete" ]]; then
    exit 0
fi
if ((EUID != 0)); then
    echo "make-debian11-root.sh: debootstrap needs root" >&2
    exit 1
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mirror="$(bash "$root/scripts/debian-mirror.sh")"
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
echo "make-debian11-root.sh: debootstrap bullseye from $mirror into $dir"
if ! debootstrap --variant=minbase --include=openjdk-17-jre-headless \
        --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
        bullseye "$dir" "$mirror" >"$dir.log" 2>&1; then
    tail -n 30 "$dir.log" >&2
    exit 1
fi
bash "$root/scripts/in-root.sh" "$dir" /usr/lib/jvm/java-17-openjdk-amd64/bin/java -version
touch "$dir/.complete"
echo "make-debian11-root.sh: $dir ready"
