#!/usr/bin/env python3
"""Makes the resource walk's multi-page document in a folder and lists its fonts as qpdf sees them.

fonts.pdf: five pages in a two-level tree with Resources on the root, on an inner node, on pages,
and one Resources dictionary shared by two pages, rewritten by qpdf into object streams.
fonts.txt: the object numbers of the font dictionaries reachable from each page's inherited
Resources, one a line, from qpdf --json.
"""
import json
import os
import subprocess
import sys

OUT = sys.argv[1]


def qpdf(*args):
    r = subprocess.run(["qpdf", *args], capture_output=True)
    if r.returncode not in (0, 3):
        raise SystemExit("qpdf %s failed: %s" % (args, r.stderr.decode()))
    return r.stdout


def font(name):
    return "<< /Type /Font /Subtype /Type1 /BaseFont /%s >>" % name


def source():
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 5 /MediaBox [0 0 612 792]"
           " /Resources << /Font << /F1 20 0 R >> >> >>",
        3: "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 7 0 R] /Count 2"
           " /Resources << /Font << /F2 21 0 R /F2b 22 0 R >> >> >>",
        4: "<< /Type /Page /Parent 2 0 R /Resources 10 0 R >>",
        5: "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 9 0 R] /Count 2 >>",
        6: "<< /Type /Page /Parent 3 0 R >>",
        7: "<< /Type /Page /Parent 3 0 R /Resources << /Font << /F3 23 0 R >> >> >>",
        8: "<< /Type /Page /Parent 5 0 R /Resources 10 0 R >>",
        9: "<< /Type /Page /Parent 5 0 R >>",
        10: "<< /Font << /F4 24 0 R /F5 25 0 R >> /ProcSet [/PDF /Text] >>",
        20: font("Helvetica"),
        21: font("Times-Roman"),
        22: font("Times-Bold"),
        23: font("Courier"),
        24: font("Symbol"),
        25: font("ZapfDingbats"),
        26: font("Unused"),
    }
    out = bytearray(b"%PDF-1.5\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objects[n].encode())
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        if n in offsets:
            out += b"%010d 00000 n \n" % offsets[n]
        else:
            out += b"0000000000 00001 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def ref_number(value):
    return int(value.split()[0]) if isinstance(value, str) and value.endswith(" R") else None


def main():
    raw = os.path.join(OUT, "fonts-source.pdf")
    with open(raw, "wb") as f:
        f.write(source())
    path = os.path.join(OUT, "fonts.pdf")
    qpdf("--object-streams=generate", raw, path)
    data = json.loads(qpdf("--json=2", path))
    objects = data["qpdf"][1]

    def resolve(value):
        n = ref_number(value)
        if n is None:
            return value
        entry = objects.get("obj:%s" % value)
        if entry is None:
            return None
        return entry["value"] if "value" in entry else entry["stream"]["dict"]

    fonts = set()
    for page in data["pages"]:
        node = resolve(page["object"])
        seen = set()
        resources = None
        while isinstance(node, dict) and id(node) not in seen:
            seen.add(id(node))
            if node.get("/Resources") is not None:
                resources = resolve(node["/Resources"])
                break
            node = resolve(node.get("/Parent"))
        if not isinstance(resources, dict):
            continue
        for value in (resolve(resources.get("/Font")) or {}).values():
            if ref_number(value) is not None:
                fonts.add(ref_number(value))
    with open(os.path.join(OUT, "fonts.txt"), "w") as f:
        f.write("".join("%d\n" % n for n in sorted(fonts)))


main()
