# micro-table.awk - turns Google Benchmark CSV output (--benchmark_format=csv, run with
# --benchmark_repetitions) into Markdown tables: min / median / max of the repetitions and the
# ratio of each case to its baseline measured in the same run.
#
#   awk -v part=parsers -f micro-table.awk parsers.csv
#   awk -v part=registry -f micro-table.awk registry.csv
#
# parsers: every parser case that has a baseline of the same name (BM_ParseBroadcastAnswer/X
# beside BM_BaselineBroadcastMemmem/X, BM_ParseSsdpMessage/X beside BM_BaselineSsdpStrstr/X),
# then the log line cases. registry: every case whose name has a "/N" argument; the case whose
# name contains "Hash" (the hash-index baseline) is the baseline of the other cases with the
# same N.
# Plain POSIX awk (mawk).

# Splits one CSV line into col[1..n]; quoted fields may hold commas. Returns n.
function csv(line,    n, i, c, field, quoted) {
    n = 0
    field = ""
    quoted = 0
    for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (quoted) {
            if (c == "\"") {
                if (substr(line, i + 1, 1) == "\"") {
                    field = field "\""
                    i++
                } else
                    quoted = 0
            } else
                field = field c
        } else if (c == "\"")
            quoted = 1
        else if (c == ",") {
            col[++n] = field
            field = ""
        } else
            field = field c
    }
    col[++n] = field
    return n
}

function sortv(n,    i, j, x) {
    for (i = 2; i <= n; i++) {
        x = v[i]
        for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--)
            v[j + 1] = v[j]
        v[j + 1] = x
    }
}

function load(list,    n) {
    n = split(list, v, " ")
    sortv(n)
    return n
}

function median_of(list,    n) {
    n = load(list)
    if (n == 0)
        return ""
    return n % 2 == 1 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}

# A time in ns shown in a readable unit, three significant figures.
function show(ns) {
    if (ns == "")
        return "-"
    if (ns >= 1e6)
        return sprintf("%.3g ms", ns / 1e6)
    if (ns >= 1e3)
        return sprintf("%.3g µs", ns / 1e3)
    return sprintf("%.3g ns", ns)
}

function triple(list,    n) {
    n = load(list)
    if (n == 0)
        return "-"
    return show(v[1]) " / " show(n % 2 == 1 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) \
        " / " show(v[n])
}

function ratio(a, b) {
    if (a == "" || b == "" || b + 0 == 0)
        return "-"
    return sprintf("%.2f", a / b)
}

BEGIN {
    scale["ns"] = 1
    scale["us"] = 1e3
    scale["ms"] = 1e6
    scale["s"] = 1e9
}

# The header names the columns; the counters come after the fixed ones.
/^name,/ {
    nh = csv($0)
    for (i = 1; i <= nh; i++)
        at[col[i]] = i
    next
}

nh > 0 {
    csv($0)
    name = col[at["name"]]
    if (name ~ /_(mean|median|stddev|cv)$/)
        next
    if (("error_occurred" in at) && col[at["error_occurred"]] == "true") {
        errors[name] = col[at["error_message"]]
        if (!(name in seen)) {
            seen[name] = 1
            names[++count] = name
        }
        next
    }
    ns = col[at["real_time"]] * scale[col[at["time_unit"]]]
    times[name] = (name in times) ? times[name] " " ns : ns
    if ("allocs_per_parse" in at && col[at["allocs_per_parse"]] != "")
        allocs[name] = col[at["allocs_per_parse"]]
    if (!(name in seen)) {
        seen[name] = 1
        names[++count] = name
    }
}

END {
    if (count == 0) {
        print "(no benchmark results)"
        exit
    }
    if (part == "parsers") {
        print "| Parse | Time per parse (min / median / max) | Baseline | Baseline time (min / median / max) | Median / baseline's | Heap allocations per parse |"
        print "|---|---|---|---|---|---|"
        for (i = 1; i <= count; i++) {
            name = names[i]
            base = ""
            if (name ~ /^BM_ParseBroadcastAnswer\//) {
                base = name
                sub(/^BM_ParseBroadcastAnswer/, "BM_BaselineBroadcastMemmem", base)
                what = "memmem of the 4 keys"
            } else if (name ~ /^BM_ParseSsdpMessage\//) {
                base = name
                sub(/^BM_ParseSsdpMessage/, "BM_BaselineSsdpStrstr", base)
                what = "strstr chain of the headers"
            }
            if (base == "" || !(base in times))
                continue
            printf "| %s | %s | %s | %s | %s | %s |\n", name, triple(times[name]), what,
                triple(times[base]), ratio(median_of(times[name]), median_of(times[base])),
                (name in allocs) ? allocs[name] : "-"
        }
        for (i = 1; i <= count; i++)
            if (names[i] ~ /^BM_LogLine/)
                printf "| %s (one log line) | %s | - | - | - | - |\n", names[i], triple(times[names[i]])
    } else {
        print "| Case | Devices | Time per round (min / median / max) | Baseline | Baseline time (min / median / max) | Median / baseline's |"
        print "|---|---|---|---|---|---|"
        for (i = 1; i <= count; i++) {
            split(names[i], parts, "/")
            if (names[i] ~ /Hash/)
                baseline[parts[2]] = names[i]
        }
        for (i = 1; i <= count; i++) {
            name = names[i]
            split(name, parts, "/")
            if (name ~ /Hash/)
                continue
            if (name in errors) {
                printf "| %s | %s | error: %s | - | - | - |\n", parts[1], parts[2], errors[name]
                continue
            }
            base = (parts[2] in baseline) ? baseline[parts[2]] : ""
            printf "| %s | %s | %s | %s | %s | %s |\n", parts[1], parts[2], triple(times[name]),
                base == "" ? "-" : base, base == "" ? "-" : triple(times[base]),
                base == "" ? "-" : ratio(median_of(times[name]), median_of(times[base]))
        }
    }
}
