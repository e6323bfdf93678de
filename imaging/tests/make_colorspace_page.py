#!/usr/bin/env python3
"""Writes a one-page PDF that draws a 1 x 1 image in each of seven colour spaces, in the order
DeviceGray, Indexed, Separation, two-name DeviceN, Lab, CalRGB, DeviceCMYK (images Im0 to Im6)."""
import sys

SPACES = [
    ("/DeviceGray", 1),
    ("[/Indexed /DeviceRGB 1 <FF000000FF00>]", 1),
    ("[/Separation /Gold /DeviceGray 8 0 R]", 1),
    ("[/DeviceN [/Gold /Silver] /DeviceGray 9 0 R]", 2),
    ("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>]", 3),
    ("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]", 3),
    ("/DeviceCMYK", 4),
]


def main(path):
    objects = {}
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    xobjects = " ".join("/Im%d %d 0 R" % (i, 10 + i) for i in range(len(SPACES)))
    objects[3] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
                  "/Resources << /XObject << %s >> >> >>" % xobjects).encode()
    content = "".join("q 10 0 0 10 %d 10 cm /Im%d Do Q\n" % (10 * i, i)
                      for i in range(len(SPACES))).encode()
    objects[4] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    objects[8] = b"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"
    program = b"{pop}"
    objects[9] = (b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length %d >>\nstream\n"
                  % len(program) + program + b"\nendstream")
    for i, (space, components) in enumerate(SPACES):
        data = bytes([0x80] * components)
        objects[10 + i] = (("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                            "/BitsPerComponent 8 /ColorSpace %s /Length %d >>\nstream\n"
                            % (space, len(data))).encode() + data + b"\nendstream")
    out = bytearray(b"%PDF-1.6\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        if number in offsets:
            out += b"%010d 00000 n \n" % offsets[number]
        else:
            out += b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
