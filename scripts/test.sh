#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test (C++ unit
# tests, export check, JVM suite, host run).
#   scripts/test.sh [PRESET]    (default: "default")
# QUORVEL_BUILD_DIR overrides the preset's build directory; QUORVEL_JOBS the
# number of parallel jobs (default: all processors).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-default}"
build_dir="${QUORVEL_BUILD_DIR:-$root/build/$preset}"
jobs="${QUORVEL_JOBS:-$(nproc)}"

# The packages of the preset's lane (the default preset: the base list).
if [[ "$preset" == default ]]; then
    bash "$root/scripts/setup.sh" base
else
    bash "$root/scripts/setup.sh" "$preset"
fi
cd "$root"
cmake --preset "$preset" -B "$build_dir"
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --parallel "$jobs"
bash "$root/scripts/jdks-ran.sh" "$build_dir"
