#!/usr/bin/env python3
"""Checks a job made for a 7-bit channel against the same job made with binary data allowed.

    seven_bit_check.py ASCII.ps BINARY.ps

Passes (exit 0) when every byte of the 7-bit job is printable ASCII, a tab or a line break, its
header says Clean7Bit, and Ghostscript renders both jobs to the same pixels at 72 dpi.
"""

import os
import subprocess
import sys
import tempfile


def render(ps, folder, stem):
    out = os.path.join(folder, stem + "-%d.ppm")
    subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ppmraw", "-r72",
                    "-o", out, ps], check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                   timeout=300)
    pages = sorted((f for f in os.listdir(folder) if f.startswith(stem + "-")),
                   key=lambda f: int(f[len(stem) + 1:-4]))
    return [open(os.path.join(folder, f), "rb").read() for f in pages]


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    ascii_job, binary_job = argv[1], argv[2]
    data = open(ascii_job, "rb").read()
    bad = [i for i, b in enumerate(data) if not (0x20 <= b < 0x7F or b in (9, 10, 13))]
    failed = False
    if bad:
        at = bad[0]
        print("%d bytes outside 7-bit text, the first at %d: %r" %
              (len(bad), at, data[max(0, at - 80):at + 16]))
        failed = True
    if b"\n%%DocumentData: Clean7Bit\n" not in data:
        print("the header does not say Clean7Bit")
        failed = True
    with tempfile.TemporaryDirectory() as folder:
        ascii_pages = render(ascii_job, folder, "ascii")
        binary_pages = render(binary_job, folder, "binary")
    if not ascii_pages or len(ascii_pages) != len(binary_pages):
        print("pages: %d in the 7-bit job, %d in the binary one" %
              (len(ascii_pages), len(binary_pages)))
        return 1
    for number, (a, b) in enumerate(zip(ascii_pages, binary_pages), 1):
        if a != b:
            differ = sum(1 for x, y in zip(a, b) if x != y) if len(a) == len(b) else len(a)
            print("page %d: %d bytes of its rendering differ" % (number, differ))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
