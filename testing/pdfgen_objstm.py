#!/usr/bin/env python3
"""Documents whose only cross-reference section is a stream, with their dictionaries in an
object stream, and copies whose cross-reference data are damaged.

    pdfgen_objstm.py OUTDIR

writes OUTDIR/packed.pdf: three pages of the end-to-end documents' paths, text and a fill laid
out as TeX's PDF writer lays out its files (stream objects on their own, every other object but
the Info dictionary in one object stream, then the cross-reference stream with the trailer's
entries), and copies whose cross-reference stream is damaged: packed-xref-mid.pdf and
packed-xref-start.pdf carry 16 overwritten bytes in the middle of its data and at their start (so
they no longer begin as a Flate stream); packed-w2.pdf, packed-w9.pdf, packed-w1.pdf,
packed-index.pdf and packed-size.pdf have a W of two fields, a W field of 9 bytes, fields too
narrow for the rows (which then place the catalog elsewhere), an Index whose rows miss the
catalog and a Size beyond any object number (Ghostscript repairs all of these). packed-update.pdf is
packed-xref-mid.pdf with an update that defines the page tree again with its first two pages: the
newer definition wins over the one in the object stream (Ghostscript's repair keeps the object
stream's and shows three pages). Also the damage that no
reader repairs: packed-cut.pdf (the file cut to three quarters of its length) and
packed-catalog.pdf (the object stream holding the catalog damaged, so the catalog is lost).
"""
import os
import re
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdfgen  # noqa: E402


def _objects(pdf):
    """{number: body} of a file pdfgen writes (plain objects, one revision)."""
    return {int(m.group(1)): m.group(2)
            for m in re.finditer(rb"(\d+) 0 obj\n(.*?)\nendobj\n", pdf, re.S)}


def with_object_streams(pdf, info):
    """The document of pdfgen's bytes `pdf` in the object-stream layout; `info` is the number of
    its Info dictionary (kept out of the object stream) or None."""
    objects = _objects(pdf)
    root = int(re.search(rb"/Root (\d+) 0 R", pdf).group(1))
    size = max(objects) + 3
    objstm, xref = size - 2, size - 1
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    packed = []
    for number in sorted(objects):
        body = objects[number]
        if b"\nstream\n" in body or number == info:
            offsets[number] = len(out)
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        else:
            packed.append(number)
    header, data = b"", b""
    for number in packed:
        header += b"%d %d " % (number, len(data))
        data += objects[number] + b"\n"
    payload = zlib.compress(header + data)
    offsets[objstm] = len(out)
    out += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d /Filter /FlateDecode >>\n" \
        b"stream\n" % (objstm, len(packed), len(header), len(payload)) + payload + \
        b"\nendstream\nendobj\n"
    offsets[xref] = len(out)
    rows = b"\x00\x00\x00\xff"
    for number in range(1, size):
        if number in offsets or number == xref:
            at = offsets.get(number, len(out))
            rows += b"\x01" + at.to_bytes(2, "big") + b"\x00"
        else:
            rows += b"\x02" + objstm.to_bytes(2, "big") + bytes([packed.index(number)])
    payload = zlib.compress(rows)
    info_entry = b" /Info %d 0 R" % info if info else b""
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 2 1] /Root %d 0 R%s " \
        b"/ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] " \
        b"/Length %d /Filter /FlateDecode >>\nstream\n" % (xref, size, root, info_entry,
                                                             len(payload)) + payload + \
        b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offsets[xref]
    return bytes(out)


def _stream_data(pdf, number):
    """Start and end of the data of stream object `number`."""
    at = pdf.rindex(b"\n%d 0 obj\n" % number)
    start = pdf.index(b"stream\n", at) + 7
    return start, pdf.index(b"\nendstream", start)


def overwrite(pdf, at, byte, count=16):
    return pdf[:at] + bytes([byte]) * count + pdf[at + count:]


def update(pdf, prev, kids):
    """`pdf` with a revision whose page tree 2 holds `kids` (two page references)."""
    at = len(pdf)
    out = pdf + b"2 0 obj\n<< /Type /Pages /Kids [%s %s] /Count 2 >>\nendobj\n" % kids
    table = len(out)
    size = re.search(rb"/Size (\d+)", pdf[prev:]).group(1)
    out += b"xref\n0 1\n0000000000 65535 f\r\n2 1\n%010d 00000 n\r\n" % at
    out += b"trailer\n<< /Size %s /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, prev, table)
    return out


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    pages = [pdfgen._paths_page(), pdfgen._text_page(),
             {"content": pdfgen.rect_content(72, 300, 200, 120, (0.1, 0.6, 0.3))}]
    for page in pages:
        page["mediabox"] = (0, 0, 612, 792)
    plain = pdfgen.build_shared_pdf([], pages, info={"Title": "Object streams"})
    pdf = with_object_streams(plain, info=len(pages) * 2 + 3)
    kids = re.search(rb"/Kids \[(\d+ 0 R) (\d+ 0 R)", plain).groups()
    xref = int(pdf[pdf.rindex(b"startxref") + 9:].split()[0])
    xref_number = int(pdf[xref:].split()[0])
    start, end = _stream_data(pdf, xref_number)
    objstm_start, objstm_end = _stream_data(pdf, xref_number - 1)
    dictionary = pdf.rindex(b"/Type /XRef")

    def edited(old, new):
        return pdf[:dictionary] + pdf[dictionary:].replace(old, new, 1)

    size = re.search(rb"/Size \d+", pdf[dictionary:]).group(0)
    files = {
        "packed": pdf,
        "packed-xref-mid": overwrite(pdf, (start + end) // 2 - 8, 0xA5),
        "packed-xref-start": overwrite(pdf, start, 0x00),
        "packed-w2": edited(b"/W [1 2 1]", b"/W [1 2]"),
        "packed-w9": edited(b"/W [1 2 1]", b"/W [1 9 1]"),
        "packed-w1": edited(b"/W [1 2 1]", b"/W [1 1 1]"),
        "packed-index": edited(size, size + b" /Index [5 3]"),
        "packed-size": edited(size, b"/Size 99999999"),
        "packed-update": update(overwrite(pdf, (start + end) // 2 - 8, 0xA5), xref, kids),
        "packed-cut": pdf[:len(pdf) * 3 // 4],
        "packed-catalog": overwrite(pdf, objstm_start, 0x00, (objstm_end - objstm_start) // 2),
    }
    for name, data in files.items():
        with open(os.path.join(outdir, name + ".pdf"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
