#!/usr/bin/env python3
"""Compares a PostScript job with the PDF it was made from, page by page, at 72 dpi.

    render_check.py IN.pdf OUT.ps [--keep DIR] [--reference pdftoppm|gs]

The job is rendered with Ghostscript at the rotated print box of the document's first page
(fixed media), the document's crop box with pdftoppm without anti-aliasing, or with
--reference gs with Ghostscript (for documents whose colour spaces the two renderers convert
differently). The check passes when the page counts agree and every page has at least 99% of its
pixels within 32 on every channel and a mean absolute difference of at most 4. Exit status 0
passes, 1 fails, 2 when a tool cannot run or the command line is wrong.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

CLOSE = 32
CLOSE_SHARE = 0.99
MEAN_LIMIT = 4.0


class ToolError(Exception):
    pass


def run(argv, cwd):
    try:
        done = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=300)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("%s: %s" % (argv[0], e))
    if done.returncode != 0:
        raise ToolError("%s failed (%d): %s" % (argv[0], done.returncode,
                                                done.stderr.decode("latin-1")[-400:]))
    return done.stdout.decode("latin-1")


def print_box(pdf, cwd):
    """Width and height in points of page 1's crop box, turned by its rotation."""
    info = run(["pdfinfo", "-box", "-f", "1", "-l", "1", pdf], cwd)
    box = re.search(r"^Page\s+1\s+CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)",
                    info, re.M)
    if not box:
        raise ToolError("pdfinfo gave no crop box")
    x0, y0, x1, y1 = (float(v) for v in box.groups())
    rot = re.search(r"^Page\s+1\s+rot:\s+(-?\d+)", info, re.M)
    rotate = int(rot.group(1)) % 360 if rot else 0
    w, h = abs(x1 - x0), abs(y1 - y0)
    return (h, w) if rotate in (90, 270) else (w, h)


def read_ppm(path):
    """(width, height, bytes) of a binary PPM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ToolError("%s is not an 8-bit binary PPM" % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ToolError("%s is cut short" % path)
    return width, height, pixels


def compare(a, b):
    """(share of pixels within CLOSE on every channel, mean absolute difference) over the part
    the two images share; images whose sizes differ by more than a pixel share nothing."""
    wa, ha, pa = a
    wb, hb, pb = b
    if abs(wa - wb) > 1 or abs(ha - hb) > 1:
        return 0.0, 255.0
    w, h = min(wa, wb), min(ha, hb)
    close = 0
    total = 0
    for y in range(h):
        ra = pa[y * wa * 3:(y * wa + w) * 3]
        rb = pb[y * wb * 3:(y * wb + w) * 3]
        for x in range(0, w * 3, 3):
            d0 = abs(ra[x] - rb[x])
            d1 = abs(ra[x + 1] - rb[x + 1])
            d2 = abs(ra[x + 2] - rb[x + 2])
            total += d0 + d1 + d2
            if d0 <= CLOSE and d1 <= CLOSE and d2 <= CLOSE:
                close += 1
    pixels = w * h
    return (close / pixels, total / (pixels * 3)) if pixels else (0.0, 255.0)


def numbered(folder, prefix):
    """Files PREFIX<n>.ppm or PREFIX-<n>.ppm in page order."""
    found = []
    for name in os.listdir(folder):
        m = re.fullmatch(re.escape(prefix) + r"-?(\d+)\.ppm", name)
        if m:
            found.append((int(m.group(1)), os.path.join(folder, name)))
    return [path for _, path in sorted(found)]


def check(pdf, ps, work, reference="pdftoppm", dpi=72):
    """A list of (page, passed, share, mean) and a message; raises ToolError. The reference
    rendering of the document is pdftoppm's, or with reference "gs" Ghostscript's own (for
    documents whose colour spaces the two renderers convert differently); both render at dpi."""
    pdf = os.path.abspath(pdf)
    ps = os.path.abspath(ps)
    w, h = print_box(pdf, work)
    run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r%d" % dpi,
         "-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=%g" % w, "-dDEVICEHEIGHTPOINTS=%g" % h,
         "-sOutputFile=g%d.ppm", ps], work)
    # The crop box is what a job prints; either renderer would otherwise render the media box.
    if reference == "gs":
        run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r%d" % dpi,
             "-dUseCropBox", "-sOutputFile=p-%d.ppm", pdf], work)
    else:
        run(["pdftoppm", "-r", str(dpi), "-cropbox", "-aa", "no", "-aaVector", "no", pdf, "p"],
            work)
    job = numbered(work, "g")
    ref = numbered(work, "p")
    if len(job) != len(ref):
        return [], "page counts differ: job %d, document %d" % (len(job), len(ref))
    results = []
    for n, (g, p) in enumerate(zip(job, ref), 1):
        share, mean = compare(read_ppm(g), read_ppm(p))
        results.append((n, share >= CLOSE_SHARE and mean <= MEAN_LIMIT, share, mean))
    bad = [r for r in results if not r[1]]
    return results, ("%d page(s) differ" % len(bad) if bad else "")


def main(argv):
    parser = argparse.ArgumentParser(description="Compare a PostScript job with its PDF.")
    parser.add_argument("pdf")
    parser.add_argument("ps")
    parser.add_argument("--keep", help="render into this folder and keep the images")
    parser.add_argument("--reference", choices=("pdftoppm", "gs"), default="pdftoppm",
                        help="the renderer of the document (default pdftoppm)")
    args = parser.parse_args(argv)
    try:
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            results, problem = check(args.pdf, args.ps, args.keep, args.reference)
        else:
            with tempfile.TemporaryDirectory() as work:
                results, problem = check(args.pdf, args.ps, work, args.reference)
    except ToolError as e:
        print("render_check: %s" % e, file=sys.stderr)
        return 2
    for page, passed, share, mean in results:
        print("page %d: %s (%.2f%% close, mean difference %.2f)" % (
            page, "ok" if passed else "DIFFERS", share * 100, mean))
    if problem:
        print("render_check: FAIL: %s" % problem)
        return 1
    print("render_check: pass")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
