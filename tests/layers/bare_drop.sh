#!/usr/bin/env bash
# Makes a tree in which one line drops an error with a bare cast beside one
# that uses the named call, and runs the error check over it: the check must
# name that line and only it. The tree is written here rather than kept in
# the repository, so that the repository itself holds no bare drop.
set -euo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/archive/format"
cast='(void)'
printf 'void Drops(i_dir* dir) {\n    dir->DiscardError();\n    %sdir->GetError();\n}\n' "$cast" \
  > "$tree/archive/format/drop.cpp"
bash "$check" "$tree"
