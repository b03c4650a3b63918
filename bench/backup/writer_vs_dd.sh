#!/bin/sh
# Writes the same amount of data to the same folder with the multi-volume
# writer (volume_writer_bench) and with `dd bs=4M conv=fsync`, alternately,
# and prints the best time of each and their ratio.
#
#   bench/backup/writer_vs_dd.sh BUILD/bench/volume_writer_bench [FOLDER] [ROUNDS]
#
# FOLDER defaults to TMPDIR or /tmp; QVA_BENCH_BYTES (a multiple of 4 MiB,
# default 2 GiB) sets the size.
set -eu

bench=$1
folder=${2:-${TMPDIR:-/tmp}}
rounds=${3:-3}
bytes=${QVA_BENCH_BYTES:-2147483648}
export QVA_BENCH_DIR="$folder" QVA_BENCH_BYTES="$bytes"
target="$folder/writer_vs_dd.$$"
trap 'rm -f "$target"' EXIT INT TERM

now() { date +%s.%N; }
best_dd=
best_writer=
round=1
while [ "$round" -le "$rounds" ]; do
    start=$(now)
    dd if=/dev/zero of="$target" bs=4M count=$((bytes / 4194304)) conv=fsync status=none
    end=$(now)
    rm -f "$target"
    dd_ms=$(echo "$start $end" | awk '{ printf "%.0f", ($2 - $1) * 1000 }')

    # real_time of the one iteration, in milliseconds (CSV column 3).
    writer_ms=$("$bench" --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"BM_VolumeWriter/ { printf "%.0f", $3 }')
    [ -n "$writer_ms" ] || { echo "the benchmark did not report" >&2; exit 1; }

    echo "round $round: dd ${dd_ms} ms, writer ${writer_ms} ms"
    if [ -z "$best_dd" ] || [ "$dd_ms" -lt "$best_dd" ]; then best_dd=$dd_ms; fi
    if [ -z "$best_writer" ] || [ "$writer_ms" -lt "$best_writer" ]; then best_writer=$writer_ms; fi
    round=$((round + 1))
done

echo "$bytes bytes to $folder: dd best ${best_dd} ms, writer best ${best_writer} ms"
echo "$best_writer $best_dd" | awk '{ printf "writer / dd = %.3f\n", $1 / $2 }'
