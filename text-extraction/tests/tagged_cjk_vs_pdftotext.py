#!/usr/bin/env python3
"""The words tool against pdftotext on two real documents of the slow run's packages.

    tagged_cjk_vs_pdftotext.py WORDS_TOOL WORK_DIR

lua-widow-control.pdf (texlive-luatex) is tagged by ConTeXt: read through its structure
(version 4, the default for tagged files), the bag of words must reach a recall and a precision of 0.97 against `pdftotext -raw`. zxjafont.pdf
(texlive-lang-cjk) sets Japanese in an embedded CID font of the Japan1 collection without
ToUnicode map, read through the system's CMaps: versions 2 and 3 must give pdftotext's characters
(white space aside, which the two place differently between Japanese and Latin text) with a
sequence ratio of 0.99. A document that is not installed is reported and passed over (the
packages are installed by `LARK_SLOW_TESTS=1 scripts/deps.sh`)."""
import collections
import difflib
import os
import subprocess
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
import pdftotext_compare  # noqa: E402

TAGGED = "/usr/share/doc/texlive-doc/luatex/lua-widow-control/lua-widow-control.pdf"
CJK = "/usr/share/doc/texlive-doc/latex/zxjafont/zxjafont.pdf"
FLOOR = 0.97
CHARACTER_FLOOR = 0.99


def run(args, path):
    with open(path, "wb") as f:
        subprocess.run(args, check=True, stdout=f)
    return path


def characters(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = unicodedata.normalize("NFKC", f.read())
    # Zero-width non-joiners are pdftotext's marks around some runs, not text of the page.
    return [c for c in text if not c.isspace() and c != "\u200c"]


def main(argv):
    tool, work = argv[1], argv[2]
    os.makedirs(work, exist_ok=True)
    failures = 0
    if os.path.exists(TAGGED):
        theirs = run(["pdftotext", "-raw", "-enc", "UTF-8", TAGGED, "-"],
                     os.path.join(work, "tagged.theirs.txt"))
        b = [w for page in pdftotext_compare.pages(theirs) for w in page]
        for version in ("4",):
            ours = run([tool, TAGGED, "--version", version, "--text"],
                       os.path.join(work, "tagged.%s.txt" % version))
            a = [w for page in pdftotext_compare.pages(ours) for w in page]
            recall, precision, _ = pdftotext_compare.compare(a, b)
            print("lua-widow-control, version %s: recall %.4f, precision %.4f, words %d against %d"
                  % (version, recall, precision, len(a), len(b)))
            if recall < FLOOR or precision < FLOOR:
                failures += 1
    else:
        print("optional: %s is not installed (texlive-luatex)" % TAGGED)
    if os.path.exists(CJK):
        b = characters(run(["pdftotext", "-raw", "-enc", "UTF-8", CJK, "-"],
                           os.path.join(work, "cjk.theirs.txt")))
        for version in ("2", "3"):
            a = characters(run([tool, CJK, "--version", version, "--text"],
                               os.path.join(work, "cjk.%s.txt" % version)))
            common = sum((collections.Counter(a) & collections.Counter(b)).values())
            ratio = difflib.SequenceMatcher(None, a, b, autojunk=False).ratio()
            print("zxjafont, version %s: character recall %.4f, ratio %.4f, %d against %d"
                  % (version, common / len(b) if b else 1.0, ratio, len(a), len(b)))
            if ratio < CHARACTER_FLOOR:
                failures += 1
    else:
        print("optional: %s is not installed (texlive-lang-cjk)" % CJK)
    print("failures: %d" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
