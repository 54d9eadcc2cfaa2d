#!/usr/bin/env bash
# Installs what is missing, configures and builds with the default preset, and
# runs the host program: it loads the module, signs in against the offline
# stand-in, shows each status line, and shuts down.
# QUORVEL_BUILD_DIR overrides the preset's build directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVEL_BUILD_DIR:-$root/build/default}"

bash "$root/scripts/setup.sh" base
cd "$root"
cmake --preset default -B "$build_dir"
cmake --build "$build_dir" --parallel "$(nproc)" --target quorvel_host
exec "$build_dir/host/quorvel-host" "$@"
