#!/usr/bin/python3
"""Reads a merged CID-keyed CFF program with fontTools and compares it with its two sources.

    check_merged_cid.py MERGED FIRST SECOND

Prints the merged FontName, "glyphs N", "fds" with the FontNames of its font dictionaries in
order, then one line per CID of either source that the merged program lacks ("missing CID"),
draws differently or with another advance ("differs CID"), or puts under a font dictionary
whose FontName or Private dictionary is not its source's ("fd CID").
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_merged_cff import outline, top_dict  # noqa: E402


# A writer lays out subroutines and the two width bases anew; the advances are compared apart.
LAID_OUT = ("Subrs", "defaultWidthX", "nominalWidthX")


def private_of(fd):
    return sorted((k, repr(v)) for k, v in fd.Private.rawDict.items() if k not in LAID_OUT)


def glyphs(top):
    """{CID: (outline, advance, FD FontName, Private entries)}"""
    strings = top.CharStrings
    out = {}
    for gid, name in enumerate(top.charset):
        cid = 0 if name == ".notdef" else int(name[3:])
        fd = top.FDArray[top.FDSelect[gid]]
        drawn = outline(strings, name)  # sets the charstring's width
        out[cid] = (drawn, strings[name].width, fd.FontName, private_of(fd))
    return out


def main(merged, first, second):
    name, top = top_dict(merged)
    got = glyphs(top)
    print(name)
    print("glyphs %d" % len(got))
    print("fds " + " ".join(fd.FontName for fd in top.FDArray))
    want = glyphs(top_dict(second)[1])
    want.update(glyphs(top_dict(first)[1]))
    for cid, (outline, advance, fd_name, private) in sorted(want.items()):
        if cid not in got:
            print("missing %d" % cid)
        elif got[cid][:2] != (outline, advance):
            print("differs %d" % cid)
        elif got[cid][2:] != (fd_name, private):
            print("fd %d" % cid)


if __name__ == "__main__":
    main(*sys.argv[1:4])
