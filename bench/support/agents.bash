# Sourced by the benchmark scripts: agents of the program under test, each in XDG homes of
# its own below $work/homes, configured from $work/demo.xml (made by scripts/demo-setup).
# Needs: work, pids (an array the caller ends at exit).

home_of() { printf '%s\n' "$work/homes/$1"; }

import_configuration() {  # name binary
    local home
    home=$(home_of "$1")
    mkdir -p "$home"
    printf 'opalgrey\n' | XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
        "$2" "/importconfig=$work/demo.xml" >/dev/null
}

start_agent() {  # name binary arguments...: starts it, records its pid in agent_pid
    local name=$1 binary=$2 home
    shift 2
    home=$(home_of "$name")
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
        "$binary" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    agent_pid=$!
    pids+=("$agent_pid")
}

log_of() { printf '%s\n' "$(home_of "$1")/data/ZELKO KMR Transfer/ZELKO KMR Transfer/zelkotransfer.log"; }

wait_for_log() {  # name text
    local _
    for _ in $(seq 300); do
        grep -aq "$2" "$(log_of "$1")" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "$(basename "$0"): $1 never logged \"$2\"" >&2
    cat "$work/$1.err" >&2
    return 1
}
