"""Fixtures of the print port's image tests: a duotone image, CMYK DCT data with the YCCK
transform (APP14 transform 2) made by Ghostscript's encoder, and a JPEG 2000 image with
resolution levels made by opj_compress, drawn small and large."""

import os
import subprocess
import tempfile

import pdfgen


def _duotone(first):
    """The objects (numbered from first) and page of a 200 x 200 page with a 32 x 32 duotone
    image: Indexed over DeviceN [/Spot /Black /None] whose alternate is gray, so both renderers
    mix the inks alike. The spot's Colorants entry is a Separation over CMYK, which the separable
    form reads."""
    w = h = 32
    entries = 16
    lookup = bytearray()
    for i in range(entries):
        lookup += bytes(((i * 17) % 256, (255 - i * 13) % 256, 0))
    tint = pdfgen.stream_object(b"/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1]",
                                b"{pop exch 0.4 mul add 1 exch sub}")
    spot = pdfgen.stream_object(b"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                                b"{0 exch dup 0.6 mul exch 0}")
    data = bytes((x // 2 + y) % entries for y in range(h) for x in range(w))
    objects = [
        tint,
        spot,
        pdfgen._flate_image(
            b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 "
            b"/ColorSpace [/Indexed [/DeviceN [/Spot /Black /None] /DeviceGray %d 0 R "
            b"<< /Colorants << /Spot [/Separation /Spot /DeviceCMYK %d 0 R] >> >>] %d <%s>]"
            % (w, h, first, first + 1, entries - 1, bytes(lookup).hex().encode("ascii")), data),
    ]
    page = {"width": 200, "height": 200, "content": b"q 160 0 0 160 20 20 cm /Im1 Do Q\n",
            "resources": b"<< /XObject << /Im1 %d 0 R >> >>" % (first + 2)}
    return objects, page


def duotone_document():
    """One page of a duotone image (see _duotone)."""
    objects, page = _duotone(3)
    return pdfgen.build_shared_pdf(objects, [page])


def _app14_transform(jpeg):
    """The transform byte of the APP14 "Adobe" segment, or None."""
    pos = 2
    while pos + 4 <= len(jpeg) and jpeg[pos] == 0xFF:
        marker = jpeg[pos + 1]
        length = (jpeg[pos + 2] << 8) | jpeg[pos + 3]
        body = jpeg[pos + 4:pos + 2 + length]
        if marker == 0xEE and body[:5] == b"Adobe" and len(body) >= 12:
            return body[11]
        if marker == 0xDA:
            break
        pos += 2 + length
    return None


def ycck_dct(width, height):
    """CMYK samples encoded by Ghostscript's DCTEncode with ColorTransform 2; raises when its
    APP14 segment does not say transform 2."""
    samples = bytearray()
    for y in range(height):
        for x in range(width):
            samples += bytes((x * 255 // (width - 1), y * 255 // (height - 1),
                              (x + y) * 127 // (width + height - 2), 40 if (x // 8 + y // 8) % 2 else 0))
    with tempfile.TemporaryDirectory() as work:
        raw, jpg = os.path.join(work, "in.raw"), os.path.join(work, "out.jpg")
        with open(raw, "wb") as f:
            f.write(samples)
        subprocess.run(["gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-c",
                        "(%s) (w) file << /Columns %d /Rows %d /Colors 4 /ColorTransform 2 >> "
                        "/DCTEncode filter dup (%s) (r) file %d string readstring pop writestring "
                        "closefile quit" % (jpg, width, height, raw, len(samples))], check=True)
        with open(jpg, "rb") as f:
            data = f.read()
    if _app14_transform(data) != 2:
        raise RuntimeError("the encoder wrote no APP14 transform 2")
    return data


def dct_document():
    """One 200 x 200 page with a 64 x 64 CMYK DCT image whose APP14 transform is 2."""
    w = h = 64
    data = ycck_dct(w, h)
    objects = [pdfgen.stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceCMYK "
        b"/BitsPerComponent 8 /Filter /DCTDecode" % (w, h), data)]
    page = {"width": 200, "height": 200, "content": b"q 160 0 0 160 20 20 cm /Im1 Do Q\n",
            "resources": b"<< /XObject << /Im1 3 0 R >> >>"}
    return pdfgen.build_shared_pdf(objects, [page])


JPX_SIZE = 400


def _jpx(first, small, large):
    """The object (numbered first) and page of a 200 x 200 page drawing a 400 x 400 gray
    JPEG 2000 image (three resolution levels: 400, 200 and 100 pixels, made by opj_compress)
    small x small points and large x large."""
    n = JPX_SIZE
    with tempfile.TemporaryDirectory() as work:
        pgm, jp2 = os.path.join(work, "in.pgm"), os.path.join(work, "out.jp2")
        with open(pgm, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (n, n))
            # Smooth: renderers that sample a scaled image differently still agree.
            f.write(bytes(30 + x * 150 // n + y * 70 // n for y in range(n) for x in range(n)))
        subprocess.run(["opj_compress", "-i", pgm, "-o", jp2, "-n", "3"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(jp2, "rb") as f:
            data = f.read()
    objects = [pdfgen.stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
        b"/BitsPerComponent 8 /Filter /JPXDecode" % (n, n), data)]
    content = (b"q %g 0 0 %g 10 10 cm /Im1 Do Q\nq %g 0 0 %g %g 10 cm /Im1 Do Q\n"
               % (small, small, large, large, 20 + small))
    page = {"width": 200, "height": 200, "content": content,
            "resources": b"<< /XObject << /Im1 %d 0 R >> >>" % first}
    return objects, page


def jpx_document(small, large):
    """One page of a JPEG 2000 image drawn small and large (see _jpx)."""
    objects, page = _jpx(3, small, large)
    return pdfgen.build_shared_pdf(objects, [page])


def duotone_and_jpx_document(small, large):
    """The duotone page, then the JPEG 2000 page."""
    duotone, first = _duotone(3)
    jpx, second = _jpx(3 + len(duotone), small, large)
    return pdfgen.build_shared_pdf(duotone + jpx, [first, second])


def _image_page(entries, data):
    """A 200 x 200 page drawing one Flate image (its dictionary entries after /Subtype)."""
    objects = [pdfgen._flate_image(b"/Type /XObject /Subtype /Image " + entries, data)]
    page = {"width": 200, "height": 200, "content": b"q 160 0 0 120 20 40 cm /Im1 Do Q\n",
            "resources": b"<< /XObject << /Im1 3 0 R >> >>"}
    return pdfgen.build_shared_pdf(objects, [page])


def separable_documents():
    """One-page documents whose images the separable level-1 form writes with each of its
    colour operators, by name: a CMYK image, a Separation over CMYK, a Separation "All", and
    the duotone; "duotone-last" shows the duotone's last ink (Black) alone, which is all a
    composite device shows of the inks painted one over the other."""
    w, h = 40, 30
    cmyk = bytes(v for y in range(h) for x in range(w)
                 for v in (x * 255 // (w - 1), y * 255 // (h - 1), (x + y) * 3 % 256,
                           60 if (x // 10 + y // 10) % 2 else 0))
    tints = bytes((x * 6 + y * 3) % 256 for y in range(h) for x in range(w))
    spot = pdfgen.stream_object(b"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                                b"{0 exch dup 0.5 mul exch 0}")
    docs = {
        "cmyk": _image_page(b"/Width %d /Height %d /BitsPerComponent 8 /ColorSpace /DeviceCMYK"
                            % (w, h), cmyk),
        "all": _image_page(b"/Width %d /Height %d /BitsPerComponent 8 "
                           b"/ColorSpace [/Separation /All /DeviceGray "
                           b"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]" % (w, h),
                           tints),
        "duotone": duotone_document(),
    }
    spot_objects = [pdfgen._flate_image(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 "
        b"/ColorSpace [/Separation /Orange /DeviceCMYK 4 0 R]" % (w, h), tints), spot]
    docs["spot"] = pdfgen.build_shared_pdf(spot_objects, [
        {"width": 200, "height": 200, "content": b"q 160 0 0 120 20 40 cm /Im1 Do Q\n",
         "resources": b"<< /XObject << /Im1 3 0 R >> >>"}])
    # The duotone's Black ink is 255 - 13 i for entry i (see _duotone).
    side, entries = 32, 16
    data = bytes((x // 2 + y) % entries for y in range(side) for x in range(side))
    last = [pdfgen._flate_image(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 "
        b"/ColorSpace [/Indexed /DeviceCMYK %d <%s>]"
        % (side, side, entries - 1,
           b"".join(bytes((0, 0, 0, 255 - i * 13)) for i in range(entries)).hex().encode()),
        data)]
    docs["duotone-last"] = pdfgen.build_shared_pdf(last, [
        {"width": 200, "height": 200, "content": b"q 160 0 0 160 20 20 cm /Im1 Do Q\n",
         "resources": b"<< /XObject << /Im1 3 0 R >> >>"}])
    return docs
