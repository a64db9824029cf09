#!/usr/bin/env bash
# How often the headless agent wakes up with nothing to do, idle and watching: the
# voluntary context switches of all its threads over a quiet minute, per second. A tray
# program runs all day on laptops; every wake-up costs the battery.
#
#   bench/idle_wakeups.sh BUILD_DIR        (scripts/bench runs it)
#
# Idle: a configured agent that was not asked to watch. Watching: the same against the
# local filekey server, with empty data folders (the collector's interval is 2 s in the
# demo configuration). Both run at the same time, each in its own XDG homes.
#
# The figures before the change: by default those recorded below, measured on this kind
# of machine with the program of the revision named there. BENCH_BASELINE_REV=REV builds
# that revision's program (git archive into BUILD_DIR/bench-baseline-REV, kept for the
# next run; the first build takes minutes) and measures it in the same run, beside ours.
#
# Environment: BENCH_SECONDS (default 60), BENCH_BASELINE_REV (see above).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${BENCH_SECONDS:-60}
python=/usr/bin/python3
# Recorded with BENCH_BASELINE_REV=58cbe31 (the last revision with 200 ms naps and a
# polling signal thread), 60 s each.
recorded_rev=58cbe31
recorded_idle=10.9
recorded_watching=20.8

work=$(mktemp -d "${TMPDIR:-/tmp}/zelko-wakeups-XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
say() { printf '%s\n' "$*"; }

baseline_binary() {  # rev: builds the program of that revision once, prints its path
    local rev=$1 dir="$build/bench-baseline-$1"
    if [[ ! -x $dir/build/app/zelkotransfer ]]; then
        rm -rf "$dir/src" && mkdir -p "$dir/src"
        git -C "$root" archive "$rev" | tar -x -C "$dir/src"
        cmake -S "$dir/src" -B "$dir/build" -G Ninja >"$dir/configure.log" 2>&1
        cmake --build "$dir/build" --target zelkotransfer >"$dir/build.log" 2>&1 ||
            { echo "idle_wakeups: cannot build $rev (see $dir/build.log)" >&2; return 1; }
    fi
    printf '%s\n' "$dir/build/app/zelkotransfer"
}

source "$root/bench/support/agents.bash"

switches() {  # pid: voluntary context switches of all its threads
    local total=0 status value
    for status in /proc/"$1"/task/*/status; do
        value=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$status" 2>/dev/null) || continue
        total=$((total + ${value:-0}))
    done
    printf '%s\n' "$total"
}

# ---- the server, the configuration and the agents ------------------------------------------
binary=$build/app/zelkotransfer
[[ -x $binary ]] || { echo "idle_wakeups: no program at $binary (build first)" >&2; exit 1; }
export XDG_DATA_HOME=$work/setup/data XDG_CONFIG_HOME=$work/setup/config XDG_CACHE_HOME=$work/setup/cache
ZELKO_DEMO_PLAIN=1 source "$root/scripts/demo-setup" >/dev/null
pids+=("$server_pid")

declare -A program=([idle]=$binary [watching]=$binary)
before=recorded
if [[ -n ${BENCH_BASELINE_REV:-} ]]; then
    program[idle-before]=$(baseline_binary "$BENCH_BASELINE_REV")
    program[watching-before]=${program[idle-before]}
    before=$BENCH_BASELINE_REV
fi
declare -A agent=()
for name in "${!program[@]}"; do
    import_configuration "$name" "${program[$name]}"
    if [[ $name == watching* ]]; then
        start_agent "$name" "${program[$name]}" /headless /nosplash start_watch
    else
        start_agent "$name" "${program[$name]}" /headless /nosplash
    fi
    agent[$name]=$agent_pid
done
for name in "${!agent[@]}"; do
    if [[ $name == watching* ]]; then wait_for_log "$name" "] start watching"; else wait_for_log "$name" "] program start"; fi
done
# Start-up work (the first update check, the first passes) is not what is measured.
sleep 3

# ---- the quiet minute --------------------------------------------------------------------------
declare -A first=()
for name in "${!agent[@]}"; do first[$name]=$(switches "${agent[$name]}"); done
sleep "$seconds"
declare -A rate=()
for name in "${!agent[@]}"; do
    kill -0 "${agent[$name]}" 2>/dev/null || { echo "idle_wakeups: $name ended early" >&2; cat "$work/$name.err" >&2; exit 1; }
    rate[$name]=$(awk -v a="${first[$name]}" -v b="$(switches "${agent[$name]}")" -v s="$seconds" \
        'BEGIN { printf "%.1f", (b - a) / s }')
done

say "wake-ups per second of the headless agent over ${seconds} s (voluntary context switches, all threads)"
printf '  %-28s %8s %10s\n' "" idle watching
printf '  %-28s %8s %10s\n' "this build" "${rate[idle]}" "${rate[watching]}"
if [[ $before == recorded ]]; then
    printf '  %-28s %8s %10s\n' "before ($recorded_rev, recorded)" "$recorded_idle" "$recorded_watching"
else
    printf '  %-28s %8s %10s\n' "before ($before, this run)" "${rate[idle-before]}" "${rate[watching-before]}"
fi
say "  goal: at most 1 idle, 2 watching"
