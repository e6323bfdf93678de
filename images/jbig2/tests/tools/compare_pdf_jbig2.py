#!/usr/bin/env python3
"""Compares this decoder with jbig2dec and poppler on the JBIG2 images of PDF files.

For each PDF given: `pdfimages -all` writes every JBIG2Decode image as .jb2e (with .jb2g for its
JBIG2Globals); the page is decoded by `jbig2dec -e -t pbm` and by our `jbig2_pbm` (built in the
build folder as images/jbig2/jbig2_pbm), and plain `pdfimages` gives poppler's PBM. Our page must
equal jbig2dec's (padding masked); poppler's is reported beside it.
Usage: compare_pdf_jbig2.py path/to/build/images/jbig2/jbig2_pbm file.pdf ...
"""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fixtures import mask_padding, read_pbm  # noqa: E402


def page(path):
    w, h, rows = read_pbm(path)
    return w, h, mask_padding(rows, w)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tool, failures, compared = sys.argv[1], 0, 0
    for pdf in sys.argv[2:]:
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(['pdfimages', '-all', pdf, os.path.join(tmp, 'all')],
                           capture_output=True)
            subprocess.run(['pdfimages', pdf, os.path.join(tmp, 'plain')], capture_output=True)
            for e in sorted(glob.glob(os.path.join(tmp, 'all-*.jb2e'))):
                k = e[-8:-5]
                g = e[:-1] + 'g'
                extra = [g] if os.path.exists(g) else []
                ref, ours = os.path.join(tmp, 'ref.pbm'), os.path.join(tmp, 'ours.pbm')
                for f in (ref, ours):
                    if os.path.exists(f):
                        os.remove(f)
                subprocess.run(['jbig2dec', '-e', '-t', 'pbm', '-o', ref] + extra + [e],
                               capture_output=True)
                run = subprocess.run([tool, e] + extra + [ours], capture_output=True, text=True)
                plain = os.path.join(tmp, 'plain-%s.pbm' % k)
                status = []
                if not os.path.exists(ref):
                    status.append('jbig2dec failed')
                if run.returncode != 0:
                    status.append('ours failed: ' + run.stderr.strip())
                same = not status and page(ref) == page(ours)
                if os.path.exists(plain) and os.path.exists(ours):
                    status.append('poppler ' + ('agrees' if page(plain) == page(ours)
                                                else 'differs'))
                compared += 1
                if not same:
                    failures += 1
                print('%s image %s: %s%s' % (pdf, k, 'same as jbig2dec' if same else 'DIFFERS',
                                             ('; ' + ', '.join(status)) if status else ''))
    print('%d JBIG2 images compared, %d differ' % (compared, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
