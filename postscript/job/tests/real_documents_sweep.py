#!/usr/bin/env python3
"""Converts every PDF that a fixed list of Debian documentation packages installs and checks the
jobs.

    real_documents_sweep.py CONVERTER [--jobs N] [--pages N] [--only TEXT] [--every N] [--keep DIR]

Each document is converted at level 3; Ghostscript must run the whole job without an error
(nullpage device), and its first pages must render as Ghostscript renders the document itself
(-dPrinted, 72 dpi; the thresholds of tools/render_check.py). One line per document, then the
totals of files and pages. Exit status 0 when every document passes, 1 when one fails, 2 when a
package of the list is missing or a tool cannot run.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import render_check  # noqa: E402

# Picked for the fonts their documents use: Type 1 and Type 1C throughout; CIDFontType 0 over CFF
# (LuaTeX, XeTeX), CIDFontType 2 (LuaTeX, the Korean and CJK documentation), simple TrueType
# (Korean), Type 3 (METAPOST, gnuplot, Asymptote, bitmap fonts), the base 14 fonts without
# programs (hyperref, psfrag, METAPOST), Chinese, Japanese and Korean text.
PACKAGES = [
    "texlive-latex-base-doc",
    "texlive-latex-recommended-doc",
    "texlive-metapost-doc",
    "texlive-fonts-recommended-doc",
    "texlive-humanities-doc",
    "texlive-luatex",
    "texlive-lang-cjk",
    "texlive-lang-korean",
    "asymptote-doc",
    "gnuplot-doc",
]

TIMEOUT = 3600


def documents():
    """The PDF files of the packages, in package and path order; exits 2 on a missing one."""
    found = []
    for package in PACKAGES:
        done = subprocess.run(["dpkg", "-L", package], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            print("package %s is not installed (scripts/deps.sh installs it)" % package)
            sys.exit(2)
        paths = sorted(p for p in done.stdout.decode().splitlines()
                       if p.endswith(".pdf") and os.path.isfile(p))
        found.extend(paths)
    return found


def page_count(pdf):
    done = subprocess.run(["pdfinfo", pdf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for line in done.stdout.decode("latin-1").splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def first_pages_render(pdf, ps, pages, work):
    """'' when the job's first pages render as the document's, else what differs."""
    w, h = render_check.print_box(pdf, work)
    last = ["-dFirstPage=1", "-dLastPage=%d" % pages]
    render_check.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r72",
                      "-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=%g" % w,
                      "-dDEVICEHEIGHTPOINTS=%g" % h, "-sOutputFile=g%d.ppm"] + last + [ps], work)
    render_check.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=ppmraw", "-r72",
                      "-dPrinted", "-dUseCropBox", "-sOutputFile=p-%d.ppm"] + last + [pdf], work)
    job = render_check.numbered(work, "g")
    ref = render_check.numbered(work, "p")
    if len(job) != len(ref):
        return "rendered %d job pages and %d document pages" % (len(job), len(ref))
    bad = []
    for n, (g, p) in enumerate(zip(job, ref), 1):
        share, mean = render_check.compare(render_check.read_ppm(g), render_check.read_ppm(p))
        if share < render_check.CLOSE_SHARE or mean > render_check.MEAN_LIMIT:
            bad.append("page %d: %.2f%% close, mean %.1f" % (n, 100 * share, mean))
    return "; ".join(bad)


def check(converter, pdf, pages, keep):
    """(verdict, pages of the document, detail); verdict 'ok', 'convert', 'gs' or 'render'."""
    count = page_count(pdf)
    with tempfile.TemporaryDirectory() as work:
        ps = os.path.join(work, "job.ps")
        try:
            done = subprocess.run([converter, "--level", "3", pdf, ps], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return "convert", count, "no job after %d s" % TIMEOUT
        if done.returncode != 0:
            return "convert", count, done.stdout.decode("latin-1").strip()[-300:]
        try:
            gs = subprocess.run(["gs", "-q", "-dNOSAFER", "-dBATCH", "-dNOPAUSE",
                                 "-sDEVICE=nullpage", ps], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return "gs", count, "Ghostscript ran over %d s" % TIMEOUT
        text = gs.stdout.decode("latin-1")
        if gs.returncode != 0 or "Error" in text:
            at = text.find("Error")
            return "gs", count, text[max(0, at):][:300].strip()
        try:
            differs = first_pages_render(pdf, ps, min(pages, max(count, 1)), work)
        except render_check.ToolError as e:
            return "render", count, str(e)
        if keep and differs:
            os.makedirs(keep, exist_ok=True)
            base = os.path.join(keep, os.path.basename(pdf))
            os.replace(ps, base + ".ps")
        return ("render" if differs else "ok"), count, differs


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("converter")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("LARK_SWEEP_JOBS", "2")))
    parser.add_argument("--pages", type=int, default=2, help="pages render-checked per document")
    parser.add_argument("--only", help="only documents whose path contains this text")
    parser.add_argument("--every", type=int, default=1,
                        help="only every Nth document of the list (a quick sample)")
    parser.add_argument("--keep", help="keep the jobs of failing documents in this folder")
    args = parser.parse_args(argv)
    for tool in ("gs", "pdfinfo", "dpkg"):
        if subprocess.run(["which", tool], stdout=subprocess.DEVNULL).returncode != 0:
            print("%s is not installed" % tool)
            return 2
    pdfs = [p for p in documents() if not args.only or args.only in p][::max(1, args.every)]
    totals = {"files": 0, "pages": 0, "files passed": 0, "pages passed": 0}
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(check, args.converter, pdf, args.pages, args.keep)
                   for pdf in pdfs]
        for pdf, future in zip(pdfs, futures):
            verdict, pages, detail = future.result()
            totals["files"] += 1
            totals["pages"] += pages
            if verdict == "ok":
                totals["files passed"] += 1
                totals["pages passed"] += pages
            else:
                failed += 1
            print("%-7s %s (%d pages)%s" % (verdict, pdf, pages, ": " + detail if detail else ""),
                  flush=True)
    print("files %(files)d, passed %(files passed)d; pages %(pages)d, passed %(pages passed)d"
          % totals)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
