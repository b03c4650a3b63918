#!/usr/bin/env bash
# Cloning all points of a 3-point archive with `qva clone`, against the system
# tools that do the same work on the same tree:
#  - at the archive's own level (the data areas are copied raw) against `cp`
#    of the archive file;
#  - at other levels (every item inflated and deflated again) against
#    `pigz -dc tree.tar.gz | pigz -N` of a tar.gz of the same tree made at the
#    source archive's deflate level.
# Every command ends with `sync` of the file it wrote. One table: elapsed and
# processor seconds (user + system), MB/s of the file read, output size, peak
# RSS, and the ratio tool/qva of elapsed seconds (above 1: qva is faster).
#
# The archive: a copy of the tree backed up with `qva create --level 4`, then
# two `qva append` after small edits of the copy (a few files rewritten, one
# removed, one added each time). The data set itself is never changed.
#
# Cache: "warm" rows read the input once before; "cold" rows evict the input
# file's pages with posix_fadvise(POSIX_FADV_DONTNEED) first, which needs no
# privilege (the inode and dentry caches stay warm). The median of RUNS counts.
#
#   bench/clone_compare.sh [-b BUILD_DIR] [-r RUNS] [-p THREADS] [-w] DATASET_DIR
#
#   BUILD_DIR  a Release build with tools/qva (default: build-bench in the repository)
#   RUNS       runs per command (default 3)
#   THREADS    pigz threads (default: the number of processors)
#   -w         warm rows only
#   DATASET_DIR  the tree to back up, e.g. one made by shared/bench/gen_data.py
# Everything is written to a scratch folder in $TMPDIR (or /tmp).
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
    *) sed -n '2,28p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 && -d "$1" ]] || { sed -n '2,28p' "$0"; exit 2; }
data="$(realpath "$1")"
# shellcheck source=bench/support/compare_common.sh
source "$root/bench/support/compare_common.sh"
require_qva_and_pigz clone_compare

work="$(mktemp -d "${TMPDIR:-/tmp}/clone_compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Readies the page cache for a row: cold evicts the input files' pages, warm
# reads them once.
ready_cache() {
  local cache="$1"
  shift
  if [[ "$cache" == cold ]]; then
    sync
    python3 "$root/bench/support/evict_pages.py" "$@"
  else
    cat "$@" >/dev/null
  fi
}

# Runs the command RUNS times on a fresh output folder (input: the files it
# reads, a pattern); prints
# "elapsed cpu rss_kib" (medians).
measure() {
  local cache="$1" input="$2"
  shift 2
  local elapsed=() cpu=() rss=() run
  for ((run = 0; run < runs; run++)); do
    rm -rf "$work/out"
    mkdir "$work/out"
    # shellcheck disable=SC2086  # input is a pattern
    ready_cache "$cache" $input
    if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "clone_compare: '$*' failed:" >&2
      tail -5 "$work/err" >&2
      exit 1
    fi
    read -r e u s m < "$work/time"
    elapsed+=("$e")
    cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
    rss+=("$m")
  done
  echo "$(median "${elapsed[@]}") $(median "${cpu[@]}") $(median "${rss[@]}")"
}

# The commands, each ending with a sync of what it wrote.
qva_clone() { "$qva" clone "$work/src.qva" 0,1,2 "$work/out/clone.qva" --level "$1" && sync "$work/out/clone.qva"; }
# An appended point starts a volume of its own (src2.qva, src3.qva).
cp_file() { cp "$work"/src*.qva "$work/out/" && sync "$work"/out/src*.qva; }
repack() { pigz -p "$threads" -dc "$work/tree.tar.gz" | pigz -p "$threads" "-$1" > "$work/out/tree.tar.gz" && sync "$work/out/tree.tar.gz"; }
export -f qva_clone cp_file repack
export qva work threads

# The source archive: the tree, then two rounds of small edits of a copy.
cp -a "$data" "$work/tree"
edit_round() {
  local round="$1" file
  mapfile -t files < <(find "$work/tree" -type f -size +1k | sort | awk -v r="$round" 'NR % 97 == r')
  for file in "${files[@]:0:20}"; do
    head -c 4096 /dev/urandom >> "$file"
  done
  rm -f "$(find "$work/tree" -type f | sort | sed -n "$((round * 13 + 1))p")"
  head -c 65536 /dev/urandom > "$work/tree/added-in-round-$round"
}
"$qva" create "$work/src.qva" "$work/tree" --level 4 >/dev/null
edit_round 1
"$qva" append "$work/src.qva" "$work/tree" >/dev/null
edit_round 2
"$qva" append "$work/src.qva" "$work/tree" >/dev/null
"$qva" verify "$work/src.qva" >/dev/null
# The tar.gz of the same (final) tree at the source archive's deflate level.
tar -cf - -C "$work/tree" . | pigz -p "$threads" -3 > "$work/tree.tar.gz"
rm -rf "$work/tree"
src_bytes="$(du -cb "$work"/src*.qva | tail -1 | cut -f1)"
tgz_bytes="$(stat -c %s "$work/tree.tar.gz")"

row() {  # name cache input_bytes elapsed cpu rss output_bytes [ratio]
  awk -v n="$1" -v c="$2" -v in_bytes="$3" -v e="$4" -v p="$5" -v r="$6" -v b="$7" -v q="${8:-}" \
    'BEGIN { printf "%-24s %-5s %8.2f %8.2f %9.1f %12d %8.1f %s\n", n, c, e, p, in_bytes / 1e6 / (e > 0 ? e : 0.001), b, r / 1024, q }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / (a > 0 ? a : 0.001) }'; }

caches=(warm)
[[ $warm_only -eq 0 ]] && caches=(cold warm)

echo "clone_compare: $data; archive $((src_bytes / 1000000)) MB (3 points, level 4)," \
  "tar.gz $((tgz_bytes / 1000000)) MB (-3); $(nproc) cores; pigz -p $threads; $runs runs, median"
printf '%-24s %-5s %8s %8s %9s %12s %8s %s\n' command cache elapsed cpu 'MB/s in' 'output B' 'RSS MiB' 'tool/qva'
for cache in "${caches[@]}"; do
  read -r qe qp qr < <(measure "$cache" "$work/src*.qva" bash -c "qva_clone 4")
  qb="$(stat -c %s "$work/out/clone.qva")"
  "$qva" verify "$work/out/clone.qva" >/dev/null
  read -r ce cp_ cr < <(measure "$cache" "$work/src*.qva" bash -c cp_file)
  row "qva clone --level 4" "$cache" "$src_bytes" "$qe" "$qp" "$qr" "$qb"
  row "cp" "$cache" "$src_bytes" "$ce" "$cp_" "$cr" "$src_bytes" "$(ratio "$qe" "$ce")"
  for pair in "10 9" "2 1"; do
    # shellcheck disable=SC2086  # "title-level pigz-level"
    set -- $pair
    read -r qe qp qr < <(measure "$cache" "$work/src*.qva" bash -c "qva_clone $1")
    qb="$(stat -c %s "$work/out/clone.qva")"
    read -r te tp tr < <(measure "$cache" "$work/tree.tar.gz" bash -c "repack $2")
    tb="$(stat -c %s "$work/out/tree.tar.gz")"
    row "qva clone --level $1" "$cache" "$src_bytes" "$qe" "$qp" "$qr" "$qb"
    row "pigz -dc | pigz -$2" "$cache" "$tgz_bytes" "$te" "$tp" "$tr" "$tb" "$(ratio "$qe" "$te")"
  done
done
