#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the end-to-end path
# that exists today on a built-in sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
qva_install_deps

build="${QVA_DEMO_BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVA_BUILD_TESTS=OFF
cmake --build "$build"

echo "== error chain: raise, serialise, read back =="
"$build/tools/error-demo"
