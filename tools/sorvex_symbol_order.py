#!/usr/bin/env python3
"""Writes the link order of libsorvex.so's functions from callgrind profiles of conversions: the
functions that ran, one mangled name a line, for the linker's symbol ordering file. Those most
documents run come first (hottest first among equals), so that a conversion's code sits in the
front of .text instead of among functions only a few documents need; grouped there they keep
the pages a conversion touches few.

    valgrind --tool=callgrind --demangle=no --compress-strings=no --callgrind-out-file=cg.N \\
        build/bench/tools/sorvex-convert --level 3 DOC /dev/null       (for a few dozen documents)
    tools/sorvex_symbol_order.py cg.* > frame/exports/sorvex.order

Names the link no longer has are skipped by the linker; functions added since the profiles were
taken just land after the ordered ones.
"""

import collections
import re
import sys


def ours(ob, fn, library):
    """Whether a profiled function is one to order. Callgrind names no object ("???") for the
    library's functions outside its main .text: cold functions and the cold parts split off hot
    ones (NAME.cold) in .text.unlikely, static initialisers in .text.startup. A job runs some of
    them (raises, landing pads, start-up), so they are ordered too and those that run sit
    together at the front of their section. Names the library lacks are skipped by the linker."""
    if not fn or fn.startswith("0x"):
        return False
    return bool(ob) and (ob.endswith(library) or ob == "???")


def costs(path, library="libsorvex.so"):
    """Self cost per function of the library in one callgrind file."""
    found = collections.Counter()
    names = {}
    ob = fn = None
    in_call = False
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        key, _, value = line.partition("=")
        if key in ("ob", "fn", "fl", "fi", "fe", "cob", "cfn", "cfl", "cfi"):
            # Compressed names: "(id) name" the first time, "(id)" after.
            m = re.match(r"\((\d+)\)(?: (.*))?$", value)
            if m:
                ident = (key.lstrip("c"), m.group(1))
                if m.group(2) is not None:
                    names[ident] = m.group(2)
                value = names.get(ident, "")
            if key == "ob":
                ob = value
            elif key == "fn":
                fn = value
                in_call = False
            elif key == "calls":
                in_call = True
            continue
        if line.startswith("calls="):
            in_call = True
            continue
        if line[:1].isdigit() or line[:1] in "+-*":
            if in_call:
                in_call = False  # the inclusive cost line of a call
                continue
            parts = line.split()
            if len(parts) >= 2 and ours(ob, fn, library):
                found[fn] += int(parts[1])
    return found


def main(paths):
    total = collections.Counter()
    documents = collections.Counter()
    for path in paths:
        found = costs(path)
        total.update(found)
        documents.update(found.keys())
    for name in sorted(total, key=lambda n: (-documents[n], -total[n], n)):
        print(name)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
