#!/usr/bin/env python3
"""The words tool against pdftotext over three manuals of Debian packages.

    manuals_vs_pdftotext.py WORDS_TOOL WORK_DIR [--select]

Per file, content order against `pdftotext -raw`, read by versions 3 and 2: the recall of our
words (bags of words per page, summed over the file), both word counts and the five pages of
lowest recall; reading order (--order) against pdftotext's default mode: recall and the sequence
ratio of the whole file.
Every file must reach a recall of 0.97 both ways with counts within 3 %, and a sequence ratio of
0.90, except lm-info: its character tables stand in two columns whose rows share baselines,
and pdftotext's default mode reads each row across both columns while the page draws (and
-raw reads) one column after the other, so only a floor is held there. With --select the text is
that of a selection of each page's whole crop box, enumerated in UTF-16 with its separators,
held to the same recall and counts (reading order is then not checked again)."""
import collections
import difflib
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
RECALL_FLOOR = 0.97
COUNT_SPREAD = 0.03
SEQUENCE_FLOOR = {"lm-info": 0.45}


def reading_order(tool, path, work, name):
    ours = os.path.join(work, name + ".order.txt")
    theirs = os.path.join(work, name + ".default.txt")
    with open(ours, "wb") as f:
        subprocess.run([tool, path, "--version", "3", "--text", "--order"], check=True, stdout=f)
    subprocess.run(["pdftotext", "-enc", "UTF-8", path, theirs], check=True)
    a, b = pdftotext_compare.pages(ours), pdftotext_compare.pages(theirs)
    common = sum(sum((collections.Counter(pa) & collections.Counter(pb)).values())
                 for pa, pb in zip(a, b))
    flat_a = [w for p in a for w in p]
    flat_b = [w for p in b for w in p]
    ratio = difflib.SequenceMatcher(None, flat_a, flat_b, autojunk=False).ratio()
    return (common / len(flat_b) if flat_b else 1.0), ratio


def content_order(tool, path, args, theirs, work, name):
    """1 when the content-order words miss the recall floor or the word count, else 0."""
    ours = os.path.join(work, name.replace(" ", "_") + ".ours.txt")
    with open(ours, "wb") as f:
        subprocess.run([tool, path] + args, check=True, stdout=f)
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
    return 1 if recall < RECALL_FLOOR or spread > COUNT_SPREAD else 0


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
        theirs = os.path.join(work, name + ".theirs.txt")
        subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", path, theirs], check=True)
        if select:
            failures += content_order(tool, path, ["--select"], theirs, work, name)
            continue
        # Versions 1 and 2 cut words by codes and gaps, 3 by Unicode classes: both must agree.
        for version in ("3", "2"):
            failures += content_order(tool, path, ["--version", version, "--text"], theirs, work,
                                      name if version == "3" else name + " (version 2)")
        recall, ratio = reading_order(tool, path, work, name)
        floor = SEQUENCE_FLOOR.get(name, 0.90)
        print("%s in reading order: recall %.4f, sequence %.4f" % (name, recall, ratio))
        if recall < RECALL_FLOOR or ratio < floor:
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
