#!/usr/bin/env python3
"""Compares the words of two page texts (pages separated by form feeds): ours and pdftotext's.

    pdftotext_compare.py OURS.txt THEIRS.txt [--exact]

Both texts are normalised the same way: NFKC, a line-end hyphenation of pdftotext ("co-\\n
operate") joined, split on white space, punctuation stripped from the edges of each word, empty
words dropped. Per page it prints the word counts, the bag-of-words recall and precision of ours
against theirs and the sequence ratio (difflib, no junk heuristic). With --exact the exit status
is 1 unless every page's sequences are equal; otherwise it is 0."""
import collections
import difflib
import re
import string
import sys
import unicodedata

EDGE = string.punctuation + "\u2018\u2019\u201c\u201d\u2013\u2014\u2022\u00ab\u00bb"


def words(text):
    text = unicodedata.normalize("NFKC", text)
    text = re.sub(r"(\w)-\n(\w)", r"\1\2", text)
    out = []
    for w in text.split():
        w = w.strip(EDGE)
        if w:
            out.append(w)
    return out


def pages(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        parts = f.read().split("\f")
    if parts and not parts[-1].strip():
        parts.pop()
    return [words(p) for p in parts]


def compare(ours, theirs):
    a, b = collections.Counter(ours), collections.Counter(theirs)
    common = sum((a & b).values())
    recall = common / len(theirs) if theirs else 1.0
    precision = common / len(ours) if ours else 1.0
    ratio = difflib.SequenceMatcher(None, ours, theirs, autojunk=False).ratio()
    return recall, precision, ratio


def main(argv):
    exact = "--exact" in argv
    args = [a for a in argv if a != "--exact"]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    ours, theirs = pages(args[0]), pages(args[1])
    status = 0
    for i in range(max(len(ours), len(theirs))):
        a = ours[i] if i < len(ours) else []
        b = theirs[i] if i < len(theirs) else []
        recall, precision, ratio = compare(a, b)
        print("page %d words %d %d recall %.4f precision %.4f ratio %.4f"
              % (i + 1, len(a), len(b), recall, precision, ratio))
        if exact and a != b:
            status = 1
            for line in difflib.unified_diff(b, a, "pdftotext", "ours", lineterm="", n=2):
                print(line)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
