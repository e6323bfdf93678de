"""What the flattener's repro generators share: a document converted by a converter at each level
it concerns, the job and the document rendered by Ghostscript at 72 dpi (the document as it
prints, -dPrinted), and the share of pixels that differ by more than 32 on a channel.
Standard library only."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, os.path.join(HERE, ".."))
import render_check  # noqa: E402

LIMIT = 2.0  # per cent of the pixels
CLOSE = 32


def render(argv, work, prefix):
    subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ppmraw", "-r72",
                    "-sOutputFile=%s/%s.ppm" % (work, prefix)] + argv,
                   check=True, capture_output=True, timeout=600)
    return render_check.read_ppm(os.path.join(work, prefix + ".ppm"))


def differing(a, b):
    """Per cent of the pixels that differ by more than CLOSE on some channel (100 when the
    sizes differ)."""
    wa, ha, pa = a
    wb, hb, pb = b
    if (wa, ha) != (wb, hb):
        return 100.0
    bad = 0
    for i in range(0, len(pa), 3):
        if (abs(pa[i] - pb[i]) > CLOSE or abs(pa[i + 1] - pb[i + 1]) > CLOSE or
                abs(pa[i + 2] - pb[i + 2]) > CLOSE):
            bad += 1
    return 100.0 * bad / (wa * ha)


def arguments(description, cases=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--converter", required=True, help="the conversion host program")
    parser.add_argument("--levels", default="3,2,1", help="the job levels to convert at")
    parser.add_argument("--keep", help="write the document, jobs and renderings into this folder")
    if cases:
        parser.add_argument("cases", nargs="*", help="of %s (all by default)" % ", ".join(cases))
    args = parser.parse_args()
    if cases:
        unknown = [c for c in args.cases if c not in cases]
        if unknown:
            parser.error("no case %s" % ", ".join(unknown))
        args.cases = args.cases or list(cases)
    return args


def check(name, pdf_bytes, args, width, height):
    """Converts and compares at each level; prints a line per level and returns whether every
    level stayed within LIMIT."""
    work = args.keep or tempfile.mkdtemp(prefix="repro-")
    os.makedirs(work, exist_ok=True)
    pdf = os.path.join(work, name + ".pdf")
    with open(pdf, "wb") as f:
        f.write(pdf_bytes)
    reference = render(["-dPrinted", pdf], work, name + "-pdf")
    passed = True
    for level in args.levels.split(","):
        ps = os.path.join(work, "%s-L%s.ps" % (name, level))
        start = time.monotonic()
        done = subprocess.run([args.converter, "--level", level, pdf, ps], capture_output=True,
                              timeout=1200)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            print("%s (level %s): conversion failed: %s" % (
                name, level, done.stderr.decode("latin-1").strip()[-300:]))
            passed = False
            continue
        try:
            job = render(["-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=%d" % width,
                          "-dDEVICEHEIGHTPOINTS=%d" % height, ps], work, "%s-L%s" % (name, level))
        except subprocess.CalledProcessError as e:
            print("%s (level %s): Ghostscript failed on the job: %s" % (
                name, level, e.stderr.decode("latin-1").strip()[-300:]))
            passed = False
            continue
        share = differing(reference, job)
        ok = share <= LIMIT
        passed = passed and ok
        print("%s (level %s): %.2f%% pixels differ%s (%.1f s)" % (
            name, level, share, "" if ok else ", over %.0f%%" % LIMIT, seconds))
    # A folder of our own goes once the case passed; a failed case's stays to be looked at.
    if not args.keep:
        if passed:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("%s: the documents, jobs and renders are in %s" % (name, work))
    return passed


def run_cases(doc, cases, document, width, height):
    """The main of a check of several cases: the command line as `arguments` reads it (described
    by the first line of doc), then each chosen case's document (document(case) gives its bytes)
    checked at width x height points. Returns the exit status."""
    args = arguments(doc.splitlines()[0], cases)
    ok = True
    for case in args.cases:
        ok = check(case, document(case), args, width, height) and ok
    return 0 if ok else 1
