#!/usr/bin/env python3
"""Writes the link order of libsorvex.so's functions from callgrind profiles of conversions: the
functions that ran, one mangled name a line, for the linker's symbol ordering file.

The kernel maps the 64 KiB of a library around each page a process touches, so what a conversion
costs is the number of 64 KiB windows its code falls in. Functions are grouped by the set of
profiled documents that ran them; the groups follow each other by how many documents that is,
most first (the largest total cost first among equals), and a group's functions by cost. Code
every conversion runs is packed at the front of .text, and a function few documents run sits
beside the others of the same documents instead of among those of other documents, where it
would cost each of them a window of its own.

    valgrind --tool=callgrind --demangle=no --compress-strings=no --callgrind-out-file=cg.N \\
        build/bench/tools/sorvex-convert --level 3 DOC /dev/null
    tools/sorvex_symbol_order.py cg.* > frame/exports/sorvex.order

Profile the sweep's documents and a spread of others (`convert_sweep_bench --full` lists them;
a hundred or more), so that the order is not fitted to a few. Profiles with instruction
positions (--dump-instr=yes) are read as well. FreeType, linked from its archive, has a section
per module: naming one of its functions places the whole module. Names the link no longer has
are skipped by the linker; functions added since the profiles were taken land after the ordered
ones.

    tools/sorvex_symbol_order.py --library build/bench/lib/libsorvex.so cg.* > ...

also orders the read-only data (each datum has a section of its own) that the instructions that
ran refer to, grouped the same way, after the functions; it needs profiles with instruction
positions (--dump-instr=yes) of that very build, and objdump and nm. String literals sit in
merged sections, which no symbol orders.
"""

import bisect
import collections
import re
import subprocess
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


def costs(path, library="libsorvex.so", addresses=None):
    """Self cost per function of the library in one callgrind file. With addresses (a dict), the
    instruction addresses that ran under each object ("???" or the library) are added to it, for
    profiles with instruction positions."""
    found = collections.Counter()
    names = {}
    ob = fn = None
    in_call = False
    cost_field = 1  # after the positions ("line", or "instr line")
    instr = False
    last = 0
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("positions:"):
            cost_field = len(line.split()) - 1
            instr = "instr" in line.split()
            continue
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
            continue
        if line.startswith("calls="):
            in_call = True
            continue
        if line and (line[0].isdigit() or line[0] in "+-*"):
            parts = line.split()
            if instr:
                # Positions after the first are relative to the one before ("+n", "-n", "*").
                at = parts[0]
                last = (last if at == "*" else last + int(at) if at[0] in "+-" else int(at, 0))
            if in_call:
                in_call = False  # the inclusive cost line of a call
                continue
            if len(parts) > cost_field and ours(ob, fn, library):
                found[fn] += int(parts[cost_field])
                if instr and addresses is not None:
                    addresses.setdefault(ob, {}).setdefault(fn, set()).add(last)
    return found


def tool_lines(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()


class Library:
    """The built library's symbols and the data its instructions refer to."""

    def __init__(self, path):
        self.functions = {}
        self.data = []  # (address, end, name) of read-only data
        for line in tool_lines("nm", "-S", "--defined-only", path):
            parts = line.split()
            if len(parts) != 4:
                continue
            address, size = int(parts[0], 16), int(parts[1], 16)
            if parts[2] in "tTwW":
                self.functions.setdefault(parts[3], address)
            elif parts[2] in "rR" and size:
                self.data.append((address, address + size, parts[3]))
        self.data.sort()
        self.large = {name for start, end, name in self.data if end - start >= 4096}
        self.starts = [d[0] for d in self.data]
        self.refers = {}  # instruction address -> address it refers to
        for line in tool_lines("objdump", "-d", "--no-show-raw-insn", path):
            m = re.match(r"\s*([0-9a-f]+):.*# ([0-9a-f]+) <", line)
            if m:
                self.refers[int(m.group(1), 16)] = int(m.group(2), 16)

    def datum(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        if i >= 0 and address < self.data[i][1]:
            return self.data[i][2]
        return None

    def data_used(self, addresses):
        """Read-only data referred to by the instructions that ran (addresses per object and
        function, as costs gathers them). Callgrind gives "???" functions run-time addresses:
        their distance from the symbol's address is the library's base."""
        bases = collections.Counter()
        for fn, seen in addresses.get("???", {}).items():
            if fn in self.functions:
                bases[(min(seen) - self.functions[fn]) & ~0xFFF] += 1
        base = bases.most_common(1)[0][0] if bases else 0
        used = collections.Counter()
        for ob, functions in addresses.items():
            shift = base if ob == "???" else 0
            for seen in functions.values():
                for address in seen:
                    target = self.refers.get(address - shift)
                    name = self.datum(target) if target is not None else None
                    if name:
                        used[name] += 1
        return used


def order(profiles):
    """The functions of the profiles (each a Counter of self costs) in link order."""
    total = collections.Counter()
    runs = collections.defaultdict(set)  # function -> the profiles that ran it
    for index, found in enumerate(profiles):
        total.update(found)
        for name in found:
            runs[name].add(index)
    groups = collections.defaultdict(list)
    for name, which in runs.items():
        groups[frozenset(which)].append(name)
    ranked = sorted(groups, key=lambda g: (-len(g), -sum(total[n] for n in groups[g]),
                                           min(groups[g])))
    return [name for g in ranked for name in sorted(groups[g], key=lambda n: (-total[n], n))]


def main(args):
    library = None
    if args[:1] == ["--library"] and len(args) > 2:
        library = Library(args[1])
        args = args[2:]
    functions, data = [], []
    for path in args:
        addresses = {} if library else None
        functions.append(costs(path, addresses=addresses))
        if library:
            data.append(library.data_used(addresses))
    # Tables of a page or more come after the small data: a large table that code refers to may
    # be read a page at a time, or not at all, and would part the small data that is read.
    data_order = order(data)
    large = library.large if library else set()
    data_order = [n for n in data_order if n not in large] + [n for n in data_order if n in large]
    for name in order(functions) + data_order:
        print(name)


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1].startswith("-") and sys.argv[1] != "--library":
        sys.exit(__doc__)
    main(sys.argv[1:])
