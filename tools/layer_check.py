#!/usr/bin/env python3
"""Checks that no module of a build uses a module above it, from the libraries themselves.

    layer_check.py [--layers FILE] [--graph] BUILD_DIR

Reads the order of layers from FILE (default: docs/layers.txt beside this tool's folder), finds
every module library (lib<target>.a) under BUILD_DIR and reads their symbols with nm. A module
uses another when a symbol it leaves undefined is defined by the other (a strong definition if
there is one, else the only weak one). Faults, one line each, naming the symbol and both modules:
  - a module uses a module of a higher layer;
  - modules use each other (directly or round a circle), unless all of them form one circle
    the layer file allows;
  - a symbol defined weakly in one module and strongly in another (a placeholder the final link
    replaces, so link order decides which code runs), and any weak definition outside the
    groups of inline functions and templates (readelf), replaced or not;
  - a library the layer file does not place (every library is placed or ignored).
--graph prints the uses found (module -> module: one symbol) instead of checking.
Exit status 0 when nothing is wrong, 1 with the faults on standard output, 2 when the layer file
or nm cannot be read.

The layer file has one line per layer, from the ground up: the layer's name, a colon and the
CMake targets in it. "allow-circle: a b c" lets the named modules use each other; "ignore: ..."
names libraries that are no modules of the product (test doubles, outside libraries). "#" starts
a comment.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_LAYERS = os.path.join(ROOT, "docs", "layers.txt")

# Global definitions by nm's type letter; lower case letters are local to their object.
STRONG = set("TDBRCGSAI")
WEAK = set("WVu")
UNDEFINED = set("Uwv")


class LayerFile:
    def __init__(self, path):
        self.order = {}       # target -> layer index
        self.names = []       # layer names, ground up
        self.circles = []     # sets of modules allowed to use each other
        self.ignored = set()
        with open(path) as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                if ":" not in line:
                    raise ValueError("%s:%d: no colon" % (path, number))
                name, targets = line.split(":", 1)
                name, targets = name.strip(), targets.split()
                if name == "allow-circle":
                    self.circles.append(set(targets))
                elif name == "ignore":
                    self.ignored.update(targets)
                else:
                    for target in targets:
                        if target in self.order:
                            raise ValueError("%s:%d: %s placed twice" % (path, number, target))
                        self.order[target] = len(self.names)
                    self.names.append(name)

    def allowed(self, modules):
        return any(set(modules) <= circle for circle in self.circles)


def find_libraries(build):
    """target -> path of every static library under the build folder (with a Ninja build file,
    only the libraries it still makes: a module that was removed leaves its old library)."""
    found = {}
    made = None
    ninja = os.path.join(build, "build.ninja")
    if os.path.exists(ninja):
        with open(ninja, errors="replace") as f:
            made = set(re.findall(r"^build (\S+\.a):", f.read(), re.M))
    for folder, dirs, files in os.walk(build):
        dirs[:] = sorted(d for d in dirs if d not in ("CMakeFiles", "_deps", "Testing"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not (name.startswith("lib") and name.endswith(".a")):
                continue
            if made is not None and os.path.relpath(path, build) not in made:
                continue
            found.setdefault(name[3:-2], path)
    return found


def read_symbols(path, nm="nm"):
    """(defined strongly, defined weakly, undefined) symbol sets of one library."""
    done = subprocess.run([nm, "-P", "-A", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise OSError("nm %s: %s" % (path, done.stderr.decode("latin-1").strip()))
    strong, weak, undefined = set(), set(), set()
    for line in done.stdout.decode("latin-1").splitlines():
        # "lib.a[object.o]: symbol T 0 10"
        fields = line.rsplit(": ", 1)[-1].split()
        if len(fields) < 2:
            continue
        symbol, kind = fields[0], fields[1]
        if kind in STRONG:
            strong.add(symbol)
        elif kind in WEAK:
            weak.add(symbol)
        elif kind in UNDEFINED:
            undefined.add(symbol)
    return strong, weak, undefined


def explicit_weak(path, readelf="readelf"):
    """The weak definitions of a library that no COMDAT group holds: those a program wrote weak
    on purpose, not the inline functions and templates every object may emit."""
    def run(flag):
        done = subprocess.run([readelf, flag, "-W", path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise OSError("readelf %s: %s" % (path, done.stderr.decode("latin-1").strip()))
        return done.stdout.decode("latin-1")
    grouped, member = {}, None
    for line in run("-g").splitlines():
        m = re.match(r"File: .*\((.*)\)$", line)
        if m:
            member = m.group(1)
            grouped.setdefault(member, set())
            continue
        m = re.match(r"\s+\[\s*(\d+)\]\s+\S", line)
        if m and member is not None:
            grouped[member].add(int(m.group(1)))
    found, member = set(), None
    for line in run("-s").splitlines():
        m = re.match(r"File: .*\((.*)\)$", line)
        if m:
            member = m.group(1)
            continue
        fields = line.split()
        if (len(fields) >= 8 and fields[4] == "WEAK" and fields[6].isdigit() and
                int(fields[6]) not in grouped.get(member, set())):
            found.add(fields[7])
    return found


def demangle(symbols):
    symbols = list(symbols)
    if not symbols:
        return {}
    try:
        done = subprocess.run(["c++filt"], input="\n".join(symbols).encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        names = done.stdout.decode("latin-1").splitlines()
    except OSError:
        names = []
    if len(names) != len(symbols):
        names = symbols
    return dict(zip(symbols, names))


def uses(modules):
    """{user: {used: symbol}} and the weak placeholders [(symbol, weak module, strong module)]
    of {module: (strong, weak, undefined)}."""
    strong_by, weak_by = {}, {}
    for module, (strong, weak, _) in modules.items():
        for symbol in strong:
            strong_by.setdefault(symbol, set()).add(module)
        for symbol in weak:
            weak_by.setdefault(symbol, set()).add(module)
    placeholders = []
    for symbol, weak_modules in sorted(weak_by.items()):
        for holder in sorted(weak_modules - strong_by.get(symbol, set())):
            for owner in sorted(strong_by.get(symbol, ())):
                placeholders.append((symbol, holder, owner))
    graph = {module: {} for module in modules}
    for module, (strong, weak, undefined) in sorted(modules.items()):
        for symbol in sorted(undefined - strong - weak):
            providers = strong_by.get(symbol) or weak_by.get(symbol) or set()
            # An inline function or template emitted by several modules ties none of them.
            if len(providers) != 1:
                providers = strong_by.get(symbol, set())
            for provider in providers:
                if provider != module:
                    graph[module].setdefault(provider, symbol)
    return graph, placeholders


def circles(graph, members):
    """The strongly connected groups of more than one module among members (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in members:
                continue
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(max(1000, 10 * len(members) + 100))
    for node in sorted(members):
        if node not in index:
            visit(node)
    return groups


def check(layers, libraries, nm="nm", readelf="readelf"):
    """The faults of a set of libraries {target: path}, as text lines."""
    faults = []
    modules, weak = {}, {}
    for target, path in sorted(libraries.items()):
        if target in layers.ignored:
            continue
        if target not in layers.order:
            faults.append("%s: library not placed in the layer file" % target)
        modules[target] = read_symbols(path, nm)
        weak[target] = explicit_weak(path, readelf)
    graph, placeholders = uses(modules)
    names = demangle({s for used in graph.values() for s in used.values()} |
                     {p[0] for p in placeholders} | {s for found in weak.values() for s in found})
    for symbol, holder, owner in placeholders:
        faults.append("weak placeholder: %s defines %s weakly, %s defines it" %
                      (holder, names[symbol], owner))
    for target in sorted(weak):
        for symbol in sorted(weak[target]):
            faults.append("weak definition: %s defines %s weakly (link order would decide which "
                          "code runs)" % (target, names[symbol]))
    placed = {m for m in modules if m in layers.order}
    for user in sorted(placed):
        for used, symbol in sorted(graph[user].items()):
            if used in placed and layers.order[used] > layers.order[user]:
                faults.append("upward: %s (%s) uses %s (%s) through %s" % (
                    user, layers.names[layers.order[user]], used,
                    layers.names[layers.order[used]], names[symbol]))
    for group in circles(graph, placed):
        if layers.allowed(group):
            continue
        edges = ["%s -> %s through %s" % (a, b, names[graph[a][b]])
                 for a in group for b in sorted(graph[a]) if b in group]
        if len(group) == 2:
            faults.append("mutual: %s and %s use each other: %s" % (
                group[0], group[1], "; ".join(edges)))
        else:
            faults.append("circle: %s use each other round a circle: %s" % (
                ", ".join(group), "; ".join(edges)))
    return faults, graph, names


def main(argv):
    layers_path = DEFAULT_LAYERS
    graph_only = False
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == "--layers" and i + 1 < len(argv):
            layers_path = argv[i + 1]
            i += 2
            continue
        if argv[i] == "--graph":
            graph_only = True
        else:
            args.append(argv[i])
        i += 1
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        layers = LayerFile(layers_path)
        libraries = find_libraries(args[0])
        if not libraries:
            raise OSError("no libraries under %s" % args[0])
        faults, graph, names = check(layers, libraries, os.environ.get("NM", "nm"),
                                     os.environ.get("READELF", "readelf"))
    except (OSError, ValueError) as e:
        print("layer_check: %s" % e, file=sys.stderr)
        return 2
    if graph_only:
        for user in sorted(graph):
            for used, symbol in sorted(graph[user].items()):
                print("%s -> %s: %s" % (user, used, names.get(symbol, symbol)))
        return 0
    for fault in faults:
        print(fault)
    if faults:
        print("layer_check: %d fault(s) in %d libraries" % (len(faults), len(libraries)))
        return 1
    print("layer_check: %d libraries keep to their layers" % len(libraries))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
