# Shared by the bench/*_compare.sh scripts (sourced, not run): the median of
# a run's figures, the timing of a command's runs, and the check that a
# Release qva and pigz are there. Expects $root (the repository) and $build
# (the build folder) to be set; the timing also $runs (runs per command) and
# $compare_name (the script's name, for its messages).

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The seconds from START to END (both as `date +%s.%N` prints them).
elapsed_seconds() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'
}

# Runs COMMAND... $runs times and prints the median of its seconds. Before
# each run PREPARE runs (a command name; ":" for none) and then `sync`,
# untimed; the timed part is the command and a `sync` after it, so that what
# it wrote is on the disk. The command's standard output goes to
# $timed_out, its standard error to $timed_err (both /dev/null when unset).
# A failed run: its last lines of output and of errors on our standard
# error, and 1.
#   median_seconds PREPARE COMMAND...
median_seconds() {
  local prepare="$1"
  shift
  local seconds=() run start end
  for ((run = 0; run < runs; run++)); do
    "$prepare"
    sync
    start="$(date +%s.%N)"
    if ! "$@" > "${timed_out:-/dev/null}" 2> "${timed_err:-/dev/null}"; then
      echo "${compare_name:-compare}: '$*' failed:" >&2
      if [[ -n "${timed_out:-}" ]]; then tail -8 "$timed_out" >&2; fi
      if [[ -n "${timed_err:-}" ]]; then tail -5 "$timed_err" >&2; fi
      return 1
    fi
    sync
    end="$(date +%s.%N)"
    seconds+=("$(elapsed_seconds "$start" "$end")")
  done
  median "${seconds[@]}"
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
