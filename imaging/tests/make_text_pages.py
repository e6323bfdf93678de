#!/usr/bin/env python3
"""Writes a PDF of text pages: each page shows many short strings with Tj in Helvetica (not
embedded, widths of Nimbus Sans when its metrics are installed), in lines of text objects.

Usage: make_text_pages.py [--pages N] [--shows N] out.pdf
"""
import argparse
import random

AFM = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"


def widths():
    table = {c: 556 for c in range(32, 127)}
    try:
        with open(AFM) as f:
            for line in f:
                if line.startswith("C "):
                    parts = [p.split() for p in line.split(";")]
                    code, width = int(parts[0][1]), int(float(parts[1][1]))
                    if 32 <= code <= 126:
                        table[code] = width
    except OSError:
        pass
    return " ".join(str(table[c]) for c in range(32, 127))


def page_content(rng, shows):
    words = ["lorem", "ipsum", "dolor", "sit", "amet", "(paren)", "back\\\\slash", "Text"]
    lines = []
    per_line = 10
    y = 770
    for start in range(0, shows, per_line):
        lines.append("BT /F1 7 Tf 20 %d Td" % y)
        for i in range(min(per_line, shows - start)):
            word = rng.choice(words).replace("(", "\\(").replace(")", "\\)")
            lines.append("(%s ) Tj" % word)
        lines.append("ET")
        y -= 3.8
    return "\n".join(lines).encode("latin-1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--shows", type=int, default=2000)
    parser.add_argument("out")
    args = parser.parse_args()
    rng = random.Random(74)
    objects = {}
    kids = []
    font = 3
    objects[font] = ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 "
                     "/LastChar 126 /Widths [%s] >>" % widths()).encode()
    number = 4
    for _ in range(args.pages):
        content = page_content(rng, args.shows)
        objects[number] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
        objects[number + 1] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                               b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
                               % number)
        kids.append(number + 1)
        number += 2
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>"
                  % (" ".join("%d 0 R" % k for k in kids), len(kids))).encode()
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % size
    for n in range(1, size):
        out += b"%010d 00000 n\r\n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(args.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
