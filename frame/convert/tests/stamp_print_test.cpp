// A job printed in-process with a numbering handler registered: with the annotation-number
// preference on, Ghostscript's render of the job differs from the one without it only inside the
// stamp's rectangle, where its dark border is.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "annotations/pd_handler_registries.h"
#include "document/pd_doc.h"
#include "frame/convert/convert.h"
#include "frame/core/core_globals.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/resources/frame_resources.h"
#include "imaging/ip_machine.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_shading_bounds.h"
#include "support/files/as_file_classes.h"
#include "test_support.h"

namespace {

// One page of 612 x 792 with a printable Square at (100 100 200 150) filled light grey.
const char kStampDocument[] = R"py(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
ap = pdfgen.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 100 50]", b"0.8 g 0 0 100 50 re f")
data = pdfgen.build_shared_pdf([
    b"<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /F 4 /AP << /N 4 0 R >> >>", ap],
    [{"width": 612, "height": 792, "fields": b"/Annots [3 0 R]"}])
open(sys.argv[1], "wb").write(data)
)py";

// Stays 0 until the test fills it in after FrameInitialize. SquareType reads it at call time, so
// it must be set before the handler is registered.
ASAtom gSquare = 0;
ASAtom SquareType(PDAnnotHandler) { return gSquare; }
// Answers 1 whatever annotation it is given, so the page's one Square takes a number.
ASUns32 NumbersSquares(PDAnnotHandler, PDAnnot) { return 1; }

// Reports the full count as taken; a smaller one would count as a short write and cancel the job.
int32_t AppendBytes(const void* bytes, int32_t count, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), count);
  return count;
}

// The grey levels of a 72 dpi render, row 0 at the top; empty when Ghostscript fails.
std::string Render(const lark_testing::TempDir& dir, const std::string& ps, const char* name) {
  const std::string in = (dir / (std::string(name) + ".ps")).string();
  const std::string out = (dir / (std::string(name) + ".pgm")).string();
  lark_testing::WriteFile(in, ps);
  std::string log;
  // At 72 dpi one pixel is one point, so 612 x 792 pixels cover the page exactly and a pixel
  // column equals the page's x.
  if (lark_testing::RunProcess({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pgmraw",
                                "-r72", "-g612x792", "-o", out, in},
                               "", &log) != 0)
    return {};
  // Only the last 612 * 792 = 484704 bytes are kept, so the length of the header does not matter;
  // a shorter file gives an empty string.
  const std::string pgm = lark_testing::ReadFile(out);
  // "P5\n612 792\n255\n" and the samples.
  return pgm.size() >= 612u * 792u ? pgm.substr(pgm.size() - 612u * 792u) : std::string{};
}

TEST(StampPrint, TheStampPrintsOnlyWithThePreference) {
  lark_testing::TempDir dir;
  const std::string pdf = (dir / "stamp.pdf").string();
  std::string out;
  // With -c, Python's sys.argv[1] is the PDF to write and sys.argv[2] the directory that holds
  // pdfgen.
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", "-c", kStampDocument, pdf, LARK_SOURCE_DIR "/testing"}, "", &out),
            0)
      << out;

  FrameResourcesInstall();
  // Static, so the pointer handed over below stays valid for the rest of the program.
  static const FramePrintPortProcs kPrintPort = {&PSPortInterfacesRegister,
                                                 &PSPortInterfacesUnregister};
  FrameSetPrintPortProcs(&kPrintPort);
  IPSetShadingServerBounds(&ShadingPaintServerBounds);
  ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  gSquare = ASAtomFromString("Square");
  PDAnnotHandlerRec numbering{};
  numbering.size = sizeof numbering;
  numbering.GetType = &SquareType;
  // The inner cast checks the function against the procedure type; the outer one then drops that
  // type for the untyped field.
  numbering.TakesNumber =
      reinterpret_cast<void*>(static_cast<PDAnnotHandlerTakesNumberProc>(&NumbersSquares));
  std::string jobs[2];
  EXPECT_EQ(ASCatchToCode([&] {
              PDRegisterAnnotHandler(&numbering);
              ASPathName path = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"),
                                                        pdf.c_str(), nullptr);
              PDDoc doc = PDDocOpen(path, nullptr, nullptr, nullptr, 1);
              ASFileSysReleasePathName(nullptr, path);
              SorvexConvertParams params = *ConvertDefaultParams(FrameAPIVersion());
              // The loop index is both the preference value and the slot: jobs[0] is printed with
              // it off, jobs[1] with it on, and nothing else differs.
              for (int on = 0; on < 2; ++on) {
                CoreSetPrefAnnotFlag(static_cast<ASUns16>(on));
                EXPECT_EQ(ConvertRun(doc, &AppendBytes, &params, nullptr, 612, 792, &jobs[on]), 0u);
              }
              CoreSetPrefAnnotFlag(0);
              PDDocClose(doc);
            }),
            0u);
  while (FrameThreadStartCount() > 0) FrameShutdown();

  // The library is already shut down here; rendering needs only the two PostScript strings.
  const std::string plain = Render(dir, jobs[0], "plain");
  const std::string stamped = Render(dir, jobs[1], "stamped");
  ASSERT_FALSE(plain.empty());
  // Equal sizes make one index valid in both renders below.
  ASSERT_EQ(plain.size(), stamped.size());
  // The stamp of number 1: (102 136 114 148) on the page, rows from the top 644 to 656.
  int dark = 0;
  for (int row = 0; row < 792; ++row)
    for (int col = 0; col < 612; ++col) {
      const size_t at = static_cast<size_t>(row) * 612 + col;
      // The stamp's rectangle with one pixel more on each side for its edges: 15 columns by 15
      // rows, 225 pixels. Page y 148 is row 792 - 148 = 644.
      const bool inside = col >= 101 && col <= 115 && row >= 643 && row <= 657;
      if (!inside) {
        // ASSERT stops at the first difference, where EXPECT could report hundreds of thousands of
        // pixels.
        ASSERT_EQ(plain[at], stamped[at]) << "row " << row << " column " << col;
      } else if (static_cast<unsigned char>(stamped[at]) < 100 &&
                 static_cast<unsigned char>(plain[at]) > 150) {
        // The stamp lies on the Square's 0.8 grey fill, about 204 of 255, so the plain pixel
        // passes the 150 test and only newly darkened pixels count.
        ++dark;
      }
    }
  EXPECT_GT(dark, 20) << "the stamp's border and number";
}

}  // namespace
