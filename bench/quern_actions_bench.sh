#!/usr/bin/env bash
# What running actions costs (bash 5 for EPOCHREALTIME, node and git on the
# path). Two figures, each the median of several rounds in this one script:
#   1. a job of 20 steps of one small local JavaScript action through
#      `quern run`, against the same 20 `node` runs of its script one after
#      another;
#   2. a `quern run` of a remote JavaScript action (8 MB of files) whose
#      repository is already in the action cache, against the first run that
#      fills it.
#   bench/quern_actions_bench.sh [build dir] [rounds]
set -euo pipefail
build_dir="${1:-build}"
rounds="${2:-9}"
steps=20
quern="$(cd "$build_dir" && pwd)/src/quern/cli/quern"
work="$(mktemp -d "${TMPDIR:-/tmp}/quern-actions-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT INT TERM

# The local action and the workflow that uses it 20 times.
mkdir -p "$work/workspace/hello" "$work/server/owner/hello"
printf 'runs: {using: node20, main: main.js}\n' >"$work/workspace/hello/action.yml"
printf "console.log('hello');\n" >"$work/workspace/hello/main.js"
{
    printf 'on: push\njobs:\n  bench:\n    runs-on: self-hosted\n    steps:\n'
    for _ in $(seq 1 "$steps"); do printf '      - uses: ./hello\n'; done
} >"$work/local.yml"

# The same action in a repository served as a file:// URL, with 8 MB of
# bundled files as a real action has (dist/, node_modules/), and a workflow
# that uses it once.
cp "$work/workspace/hello/action.yml" "$work/workspace/hello/main.js" "$work/server/owner/hello/"
mkdir -p "$work/server/owner/hello/dist"
for i in $(seq 1 200); do head -c 40000 /dev/urandom | base64 >"$work/server/owner/hello/dist/$i.js"; done
git -C "$work/server/owner/hello" init -q -b main
git -C "$work/server/owner/hello" add -A
git -C "$work/server/owner/hello" -c user.name=b -c user.email=b@example.com commit -q -m v1
git -C "$work/server/owner/hello" tag v1
printf 'on: push\njobs:\n  bench:\n    runs-on: self-hosted\n    steps:\n      - uses: owner/hello@v1\n' \
    >"$work/remote.yml"

# Seconds of wall time of one run of the command.
seconds() {
    local start end
    start="$EPOCHREALTIME"
    "$@" >/dev/null 2>&1
    end="$EPOCHREALTIME"
    awk -v a="${start/,/.}" -v b="${end/,/.}" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

direct() { for _ in $(seq 1 "$steps"); do node "$work/workspace/hello/main.js"; done; }
engine() {
    XDG_CACHE_HOME="$work/cache" "$quern" run "$1" -C "$work/workspace" --no-pty \
        --server-url "file://$work/server" --action-cache-dir "$work/actions"
}
first_run() { rm -rf "$work/actions" && engine "$work/remote.yml"; }

# The engine must succeed before it is timed.
for workflow in local remote; do
    engine "$work/$workflow.yml" >"$work/check.log" 2>&1 || { cat "$work/check.log" >&2; exit 1; }
    grep -q "Job succeeded" "$work/check.log" || { cat "$work/check.log" >&2; exit 1; }
done

direct_times=()
local_times=()
first_times=()
cached_times=()
for _ in $(seq 1 "$rounds"); do
    direct_times+=("$(seconds direct)")
    local_times+=("$(seconds engine "$work/local.yml")")
    first_times+=("$(seconds first_run)")
    cached_times+=("$(seconds engine "$work/remote.yml")")
done
direct_median="$(printf '%s\n' "${direct_times[@]}" | median)"
local_median="$(printf '%s\n' "${local_times[@]}" | median)"
first_median="$(printf '%s\n' "${first_times[@]}" | median)"
cached_median="$(printf '%s\n' "${cached_times[@]}" | median)"

echo "median of $rounds rounds:"
echo "  $steps runs of node main.js:                 ${direct_median} s"
echo "  quern run, $steps steps uses: ./hello:       ${local_median} s  ratio $(ratio "$local_median" "$direct_median")x"
echo "  quern run, remote action, empty cache:   ${first_median} s"
echo "  quern run, remote action, cached:        ${cached_median} s  ratio $(ratio "$cached_median" "$first_median")x"
