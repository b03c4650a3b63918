#!/usr/bin/env bash
# A full backup with `qva create` at the title levels 2, 4 and 10 against
# `tar -cf - | pigz -p N` at the matching deflate levels (-1, -3, -9) on the
# same tree, and the incremental of an unchanged tree against a bare walk of
# the same metadata (`find -printf` of path, size, time, mode, owner, links
# and inode). One table: elapsed seconds, processor seconds (user + system,
# every thread), MB/s of input, output size and peak RSS of each, and the
# ratio qva / tar|pigz (throughput; above 1 is faster).
#
# Cache: "warm" rows read the tree once before. "Cold" rows drop the page
# cache first when /proc/sys/vm/drop_caches is writable (root, and a kernel
# that lets it); otherwise they evict the pages of every file of the tree and
# of the scratch folder one by one with posix_fadvise(POSIX_FADV_DONTNEED)
# (bench/support/evict_pages.py, no privilege needed). That eviction leaves
# the inode and directory-entry caches warm: cold rows then measure reading
# the file contents from disk, not the metadata walk. -w leaves cold rows out.
# The median of RUNS runs counts.
#
#   bench/backup_compare.sh [-b BUILD_DIR] [-r RUNS] [-p THREADS] [-w] DATASET_DIR
#
#   BUILD_DIR  a Release build with tools/qva (default: build-bench in the repository)
#   RUNS       runs per command (default 3)
#   THREADS    pigz threads (default: the number of processors)
#   -w         warm rows only
#   DATASET_DIR  the tree to back up, e.g. one made by shared/bench/gen_data.py
# Archives go to a scratch folder in $TMPDIR (or /tmp).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs=3
threads="$(nproc)"
warm_only=0
while getopts "b:r:p:wh" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    p) threads="$OPTARG" ;;
    w) warm_only=1 ;;
    *) sed -n '2,26p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 && -d "$1" ]] || { sed -n '2,26p' "$0"; exit 2; }
data="$(realpath "$1")"
qva="$build/tools/qva"
if [[ ! -x "$qva" ]]; then
  echo "backup_compare: $qva is missing; build first:" >&2
  echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVA_BUILD_TESTS=OFF" >&2
  echo "  cmake --build $build" >&2
  exit 2
fi
command -v pigz >/dev/null || { echo "backup_compare: pigz is missing" >&2; exit 2; }
evict="$root/bench/support/evict_pages.py"

work="$(mktemp -d "${TMPDIR:-/tmp}/backup_compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
input_bytes="$(du -sb --apparent-size "$data" | cut -f1)"

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Readies the page cache for a row: cold drops it (or evicts the tree's and
# the scratch folder's pages file by file), warm reads the tree.
ready_cache() {
  sync
  if [[ "$1" == cold ]]; then
    if [[ -w /proc/sys/vm/drop_caches ]] && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then
      return
    fi
    python3 "$evict" "$data" "$work"
  else
    find "$data" -xdev -type f -readable -exec cat {} + >/dev/null 2>&1 || true
  fi
}

# Runs the command RUNS times after `prepare`; prints "seconds cpu_seconds
# rss_kib" (medians; cpu is user + system of the command and its children).
measure() {
  local cache="$1" prepare="$2"
  shift 2
  local seconds=() cpu=() rss=() run
  for ((run = 0; run < runs; run++)); do
    $prepare
    ready_cache "$cache"
    if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "backup_compare: '$*' failed:" >&2
      tail -5 "$work/err" >&2
      exit 1
    fi
    read -r e u s m < "$work/time"
    seconds+=("$e")
    cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
    rss+=("$m")
  done
  echo "$(median "${seconds[@]}") $(median "${cpu[@]}") $(median "${rss[@]}")"
}

fresh() { rm -rf "$work/out"; mkdir "$work/out"; }
keep() { :; }
tar_pigz() { tar -cf - -C "$data" . | pigz -p "$threads" "-$1" > "$work/out/tree.tar.gz"; }
export -f tar_pigz
export data threads work

row() {  # name cache seconds cpu rss bytes [ratio]
  awk -v n="$1" -v c="$2" -v s="$3" -v p="$4" -v r="$5" -v b="$6" -v in_bytes="$input_bytes" -v q="${7:-}" \
    'BEGIN { printf "%-26s %-5s %9.2f %9.2f %9.1f %12d %10.1f %s\n", n, c, s, p, in_bytes / 1e6 / (s > 0 ? s : 0.001), b, r / 1024, q }'
}

caches=(warm)
[[ $warm_only -eq 0 ]] && caches=(cold warm)

echo "backup_compare: $data, $((input_bytes / 1000000)) MB in $(find "$data" -xdev | wc -l) items;" \
  "$(nproc) cores; pigz -p $threads; $runs runs, median"
printf '%-26s %-5s %9s %9s %9s %12s %10s %s\n' command cache seconds 'cpu s' 'MB/s' 'output B' \
  'RSS MiB' 'qva/tar|pigz'
for cache in "${caches[@]}"; do
  for pair in "2 1" "4 3" "10 9"; do
    set -- $pair
    read -r qs qc qr < <(measure "$cache" fresh "$qva" create "$work/out/private.qva" "$data" --level "$1")
    qb="$(du -cb "$work"/out/private*.qva | tail -1 | cut -f1)"
    read -r ts tc tr < <(measure "$cache" fresh bash -c "tar_pigz $2")
    tb="$(stat -c %s "$work/out/tree.tar.gz")"
    row "qva create --level $1" "$cache" "$qs" "$qc" "$qr" "$qb"
    row "tar | pigz -$2" "$cache" "$ts" "$tc" "$tr" "$tb" \
      "$(awk -v a="$qs" -v b="$ts" 'BEGIN { printf "%.2f", b / (a > 0 ? a : 0.001) }')"
  done
done

# The unchanged incremental against the bare walk of the same metadata.
fresh
"$qva" create "$work/out/private.qva" "$data" --level 4 >/dev/null 2>&1
for cache in "${caches[@]}"; do
  read -r is ic ir < <(measure "$cache" keep "$qva" append "$work/out/private.qva" "$data")
  read -r ws wc wr < <(measure "$cache" keep find "$data" -xdev -printf '%p %s %T@ %m %U %G %n %i\n')
  row "qva append (unchanged)" "$cache" "$is" "$ic" "$ir" 0
  row "find -printf" "$cache" "$ws" "$wc" "$wr" 0 \
    "$(awk -v a="$is" -v b="$ws" 'BEGIN { printf "%.2f (walk/append)", b / (a > 0 ? a : 0.001) }')"
done
