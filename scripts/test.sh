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

build="${QVA_TEST_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVA_SANITIZE=ON -DQVA_BUILD_TESTS=ON -DQVA_BUILD_BENCH=ON
cmake --build "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
