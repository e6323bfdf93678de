#!/usr/bin/env python3
"""Checks level-1 EPS files whose images take each operator of the separable form.

    ps_separable_check.py CONVERTER TESTING_DIR TOOLS_DIR WORK

For each document of pdfgen_img98.separable_documents(), the EPS file made at level 1 with
binary and with hexadecimal data must hold no level 2 token (the level checker's lint), pass the
DSC check, and run in Ghostscript after the level 1 jail with nothing printed. Rendered on its
bounding box it must match the reference rendering three times: as it stands (Ghostscript brings
custom-colour operators of its own), with those operators renamed so that the job's procset
defines them, and with colorimage renamed too, so that the procset falls back to gray (compared
with the document's gray rendering). Exit status 0 passes, 1 fails.
"""

import concurrent.futures
import os
import subprocess
import sys

# Ghostscript and pdftoppm turn CMYK into different RGB: CMYK references are Ghostscript's.
REFERENCES = {"cmyk": ("cmyk", "gs"), "spot": ("spot", "gs"), "all": ("all", "pdftoppm"),
              "duotone": ("duotone-last", "gs")}
OWN_OPERATORS = [b"findcmykcustomcolor", b"setcustomcolor", b"customcolorimage",
                 b"separationimage"]


def renamed(data, names):
    for name in names:
        data = data.replace(name, b"x" + name)
    return data


def gray_as_rgb(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, size, _, pixels = data.split(b"\n", 3)
    w, h = (int(v) for v in size.split())
    return w, h, bytes(v for p in pixels[:w * h] for v in (p, p, p))


def main(argv):
    converter, testing, tools, work = argv
    sys.path.insert(0, testing)
    sys.path.insert(0, tools)
    sys.path.insert(0, os.path.join(tools, "levelcheck"))
    import pdfgen_img98
    import render_check
    import levelcheck
    jail = os.path.join(tools, "levelcheck", "jail1.ps")
    for name, data in pdfgen_img98.separable_documents().items():
        with open(os.path.join(work, name + ".pdf"), "wb") as f:
            f.write(data)

    def pdf(name):
        return os.path.join(work, name + ".pdf")

    def reference(name):
        doc, tool = REFERENCES[name]
        out = os.path.join(work, "ref-" + name)
        if tool == "gs":
            render_check.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                              "-r72", "-sOutputFile=" + out + ".ppm", pdf(doc)], work)
        else:
            render_check.run(["pdftoppm", "-r", "72", "-aa", "no", "-aaVector", "no",
                              "-singlefile", pdf(doc), out], work)
        render_check.run(["pdftoppm", "-r", "72", "-gray", "-aa", "no", "-aaVector", "no",
                          "-singlefile", pdf(doc), out + "-gray"], work)
        return render_check.read_ppm(out + ".ppm"), gray_as_rgb(out + "-gray.pgm")

    def job(name, binary):
        tag = "%s-%s" % (name, "binary" if binary else "hex")
        eps = os.path.join(work, tag + ".eps")
        argv = [converter, "--eps", "--level", "1"] + ([] if binary else ["--ascii"])
        done = subprocess.run(argv + [pdf(name), eps], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            return ["%s: conversion failed: %s" % (tag, done.stdout.decode("latin-1")[-400:])]
        with open(eps, "rb") as f:
            data = f.read()
        faults = ["%s: level 2 token at %d: %s" % (tag, at, what)
                  for at, what in levelcheck.lint_level1(data)]
        dsc = subprocess.run(["python3", os.path.join(tools, "dsccheck.py"), eps, "--eps"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if dsc.returncode != 0:
            faults.append("%s: %s" % (tag, dsc.stdout.decode("latin-1")[-400:]))
        colour, gray = references[name]
        variants = [("", data, colour), ("own operators", renamed(data, OWN_OPERATORS), colour),
                    ("gray", renamed(data, OWN_OPERATORS + [b"colorimage"]), gray)]
        for label, text, expected in variants:
            path = os.path.join(work, "%s-%d" % (tag, len(label)))
            with open(path + ".eps", "wb") as f:
                f.write(text)
            ran = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                  "-sDEVICE=ppmraw", "-r72", "-dEPSCrop",
                                  "-sOutputFile=" + path + ".ppm", jail, path + ".eps"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            said = ran.stdout.decode("latin-1")
            if ran.returncode != 0 or said:
                faults.append("%s %s: Ghostscript: %s" % (tag, label, said[-400:]))
                continue
            share, mean = render_check.compare(render_check.read_ppm(path + ".ppm"), expected)
            print("%s %s: %.2f%% close, mean %.2f" % (tag, label or "as written", share * 100,
                                                       mean))
            if share < render_check.CLOSE_SHARE or mean > render_check.MEAN_LIMIT:
                faults.append("%s %s: %.2f%% close, mean %.2f" % (tag, label, share * 100, mean))
        return faults

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        references = dict(zip(REFERENCES, pool.map(reference, REFERENCES)))
        runs = [pool.submit(job, name, binary) for name in REFERENCES for binary in (True, False)]
        faults = [fault for run in runs for fault in run.result()]
    for fault in faults:
        print("FAULT " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
