#!/usr/bin/env bash
# Jobs that use one JavaScript action of 5 MB (4.9 MB of random bytes beside
# its action.yml and index.js, so the tarball is about as large) served by
# the local Actions service, each timed from the queueing call until the
# service has its completion (bash 5 for EPOCHREALTIME):
#   - the job with the same script step and no action (the baseline),
#   - the job whose action must be downloaded first (the cache emptied),
#   - the job that finds the tarball in the cache.
# Medians of each and their differences from the baseline; the download
# path's throughput: the action's megabytes over the extra time of the
# downloading job (resolve, download, unpacking into the job's action
# directory and node's start of the action all count against it, so it is
# a lower bound).
#   bench/action_download_bench.sh [build dir] [rounds]
set -euo pipefail
build_dir="${1:-build}"
rounds="${2:-7}"
skerrow="$(cd "$build_dir" && pwd)/src/cli/skerrow"
devservice="$(cd "$build_dir" && pwd)/tools/devservice/skerrow-devservice"
work="$(mktemp -d "${TMPDIR:-/tmp}/skerrow-action-bench.XXXXXX")"
service_pid=""
runner_pid=""
. "$(dirname "$0")/service_helpers.sh"
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a - b }'; }

# A job message whose first step uses the action (when $1 is "action") and
# whose second step is a script.
job_message() {
    printf '{"message": {"JobDisplayName": "bench", "JobName": "bench", "ContextData": {"github": {"t": 2, "d": ['
    printf '{"k": "event_name", "v": "workflow_dispatch"}, {"k": "workflow", "v": "bench"}, '
    printf '{"k": "server_url", "v": "https://github.com"}, {"k": "api_url", "v": "https://api.github.com"}, '
    printf '{"k": "graphql_url", "v": "https://api.github.com/graphql"}, {"k": "event", "v": {"t": 2}}]}}, "Steps": ['
    if [ "$1" = action ]; then
        printf '{"type": "action", "id": "b0000000-0000-4000-8000-000000000001", "contextName": "big", '
        printf '"reference": {"type": "repository", "name": "bench/big-action", "ref": "v1", "repositoryType": "GitHub"}}, '
    fi
    printf '{"type": "action", "id": "b0000000-0000-4000-8000-000000000002", "contextName": "after", '
    printf '"reference": {"type": "script"}, "inputs": {"type": 2, "map": [{"key": "script", "value": "true"}]}}'
    printf ']}}'
}

mkdir -p "$work/action"
printf 'name: big\nruns:\n  using: node20\n  main: index.js\n' >"$work/action/action.yml"
printf 'console.log("the big action ran");\n' >"$work/action/index.js"
head -c 5000000 /dev/urandom >"$work/action/data.bin"
action_bytes="$(du -sb "$work/action" | cut -f1)"

"$devservice" --listen 127.0.0.1:0 >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
wait_for "$work/service.out" "listening on"
base_url="$(sed -n 's/^skerrow-devservice listening on //p' "$work/service.out")"
curl -sf -X POST "$base_url/_admin/actions" \
    -d "{\"name\": \"bench/big-action\", \"ref\": \"v1\", \"dir\": \"$work/action\"}" >/dev/null
token="$(curl -sf -X POST "$base_url/_admin/registration-token" | sed 's/.*"token":"\([^"]*\)".*/\1/')"
(cd "$work" && "$skerrow" configure --url "$base_url/bench/repo" --token "$token" --unattended --name bench >/dev/null)
(cd "$work" && XDG_CACHE_HOME="$work/cache" exec "$skerrow" run >"$work/run.out" 2>&1) &
runner_pid=$!
wait_for "$work/run.out" "Listening for Jobs"

job_message plain >"$work/plain.json"
job_message action >"$work/action.json"
run_job "$work/action.json" >/dev/null  # warms node and the page cache
tarball_bytes="$(stat -c %s "$work"/cache/quern/bench.big-action.*.tar)"
for _ in $(seq 1 "$rounds"); do
    run_job "$work/plain.json" >>"$work/plain.times"
    rm -f "$work"/cache/quern/bench.big-action.*.tar
    run_job "$work/action.json" >>"$work/download.times"
    run_job "$work/action.json" >>"$work/cached.times"
done
plain="$(median <"$work/plain.times")"
download="$(median <"$work/download.times")"
cached="$(median <"$work/cached.times")"
download_extra="$(difference "$download" "$plain")"
cached_extra="$(difference "$cached" "$plain")"
echo "action: $action_bytes bytes in its directory, tarball $tarball_bytes bytes; $rounds rounds, medians"
echo "job without the action:          ${plain} s"
echo "job downloading the action:      ${download} s  (+${download_extra} s)"
echo "job finding it in the cache:     ${cached} s  (+${cached_extra} s)"
awk -v b="$action_bytes" -v d="$download_extra" -v c="$cached_extra" 'BEGIN {
    printf "download path (service to unpacked action directory): %.1f MB/s (at least)\n", b / 1e6 / d
    printf "the download alone (downloading job - cached job): %.3f s, %.1f MB/s\n", d - c, b / 1e6 / (d - c)
}'
