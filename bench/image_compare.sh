#!/usr/bin/env bash
# Partition images against the system's tools, on loop devices (needs root):
#  - restore: `qva image restore ARCHIVE --image 1 DEV` against
#    `pigz -dc raw.gz | dd of=DEV` of the same partition, onto the same loop
#    device, each ending with its data on the device (qva flushes the device,
#    dd runs with conv=fsync); goal: qva at least as fast (ratio >= 1.0);
#  - browse: every file of the partition read whole, then 2000 random 4 KiB
#    reads (fixed seed), through the engine's read-only mount of the stored
#    partition (`image-read archive`) against the kernel's read-only mount of
#    the source loop device (`image-read posix`); goal for whole files: at
#    least half the kernel's speed (ratio >= 0.5); the random reads are
#    reported;
#  - check: `qva image check ARCHIVE` (every chunk read and decompressed, the
#    maps checked) against `pigz -t raw.gz` (the same data decompressed and
#    its CRC checked); goal: qva at least as fast (ratio >= 1.0).
#  - create: `qva image create ARCHIVE DEV` at --level 1 and 3 (compression
#    ids 1 and 11) against `dd if=DEV bs=1M | pigz -p N -1` and `-9` of the
#    same loop device (N the processors); the ext4 device (used blocks only)
#    and the like-for-like row, the same device with its superblock wiped so
#    that it holds no file system and is imaged sector by sector (goal: qva
#    at least as fast, ratio >= 1.0); both outputs land in the scratch folder.
#  - unchanged incremental: `qva image append` of the unchanged ext4 device
#    onto the level-1 archive of it (a copy made before each run, untimed)
#    against that full create; goal: it stores < 1 % of the full archive in
#    no more time (ratio full÷append >= 1.0).
# Columns: elapsed and processor seconds (user + system), MB/s of the
# partition (restore, check) or of the file bytes (browse), peak RSS, ratio.
#
# The partition: a file system of SIZE MiB made with `mkfs.ext4 -d DATASET_DIR`
# in a loop file; the archive: that loop device imaged by the test forge
# (bench/image-forge, FastZip chunks) until the image builder exists; the
# pigz file: `pigz -1` of the same device.
#
# Cache: every row is cold. The input files' pages are evicted with
# posix_fadvise(POSIX_FADV_DONTNEED) (bench/support/evict_pages.py), the
# kernel's mount is made afresh for each run, and the loop file behind it is
# evicted too. The median of RUNS counts; the runs of the two sides alternate.
#
#   bench/image_compare.sh [-b BUILD_DIR] [-r RUNS] [-s SIZE_MIB] DATASET_DIR
#
#   BUILD_DIR  a Release build with -DQVA_BUILD_BENCH=ON (tools/qva,
#              bench/image-forge, bench/image-read; default: build-bench)
#   RUNS       runs per command (default 3)
#   SIZE_MIB   the partition's size (default 1024)
# Everything is written to a scratch folder in $TMPDIR (or /tmp).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
runs=3
size=1024
while getopts "b:r:s:h" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    s) size="$OPTARG" ;;
    *) sed -n '2,41p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 && -d "$1" ]] || { sed -n '2,41p' "$0"; exit 2; }
[[ "$(id -u)" -eq 0 ]] || { echo "image_compare: loop devices and mounts need root" >&2; exit 2; }
data="$(realpath "$1")"
# shellcheck source=bench/support/compare_common.sh
source "$root/bench/support/compare_common.sh"
require_qva_and_pigz image_compare
forge="$build/bench/image-forge"
reader="$build/bench/image-read"
[[ -x "$forge" && -x "$reader" ]] || {
  echo "image_compare: build $build with -DQVA_BUILD_BENCH=ON first" >&2
  exit 2
}
evict() {
  [[ $# -gt 0 ]] || return 0
  sync
  python3 "$root/bench/support/evict_pages.py" "$@"
}

work="$(mktemp -d "${TMPDIR:-/tmp}/image_compare.XXXXXX")"
src=""
dst=""
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  [[ -n "$dst" ]] && losetup -d "$dst"
  [[ -n "$src" ]] && losetup -d "$src"
  [[ -n "${plain:-}" ]] && losetup -d "$plain"
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s "${size}M" "$work/source.img" "$work/target.img"
mkfs.ext4 -q -F -d "$data" "$work/source.img" >/dev/null
src="$(losetup --find --show "$work/source.img")"
dst="$(losetup --find --show "$work/target.img")"
"$forge" "$src" "$work/archive.pia"
pigz -1 -c < "$src" > "$work/raw.gz"
# The same bytes without a file system: the sector-by-sector source.
cp "$work/source.img" "$work/plain.img"
dd if=/dev/zero of="$work/plain.img" bs=64K count=1 conv=notrunc status=none
plain="$(losetup --find --show "$work/plain.img")"
mkdir "$work/mnt"
bytes=$((size * 1048576))

# Runs a command after evicting the given files; prints "elapsed cpu rss_kib".
timed() {
  local evict_list="$1"
  shift
  # shellcheck disable=SC2086  # a list of paths
  evict $evict_list
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > "$work/out" 2> "$work/err" || {
    echo "image_compare: '$*' failed:" >&2
    tail -5 "$work/err" >&2
    exit 1
  }
  read -r e u s m < "$work/time"
  echo "$e $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') $m"
}

qva_restore() { "$qva" image restore "$work/archive.pia" --image 1 "$dst"; }
pigz_dd() { pigz -dc "$work/raw.gz" | dd of="$dst" bs=1M conv=fsync status=none; }
kernel_read() {
  mount -o ro,noload "$src" "$work/mnt"
  evict "$work/source.img"
  "$reader" posix "$work/mnt"
  umount "$work/mnt"
}
qva_create() {  # device level
  rm -f "$work/created.pia"
  "$qva" image create "$work/created.pia" "$1" --level "$2"
}
dd_pigz() {  # device pigz-level
  dd if="$1" bs=1M status=none | pigz -p "$(nproc)" "-$2" > "$work/created.gz"
}
qva_append() {  # device
  "$qva" image append "$work/appended.pia" "$1" --level 1
}
export -f qva_restore pigz_dd kernel_read evict qva_create dd_pigz qva_append
export qva reader work src dst root plain

declare -A e c r s
for ((run = 0; run < runs; run++)); do
  read -r a b m < <(timed "$work/archive.pia" bash -c qva_restore)
  e[qva]+="$a "; c[qva]+="$b "; r[qva]+="$m "
  cmp -s "$src" "$dst" || { echo "image_compare: the restored device differs" >&2; exit 1; }
  read -r a b m < <(timed "$work/raw.gz" bash -c pigz_dd)
  e[pigz]+="$a "; c[pigz]+="$b "; r[pigz]+="$m "
  read -r a b m < <(timed "$work/archive.pia" "$reader" archive "$work/archive.pia" 1)
  e[mount]+="$a "; c[mount]+="$b "; r[mount]+="$m "
  read -r _ mbytes ms < <(sed -n 1p "$work/out"); read -r _ mcount mr < <(sed -n 2p "$work/out")
  mw+=("$ms"); mrand+=("$mr")
  read -r a b m < <(timed "" bash -c kernel_read)
  e[kernel]+="$a "; c[kernel]+="$b "; r[kernel]+="$m "
  read -r _ kbytes ks < <(sed -n 1p "$work/out"); read -r _ kcount kr < <(sed -n 2p "$work/out")
  kw+=("$ks"); krand+=("$kr")
  read -r a b m < <(timed "$work/archive.pia" "$qva" image check "$work/archive.pia")
  e[check]+="$a "; c[check]+="$b "; r[check]+="$m "
  read -r a b m < <(timed "$work/raw.gz" pigz -t "$work/raw.gz")
  e[test]+="$a "; c[test]+="$b "; r[test]+="$m "
  for level in 1 3; do
    pl=1; [[ $level -eq 3 ]] && pl=9
    for dev in src plain; do
      read -r a b m < <(timed "${!dev}" bash -c "qva_create ${!dev} $level")
      e[create$level$dev]+="$a "; c[create$level$dev]+="$b "; r[create$level$dev]+="$m "
      s[create$level$dev]="$(stat -c %s "$work/created.pia")"
      if [[ $level -eq 1 && $dev == src ]]; then
        # The append writes its point into new volume files beside the first.
        rm -f "$work"/appended*.pia
        cp "$work/created.pia" "$work/appended.pia"
        read -r a b m < <(timed "${!dev}" bash -c "qva_append ${!dev}")
        e[append]+="$a "; c[append]+="$b "; r[append]+="$m "
        s[append]=$(($(cat "$work"/appended*.pia | wc -c) - ${s[create1src]}))
      fi
      read -r a b m < <(timed "${!dev}" bash -c "dd_pigz ${!dev} $pl")
      e[pigz$level$dev]+="$a "; c[pigz$level$dev]+="$b "; r[pigz$level$dev]+="$m "
      s[pigz$level$dev]="$(stat -c %s "$work/created.gz")"
    done
  done
done

med() { median $1; }
# shellcheck disable=SC2086
row() {  # name elapsed cpu rss bytes ratio
  awk -v n="$1" -v e="$2" -v p="$3" -v r="$4" -v b="$5" -v q="${6:-}" \
    'BEGIN { printf "| %s | %.2f | %.2f | %.1f | %.1f | %s |\n", n, e, p, b / 1e6 / (e > 0 ? e : 0.001), r / 1024, q }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / (a > 0 ? a : 0.001) }'; }

archive_bytes="$(stat -c %s "$work/archive.pia")"
gz_bytes="$(stat -c %s "$work/raw.gz")"
echo "image_compare: $data in a ${size} MiB ext4 partition; archive $((archive_bytes / 1000000)) MB," \
  "pigz -1 $((gz_bytes / 1000000)) MB; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs, median"
echo
echo "| command | seconds | cpu s | MB/s | peak RSS MiB | ratio |"
echo "|---|---:|---:|---:|---:|---:|"
qe="$(med "${e[qva]}")"; pe="$(med "${e[pigz]}")"
row "qva image restore" "$qe" "$(med "${c[qva]}")" "$(med "${r[qva]}")" "$bytes"
row "pigz -dc \| dd conv=fsync" "$pe" "$(med "${c[pigz]}")" "$(med "${r[pigz]}")" "$bytes" "$(ratio "$qe" "$pe") (pigz÷qva)"
mws="$(median "${mw[@]}")"; kws="$(median "${kw[@]}")"
row "files through the mounted point (whole)" "$mws" "$(med "${c[mount]}")" "$(med "${r[mount]}")" "$mbytes"
row "files through the kernel's ro mount (whole)" "$kws" "$(med "${c[kernel]}")" "$(med "${r[kernel]}")" "$kbytes" "$(ratio "$mws" "$kws") (kernel÷qva)"
ce="$(med "${e[check]}")"; te="$(med "${e[test]}")"
row "qva image check" "$ce" "$(med "${c[check]}")" "$(med "${r[check]}")" "$bytes"
row "pigz -t" "$te" "$(med "${c[test]}")" "$(med "${r[test]}")" "$bytes" "$(ratio "$ce" "$te") (pigz÷qva)"
for level in 1 3; do
  pl=1; [[ $level -eq 3 ]] && pl=9
  for dev in src plain; do
    what="ext4, used blocks"; [[ $dev == plain ]] && what="no file system, sector by sector"
    qe="$(med "${e[create$level$dev]}")"; pe="$(med "${e[pigz$level$dev]}")"
    row "qva image create --level $level ($what; $((${s[create$level$dev]} / 1000000)) MB)" "$qe" \
      "$(med "${c[create$level$dev]}")" "$(med "${r[create$level$dev]}")" "$bytes"
    row "dd bs=1M \| pigz -p $(nproc) -$pl ($((${s[pigz$level$dev]} / 1000000)) MB)" "$pe" \
      "$(med "${c[pigz$level$dev]}")" "$(med "${r[pigz$level$dev]}")" "$bytes" "$(ratio "$qe" "$pe") (pigz÷qva)"
  done
done
fe="$(med "${e[create1src]}")"; ae="$(med "${e[append]}")"
row "qva image append, unchanged ($((${s[append]} / 1000)) kB, $(awk -v a="${s[append]}" -v f="${s[create1src]}" 'BEGIN { printf "%.3f", 100 * a / f }') % of the full)" \
  "$ae" "$(med "${c[append]}")" "$(med "${r[append]}")" "$bytes" "$(ratio "$ae" "$fe") (full÷append)"
echo
echo "random 4 KiB reads: mounted point $mcount in $(median "${mrand[@]}") s, kernel $kcount in $(median "${krand[@]}") s"
