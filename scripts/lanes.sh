#!/usr/bin/env bash
# The checking lanes that CI runs after scripts/test.sh: each is a configure,
# build and test preset of CMakePresets.json with its own build tree
# (build/<lane>), most of them restricted to the C++ suites (CTest labels unit
# and stress; the soak's memory bound means nothing under a sanitizer's
# allocator); asan, release, arm64 and debian11 also run the JVM suite.
#
#   scripts/lanes.sh [LANE]...
#   (default: asan tsan valgrind thread-safety release windows arm64 debian11 dist)
#
#   asan           ASan + UBSan, lock-order check on; then the JVM suite and
#                  the host run against this build of the module, with the
#                  ASan runtime preloaded into the VM (test preset asan-jvm)
#   tsan           TSan with its own lock-order (deadlock) detector; the
#                  fault tests are left out: they replace operator new, which
#                  the static TSan runtime also defines (a duplicate symbol at
#                  link time), and clang 14's shared TSan runtime, which would
#                  let the replacement win, crashes at start-up
#   valgrind       Debug build, every C++ test under memcheck (leaks included);
#                  the stress runs fewer iterations there
#   thread-safety  clang's -Wthread-safety and -Wthread-safety-beta as errors,
#                  whole build, then the C++ suites and the libFuzzer targets
#                  (clang builds only; each runs QUORVEL_FUZZ_SECONDS, 30 s)
#   release        Release (-O3), warnings as errors, as a packager builds it
#                  (but with the tests and the benchmarks built): every test,
#                  the JVM suite and a one-round smoke run of the JMH
#                  benchmarks included (no timing is judged there)
#   windows        Windows x64 cross build (mingw-w64), its C++ suites, the
#                  PE export/import and wipe checks and the install layout,
#                  the programs run under Wine (prefix in build/windows); a
#                  test that fails is run once more, as Wine's own server now
#                  and then drops a starting program ("recvmsg: Connection
#                  reset by peer"): a fault of the module fails both runs
#   arm64          Linux arm64 cross build, the same suites and ELF checks,
#                  the programs run under qemu-user; then the JVM suite and
#                  the host scenarios in Debian's arm64 JDK under qemu-user
#                  (its root made once in build/arm64, see docs/platforms.md)
#   debian11       the host scenarios and the JVM suite inside a Debian 11
#                  root (glibc 2.31) on its own JDK 17, with this machine's
#                  build copied in (root only; the root, made once by
#                  debootstrap, is kept in build/debian11)
#   dist           scripts/dist.sh (the three platforms in Release, the Maven
#                  repository in build/dist/maven), then tests/dist/check_dist.sh:
#                  the jars in real VMs, a second packing byte-identical,
#                  examples/game's and examples/game-modular's Maven builds,
#                  tests and mains on each JDK,
#                  the README's dependency lines after scripts/install-local.sh,
#                  the release bundle signed with a throw-away key and checked
#                  against Maven Central's rules, the docs' baselines against
#                  the built natives, the licence in every jar
#
# Each lane's packages are installed first (scripts/setup.sh LANE...).
# Every lane runs even if an earlier one fails; the exit status is 1 when any
# failed. Build trees are kept, so a re-run only rebuilds what changed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($#)); then
    lanes=("$@")
else
    lanes=(asan tsan valgrind thread-safety release windows arm64 debian11 dist)
fi
jobs="${QUORVEL_JOBS:-$(nproc)}"  # QUORVEL_JOBS: fewer on a shared machine

bash "$root/scripts/setup.sh" "${lanes[@]}"
cd "$root"

failed=()
run_lane() {
    local lane="$1"
    if [[ "$lane" == dist ]]; then
        QUORVEL_JOBS="$jobs" bash "$root/scripts/dist.sh" && bash "$root/tests/dist/check_dist.sh"
        return
    fi
    cmake --preset "$lane" &&
        cmake --build --preset "$lane" --parallel "$jobs" &&
        ctest --preset "$lane" --parallel "$jobs" || return 1
    if [[ "$lane" == asan ]]; then
        ctest --preset asan-jvm || return 1
        bash "$root/scripts/jdks-ran.sh" build/asan
    fi
}

for lane in "${lanes[@]}"; do
    echo "=== lane $lane"
    start=$SECONDS
    if run_lane "$lane"; then
        echo "=== lane $lane passed ($((SECONDS - start)) s)"
    else
        echo "=== lane $lane FAILED ($((SECONDS - start)) s)"
        failed+=("$lane")
    fi
done

if ((${#failed[@]})); then
    echo "lanes failed: ${failed[*]}"
    exit 1
fi
echo "all lanes passed: ${lanes[*]}"
