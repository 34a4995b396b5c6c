# Shared by the benchmark scripts that run skerrow against the local Actions
# service: sourced after they set $work, $service_pid and $runner_pid.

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
