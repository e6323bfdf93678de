#!/usr/bin/env python3
"""Checks the document structuring comments of a PostScript job, standard library only.

    dsccheck.py JOB.ps [--eps]

Exit status 0 when the job passes, 1 with one line per fault on standard error otherwise.
Checked: the version line first (and the EPS form with a bounding box); header, end of
comments, prolog, setup, pages and trailer in that order; the page count equal to the page
comments, ordinals 1..n; each page with its page setup and page trailer; resources balanced;
data blocks covering exactly the bytes or lines they announce; every "(atend)" answered after
the trailer; the end-of-file comment last; every included font listed as needed or supplied,
but for the standard fonts; the supplied resources (at the head or at the end) naming exactly
the resources the job's resource blocks supply, each once; no one-percent comment before a
header comment (common DSC readers take it as the header's end).
"""

import re
import sys

STANDARD_FONTS = {
    "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
    "Symbol", "ZapfDingbats",
}
# Begin comment -> end comment of the blocks that must nest.
BLOCKS = {
    b"%%BeginResource:": b"%%EndResource",
    b"%%BeginFont:": b"%%EndFont",
    b"%%BeginProcSet:": b"%%EndProcSet",
    b"%%BeginFile:": b"%%EndFile",
    b"%%BeginDocument:": b"%%EndDocument",
    b"%%BeginFeature:": b"%%EndFeature",
}
ENDS = {end: begin for begin, end in BLOCKS.items()}


def split_lines(data):
    """(start offset, line bytes, offset after the line's end) for each line; a line ends at
    CR, LF or CR LF."""
    lines = []
    i, n = 0, len(data)
    while i < n:
        j = i
        while j < n and data[j] not in (10, 13):
            j += 1
        end = j
        if j < n:
            end = j + 2 if data[j] == 13 and j + 1 < n and data[j + 1] == 10 else j + 1
        lines.append((i, data[i:j], end))
        i = end
    return lines


def comment_words(line, key):
    """The text after key, stripped, as str."""
    return line[len(key):].strip().decode("latin-1")


def check(data, eps=False):
    """The list of faults of the job's bytes."""
    faults = []
    lines = split_lines(data)
    if not lines or not lines[0][1].startswith(b"%!PS-Adobe-3.0"):
        return ["the first line is not the DSC 3.0 version line"]
    if eps and not lines[0][1].startswith(b"%!PS-Adobe-3.0 EPSF-3.0"):
        faults.append("an EPS job lacks the EPSF-3.0 version line")

    sections = []   # (name, line number) in order
    header = {}     # header comment -> value
    atend = set()
    trailer_seen = False
    answered = set()
    pages = []      # per page: dict of what it held
    stack = []
    fonts_included = set()
    fonts_listed = set()
    supplied_listed = []   # (type, name) of each supplied-resources entry, in order
    supplied_blocks = {}   # (type, name) -> line of its first resource block
    in_header = True
    continuing = None  # the list comment that %%+ lines continue
    eof_at = None
    private_at = None  # a one-percent comment inside the header

    index = 0
    while index < len(lines):
        start, line, end = lines[index]
        number = index + 1
        index += 1
        if eof_at is not None and line.strip():
            faults.append("line %d: text after %%%%EOF" % number)
            break
        if line.startswith(b"%%+"):
            if continuing in ("DocumentNeededResources", "DocumentSuppliedResources"):
                words = comment_words(line, b"%%+").split()
                if len(words) >= 2 and words[0] == "font":
                    fonts_listed.add(words[1])
                if continuing == "DocumentSuppliedResources" and len(words) >= 2:
                    supplied_listed.append((words[0], words[1]))
            continue
        continuing = None
        if not line.startswith(b"%%"):
            if in_header and line.strip() and not line.startswith(b"%"):
                in_header = False
            elif in_header and number > 1 and line.startswith(b"%") and private_at is None:
                private_at = number
            continue
        match = re.match(rb"%%([A-Za-z]+):?", line)
        if not match:
            continue
        key = match.group(1).decode("latin-1")
        value = line[match.end():].strip().decode("latin-1")

        if in_header and key != "EndComments":
            if private_at is not None:
                faults.append("line %d: a one-percent comment at line %d ends the header "
                              "for DSC readers before this comment" % (number, private_at))
                private_at = None
            if value == "(atend)":
                atend.add(key)
            else:
                header[key] = value
            if key in ("DocumentNeededResources", "DocumentSuppliedResources"):
                continuing = key
                words = value.split()
                if len(words) >= 2 and words[0] == "font":
                    fonts_listed.add(words[1])
                if key == "DocumentSuppliedResources" and len(words) >= 2:
                    supplied_listed.append((words[0], words[1]))
            continue
        if key == "EndComments":
            in_header = False
            sections.append(("comments", number))
            continue
        if trailer_seen and key not in ("EOF",):
            answered.add(key)
            if key in ("DocumentNeededResources", "DocumentSuppliedResources"):
                continuing = key
                words = value.split()
                if len(words) >= 2 and words[0] == "font":
                    fonts_listed.add(words[1])
                if key == "DocumentSuppliedResources" and len(words) >= 2:
                    supplied_listed.append((words[0], words[1]))

        raw = b"%%" + key.encode("latin-1")
        if raw + b":" in BLOCKS:
            stack.append((raw + b":", number))
            words = value.split()
            if key == "BeginResource" and len(words) >= 2 and words[0] == "font":
                fonts_included.add(words[1])
            if key == "BeginResource" and len(words) >= 2:
                supplied_blocks.setdefault((words[0], words[1]), number)
            if key == "BeginFont" and words:
                fonts_included.add(words[0])
            continue
        if raw in ENDS:
            if not stack or stack[-1][0] != ENDS[raw]:
                faults.append("line %d: %s without its begin comment" % (number, raw.decode()))
            else:
                stack.pop()
            continue
        if key == "IncludeResource":
            words = value.split()
            if len(words) >= 2 and words[0] == "font":
                fonts_included.add(words[1])
            continue
        if key == "IncludeFont":
            fonts_included.add(value.split()[0] if value else "")
            continue
        if key == "BeginData":
            words = value.split()
            try:
                count = int(words[0])
            except (IndexError, ValueError):
                faults.append("line %d: a data block without its count" % number)
                continue
            unit = words[2] if len(words) >= 3 else "Bytes"
            if unit == "Lines":
                index += count
            else:
                target = end + count
                while index < len(lines) and lines[index][0] < target:
                    index += 1
                if index < len(lines) and lines[index][0] != target:
                    faults.append("line %d: the data block does not end on a line" % number)
            if index >= len(lines) or not lines[index][1].startswith(b"%%EndData"):
                faults.append("line %d: the data block does not cover %d %s" %
                              (number, count, unit.lower()))
            else:
                index += 1
            continue
        if key in ("BeginDefaults", "EndDefaults", "BeginProlog", "EndProlog", "BeginSetup",
                   "EndSetup"):
            sections.append((key, number))
            continue
        if key == "Page":
            words = value.split()
            pages.append({"line": number, "ordinal": words[-1] if words else "",
                          "setup": False, "endsetup": False, "trailer": False})
            sections.append(("Page", number))
            continue
        if key == "BeginPageSetup" and pages:
            pages[-1]["setup"] = True
        if key == "EndPageSetup" and pages:
            pages[-1]["endsetup"] = True
        if key == "PageTrailer" and pages:
            pages[-1]["trailer"] = True
        if key == "Trailer":
            trailer_seen = True
            sections.append(("Trailer", number))
            continue
        if key == "EOF":
            eof_at = number
            sections.append(("EOF", number))

    for begin, number in stack:
        faults.append("line %d: %s never ended" % (number, begin.decode()))
    if eof_at is None:
        faults.append("no %%EOF at the end")
    if in_header:
        faults.append("no %%EndComments")

    order = ["comments", "BeginDefaults", "EndDefaults", "BeginProlog", "EndProlog",
             "BeginSetup", "EndSetup", "Page", "Trailer", "EOF"]
    rank = -1
    for name, number in sections:
        r = order.index(name)
        if r < rank and not (name == "Page" and rank == order.index("Page")):
            faults.append("line %d: %s out of order" % (number, name))
        rank = max(rank, r)
    names = [name for name, _ in sections]
    for name in ("BeginProlog", "EndProlog", "BeginSetup", "EndSetup", "Trailer"):
        if names.count(name) > 1:
            faults.append("%s appears %d times" % (name, names.count(name)))

    if eps and "BoundingBox" not in header and "BoundingBox" not in atend:
        faults.append("an EPS job without %%BoundingBox")
    if "Pages" in header:
        try:
            announced = int(header["Pages"].split()[0])
        except (IndexError, ValueError):
            announced = None
            faults.append("%%Pages: is not a number")
        if announced is not None and announced != len(pages) and not (eps and announced == 0):
            faults.append("%%%%Pages: %d but %d page comments" % (announced, len(pages)))
    elif "Pages" not in atend and pages:
        faults.append("pages without a %%Pages: comment")
    for ordinal, page in enumerate(pages, 1):
        if page["ordinal"] != str(ordinal):
            faults.append("line %d: page ordinal %s where %d belongs" %
                          (page["line"], page["ordinal"], ordinal))
        if not page["setup"] or not page["endsetup"]:
            faults.append("line %d: a page without its page setup" % page["line"])
        if not page["trailer"]:
            faults.append("line %d: a page without %%%%PageTrailer" % page["line"])
    for key in sorted(atend - answered):
        faults.append("%%%%%s: (atend) never answered after %%%%Trailer" % key)
    for font in sorted(fonts_included - fonts_listed - STANDARD_FONTS):
        faults.append("font %s included but not listed as needed or supplied" % font)
    faults.extend(supplied_faults(supplied_listed, supplied_blocks))
    return faults


def supplied_faults(listed, blocks):
    """The mismatches between the supplied-resources list and the resource blocks: a resource
    listed more than once, listed but never supplied, or supplied but not listed."""
    faults = []
    seen = set()
    for resource in listed:
        if resource in seen:
            faults.append("%s %s listed as supplied more than once" % resource)
        seen.add(resource)
    for resource in listed:
        if resource not in blocks:
            faults.append("%s %s listed as supplied but no resource block supplies it" % resource)
            blocks[resource] = None  # reported once
    for resource, number in sorted(blocks.items(), key=lambda item: item[1] or 0):
        if number is not None and resource not in seen:
            faults.append("line %d: %s %s supplied but not listed as supplied" %
                          (number, resource[0], resource[1]))
    return faults


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 1:
        print("usage: dsccheck.py JOB.ps [--eps]", file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        data = f.read()
    faults = check(data, eps="--eps" in argv)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
