#!/usr/bin/env python3
"""Pages with transparency over fills in spot, Indexed and ICC colour spaces, so the flattener's
replay hands those spaces to the print port.

    pdfgen_flat.py OUTDIR [OPACITY]

writes OUTDIR/<name>.pdf for each name of flat_documents(), the fills over painted at OPACITY
(0.5 by default).
"""

import os
import struct
import sys
import zlib

import pdfgen


# A spot colour with a CMYK alternate and an exponential tint transform.
_SEPARATION = (b"[/Separation /Deep#20Orange /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
               b"/C0 [0 0 0 0] /C1 [0 0.6 1 0] /N 1 >>]")

# Two spot colorants over RGB through a calculator program.
_DEVICEN_TINT = b"{ 2 copy add 2 div 3 1 roll exch 1 exch sub exch 1 exch sub }"


def s15(v):
    """An ICC s15Fixed16 number."""
    return struct.pack(">i", int(round(v * 65536)))


def icc_profile(space, description, tags):
    """A minimal version-2 display profile of the given colour space signature (b"RGB ",
    b"GRAY"): a description, the D50 white point, then tags ((signature, body) pairs)."""
    text = description + b"\0"
    tags = [(b"desc", b"desc\0\0\0\0" + struct.pack(">I", len(text)) + text +
             b"\0" * 12 + b"\0\0" + b"\0" + b"\0" * 67),
            (b"wtpt", b"XYZ \0\0\0\0" + s15(0.9642) + s15(1.0) + s15(0.8249))] + tags + [
            (b"cprt", b"text\0\0\0\0none\0")]
    table = b""
    data = b""
    offset = 128 + 4 + 12 * len(tags)
    for signature, body in tags:
        while len(body) % 4:
            body += b"\0"
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"none" + b"\x02\x10\0\0" + b"mntr" + space +
              b"XYZ " + b"\0" * 12 + b"acsp" + b"\0" * 28 + s15(0.9642) + s15(1.0) +
              s15(0.8249) + b"\0" * 48)
    assert len(header) == 128
    return header + struct.pack(">I", len(tags)) + table + data


def gamma_curve(gamma):
    """A TRC tag body of one gamma value."""
    return b"curv\0\0\0\0" + struct.pack(">IH", 1, int(round(gamma * 256))) + b"\0\0"


def _srgb_like_profile():
    """A minimal RGB display profile (matrix/TRC) built from the sRGB primaries."""

    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)

    return icc_profile(b"RGB ", b"flat test RGB", [
        (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)),
        (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)),
        (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)),
        (b"rTRC", gamma_curve(2.2)),
        (b"gTRC", gamma_curve(2.2)),
        (b"bTRC", gamma_curve(2.2)),
    ])


def _half_over(base_fill, base_space, top_fill, top_space):
    """Content of a page: a gray band, then an opaque fill in base_space, then a fill at half
    opacity in top_space over both (so the flattener must blend the colours)."""
    return (b"0.7 g 0 70 200 60 re f\n"
            b"/CS0 cs " + base_fill + b" sc 20 20 100 160 re f\n"
            b"/Half gs /CS1 cs " + top_fill + b" sc 80 40 100 120 re f\n")


def _flat_pages(opacity):
    """(shared objects, [(name, page)]) of pages whose fills, painted under and over at the given
    opacity, use the named kind of colour space; the pages name the shared objects as 3 0 R (a
    calculator tint transform) and 4 0 R (an RGB profile)."""
    half = b"/ExtGState << /Half << /Type /ExtGState /ca %g /CA %g >> >>" % (opacity, opacity)
    devicen_tint = pdfgen.stream_object(
        b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", _DEVICEN_TINT)
    icc = pdfgen.stream_object(b"/N 3 /Alternate /DeviceRGB /Filter /FlateDecode",
                               zlib.compress(_srgb_like_profile()))
    devicen = b"[/DeviceN [/Teal /Gold] /DeviceRGB 3 0 R]"
    indexed = b"[/Indexed /DeviceRGB 3 <ff000000ff000000ff8040c0>]"
    indexed_separation = b"[/Indexed " + _SEPARATION + b" 1 <40ff>]"
    kinds = [
        ("separation", _SEPARATION, b"1", _SEPARATION, b"0.8"),
        ("devicen", devicen, b"1 0", devicen, b"0.3 0.9"),
        ("indexed", indexed, b"1", indexed, b"3"),
        ("indexed_separation", indexed_separation, b"1", indexed_separation, b"0"),
        ("icc", b"[/ICCBased 4 0 R]", b"0.1 0.5 0.9", b"[/ICCBased 4 0 R]", b"0.9 0.2 0.1"),
        ("mixed", _SEPARATION, b"0.9", devicen, b"0.7 0.2"),
    ]
    pages = []
    for name, base, base_fill, top, top_fill in kinds:
        pages.append((name, {
            "width": 300, "height": 300,
            "content": _half_over(base_fill, base, top_fill, top),
            "resources": b"<< " + half + b" /ColorSpace << /CS0 " + base + b" /CS1 " + top +
                         b" >> >>"}))
    return [devicen_tint, icc], pages


def flat_documents(opacity=0.5):
    """{name: pdf bytes} of one-page documents, one for each page of _flat_pages. The flattener
    stand-in replays its page opaque: an opacity near 1 keeps the page's rendering within a
    render check's tolerance."""
    shared, pages = _flat_pages(opacity)
    return {name: pdfgen.build_shared_pdf(shared, [page]) for name, page in pages}


def flat_document(opacity=0.5):
    """One document of all the pages of _flat_pages, in order."""
    shared, pages = _flat_pages(opacity)
    return pdfgen.build_shared_pdf(shared, [page for _, page in pages])


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    opacity = float(argv[2]) if len(argv) == 3 else 0.5
    for name, data in flat_documents(opacity).items():
        with open(os.path.join(argv[1], name + ".pdf"), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
