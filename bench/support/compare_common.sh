# Shared by the bench/*_compare.sh scripts (sourced, not run): the median of
# a run's figures and the check that a Release qva and pigz are there.
# Expects $root (the repository) and $build (the build folder) to be set.

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Sets $qva, or exits 2 with how to build it; exits 2 without pigz too.
# $1: the script's name, for the messages.
require_qva_and_pigz() {
  qva="$build/tools/qva"
  if [[ ! -x "$qva" ]]; then
    echo "$1: $qva is missing; build first:" >&2
    echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVA_BUILD_TESTS=OFF" >&2
    echo "  cmake --build $build" >&2
    exit 2
  fi
  command -v pigz >/dev/null || { echo "$1: pigz is missing" >&2; exit 2; }
}
