#!/usr/bin/env python3
"""End-to-end cases of nasscout-cli's reach: --target, --interface and --diagnose.

Run inside the sandbox LAN (tests/net/sandbox ... -- cli_reach_e2e.py CASE CLI). Every wait has
a deadline. Exit status 0 when the case holds, 1 with a reason otherwise, 77 when a tool the
case needs is missing. nftables rules are made only in the sandbox's own host namespace, which
the sandbox removes with everything in it.
"""
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys

from cli_e2e import EXPECTED, CaseFailed, check, for_nobody, run_case, run_cli, shell_word

ROUTED_ID = "e2e-routed"
LOCAL_ID = "e2e-local"


class Skip(Exception):
    pass


def listed(cli, args, timeout=4):
    """The devices of one --json search, by id."""
    r = run_cli(cli, ["--json", "--timeout", str(timeout)] + args, timeout=60)
    check(r.returncode in (0, 1), "%s: exit %d, stderr %r" % (args, r.returncode, r.stderr[-2000:]))
    return {d["id"]: d for d in json.loads(r.stdout)}


def nft(*args):
    if shutil.which("nft") is None:
        raise Skip("nft (nftables) is not installed; run scripts/install-deps")
    subprocess.run(["nft"] + list(args), check=True, timeout=10)


@contextlib.contextmanager
def nft_table(name, chain_rules):
    """A table of this namespace with one output chain, removed afterwards."""
    nft("add", "table", "inet", name)
    try:
        nft("add", "chain", "inet", name, "out",
            "{ type filter hook output priority 0; policy accept; }")
        for rule in chain_rules:
            nft("add", "rule", "inet", name, "out", *rule.split())
        yield
    finally:
        subprocess.run(["nft", "delete", "table", "inet", name], timeout=10)


def nft_counters(name):
    """The packet counts of the table's rules, in rule order."""
    out = subprocess.run(["nft", "-j", "list", "table", "inet", name], check=True,
                         capture_output=True, timeout=10).stdout
    counts = []
    for item in json.loads(out)["nftables"]:
        rule = item.get("rule")
        if rule:
            counts += [e["counter"]["packets"] for e in rule["expr"] if "counter" in e]
    return counts


# --- --target ------------------------------------------------------------------------------

def case_target(cli):
    """Behind a router no broadcast or multicast arrives: without --target the device there is
    not listed; with its address, or with its /24, it is, with the address it answered from.
    The sweep of the /24 asks every host address of it and nothing outside it."""
    for args, routed in [([], False), (["--target", "10.77.3.10"], True)]:
        devices = listed(cli, args)
        check(LOCAL_ID in devices, "%s: the local device is missing: %s" % (args, sorted(devices)))
        check((ROUTED_ID in devices) == routed,
              "%s: routed device listed: %s" % (args, ROUTED_ID in devices))
        if routed:
            d = devices[ROUTED_ID]
            check(d["ip"] == "10.77.3.10" and d["from"] == "10.77.3.10", "routed: %r" % d)

    # Counters on what leaves for the discovery ports: inside the block, outside it (other than
    # the group and the broadcast addresses the search uses anyway), its network and broadcast.
    rules = ["udp dport { 68, 1900 } ip daddr 10.77.3.0/24 counter",
             "udp dport { 68, 1900 } ip daddr != { 10.77.3.0/24, 239.143.255.250, "
             "255.255.255.255, 10.77.1.255, 10.77.2.255 } counter",
             "udp dport { 68, 1900 } ip daddr { 10.77.3.0, 10.77.3.255 } counter"]
    with nft_table("nasscout_e2e_sweep", rules):
        devices = listed(cli, ["--target", "10.77.3.0/24"])
        inside, outside, edges = nft_counters("nasscout_e2e_sweep")
    check(ROUTED_ID in devices and LOCAL_ID in devices, "/24: listed %s" % sorted(devices))
    check(inside >= 254, "/24: only %d datagrams to the block's 254 addresses" % inside)
    check(outside == 0, "/24: %d unicast datagrams left the block" % outside)
    check(edges == 0, "/24: %d datagrams to the block's network or broadcast address" % edges)


# --- --interface ---------------------------------------------------------------------------

def case_interface(cli):
    """--interface limits the search to the interfaces named: a device reachable only on the
    other interface is not listed."""
    accepted = {i: e[0] for i, e in EXPECTED.items()}
    for names in (["lan1"], ["lan2"], ["lan1", "lan2"]):
        args = [a for n in names for a in ("--interface", n)]
        devices = listed(cli, args)
        subnets = tuple("10.77.%s." % n[-1] for n in names)
        want = {i for i, ip in accepted.items() if ip.startswith(subnets)}
        check(set(devices) == want, "%s: listed %s, expected %s"
              % (names, sorted(devices), sorted(want)))


def case_interface_unknown(cli):
    """An interface that is not there: exit 2, one line naming it and listing those there are."""
    r = run_cli(cli, ["--json", "--interface", "lan1", "--interface", "eth9"], timeout=30)
    check(r.returncode == 2, "exit %d" % r.returncode)
    check(r.stdout == b"", "stdout %r" % r.stdout)
    lines = r.stderr.decode().splitlines()
    check(len(lines) == 1, "stderr %r" % r.stderr)
    for words in ("'eth9'", "--interface", "lan1 (10.77.1.1)", "lan2 (10.77.2.1)",
                  "lo (127.0.0.1)", "--help"):
        check(words in lines[0], "%r not in %r" % (words, lines[0]))


# --- --diagnose ----------------------------------------------------------------------------

@contextlib.contextmanager
def holding(port):
    """A socket of this process bound to the port, as another program would hold it."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", port))
    try:
        yield
    finally:
        sock.close()


# name -> (sandbox set-up, run as nobody, the code named, its severity, the problems there may
# be (exactly), words in the text and the finding; {cli_word} is the program's real path as
# the hint writes it for the shell, {pid} this process's)
DIAGNOSE = {
    "no_privilege": (contextlib.nullcontext, True, "no-port-67-privilege", "problem",
                     {"no-port-67-privilege"},
                     ["Broadcast search unavailable: no permission for port 67",
                      "sudo setcap cap_net_bind_service=+ep {cli_word}"]),
    "port_67_held": (lambda: holding(67), False, "port-67-in-use", "problem", {"port-67-in-use"},
                     ["port 67 is held by python3 (pid {pid})"]),
    "port_1900_held": (lambda: holding(1900), False, "port-1900-in-use", "warning", set(),
                       ["port 1900 is held by python3 (pid {pid})",
                        "Answers to the search still arrive through the other workers"]),
    "firewall": (lambda: nft_table("nasscout_e2e_drop", ['oifname != "lo" meta l4proto udp drop']),
                 False, "send-refused", "problem", {"send-refused"},
                 ["Search blocked: the firewall refuses outgoing UDP", "Operation not permitted"]),
    "other_vendor": (contextlib.nullcontext, False, "vendor-not-accepted", "warning", set(),
                     ["devices answered but of a vendor not supported", "ACMENAS", "QEVX",
                      "onas at 10.77.1.20", "nnas at 10.77.1.21"]),
    "nothing": (contextlib.nullcontext, False, "nothing-answered", "warning", set(),
                ["No storage device answered", "nasscout-cli --target ADDRESS"]),
}


def diagnose_case(name):
    setup, as_nobody, code, severity, problems, words = DIAGNOSE[name]

    def case(cli):
        with contextlib.ExitStack() as stack:
            cli, prefix = stack.enter_context(for_nobody(cli)) if as_nobody else (cli, [])
            program = os.path.realpath(cli)
            subst = {"cli": program, "cli_word": shell_word(program), "pid": os.getpid()}
            words_here = [w.format(**subst) for w in words]
            with setup():
                j = subprocess.run(prefix + [cli, "--diagnose", "--json", "--timeout", "2"],
                                   capture_output=True, timeout=60)
                t = subprocess.run(prefix + [cli, "--diagnose", "--timeout", "2"],
                                   capture_output=True, timeout=60)
        lines = j.stdout.decode().splitlines()
        check(len(lines) == 1, "--json: not one line: %r" % j.stdout[-2000:])
        report = json.loads(lines[0])
        check(j.returncode == (0 if report["devices"] else 1),
              "--json: exit %d with %d devices" % (j.returncode, len(report["devices"])))
        findings = {f["code"]: f for f in report["findings"]}
        check(code in findings, "--json: no %s in %s" % (code, sorted(findings)))
        check(findings[code]["severity"] == severity, "--json: %r" % findings[code])
        found_problems = {c for c, f in findings.items() if f["severity"] == "problem"}
        check(found_problems == problems, "--json: problems %s, expected %s"
              % (sorted(found_problems), sorted(problems)))
        said = findings[code]["summary"] + "\n" + findings[code]["detail"]
        text = t.stdout.decode()
        check(t.returncode == j.returncode, "text: exit %d" % t.returncode)
        flat = " ".join(text.split())  # the text report wraps its lines
        check(" ".join(findings[code]["summary"].split()) in flat, "text lacks %r:\n%s"
              % (findings[code]["summary"], text))
        for w in words_here:
            check(w in said, "--json: %r not in %r" % (w, said))
            check(w in flat, "text: %r not in\n%s" % (w, text))
        check(report["program"] == subst["cli"], "program %r" % report["program"])
    case.__doc__ = "--diagnose names the cause (%s) in words and in --json." % code
    return case


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({"diagnose_" + name: diagnose_case(name) for name in DIAGNOSE})


def main():
    return run_case(CASES, (subprocess.TimeoutExpired, subprocess.CalledProcessError,
                            json.JSONDecodeError), skip=Skip)


if __name__ == "__main__":
    sys.exit(main())
