#!/usr/bin/env python3
"""The words tool's reading order against pdftotext's default (layout-analysing) mode.

    order_vs_pdftotext.py WORDS_TOOL WORK_DIR

columns.pdf holds two columns of Helvetica text drawn one after the other, side by side on page 1
and on page 2 with the column drawn first sitting below the other: the word sequence of
`words --text --order --version 3` must equal that of `pdftotext -enc UTF-8 -nopgbrk` after
testing/pdftotext_compare.py's normalisation. (Side-by-side columns keep the order they were
drawn in, which pdftotext does not; the unit tests hold that case.)"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "testing"))
import pdfgen  # noqa: E402
import pdftotext_compare  # noqa: E402

FONT = (b"<< /Font << /FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
        b"/Encoding /WinAnsiEncoding >> >> >>")

LEFT = [
    "Reading order follows the columns",
    "of a page from the first line of",
    "the left column down to its end,",
    "then continues at the top right.",
]
RIGHT = [
    "Nothing of the second column may",
    "interleave with the lines of the",
    "first one, even where their lines",
    "share the same baselines exactly.",
]


def column(lines, x, top):
    body = b"BT /FH 10 Tf 13 TL %g %g Td " % (x, top)
    for line in lines:
        body += b"(%s) Tj T* " % line.encode("cp1252")
    return body + b"ET\n"


def page(content):
    return {"width": 612, "height": 792, "content": content, "resources": FONT}


def run(args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")


def main(argv):
    tool, work = argv[1], argv[2]
    os.makedirs(work, exist_ok=True)
    pdf = os.path.join(work, "columns.pdf")
    pdfgen.write_pdf(pdf, [
        page(column(LEFT, 72, 700) + column(RIGHT, 330, 700)),
        page(column(RIGHT, 72, 500) + column(LEFT, 72, 700)),
    ])
    ours = os.path.join(work, "ours.txt")
    theirs = os.path.join(work, "theirs.txt")
    with open(ours, "w", encoding="utf-8") as f:
        f.write(run([tool, pdf, "--version", "3", "--text", "--order"]))
    subprocess.run(["pdftotext", "-enc", "UTF-8", "-nopgbrk", pdf, theirs], check=True)
    a = [w for p in pdftotext_compare.pages(ours) for w in p]
    with open(theirs, encoding="utf-8") as f:
        b = pdftotext_compare.words(f.read())
    if a != b:
        print("word sequences differ")
        print("ours:  ", " ".join(a))
        print("theirs:", " ".join(b))
        return 1
    print("%d words in the same order" % len(a))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
