# lan-table.awk - turns the LAN benchmark's result lines (lan-raw.txt, then footprint.txt) into
# Markdown tables. Input lines are blank-separated key=value pairs:
#   mode=M round=R client=C n=N found=F complete=0|1 all_us=T last_us=T rcvbuf_errors=E ...
#   mode=M n=N softnet_drops=D
#   cli n=N listed=L maxrss_kb=K user_ms=U sys_ms=S status=X
#   library n=N listed=L maxrss_kb=K user_ms=U sys_ms=S status=X
#   window n=N cpu_ns=C wall_ns=W rss_kb=K hwm_kb=K
#   end mode=M round=R client=cli_end|cli_11 n=N found=F exit_ms=E last_ms=L status=X
# Round 0 is a warm-up and is left out. A round that did not find every device counts as
# slower than any complete one, so a median over rounds that are mostly incomplete shows as
# "timeout". Plain POSIX awk (mawk): no asort.

function parse(line,    i, n, kv, eq) {
    delete f
    n = split(line, kv, " ")
    for (i = 1; i <= n; i++) {
        eq = index(kv[i], "=")
        if (eq > 0)
            f[substr(kv[i], 1, eq - 1)] = substr(kv[i], eq + 1)
    }
}

# Sorts v[1..n] ascending, numerically (insertion sort: at most a few dozen values).
function sortv(n,    i, j, x) {
    for (i = 2; i <= n; i++) {
        x = v[i]
        for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--)
            v[j + 1] = v[j]
        v[j + 1] = x
    }
}

# Loads the values stored under key k (list "a b c") into v; returns the count, sorted.
function load(list,    n) {
    n = split(list, v, " ")
    sortv(n)
    return n
}

# Of an even count, the mean of the two middle values; an incomplete round among them makes
# the median incomplete too.
function median(n) {
    if (n == 0)
        return ""
    if (n % 2 == 1)
        return v[(n + 1) / 2]
    if (v[n / 2 + 1] + 0 >= INF)
        return INF
    return (v[n / 2] + v[n / 2 + 1]) / 2
}

# Milliseconds from microseconds; INF (an incomplete round) shows as "timeout".
function ms(us) {
    if (us == "" || us == "-")
        return "-"
    if (us + 0 >= INF)
        return "timeout"
    return sprintf("%.2f", us / 1000)
}

function triple_ms(list,    n) {
    n = load(list)
    if (n == 0)
        return "-"
    return ms(v[1]) " / " ms(median(n)) " / " ms(v[n])
}

function triple(list,    n) {
    n = load(list)
    if (n == 0)
        return "-"
    return v[1] " / " median(n) " / " v[n]
}

function med(list,    n) {
    n = load(list)
    return n == 0 ? "" : median(n)
}

function add(key, value) {
    data[key] = (key in data) ? data[key] " " value : value
}

function client_name(c) {
    if (c == "scout") return "NAS Scout"
    if (c == "scout_log") return "NAS Scout, log on"
    if (c == "scout_spaced") return "NAS Scout, spaced retry"
    if (c == "floor") return "floor"
    if (c == "floor_2") return "floor, 2 searches"
    return c
}

function mode_name(m) {
    if (m == "burst") return "SSDP burst"
    if (m == "spread") return "SSDP spread"
    if (m == "broadcast") return "broadcast"
    return m
}

# The median over the rounds of the block of key's time divided by base's time in the same
# round; a round that key did not complete counts as slower than any ratio, one that base did
# not complete is left out.
function round_ratio(block, key, base,    n, i, r, a, b, list, rl, mid) {
    list = ""
    n = split(data[block SUBSEP "rounds"], rl, " ")
    for (i = 1; i <= n; i++) {
        r = rl[i]
        if (!((key SUBSEP r) in round_us) || !((base SUBSEP r) in round_us))
            continue
        a = round_us[key SUBSEP r]
        b = round_us[base SUBSEP r]
        if (b + 0 >= INF || b + 0 == 0)
            continue
        list = list == "" ? "" : list " "
        list = list (a + 0 >= INF ? INF : a / b)
    }
    if (list == "")
        return "-"
    mid = med(list)
    return mid + 0 >= INF ? "-" : sprintf("%.2f", mid)
}

function ratio(a, b) {
    if (a == "" || b == "" || b + 0 == 0 || a + 0 >= INF || b + 0 >= INF)
        return "-"
    return sprintf("%.2f", a / b)
}

# The clients of a block in a fixed order, whatever order the rounds ran them in.
function clients_of(block,    i, list) {
    list = ""
    for (i = 1; i <= NORDER; i++)
        if ((block SUBSEP ORDER[i]) in present)
            list = list == "" ? ORDER[i] : list " " ORDER[i]
    return list
}

BEGIN {
    INF = 1e15
    NORDER = split("scout scout_log scout_spaced floor floor_2", ORDER, " ")
}

/^#/ { next }

$1 == "library" {
    parse($0)
    foot_lib = sprintf("| bench_lan_scout: registry and library, one search (3 s) | %d | %.1f MB peak RSS | %d ms CPU (user + system) | %d in the registry |",
                       f["n"], f["maxrss_kb"] / 1024, f["user_ms"] + f["sys_ms"], f["listed"])
    next
}

$1 == "end" {
    parse($0)
    eb = f["mode"] SUBSEP f["n"]
    if (!(eb in end_seen)) {
        end_seen[eb] = 1
        end_blocks[++nend] = eb
    }
    ek = eb SUBSEP f["client"]
    end_runs[ek]++
    if (f["failed"] == 1) {
        end_failed[ek]++
        next
    }
    add(ek SUBSEP "found", f["found"])
    add(ek SUBSEP "exit", f["exit_ms"])
    if (f["last_ms"] != "-") {
        add(ek SUBSEP "last", f["last_ms"])
        add(ek SUBSEP "after", f["exit_ms"] - f["last_ms"])
    }
    next
}

$1 == "cli" || $1 == "window" {
    parse($0)
    if ($1 == "cli") {
        if ("skipped" in f)
            foot_cli = "| nasscout-cli, one search (3 s) | - | not run (" f["reason"] ") | - | - |"
        else
            foot_cli = sprintf("| nasscout-cli, one search (3 s) | %d | %.1f MB peak RSS | %d ms CPU (user + system) | %d listed |",
                               f["n"], f["maxrss_kb"] / 1024, f["user_ms"] + f["sys_ms"], f["listed"])
    } else {
        if ("skipped" in f)
            foot_win = "| window, idle after the countdown | - | not run (" f["reason"] ") | - | - |"
        else
            foot_win = sprintf("| window, idle after the countdown (offscreen) | %d | %.1f MB RSS (peak %.1f MB) | %.3f %% of a core over %d s | - |",
                               f["n"], f["rss_kb"] / 1024, f["hwm_kb"] / 1024,
                               100 * f["cpu_ns"] / f["wall_ns"], f["wall_ns"] / 1e9)
    }
    next
}

{
    parse($0)
    if (!("mode" in f))
        next
    block = f["mode"] SUBSEP f["n"]
    if (!(block in seen_block)) {
        seen_block[block] = 1
        blocks[++nblocks] = block
    }
    if ("softnet_drops" in f) {
        softnet[block] = f["softnet_drops"]
        next
    }
    if (f["round"] + 0 == 0)
        next
    c = f["client"]
    if (c == "scout_spaced")
        spaced_seen = 1
    key = block SUBSEP c
    present[key] = 1
    rounds[key]++
    if (!((block SUBSEP f["round"]) in seen_round)) {
        seen_round[block SUBSEP f["round"]] = 1
        add(block SUBSEP "rounds", f["round"])
    }
    if (f["failed"] == 1) {
        failed[key]++
        round_us[key SUBSEP f["round"]] = INF
        add(key SUBSEP "all", INF)
        next
    }
    complete[key] += f["complete"]
    # Each round's time by client, for the ratios within a round: the rounds run the clients
    # one after another, so a round that the machine makes slow is slow for all of them.
    round_us[key SUBSEP f["round"]] = f["complete"] == 1 ? f["all_us"] : INF
    add(key SUBSEP "found", f["found"])
    add(key SUBSEP "all", f["complete"] == 1 ? f["all_us"] : INF)
    drops[key] += f["rcvbuf_errors"]
    if (f["rcvbuf_errors"] + 0 > worst[key] + 0)
        worst[key] = f["rcvbuf_errors"]
    add(key SUBSEP "answers", f["answers"])
    if (c ~ /^scout/) {
        add(key SUBSEP "first_mc", f["first_mc"])
        add(key SUBSEP "first_if", f["first_if"])
        add(key SUBSEP "via1", f["all_mc_us"] == "-" ? INF : f["all_mc_us"])
        add(key SUBSEP "via2", f["all_if_us"] == "-" ? INF : f["all_if_us"])
    } else if (c == "floor_2") {
        add(key SUBSEP "via1", f["all_1_us"] == "-" ? INF : f["all_1_us"])
        add(key SUBSEP "via2", f["all_2_us"] == "-" ? INF : f["all_2_us"])
    }
}

END {
    print "| Mode | Devices | Client | Complete rounds | Found (min / median / max) | Probe to last device, ms (min / median / max) | Median / floor's | Per round / floor's (median) | RcvbufErrors (all rounds; worst round) |"
    print "|---|---|---|---|---|---|---|---|---|"
    for (b = 1; b <= nblocks; b++) {
        block = blocks[b]
        split(block, mn, SUBSEP)
        fk = block SUBSEP "floor"
        floor_med = med(data[fk SUBSEP "all"])
        nc = split(clients_of(block), cl, " ")
        for (i = 1; i <= nc; i++) {
            key = block SUBSEP cl[i]
            m = med(data[key SUBSEP "all"])
            printf "| %s | %s | %s | %d of %d%s | %s | %s | %s | %s | %d; %d |\n",
                mode_name(mn[1]), mn[2], client_name(cl[i]), complete[key], rounds[key],
                (failed[key] > 0 ? " (" failed[key] " failed to run)" : ""),
                triple(data[key SUBSEP "found"]), triple_ms(data[key SUBSEP "all"]),
                (cl[i] == "floor" ? "1" : ratio(m, floor_med)),
                (cl[i] == "floor" ? "1" : round_ratio(block, key, fk)), drops[key], worst[key]
        }
    }

    print ""
    print "Log on against log off (same rounds):"
    print ""
    print "| Mode | Devices | Median with log / without | Per round with log / without (median) | Complete rounds with log | without |"
    print "|---|---|---|---|---|---|"
    for (b = 1; b <= nblocks; b++) {
        block = blocks[b]
        split(block, mn, SUBSEP)
        on = block SUBSEP "scout_log"
        off = block SUBSEP "scout"
        if (!(on in rounds) || !(off in rounds))
            continue
        printf "| %s | %s | %s | %s | %d of %d | %d of %d |\n", mode_name(mn[1]), mn[2],
            ratio(med(data[on SUBSEP "all"]), med(data[off SUBSEP "all"])),
            round_ratio(block, on, off),
            complete[on], rounds[on], complete[off], rounds[off]
    }

    print ""
    print "Two SSDP-style searches: NAS Scout's multicast worker (port 1900) and per-interface worker"
    print "(port 1530) both send the M-SEARCH, so every device answers twice. \"Via 1 alone\" is when"
    print "the first search's answers alone (port 1900; for the floor with 2 searches, its first"
    print "socket) held every device; \"via 2 alone\" the same for the second; medians over the rounds."
    if (spaced_seen) {
        print "With the spaced retry, the per-interface worker searches at once and the multicast worker"
        print "only where no answer came within 300 to 600 ms."
    }
    print ""
    print "| Mode | Devices | Client | Answers per round (median) | Devices first via 1 / via 2 (median) | All via 1 alone, ms | All via 2 alone, ms | All, ms |"
    print "|---|---|---|---|---|---|---|---|"
    for (b = 1; b <= nblocks; b++) {
        block = blocks[b]
        split(block, mn, SUBSEP)
        if (mn[1] == "broadcast")
            continue
        nc = split(clients_of(block), cl, " ")
        for (i = 1; i <= nc; i++) {
            key = block SUBSEP cl[i]
            firsts = "-"
            if (cl[i] ~ /^scout/)
                firsts = med(data[key SUBSEP "first_mc"]) " / " med(data[key SUBSEP "first_if"])
            via1 = (key SUBSEP "via1") in data ? ms(med(data[key SUBSEP "via1"])) : "-"
            via2 = (key SUBSEP "via2") in data ? ms(med(data[key SUBSEP "via2"])) : "-"
            printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", mode_name(mn[1]), mn[2],
                client_name(cl[i]), med(data[key SUBSEP "answers"]), firsts, via1, via2,
                ms(med(data[key SUBSEP "all"]))
        }
    }

    ns = 0
    for (b = 1; b <= nblocks; b++)
        if ((blocks[b] in softnet) && softnet[blocks[b]] > 0)
            ns += softnet[blocks[b]]
    print ""
    printf "Packets dropped by the kernel before reaching any socket (softnet backlog, whole machine) during the rounds: %d.\n", ns

    if (nend > 0) {
        print ""
        print "The end of a one-shot search: nasscout-cli without --timeout (ends once the 3 s answer window"
        print "has passed and no new device came for 1 s) against --timeout 11 on the same LAN. Times from"
        print "the program's start, ms (min / median / max over the runs); \"after the last\" is the time"
        print "to the end from the first record of the last device listed."
        print ""
        print "| Mode | Devices | Runs | Found without --timeout | Found with --timeout 11 | Last device arrived, ms | Ended, ms | Ended after the last, ms | Ended / --timeout 11's |"
        print "|---|---|---|---|---|---|---|---|---|"
        for (b = 1; b <= nend; b++) {
            eb = end_blocks[b]
            split(eb, mn, SUBSEP)
            ek = eb SUBSEP "cli_end"
            e11 = eb SUBSEP "cli_11"
            printf "| %s | %s | %d%s | %s | %s | %s | %s | %s | %s |\n", mode_name(mn[1]), mn[2],
                end_runs[ek], (end_failed[ek] > 0 ? " (" end_failed[ek] " failed to run)" : ""),
                triple(data[ek SUBSEP "found"]), triple(data[e11 SUBSEP "found"]),
                triple(data[ek SUBSEP "last"]), triple(data[ek SUBSEP "exit"]),
                triple(data[ek SUBSEP "after"]),
                ratio(med(data[ek SUBSEP "exit"]), med(data[e11 SUBSEP "exit"]))
        }
    }

    if (foot_cli != "" || foot_lib != "" || foot_win != "") {
        print ""
        print "| Program | Devices | Memory | CPU | Devices |"
        print "|---|---|---|---|---|"
        if (foot_cli != "")
            print foot_cli
        if (foot_lib != "")
            print foot_lib
        if (foot_win != "")
            print foot_win
    }
}
