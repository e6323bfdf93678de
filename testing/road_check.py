#!/usr/bin/env python3
"""Converts every end-to-end document of pdfgen.py and checks the jobs.

    road_check.py [--all] CONVERTER WORKDIR

Each document is converted once, its level (1, 2, 3) and binary switch rotating through the
documents; with --all, at every level with binary on and off (slow under the sanitizers).
Every job: the converter exits 0; one "%%Page:" per page; tools/dsccheck.py finds nothing;
level 1 jobs hold no level 2 tokens (the level checker's lint) and place their pages on the
converter's letter sheet. One job per document also goes through Ghostscript once, in one of
two ways the document's kind picks:
  render  tools/render_check.py against the document (99% of pixels within 32, mean
          difference at most 4), rendered by pdftoppm or, for "render-gs", by Ghostscript;
  text    ps2pdf after the level jail of its level (no violation, nothing on stderr), then
          pdftotext prints each page's text on that page.
A document whose manifest names drawing that is not built yet ("needs") and whose conversion
fails with 0x40000001 counts as pending, not as failed; so does one that needs something PENDING
lists. The summary lists them. Besides pdfgen.py's documents, PS_DOCUMENTS are made by
Ghostscript's PDF writer at run time, so one producer's own output is checked too.
Exit status 0 when nothing failed, 1 otherwise, 2 when a tool is missing.
"""

import json
import os
import re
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

# Documents another producer writes at test time: Ghostscript's PDF writer turns each program
# into a one-page document. Its shadings (axial, radial, free-form triangles) and inline images
# come out as that producer writes them, not as pdfgen.py does. "level" pins the level of the
# Ghostscript check; "needs" excuses the levels whose drawing is not built yet.
PS_DOCUMENTS = {
    "gs-shadings": {"level": 3, "needs": ["mesh shadings below level 3"], "program": b"""%!PS
<< /PageSize [400 300] >> setpagedevice
gsave 20 20 160 110 rectclip
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 20 180 20] /Extend [true true]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill grestore
gsave 220 20 160 110 rectclip
<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [290 75 0 290 75 60] /Extend [false true]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >> shfill grestore
<< /ShadingType 4 /ColorSpace /DeviceGray
   /DataSource [0 20 160 0 0 180 160 1 0 100 280 0.5] >> shfill
gsave 200 160 translate 160 120 scale /DeviceRGB setcolorspace
<< /ImageType 1 /Width 4 /Height 3 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [4 0 0 -3 0 3] /DataSource <ff0000 00ff00 0000ff ffff00 00ffff ff00ff
   000000 808080 ffffff 804020 204080 408020> >> image grestore
showpage
"""},
}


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


def sheet_faults(data):
    """Faults of a level-1 job's page placement: without page-size requests every page goes
    on the converter's letter sheet, which the placement procedure gets in points."""
    faults = []
    for line in re.findall(rb"^.*PWPASR end end$", data, re.M):
        fields = line.split()
        if len(fields) < 4 or [float(v) for v in fields[2:4]] != [612.0, 792.0]:
            faults.append("placement not on the 612 x 792 sheet: " + line[:80].decode("latin-1"))
    return faults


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
    for name, made in PS_DOCUMENTS.items():
        program = os.path.join(work, name + ".ps")
        with open(program, "wb") as f:
            f.write(made["program"])
        status, _, err = run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=pdfwrite",
                              "-sOutputFile=" + os.path.join(work, name + ".pdf"), program])
        if status != 0:
            print("road_check: %s not made: %s" % (name, err[-300:]), file=sys.stderr)
            return 2
        manifest[name] = {"pages": 1, "needs": made["needs"], "texts": [],
                          "level": made["level"]}

    failed, pending, passed = [], [], 0
    # Made documents come last so that pdfgen.py's keep their levels in the rotation.
    names = sorted(n for n in manifest if n not in PS_DOCUMENTS) + list(PS_DOCUMENTS)
    for index, name in enumerate(names):
        doc = manifest[name]
        pdf = os.path.join(work, name + ".pdf")
        gs_level = doc.get("level", 1 + index % 3)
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
                faults += sheet_faults(data)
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
