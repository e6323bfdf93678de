// Graphics as real documents write them, through the conversion host and rendered by Ghostscript
// against its own rendering of the document: shadings over a Domain other than [0 1] (sh inside
// a clip and shading patterns, stitching and exponential functions, every level), a stitching
// function with one bound too many, DeviceN spaces with NChannel attributes or a repeated
// colorant, a Separation over Lab and a function-based RGB shading at level 1 (kept to level 1
// by the level checker), calibrated spaces with a black point at every level, colours and a
// stencil mask under black generation and under-colour removal; and which
// annotations print, by subtype, flags and appearance.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

const char kFixture[] = R"(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen_graphics
pdfgen_graphics.write_documents(sys.argv[1])
)";

const char kCheck[] = R"py(import sys, tempfile
sys.path.insert(0, sys.argv[1])
import render_check
with tempfile.TemporaryDirectory() as work:
    results, problem = render_check.check(sys.argv[2], sys.argv[3], work, "gs")
print(results, problem)
sys.exit(1 if problem or not results else 0)
)py";

struct Case {
  std::string document;
  int level;
  int converted = -1, checked = -1, levelChecked = 0;
  std::string messages{}, check{}, levelCheck{};
};

TEST(GraphicsRoadTest, DocumentsPaintWhatGhostscriptPaintsOfThePdf) {
  for (const char* tool : {"python3", "gs", "pdfinfo"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(
      lark_testing::RunProcess(
          {"python3", "-c", kFixture, dir.path().string(), LARK_SOURCE_DIR "/testing"}, "", &out),
      0)
      << out;
  std::vector<Case> cases;
  for (const char* kind : {"radial", "axial"})
    for (const char* paint : {"sh", "pattern"})
      for (const char* function : {"stitch", "exp"})
        cases.push_back({std::string("domain-") + kind + "-" + paint + "-" + function, 3});
  for (int level : {1, 2}) {
    cases.push_back({"domain-radial-sh-stitch", level});
    cases.push_back({"domain-axial-pattern-stitch", level});
  }
  for (int level : {1, 2, 3}) cases.push_back({"stitch-extra", level});
  for (const char* kind : {"process", "nchannel", "duplicate", "control"})
    for (int level : {2, 3}) cases.push_back({std::string("devicen-") + kind, level});
  for (int level : {1, 2}) {
    cases.push_back({"separation-lab", level});
    cases.push_back({"function-shading", level});
  }
  for (int level : {1, 2, 3}) cases.push_back({"black-point", level});
  // Not level 1: its stencil mask is written as an image dictionary, which the level checker
  // refuses at level 1 whatever the colour.
  for (int level : {2, 3}) cases.push_back({"black-generation", level});

  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < cases.size(); i = next++) {
        Case& c = cases[i];
        const std::string pdf = (dir / (c.document + ".pdf")).string();
        const std::string ps = (dir / (c.document + std::to_string(c.level) + ".ps")).string();
        c.converted =
            lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                      "--level", std::to_string(c.level), pdf, ps},
                                     "", &c.messages);
        if (c.converted != 0) continue;
        c.checked = lark_testing::RunProcess(
            {"python3", "-c", kCheck, LARK_SOURCE_DIR "/tools", pdf, ps}, "", &c.check);
        // Shading patterns below level 3 are tiling patterns, which level 1 lacks.
        if (c.level == 1 && c.document.find("pattern") == std::string::npos)
          c.levelChecked = lark_testing::RunProcess(
              {"python3", LARK_SOURCE_DIR "/tools/levelcheck/levelcheck.py", "1", ps}, "",
              &c.levelCheck);
      }
    });
  for (std::thread& t : workers) t.join();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document + " at level " + std::to_string(c.level));
    ASSERT_EQ(c.converted, 0) << c.messages;
    EXPECT_EQ(c.checked, 0) << c.check;
    EXPECT_EQ(c.levelChecked, 0) << c.levelCheck;
  }
}

// The annotation table converted, its job rendered by Ghostscript, and every cell's centre
// compared with the printing rules: red where the annotation prints, white where it does not.
const char kAnnotationTable[] = R"py(import os, subprocess, sys
sys.path.insert(0, sys.argv[1])
import pdfgen_graphics as g
work, convert = sys.argv[2], sys.argv[3]
pdf, ps, ppm = (os.path.join(work, n) for n in ("annots.pdf", "annots.ps", "annots.ppm"))
open(pdf, "wb").write(g.annotation_table_document())
done = subprocess.run([convert, pdf, ps], capture_output=True, text=True)
if done.returncode:
    sys.exit("conversion: " + done.stderr)
width, height = 20 + 50 * len(g.ANNOT_FLAGS), 20 + 100 * len(g.ANNOT_KINDS)
done = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
                       "-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=%d" % width,
                       "-dDEVICEHEIGHTPOINTS=%d" % height, "-sOutputFile=" + ppm, ps],
                      capture_output=True, text=True)
if done.returncode or "Error" in done.stdout:
    sys.exit("gs: " + done.stdout + done.stderr)
sys.path.insert(0, sys.argv[4])
import render_check
w, h, pixels = render_check.read_ppm(ppm)
wrong = []
for kind, flags, appearance, x, y in g.annotation_cells():
    px, py = x + 20, h - 1 - (y + 20)
    r, gr, b = pixels[3 * (py * w + px):3 * (py * w + px) + 3]
    shown = r > 200 and gr < 60 and b < 60
    if shown != g.annotation_prints(kind, flags, appearance):
        wrong.append("%s flags %d appearance %s: %s" % (kind, flags, appearance,
                                                         "printed" if shown else "not printed"))
print("\n".join(wrong))
sys.exit(1 if wrong else 0)
)py";

TEST(GraphicsRoadTest, AnnotationsPrintBySubtypeFlagsAndAppearance) {
  for (const char* tool : {"python3", "gs"})
    if (!lark_testing::HaveProgram(tool)) GTEST_SKIP() << tool << " not available";
  lark_testing::TempDir dir;
  std::string out;
  EXPECT_EQ(
      lark_testing::RunProcess({"python3", "-c", kAnnotationTable, LARK_SOURCE_DIR "/testing",
                                dir.path().string(), SORVEX_CONVERT, LARK_SOURCE_DIR "/tools"},
                               "", &out),
      0)
      << out;
}

}  // namespace
