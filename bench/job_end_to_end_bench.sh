#!/usr/bin/env bash
# Whole jobs through the runner (bash 5 for EPOCHREALTIME): `skerrow run`
# takes jobs queued at the local Actions service, runs them with the engine
# and reports them back; each job is timed from the queueing call until the
# service has its completion.
#   1. A job of 50 steps `run: true`, against the same 50 script files run
#      with `bash -e` one after another: medians and their ratio.
#   2. A step that prints 1 000 000 short lines ("line 0000001", 13 MB):
#      megabytes of step output per second through the engine, the log
#      bridge, the job logger and the uploads and live feed to the service,
#      against the same command writing to a file; and the runner's peak
#      resident memory (VmHWM, Linux). With its time stamps each copy of the
#      log (the step's and the job's) is about 42 MB; the service keeps at
#      most 64 MiB of one job and refuses the uploads beyond that, so the
#      figure it kept is printed too, and the CPU time the runner and the
#      step's processes used per job. When the steps have a pseudo-terminal
#      (the default), the same command is also timed on a bare one, through
#      util-linux script(1): a program that sees a terminal writes a line at
#      a time, and that is the floor for any runner that gives it one.
# Further arguments go to `skerrow run` (such as --terminal=false: the
# steps without a pseudo-terminal).
#   bench/job_end_to_end_bench.sh [build dir] [rounds] [run options...]
set -euo pipefail
build_dir="${1:-build}"
rounds="${2:-7}"
shift $(($# < 2 ? $# : 2))
run_options=("$@")
steps=50
lines=1000000
skerrow="$(cd "$build_dir" && pwd)/src/cli/skerrow"
devservice="$(cd "$build_dir" && pwd)/tools/devservice/skerrow-devservice"
work="$(mktemp -d "${TMPDIR:-/tmp}/skerrow-job-bench.XXXXXX")"
service_pid=""
runner_pid=""
. "$(dirname "$0")/service_helpers.sh"
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# A job message for the service's queue whose steps run the given scripts
# (JSON strings).
job_message() {
    local i=0 sep=""
    printf '{"message": {"JobDisplayName": "bench", "JobName": "bench", "ContextData": {"github": {"t": 2, "d": ['
    printf '{"k": "event_name", "v": "workflow_dispatch"}, {"k": "workflow", "v": "bench"}, '
    printf '{"k": "server_url", "v": "https://github.com"}, {"k": "api_url", "v": "https://api.github.com"}, '
    printf '{"k": "graphql_url", "v": "https://api.github.com/graphql"}, {"k": "event", "v": {"t": 2}}]}}, "Steps": ['
    for script in "$@"; do
        i=$((i + 1))
        printf '%s{"type": "action", "id": "b0000000-0000-4000-8000-%012d", "contextName": "s%d", ' "$sep" "$i" "$i"
        printf '"reference": {"type": "script"}, "inputs": {"type": 2, "map": [{"key": "script", "value": %s}]}}' "$script"
        sep=", "
    done
    printf ']}}'
}

"$devservice" --listen 127.0.0.1:0 >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
wait_for "$work/service.out" "listening on"
base_url="$(sed -n 's/^skerrow-devservice listening on //p' "$work/service.out")"
token="$(curl -sf -X POST "$base_url/_admin/registration-token" | sed 's/.*"token":"\([^"]*\)".*/\1/')"
(cd "$work" && "$skerrow" configure --url "$base_url/bench/repo" --token "$token" --unattended --name bench >/dev/null)
(cd "$work" && exec "$skerrow" run "${run_options[@]}" >"$work/run.out" 2>&1) &
runner_pid=$!
wait_for "$work/run.out" "Listening for Jobs"

# 1. Fifty `run: true` steps, and the scripts as the engine writes them (an
# empty first line, the script, a line feed) run with bash -e.
trues=()
mkdir -p "$work/scripts"
for i in $(seq 1 "$steps"); do
    trues+=('"true"')
    printf '\ntrue\n' >"$work/scripts/$i.sh"
done
job_message "${trues[@]}" >"$work/steps.json"
direct() { for i in $(seq 1 "$steps"); do bash -e "$work/scripts/$i.sh"; done; }
run_job "$work/steps.json" >/dev/null  # warm-up, and it must succeed
direct_times=()
job_times=()
for _ in $(seq 1 "$rounds"); do
    start="$(now)"
    direct >/dev/null 2>&1
    direct_times+=("$(elapsed "$start" "$(now)")")
    job_times+=("$(run_job "$work/steps.json")")
done
direct_median="$(printf '%s\n' "${direct_times[@]}" | median)"
job_median="$(printf '%s\n' "${job_times[@]}" | median)"

# 2. One step printing a million lines.
chatty="seq -f 'line %07g' 1 $lines"
job_message "\"$chatty\"" >"$work/chatty.json"
bytes="$(bash -c "$chatty" | wc -c)"
# CPU seconds of the runner itself and of the processes it waited for
# (Linux): the wall time of a loaded machine says little.
cpu_of() {
    awk -v hz="$(getconf CLK_TCK)" -v f="$2" '{ split(f, k, ","); printf "%.3f\n", ($k[1] + $k[2]) / hz }' \
        "/proc/$1/stat" 2>/dev/null || echo 0
}
# Whether the steps get a pseudo-terminal, and a command that runs the
# step's command on a bare one (util-linux script(1)) when they do.
bare_terminal=()
if ! printf '%s\n' "${run_options[@]}" | grep -qE '^(--terminal|-t)=false$' &&
    script --version 2>/dev/null | grep -q util-linux; then
    bare_terminal=(script -qfec "$chatty" /dev/null)
fi
file_times=()
terminal_times=()
chatty_times=()
runner_cpu_before="$(cpu_of "$runner_pid" 14,15)"
steps_cpu_before="$(cpu_of "$runner_pid" 16,17)"
for _ in $(seq 1 "$rounds"); do
    start="$(now)"
    bash -e -c "$chatty" >"$work/chatty.out"
    file_times+=("$(elapsed "$start" "$(now)")")
    if [ ${#bare_terminal[@]} -gt 0 ]; then
        start="$(now)"
        "${bare_terminal[@]}" >/dev/null
        terminal_times+=("$(elapsed "$start" "$(now)")")
    fi
    chatty_times+=("$(run_job "$work/chatty.json")")
done
runner_cpu="$(awk -v a="$runner_cpu_before" -v b="$(cpu_of "$runner_pid" 14,15)" -v n="$rounds" 'BEGIN { printf "%.2f", (b - a) / n }')"
steps_cpu="$(awk -v a="$steps_cpu_before" -v b="$(cpu_of "$runner_pid" 16,17)" -v n="$rounds" 'BEGIN { printf "%.2f", (b - a) / n }')"
file_median="$(printf '%s\n' "${file_times[@]}" | median)"
chatty_median="$(printf '%s\n' "${chatty_times[@]}" | median)"
peak_kb="$(awk '/^VmHWM:/ { print $2 }' "/proc/$runner_pid/status" 2>/dev/null || echo "?")"
rss_kb="$(awk '/^VmRSS:/ { print $2 }' "/proc/$runner_pid/status" 2>/dev/null || echo "?")"
# What the service kept of the last job (logs, live lines), in megabytes.
stored_mb="$(curl -sf "$base_url/_admin/jobs" | grep -o '"stored_bytes":[0-9]*' | tail -n 1 |
    awk -F: '{ printf "%.1f", $2 / 1e6 }')"

mb_per_s() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }
lines_per_s() { awk -v n="$lines" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }
echo "median of $rounds rounds, each job timed from queueing to its completion at the service:"
echo "  $steps steps \`run: true\`:"
echo "    bash -e, one script after another:  ${direct_median} s"
echo "    skerrow run, whole job:             ${job_median} s  ratio $(ratio "$job_median" "$direct_median")x"
echo "  one step printing $lines lines ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB):"
echo "    bash -e, into a file:               ${file_median} s  $(mb_per_s "$file_median") MB/s"
if [ ${#terminal_times[@]} -gt 0 ]; then
    terminal_median="$(printf '%s\n' "${terminal_times[@]}" | median)"
    echo "    bash -e, on a bare terminal:        ${terminal_median} s  $(mb_per_s "$terminal_median") MB/s  (script(1))"
fi
echo "    skerrow run, whole job:             ${chatty_median} s  $(mb_per_s "$chatty_median") MB/s  $(lines_per_s "$chatty_median") lines/s  ratio $(ratio "$chatty_median" "$file_median")x"
echo "    cpu time per job: runner ${runner_cpu} s, its step's processes ${steps_cpu} s"
echo "    the service kept ${stored_mb} MB of the last such job (its logs and live lines)"
echo "  runner's peak resident memory over all jobs: ${peak_kb} KiB (now ${rss_kb} KiB)"
