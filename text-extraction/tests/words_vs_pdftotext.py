#!/usr/bin/env python3
"""The words tool against pdftotext on Python-made Helvetica pages.

    words_vs_pdftotext.py WORDS_TOOL WORK_DIR

prose.pdf holds paragraphs of running text (strings of several words, spacing by spaces) in
Helvetica at three sizes and two places (one line of quotes, dashes and signs from the upper
half of WinAnsiEncoding): the word sequence of `words --text --version 3` must
equal that of `pdftotext -raw -enc UTF-8` after testing/pdftotext_compare.py's normalisation.
boxes.pdf shows one word per string with Tc 0: each word's left and right edge must equal
pdftotext -bbox-layout's xMin and xMax within 0.01 pt. The committed roff.pdf must read as
`pdftotext -raw` reads it, and so must a Helvetica line whose ToUnicode map covers one code
(versions 2 to 4), a Japanese page under a font without ToUnicode map (versions 2 and 3, through
the system's CMaps) and the tagged page of TeX tagged_tex.pdf through the structure (version 4)
and the content (version 3); roff_hyphenated.pdf (groff -ms, hyphenated
line ends) must reach a recall of 0.97 against pdftotext's default mode read by versions 2 and
3."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "testing"))
import pdfgen  # noqa: E402
import pdftotext_compare  # noqa: E402

FONT = (b"<< /Font << /FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
        b"/Encoding /WinAnsiEncoding >> >> >>")

PROSE = [
    "The quick brown fox jumps over the lazy dog while seven wizards quietly hex",
    "a jumbo flock of plump vexing quails; meanwhile, 3.5 percent of 1,000 lamps",
    "glow softly. Nobody's certain why (or whether) it matters to anyone at all.",
    "Amazingly few discotheques provide jukeboxes, yet every town wants music.",
    "\u201cDon\u2019t\u201d \u2013 it\u2019s \u2018odd\u2019\u2026 Caf\u00e9\u2122 costs \u20ac5 \u2014 na\u00efve.",
]

CJK_LINES = ["日本語の文章です。", "漢字とかなを含む ABC 123", "縦書きではない横書きの行"]


def escape(text):
    return text.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(
        b")", b"\\)")


def prose_page(size, top):
    body = b"BT /FH %d Tf %g TL 72 %d Td " % (size, size * 1.4, top)
    for line in PROSE:
        body += b"(%s) Tj T* " % escape(line)
    return {"width": 612, "height": 792, "content": body + b"ET\n", "resources": FONT}


def boxes_page():
    body = b""
    words = "Alpha beta Gamma delta epsilon Zeta eta theta Iota kappa".split()
    for i, word in enumerate(words):
        x = 60 + (i % 4) * 120.25
        y = 700 - (i // 4) * 30
        body += b"BT /FH 11 Tf %g %g Td (%s) Tj ET\n" % (x, y, escape(word))
    return {"width": 612, "height": 792, "content": body, "resources": FONT}


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def run(args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")


def main(argv):
    tool, work = argv[1], argv[2]
    os.makedirs(work, exist_ok=True)
    prose = os.path.join(work, "prose.pdf")
    boxes = os.path.join(work, "boxes.pdf")
    pdfgen.write_pdf(prose, [prose_page(12, 720), prose_page(9, 500), prose_page(15, 400)])
    pdfgen.write_pdf(boxes, [boxes_page()])
    failures = 0

    ours = os.path.join(work, "ours.txt")
    theirs = os.path.join(work, "theirs.txt")
    with open(ours, "w", encoding="utf-8") as f:
        f.write(run([tool, prose, "--version", "3", "--text"]))
    subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", prose, theirs], check=True)
    a, b = pdftotext_compare.pages(ours), pdftotext_compare.pages(theirs)
    if a != b:
        failures += 1
        print("word sequences differ")
        subprocess.run([sys.executable, os.path.join(ROOT, "testing", "pdftotext_compare.py"),
                        ours, theirs, "--exact"])

    # A typesetter's simple font whose ToUnicode map has only two-byte codes: its codes read
    # through their names.
    roff = os.path.join(HERE, "data", "roff.pdf")
    a = pdftotext_compare.pages(write(os.path.join(work, "roff.ours.txt"),
                                      run([tool, roff, "--version", "3", "--text"])))
    b = pdftotext_compare.pages(write(os.path.join(work, "roff.theirs.txt"),
                                      run(["pdftotext", "-raw", "-enc", "UTF-8", roff, "-"])))
    if a != b:
        failures += 1
        print("roff.pdf: ours %s, pdftotext %s" % (a, b))

    # A Helvetica line whose ToUnicode map covers only "A": the other codes read by their names,
    # in every version.
    partial = os.path.join(work, "partial.pdf")
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Partial def "
            b"1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <0041> "
            b"endbfchar endcmap CMapName currentdict /CMap defineresource pop end end")
    with open(partial, "wb") as f:
        f.write(pdfgen.build_shared_pdf(
            [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
             b"/ToUnicode 4 0 R >>", pdfgen.stream_object(b"", cmap)],
            [{"width": 300, "height": 200, "content": b"BT /F1 24 Tf 20 100 Td (AB CD) Tj ET",
              "resources": b"<< /Font << /F1 3 0 R >> >>"}]))
    b = pdftotext_compare.pages(write(os.path.join(work, "partial.theirs.txt"),
                                      run(["pdftotext", "-raw", "-enc", "UTF-8", partial, "-"])))
    for version in ("2", "3", "4"):
        a = pdftotext_compare.pages(write(os.path.join(work, "partial.%s.txt" % version),
                                          run([tool, partial, "--version", version, "--text"])))
        if a != b or b != [["AB", "CD"]]:
            failures += 1
            print("partial ToUnicode map, version %s: ours %s, pdftotext %s" % (version, a, b))

    # Japanese in Shift-JIS under a Type 0 font of the Japan1 collection without ToUnicode map
    # (not embedded): its codes read through the system's predefined CMaps, as pdftotext reads
    # them (both from Debian's poppler-data).
    cjk = os.path.join(work, "cjk.pdf")
    content = b"BT /F1 14 Tf 30 150 Td 20 TL "
    for line in CJK_LINES:
        content += b"<" + line.encode("cp932").hex().encode() + b"> Tj T* "
    with open(cjk, "wb") as f:
        f.write(pdfgen.build_shared_pdf(
            [b"<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light-90ms-RKSJ-H "
             b"/Encoding /90ms-RKSJ-H /DescendantFonts [4 0 R] >>",
             b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo "
             b"<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 5 0 R "
             b"/DW 1000 >>",
             b"<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 6 /FontBBox [-170 -331 "
             b"1024 903] /ItalicAngle 0 /Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>"],
            [{"width": 300, "height": 200, "content": content + b"ET",
              "resources": b"<< /Font << /F1 3 0 R >> >>"}]))
    b = pdftotext_compare.pages(write(os.path.join(work, "cjk.theirs.txt"),
                                      run(["pdftotext", "-raw", "-enc", "UTF-8", cjk, "-"])))
    for version in ("2", "3"):
        a = pdftotext_compare.pages(write(os.path.join(work, "cjk.%s.txt" % version),
                                          run([tool, cjk, "--version", version, "--text"])))
        if a != b or not b or "".join(b[0]) != "".join(CJK_LINES).replace(" ", ""):
            failures += 1
            print("cjk.pdf, version %s: ours %s, pdftotext %s" % (version, a, b))

    # A tagged page from TeX, whose words are set apart by gaps alone: the structure path
    # (version 4, the default for tagged files) and the content path read pdftotext's words.
    tagged = os.path.join(HERE, "data", "tagged_tex.pdf")
    b = pdftotext_compare.pages(write(os.path.join(work, "tagged_tex.theirs.txt"),
                                      run(["pdftotext", "-raw", "-enc", "UTF-8", tagged, "-"])))
    for version in ("3", "4"):
        a = pdftotext_compare.pages(write(os.path.join(work, "tagged_tex.%s.txt" % version),
                                          run([tool, tagged, "--version", version, "--text"])))
        if a != b:
            failures += 1
            print("tagged_tex.pdf, version %s: ours %s, pdftotext %s" % (version, a, b))

    # A groff -ms page with hyphenated line ends: version 2 joins the halves by the creator
    # mark, version 3 by its break decisions; pdftotext's default mode is read with its line-end
    # hyphens joined.
    hyphenated = os.path.join(HERE, "data", "roff_hyphenated.pdf")
    b = pdftotext_compare.pages(write(os.path.join(work, "hyphenated.theirs.txt"),
                                      run(["pdftotext", "-enc", "UTF-8", "-nopgbrk", hyphenated,
                                           "-"])))
    for version in ("2", "3"):
        text = run([tool, hyphenated, "--version", version, "--order", "--text"])
        a = pdftotext_compare.pages(write(os.path.join(work, "hyphenated.%s.txt" % version), text))
        recall, _, ratio = pdftotext_compare.compare(a[0] if a else [], b[0] if b else [])
        if recall < 0.97:
            failures += 1
            print("roff_hyphenated.pdf, version %s: recall %.4f, ratio %.4f" % (version, recall,
                                                                               ratio))

    listing = run([tool, boxes, "--version", "3"]).splitlines()
    ours_boxes = {}
    for line in listing:
        fields = line.split(" ", 9)
        ours_boxes.setdefault(fields[9], []).append((float(fields[2]), float(fields[4])))
    html = run(["pdftotext", "-bbox-layout", boxes, "-"])
    theirs_boxes = re.findall(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" '
                              r'yMax="[\d.]+">([^<]*)</word>', html)
    if len(theirs_boxes) != len(listing):
        failures += 1
        print("word counts differ: %d against %d" % (len(listing), len(theirs_boxes)))
    for x0, x1, word in theirs_boxes:
        mine = ours_boxes.get(word, [])
        if not any(abs(a - float(x0)) <= 0.01 and abs(c - float(x1)) <= 0.01 for a, c in mine):
            failures += 1
            print("%s: ours %s, pdftotext %s..%s" % (word, mine, x0, x1))
    print("failures: %d" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
