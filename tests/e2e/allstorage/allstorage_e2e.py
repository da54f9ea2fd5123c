#!/usr/bin/env python3
"""End-to-end cases of nasscout-cli --all-storage on the storage LAN (tests/net/storage-lan).

allstorage_e2e.py CASE CLI EXPECTED.json: runs the finder with and without --all-storage and
checks the rows against EXPECTED.json, a list of boxes: {"name", "address", "model",
"found_by", "log_in", "my_storage"} for each box that must be listed once, "absent": [names]
for those that must not be, and "vendors": [ids] for the five vendors' devices that come
first. Every wait has a deadline. Exit status 0 when the case holds, 1 with a reason.
"""
import json
import subprocess
import sys

SEARCH = ["--timeout", "3", "--no-remember"]


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def run_cli(cli, args):
    return subprocess.run([cli] + args, capture_output=True, text=True, timeout=60)


def rows_by_name(array):
    rows = {}
    for row in array:
        if "found_by" in row:
            check(row["name"] not in rows, "%r is listed twice: %r" % (row["name"], array))
            rows[row["name"]] = row
    return rows


def case_listed(cli, expected):
    run = run_cli(cli, ["--all-storage", "--json"] + SEARCH)
    check(run.returncode == 0, "exit %d, stderr %r" % (run.returncode, run.stderr))
    array = json.loads(run.stdout)
    vendors = [row.get("id") for row in array if "found_by" not in row]
    check(sorted(vendors) == sorted(expected["vendors"]),
          "vendors' devices %r, expected %r" % (vendors, expected["vendors"]))
    # The vendors' devices come first, with their keys as without the option.
    first_other = next((i for i, row in enumerate(array) if "found_by" in row), len(array))
    check(all("found_by" in row for row in array[first_other:]),
          "a vendor's device after the other storage: %r" % array)
    rows = rows_by_name(array)
    for box in expected["boxes"]:
        row = rows.get(box["name"])
        check(row is not None, "%r not listed: %r" % (box["name"], array))
        for key, value in box.items():
            check(row[key] == value, "%r: %s is %r, expected %r" % (box["name"], key, row[key], value))
    for name in expected.get("absent", []):
        check(name not in rows, "%r is listed: %r" % (name, rows.get(name)))
    check(len(rows) == len(expected["boxes"]),
          "%d rows of other storage, expected %d: %r" % (len(rows), len(expected["boxes"]), sorted(rows)))
    print("found by protocol:")
    for name, row in rows.items():
        print("  %-12s %-24s %-12s %s  log_in=%s my_storage=%s" % (
            name, row["address"], row["model"], ",".join(row["found_by"]), row["log_in"],
            row["my_storage"]))


def case_default_unchanged(cli, expected):
    # Without the option: the vendors' list only, in both forms.
    plain = run_cli(cli, ["--json"] + SEARCH)
    check(plain.returncode == 0, "exit %d, stderr %r" % (plain.returncode, plain.stderr))
    array = json.loads(plain.stdout)
    check(all("found_by" not in row for row in array), "other storage without the option: %r" % array)
    check(sorted(row["id"] for row in array) == sorted(expected["vendors"]), "list %r" % array)
    names = {b["name"] for b in expected["boxes"]}
    table = run_cli(cli, SEARCH)
    check(table.returncode == 0, "exit %d" % table.returncode)
    for name in names:
        check(name not in table.stdout, "%r in the table without the option:\n%s" % (name, table.stdout))
    check(table.stdout.splitlines()[0].split()[:3] == ["HOST", "IP", "TYPE"], table.stdout)
    # With it, the vendors' table comes first, unchanged; the other storage after a blank line.
    both = run_cli(cli, ["--all-storage"] + SEARCH)
    check(both.returncode == 0, "exit %d" % both.returncode)
    vendors_part, sep, others = both.stdout.partition("\n\n")
    check(sep == "\n\n", "no second table:\n%s" % both.stdout)
    # Host, address and id of each row (the firmware cell depends on which of the two
    # protocols' answers came last, in either run).
    def keys(text):
        return sorted((r.split()[0], r.split()[1], r.split()[-1]) for r in text.splitlines())
    check(keys(vendors_part) == keys(table.stdout),
          "the vendors' table changed:\n%s\n---\n%s" % (vendors_part, table.stdout))
    check(others.splitlines()[0].split() == ["NAME", "ADDRESS", "MODEL", "FOUND-BY"], others)
    for name in names:
        check(name in others, "%r not in the second table:\n%s" % (name, others))


def case_no_daemon(cli, expected):
    # No Avahi daemon: a line says so, and the other protocols' boxes are listed all the same.
    run = run_cli(cli, ["--all-storage", "--json"] + SEARCH)
    check(run.returncode == 0, "exit %d, stderr %r" % (run.returncode, run.stderr))
    check("the Avahi daemon is not running" in run.stderr, "stderr %r" % run.stderr)
    rows = rows_by_name(json.loads(run.stdout))
    for box in expected["boxes"]:
        if "dns-sd" in box["found_by"] and len(box["found_by"]) == 1:
            check(box["name"] not in rows, "%r listed without a daemon" % box["name"])
        else:
            check(box["name"] in rows, "%r not listed: %r" % (box["name"], sorted(rows)))
            check("dns-sd" not in rows[box["name"]]["found_by"], repr(rows[box["name"]]))


def case_diagnose(cli, expected):
    # --diagnose --all-storage: the report ends with what each protocol did; no daemon is a
    # warning there.
    text = run_cli(cli, ["--diagnose", "--all-storage", "--timeout", "3"])
    _, sep, section = text.stdout.partition("\nOther storage (--all-storage)\n")
    check(sep != "", "no section of its own:\n%s" % text.stdout)
    for start in ("  UPnP: ", "  WS-Discovery: ", "  WARNING  DNS-SD: not searched: the Avahi"):
        check(any(line.startswith(start) for line in section.splitlines()),
              "no line %r in:\n%s" % (start, section))
    report = json.loads(run_cli(cli, ["--diagnose", "--all-storage", "--json", "--timeout", "3"]).stdout)
    other = report["all_storage"]
    check(any("Avahi daemon is not running" in p for p in other["problems"]), repr(other))
    names = sorted(b["name"] for b in other["boxes"])
    wanted = sorted(b["name"] for b in expected["boxes"] if b["found_by"] != ["dns-sd"])
    check(names == wanted, "boxes %r, expected %r" % (names, wanted))


CASES = {"listed": case_listed, "default_unchanged": case_default_unchanged,
         "no_daemon": case_no_daemon, "diagnose": case_diagnose}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print("usage: allstorage_e2e.py {%s} CLI EXPECTED.json" % ",".join(CASES), file=sys.stderr)
        return 2
    with open(sys.argv[3]) as f:
        expected = json.load(f)
    try:
        CASES[sys.argv[1]](sys.argv[2], expected)
    except CaseFailed as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
