#!/usr/bin/env bash
# The archive on a backup node against the archive in a local folder: `qva
# create` at the title levels 2 and 10 and `qva restore` of the level-2
# archive, each run locally and through the node file channel to an
# agent-backup-node on a Unix socket and on TCP at 127.0.0.1, on the same
# data, in one run; and the adapter road: the same backup (compression 1, the
# title level 2, and 3, level 10) and restore through agent-container-node,
# the bridge's engine adapters as the container-node operators call them,
# over the Unix socket. One table: elapsed seconds (median of RUNS), MB/s of the
# tree's bytes, the ratio to the local row of the same command and cache
# (goal: 0.90 or more), node file channel requests of the run and data bytes
# per request, and the peak RSS of qva and of the backup node (reset before
# each run through /proc/PID/clear_refs).
#
# Cache: "cold" rows evict the pages of every file of the tree, of the local
# archive folder and of the backup storage with posix_fadvise(DONTNEED)
# (bench/support/evict_pages.py; the inode and dentry caches stay warm, and
# nothing outside these folders is touched); "warm" rows read the tree (and,
# for restores, the archive) once before. Restores go into a fresh empty
# folder and are followed by `sync`; creates end when qva has flushed its
# volumes (through the channel: when the backup node confirmed the request).
#
#   bench/channel_compare.sh [-b BUILD_DIR] [-r RUNS] [-w] [-o create|restore] [-t DIR] DATASET_DIR
#
#   BUILD_DIR    a Release build with tools/qva, tools/agent-backup-node and
#                tools/agent-container-node
#                (default: build-release in the repository)
#   RUNS         runs per row (default 3)
#   -w           warm rows only
#   -o ROWS      only the create rows or only the restore rows
#   -t DIR       restore into a fresh folder in DIR (default: the scratch
#                folder); DIR on a tmpfs keeps the target's writes out of
#                the comparison, and the disk's space free for the archives
#   DATASET_DIR  the tree, e.g. one made by shared/bench/gen_data.py
# Archives and the backup storage go to a scratch folder in $TMPDIR (or /tmp).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
runs=3
warm_only=0
only=""
target_parent=""
while getopts "b:r:wo:t:h" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    w) warm_only=1 ;;
    o) only="$OPTARG" ;;
    t) target_parent="$OPTARG" ;;
    *) sed -n '2,35p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 && -d "$1" && ( -z "$only" || "$only" == create || "$only" == restore ) &&
   ( -z "$target_parent" || -d "$target_parent" ) ]] ||
  { sed -n '2,35p' "$0"; exit 2; }
data="$(realpath "$1")"
qva="$build/tools/qva"
node_tool="$build/tools/agent-backup-node"
container_tool="$build/tools/agent-container-node"
for tool in "$qva" "$node_tool" "$container_tool"; do
  if [[ ! -x "$tool" ]]; then
    echo "channel_compare: $tool is missing; build first:" >&2
    echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVA_BUILD_TESTS=OFF" >&2
    echo "  cmake --build $build --target qva agent-backup-node agent-container-node" >&2
    exit 2
  fi
done
# shellcheck source=bench/support/compare_common.sh
source "$root/bench/support/compare_common.sh"
evict="$root/bench/support/evict_pages.py"

work="$(mktemp -d "${TMPDIR:-/tmp}/channel_compare.XXXXXX")"
storage="$work/storage"
mkdir -p "$storage" "$work/local"
target="$work/target"
[[ -n "$target_parent" ]] && target="$(mktemp -d "$target_parent/channel_target.XXXXXX")"
node_pids=()
cleanup() {
  for pid in "${node_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$target"
}
trap cleanup EXIT
input_bytes="$(du -sb --apparent-size "$data" | cut -f1)"

# Starts a backup node listening on $2; sets node_address and node_pid.
start_node() {
  local name="$1" listen="$2"
  "$node_tool" --listen "$listen" --root "$storage" --direct-backups --log-requests "$work/$name.log" \
    > "$work/$name.out" 2> "$work/$name.err" &
  node_pid=$!
  node_pids+=("$node_pid")
  for _ in $(seq 1 200); do
    grep -q '^listening on ' "$work/$name.out" 2>/dev/null && break
    sleep 0.05
  done
  node_address="$(sed -n 's/^listening on //p' "$work/$name.out")"
  [[ -n "$node_address" ]] || { echo "channel_compare: the $name node did not start" >&2; cat "$work/$name.err" >&2; exit 1; }
}
start_node unix "unix:$work/node.sock"
unix_address="$node_address"; unix_pid="$node_pid"
start_node tcp "tcp:127.0.0.1:0"
tcp_address="$node_address"; tcp_pid="$node_pid"

ready_cache() {  # cold|warm [FILES...]: the tree and the given archive files
  local cache="$1"
  shift
  sync
  if [[ "$cache" == cold ]]; then
    python3 "$evict" "$data" "$work/local" "$storage" "$@"
  else
    find "$data" -xdev -type f -readable -exec cat {} + >/dev/null 2>&1 || true
    [[ $# -gt 0 ]] && cat "$@" >/dev/null 2>&1 || true
  fi
}

# The request log's figures of the node's last request: "requests bytes"
# (the data bytes written, or asked for by reads).
request_figures() {
  local last
  last="$(sed -n 's/^request \([0-9]*\) accepted$/\1/p' "$work/$1.log" | tail -1)"
  awk -v r="request $last #" '
    index($0, r) == 1 {
      n++
      if ($4 == "write") b += $5
      else if ($4 == "read") b += $5
    }
    END { printf "%d %d\n", n, b }' "$work/$1.log"
}

# One row: runs "$@" RUNS times after `prepare` and `ready_cache`; path is
# local, unix, tcp or adapter (over the Unix socket). Prints "seconds
# qva_rss_kib node_rss_kib requests bytes".
measure() {
  local path="$1" cache="$2" prepare="$3"
  shift 3
  local seconds=() rss=() node_rss=() run figures="0 0" pid="" log="$path"
  [[ "$path" == unix || "$path" == adapter ]] && { pid="$unix_pid"; log=unix; }
  [[ "$path" == tcp ]] && pid="$tcp_pid"
  for ((run = 0; run < runs; run++)); do
    $prepare
    ready_cache "$cache" "${cache_files[@]}"
    [[ -n "$pid" ]] && echo 5 > "/proc/$pid/clear_refs"
    if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "channel_compare: '$*' failed:" >&2
      tail -5 "$work/err" >&2
      exit 1
    fi
    read -r e m < "$work/time"
    seconds+=("$e")
    rss+=("$m")
    if [[ -n "$pid" ]]; then
      node_rss+=("$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")")
      figures="$(request_figures "$log")"
    else
      node_rss+=(0)
    fi
  done
  echo "$(median "${seconds[@]}") $(median "${rss[@]}") $(median "${node_rss[@]}") $figures"
}

declare -A local_mbs
row() {  # name path cache seconds qva_rss node_rss requests bytes
  local mbs
  mbs="$(awk -v s="$4" -v b="$input_bytes" 'BEGIN { printf "%.1f", b / 1e6 / (s > 0 ? s : 0.001) }')"
  [[ "$2" == local ]] && local_mbs["$1 $3"]="$mbs"
  awk -v n="$1" -v p="$2" -v c="$3" -v s="$4" -v m="$mbs" -v l="${local_mbs["$1 $3"]:-0}" \
      -v q="$5" -v r="$6" -v k="$7" -v b="$8" '
    BEGIN {
      ratio = (p == "local") ? "-" : sprintf("%.2f", (l > 0 ? m / l : 0))
      per = (k > 0) ? sprintf("%.0f", b / k) : "-"
      nr = (p == "local") ? "-" : sprintf("%.1f", r / 1024)
      printf "| %s | %s | %s | %.2f | %.1f | %s | %s | %s | %.1f | %s |\n",
             n, p, c, s, m, ratio, (p == "local") ? "-" : k, per, q / 1024, nr
    }'
}

backup_serial=0
next_backup() { backup_serial=$((backup_serial + 1)); backup_id="b$backup_serial"; }
fresh_local() { rm -rf "$work/local/out"; mkdir -p "$work/local/out"; }
fresh_remote() { rm -rf "$storage"/c*/b*; next_backup; }
fresh_target() { rm -rf "$target"; mkdir "$target"; }
export -f next_backup

echo "channel_compare: $data, $((input_bytes / 1000000)) MB in $(find "$data" -xdev | wc -l) items;" \
  "$(nproc) cores; $runs runs, median; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| command | path | cache | seconds | MB/s | ratio to local | requests | bytes/request | qva RSS MiB | node RSS MiB |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"
caches=(cold warm)
[[ $warm_only -eq 1 ]] && caches=(warm)
cache_files=()

# The create rows write a new backup each run: the id changes inside
# `prepare`, so the command reads it through a small wrapper.
remote_create() { "$qva" create private.qva "$data" --level "$1" --node "$2" --container c \
                    --backup "$(cat "$work/backup_id")"; }
# The adapter's compression of a title level.
adapter_create() { "$container_tool" --node "$2" backup --container c --backup "$(cat "$work/backup_id")" \
                     --compression "$1" --source "$data"; }
levels=(2 10)
[[ "$only" == restore ]] && levels=()
for level in "${levels[@]}"; do
  compression=1
  [[ "$level" == 10 ]] && compression=3
  for cache in "${caches[@]}"; do
    read -r s q n k b < <(measure local "$cache" fresh_local \
                            "$qva" create "$work/local/out/private.qva" "$data" --level "$level")
    row "create --level $level" local "$cache" "$s" "$q" "$n" "$k" "$b"
    for path in unix tcp; do
      address="$unix_address"
      [[ "$path" == tcp ]] && address="$tcp_address"
      prepare_remote() { fresh_remote; echo "$backup_id" > "$work/backup_id"; }
      read -r s q n k b < <(measure "$path" "$cache" prepare_remote \
                              bash -c "$(declare -f remote_create); qva='$qva' data='$data' work='$work' remote_create $level '$address'")
      row "create --level $level" "$path" "$cache" "$s" "$q" "$n" "$k" "$b"
    done
    read -r s q n k b < <(measure adapter "$cache" prepare_remote \
                            bash -c "$(declare -f adapter_create); container_tool='$container_tool' data='$data' work='$work' adapter_create $compression '$unix_address'")
    row "create --level $level" adapter "$cache" "$s" "$q" "$n" "$k" "$b"
  done
done

# Restore: the level-2 archive, made once locally and copied into a backup
# folder of the storage.
[[ "$only" == create ]] && { echo; echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; }
rm -rf "$storage"/c*
mkdir -p "$work/source" "$storage/r/b1"
"$qva" create "$work/source/private.qva" "$data" --level 2 >/dev/null 2>&1
# A hard link where it can: the same bytes, half the disk space (both names
# are evicted or read before each run alike).
cp -l "$work/source/"private*.qva "$storage/r/b1/" 2>/dev/null ||
  cp "$work/source/"private*.qva "$storage/r/b1/"
restore_local() { "$qva" restore "$work/source/private.qva" 0 "$target" && sync; }
restore_remote() { "$qva" restore private.qva 0 "$target" --node "$1" --container r --backup b1 && sync; }
restore_adapter() { "$container_tool" --node "$1" restore --container r --backup b1 --destination "$target" && sync; }
export -f restore_local restore_remote restore_adapter
export qva container_tool work target
for cache in "${caches[@]}"; do
  cache_files=("$work/source/"private*.qva)
  read -r s q n k b < <(measure local "$cache" fresh_target bash -c restore_local)
  row "restore (level 2)" local "$cache" "$s" "$q" "$n" "$k" "$b"
  for path in unix tcp; do
    address="$unix_address"
    [[ "$path" == tcp ]] && address="$tcp_address"
    read -r s q n k b < <(measure "$path" "$cache" fresh_target bash -c "restore_remote '$address'")
    row "restore (level 2)" "$path" "$cache" "$s" "$q" "$n" "$k" "$b"
  done
  read -r s q n k b < <(measure adapter "$cache" fresh_target bash -c "restore_adapter '$unix_address'")
  row "restore (level 2)" adapter "$cache" "$s" "$q" "$n" "$k" "$b"
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
