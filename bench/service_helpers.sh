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

# Sleeps for $1 seconds without a process of its own: waits that long for a
# line on a pipe nobody writes to.
pause() {
    [ -n "${pause_fd:-}" ] || exec {pause_fd}<> <(:)
    read -r -t "$1" -u "$pause_fd" || true
}

# One HTTP exchange with the service through bash's own /dev/tcp, so that
# the polling of a running job costs no process of its own (a curl per poll
# would take a good part of a core from the job it times): http METHOD PATH
# [BODY] sets $reply to the whole answer, status line first.
http() {
    local LC_ALL=C fd address="${base_url#http://}" body="${3-}"
    exec {fd}<>"/dev/tcp/${address%:*}/${address##*:}"
    printf '%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
        "$1" "$2" "$address" "${#body}" "$body" >&"$fd"
    IFS= read -r -d '' reply <&"$fd" || true
    exec {fd}<&-
}

# Seconds from queueing the job in file $1 until the service has its
# completion; fails unless the job succeeded.
run_job() {
    local start body plan_id state
    IFS= read -r -d '' body <"$1" || true
    start="$(now)"
    http POST "/_admin/runners/bench/jobs" "$body"
    [[ $reply =~ \"plan_id\":\"([^\"]*)\" ]] || { echo "the service did not queue the job: $reply" >&2; return 1; }
    plan_id="${BASH_REMATCH[1]}"
    while :; do
        http GET "/_admin/jobs"
        if [[ $reply =~ \"plan_id\":\"$plan_id\",[^}]*\"finished\":true,\"result\":\"([A-Za-z]*)\" ]]; then
            state="${BASH_REMATCH[1]}"
            break
        fi
        pause 0.01
    done
    elapsed "$start" "$(now)"
    if [ "$state" != "Succeeded" ]; then
        echo "job $plan_id did not succeed: $state" >&2
        return 1
    fi
}
