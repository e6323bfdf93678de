#!/usr/bin/env python3
"""Checks that a PostScript job keeps to a language level.

    levelcheck.py LEVEL OUT.ps

Level 1 and 2 jobs run under Ghostscript after the jail prelude of their level (jail1.ps,
jail2.ps), which reports every operator or feature of a higher level the job uses; a level 1
job is also linted for level 2 tokens ("<<", "<~" and binary tokens) outside its %%BeginData
blocks. Exit status 0 when clean, 1 with violations (listed), 2 when Ghostscript cannot run.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def lint_level1(data):
    """Level 2 tokens of a level 1 job: a list of (byte offset, what) outside strings, comments
    and %%BeginData blocks."""
    found = []
    i = 0
    n = len(data)
    at_line_start = True
    while i < n:
        c = data[i]
        if at_line_start and data.startswith(b"%%BeginData", i):
            end = data.find(b"%%EndData", i)
            i = n if end < 0 else end
            continue
        at_line_start = False
        if c == 0x25:  # comment to the end of the line
            end = data.find(b"\n", i)
            end2 = data.find(b"\r", i)
            ends = [e for e in (end, end2) if e >= 0]
            i = min(ends) if ends else n
            continue
        if c in (0x0A, 0x0D):
            at_line_start = True
            i += 1
            continue
        if c == 0x28:  # literal string with nesting and escapes
            depth = 1
            i += 1
            while i < n and depth:
                b = data[i]
                if b == 0x5C:
                    i += 2
                    continue
                depth += 1 if b == 0x28 else -1 if b == 0x29 else 0
                i += 1
            continue
        if c == 0x3C:
            nxt = data[i + 1:i + 2]
            if nxt == b"<":
                found.append((i, "<<"))
                i += 2
                continue
            if nxt == b"~":
                found.append((i, "<~"))
                end = data.find(b"~>", i + 2)
                i = n if end < 0 else end + 2
                continue
            end = data.find(b">", i + 1)  # hexadecimal string
            i = n if end < 0 else end + 1
            continue
        if 128 <= c <= 159:
            found.append((i, "binary token %d" % c))
        i += 1
    return found


def run_jail(level, ps):
    """The violation lines Ghostscript printed running the job after the jail of its level."""
    jail = os.path.join(HERE, "jail%d.ps" % level)
    done = subprocess.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", "-q",
                           jail, ps], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300)
    out = done.stdout.decode("latin-1")
    return [line for line in out.splitlines() if "VIOLATION:" in line], done.returncode, out


def check(level, ps):
    """(violations, Ghostscript's status and output)."""
    problems = []
    status, out = 0, ""
    if level in (1, 2):
        lines, status, out = run_jail(level, ps)
        problems += lines
    if level == 1:
        with open(ps, "rb") as f:
            problems += ["LEVEL1 TOKEN at byte %d: %s" % hit for hit in lint_level1(f.read())]
    return problems, status, out


def main(argv):
    if len(argv) != 2 or argv[0] not in ("1", "2", "3"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        problems, status, out = check(int(argv[0]), argv[1])
    except (OSError, subprocess.TimeoutExpired) as e:
        print("levelcheck: %s" % e, file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if status != 0:
        print("levelcheck: Ghostscript ended with %d\n%s" % (status, out[-400:]))
        return 1
    print("levelcheck: %s" % ("FAIL" if problems else "pass"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
