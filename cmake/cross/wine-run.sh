#!/usr/bin/env bash
# Runs a Windows program of a cross build under Wine:
#   wine-run.sh PREFIX PROGRAM.exe [ARG]...
#   wine-run.sh PREFIX --prepare     (only create the prefix)
# PREFIX is the Wine prefix (a directory in the build tree). The first run
# creates it without any window or question: no display, no Mono or Gecko
# installers, no debug chatter. Concurrent first runs wait for one another.
# cmake/platform.cmake prepares the prefix at configure time, as creating it
# takes longer than a test's discovery may.
set -euo pipefail
prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine || true)
if [[ -z "$wine" ]]; then
    echo "wine-run.sh: no wine on PATH (scripts/setup.sh installs it)" >&2
    exit 127
fi
if [[ ! -f "$prefix/system.reg" ]]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [[ ! -f "$prefix/system.reg" ]]; then
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w || true
        fi
    ) 9>"$prefix.lock"
    [[ -f "$prefix/system.reg" ]] || { echo "wine-run.sh: could not create the prefix $prefix" >&2; exit 1; }
fi
if [[ "${1:-}" == --prepare ]]; then
    exit 0
fi
exec "$wine" "$@"
