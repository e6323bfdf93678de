#!/usr/bin/env python3
"""Lists the entries of every not_yet.cpp of the product and fails on any that is not allowed.

    not_yet_check.py [--root DIR] [--list]

A module's not_yet.cpp holds the entries its unbuilt capabilities answer with; building a
capability deletes its entries there. The entries that may stay are the few below, whose work
there is none of: each is listed with the reason. The check reads every not_yet.cpp under DIR
(default: the checkout this tool is in; build folders, tests and fuzz targets are no product) and
takes as entries the functions it defines with external linkage: outside anonymous namespaces,
not static, not members defined inside a class body.
Faults, one line each: an entry that is not allowed ("path: name"), and an allowed entry that is
no longer there (the list keeps only what stays). --list prints every entry found instead, with
the reason of each allowed one.
Exit status 0 when nothing is wrong, 1 with the faults on standard output.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (file, entry) -> why it stays.
ALLOWED = {
    # Loads of a document made empty: it has no file, so there is nothing to load.
    ("cos/not_yet.cpp", "CosNotYetLoader"):
        "the loader of documents made empty",
    # The outside libraries the core starts by ordinal and that have no interface of their own
    # yet: starting and stopping them succeeds.
    ("platform/blitra/not_yet.cpp", "BlitraStart"): "the raster library's start",
    ("platform/blitra/not_yet.cpp", "BlitraStop"): "the raster library's stop",
    ("platform/tessel/not_yet.cpp", "TesselUtilsStart"): "the binder utilities' start",
    ("platform/tessel/not_yet.cpp", "TesselUtilsStop"): "the binder utilities' stop",
    # Stops of thread state that nothing keeps: the page-list utilities keep none, the font
    # download tables are a job's and go with it, the engine's thread stop frees what host fonts
    # hold, and no CMap record is ever put where the core frees one.
    ("document/not_yet.cpp", "PDPageListUtilsTerminate"): "no page-list state",
    ("postscript/job/not_yet.cpp", "PSFontDownloadTerminate"): "download tables are per job",
    ("fonts/model/not_yet.cpp", "PDHostFontTableTerminate"): "freed by the engine's stop",
    ("fonts/model/not_yet.cpp", "PDCMapRecordFree"): "nothing makes the record",
    # Private-table entries that only the frame's list of neighbouring services names, with no
    # work given for them, and that nothing in the library calls.
    ("document/not_yet.cpp", "PDDocPagePass"): "private table 1",
    ("document/not_yet.cpp", "PDDocSigFieldPass"): "private table 3",
    ("document/not_yet.cpp", "PDDocNewSharingCosDoc"): "private table 18",
    ("fonts/model/not_yet.cpp", "PDFontPrintFlags"): "private table 14",
    # Drawing answers no interface describes further: hit testing lets every operator run, and
    # no annotation has a stock appearance.
    ("imaging/not_yet.cpp", "PDPageHitTestCallback"): "no hit tests described",
    ("annotations/not_yet.cpp", "PDAnnotGetSubstituteAppearance"): "no stock appearances",
    # No placeholders: entries that do their work under the name their caller uses, kept in a
    # not_yet library so that tests can link fakes in its place.
    ("frame/documents/not_yet.cpp", "PDPageFeatureScan"): "the feature detector",
    ("frame/lifecycle/not_yet.cpp", "FrameServePersistDataStore"): "the resource procedures'",
    ("frame/lifecycle/not_yet.cpp", "FrameWithdrawPersistDataStore"): "the resource procedures'",
    ("frame/lifecycle/not_yet.cpp", "PSResourceCacheRelease"): "the resource procedures'",
}

SKIPPED_DIRS = {".git", "tests", "fuzz", "testing", "bench"}


def not_yet_files(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs
                         if d not in SKIPPED_DIRS and not d.startswith("build"))
        if "not_yet.cpp" in files:
            found.append(os.path.relpath(os.path.join(folder, "not_yet.cpp"), root))
    return sorted(found)


def strip(source):
    """The source without comments, literals' contents and preprocessor lines."""
    out = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    lines = []
    continued = False
    for line in "".join(out).split("\n"):
        directive = continued or line.lstrip().startswith("#")
        continued = directive and line.rstrip().endswith("\\")
        lines.append("" if directive else line)
    return "\n".join(lines)


NAME_BEFORE_PARAMS = re.compile(r"((?:\w+(?:<[^<>()]*>)?::)*~?\w+)\s*$")


def function_name(header):
    """The name a definition's header gives, or None when the header defines no function."""
    depth = 0
    for i, c in enumerate(header):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            m = NAME_BEFORE_PARAMS.search(header[:i])
            return m.group(1) if m else None
    return None


def entries(source):
    """Names of the functions the source defines with external linkage, in order."""
    text = strip(source)
    found = []
    scopes = []  # per open brace: "anon", "ns", "class", "body"
    start = 0
    for i, c in enumerate(text):
        if c in ";}":
            if c == "}" and scopes:
                scopes.pop()
            start = i + 1
        elif c == "{":
            header = " ".join(text[start:i].split())
            start = i + 1
            if any(s in ("class", "body") for s in scopes):
                scopes.append("body")
            elif re.search(r"(^|\s)namespace$", header):
                scopes.append("anon")
            elif re.search(r"(^|\s)namespace [\w:]+$", header) or re.search(r'extern ""$', header):
                scopes.append("ns")
            elif re.search(r"(^|\s)(class|struct|union|enum)\b[^()]*$", header):
                scopes.append("class")
            else:
                name = function_name(header) if "=" not in header.split("(")[0] else None
                if name and "anon" not in scopes and not re.match(r"(\[\[.*?\]\] )?static\b", header):
                    found.append(name)
                scopes.append("body")
    return found


def check(root, allowed):
    faults, seen = [], set()
    for path in not_yet_files(root):
        with open(os.path.join(root, path)) as f:
            names = entries(f.read())
        for name in names:
            seen.add((path, name))
            if (path, name) not in allowed:
                faults.append(f"{path}: {name} is a placeholder that no allowed reason keeps")
    for path, name in sorted(set(allowed) - seen):
        faults.append(f"{path}: {name} is allowed but no longer there: drop it from the list")
    return faults


def main(argv):
    root, listing = ROOT, False
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--root" and args:
            root = args.pop(0)
        elif arg == "--list":
            listing = True
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    if listing:
        for path in not_yet_files(root):
            with open(os.path.join(root, path)) as f:
                for name in entries(f.read()):
                    why = ALLOWED.get((path, name))
                    print(f"{path}: {name}" + (f" (allowed: {why})" if why else ""))
        return 0
    faults = check(root, ALLOWED)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
