#!/usr/bin/env bash
# What running jobs side by side gains (bash 5 for EPOCHREALTIME): `quern run`
# of a workflow with 8 independent jobs of `sleep 0.2` steps, against the
# sum of the jobs' own times (the same workflow with --parallel 1); the
# ratio is the parallelism achieved. Then the planner's speed: `quern run
# --list` over a directory of workflow files (default: the corpus), in files
# per second. Medians of several rounds.
#   bench/quern_plan_bench.sh [build dir] [rounds] [workflow directory]
set -euo pipefail
build_dir="${1:-build}"
rounds="${2:-5}"
corpus="${3:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus/workflows}"
jobs=8
quern="$(cd "$build_dir" && pwd)/src/quern/cli/quern"
work="$(mktemp -d "${TMPDIR:-/tmp}/quern-plan-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT INT TERM

{
    printf 'on: push\njobs:\n'
    for i in $(seq 1 "$jobs"); do
        printf '  job%s:\n    runs-on: self-hosted\n    steps:\n      - run: sleep 0.2\n      - run: sleep 0.2\n' "$i"
    done
} >"$work/workflow.yml"
mkdir -p "$work/workspace"

seconds() {
    local start end
    start="$EPOCHREALTIME"
    "$@" >/dev/null 2>&1
    end="$EPOCHREALTIME"
    awk -v a="${start/,/.}" -v b="${end/,/.}" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
engine() { XDG_CACHE_HOME="$work/cache" "$quern" run "$work/workflow.yml" -C "$work/workspace" --no-pty "$@"; }

engine >"$work/check.log" 2>&1 || { cat "$work/check.log" >&2; exit 1; }
[ "$(grep -c 'Job succeeded' "$work/check.log")" -eq "$jobs" ] || { cat "$work/check.log" >&2; exit 1; }

serial=()
parallel=()
wide=()
for _ in $(seq 1 "$rounds"); do
    serial+=("$(seconds engine --parallel 1)")
    parallel+=("$(seconds engine)")
    wide+=("$(seconds engine --parallel "$jobs")")
done
serial_median="$(printf '%s\n' "${serial[@]}" | median)"
parallel_median="$(printf '%s\n' "${parallel[@]}" | median)"
wide_median="$(printf '%s\n' "${wide[@]}" | median)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "$jobs independent jobs of two \`sleep 0.2\` steps, median of $rounds rounds ($(nproc) processors):"
echo "  one job at a time (the sum of the jobs): ${serial_median} s"
echo "  default (one job per processor):         ${parallel_median} s  parallelism $(ratio "$serial_median" "$parallel_median")x"
echo "  --parallel $jobs:                           ${wide_median} s  parallelism $(ratio "$serial_median" "$wide_median")x"

if [ -d "$corpus" ]; then
    files="$(find "$corpus" -maxdepth 1 \( -name '*.yml' -o -name '*.yaml' \) | wc -l)"
    plan() { "$quern" run "$corpus" -e "$1" --list; }
    plan push >/dev/null || { echo "planning $corpus failed" >&2; exit 1; }
    times=()
    for _ in $(seq 1 "$rounds"); do times+=("$(seconds plan push)"); done
    plan_median="$(printf '%s\n' "${times[@]}" | median)"
    echo "planning $files workflow files (quern run --list, whole process): ${plan_median} s, $(awk -v n="$files" -v t="$plan_median" 'BEGIN { printf "%.0f", n / t }') files/s"
fi
