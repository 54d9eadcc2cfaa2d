#!/usr/bin/env bash
# Installs the Debian packages a task needs, and only those that are missing:
# a machine that has them all is left untouched (no apt-get update), so the
# script is cheap to run before every build.
#
#   scripts/setup.sh [LIST]...    (default: base)
#
#   base           the host program and the default tests (scripts/run-host.sh,
#                  scripts/test.sh): compiler, CMake, the JDK, JUnit,
#                  GoogleTest, gdb for the stress watchdog's stacks, and a
#                  D-Bus daemon, gnome-keyring and secret-tool for the
#                  keyring client's tests against a real Secret Service
#   asan, tsan, valgrind, thread-safety, release, windows, arm64, debian11
#                  what the lane of that name needs (scripts/lanes.sh asks
#                  for each lane it runs), base included
#   bench          the benchmarks (-DQUORVEL_BUILD_BENCHMARKS=ON): Google
#                  Benchmark for the native floors, Maven for JMH
#   dist           scripts/dist.sh: base, both cross compilers, Maven; gpg
#                  for the release bundle
#
# Several lists are installed together, with one apt-get run.
set -euo pipefail

base=(cmake ninja-build g++ binutils openjdk-17-jdk-headless junit5 libgtest-dev gdb
      dbus-daemon gnome-keyring libsecret-tools)
clang_runtime=(clang libclang-rt-14-dev)
mingw=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
aarch64=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu)

# The packages of one list (base included), one per line; status 2 if the
# list does not exist.
list_packages() {
    local -a extra
    case "$1" in
        base) extra=() ;;
        # The release lane also builds the benchmarks (JMH comes through Maven).
        release | bench) extra=(libbenchmark-dev maven) ;;
        # clang's sanitizer runtimes (the shared ASan one for the VM's preload).
        asan | tsan) extra=("${clang_runtime[@]}") ;;
        valgrind) extra=(valgrind) ;;
        # clang's analysis and its libFuzzer (in the compiler-rt package).
        thread-safety) extra=("${clang_runtime[@]}") ;;
        # GoogleTest's sources, built with the cross compiler; the emulators.
        windows) extra=("${mingw[@]}" googletest wine wine64) ;;
        # qemu-user runs the tests; apt-get download fetches the arm64 JDK's
        # root (scripts/make-arm64-sysroot.sh) without installing it.
        arm64) extra=("${aarch64[@]}" googletest qemu-user) ;;
        # The Debian 11 root, and unzip to read jar manifests while staging.
        debian11) extra=(debootstrap unzip) ;;
        # gnupg: the release bundle's signatures (scripts/release-bundle.sh,
        # its check in tests/dist/check_dist.sh with a throw-away key).
        dist) extra=("${mingw[@]}" "${aarch64[@]}" googletest maven gnupg) ;;
        *) return 2 ;;
    esac
    printf '%s\n' "${base[@]}" "${extra[@]}"
}

lists=("$@")
((${#lists[@]})) || lists=(base)
wanted=()
for list in "${lists[@]}"; do
    if ! out="$(list_packages "$list")"; then
        echo "setup: no package list '$list' (lists: base asan tsan valgrind thread-safety release windows arm64 debian11 bench dist)" >&2
        exit 2
    fi
    mapfile -t -O "${#wanted[@]}" wanted <<<"$out"
done

declare -A seen=()
missing=()
for pkg in "${wanted[@]}"; do
    [[ -n "${seen[$pkg]:-}" ]] && continue
    seen["$pkg"]=1
    # dpkg -s also succeeds for removed-but-configured packages; check the state.
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]} (for: ${lists[*]})"
if ((EUID != 0)); then
    echo "setup: not root; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
