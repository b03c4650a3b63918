#!/usr/bin/env bash
# Checks that every source file includes only headers of its own layer or of the
# layers below it, and then runs scripts/check_errors.sh (the error rule) over
# the same tree. The engine is built as a stack of libraries; an include that
# points upward compiles today (one include path for everything) but ties a lower
# library to a higher one, and the link order, the tests of the lower layer and
# the plug-in's unloading all depend on that never happening.
#
# Usage: scripts/check_layers.sh [ROOT]   (ROOT defaults to the source tree)
# Prints each violation as "file:line: LAYER may not include HEADER (LAYER)" and
# exits 1 when there is any, 0 otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "${1:-$here/..}" && pwd)"

# The layer table. A folder belongs to the layer with the longest matching
# prefix; "-" marks code that is not part of the engine's stack (tests,
# benchmarks and fuzz targets may include anything). The processor's
# foundation folders (gc/, process/, utils/, format/, convert/ and its own
# files) are one layer; processor/file, processor/diskadm and processor/backup
# are the higher subsystems that live under the same folder.
#
# resizer/ (the partition images) is three concerns in the same way: library/
# (errors, bit array, metadata stores, compressors) below backup/ (image
# lists, chunk maps, block storage and what is built on them) below kit/
# (the disk kit's engine objects: sector devices over files and devices, the
# read-only ext file systems, the file-system processors).
#
# archive/ is one library whose sub-folders are concerns, stacked bottom up as
# the rows archive.format ... archive.clone: a concern includes only the ones
# below it. Above the archive and the volumes ("archive" in a row names every
# archive.* concern), a layer includes only their public headers, the list
# after the table: the rest are the two layers' own business.
#
# layer            folders                           may include (besides itself)
table='
platform           platform/                         -
common             common/                           platform
icu_supp           icu_supp/                         common platform
processor          processor/                        icu_supp common platform
file               file/                             processor icu_supp common platform
machine_tree       file/machine_tree/                file processor icu_supp common platform
holders            processor/file/                   machine_tree file processor icu_supp common platform
volumes            backup/                           file processor icu_supp common platform
archive.format     archive/format/                   volumes holders machine_tree file processor icu_supp common platform
archive.data_area  archive/data_area/                archive.format volumes holders machine_tree file processor icu_supp common platform
archive.stream2x   archive/stream2x/                 archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.item_data  archive/item_data/                archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.points     archive/points/                   archive.item_data archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.select     archive/select/                   archive.points archive.item_data archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.restore    archive/restore/                  archive.select archive.points archive.item_data archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.browse     archive/browse/                   archive.restore archive.select archive.points archive.item_data archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.open       archive/open/                     archive.browse archive.restore archive.select archive.points archive.item_data archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.backup     archive/backup/                   archive.open archive.browse archive.restore archive.select archive.points archive.item_data archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
archive.clone      archive/clone/                    archive.backup archive.open archive.browse archive.restore archive.select archive.points archive.item_data archive.stream2x archive.data_area archive.format volumes holders machine_tree file processor icu_supp common platform
operations_fw      processor/diskadm/,da_api/        archive volumes holders machine_tree file processor icu_supp common platform
operations         processor/backup/                 operations_fw archive volumes holders machine_tree file processor icu_supp common platform
images.library     resizer/library/                  volumes file icu_supp common platform
images.backup      resizer/backup/                   images.library volumes file icu_supp common platform
images.kit         resizer/kit/                      operations operations_fw images.backup images.library archive volumes holders machine_tree file processor icu_supp common platform
plugin             plugins/                          operations operations_fw images.kit images.backup images.library archive volumes holders machine_tree file processor icu_supp common platform
tools              tools/                            plugin operations operations_fw images.kit images.backup images.library archive volumes holders machine_tree file processor icu_supp common platform
-                  tests/,bench/,fuzz/               -
'

# The faces of the archive (archive/*) and of the volumes (backup/) that the
# layers above them may include.
public='
archive/open/essence.h
archive/open/creator.h
archive/backup/backuper.h
archive/backup/dir_walk.h
archive/restore/restorer.h
archive/restore/restore_params.h
archive/restore/tree_copy.h
archive/clone/cloner.h
archive/browse/verifier.h
archive/browse/pit_dir.h
archive/select/sel_dir.h
archive/points/callbacks.h
archive/format/errors.h
archive/format/item_tree.h
backup/archive_writer.h
backup/archive_reader.h
backup/archive_appender.h
backup/archive_parameters.h
'

cd "$root"
dirs=()
for d in platform common icu_supp processor file backup archive da_api resizer plugins tools; do
  [ -d "$d" ] && dirs+=("$d")
done
((${#dirs[@]})) || { echo "check_layers: no source folders under $root" >&2; exit 2; }

layers_ok=0
grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
     '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]*"' "${dirs[@]}" |
awk -v table="$table" -v public="$public" '
  BEGIN {
    np = split(public, faces, "\n")
    for (i = 1; i <= np; i++) if (faces[i] != "") face[faces[i]] = 1
    n = split(table, rows, "\n")
    for (i = 1; i <= n; i++) {
      if (rows[i] ~ /^[[:space:]]*$/) continue
      nf = split(rows[i], f, /[[:space:]]+/)
      layer = f[1]
      np = split(f[2], prefixes, ",")
      for (j = 1; j <= np; j++) owner[prefixes[j]] = layer
      allowed[layer, layer] = 1
      for (j = 3; j <= nf; j++) if (f[j] != "-") allowed[layer, f[j]] = 1
    }
    bad = 0
  }
  # The layer of a path: the longest table prefix it starts with.
  function layer_of(path,   p, best, len) {
    best = ""; len = 0
    for (p in owner)
      if (index(path, p) == 1 && length(p) > len) { best = owner[p]; len = length(p) }
    return best
  }
  {
    # grep prints file:line:text
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    header = rest; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
    from = layer_of(file)
    to = layer_of(header)
    if (from == "" || from == "-" || to == "" || to == "-") next
    inner = (from ~ /^archive\./)
    if (to ~ /^archive\./ && !inner) {
      # From above, the archive is one layer seen through its faces.
      to = "archive"
      if ((from, to) in allowed && !(header in face)) {
        printf "%s:%s: %s may include only public headers of archive, not %s\n", file, line, from, header
        bad = 1
        next
      }
    }
    if (to == "volumes" && from != "volumes" && !inner && !(header in face)) {
      if ((from, to) in allowed) {
        printf "%s:%s: %s may include only public headers of volumes, not %s\n", file, line, from, header
        bad = 1
        next
      }
    }
    if (!((from, to) in allowed)) {
      printf "%s:%s: %s may not include %s (%s)\n", file, line, from, header, to
      bad = 1
    }
  }
  END { exit bad }
' || layers_ok=1

errors_ok=0
bash "$here/check_errors.sh" "$root" || errors_ok=1
exit $((layers_ok | errors_ok))
