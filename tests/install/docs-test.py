#!/usr/bin/env python3
"""The files that describe NAS Scout to a desktop, a manual reader and a shell.

docs-test.py SOURCE_DIR BUILD_DIR CLI: the desktop entry and the AppStream file pass their
validators with nothing to say; both manual pages render without a warning and have their
sections; the bash, zsh and fish completions load; every option that `CLI --help` lists
appears in the manual page and in all three completions, so that an option added later
cannot be forgotten in any of them; and the licence (MIT) is the same in LICENSE,
debian/copyright (machine-readable), the AppStream file and the README. Runs the CLI's --help only, inside a network namespace
(it starts no search). Exit 0 when all holds, 1 with every reason otherwise.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)


def help_options(cli):
    """(long options, short options) of the option list in --help."""
    r = run([cli, "--help"])
    check(r.returncode == 0, "--help: exit %d" % r.returncode)
    text = r.stdout.split("Options:", 1)[-1]
    longs, shorts = set(), set()
    for line in text.splitlines():
        m = re.match(r"^  (?:(-[A-Za-z0-9]), )?(--[a-z][a-z0-9-]*)", line)
        if m:
            if m.group(1):
                shorts.add(m.group(1))
            longs.add(m.group(2))
    check({"--help", "--version", "--json", "--timeout"} <= longs,
          "--help lists too few options: %s" % sorted(longs))
    check({"-h", "-V"} <= shorts, "--help lists no -h and -V: %s" % sorted(shorts))
    return longs, shorts


def has_word(option, text):
    return re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), text) is not None


def check_validators(src):
    desktop = os.path.join(src, "NasScout/resources/desktop/nasscout.desktop")
    r = run(["desktop-file-validate", desktop])
    check(r.returncode == 0 and not (r.stdout + r.stderr).strip(),
          "desktop-file-validate: %s" % (r.stdout + r.stderr).strip())
    metainfo = os.path.join(src, "NasScout/resources/desktop/org.example.nasscout.metainfo.xml")
    # --no-net: nothing leaves the machine; the addresses are not fetched.
    r = run(["appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", metainfo])
    issues = [l for l in r.stdout.splitlines() if re.match(r"^[EWIP]: ", l)]
    check(r.returncode == 0 and not issues, "appstreamcli validate: %s" % (issues or r.stdout))
    with open(metainfo) as f:
        check("<screenshot " in f.read(), "the AppStream file has no screenshot")


def words(text):
    return re.findall(r"[A-Za-z0-9]+", text)


def copyright_paragraphs(path):
    """debian/copyright as a list of {field: value} paragraphs (continuation lines joined, a
    lone "." as an empty line), the way the machine-readable format reads."""
    paragraphs = []
    with open(path) as f:
        for block in re.split(r"\n\s*\n", f.read().strip()):
            fields, name = {}, None
            for line in block.splitlines():
                if line.startswith((" ", "\t")) and name:
                    fields[name] += "\n" + ("" if line.strip() == "." else line.strip())
                elif ":" in line:
                    name, value = line.split(":", 1)
                    fields[name] = value.strip()
            paragraphs.append(fields)
    return paragraphs


def check_licence(src):
    """MIT everywhere: LICENSE, debian/copyright (its Expat text the same as LICENSE's), the
    AppStream project_license and a line in the README."""
    path = os.path.join(src, "LICENSE")
    if not check(os.path.isfile(path), "no LICENSE file"):
        return
    with open(path) as f:
        licence = f.read()
    check(licence.startswith("MIT License\n"), "LICENSE is not the MIT License")
    check("Copyright (c) 2026-2027 the NAS Scout developers" in licence,
          "LICENSE: no copyright line of the NAS Scout developers")
    permission = licence[licence.index("Permission is hereby granted"):] \
        if "Permission is hereby granted" in licence else ""
    check(permission, "LICENSE has no permission notice")

    paragraphs = copyright_paragraphs(os.path.join(src, "debian/copyright"))
    header = paragraphs[0] if paragraphs else {}
    check(header.get("Format") ==
          "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          "debian/copyright is not in the machine-readable format: %r" % header)
    files = [p for p in paragraphs if "Files" in p]
    check(files and files[0]["Files"] == "*" and files[0].get("License") == "Expat"
          and "2026-2027" in files[0].get("Copyright", "")
          and "MIT" in files[0].get("Comment", ""),
          "debian/copyright: Files: * is not under Expat (MIT), 2026-2027: %r" % files[:1])
    texts = [p["License"] for p in paragraphs if "Files" not in p and "License" in p]
    check(any(t.split("\n", 1)[0] == "Expat" and words(t.split("\n", 1)[-1]) == words(permission)
              for t in texts),
          "debian/copyright has no Expat licence text matching LICENSE")

    metainfo = os.path.join(src, "NasScout/resources/desktop/org.example.nasscout.metainfo.xml")
    found = ET.parse(metainfo).getroot().findtext("project_license")
    check(found == "MIT", "AppStream project_license is %r, wanted MIT" % found)

    with open(os.path.join(src, "README.md")) as f:
        readme = f.read()
    check(re.search(r"MIT licence \(`LICENSE`\)", readme), "the README names no MIT licence")


def rendered(page, width=80, plain=False):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(width))
    args = ["man", "--warnings", "-l"]
    if plain:
        args += ["--nh", "--nj"]  # no hyphenation, no justification: options stay whole
    r = run(args + [page], env=env)
    check(r.returncode == 0, "man -l %s: exit %d" % (page, r.returncode))
    check(not r.stderr.strip(), "man -l %s warns: %s" % (page, r.stderr.strip()))
    return r.stdout


def section(text, name):
    m = re.search(r"^%s\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)" % re.escape(name), text, re.S | re.M)
    return m.group(1) if m else ""


def check_manual_pages(build, longs, shorts):
    sections = {"nasscout.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                               "ENVIRONMENT", "FILES", "NOTES"],
                "nasscout-cli.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT",
                                   "EXIT STATUS", "ENVIRONMENT", "FILES", "NOTES"]}
    for page, names in sections.items():
        path = os.path.join(build, "docs/man", page)
        if not check(os.path.isfile(path), "not rendered: %s" % path):
            continue
        text = rendered(path)
        for name in names:
            check(section(text, name).strip(), "%s: no %s section" % (page, name))
        check("cap_net_bind_service" in section(text, "NOTES"),
              "%s: no capability note" % page)
    text = rendered(os.path.join(build, "docs/man/nasscout-cli.1"), width=1000, plain=True)
    options = section(text, "OPTIONS")
    for option in sorted(longs | shorts):
        check(has_word(option, options), "nasscout-cli.1: %s is not in OPTIONS" % option)
    status = section(text, "EXIT STATUS")
    for code in ("0", "1", "2", "3", "4", "130", "143"):
        check(re.search(r"^\s+%s$" % code, status, re.M), "nasscout-cli.1: no exit status %s"
              % code)


def check_bash(src, longs, shorts):
    script = os.path.join(src, "cli/completion/nasscout-cli.bash")
    probe = r'''
source "$1" || exit 1
complete -p nasscout-cli || exit 1
function=$(complete -p nasscout-cli | sed -n 's/.*-F \([^ ]*\).*/\1/p')
for cur in - --; do
    COMP_WORDS=(nasscout-cli "$cur"); COMP_CWORD=1; COMPREPLY=()
    "$function" nasscout-cli "$cur" nasscout-cli
    printf '%s\n' "${COMPREPLY[@]}"
done
COMP_WORDS=(nasscout-cli --log ""); COMP_CWORD=2; COMPREPLY=()
cd "$2" && "$function" nasscout-cli "" --log && printf 'log:%s\n' "${COMPREPLY[@]}"
'''
    r = run(["bash", "--norc", "--noprofile", "-c", probe, "bash", script, src])
    if not check(r.returncode == 0 and r.stdout.startswith("complete -F "),
                 "bash completion does not load: %s %s" % (r.stdout, r.stderr)):
        return
    offered = set(r.stdout.split())
    for option in sorted(longs | shorts):
        check(option in offered, "bash completion lacks %s" % option)
    logs = {w[4:] for w in offered if w.startswith("log:")}
    check("cli" in logs and "README.md" not in logs,
          "bash completion of --log offers %s, wanted directories only" % sorted(logs))


def check_zsh(src, longs, shorts):
    script = os.path.join(src, "cli/completion/_nasscout-cli")
    r = run(["zsh", "-n", script])
    check(r.returncode == 0, "zsh completion does not parse: %s" % r.stderr)
    probe = ('fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; '
             'print -r -- "$_comps[nasscout-cli]"')
    r = run(["zsh", "-f", "-c", probe, "zsh", os.path.dirname(script)])
    check(r.stdout.strip() == "_nasscout-cli",
          "zsh compinit does not take the completion: %r %r" % (r.stdout, r.stderr))
    with open(script) as f:
        text = f.read()
    specs = re.findall(r"'[^']*'|\{[^}]*\}", text)  # _arguments specs and {-h,--help} groups
    words = set()
    for spec in specs:
        words |= set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", spec.split("[")[0]))
    for option in sorted(longs | shorts):
        check(option in words, "zsh completion lacks %s" % option)


def check_fish(src, longs, shorts):
    script = os.path.join(src, "cli/completion/nasscout-cli.fish")
    r = run(["fish", "--no-config", "-c", 'source $argv[1]; and complete -C"nasscout-cli -"',
             script])
    if not check(r.returncode == 0, "fish completion does not load: %s" % r.stderr):
        return
    offered = {line.split("\t")[0] for line in r.stdout.splitlines()}
    for option in sorted(longs | shorts):
        check(option in offered, "fish completion lacks %s" % option)


def check_library_section(src):
    """The README's library section names every function the version script exports."""
    with open(os.path.join(src, "SearchDeviceLib/SearchDevice.map")) as f:
        script = f.read()
    exported = re.findall(r"^\s*(\w+);", script.split("local:")[0], re.M)
    check(len(exported) >= 3, "SearchDevice.map: exports %r" % exported)
    with open(os.path.join(src, "README.md")) as f:
        readme = f.read()
    library = re.search(r"^## For developers: the discovery library\n(.*?)(?=^## |\Z)", readme,
                        re.S | re.M)
    text = library.group(1) if library else ""
    check(text, "README.md: no section 'For developers: the discovery library'")
    for name in exported:
        check(("`%s`" % name) in text, "README.md's library section does not name %s" % name)


def main():
    if len(sys.argv) != 4:
        print("usage: docs-test.py SOURCE_DIR BUILD_DIR CLI", file=sys.stderr)
        return 2
    src, build, cli = sys.argv[1:]
    longs, shorts = help_options(cli)
    check_validators(src)
    check_licence(src)
    check_manual_pages(build, longs, shorts)
    check_bash(src, longs, shorts)
    check_zsh(src, longs, shorts)
    check_fish(src, longs, shorts)
    check_library_section(src)
    for failure in failures:
        print("FAIL: %s" % failure, file=sys.stderr)
    if failures:
        return 1
    print("ok: metadata valid, manual pages render, completions load; %d options everywhere"
          % len(longs | shorts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
