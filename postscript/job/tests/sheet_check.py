#!/usr/bin/env python3
"""Checks where a job without page-size requests puts each page on its fixed sheet.

    sheet_check.py IN.pdf OUT.ps [WIDTH HEIGHT]
    sheet_check.py --eps IN.pdf OUT.eps

The job is rendered by Ghostscript on a WIDTHxHEIGHT sheet (default 612 x 792 points) at 72 dpi;
each page of the document by pdftoppm, crop box as displayed. A displayed page that sticks out
of the sheet and lies the other way round is expected a quarter turn counterclockwise; either
way it sits at the sheet's lower left corner, the rest of the sheet white. Every page passes
render_check.py's measure (99% of pixels within 32, mean difference at most 4). With --eps the
job is an EPS file of one page, rendered by Ghostscript on its own bounding box (-dEPSCrop), and
must show the page as displayed. Exit status 0 passes, 1 fails, 2 when a tool cannot run.
"""

import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import render_check  # noqa: E402


def turned(image):
    """The image a quarter turn counterclockwise."""
    w, h, pixels = image
    out = bytearray(w * h * 3)
    for y2 in range(w):
        x = w - 1 - y2
        for x2 in range(h):
            at = (x2 * w + x) * 3
            to = (y2 * h + x2) * 3
            out[to:to + 3] = pixels[at:at + 3]
    return h, w, bytes(out)


def on_sheet(image, width, height):
    """The image at the lower left corner of a white sheet."""
    w, h, pixels = image
    out = bytearray(b"\xff" * (width * height * 3))
    for y in range(min(h, height)):
        row = height - h + y
        if row < 0:
            continue
        n = min(w, width) * 3
        out[row * width * 3:row * width * 3 + n] = pixels[y * w * 3:y * w * 3 + n]
    return width, height, bytes(out)


def check(pdf, ps, width, height, work):
    render_check.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r72",
                      "-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=%d" % width,
                      "-dDEVICEHEIGHTPOINTS=%d" % height, "-sOutputFile=g%d.ppm",
                      os.path.abspath(ps)], work)
    render_check.run(["pdftoppm", "-r", "72", "-cropbox", "-aa", "no", "-aaVector", "no",
                      os.path.abspath(pdf), "p"], work)
    jobs = render_check.numbered(work, "g")
    pages = render_check.numbered(work, "p")
    if len(jobs) != len(pages):
        return ["page counts differ: job %d, document %d" % (len(jobs), len(pages))]
    faults = []
    for n, (g, p) in enumerate(zip(jobs, pages), 1):
        page = render_check.read_ppm(p)
        w, h = page[0], page[1]
        sticks_out = w > width + 1 or h > height + 1
        if sticks_out and (w > h) != (width > height):
            page = turned(page)
        share, mean = render_check.compare(render_check.read_ppm(g),
                                           on_sheet(page, width, height))
        if share < render_check.CLOSE_SHARE or mean > render_check.MEAN_LIMIT:
            faults.append("page %d: %.2f%% close, mean difference %.2f" % (n, share * 100, mean))
    return faults


def check_eps(pdf, eps, work):
    render_check.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r72",
                      "-dEPSCrop", "-sOutputFile=g.ppm", os.path.abspath(eps)], work)
    render_check.run(["pdftoppm", "-r", "72", "-cropbox", "-aa", "no", "-aaVector", "no",
                      "-f", "1", "-l", "1", "-singlefile", os.path.abspath(pdf), "p"], work)
    job = render_check.read_ppm(os.path.join(work, "g.ppm"))
    page = render_check.read_ppm(os.path.join(work, "p.ppm"))
    share, mean = render_check.compare(job, page)
    if share < render_check.CLOSE_SHARE or mean > render_check.MEAN_LIMIT:
        return ["%dx%d EPS against a %dx%d page: %.2f%% close, mean difference %.2f" % (
            job[0], job[1], page[0], page[1], share * 100, mean)]
    return []


def main(argv):
    if len(argv) == 3 and argv[0] == "--eps":
        checker = lambda work: check_eps(argv[1], argv[2], work)  # noqa: E731
    elif len(argv) in (2, 4) and all(re.fullmatch(r"\d+", a) for a in argv[2:]):
        width, height = (int(argv[2]), int(argv[3])) if len(argv) == 4 else (612, 792)
        checker = lambda work: check(argv[0], argv[1], width, height, work)  # noqa: E731
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with tempfile.TemporaryDirectory() as work:
            faults = checker(work)
    except render_check.ToolError as e:
        print("sheet_check: %s" % e, file=sys.stderr)
        return 2
    for fault in faults:
        print("sheet_check: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
