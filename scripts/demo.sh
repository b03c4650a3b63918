#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the end-to-end paths
# that exist today on built-in samples.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
qva_install_deps

build="${QVA_DEMO_BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVA_BUILD_TESTS=OFF \
  -DQVA_UNITY_BUILD=ON
cmake --build "$build"

echo "== error chain: raise, serialise, read back =="
"$build/tools/error-demo"

echo
echo "== per-file backup streams: a sample tree out and back =="
work="$(mktemp -d)"
node_pid=""
cnode_pid=""
trap '[ -n "$cnode_pid" ] && kill "$cnode_pid" 2>/dev/null && wait "$cnode_pid"
      [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null && wait "$node_pid"
      for ct in "$work"/platform/root/*; do umount "$ct" 2>/dev/null; done
      chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
src="$work/sample"
mkdir -p "$src/docs/old" "$src/empty-folder"
printf 'hello, streams\n' > "$src/docs/readme.txt"
printf 'notes\n' > "$src/docs/old/notes.txt"
head -c 1048576 /dev/urandom > "$src/one-mib.bin"
: > "$src/empty.txt"
ln -s docs/readme.txt "$src/readme-link"
ln "$src/docs/readme.txt" "$src/readme-hardlink"
mkfifo "$src/pipe"
chmod 0600 "$src/one-mib.bin"
touch -d '2020-02-02 20:20:20.250' "$src/docs/old/notes.txt" "$src/docs/old"

"$build/tools/stream-roundtrip" -v "$src" "$work/restored"

# Type, mode, owner, size, modification time (milliseconds, as the stream
# keeps it), link target and link count of every item, then the contents.
describe() {
  (cd "$1" && find . -printf '%y %m %U:%G %s %T@ %n %p -> %l\n' \
    | sed -E 's/ ([0-9]+\.[0-9]{3})[0-9]* / \1 /' | sort
   cd "$1" && find . -type f -exec sha256sum {} + | sort -k 2)
}
describe "$src" > "$work/before.txt"
describe "$work/restored" > "$work/after.txt"
if diff -u "$work/before.txt" "$work/after.txt"; then
  echo "compared: $(grep -c ' -> ' "$work/before.txt") items identical in type, mode, owner," \
       "size, time, link target, link count and contents"
else
  echo "compared: the restored tree differs" >&2
  exit 1
fi

echo
echo "== advanced copy: the same tree through the machine tree and a data pipe =="
"$build/tools/tree-copy" -v "$src" "$work/copied"
describe "$work/copied" > "$work/copied.txt"
if diff -u "$work/before.txt" "$work/copied.txt"; then
  echo "compared: $(grep -c ' -> ' "$work/before.txt") items identical in type, mode, owner," \
       "size, time, link target, link count and contents"
else
  echo "compared: the copied tree differs" >&2
  exit 1
fi

echo
echo "== file-backup archive: a full point, an edit, an incremental point =="
mkdir -p "$work/archive"
"$build/tools/qva" create "$work/archive/private.qva" "$src" --level 4 --description "first"
printf 'hello again, increments\n' > "$src/docs/readme.txt"
chmod 0644 "$src/one-mib.bin"
rm "$src/docs/old/notes.txt"
printf 'a new file\n' > "$src/docs/new.txt"
"$build/tools/qva" append "$work/archive/private.qva" "$src" --description "after one edit"
"$build/tools/qva" list "$work/archive/private.qva" --items
"$build/tools/qva" verify "$work/archive/private.qva"

echo
echo "== file-backup archive: the last point restored into a fresh folder =="
# Each source is stored under its full path, so the tree lands at that path
# below the target.
"$build/tools/qva" restore "$work/archive/private.qva" 1 "$work/from-archive"
describe "$src" > "$work/edited.txt"
describe "$work/from-archive$src" > "$work/from-archive.txt"
if diff -u "$work/edited.txt" "$work/from-archive.txt"; then
  echo "compared: $(grep -c ' -> ' "$work/edited.txt") items identical in type, mode, owner," \
       "size, time, link target, link count and contents"
else
  echo "compared: the tree restored from the archive differs" >&2
  exit 1
fi

echo
echo "== partition-image archive: an ext4 image file imaged, edited, appended, checked, restored =="
# mkfs.ext4 -d fills a file system from a folder without root or mounting.
truncate -s 16M "$work/ext4.img"
mkfs.ext4 -q -F -d "$src" "$work/ext4.img"
"$build/tools/qva" image create "$work/image.pia" "$work/ext4.img" --description "ext4 sample"
"$build/tools/qva" image list "$work/image.pia"
"$build/tools/qva" image check "$work/image.pia"
"$build/tools/qva" image restore "$work/image.pia" --image 1 "$work/ext4-restored.img"
if cmp "$work/ext4.img" "$work/ext4-restored.img"; then
  echo "compared: the restored image file equals the imaged one," \
       "$(stat -c %s "$work/image.pia") bytes stored for $(stat -c %s "$work/ext4.img")"
else
  echo "compared: the restored image file differs" >&2
  exit 1
fi
# An edit between the two points: debugfs writes into the file system
# without mounting it. The append stores only the chunks that changed.
cp "$work/ext4.img" "$work/ext4-first.img"
printf 'edited inside the ext4 image\n' > "$work/ext4-edit.txt"
debugfs -w -R "write $work/ext4-edit.txt edited.txt" "$work/ext4.img" > /dev/null 2>&1
# An append writes new volume files beside the first ("image2.pia", ...).
archive_bytes() { cat "$work"/image*.pia | wc -c; }
size_before=$(archive_bytes)
"$build/tools/qva" image append "$work/image.pia" "$work/ext4.img" --description "after an edit"
"$build/tools/qva" image check "$work/image.pia"
"$build/tools/qva" image restore "$work/image.pia" --image 1 "$work/ext4-point1.img"
"$build/tools/qva" image restore "$work/image.pia" --image 3 "$work/ext4-point2.img"
if cmp "$work/ext4-first.img" "$work/ext4-point1.img" &&
   cmp "$work/ext4.img" "$work/ext4-point2.img"; then
  echo "compared: each point restores to the image file as it was at that point," \
       "$(( $(archive_bytes) - size_before )) bytes appended"
else
  echo "compared: a restored point differs" >&2
  exit 1
fi

echo
echo "== container backup across two processes: a backup node and the container node =="
# A container platform laid out in a folder (qx-platform-fake): container 101,
# its private area holding the sample tree, started by the platform's own tool
# (so its root is really mounted: a bind mount of the private area's fs/root).
# agent-backup-node keeps the backups (ROOT/EID/TIME) and serves the backup
# node's operators; agent-container-node serves the container node's; agent-run
# drives both in the agent's order of commands (docs/agent-haul-order.md).
platform="$work/platform"
"$build/tools/qx-platform-fake" layout "$platform"
eid=0b6f1c8e-0000-4000-8000-000000000101
ct_private="$platform/private/101"
ct_root="$ct_private/fs/root"
mkdir -p "$ct_root" "$platform/root/101" "$platform/templates"
cp -a "$src/." "$ct_root/"
# The node settings name the private area and root of a container made by a
# restore ($VEID stands for its number).
printf '%s\n' "TEMPLATE=\"$platform/templates\"" "VE_PRIVATE=\"$platform/private/\$VEID\"" \
  "VE_ROOT=\"$platform/root/\$VEID\"" "DUMPDIR=\"$platform/dump\"" > "$platform/etc/sysconfig/qx"
mkdir -p "$platform/dump"
# A container of layout 4 keeps its configuration in its private area (which
# its backups hold); the registry's file is a link to it.
printf '%s\n' 'VEID="101"' "EID=\"$eid\"" 'NAME="demo"' 'STATUS="3"' "VE_PRIVATE=\"$ct_private\"" \
  "VE_ROOT=\"$platform/root/101\"" 'VELAYOUT="4"' > "$ct_private/ve.conf"
ln -s "$ct_private/ve.conf" "$platform/etc/sysconfig/qx-scripts/101.conf"
"$platform/usr/sbin/qxctl" start 101
plugin="$build/plugins/QXABackupCompat91/libQXABackupCompat91.so"
"$build/tools/agent-backup-node" --listen "unix:$work/node.sock" --root "$work/storage" \
  --control "unix:$work/node-b.sock" --plugin "$plugin" > "$work/node.log" 2>&1 &
node_pid=$!
"$build/tools/agent-container-node" --platform-root "$platform" serve \
  --control "unix:$work/node-c.sock" --plugin "$plugin" > "$work/node-c.log" 2>&1 &
cnode_pid=$!
for _ in $(seq 100); do
  grep -q "control on" "$work/node.log" && grep -q "control on" "$work/node-c.log" && break
  sleep 0.1
done
haul=(backup "unix:$work/node-c.sock" "unix:$work/node-b.sock" --container "$eid")
"$build/tools/agent-run" "${haul[@]}" --type full > "$work/haul1.txt"
grep -E '^(==|code|backup)' "$work/haul1.txt"
full="$(sed -n 's/^backup: //p' "$work/haul1.txt")"
printf 'edited for the container backup\n' > "$ct_root/docs/readme.txt"
printf 'another new file\n' > "$ct_root/docs/newer.txt"
sleep 1  # backup ids count seconds
"$build/tools/agent-run" "${haul[@]}" --type incremental > "$work/haul2.txt"
grep -E '^(backup|progress: Creating)' "$work/haul2.txt"
newest="$(sed -n 's/^backup: //p' "$work/haul2.txt")"
ls -l "$work/storage/$full" "$work/storage/$newest"

echo
echo "== container restore: the newest point into an empty folder =="
# The stored backups are reached by their ids ("EID/TIME": container EID, backup TIME).
node=(--node "unix:$work/node.sock")
chain=(--container "$eid" --backup "${newest#*/}" --base "${full#*/}")
"$build/tools/agent-container-node" "${node[@]}" restore "${chain[@]}" \
  --destination "$work/container-restore" | grep -v '^progress'
describe "$ct_root" > "$work/container-before.txt"
describe "$work/container-restore$ct_root" > "$work/container-after.txt"
if diff -u "$work/container-before.txt" "$work/container-after.txt"; then
  echo "compared: $(grep -c ' -> ' "$work/container-before.txt") items identical in type, mode," \
       "owner, size, time, link target, link count and contents"
else
  echo "compared: the tree restored from the container backup differs" >&2
  exit 1
fi

echo
echo "== the archive lister: the first point of the container backup =="
# The private area is stored under its full path: the lister lists that folder
# of the point, as the selective restore will browse it.
"$build/tools/agent-container-node" "${node[@]}" ls "${chain[@]}" --pit 1 -R "$ct_root"

# Two trees alike in each item's path, type, mode, owner, size, modification
# time (whole seconds: a selective restore keeps no more) and link target, and
# in each file's contents.
listing() {
  (cd "$1" && find . -printf '%p %y %m %U:%G %s %T@ -> %l\n' \
    | sed -E 's/ ([0-9]+)\.[0-9]+ -> / \1 -> /' | sort)
}
compare_trees() {
  listing "$1" > "$work/left.txt"
  listing "$2" > "$work/right.txt"
  diff -u "$work/left.txt" "$work/right.txt" || return 1
  (cd "$1" && find . -type f -print0) | while IFS= read -r -d '' item; do
    cmp "$1/$item" "$2/$item" || exit 1
  done || return 1
  echo "compared: $(wc -l < "$work/left.txt") items alike in type, mode, owner, size, time," \
       "link target and contents"
}

echo
echo "== container restore: the newest point whole into a new container =="
# agent-run restore with --target: the container node takes the next free
# number, lays the private area and root out as the node settings say and
# registers the restored container under the new EID.
new_eid=0b6f1c8e-0000-4000-8000-000000000102
"$build/tools/agent-run" restore "unix:$work/node-c.sock" "unix:$work/node-b.sock" \
  --backup "$newest" --target "$new_eid" > "$work/restore-new.txt" 2>&1 ||
  { cat "$work/restore-new.txt"; exit 1; }
grep -E '^(==|code|progress: Allocated|restored)' "$work/restore-new.txt"
new_conf="$(grep -l "^EID=\"$new_eid\"" "$platform"/etc/sysconfig/qx-scripts/*.conf)"
new_veid="$(basename "$new_conf" .conf)"
new_private="$(sed -n 's/^VE_PRIVATE="\(.*\)"$/\1/p' "$new_conf")"
echo "new container $new_veid, private area $new_private"
"$platform/usr/sbin/qxctl" status "$new_veid"
compare_trees "$ct_root" "$new_private/fs/root" ||
  { echo "compared: the new container's tree differs from the backed-up one" >&2; exit 1; }

echo
echo "== selective restore: one folder of the newest point back into the running container =="
# The folder as the newest point holds it; then edited inside the running
# container (through its mounted root) and restored alone through agent-run
# selective-restore: the container keeps running, and the request bind-mounts
# its root privately beside it and writes through that.
ct_mounted="$platform/root/101"
cp -a "$ct_mounted/docs" "$work/docs-backed-up"
printf 'changed after the last backup\n' > "$ct_mounted/docs/new.txt"
chmod 0600 "$ct_mounted/docs/newer.txt"
rm -r "$ct_mounted/docs/old"
"$build/tools/agent-run" selective-restore "unix:$work/node-c.sock" "unix:$work/node-b.sock" \
  --backup "$newest" --path /docs > "$work/selective.txt" 2>&1 ||
  { cat "$work/selective.txt"; exit 1; }
grep -E '^(==|code)' "$work/selective.txt"
"$platform/usr/sbin/qxctl" status 101
compare_trees "$work/docs-backed-up" "$ct_mounted/docs" ||
  { echo "compared: the restored folder differs from the backed-up one" >&2; exit 1; }

kill "$cnode_pid" && wait "$cnode_pid" || true
cnode_pid=""
kill "$node_pid" && wait "$node_pid" || true
node_pid=""
