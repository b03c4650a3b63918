#!/usr/bin/env bash
# Copies the same trees with the engine's tools and with the system's own
# tools, each followed by `sync`, and prints the times and the ratios to
# `cp -a` + sync:
#
#   stream-roundtrip SRC DST; sync         every item through a per-file backup stream
#   tree-copy SRC DST; sync                the advanced copy (reader thread + data pipe)
#   cp -a SRC DST; sync
#   tar -c -C SRC . | tar -xp -C DST; sync
#
# Trees: the "small" and "mixed" data sets (made with gen_data.py when missing)
# and /usr/share. Every copy lands next to the data, on the same file system;
# the source is read once before the runs so that each command finds it in the
# page cache. Each command runs RUNS times on a fresh target; the median counts.
#
#   bench/copy_compare.sh [-b BUILD_DIR] [-d DATA_DIR] [-r RUNS] [-g GEN_DATA] [TREE...]
#
#   BUILD_DIR  a Release build with the tools (default: build-bench in the repository)
#   DATA_DIR   where the data sets live and the copies are made (default:
#              /tmp/qva-bench-data); never inside the repository
#   RUNS       runs per command (default 3)
#   GEN_DATA   the data-set generator (default: shared/bench/gen_data.py beside
#              the repository, else /work/shared/bench/gen_data.py)
#   TREE       trees to copy instead of the default three (paths)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
data="${TMPDIR:-/tmp}/qva-bench-data"
runs=3
gen=""
while getopts "b:d:r:g:h" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    d) data="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    g) gen="$OPTARG" ;;
    *) sed -n '2,26p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

for tool in stream-roundtrip tree-copy; do
  if [[ ! -x "$build/tools/$tool" ]]; then
    echo "copy_compare: $build/tools/$tool is missing; build first:" >&2
    echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVA_BUILD_TESTS=OFF" >&2
    echo "  cmake --build $build" >&2
    exit 2
  fi
done
case "$(realpath -m "$data")/" in
  "$root"/*) echo "copy_compare: $data lies inside the repository" >&2; exit 2 ;;
esac
mkdir -p "$data"

trees=("$@")
if [[ ${#trees[@]} -eq 0 ]]; then
  if [[ -z "$gen" ]]; then
    for candidate in "$root/../shared/bench/gen_data.py" /work/shared/bench/gen_data.py; do
      [[ -f "$candidate" ]] && { gen="$candidate"; break; }
    done
  fi
  for set in small mixed; do
    if [[ ! -d "$data/$set" ]]; then
      [[ -n "$gen" ]] || { echo "copy_compare: no gen_data.py for $data/$set (-g)" >&2; exit 2; }
      python3 "$gen" "$set" "$data/$set" >&2
    fi
    trees+=("$data/$set")
  done
  trees+=(/usr/share)
fi

# shellcheck source=bench/support/compare_common.sh
source "$root/bench/support/compare_common.sh"
compare_name=copy_compare
timed_err="$data/copy_compare.err"

# Runs one command (as words, with SRC and DST in place) RUNS times on fresh
# targets and prints the median in seconds.
measure() {
  local src="$1" dst="$2"
  shift 2
  fresh_copy_target() { rm -rf "$dst"; }
  median_seconds fresh_copy_target "$@" "$src" "$dst" || exit 1
  rm -rf "$dst"
}

tar_copy() {
  mkdir "$2" && tar -c -C "$1" . | tar -xp -C "$2"
}

echo "copy_compare: $(nproc) cores; data on $(df -T "$data" | awk 'NR == 2 { print $2 " (" $1 ")" }');" \
  "$runs runs per command, median; every command followed by sync"
printf '%-28s %7s %8s | %9s %9s %9s %9s | %7s %7s %7s\n' tree files MiB \
  stream-rt tree-copy 'cp -a' tar 'sr/cp' 'tc/cp' 'tar/cp'
for tree in "${trees[@]}"; do
  files="$(find "$tree" -xdev | wc -l)"
  mib="$(du -sm --apparent-size "$tree" | cut -f1)"
  find "$tree" -xdev -type f -readable -exec cat {} + >/dev/null 2>&1 || true
  dst="$data/copy_compare.target"
  sr="$(measure "$tree" "$dst" "$build/tools/stream-roundtrip")"
  tc="$(measure "$tree" "$dst" "$build/tools/tree-copy")"
  cp_a="$(measure "$tree" "$dst" cp -a)"
  tar="$(measure "$tree" "$dst" tar_copy)"
  awk -v t="$tree" -v f="$files" -v m="$mib" -v sr="$sr" -v tc="$tc" -v cp="$cp_a" -v tar="$tar" \
    'BEGIN { printf "%-28s %7d %8d | %9.3f %9.3f %9.3f %9.3f | %7.2f %7.2f %7.2f\n",
             t, f, m, sr, tc, cp, tar, sr / cp, tc / cp, tar / cp }'
done
rm -f "$data/copy_compare.err"
