#!/usr/bin/env bash
# Installs the Debian packages the build and the test suites need, and only
# those that are missing: a machine that has them all is left untouched (no
# apt-get update), so the script is cheap to run before every build.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev binutils
    openjdk-17-jdk-headless junit5
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    valgrind gdb
    maven
    # Cross builds (lanes windows and arm64) and the emulators their tests run in.
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
)

missing=()
for pkg in "${packages[@]}"; do
    # dpkg -s also succeeds for removed-but-configured packages; check the state.
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
if ((EUID != 0)); then
    echo "setup: not root; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
