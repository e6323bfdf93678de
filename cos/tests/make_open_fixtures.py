#!/usr/bin/env python3
"""Makes the documents of the object layer's open tests in a folder, with what qpdf says of them.

make_open_fixtures.py OUTDIR

For each NAME.pdf: NAME.xref (qpdf --show-xref), NAME.walk (number generation kind length per
object, from qpdf --json and --filtered-stream-data), and for every stream object N the files
NAME.N.raw and NAME.N.filtered. Also: incremental.pdf (three revisions), hybrid.pdf, objstm.pdf,
encrypted.pdf with encrypted.key (hex) and encrypted.strings (number key value), damaged.pdf, and
the documents of testing/pdfgen_objstm.py (packed.pdf with its .xref and .pages, and its damaged
copies).
"""
import json
import os
import subprocess
import sys
import zlib

OUT = sys.argv[1]


def qpdf(*args, check=True):
    r = subprocess.run(["qpdf", *args], capture_output=True)
    if check and r.returncode not in (0, 3):
        raise SystemExit("qpdf %s failed: %s" % (args, r.stderr.decode()))
    return r.stdout


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


class Pdf:
    """PDF text with objects at known offsets; revisions end with a classic table."""

    def __init__(self, header=b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"):
        self.data = bytearray(header)
        self.offsets = {}

    def obj(self, n, body):
        self.offsets[n] = len(self.data)
        self.data += b"%d 0 obj\n" % n + body + b"\nendobj\n"

    def stream(self, n, dict_body, payload):
        self.obj(n, b"<< " + dict_body + b" /Length %d >>\nstream\n" % len(payload) + payload +
                 b"\nendstream")

    def table(self, entries, trailer, eol=b"\n"):
        """entries: {number: offset or None (free)}; returns the table's position."""
        at = len(self.data)
        self.data += b"xref\n"
        numbers = sorted(entries)
        runs, run = [], []
        for n in numbers:
            if run and n != run[-1] + 1:
                runs.append(run)
                run = []
            run.append(n)
        if run:
            runs.append(run)
        for run in runs:
            self.data += b"%d %d\n" % (run[0], len(run))
            for n in run:
                off = entries[n]
                if n == 0:
                    self.data += b"0000000000 65535 f\r\n"
                elif off is None:
                    self.data += b"0000000000 00001 f\r\n"
                else:
                    self.data += b"%010d 00000 n\r\n" % off
        self.data += b"trailer\n" + trailer + b"\nstartxref\n%d\n%%%%EOF" % at + eol
        return at


def base(twelve=b"(a plain string)"):
    p = Pdf()
    content = zlib.compress(b"BT /F1 24 Tf 72 700 Td (Fixture page) Tj ET\n")
    p.obj(1, b"<< /Type /Catalog /Lang (en-US) /Pages 2 0 R /Extra [7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R "
             b"13 0 R 14 0 R] >>")
    p.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    p.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             b"/Resources << /Font << /F1 5 0 R >> >> >>")
    p.stream(4, b"/Filter /FlateDecode", content)
    p.obj(5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    p.obj(6, b"<< /Title (Fixture title) /Producer (fixture script) >>")
    p.obj(7, b"[1 2.5 /Name (text) true [3 4] << /K /V >>]")
    p.obj(8, b"42")
    p.obj(9, b"3.25")
    p.obj(10, b"/Alpha")
    p.obj(11, b"true")
    p.obj(12, twelve)
    p.stream(13, b"", b"raw data bytes of object thirteen")
    p.obj(14, b"<< /Nested << /Deeper [1 << /Deepest (x) >>] >> /Hex <414243> >>")
    entries = {0: 0, **p.offsets}
    p.last_table = p.table(entries, b"<< /Size 15 /Root 1 0 R /Info 6 0 R /ID [<0123456789abcdef0123456789abcdef>"
                     b" <0123456789abcdef0123456789abcdef>] >>")
    return p


def kind(v):
    if isinstance(v, dict):
        return "dictionary"
    if isinstance(v, list):
        return "array"
    if isinstance(v, bool):
        return "boolean"
    if v is None:
        return "null"
    if isinstance(v, int):
        return "integer"
    if isinstance(v, float):
        return "real"
    if v.startswith("/"):
        return "name"
    return "string"


def describe(name, password=None):
    path = os.path.join(OUT, name + ".pdf")
    pw = ["--password=" + password] if password else []
    write(name + ".xref", qpdf(*pw, "--show-xref", path))
    objects = json.loads(qpdf(*pw, "--json=2", "--json-key=qpdf", path))["qpdf"][1]
    lines = []
    for key, value in objects.items():
        if not key.startswith("obj:"):
            continue
        n, g, _ = key[4:].split()
        if "stream" in value:
            filtered = qpdf(*pw, "--show-object=" + n, "--filtered-stream-data", path)
            if not password:
                write("%s.%s.raw" % (name, n), qpdf("--show-object=" + n, "--raw-stream-data", path))
                write("%s.%s.filtered" % (name, n), filtered)
            lines.append((int(n), int(g), "stream", len(filtered)))
        elif value["value"] is not None:
            lines.append((int(n), int(g), kind(value["value"]), -1))
    write(name + ".walk", "".join("%d %d %s %d\n" % t for t in sorted(lines)).encode())
    return objects


def incremental():
    """Three revisions over the base; the first ends with CR LF."""
    p = base()
    p.data += b"\r\n" if not p.data.endswith(b"\n") else b""
    p.data = p.data[:-1] + b"\r\n"
    write("incremental.rev1", b"%d" % len(p.data))
    prev = p.last_table
    # Revision 2: object 8 and the title change, object 15 is new, object 12 is deleted.
    p.obj(8, b"43")
    p.obj(6, b"<< /Title (Second title) /Producer (fixture script) >>")
    p.obj(15, b"(added in two)")
    r2 = {8: p.offsets[8], 6: p.offsets[6], 15: p.offsets[15], 12: None}
    prev = p.table(r2, b"<< /Size 16 /Root 1 0 R /Info 6 0 R /Prev %d >>" % prev)
    write("incremental.rev2", b"%d" % len(p.data))
    # Revision 3: object 8 changes again.
    p.obj(8, b"44")
    p.table({8: p.offsets[8]}, b"<< /Size 16 /Root 1 0 R /Info 6 0 R /Prev %d >>" % prev)
    write("incremental.pdf", bytes(p.data))


def hybrid():
    """A table whose XRefStm stream lists object 16 only, and object 15 at another offset."""
    p = base()
    prev = p.last_table
    p.obj(15, b"(from the table)")
    table_15 = p.offsets[15]
    p.obj(15, b"(from the stream)")
    stream_15 = p.offsets[15]
    p.obj(16, b"(only in the stream)")
    entries = b""
    for off in (stream_15, p.offsets[16]):
        entries += bytes([1]) + off.to_bytes(4, "big") + bytes([0])
    xs = len(p.data)
    p.obj(17, b"<< /Type /XRef /Size 18 /W [1 4 1] /Index [15 2] /Length %d >>\nstream\n"
              % len(entries) + entries + b"\nendstream")
    p.offsets[15] = table_15
    p.table({15: table_15, 17: xs},
            b"<< /Size 18 /Root 1 0 R /Info 6 0 R /Prev %d /XRefStm %d >>" % (prev, xs))
    write("hybrid.pdf", bytes(p.data))
    write("hybrid.offsets", b"%d %d %d" % (table_15, stream_15, p.offsets[16]))


def objstm():
    """Objects 7, 8, 9 at offsets 0, 10, 25 of an object stream; object 11 in a stream that
    extends it; a later revision moves object 9 to a file offset."""
    p = Pdf(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    p.obj(1, b"<< /Type /Catalog /Pages 2 0 R /Extra [7 0 R 8 0 R 9 0 R 11 0 R] >>")
    p.obj(2, b"<< /Type /Pages /Kids [] /Count 0 >>")
    header = b"7 0 8 10 9 25 "
    objects = b"(seven)   " + b"<< /Eight 8 >>" + b" " + b"[9 (nine)]"
    assert objects.index(b"<<") == 10 and objects.index(b"[9") == 25
    data = zlib.compress(header + objects)
    p.obj(5, b"<< /Type /ObjStm /N 3 /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
             % (len(header), len(data)) + data + b"\nendstream")
    header2 = b"11 0 "
    data2 = header2 + b"(eleven)"
    p.obj(6, b"<< /Type /ObjStm /N 1 /First %d /Extends 5 0 R /Length %d >>\nstream\n"
             % (len(header2), len(data2)) + data2 + b"\nendstream")

    def xref_stream(number, rows, size, prev=None, index=None):
        body = b"".join(bytes([t]) + a.to_bytes(4, "big") + bytes([b]) for t, a, b in rows)
        extra = b" /Prev %d" % prev if prev is not None else b""
        extra += b" /Index [%s]" % b" ".join(b"%d" % i for i in index) if index else b""
        at = len(p.data)
        p.obj(number, b"<< /Type /XRef /Size %d /W [1 4 1] /Root 1 0 R%s /Length %d >>\nstream\n"
                      % (size, extra, len(body)) + body + b"\nendstream")
        p.data += b"startxref\n%d\n%%%%EOF\n" % at
        return at

    rows = [(0, 0, 255), (1, p.offsets[1], 0), (1, p.offsets[2], 0), (0, 0, 0), (0, 0, 0),
            (1, p.offsets[5], 0), (1, p.offsets[6], 0), (2, 5, 0), (2, 5, 1), (2, 5, 2),
            (1, len(p.data), 0), (2, 6, 0)]
    first = xref_stream(10, rows, 12)
    p.obj(9, b"(nine moved)")
    xref_stream(12, [(1, p.offsets[9], 0), (1, len(p.data), 0)], 13, prev=first,
                index=[9, 1, 12, 1])
    write("objstm.pdf", bytes(p.data))


def main():
    os.makedirs(OUT, exist_ok=True)
    b = base()
    write("base.pdf", bytes(b.data))
    qpdf("--object-streams=disable", "--newline-before-endstream", os.path.join(OUT, "base.pdf"), os.path.join(OUT, "classic.pdf"))
    qpdf("--object-streams=generate", "--newline-before-endstream", os.path.join(OUT, "base.pdf"),
         os.path.join(OUT, "xrefstm.pdf"))
    with open(os.path.join(OUT, "xrefstm.pdf"), "rb") as f:
        data = f.read()
    write("xrefstm14.pdf", data.replace(b"%PDF-1.5", b"%PDF-1.4", 1))
    for name in ("classic", "xrefstm"):
        describe(name)
    incremental()
    hybrid()
    objstm()
    for name in ("incremental", "hybrid", "objstm"):
        r = subprocess.run(["qpdf", "--check", os.path.join(OUT, name + ".pdf")], capture_output=True)
        if r.returncode != 0:
            raise SystemExit("qpdf --check %s: %s" % (name, r.stdout.decode() + r.stderr.decode()))
        describe(name)
    qpdf("--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--",
         os.path.join(OUT, "classic.pdf"), os.path.join(OUT, "encrypted.pdf"))
    key = qpdf("--password=u", "--show-encryption-key", "--check", os.path.join(OUT, "encrypted.pdf"))
    line = [l for l in key.decode().splitlines() if l.startswith("Encryption key = ")][0]
    write("encrypted.key", line.split("=")[1].strip().encode())
    objects = describe("encrypted", "u")
    strings = []
    for k, v in objects.items():
        if k.startswith("obj:") and isinstance(v.get("value"), dict):
            for key_name, value in v["value"].items():
                if isinstance(value, str) and value.startswith("u:"):
                    strings.append("%s %s %s\n" % (k[4:].split()[0], key_name[1:], value[2:]))
    write("encrypted.strings", "".join(strings).encode())
    # Damaged: a tail offset of 0, and the content stream's Length 10 short.
    with open(os.path.join(OUT, "classic.pdf"), "rb") as f:
        data = f.read()
    at = data.rfind(b"startxref")
    data = data[:at] + b"startxref\n0\n%%EOF\n"
    length_at = data.find(b"/Length ", data.find(b"/FlateDecode") - 40)
    end = data.index(b" ", length_at + 8)
    n = int(data[length_at + 8:end].rstrip(b">/\n"))
    data = data[:length_at + 8] + (b"%d" % (n - 10)).rjust(end - length_at - 8) + data[end:]
    write("damaged.pdf", data)
    write("damaged.xref", qpdf("--show-xref", os.path.join(OUT, "damaged.pdf"), check=False))
    other_readers_damage(bytes(b.data))
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "testing"))
    import pdfgen_objstm
    pdfgen_objstm.main(OUT)
    describe("packed")
    pages("packed")


def pages(name):
    """NAME.pages: the object number and generation of each page, as qpdf finds them."""
    listed = json.loads(qpdf("--json=2", "--json-key=pages", os.path.join(OUT, name + ".pdf")))
    write(name + ".pages", "".join(p["object"][:-2] + "\n" for p in listed["pages"]).encode())


def other_readers_damage(data):
    """Damage that other readers get through, made from the script's own base file; each file's
    .xref, .walk and .pages are qpdf's view of its repaired copy."""
    write("base.pdf", data)
    describe("base")
    pages("base")
    # Cut inside the last trailer's dictionary: no startxref and no %%EOF. qpdf cannot repair
    # this one; the objects are those of the intact file, the page count Ghostscript's.
    cut = data[:data.index(b"/Info", data.rfind(b"trailer")) + 3]
    write("cut.pdf", cut)
    r = subprocess.run(["gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-c",
                        "(%s) (r) file runpdfbegin pdfpagecount = quit" %
                        os.path.join(OUT, "cut.pdf")], capture_output=True)
    write("cut.gspages", r.stdout)
    # Bytes inserted between two objects, with an unclosed string: every later offset moves.
    at = data.index(b"5 0 obj")
    write("garbage.pdf", data[:at] + b"inserted (unclosed <<[ \x00\xfe junk\n" + data[at:])
    # A stream whose Length is wrong, whose data run into "endstream" on their own last line, and
    # whose endobj is missing.
    start = data.index(b"13 0 obj")
    end = data.index(b"endobj\n", start) + 7
    length = data.index(b"/Length ", start) + 8
    digits = data.index(b" ", length)
    edited = data[:length] + b"%d" % (int(data[length:digits]) + 57) + data[digits:end - 7]
    edited = edited[:start] + edited[start:].replace(b"\nendstream", b"endstream", 1)
    write("badlength.pdf", edited + data[end:])
    # Object 12 without a value, in a file whose table is right.
    write("emptyobj.pdf", bytes(base(twelve=b"").data))
    for name in ("garbage", "badlength", "emptyobj"):
        describe(name)
        pages(name)


main()
