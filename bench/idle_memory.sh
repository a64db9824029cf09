#!/usr/bin/env bash
# The memory (resident set) of the idle agent, windowed and headless, beside the least a Qt
# Widgets program with a window and a tray icon takes (gui/tools/MinimalTrayWindow.cpp,
# built with the benchmarks). The windowed agent should cost no more than the two together:
# the Qt front end on top of the same core.
#
#   bench/idle_memory.sh BUILD_DIR        (scripts/bench runs it)
#
# One run of each on an Xvfb of its own with a window manager and a tray panel, all at the
# same time: the agents configured for the local filekey server (plain HTTP), one pair idle
# and one pair watching empty folders; the figures are read BENCH_SETTLE seconds (default
# 10) after each has started. Memory the log's ring of lines takes (10.5 MB by design) is in
# both agents' figures.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
settle=${BENCH_SETTLE:-10}
python=/usr/bin/python3
binary=$build/app/zelkotransfer
minimal=$build/bench/baselines/minimal_tray_window
for program in "$binary" "$minimal"; do
    [[ -x $program ]] || { echo "idle_memory: no program at $program (build first)" >&2; exit 1; }
done
for tool in Xvfb openbox trayer xdotool; do
    command -v "$tool" >/dev/null || { echo "idle_memory: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelko-memory-XXXXXX")
pids=()
x_pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}" "${x_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}" "${x_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
say() { printf '%s\n' "$*"; }

# ---- an X display with a window manager and a tray -------------------------------------------
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x640x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pids+=($!)
number=
for _ in $(seq 100); do
    read -r -t 0.1 -u "$display_fd" number && break
done
[[ -n $number ]] || { echo "idle_memory: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
openbox --sm-disable >/dev/null 2>&1 &
x_pids+=($!)
trayer --edge bottom --align right --widthtype request --height 28 >/dev/null 2>&1 &
x_pids+=($!)
for _ in $(seq 100); do
    xdotool search --classname panel >/dev/null 2>&1 && break
    sleep 0.1
done

# ---- the server, the configuration and the programs ---------------------------------------
export XDG_DATA_HOME=$work/setup/data XDG_CONFIG_HOME=$work/setup/config XDG_CACHE_HOME=$work/setup/cache
ZELKO_DEMO_PLAIN=1 source "$root/scripts/demo-setup" >/dev/null
pids+=("$server_pid")
source "$root/bench/support/agents.bash"

declare -A agent=()
for state in idle watching; do
    for front in windowed headless; do
        name=$front-$state
        import_configuration "$name" "$binary"
        arguments=(/nosplash)
        [[ $front == headless ]] && arguments+=(/headless)
        [[ $state == watching ]] && arguments+=(start_watch)
        start_agent "$name" "$binary" "${arguments[@]}"
        agent[$name]=$agent_pid
    done
done
"$minimal" >"$work/minimal.out" 2>&1 &
minimal_pid=$!
pids+=("$minimal_pid")
for name in "${!agent[@]}"; do
    if [[ $name == *watching ]]; then wait_for_log "$name" "] start watching"; else wait_for_log "$name" "] program start"; fi
done
sleep "$settle"

rss_mb() {  # pid: resident set in MB (10^6 bytes)
    local kib
    kib=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null)
    [[ -n $kib ]] || { echo "idle_memory: process $1 has ended" >&2; return 1; }
    awk -v k="$kib" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'
}
declare -A rss=()
for name in "${!agent[@]}"; do rss[$name]=$(rss_mb "${agent[$name]}"); done
rss[minimal]=$(rss_mb "$minimal_pid")

say "resident memory after ${settle} s, MB (one run, Xvfb with a tray panel)"
printf '  %-44s %8s %10s\n' "" idle watching
printf '  %-44s %8s %10s\n' "minimal Qt window with a tray icon (baseline)" "${rss[minimal]}" "${rss[minimal]}"
printf '  %-44s %8s %10s\n' "headless agent" "${rss[headless-idle]}" "${rss[headless-watching]}"
printf '  %-44s %8s %10s\n' "windowed agent" "${rss[windowed-idle]}" "${rss[windowed-watching]}"
status=0
for state in idle watching; do
    goal=$(awk -v a="${rss[minimal]}" -v b="${rss[headless-$state]}" 'BEGIN { printf "%.1f", a + b }')
    verdict=$(awk -v w="${rss[windowed-$state]}" -v g="$goal" 'BEGIN { print (w <= g) ? "met" : "NOT met" }')
    say "  goal, $state: windowed <= minimal + headless = $goal MB: $verdict"
    [[ $verdict == met ]] || status=1
done
exit $status
