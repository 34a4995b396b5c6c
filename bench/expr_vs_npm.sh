#!/bin/sh
# The expression engine against the service's own library: installs npm
# @actions/expressions into a temporary folder, runs expr_bench and the same
# four expressions with the same contexts in node, and prints per expression
# the evaluations per second of both, for parse + evaluate and for evaluating
# a parsed tree, and their ratio: the best of three runs of each, in CPU time,
# so that other work on the machine weighs less. Needs node and npm, and a
# build with -DSKERROW_BENCH=ON.
#   bench/expr_vs_npm.sh [build dir]
set -eu
build_dir="${1:-build}"
bench="$(cd "$build_dir" && pwd)/bench/expr_bench"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/expr-vs-npm.XXXXXX")"
trap 'rm -rf "$work"' EXIT INT TERM

if [ ! -x "$bench" ]; then
    echo "expr_vs_npm: $bench is missing (configure with -DSKERROW_BENCH=ON and build expr_bench)" >&2
    exit 1
fi
(cd "$work" && npm install --silent --no-audit --no-fund --no-save @actions/expressions >/dev/null)
"$bench" --benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_format=json >"$work/ours.json"
node "$here/expr_vs_npm.mjs" "$work" "$work/ours.json"
