# netns-lib.sh - shared by the sandbox scripts: unique names, privilege checks, clean-up.
#
# Every namespace we make is named "nsc<PID>x<TAG>", where PID is the process that owns it, so
# parallel runs never collide and a crashed run's leftovers can be told apart and swept.

NSC_PREFIX="nsc$$x"
NSC_CREATED=()

nsc_skip() {
    echo "SKIP: $*" >&2
    exit 77
}

# Exits 77 (CTest's skip code) unless this process may create network namespaces and run a
# command in one: `ip netns exec` also needs a mount namespace in which it can make / a slave
# mount, which fails where / is not a mount point (e.g. a chroot into a plain directory).
nsc_require_netns() {
    command -v ip >/dev/null 2>&1 || nsc_skip "'ip' (iproute2) is not installed; run 'make deps'"
    [ "$(id -u)" -eq 0 ] || nsc_skip "creating network namespaces needs root (run the tests as root)"
    local probe="${NSC_PREFIX}probe" error
    ip netns add "$probe" 2>/dev/null || nsc_skip "'ip netns add' is not permitted here"
    if ! error=$(ip netns exec "$probe" true 2>&1); then
        ip netns del "$probe" 2>/dev/null || true
        error=$(printf '%s' "$error" | head -n 1)
        if ! mountpoint -q / 2>/dev/null; then
            nsc_skip "'ip netns exec' fails here ($error): / is not a mount point (a chroot into a plain directory?); bind-mount the directory onto itself before entering it"
        fi
        nsc_skip "'ip netns exec' fails here ($error)"
    fi
    ip netns del "$probe" 2>/dev/null || true
}

# Removes namespaces left by runs whose owning process is gone.
nsc_sweep_stale() {
    local ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        case "$ns" in
            nsc[0-9]*x*) ;;
            *) continue ;;
        esac
        pid=${ns#nsc}
        pid=${pid%%x*}
        if [ "$pid" != "$$" ] && ! kill -0 "$pid" 2>/dev/null; then
            nsc_kill_ns "$ns"
            ip netns del "$ns" 2>/dev/null || true
        fi
    done
}

# nsc_add_ns TAG: creates "${NSC_PREFIX}TAG" with loopback up; its name is left in NSC_NS.
nsc_add_ns() {
    NSC_NS="${NSC_PREFIX}$1"
    ip netns add "$NSC_NS" || return 1
    NSC_CREATED+=("$NSC_NS")
    ip -n "$NSC_NS" link set lo up
}

nsc_kill_ns() {
    local pids
    pids=$(ip netns pids "$1" 2>/dev/null)
    [ -n "$pids" ] || return 0
    kill -TERM $pids 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(ip netns pids "$1" 2>/dev/null)
        [ -n "$pids" ] || return 0
        sleep 0.1
    done
    kill -KILL $pids 2>/dev/null || true
}

# Removes every namespace this run made (and with them their veth ends and bridges).
nsc_cleanup() {
    local ns
    for ns in "${NSC_CREATED[@]}"; do
        nsc_kill_ns "$ns"
        ip netns del "$ns" 2>/dev/null || true
    done
    NSC_CREATED=()
}
