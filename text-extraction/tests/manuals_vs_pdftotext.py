#!/usr/bin/env python3
"""The words tool against pdftotext -raw over three manuals of Debian packages.

    manuals_vs_pdftotext.py WORDS_TOOL WORK_DIR [--select]

Per file: the recall of our words against pdftotext's (over the whole file, bags of words per
page), both word counts and the five pages of lowest recall. The check holds each file to the
floor its recall and word count have reached (RECALL_FLOOR, COUNT_SPREAD), so a change that
loses words fails; the aim is a recall of 0.97 and counts within 3 %. With --select the text is
that of a selection of each page's whole crop box, enumerated in UTF-16 with its separators."""
import collections
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
import pdftotext_compare  # noqa: E402

FILES = [
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/fonts-lmodern/lm-info.pdf",
]
RECALL_FLOOR = 0.90
COUNT_SPREAD = 0.12
# Selections reach the aim.
SELECT_RECALL_FLOOR = 0.97
SELECT_COUNT_SPREAD = 0.03


def main(argv):
    tool, work = argv[1], argv[2]
    select = "--select" in argv[3:]
    os.makedirs(work, exist_ok=True)
    failures = 0
    for path in FILES:
        if not os.path.exists(path):
            print("%s: missing (scripts/deps.sh installs it)" % path)
            failures += 1
            continue
        name = os.path.splitext(os.path.basename(path))[0]
        ours = os.path.join(work, name + ".ours.txt")
        theirs = os.path.join(work, name + ".theirs.txt")
        with open(ours, "wb") as f:
            args = ["--select"] if select else ["--version", "3", "--text"]
            subprocess.run([tool, path] + args, check=True, stdout=f)
        subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", path, theirs], check=True)
        a, b = pdftotext_compare.pages(ours), pdftotext_compare.pages(theirs)
        common = total_a = total_b = 0
        pages = []
        for i in range(max(len(a), len(b))):
            pa = a[i] if i < len(a) else []
            pb = b[i] if i < len(b) else []
            c = sum((collections.Counter(pa) & collections.Counter(pb)).values())
            common += c
            total_a += len(pa)
            total_b += len(pb)
            pages.append((c / len(pb) if pb else 1.0, i + 1))
        recall = common / total_b if total_b else 1.0
        spread = abs(total_a - total_b) / total_b if total_b else 0.0
        worst = ", ".join("%d (%.3f)" % (p, r) for r, p in sorted(pages)[:5])
        print("%s: recall %.4f, words %d against %d (%.1f %%), worst pages %s"
              % (name, recall, total_a, total_b, 100 * spread, worst))
        floor, most = ((SELECT_RECALL_FLOOR, SELECT_COUNT_SPREAD) if select
                       else (RECALL_FLOOR, COUNT_SPREAD))
        if recall < floor or spread > most:
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
