#!/bin/sh
# The data area's writer and readers (data_area_bench) against pigz on the
# same bytes, on this machine, in one run:
#
#   bench/archive/data_area_vs_pigz.sh BUILD/bench/data_area_bench DIR... 
#
# Each DIR is a data set (for example made by gen_data.py small|mixed|big).
# Its files, in path order, are put back to back into one file in a scratch
# folder (QVA_BENCH_TMP, else TMPDIR or /tmp), with the list of their sizes:
# the benchmark sends them as one chunk per file, pigz compresses the same
# bytes as one stream. For each deflate level (QVA_BENCH_LEVELS, default
# "1 3 9") and round (ROUNDS, default 3), alternately:
#
#   pigz -p CORES -LEVEL < files > files.gz     and the writer on every core
#   pigz -d < files.gz > /dev/null              and every file read back from
#                                               its stored position
#
# The best time of each wins. The table (MB/s of the files' bytes, the ratio
# to pigz, the writer's compressed size over pigz's and, when GNU time is
# there, the processor seconds over pigz's, which other load on the machine
# changes less) is printed and written to
# bench/results/data_area_<CORES>cores.md, or to QVA_BENCH_RESULT.
set -eu

bench=$1
shift
[ "$#" -ge 1 ] || { echo "usage: $0 BENCH DIR..." >&2; exit 2; }
rounds=${ROUNDS:-3}
levels=${QVA_BENCH_LEVELS:-1 3 9}
cores=$(nproc)
here=$(cd "$(dirname "$0")/../.." && pwd)
result=${QVA_BENCH_RESULT:-$here/bench/results/data_area_${cores}cores.md}
scratch=$(mktemp -d "${QVA_BENCH_TMP:-${TMPDIR:-/tmp}}/data_area.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

now() { date +%s.%N; }
# Runs a command (its redirections given by the caller) and leaves its
# processor seconds in $scratch/cpu, or "-" without GNU time.
cpu_of() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "%U %S" -o "$scratch/cpu.raw" "$@"
        awk '{ print $1 + $2 }' "$scratch/cpu.raw" >"$scratch/cpu"
    else
        "$@"
        echo - >"$scratch/cpu"
    fi
}
# The smaller of two processor times, either of which may be "-" or empty.
min_cpu() {
    echo "${1:--} ${2:--}" | awk '{
        if ($1 == "-") print $2; else if ($2 == "-" || $1 + 0 <= $2 + 0) print $1; else print $2 }'
}
ratio_of() {
    echo "${1:--} ${2:--}" | awk '{
        if ($1 == "-" || $2 == "-" || $2 + 0 == 0) print "-"; else printf "%.2f", $1 / $2 }'
}
ms() { echo "$1 $2" | awk '{ printf "%.0f", ($2 - $1) * 1000 }'; }
min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }

# The value of a column of the benchmark's CSV line for one run.
column() { # csv name column
    awk -F, -v want="\"$2\"" -v col="$3" '
        NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); index_of[$i] = i } next }
        $1 == want { print $(index_of[col]) }' "$1"
}

table="$scratch/table"
printf '| data set | MB | level | writer MB/s | pigz MB/s | writer/pigz | size/pigz | CPU s writer/pigz | reader MB/s | pigz -d MB/s | reader/pigz -d | CPU s reader/pigz -d |\n' >"$table"
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n' >>"$table"
peak_rss=0
pipeline=0

for dir in "$@"; do
    name=$(basename "$dir")
    files="$scratch/$name"
    find "$dir" -type f -print0 | LC_ALL=C sort -z >"$files.list"
    xargs -0 stat -c %s <"$files.list" >"$files.sizes"
    xargs -0 cat <"$files.list" >"$files"
    bytes=$(stat -c %s "$files")
    mb=$(echo "$bytes" | awk '{ printf "%.0f", $1 / 1e6 }')

    for level in $levels; do
        best_pigz= best_pigz_d= best_write= best_read= size_pigz= ratio=
        cpu_pigz= cpu_pigz_d= cpu_write= cpu_read=
        round=1
        while [ "$round" -le "$rounds" ]; do
            start=$(now)
            cpu_of pigz -p "$cores" "-$level" <"$files" >"$files.gz"
            best_pigz=$(min "$best_pigz" "$(ms "$start" "$(now)")")
            cpu_pigz=$(min_cpu "$cpu_pigz" "$(cat "$scratch/cpu")")
            size_pigz=$(stat -c %s "$files.gz")
            start=$(now)
            cpu_of pigz -d <"$files.gz" >/dev/null
            best_pigz_d=$(min "$best_pigz_d" "$(ms "$start" "$(now)")")
            cpu_pigz_d=$(min_cpu "$cpu_pigz_d" "$(cat "$scratch/cpu")")

            QVA_BENCH_DATA="$files" QVA_BENCH_LEVELS=$level QVA_BENCH_CODECS=0 \
                "$bench" --benchmark_format=csv >"$scratch/run.csv" 2>/dev/null
            write_name="BM_Write/level:$level/codec:0/iterations:1/real_time"
            read_name="BM_Read/level:$level/codec:0/iterations:1/real_time"
            write_ms=$(column "$scratch/run.csv" "$write_name" real_time | awk '{ printf "%.0f", $1 }')
            read_ms=$(column "$scratch/run.csv" "$read_name" real_time | awk '{ printf "%.0f", $1 }')
            [ -n "$write_ms" ] && [ -n "$read_ms" ] || { echo "the benchmark did not report" >&2; exit 1; }
            best_write=$(min "$best_write" "$write_ms")
            best_read=$(min "$best_read" "$read_ms")
            ratio=$(column "$scratch/run.csv" "$write_name" ratio)
            cpu_write=$(min_cpu "$cpu_write" "$(column "$scratch/run.csv" "$write_name" cpu_s)")
            cpu_read=$(min_cpu "$cpu_read" "$(column "$scratch/run.csv" "$read_name" cpu_s)")
            rss=$(column "$scratch/run.csv" "$read_name" peak_rss_MB | awk '{ printf "%.0f", $1 }')
            peak_rss=$(echo "$peak_rss $rss" | awk '{ print ($2 > $1) ? $2 : $1 }')
            used=$(column "$scratch/run.csv" "$write_name" pipeline_MB | awk '{ printf "%.0f", $1 }')
            pipeline=$(echo "$pipeline $used" | awk '{ print ($2 > $1) ? $2 : $1 }')
            echo "$name level $level round $round: pigz ${best_pigz} ms, pigz -d ${best_pigz_d} ms," \
                "writer ${write_ms} ms, reader ${read_ms} ms" >&2
            round=$((round + 1))
        done
        cpu_w=$(ratio_of "$cpu_write" "$cpu_pigz")
        cpu_r=$(ratio_of "$cpu_read" "$cpu_pigz_d")
        echo "$name $mb $level $bytes $best_write $best_pigz $ratio $size_pigz $best_read $best_pigz_d $cpu_w $cpu_r" | awk '{
            w = $4 / $5 / 1000; p = $4 / $6 / 1000; r = $4 / $9 / 1000; d = $4 / $10 / 1000
            printf "| %s | %s | %s | %.0f | %.0f | %.2f | %.4f | %s | %.0f | %.0f | %.2f | %s |\n",
                $1, $2, $3, w, p, w / p, $7 * $4 / $8, $11, r, d, r / d, $12 }' >>"$table"
    done
    rm -f "$files" "$files.gz" "$files.list" "$files.sizes"
done

{
    echo "# Data area writer and readers against pigz"
    echo
    echo "$(date -u +%Y-%m-%d), $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(pigz --version 2>&1), best of $rounds rounds."
    echo
    cat "$table"
    echo
    echo "Peak RSS of the benchmark: $peak_rss MB (the data set and the written area are held in memory);"
    echo "highest memory of the writer's three budgets together: $pipeline MB."
} | tee "$result"
