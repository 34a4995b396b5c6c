# Shared by the benchmark scripts that run skerrow against the local Actions
# service: sourced after they set $work, $service_pid and $runner_pid
# ($base_url, with run_job, once the service listens).

# Stops the runner and the service and removes the work directory.
cleanup() {
    if [ -n "$runner_pid" ]; then kill -INT "$runner_pid" 2>/dev/null && wait "$runner_pid" 2>/dev/null || true; fi
    if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Waits up to 30 s until the file holds the text: wait_for FILE TEXT.
wait_for() {
    for _ in $(seq 1 300); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "timed out waiting for '$2' in $1" >&2
    cat "$1" >&2
    exit 1
}

# The time now in seconds, and the seconds from $1 to $2.
now() { printf '%s\n' "${EPOCHREALTIME/,/.}"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", b - a }'; }

# Seconds from queueing the job in file $1 until the service has its
# completion; fails unless the job succeeded.
run_job() {
    local start answer plan_id state
    start="$(now)"
    answer="$(curl -sf -X POST "$base_url/_admin/runners/bench/jobs" -d @"$1")"
    plan_id="$(printf '%s' "$answer" | sed 's/.*"plan_id":"\([^"]*\)".*/\1/')"
    while :; do
        state="$(curl -sf "$base_url/_admin/jobs" | grep -o "\"plan_id\":\"$plan_id\",[^}]*\"finished\":[a-z]*,\"result\":\"[A-Za-z]*\"" || true)"
        case "$state" in
            *'"finished":true'*) break ;;
        esac
        sleep 0.01
    done
    elapsed "$start" "$(now)"
    case "$state" in
        *'"result":"Succeeded"'*) ;;
        *) echo "job $plan_id did not succeed: $state" >&2; return 1 ;;
    esac
}
