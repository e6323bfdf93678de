#!/usr/bin/env python3
"""Self-tests of the harness: the fixture writer, the render check and the level check, against
Ghostscript and poppler. Run: python3 tools/levelcheck/selftest.py"""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

# Nothing is written beside the sources.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "testing"))

import levelcheck  # noqa: E402
import pdfgen  # noqa: E402
import render_check  # noqa: E402

# A hand-written level 1 page: one red rectangle at (x, y), 50 by 60 points.
PAGE = b"""%%!PS-Adobe-3.0
%%%%BoundingBox: 0 0 200 200
newpath 0.8 0.1 0.1 setrgbcolor
%d %d moveto 50 0 rlineto 0 60 rlineto -50 0 rlineto closepath fill
showpage
"""


class Harness(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def render(self, pdf, ps):
        work = tempfile.mkdtemp(dir=self.work)
        return render_check.check(pdf, ps, work)

    def test_render_check_passes_a_matching_page_and_fails_a_moved_one(self):
        pdfgen.write_pdf(self.path("in.pdf"),
                         [{"width": 200, "height": 200,
                           "content": pdfgen.rect_content(30, 40, 50, 60)}])
        results, problem = self.render(self.path("in.pdf"), self.write("same.ps", PAGE % (30, 40)))
        self.assertEqual(problem, "")
        self.assertTrue(results[0][1])
        results, problem = self.render(self.path("in.pdf"), self.write("moved.ps", PAGE % (60, 40)))
        self.assertNotEqual(problem, "")
        self.assertFalse(results[0][1])

    def test_render_check_command_line_picks_the_reference_renderer(self):
        pdfgen.write_pdf(self.path("in.pdf"),
                         [{"width": 200, "height": 200,
                           "content": pdfgen.rect_content(30, 40, 50, 60)}])
        ps = self.write("same.ps", PAGE % (30, 40))
        real = render_check.run
        for given, renderer in ((None, "pdftoppm"), ("pdftoppm", "pdftoppm"), ("gs", "gs")):
            calls = []

            def recording(argv, cwd):
                calls.append(argv)
                return real(argv, cwd)

            render_check.run = recording
            try:
                keep = tempfile.mkdtemp(dir=self.work)
                args = [self.path("in.pdf"), ps, "--keep", keep]
                if given:
                    args += ["--reference", given]
                with contextlib.redirect_stdout(io.StringIO()) as out:
                    status = render_check.main(args)
            finally:
                render_check.run = real
            self.assertEqual(status, 0, out.getvalue())
            # The document itself goes to the chosen renderer and to no other.
            document = {argv[0] for argv in calls if self.path("in.pdf") in argv} - {"pdfinfo"}
            self.assertEqual(document, {renderer}, given)
        with contextlib.redirect_stderr(io.StringIO()):
            with self.assertRaises(SystemExit) as refused:
                render_check.main([self.path("in.pdf"), ps, "--reference", "poppler"])
        self.assertEqual(refused.exception.code, 2)

    def test_render_check_compares_page_counts(self):
        pdfgen.write_pdf(self.path("two.pdf"), [pdfgen.indexed_rect_page(i) for i in range(2)])
        results, problem = self.render(self.path("two.pdf"), self.write("one.ps", PAGE % (10, 10)))
        self.assertEqual(results, [])
        self.assertIn("page counts differ", problem)

    def test_fixture_writer_makes_pages_qpdf_accepts(self):
        pdfgen.write_pdf(self.path("ten.pdf"), [pdfgen.indexed_rect_page(i) for i in range(10)],
                         compress=True)
        done = subprocess.run(["qpdf", "--check", self.path("ten.pdf")], stdout=subprocess.PIPE)
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"No syntax or stream encoding errors", done.stdout)

    def test_level1_jail_reports_level2_operators(self):
        clean = self.write("clean.ps", PAGE % (30, 40) + b"(a<<b) pop\n")
        self.assertEqual(levelcheck.check(1, clean)[0], [])
        used = self.write("used.ps", b"%!PS\n0 0 5 5 rectfill\n/Times-Roman 12 selectfont\n"
                                     b"languagelevel 1 ne { (wrong level) print } if\n")
        self.assertEqual(levelcheck.check(1, used)[0],
                         ["LEVEL1 VIOLATION: rectfill", "LEVEL1 VIOLATION: selectfont"])

    def test_level2_jail_reports_level3_features(self):
        job = self.write("l3.ps", b"%!PS\n<< /ShadingType 2 /ColorSpace /DeviceGray "
                                  b"/Coords [0 0 10 0] /Function << /FunctionType 2 /Domain [0 1] "
                                  b"/C0 [0] /C1 [1] /N 1 >> >> shfill\n"
                                  b"currentfile /ReusableStreamDecode filter pop\n"
                                  b"(x) /ASCIIHexEncode filter pop\n")
        self.assertEqual(levelcheck.check(2, job)[0],
                         ["LEVEL2 VIOLATION: shfill", "LEVEL2 VIOLATION: ReusableStreamDecode"])

    def test_level1_lint(self):
        cases = [
            (b"<< /A 1 >> pop", ["<<"]),
            (b"<~87cURD]i,\"Ebo80~> pop", ["<~"]),
            (b"1 \x88 2", ["binary token 136"]),
            (b"(<< \\) <~ \x88) pop % << in a comment\n<414243> pop", []),
            (b"%%BeginData: 3 Binary Bytes\n<<\x88\n%%EndData\n1 pop", []),
        ]
        for data, want in cases:
            self.assertEqual([what for _, what in levelcheck.lint_level1(data)], want, data)


if __name__ == "__main__":
    unittest.main()
