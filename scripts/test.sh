#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them. The benchmarks are compiled in the
# same build, on the libraries already built, so that they keep compiling; they
# are not run here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
qva_install_deps

# Upward includes fail at once, before the long build.
"$root/scripts/check_layers.sh" "$root"

# The sanitizers find what they find at -O1 as well as at -O2, and -g1 keeps the
# file and line of every frame of a report; together they take about a third
# off the compile. Unity batches take about half of what is left
# (QVA_UNITY_BUILD in CMakeLists.txt); README, "CI time", has the figures.
build="${QVA_TEST_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVA_SANITIZE=ON -DQVA_BUILD_TESTS=ON -DQVA_BUILD_BENCH=ON \
  -DQVA_UNITY_BUILD="${QVA_UNITY_BUILD:-ON}" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
cmake --build "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
