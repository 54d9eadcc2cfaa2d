#!/usr/bin/env bash
# Builds text_bench with each compiler at each optimisation level the module
# may be shipped with (GCC and clang, -O2 and -O3), runs bench/cpp/ratios.py on
# each build and prints one table per build. The speed targets must hold in
# every one of them; the exit status is 1 when any build misses one.
#
#   bench/cpp/text_builds.sh [BUILD...]     (default: gcc-O2 gcc-O3 clang-O2 clang-O3)
#
# A BUILD is COMPILER-LEVEL with COMPILER gcc or clang. Build trees go to
# build/text-bench-BUILD. QUORVEL_BENCH_CPU (default: the last CPU) is the CPU
# the benchmark is pinned to; QUORVEL_BENCH_ARGS replaces the Google Benchmark
# arguments (default: 9 repetitions of 0.1 s, randomly interleaved, so that a
# change of load on a shared machine falls on module and reference alike).
#
# arm64: the same builds in an arm64 tree are to be measured on arm64
# hardware, once the project's arm64 build exists; the vector path there is
# Advanced SIMD.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
builds=("$@")
((${#builds[@]})) || builds=(gcc-O2 gcc-O3 clang-O2 clang-O3)
cpu="${QUORVEL_BENCH_CPU:-$(($(nproc) - 1))}"
read -r -a args <<<"${QUORVEL_BENCH_ARGS:---benchmark_repetitions=9 --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true}"

status=0
for build in "${builds[@]}"; do
    compiler="${build%-*}"
    level="${build##*-}"
    case "$compiler" in
        gcc) cc=gcc cxx=g++ ;;
        clang) cc=clang cxx=clang++ ;;
        *) echo "unknown compiler in $build (gcc or clang)" >&2; exit 2 ;;
    esac
    [[ "$level" =~ ^O[0-3s]$ ]] || { echo "unknown level in $build (O2, O3, ...)" >&2; exit 2; }
    dir="$root/build/text-bench-$build"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS_RELEASE="-$level -DNDEBUG" \
        -DQUORVEL_BUILD_BENCHMARKS=ON -DQUORVEL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$dir" --target text_bench >/dev/null
    echo "== $build ($("$cxx" --version | head -n 1))"
    taskset -c "$cpu" python3 "$root/bench/cpp/ratios.py" "$dir/bench/cpp/text_bench" "${args[@]}" 2>/dev/null ||
        status=1
done
exit "$status"
