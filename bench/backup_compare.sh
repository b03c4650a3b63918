#!/usr/bin/env bash
# A full backup with `qva create` at the title levels 2, 4 and 10 against
# `tar -cf - | pigz -p N` at the matching deflate levels (-1, -3, -9) on the
# same tree, and the incremental of an unchanged tree against a bare walk of
# the same metadata (`find -printf` of path, size, time, mode, owner, links
# and inode). One table: elapsed seconds, processor seconds (user + system,
# every thread), MB/s of input, output size and peak RSS of each, and the
# ratio qva / tar|pigz (throughput; above 1 is faster). A second table:
# `qva restore` of the level-4 archive against `pigz -dc | tar -x`; then both
# while another process keeps writing to the same file system ("load": a `dd`
# loop that keeps 256 MiB of dirty data there, stopped by the script), and
# `qva restore` over an existing identical tree against the same restore into
# an empty folder.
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
#   bench/backup_compare.sh [-b BUILD_DIR] [-r RUNS] [-p THREADS] [-L LEVELS] [-w] [-R] DATASET_DIR
#
#   BUILD_DIR  a Release build with tools/qva (default: build-bench in the repository)
#   RUNS       runs per command (default 3)
#   THREADS    pigz threads (default: the number of processors)
#   LEVELS     the create rows' title levels, among 2, 4 and 10 (default "2 4 10")
#   -w         warm rows only
#   -R         the restore rows only (the table at the end)
#   -E         of the restore rows, only those into an empty folder without load
#   DATASET_DIR  the tree to back up, e.g. one made by shared/bench/gen_data.py
# Archives go to a scratch folder in $TMPDIR (or /tmp).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs=3
threads="$(nproc)"
warm_only=0
restore_only=0
levels="2 4 10"
empty_only=0
while getopts "b:r:p:L:wREh" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    p) threads="$OPTARG" ;;
    L) levels="$OPTARG" ;;
    w) warm_only=1 ;;
    R) restore_only=1 ;;
    E) empty_only=1 ;;
    *) sed -n '2,34p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 && -d "$1" ]] || { sed -n '2,34p' "$0"; exit 2; }
data="$(realpath "$1")"
# shellcheck source=bench/support/compare_common.sh
source "$root/bench/support/compare_common.sh"
require_qva_and_pigz backup_compare
evict="$root/bench/support/evict_pages.py"

work="$(mktemp -d "${TMPDIR:-/tmp}/backup_compare.XXXXXX")"
load_pid=""
# The background writer of the loaded rows: dd rewrites one 256 MiB file in
# place (no fsync), so that the file system always holds its dirty data.
start_load() {
  mkdir -p "$work/load"
  (
    dd_pid=""
    trap '[[ -n "$dd_pid" ]] && kill "$dd_pid" 2>/dev/null; exit 0' TERM
    while :; do
      dd if=/dev/zero of="$work/load/fill" bs=1M count=256 conv=notrunc status=none &
      dd_pid=$!
      wait "$dd_pid" || true
      sleep 0.2 &
      dd_pid=$!
      wait "$dd_pid" || true
    done
  ) &
  load_pid=$!
  sleep 3  # the first rounds of dirty data are there
}
stop_load() {
  if [[ -n "$load_pid" ]]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
  rm -rf "$work/load"
}
trap 'stop_load; rm -rf "$work"' EXIT
input_bytes="$(du -sb --apparent-size "$data" | cut -f1)"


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
[[ $restore_only -eq 1 ]] && caches=()

echo "backup_compare: $data, $((input_bytes / 1000000)) MB in $(find "$data" -xdev | wc -l) items;" \
  "$(nproc) cores; pigz -p $threads; $runs runs, median"
printf '%-26s %-5s %9s %9s %9s %12s %10s %s\n' command cache seconds 'cpu s' 'MB/s' 'output B' \
  'RSS MiB' 'qva/tar|pigz'
for cache in "${caches[@]}"; do
  for pair in "2 1" "4 3" "10 9"; do
    set -- $pair
    [[ " $levels " == *" $1 "* ]] || continue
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
[[ ${#caches[@]} -gt 0 ]] && "$qva" create "$work/out/private.qva" "$data" --level 4 >/dev/null 2>&1
for cache in "${caches[@]}"; do
  read -r is ic ir < <(measure "$cache" keep "$qva" append "$work/out/private.qva" "$data")
  read -r ws wc wr < <(measure "$cache" keep find "$data" -xdev -printf '%p %s %T@ %m %U %G %n %i\n')
  row "qva append (unchanged)" "$cache" "$is" "$ic" "$ir" 0
  row "find -printf" "$cache" "$ws" "$wc" "$wr" 0 \
    "$(awk -v a="$is" -v b="$ws" 'BEGIN { printf "%.2f (walk/append)", b / (a > 0 ? a : 0.001) }')"
done

# Restore: `qva restore` of the level-4 archive against `pigz -dc | tar -xf -` of
# the tar.gz made with the same deflate level (-3), each into a fresh empty
# folder and followed by `sync` (the engine makes what it wrote durable itself
# before its renames and after them: by syncs of the target's file system
# while little else waits to be written there, else file by file). Cold rows
# evict the pages of the archive being read, file by file, with
# posix_fadvise(POSIX_FADV_DONTNEED)
# (bench/support/evict_pages.py, no privilege needed); the inode and dentry
# caches stay warm. Warm rows read the archive once before. Columns: elapsed,
# user and system seconds (medians), MB/s of restored input, peak RSS, and the
# ratio tar seconds / qva seconds (above 1 qva is faster).
source_dir="$work/restore-source"
mkdir -p "$source_dir"
"$qva" create "$source_dir/private.qva" "$data" --level 4 >/dev/null 2>&1
tar -cf - -C "$data" . | pigz -p "$threads" -3 > "$source_dir/tree.tar.gz"
qva_restore() { "$qva" restore "$source_dir/private.qva" 0 "$work/target" && sync; }
pigz_tar_restore() { pigz -dc -p "$threads" "$source_dir/tree.tar.gz" | tar -xf - -C "$work/target" && sync; }
# Under load neither is followed by `sync`, which would wait for the
# writer's data too: qva makes what it wrote durable itself (file by file,
# the writer's data being more than a little), tar does not.
qva_restore_alone() { "$qva" restore "$source_dir/private.qva" 0 "$work/target"; }
pigz_tar_alone() { pigz -dc -p "$threads" "$source_dir/tree.tar.gz" | tar -xf - -C "$work/target"; }
export -f qva_restore pigz_tar_restore qva_restore_alone pigz_tar_alone
export qva source_dir

# Targets of the restore rows: an empty folder, or the tree the point holds,
# restored there before (outside the timing).
empty_target() { rm -rf "$work/target"; mkdir "$work/target"; }
restored_target() {
  empty_target
  "$qva" restore "$source_dir/private.qva" 0 "$work/target" >/dev/null 2>&1
}
target_kind=empty_target

# Runs a restore RUNS times, each into a target made by $target_kind after
# readying the cache for the archive files given; prints "seconds user system
# rss_kib" (medians). Without load the file system is synced before each run.
measure_restore() {
  local cache="$1" command="$2"
  shift 2
  local seconds=() user=() system=() rss=() run
  for ((run = 0; run < runs; run++)); do
    $target_kind
    [[ -z "$load_pid" ]] && sync
    if [[ "$cache" == cold ]]; then
      python3 "$root/bench/support/evict_pages.py" "$@"
    else
      cat "$@" >/dev/null
    fi
    if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" bash -c "$command" >/dev/null 2>"$work/err"; then
      echo "backup_compare: '$command' failed:" >&2
      tail -5 "$work/err" >&2
      exit 1
    fi
    read -r s u y m < "$work/time"
    seconds+=("$s")
    user+=("$u")
    system+=("$y")
    rss+=("$m")
  done
  echo "$(median "${seconds[@]}") $(median "${user[@]}") $(median "${system[@]}") $(median "${rss[@]}")"
}

restore_row() {  # name cache seconds user system rss [ratio]
  awk -v n="$1" -v c="$2" -v s="$3" -v u="$4" -v y="$5" -v r="$6" -v in_bytes="$input_bytes" -v q="${7:-}" \
    'BEGIN { printf "%-26s %-5s %9.2f %7.2f %7.2f %9.1f %10.1f %s\n", n, c, s, u, y, in_bytes / 1e6 / (s > 0 ? s : 0.001), r / 1024, q }'
}

echo
printf '%-26s %-5s %9s %7s %7s %9s %10s %s\n' restore cache seconds user system 'MB/s' 'RSS MiB' 'tar/qva'
restore_caches=(cold warm)
[[ $warm_only -eq 1 ]] && restore_caches=(warm)
for cache in "${restore_caches[@]}"; do
  read -r qs qu qy qr < <(measure_restore "$cache" qva_restore "$source_dir"/private*.qva)
  read -r ts tu ty tr < <(measure_restore "$cache" pigz_tar_restore "$source_dir/tree.tar.gz")
  restore_row "qva restore (level 4)" "$cache" "$qs" "$qu" "$qy" "$qr"
  restore_row "pigz -dc | tar -x (-3)" "$cache" "$ts" "$tu" "$ty" "$tr" \
    "$(awk -v a="$qs" -v b="$ts" 'BEGIN { printf "%.2f", b / (a > 0 ? a : 0.001) }')"
done

[[ $empty_only -eq 1 ]] && { rm -rf "$work/target"; exit 0; }

# The same while another process keeps writing to the target's file system
# (warm archive, no trailing sync on either side).
start_load
read -r qs qu qy qr < <(measure_restore warm qva_restore_alone "$source_dir"/private*.qva)
read -r ts tu ty tr < <(measure_restore warm pigz_tar_alone "$source_dir/tree.tar.gz")
stop_load
restore_row "qva restore, load" warm "$qs" "$qu" "$qy" "$qr"
restore_row "pigz|tar -x, load, no sync" warm "$ts" "$tu" "$ty" "$tr" \
  "$(awk -v a="$qs" -v b="$ts" 'BEGIN { printf "%.2f", b / (a > 0 ? a : 0.001) }')"

# Over an existing identical tree against into an empty folder (warm archive,
# both followed by sync); the last column is over / empty.
read -r es eu ey er < <(measure_restore warm qva_restore "$source_dir"/private*.qva)
target_kind=restored_target
read -r os ou oy or < <(measure_restore warm qva_restore "$source_dir"/private*.qva)
target_kind=empty_target
restore_row "qva restore, empty" warm "$es" "$eu" "$ey" "$er"
restore_row "qva restore, over same" warm "$os" "$ou" "$oy" "$or" \
  "$(awk -v a="$es" -v b="$os" 'BEGIN { printf "%.2f (over/empty)", b / (a > 0 ? a : 0.001) }')"
rm -rf "$work/target"
