#!/usr/bin/env python3
"""Converts every end-to-end document of pdfgen.py and checks the jobs.

    road_check.py [--all] CONVERTER WORKDIR

Each document is converted once, its level (1, 2, 3) and binary switch rotating through the
documents; with --all, at every level with binary on and off (slow under the sanitizers).
Every job: the converter exits 0; one "%%Page:" per page; tools/dsccheck.py finds nothing;
level 1 jobs hold no level 2 tokens (the level checker's lint). One job per document also goes
through Ghostscript once, in one of two ways the document's kind picks:
  render  tools/render_check.py against the document (99% of pixels within 32, mean
          difference at most 4), rendered by pdftoppm or, for "render-gs", by Ghostscript;
  text    ps2pdf after the level jail of its level (no violation, nothing on stderr), then
          pdftotext prints each page's text on that page.
A document whose manifest names drawing that is not built yet ("needs") and whose conversion
fails with 0x40000001 counts as pending, not as failed; so does one that needs something PENDING
lists. The summary lists them.
Exit status 0 when nothing failed, 1 otherwise, 2 when a tool is missing.
"""

import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tools", "levelcheck"))

import dsccheck  # noqa: E402
import levelcheck  # noqa: E402
import render_check  # noqa: E402

# What the conversion does not draw yet: documents that need it are checked, and their faults
# listed, but they do not fail the run. Remove an entry when its drawing lands.
PENDING = {}

# How each document is checked through Ghostscript. "render-gs" compares with Ghostscript's own
# rendering of the document: poppler converts CMYK and CalGray colours otherwise than Ghostscript.
GS_CHECK = {"fonts": "text", "many": "text", "rotate90": "text", "colours": "render-gs"}
NOT_YET = "0x40000001"


def run(argv, cwd=None, timeout=300, encoding="latin-1"):
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)
    return (done.returncode, done.stdout.decode(encoding, "replace"),
            done.stderr.decode("latin-1"))


def convert(converter, pdf, ps, level, binary):
    argv = [converter, "--level", str(level)]
    if not binary:
        argv.append("--ascii")
    return run(argv + [pdf, ps])


def words(text):
    return " ".join(text.split())


def text_check(ps, level, texts, work):
    """Faults of the ps2pdf and pdftotext check."""
    faults = []
    pdf = os.path.join(work, "back.pdf")
    argv = ["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=pdfwrite",
            "-sOutputFile=" + pdf]
    if level in (1, 2):
        argv.append(os.path.join(ROOT, "tools", "levelcheck", "jail%d.ps" % level))
    status, out, err = run(argv + [ps])
    if status != 0 or err.strip():
        return ["Ghostscript ended with %d: %s" % (status, (err or out)[-300:])]
    faults += [line for line in out.splitlines() if "VIOLATION:" in line]
    for page, expected in enumerate(texts, 1):
        status, got, err = run(["pdftotext", "-enc", "UTF-8", "-f", str(page), "-l", str(page),
                                pdf, "-"], encoding="utf-8")
        if status != 0:
            faults.append("pdftotext failed on page %d: %s" % (page, err[-200:]))
            continue
        for line in expected:
            if words(line) not in words(got):
                faults.append("page %d lacks %r (has %r)" % (page, line, words(got)[:120]))
    return faults


def main(argv):
    every = "--all" in argv
    argv = [a for a in argv if a != "--all"]
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    converter, work = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    for tool in ("gs", "pdftotext", "pdftoppm", "pdfinfo"):
        if not shutil.which(tool):
            print("road_check: %s not found" % tool, file=sys.stderr)
            return 2
    os.makedirs(work, exist_ok=True)
    status, _, err = run([sys.executable, os.path.join(HERE, "pdfgen.py"), "road", work])
    if status != 0:
        print("road_check: fixtures not made: " + err, file=sys.stderr)
        return 2
    with open(os.path.join(work, "manifest.json")) as f:
        manifest = json.load(f)

    failed, pending, passed = [], [], 0
    for index, name in enumerate(sorted(manifest)):
        doc = manifest[name]
        pdf = os.path.join(work, name + ".pdf")
        gs_level = 1 + index % 3
        gs_binary = (index // 3) % 2 == 0
        waiting = [PENDING[n] for n in doc["needs"] if n in PENDING]
        combos = ([(level, binary) for level in (1, 2, 3) for binary in (True, False)] if every
                  else [(gs_level, gs_binary)])
        for level, binary in combos:
            case = "%s level %d %s" % (name, level, "binary" if binary else "ascii")
            ps = os.path.join(work, "%s-%d%s.ps" % (name, level, "b" if binary else "a"))
            status, _, err = convert(converter, pdf, ps, level, binary)
            if status != 0:
                if doc["needs"] and NOT_YET in err:
                    pending.append("%s (needs %s)" % (case, ", ".join(doc["needs"])))
                else:
                    failed.append("%s: converter ended with %d: %s" % (case, status,
                                                                     err.strip()[-300:]))
                continue
            with open(ps, "rb") as f:
                data = f.read()
            faults = []
            pages = data.count(b"\n%%Page:") + data.startswith(b"%%Page:")
            if pages != doc["pages"]:
                faults.append("%d %%%%Page comments for %d pages" % (pages, doc["pages"]))
            faults += ["DSC: " + fault for fault in dsccheck.check(data)]
            if level == 1:
                faults += ["LEVEL1 TOKEN at byte %d: %s" % hit
                           for hit in levelcheck.lint_level1(data)]
            if level == gs_level and binary == gs_binary:
                scratch = os.path.join(work, "gs-" + name)
                os.makedirs(scratch, exist_ok=True)
                if GS_CHECK.get(name) == "text":
                    faults += text_check(ps, level, doc["texts"], scratch)
                else:
                    try:
                        reference = "gs" if GS_CHECK.get(name) == "render-gs" else "pdftoppm"
                        results, message = render_check.check(pdf, ps, scratch, reference)
                        if message:
                            faults.append("render: " + message + " " + ", ".join(
                                "page %d %.3f %.1f" % (n, s, m)
                                for n, ok, s, m in results if not ok))
                    except render_check.ToolError as e:
                        faults.append("render: %s" % e)
            if faults and waiting:
                pending.append("%s (%s): %s" % (case, "; ".join(waiting),
                                                "; ".join(faults)[:300]))
            elif faults:
                failed.append("%s: %s" % (case, "; ".join(faults)))
            else:
                passed += 1
            os.remove(ps)

    for line in pending:
        print("pending: " + line)
    for line in failed:
        print("FAILED: " + line)
    print("road_check: %d passed, %d pending, %d failed" % (passed, len(pending), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
