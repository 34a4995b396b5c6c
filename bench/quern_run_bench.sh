#!/usr/bin/env bash
# The engine's cost per step (bash 5 for EPOCHREALTIME): a job of 50 steps `run: true` through
# `quern run`, against the same 50 script files run with `bash -e` one after
# another. Each is timed over several rounds in this one script; prints the
# medians and their ratio, with and without a pseudo-terminal for the steps.
#   bench/quern_run_bench.sh [build dir] [rounds]
set -euo pipefail
build_dir="${1:-build}"
rounds="${2:-9}"
steps=50
quern="$(cd "$build_dir" && pwd)/src/quern/cli/quern"
work="$(mktemp -d "${TMPDIR:-/tmp}/quern-run-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT INT TERM

# The workflow, and the scripts as the engine writes them (an empty first
# line, the script, a line feed).
{
    printf 'on: push\njobs:\n  bench:\n    runs-on: self-hosted\n    steps:\n'
    for i in $(seq 1 "$steps"); do printf '      - run: "true"\n'; done
} >"$work/workflow.yml"
mkdir -p "$work/scripts" "$work/workspace"
for i in $(seq 1 "$steps"); do printf '\ntrue\n' >"$work/scripts/$i.sh"; done

# Seconds of wall time of one run of the command.
seconds() {
    local start end
    start="$EPOCHREALTIME"
    "$@" >/dev/null 2>&1
    end="$EPOCHREALTIME"
    awk -v a="${start/,/.}" -v b="${end/,/.}" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

direct() { for i in $(seq 1 "$steps"); do bash -e "$work/scripts/$i.sh"; done; }
engine() { XDG_CACHE_HOME="$work/cache" "$quern" run "$work/workflow.yml" -C "$work/workspace" "$@"; }

# The engine must succeed before it is timed.
engine --no-pty >"$work/check.log" 2>&1 || { cat "$work/check.log" >&2; exit 1; }
grep -q "Job succeeded" "$work/check.log" || { cat "$work/check.log" >&2; exit 1; }

direct_times=()
plain_times=()
pty_times=()
for _ in $(seq 1 "$rounds"); do
    direct_times+=("$(seconds direct)")
    plain_times+=("$(seconds engine --no-pty)")
    pty_times+=("$(seconds engine --pty)")
done
direct_median="$(printf '%s\n' "${direct_times[@]}" | median)"
plain_median="$(printf '%s\n' "${plain_times[@]}" | median)"
pty_median="$(printf '%s\n' "${pty_times[@]}" | median)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per_step() { awk -v a="$1" -v b="$2" -v n="$steps" 'BEGIN { printf "%.2f", (a - b) / n * 1000 }'; }
echo "$steps steps \`run: true\`, median of $rounds rounds:"
echo "  bash -e, one script after another:  ${direct_median} s"
echo "  quern run (no pseudo-terminal):     ${plain_median} s  ratio $(ratio "$plain_median" "$direct_median")x  ($(per_step "$plain_median" "$direct_median") ms more per step)"
echo "  quern run (pseudo-terminal):        ${pty_median} s  ratio $(ratio "$pty_median" "$direct_median")x  ($(per_step "$pty_median" "$direct_median") ms more per step)"
