#!/usr/bin/env bash
# Every figure of the runner's performance budget in one run, side by side
# with its baseline and its goal (bash 5):
#   - whole jobs through `skerrow run` and the local Actions service
#     (job_end_to_end_bench.sh): a step printing 1 000 000 lines against the
#     same step writing into a file and on a bare pseudo-terminal (with the
#     run command's default pseudo-terminal for the steps, and without), the
#     runner's resident memory during and after it, and 50 `run: true` steps
#     against `bash -e`;
#   - 50 steps through `quern run` against `bash -e` (quern_run_bench.sh);
#   - the job logger's peak memory while one step logs 1 GB (job_logger_bench);
#   - expressions against the service's own library (expr_vs_npm.sh, when it
#     is there: it installs the npm package into a temporary folder);
#   - an idle `skerrow run` (idle_runner.sh);
#   - with --build, the build part of a fresh build (no compiler cache, in a
#     temporary build directory, `ninja -j 2`) and its ten slowest
#     translation units, from ninja's log.
# Needs a build made with -DSKERROW_BENCH=ON.
#   bench/compare.sh [--build] [build dir] [rounds]
set -euo pipefail
fresh_build=""
if [ "${1:-}" = "--build" ]; then
    fresh_build=1
    shift
fi
build_dir="$(cd "${1:-build}" && pwd)"
rounds="${2:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/.." && pwd)"
out="$(mktemp -d "${TMPDIR:-/tmp}/skerrow-compare.XXXXXX")"
trap 'rm -rf "$out"' EXIT INT TERM

# The first number after the text on the line that holds it, in a file.
figure() { grep -m 1 -- "$2" "$1" | sed "s/.*$2[^0-9]*\([0-9][0-9.]*\).*/\1/"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "?"; else printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
row() { printf '%-58s %-34s %s\n' "$1" "$2" "$3"; }

echo "running the benchmarks (a few minutes) ..." >&2
echo "  whole jobs through the local service" >&2
"$here/job_end_to_end_bench.sh" "$build_dir" "$rounds" >"$out/job.txt"
echo "  the same without a pseudo-terminal for the steps" >&2
"$here/job_end_to_end_bench.sh" "$build_dir" "$rounds" --terminal=false >"$out/job-nopty.txt"
echo "  quern run" >&2
"$here/quern_run_bench.sh" "$build_dir" "$rounds" >"$out/quern.txt"
echo "  job logger, 1 GB step" >&2
"$build_dir/bench/job_logger_bench" --benchmark_filter=PeakMemory >"$out/logger.txt" 2>/dev/null
echo "  idle runner" >&2
"$here/idle_runner.sh" "$build_dir" 20 >"$out/idle.txt"
if [ -x "$here/expr_vs_npm.sh" ]; then
    echo "  expressions against @actions/expressions" >&2
    "$here/expr_vs_npm.sh" "$build_dir" >"$out/expr.txt" 2>&1 || echo "(expr_vs_npm.sh failed)" >>"$out/expr.txt"
fi
if [ -n "$fresh_build" ]; then
    echo "  fresh build (no compiler cache)" >&2
    (cd "$out" && CCACHE_DISABLE=1 cmake -S "$source_dir" -B fresh -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSKERROW_WERROR=ON >/dev/null)
    start="$EPOCHREALTIME"
    # The CPU time (user + sys of the compilers and linkers, from `times`)
    # tells more than the wall time on a machine that others share.
    children="$( (CCACHE_DISABLE=1 ninja -C "$out/fresh" -j 2 >/dev/null && times) | tail -n 1)"
    build_seconds="$(awk -v a="${start/,/.}" -v b="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.0f", b - a }')"
    build_cpu_seconds="$(printf '%s\n' "$children" | tr 'ms,' '  .' |
        awk '{ printf "%.0f", $1 * 60 + $2 + $3 * 60 + $4 }')"
fi

job="$out/job.txt"
steps_bash="$(figure "$job" "bash -e, one script after another:")"
steps_job="$(grep -A1 'bash -e, one script after another' "$job" | tail -n 1 | sed 's/.*whole job: *\([0-9.]*\) s.*/\1/')"
file_s="$(figure "$job" "bash -e, into a file:")"
chatty_line="$(grep 'skerrow run, whole job:.*lines/s' "$job")"
terminal_s="$(figure "$job" "bash -e, on a bare terminal:" || true)"
chatty_s="$(printf '%s' "$chatty_line" | sed 's/.*whole job: *\([0-9.]*\) s.*/\1/')"
chatty_mbs="$(printf '%s' "$chatty_line" | sed 's/.* s  *\([0-9.]*\) MB\/s.*/\1/')"
nopty_line="$(grep 'skerrow run, whole job:.*lines/s' "$out/job-nopty.txt")"
nopty_s="$(printf '%s' "$nopty_line" | sed 's/.*whole job: *\([0-9.]*\) s.*/\1/')"
nopty_file_s="$(figure "$out/job-nopty.txt" "bash -e, into a file:")"
peak_kb="$(figure "$job" "peak resident memory over all jobs:")"
now_kb="$(grep 'peak resident memory' "$job" | sed 's/.*(now \([0-9]*\) KiB).*/\1/')"
quern_line="$(grep 'quern run (no pseudo-terminal)' "$out/quern.txt")"
quern_ratio="$(printf '%s' "$quern_line" | sed 's/.*ratio \([0-9.]*\)x.*/\1/')"
logger_peak="$(grep -o 'peak_rss_during_MiB=[0-9.]*[kMG]*' "$out/logger.txt" | head -n 1 | cut -d= -f2)"
idle_line="$(cat "$out/idle.txt")"
idle_kb="$(printf '%s' "$idle_line" | sed 's/.* \([0-9]*\) KiB at end.*/\1/')"
idle_cpu="$(printf '%s' "$idle_line" | sed 's/.*cpu \([0-9.]*\) s.*/\1/')"

echo
row "what" "now" "goal"
row "step printing 1 000 000 lines, whole job (vs into a file)" \
    "${chatty_s} s = ${chatty_mbs} MB/s, $(ratio "$chatty_s" "$file_s")x" "<= 2x"
if [ -n "$terminal_s" ]; then
    row "  the same command on a bare pseudo-terminal (script(1))" \
        "${terminal_s} s, $(ratio "$terminal_s" "$file_s")x; the job is $(ratio "$chatty_s" "$terminal_s")x that" \
        "(the floor)"
fi
row "  the same, steps without a pseudo-terminal (-t=false)" \
    "${nopty_s} s, $(ratio "$nopty_s" "$nopty_file_s")x" "<= 2x"
row "runner's resident memory over that job" "peak $(mib "$peak_kb") MiB, after $(mib "$now_kb") MiB" \
    "peak <= 64 MiB, back to idle"
row "a step logging 1 GB (job logger benchmark)" "peak ${logger_peak} MiB" "<= 64 MiB"
row "50 \`run: true\` steps, whole job (vs bash -e)" "${steps_job} s, $(ratio "$steps_job" "$steps_bash")x" \
    "<= 1.3x"
row "50 steps through quern run (vs bash -e)" "${quern_ratio}x" "<= 1.1x"
row "idle skerrow run (20 s)" "$(mib "$idle_kb") MiB resident, cpu ${idle_cpu} s" "<= 10 MiB, ~0 cpu"
if [ -n "$fresh_build" ]; then
    row "fresh build, build part (ninja -j 2, no cache)" "${build_seconds} s" "<= 480 s"
    row "  its CPU time, user + sys (2 cores: ~2x the wall time)" "${build_cpu_seconds} s" "<= 960 s"
fi
if [ -f "$out/expr.txt" ]; then
    echo
    echo "expressions (bench/expr_vs_npm.sh):"
    sed 's/^/  /' "$out/expr.txt"
fi
if [ -n "$fresh_build" ]; then
    echo
    echo "ten slowest translation units of the fresh build (seconds):"
    # .ninja_log: start, end (ms), mtime, output, hash; the last entry of
    # each output counts.
    awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%8.1f  %s\n", t[o], o }' \
        "$out/fresh/.ninja_log" | sort -rn | head -n 10
fi
echo
echo "details:"
sed 's/^/  /' "$job" "$out/job-nopty.txt" "$out/quern.txt" "$out/idle.txt"
grep -E 'PeakMemory' "$out/logger.txt" | sed 's/^/  /'
