#!/usr/bin/env bash
# Prints the Debian mirror this machine's apt sources use for the main
# archive (not the security archive): the first URI of a "deb" source whose
# suite is this release's own (e.g. bookworm), from the one-line format
# (sources.list, *.list) or the deb822 format (*.sources). The scripts that
# fetch packages for other roots (make-arm64-sysroot.sh, make-debian11-root.sh)
# use it, so they reach Debian the way apt here does.
set -euo pipefail
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
found=""
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    found="$(awk -v c="$codename" '
        $1 == "deb" {
            i = 2
            if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            if ($(i + 1) == c) { print $i; exit }
        }' "$file")"
    [[ -n "$found" ]] && break
done
if [[ -z "$found" ]]; then
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$file" ]] || continue
        # One stanza per paragraph; the URIs of the first with our suite.
        found="$(awk -v c="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " c " ") && uris != "") { split(uris, u, " "); print u[1]; done = 1 }
                types = ""; suites = ""; uris = ""
            }
            /^[[:space:]]*$/ { flush(); if (done) exit; next }
            /^#/ { next }
            /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
            /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
            /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
            END { if (!done) flush() }' "$file")"
        [[ -n "$found" ]] && break
    done
fi
if [[ -z "$found" ]]; then
    echo "debian-mirror.sh: no Debian source for '$codename' in the apt sources" >&2
    exit 1
fi
echo "${found%/}"
