#!/usr/bin/env bash
# A container backup end to end against qva on the same bytes and the same
# backup node: `agent-run backup` (the container node backs the container's
# private area up, with its snapshot, through the data channel to the backup
# node, and both nodes do their bookkeeping) against `qva create` of the same
# private area through the node file channel to the same backup node, both
# over Unix sockets; then `agent-run restore` of the stored point into the
# container's emptied private area against `qva --node restore` of the same
# point into an empty folder; last `agent-run selective-restore --path SUB`
# of one subtree of that point into the container, whose copy of the subtree
# is removed first, against `qva --node restore --path` of the same subtree
# into an empty folder (goal: 1.5 or less). One table: elapsed seconds
# (median of RUNS), MB/s of the tree's bytes (of the subtree's for the
# selective rows), the size the backup node stored (both sides store the
# same tree), and the ratio agent-run / qva of the seconds (goal: 1.2 or
# less). Every command is followed by `sync`; caches are warm
# (the tree, and for restores the stored archive, are read once before).
#
# The data set is not copied: it is bound (read-only for the backups) onto
# the container's root inside a platform laid out in a scratch folder, and
# unbound before the restores, which then write into the empty root.
# Root only (the bind, and the snapshot that binds and mounts for real).
#
#   bench/container_compare.sh [-b BUILD_DIR] [-r RUNS] [-s MIB | -p SUBTREE] DATASET_DIR
#
#   BUILD_DIR    a Release build with tools/qva, tools/agent-run,
#                tools/agent-backup-node, tools/agent-container-node,
#                tools/qx-platform-fake and the plug-in
#                (default: build-release in the repository)
#   RUNS         runs per row (default 3)
#   MIB          the selective rows restore the folder of the data set (down
#                to three levels) whose size is nearest MIB MiB (default 1024)
#   SUBTREE      that folder named instead, relative to DATASET_DIR
#   DATASET_DIR  the tree, e.g. one made by shared/bench/gen_data.py
# The platform and the backup storage go to a scratch folder in $TMPDIR (or
# /tmp), removed at the end.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
runs=3
sub_mib=1024
sub=""
usage() { sed -n '2,37p' "$0"; exit 2; }
while getopts "b:r:s:p:h" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    s) sub_mib="$OPTARG" ;;
    p) sub="$OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 && -d "$1" ]] || usage
[[ "$sub_mib" =~ ^[0-9]+$ ]] || usage
data="$(realpath "$1")"
if [[ -z "$sub" ]]; then
  # The folder nearest the size asked for (not the data set itself).
  sub="$(du -b --apparent-size --max-depth=3 "$data" 2>/dev/null | awk -v want="$((sub_mib * 1048576))" -v top="$data" '
    $2 != top { d = $1 - want; if (d < 0) d = -d; if (best == "" || d < bestd) { best = $2; bestd = d } }
    END { print best }')"
  [[ -n "$sub" ]] || { echo "container_compare: $data holds no folder for the selective rows" >&2; exit 2; }
  sub="${sub#"$data"/}"
fi
sub="${sub#/}"
sub="${sub%/}"
case "/$sub/" in
  */../* | */./* | //) echo "container_compare: -p names no folder below the data set: $sub" >&2; exit 2 ;;
esac
[[ -d "$data/$sub" && ! -L "$data/$sub" ]] || { echo "container_compare: $data/$sub is no folder" >&2; exit 2; }
[[ "$(id -u)" -eq 0 ]] || { echo "container_compare: needs root (a bind mount, and the container's snapshot)" >&2; exit 2; }

qva="$build/tools/qva"
agent_run="$build/tools/agent-run"
backup_node="$build/tools/agent-backup-node"
container_node="$build/tools/agent-container-node"
platform_fake="$build/tools/qx-platform-fake"
plugin="$(find "$build/plugins" -name 'libQXABackupCompat91*.so' -print -quit 2>/dev/null || true)"
for tool in "$qva" "$agent_run" "$backup_node" "$container_node" "$platform_fake" "$plugin"; do
  if [[ -z "$tool" || ! -x "$tool" ]]; then
    echo "container_compare: ${tool:-the plug-in} is missing; build first:" >&2
    echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVA_BUILD_TESTS=OFF" >&2
    echo "  cmake --build $build --target qva agent-run agent-backup-node agent-container-node qx-platform-fake QXABackupCompat91" >&2
    exit 2
  fi
done
# shellcheck source=bench/support/compare_common.sh
source "$root/bench/support/compare_common.sh"
compare_name=container_compare

work="$(mktemp -d "${TMPDIR:-/tmp}/container_compare.XXXXXX")"
platform="$work/platform"
storage="$work/storage"
eid="0b6f1c8e-0000-4000-8000-000000000101"
private="$platform/private/101"
ct_root="$private/fs/root"
target="$work/target"
pids=()
bound=0
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ $bound -eq 1 ]]; then umount "$ct_root" || true; fi
  # A mount left below the platform (a snapshot's) would keep its folder busy.
  { grep -o " $work[^ ]*" /proc/mounts || true; } | sort -r | while read -r point; do umount -l "$point" || true; done
  # Never through a mount: the data set is bound below the platform.
  if ! grep -q " $work" /proc/mounts; then rm -rf "$work"; fi
}
trap cleanup EXIT

# The platform: its folders, one running container (layout 4) over the data set.
"$platform_fake" layout "$platform" >/dev/null
mkdir -p "$platform/templates" "$platform/root/101" "$ct_root" "$storage" "$work/b" "$work/c"
echo "TEMPLATE=\"$platform/templates\"" > "$platform/etc/sysconfig/qx"
mkdir -p "$platform/etc/sysconfig/qx-scripts"
cat > "$platform/etc/sysconfig/qx-scripts/101.conf" <<EOF
VEID="101"
EID="$eid"
NAME="ct101"
STATUS="6"
VE_PRIVATE="$private"
VE_ROOT="$platform/root/101"
VELAYOUT="4"
EOF
# Layout 4 keeps the configuration in the private area; the node's file links to it.
mv "$platform/etc/sysconfig/qx-scripts/101.conf" "$private/ve.conf"
ln -s "$private/ve.conf" "$platform/etc/sysconfig/qx-scripts/101.conf"
mount --bind -o ro "$data" "$ct_root"
bound=1

wait_for() {  # FILE TEXT
  for _ in $(seq 1 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "container_compare: no '$2' in $1" >&2
  cat "${1%.out}.err" >&2 || true
  exit 1
}
"$backup_node" --listen "unix:$work/b/node.sock" --control "unix:$work/b/control.sock" --root "$storage" --direct-backups \
  --plugin "$plugin" --log-file "$work/b/agent.log" > "$work/b/node.out" 2> "$work/b/node.err" &
pids+=($!)
b_pid=$!
"$container_node" --platform-root "$platform" serve --control "unix:$work/c/control.sock" \
  --plugin "$plugin" --log-file "$work/c/agent.log" > "$work/c/node.out" 2> "$work/c/node.err" &
pids+=($!)
wait_for "$work/b/node.out" "control on"
wait_for "$work/c/node.out" "control on"
node_b="unix:$work/b/control.sock"
node_c="unix:$work/c/control.sock"
files_b="$(sed -n 's/^listening on //p' "$work/b/node.out")"

input_bytes="$(du -sb --apparent-size "$data" | cut -f1)"
warm() { find "$1" -xdev -type f -readable -exec cat {} + >/dev/null 2>&1 || true; }

# The timed runs' standard output is kept in $work/last.out (median_seconds).
timed_out="$work/last.out"
timed_err="$work/last.err"

# Backup ids have one-second steps: each run waits for the next second.
next_second() { sleep 1.1; warm "$data"; }
# The run's new backup id goes through a file: median_seconds runs in a subshell.
echo 0 > "$work/qva_serial"
qva_next() {
  next_second
  local serial=$(($(cat "$work/qva_serial") + 1))
  echo "$serial" > "$work/qva_serial"
  echo "q$serial" > "$work/qva_backup"
}
qva_create() { "$qva" create private.qva "$ct_root" --node "$files_b" --container qva \
                 --backup "$(cat "$work/qva_backup")"; }

row() {  # name seconds reference-seconds [stored-folder [bytes]]
  local stored="-"
  [[ -n "${4:-}" ]] && stored="$(du -sb "$4" | awk '{ printf "%.1f", $1 / 1e6 }')"
  awk -v n="$1" -v s="$2" -v r="$3" -v b="${5:-$input_bytes}" -v k="$stored" 'BEGIN {
    ratio = (r == "") ? "-" : sprintf("%.2f", s / r)
    printf "| %s | %.2f | %.1f | %s | %s |\n", n, s, b / 1e6 / (s > 0 ? s : 0.001), k, ratio }'
}

echo "container_compare: $data, $((input_bytes / 1000000)) MB in $(find "$data" -xdev | wc -l) items;" \
  "$(nproc) cores; $runs runs, median; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| command | seconds | MB/s | stored MB | ratio agent-run / qva |"
echo "|---|---:|---:|---:|---:|"
q="$(median_seconds qva_next qva_create)"
a="$(median_seconds next_second "$agent_run" backup "$node_c" "$node_b" --container "$eid" --timeout 3600)"
stored="$(sed -n 's/^backup: //p' "$work/last.out")"
row "qva create --node" "$q" "" "$storage/qva/$(cat "$work/qva_backup")"
row "agent-run backup" "$a" "$q" "$storage/$stored"

# The restores: the point the last agent-run backup stored, into empty folders.
umount "$ct_root"
bound=0
# Stopped: the container ran in the registry only (nothing of it is mounted).
sed -i 's/^STATUS="6"$/STATUS="3"/' "$private/ve.conf"
point="${stored#*/}"
empty_target() { rm -rf "$target"; mkdir "$target"; warm "$storage/$eid/$point"; }
empty_root() { find "$ct_root" -mindepth 1 -delete; empty_target; }
q="$(median_seconds empty_target "$qva" restore private.qva 0 "$target" --node "$files_b" --container "$eid" \
       --backup "$point")"
row "qva --node restore" "$q" ""
# qva names the subtree by its stored path, which this restore laid out
# under $target (the shortest match, should the name recur deeper down).
sub_bytes="$(du -sb --apparent-size "$data/$sub" | cut -f1)"
stored_sub="$(cd "$target" && find . -type d -path "*/$sub" -printf '%d %P\n' | sort -n | sed -n '1s/^[0-9]* //p')"
[[ -n "$stored_sub" ]] || { echo "container_compare: no $sub in the point restored by qva" >&2; exit 1; }
if a="$(median_seconds empty_root "$agent_run" restore "$node_c" "$node_b" --backup "$stored" --timeout 3600)"; then
  row "agent-run restore" "$a" "$q"
else
  echo "| agent-run restore | failed | - | - | - |"
fi

# The selective rows: the subtree of the same point, which the container
# node names by its path inside the container.
# The container's copy of the subtree goes; the folders above it stay.
empty_sub() { rm -rf "${ct_root:?}/$sub"; mkdir -p "$(dirname "$ct_root/$sub")"; warm "$storage/$eid/$point"; }
q="$(median_seconds empty_target "$qva" restore private.qva 0 "$target" --node "$files_b" --container "$eid" \
       --backup "$point" --path "/$stored_sub")"
[[ -d "$target/$stored_sub" ]] || { echo "container_compare: qva restored no $stored_sub" >&2; exit 1; }
row "qva --node restore --path ($sub, $((sub_bytes / 1000000)) MB)" "$q" "" "" "$sub_bytes"
if a="$(median_seconds empty_sub "$agent_run" selective-restore "$node_c" "$node_b" --backup "$stored" --timeout 3600 \
          --path "/$sub")" && [[ -d "$ct_root/$sub" ]]; then
  row "agent-run selective-restore --path" "$a" "$q" "" "$sub_bytes"
else
  echo "| agent-run selective-restore --path | failed | - | - | - |"
fi
echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
