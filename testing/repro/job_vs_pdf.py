"""Shared by the generators of this folder (standard library only): their one-page PDF, and the
check that converts a PDF with the converter, renders job and PDF with Ghostscript at 72 dpi and
counts the pixels that differ.

A generator calls main(argv, write, runs, limit): write(path) writes its PDF and runs lists the
conversions, each (label, [converter options]). It prints one line a conversion and exits 1 when
any conversion fails or differs on more than limit percent of its pixels."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, '..'), os.path.join(HERE, '..', '..', 'tools')]
import pdfgen  # noqa: E402
import render_check  # noqa: E402


class PDF:
    """The objects a page's resources name, numbered from 3 in the order they are added (the
    catalog and page tree come first)."""

    def __init__(self):
        self.objects = []

    def add(self, body):
        self.objects.append(body.encode('latin-1') if isinstance(body, str) else body)
        return len(self.objects) + 2

    def stream(self, entries, data, compress=True):
        data = data.encode('latin-1') if isinstance(data, str) else data
        if compress:
            data = zlib.compress(data)
            entries += ' /Filter /FlateDecode'
        return self.add(pdfgen.stream_object(entries.encode('latin-1'), data))

    def write(self, path, content, resources, width, height):
        """A one-page document of these objects."""
        page = {'width': width, 'height': height, 'resources': resources.encode('latin-1'),
                'content': content.encode('latin-1')}
        with open(path, 'wb') as f:
            f.write(pdfgen.build_shared_pdf(self.objects, [page]))


def render(source, ppm, size=None, printed=False):
    """Page 1 of source at 72 dpi; a job is rendered on media of the PDF page's size (a level-1
    job asks for no page size)."""
    args = ['gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=ppmraw', '-r72',
            '-dFirstPage=1', '-dLastPage=1', '-sOutputFile=' + ppm]
    if printed:
        args.append('-dPrinted')
    if size:
        args += ['-dFIXEDMEDIA', '-dDEVICEWIDTHPOINTS=%d' % size[0],
                 '-dDEVICEHEIGHTPOINTS=%d' % size[1]]
    result = subprocess.run(args + [source], capture_output=True, text=True, errors='replace')
    errors = [line for line in (result.stdout + result.stderr).splitlines() if 'Error' in line]
    if not os.path.exists(ppm):
        return None, errors or ['no page rendered']
    return render_check.read_ppm(ppm), errors


def differing_percent(a, b):
    """Share of pixels whose colours differ by more than 32 in some channel."""
    if a[:2] != b[:2]:
        return None
    return 100.0 * (1.0 - render_check.compare(a, b)[0])


def to_unicode(pairs):
    """A ToUnicode CMap of two-byte codes, from (code, character) pairs."""
    entries = ''.join('<%04X> <%04X>\n' % (code, ord(ch)) for code, ch in pairs)
    return ('/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n'
            '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n'
            '/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n'
            '1 begincodespacerange <0000> <FFFF> endcodespacerange\n'
            '%d beginbfchar\n%sendbfchar\nendcmap CMapName currentdict /CMap defineresource pop '
            'end end\n' % (len(pairs), entries))


def main(argv, description, write, runs, limit=2.0, check=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument('--converter', required=True, help='the sorvex-convert program')
    parser.add_argument('--out', help='folder for the PDF, the jobs and the renders')
    args = parser.parse_args(argv)
    out = args.out or tempfile.mkdtemp()
    os.makedirs(out, exist_ok=True)
    pdf = os.path.join(out, 'input.pdf')
    write(pdf)
    expected, errors = (None, []) if check else render(pdf, os.path.join(out, 'pdf.ppm'),
                                                        printed=True)
    if expected is None and not check:
        print('PDF: Ghostscript rendered nothing: %s' % '; '.join(errors))
        return 1
    failed = False
    for label, options in runs:
        ps = os.path.join(out, label + '.ps')
        result = subprocess.run([args.converter] + options + [pdf, ps], capture_output=True,
                                text=True, errors='replace')
        if result.returncode != 0:
            print('%s: CONVERSION FAILED (%d): %s' % (label, result.returncode,
                                                     result.stderr.strip()))
            failed = True
            continue
        got, errors = render(ps, os.path.join(out, label + '.ppm'),
                             size=expected[:2] if expected else None)
        if got is None or errors:
            print('%s: GHOSTSCRIPT: %s' % (label, '; '.join(errors[:3])))
            failed = True
            continue
        if check:
            complaint = check(ps)
            failed |= complaint is not None
            print('%s: %s' % (label, complaint or 'ok'))
            continue
        percent = differing_percent(expected, got)
        if percent is None:
            print('%s: page size %dx%d, PDF %dx%d' % ((label,) + got[:2] + expected[:2]))
            failed = True
            continue
        over = percent > limit
        failed |= over
        print('%s: %.2f%% pixels differ%s' % (label, percent, ' (limit %g%%)' % limit if over
                                             else ''))
    # A folder of our own goes once every run passed; a failure's stays to be looked at.
    if not args.out:
        if failed:
            print('the document, jobs and renders are in %s' % out)
        else:
            shutil.rmtree(out, ignore_errors=True)
    return 1 if failed else 0
