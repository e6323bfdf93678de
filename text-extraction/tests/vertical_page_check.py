#!/usr/bin/env python3
"""A word processor's vertical page (data/vertical.pdf) end to end.

    vertical_page_check.py WORDS_TOOL CONVERTER WORK_DIR

Every algorithm version (1 to 4) lists the page's words in reading order: columns right to
left, each column top to bottom, and their text, set end to end, is the page's text; the page's
text, and the text of a selection of the whole page, have one line per column. The producer
draws each character with a string of its own (upright, the Latin digits turned), in reading
order, so `pdftotext -raw` reads the same characters in the same order and is held to the same
text (its default mode reads the page's rows across the columns). The conversion prints the
page as Ghostscript renders the document, at every level: levels 2 and 3 through
tools/render_check.py; level 1 carries the TrueType program as Type 1 outlines, whose pixels at
72 dpi differ from the TrueType rasteriser's on glyphs this dense, so it is held to the same
thresholds at 144 dpi.
Exit status 0 when all holds, 1 otherwise."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import render_check  # noqa: E402

PDF = os.path.join(HERE, "data", "vertical.pdf")
COLUMN_TEXTS = ["春の朝、川沿いの道を歩いた。桜の", "花が静かに咲いていた。",
                "会議は10時に始まり、12時に終", "わった。参加者は25人だった。",
                "今年の収穫は去年より多く、りんご", "は300個とれた。"]
TEXT = "".join(COLUMN_TEXTS)
COLUMNS = len(COLUMN_TEXTS)
# Columns stand 12 points apart; a word more than this left of the last one starts a column.
COLUMN_STEP = 6.0


def squeeze(text):
    return "".join(text.split())


def words(tool, version):
    """(left, bottom, right, top, text) of each word in reading order."""
    out = subprocess.run([tool, PDF, "--version", str(version), "--order"], check=True,
                         stdout=subprocess.PIPE).stdout.decode("utf-8")
    listed = []
    for line in out.splitlines():
        f = line.split(" ", 9)
        listed.append((float(f[2]), float(f[3]), float(f[4]), float(f[5]), f[9]))
    return listed


def order_problem(listed):
    """What breaks the reading order of the words, or an empty text."""
    columns = 1
    for a, b in zip(listed, listed[1:]):
        ax, bx = (a[0] + a[2]) / 2, (b[0] + b[2]) / 2
        if bx < ax - COLUMN_STEP:
            columns += 1
        elif abs(bx - ax) <= COLUMN_STEP:
            if not b[3] < a[3]:
                return "%s after %s is not below it" % (b[4], a[4])
        else:
            return "%s after %s lies right of its column" % (b[4], a[4])
    if columns != COLUMNS:
        return "%d columns, not %d" % (columns, COLUMNS)
    return ""


def check_versions(tool):
    failures = 0
    for version in (1, 2, 3, 4):
        listed = words(tool, version)
        text = "".join(w[4] for w in listed)
        shown = subprocess.run([tool, PDF, "--version", str(version), "--text", "--order"],
                               check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")
        problem = order_problem(listed)
        if text != TEXT:
            problem = "text %r" % text
        elif [squeeze(line) for line in shown.splitlines() if line.strip()] != COLUMN_TEXTS:
            # Each column is one line, the turned digits within it.
            problem = "page text %r" % shown
        print("version %d: %s" % (version, problem or "ok"))
        failures += bool(problem)
    # A selection of the whole page, through the document's shared finder: one line per column.
    selected = subprocess.run([tool, PDF, "--select"], check=True,
                              stdout=subprocess.PIPE).stdout.decode("utf-8")
    lines = [squeeze(line) for line in selected.splitlines() if line.strip()]
    ok = lines == COLUMN_TEXTS
    print("selection: %s" % ("ok" if ok else "reads %r" % selected))
    return failures + (0 if ok else 1)


def check_pdftotext():
    theirs = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", PDF, "-"], check=True,
                            stdout=subprocess.PIPE).stdout.decode("utf-8")
    ok = squeeze(theirs) == TEXT
    print("pdftotext -raw: %s" % ("ok" if ok else "reads %r" % theirs))
    return 0 if ok else 1


def check_conversion(converter, work):
    failures = 0
    for level in (1, 2, 3):
        folder = os.path.join(work, "level%d" % level)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        ps = os.path.join(work, "vertical%d.ps" % level)
        done = subprocess.run([converter, "--level", str(level), PDF, ps])
        if done.returncode != 0:
            print("level %d: the conversion exits %d" % (level, done.returncode))
            failures += 1
            continue
        results, problem = render_check.check(PDF, ps, folder, "gs", 144 if level == 1 else 72)
        if not problem and results:
            # A blank job must not pass: the reference itself differs from a white page.
            w, h, ref = render_check.read_ppm(render_check.numbered(folder, "p")[0])
            share, mean = render_check.compare((w, h, ref), (w, h, b"\xff" * len(ref)))
            if share >= render_check.CLOSE_SHARE and mean <= render_check.MEAN_LIMIT:
                problem = "the page renders too close to white to tell"
        for page, passed, share, mean in results:
            print("level %d page %d: %.2f%% close, mean difference %.2f"
                  % (level, page, share * 100, mean))
        if problem or not results:
            print("level %d: %s" % (level, problem or "no pages"))
            failures += 1
    return failures


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    tool, converter, work = argv[1:]
    os.makedirs(work, exist_ok=True)
    try:
        failures = check_versions(tool) + check_pdftotext() + check_conversion(converter, work)
    except (OSError, subprocess.CalledProcessError, render_check.ToolError) as e:
        print("vertical_page_check: %s" % e)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
