#!/usr/bin/env bash
# Runs a command inside a root made by make-debian11-root.sh, as root:
#   scripts/in-root.sh ROOT COMMAND [ARG]...
# /proc is mounted in ROOT for the command's run and unmounted after it,
# whatever its outcome. The mount is made in a mount namespace of this run
# alone (unshare) with private propagation, so concurrent runs do not share
# it and not even a killed run leaves it behind on the machine. Where the
# propagation cannot be changed (this machine's / is no mount point, as
# inside another chroot), the namespace keeps it and the unmount after the
# run is what cleans up. The command gets a plain environment
# (PATH, HOME, LANG), none of this machine's JAVA_HOME or library paths.
# The exit status is the command's.
set -euo pipefail
root="$(realpath "${1:?usage: in-root.sh ROOT COMMAND [ARG]...}")"
shift
(($#)) || { echo "usage: in-root.sh ROOT COMMAND [ARG]..." >&2; exit 2; }
if ((EUID != 0)); then
    echo "in-root.sh: chroot and mount need root" >&2
    exit 1
fi
propagation=private
unshare --mount --propagation private -- true 2>/dev/null || propagation=unchanged
exec unshare --mount --propagation "$propagation" -- bash -c '
    set -u
    root="$1"
    shift
    mount -t proc proc "$root/proc" || exit 1
    trap "umount \"\$root/proc\"" EXIT
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 "$@"
' in-root.sh "$root" "$@"
