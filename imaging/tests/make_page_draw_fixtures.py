#!/usr/bin/env python3
"""Writes the one-page documents of the page drawing tests into FOLDER, checks each with
`qpdf --check`, and writes beside them what independent tools say of them:

  NAME.calls    the port calls each painted path should make (the oracle below, reading the
                content back with `qpdf --show-object=4 --filtered-stream-data`)
  NAME.colours  the colour in effect at each paint: "family c1 c2 ..." (0 gray, 1 RGB, 2 CMYK)
  NAME.bbox     Ghostscript's %%HiResBoundingBox line for the page

Usage: make_page_draw_fixtures.py FOLDER
       make_page_draw_fixtures.py --pages N FILE   (a file of N pages of paths, for benchmarks)
"""
import os
import subprocess
import sys
import zlib

FIRST = """q
1 0 0 rg
10 10 50 50 re
f
0 0 1 RG
4 w
20 150 m
180 150 l
S
Q
0.25 0.5 0.75 0 k
100 20 80 40 re
f
0 G
1 w
120 100 m
150 130 l
180 100 l
h
S
"""

DOCUMENTS = {
    # name: (content, extra page entries[, resources])
    "first.pdf": (FIRST, ""),
    "fills.pdf": ("1 0 0 rg 10 10 50 50 re f 0 0 1 rg 100 20 80 40 re f\n", ""),
    "plain.pdf": ("10 10 50 50 re f 100 20 80 40 re f\n", ""),
    "cropped.pdf": ("10 10 50 50 re f 150 20 300 40 re f\n",
                    " /MediaBox [0 0 400 400] /CropBox [0 0 200 200]"),
    "empty.pdf": (None, ""),
    "unbalanced.pdf": ("0 0 m 10 10 l S Q\n", ""),
    "rotated.pdf": ("10 10 50 50 re f\n", " /Rotate 90"),
    "badfont.pdf": ("0 0 m 10 10 l S\n", "", "<< /Font << /F1 7 >> >>"),
}


def pdf(contents, extra="", pages=1, resources="<< >>"):
    """A document whose pages all share one Flate content stream (object 4), or whose Contents
    is an empty array when contents is None."""
    objects = {}
    kids = " ".join("%d 0 R" % (5 + i) for i in range(pages))
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)).encode()
    objects[3] = resources.encode()
    if contents is None:
        objects[4] = b"[]"
    else:
        data = zlib.compress(contents.encode())
        objects[4] = (b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data +
                      b"\nendstream")
    box = "" if "/MediaBox" in extra else " /MediaBox [0 0 200 200]"
    for i in range(pages):
        objects[5 + i] = ("<< /Type /Page /Parent 2 0 R%s%s /Resources 3 0 R /Contents 4 0 R >>"
                          % (box, extra)).encode()
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    count = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for number in range(1, count):
        out += b"%010d 00000 n \n" % offsets[number]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref)
    return bytes(out)


def number(text):
    value = float(text)
    return "%g" % value


def oracle(content):
    """Port calls and paint colours of content made of paths, q/Q, w and device colours."""
    calls, colours = [], []
    fill, stroke = ["0", "0"], ["0", "0"]
    saved = []
    stack = []
    path = []
    for token in content.split():
        if token[0].isdigit() or token[0] in "-.":
            stack.append(token)
            continue
        args, stack = stack, []
        if token == "q":
            calls.append("GSave")
            saved.append((list(fill), list(stroke)))
        elif token == "Q":
            calls.append("GRestore")
            fill, stroke = saved.pop()
        elif token == "w":
            calls.append("SetLineWidth " + number(args[0]))
        elif token in ("g", "rg", "k"):
            fill = [{"g": "0", "rg": "1", "k": "2"}[token]] + [number(a) for a in args]
        elif token in ("G", "RG", "K"):
            stroke = [{"G": "0", "RG": "1", "K": "2"}[token]] + [number(a) for a in args]
        elif token == "m":
            path.append("MoveTo %s %s" % (number(args[0]), number(args[1])))
        elif token == "l":
            path.append("LineTo %s %s" % (number(args[0]), number(args[1])))
        elif token == "h":
            path.append("ClosePath")
        elif token == "re":
            x, y, w, h = (float(a) for a in args)
            path.append("Rect %g %g %g %g" % (x, y, x + w, y + h))
        elif token in ("f", "S"):
            calls.append("NewPath")
            calls.extend(path)
            calls.append("Fill" if token == "f" else "Stroke")
            colours.append(" ".join(fill if token == "f" else stroke))
            path = []
        else:
            raise ValueError("operator the oracle does not know: " + token)
    return calls, colours


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def write_fixtures(folder):
    for name, (content, extra, *resources) in DOCUMENTS.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(pdf(content, extra, 1, *resources))
        run("qpdf", "--check", path)
        if content is None:
            continue
        decoded = run("qpdf", "--show-object=4", "--filtered-stream-data", path).decode()
        base = os.path.join(folder, name[:-4])
        try:
            calls, colours = oracle(decoded)
        except (ValueError, IndexError):
            calls, colours = None, None
        if calls is not None:
            with open(base + ".calls", "w") as out:
                out.write("\n".join(calls) + "\n")
            with open(base + ".colours", "w") as out:
                out.write("\n".join(colours) + "\n")
        # The bbox device reports on standard error.
        box = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", path],
                             check=True, capture_output=True)
        lines = (box.stderr + box.stdout).decode().splitlines()
        with open(base + ".bbox", "w") as out:
            out.write("".join(l + "\n" for l in lines if l.startswith("%%HiResBoundingBox")))


def bench_content():
    """Paths in gray, RGB and CMYK: rectangles, strokes and a curve per colour family."""
    parts = []
    for row in range(10):
        y = 10 + row * 18
        parts.append("%g g 10 %d 50 12 re f" % (row / 10.0, y))
        parts.append("%g 0 %g rg 70 %d 50 12 re f" % (row / 10.0, 1 - row / 10.0, y))
        parts.append("0 %g 0.5 0 K 2 w 130 %d m 190 %d l S" % (row / 10.0, y, y + 10))
        parts.append("0 0 0 1 k 10 %d m 40 %d 60 %d 90 %d c h f" % (y, y + 12, y, y + 8))
    return "\n".join(parts) + "\n"


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--pages":
        with open(sys.argv[3], "wb") as out:
            out.write(pdf(bench_content(), "", int(sys.argv[2])))
        return
    write_fixtures(sys.argv[1])


if __name__ == "__main__":
    main()
