#!/usr/bin/env bash
# A container backup end to end against qva on the same bytes and the same
# backup node: `agent-run backup` (the container node backs the container's
# private area up, with its snapshot, through the data channel to the backup
# node, and both nodes do their bookkeeping) against `qva create` of the same
# private area through the node file channel to the same backup node, both
# over Unix sockets; then `agent-run restore` of the stored point into the
# container's emptied private area against `qva --node restore` of the same
# point into an empty folder. One table: elapsed seconds (median of RUNS),
# MB/s of the tree's bytes, the size the backup node stored (both sides store
# the same tree), and the ratio agent-run / qva of the seconds (goal: 1.2 or
# less). Every command is followed by `sync`; caches are warm
# (the tree, and for restores the stored archive, are read once before).
#
# The data set is not copied: it is bound (read-only for the backups) onto
# the container's root inside a platform laid out in a scratch folder, and
# unbound before the restores, which then write into the empty root.
# Root only (the bind, and the snapshot that binds and mounts for real).
#
#   bench/container_compare.sh [-b BUILD_DIR] [-r RUNS] DATASET_DIR
#
#   BUILD_DIR    a Release build with tools/qva, tools/agent-run,
#                tools/agent-backup-node, tools/agent-container-node,
#                tools/qx-platform-fake and the plug-in
#                (default: build-release in the repository)
#   RUNS         runs per row (default 3)
#   DATASET_DIR  the tree, e.g. one made by shared/bench/gen_data.py
# The platform and the backup storage go to a scratch folder in $TMPDIR (or
# /tmp), removed at the end.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
runs=3
while getopts "b:r:h" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    *) sed -n '2,29p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 && -d "$1" ]] || { sed -n '2,29p' "$0"; exit 2; }
data="$(realpath "$1")"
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

# Runs "$@" RUNS times after `prepare`; prints the median of the seconds.
# The command's standard output is kept in $work/last.out.
measure() {
  local prepare="$1"
  shift
  local seconds=() run
  for ((run = 0; run < runs; run++)); do
    $prepare
    sync
    local start end
    start="$(date +%s.%N)"
    if ! "$@" > "$work/last.out" 2> "$work/last.err"; then
      echo "container_compare: '$*' failed:" >&2
      tail -5 "$work/last.err" >&2
      return 1
    fi
    sync
    end="$(date +%s.%N)"
    seconds+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  done
  median "${seconds[@]}"
}

# Backup ids have one-second steps: each run waits for the next second.
next_second() { sleep 1.1; warm "$data"; }
# The run's new backup id goes through a file: measure runs in a subshell.
echo 0 > "$work/qva_serial"
qva_next() {
  next_second
  local serial=$(($(cat "$work/qva_serial") + 1))
  echo "$serial" > "$work/qva_serial"
  echo "q$serial" > "$work/qva_backup"
}
qva_create() { "$qva" create private.qva "$ct_root" --node "$files_b" --container qva \
                 --backup "$(cat "$work/qva_backup")"; }

row() {  # name seconds reference-seconds [stored-folder]
  local stored="-"
  [[ -n "${4:-}" ]] && stored="$(du -sb "$4" | awk '{ printf "%.1f", $1 / 1e6 }')"
  awk -v n="$1" -v s="$2" -v r="$3" -v b="$input_bytes" -v k="$stored" 'BEGIN {
    ratio = (r == "") ? "-" : sprintf("%.2f", s / r)
    printf "| %s | %.2f | %.1f | %s | %s |\n", n, s, b / 1e6 / (s > 0 ? s : 0.001), k, ratio }'
}

echo "container_compare: $data, $((input_bytes / 1000000)) MB in $(find "$data" -xdev | wc -l) items;" \
  "$(nproc) cores; $runs runs, median; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| command | seconds | MB/s | stored MB | ratio agent-run / qva |"
echo "|---|---:|---:|---:|---:|"
q="$(measure qva_next qva_create)"
a="$(measure next_second "$agent_run" backup "$node_c" "$node_b" --container "$eid" --timeout 3600)"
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
q="$(measure empty_target "$qva" restore private.qva 0 "$target" --node "$files_b" --container "$eid" \
       --backup "$point")"
row "qva --node restore" "$q" ""
if a="$(measure empty_root "$agent_run" restore "$node_c" "$node_b" --backup "$stored" --timeout 3600)"; then
  row "agent-run restore" "$a" "$q"
else
  echo "| agent-run restore | failed | - | - | - |"
fi
echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
