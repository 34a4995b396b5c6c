#!/usr/bin/env bash
# The cost of an idle runner: `skerrow run` against the local Actions service
# (which holds each poll open as the real service does), measured over a
# stretch with no job. Prints the CPU time the runner used and its resident
# memory.
#   bench/idle_runner.sh [build dir] [idle seconds]
set -eu
build_dir="${1:-build}"
idle="${2:-60}"
skerrow="$(cd "$build_dir" && pwd)/src/cli/skerrow"
devservice="$(cd "$build_dir" && pwd)/tools/devservice/skerrow-devservice"
work="$(mktemp -d "${TMPDIR:-/tmp}/skerrow-idle.XXXXXX")"
service_pid=""
runner_pid=""
. "$(dirname "$0")/service_helpers.sh"

# CPU seconds (user + system) and resident kilobytes of a process.
cpu_seconds() {
    if [ -r "/proc/$1/stat" ]; then
        awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"
    else
        ps -o time= -p "$1" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }'
    fi
}
rss_kb() { ps -o rss= -p "$1" | tr -d ' '; }

"$devservice" --listen 127.0.0.1:0 >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
wait_for "$work/service.out" "listening on"
base_url="$(sed -n 's/^skerrow-devservice listening on //p' "$work/service.out")"
token="$(curl -sf -X POST "$base_url/_admin/registration-token" | sed 's/.*"token":"\([^"]*\)".*/\1/')"
(cd "$work" && "$skerrow" configure --url "$base_url/bench/repo" --token "$token" --unattended --name idle >/dev/null)

(cd "$work" && exec "$skerrow" run >"$work/run.out" 2>&1) &
runner_pid=$!
wait_for "$work/run.out" "Listening for Jobs"
start_cpu="$(cpu_seconds "$runner_pid")"
start_rss="$(rss_kb "$runner_pid")"
sleep "$idle"
end_cpu="$(cpu_seconds "$runner_pid")"
end_rss="$(rss_kb "$runner_pid")"
used="$(awk -v a="$start_cpu" -v b="$end_cpu" 'BEGIN { printf "%.3f", b - a }')"

# Linux also says how much of the resident memory is the runner's own: most
# of it is shared libraries' pages, which every process mapping them shares.
shares=""
if [ -r "/proc/$runner_pid/smaps_rollup" ]; then
    shares="$(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 }
        END { printf ", of which %d KiB proportional, %d KiB private", pss, own }' "/proc/$runner_pid/smaps_rollup")"
fi

echo "idle runner over ${idle} s: cpu ${used} s, rss ${start_rss} KiB at start, ${end_rss} KiB at end${shares}"
