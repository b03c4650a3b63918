#!/usr/bin/env bash
# Checks that every source file includes only headers of its own layer or of the
# layers below it. The engine is built as a stack of libraries; an include that
# points upward compiles today (one include path for everything) but ties a lower
# library to a higher one, and the link order, the tests of the lower layer and
# the plug-in's unloading all depend on that never happening.
#
# Usage: scripts/check_layers.sh [ROOT]   (ROOT defaults to the source tree)
# Prints each violation as "file:line: LAYER may not include HEADER (LAYER)" and
# exits 1 when there is any, 0 otherwise.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# The layer table. A folder belongs to the layer with the longest matching
# prefix; "-" marks code that is not part of the engine's stack (tools, tests,
# benchmarks, fuzz targets may include anything). The processor's foundation
# folders (gc/, process/, utils/, format/, convert/ and its own files) are one
# layer; processor/file, processor/diskadm and processor/backup are the higher
# subsystems that live under the same folder.
#
# layer        folders                                   may include (besides itself)
table='
platform       platform/                                 -
common         common/                                   platform
icu_supp       icu_supp/                                 common platform
processor      processor/                                icu_supp common platform
file           file/                                     processor icu_supp common platform
machine_tree   file/machine_tree/                        file processor icu_supp common platform
holders        processor/file/                           machine_tree file processor icu_supp common platform
volumes        backup/                                   file processor icu_supp common platform
archive        archive/                                  volumes holders machine_tree file processor icu_supp common platform
operations_fw  processor/diskadm/,da_api/                archive volumes holders machine_tree file processor icu_supp common platform
operations     processor/backup/                         operations_fw archive volumes holders machine_tree file processor icu_supp common platform
images         resizer/                                  volumes file processor icu_supp common platform
plugin         plugins/                                  operations operations_fw images archive volumes holders machine_tree file processor icu_supp common platform
-              tools/,tests/,bench/,fuzz/                -
'

cd "$root"
dirs=()
for d in platform common icu_supp processor file backup archive da_api resizer plugins; do
  [ -d "$d" ] && dirs+=("$d")
done
((${#dirs[@]})) || { echo "check_layers: no source folders under $root" >&2; exit 2; }

grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
     '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]*"' "${dirs[@]}" |
awk -v table="$table" '
  BEGIN {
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
    if (!((from, to) in allowed)) {
      printf "%s:%s: %s may not include %s (%s)\n", file, line, from, header, to
      bad = 1
    }
  }
  END { exit bad }
'
