#!/usr/bin/env bash
# Checks the one error rule where a regular expression can see it: an error
# dropped on purpose goes through its named call (an object's DiscardError()),
# never through a bare "(void)x->GetError()" cast. A cast reads like any other
# silenced warning; the named call says that the drop is meant, and it is the
# one place to look for when an error goes missing.
#
# Usage: scripts/check_errors.sh [ROOT]   (ROOT defaults to the source tree)
# Prints each offending line as "file:line: bare drop of an error: TEXT" and
# exits 1 when there is any, 0 otherwise. Run by scripts/check_layers.sh.
#
# The image code under resizer/ throws and nests exceptions inside itself and
# turns them into a Common::Error at each guarded entry point; that is its
# form of the rule, and nothing here forbids a throw.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

dirs=()
for d in platform common icu_supp processor file backup archive da_api resizer plugins tools fuzz bench tests; do
  [ -d "$d" ] && dirs+=("$d")
done
((${#dirs[@]})) || exit 0

# grep finds nothing in a clean tree: that is success, not a failed pipe.
{ grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
       '\(void\)[^;]*GetError\(\)' "${dirs[@]}" || true; } |
  { grep -v '^tests/layers/' || true; } |
  awk -F: '{ file = $1; line = $2; text = substr($0, length(file) + length(line) + 3);
             sub(/^[[:space:]]+/, "", text);
             printf "%s:%s: bare drop of an error: %s\n", file, line, text; bad = 1 }
           END { exit bad }'
