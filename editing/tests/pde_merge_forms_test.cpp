// Forms holding text merge through the editing layer: each run of a text element moves with the
// placement, and the merged form draws as the forms placed one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "document/pd_utils.h"
#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"
#include "editing/tests/render_compare.h"
#include "editing/text/pde_text.h"
#include "testing/test_support.h"

namespace merge_forms_test {

using editing_test::EditingTest;
using render_compare::DifferentPixels;
using render_compare::Gray;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }
// Converts to 16.16 fixed point, rounding to the nearest step instead of truncating: 1 becomes
// 65536, 100 becomes 6553600 and -1 becomes -65536.
ASFixed Fix(double v) { return static_cast<ASFixed>(std::lround(v * 65536)); }

using MergeFormsTest = EditingTest;

// Page 1 is the reference and is never edited. Page 2 starts with a Do of a name its resources
// lack; the test merges the forms in memory, checks the text elements, binds the result to that
// name, saves, and then compares the two pages as drawn from the saved file.
TEST_F(MergeFormsTest, FormsWithTextDrawAsThePlacedForms) {
  // Page 1 draws the forms at their placements (one of them turned); page 2 the merged form.
  const std::string bytes = lark_testing::RunPython(
      "import sys\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR
      "/testing')\n"
      "import pdfgen\n"
      "font = b'/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>'\n"
      "f1 = pdfgen.stream_object(b'/Type /XObject /Subtype /Form /BBox [0 0 300 100] '\n"
      "    b'/Resources << ' + font + b' >>',\n"
      "    b'BT /H 24 Tf 10 60 Td (Merged text) Tj 0 -30 Td [(Kern) -900 (ed)] TJ ET '\n"
      "    b'0 0 1 RG 2 w 0 0 m 300 100 l S')\n"
      "f2 = pdfgen.stream_object(b'/Type /XObject /Subtype /Form /BBox [0 0 200 60] '\n"
      "    b'/Matrix [1.5 0 0 1.5 0 0] /Resources << ' + font + b' >>',\n"
      "    b'BT /H 18 Tf 2 Tc 150 Tz 1 0 0 1 5 20 Tm (Clipped at the box edge) Tj ET')\n"
      "xobjects = b'<< /XObject << /F1 3 0 R /F2 4 0 R >> >>'\n"
      "pages = [{'width': 612, 'height': 792, 'resources': xobjects,\n"
      "          'content': b'q 1 0 0 1 100 600 cm /F1 Do Q q 0 1 -1 0 500 150 cm /F1 Do Q '\n"
      "                     b'q 1 0 0 1 60 100 cm /F2 Do Q'},\n"
      "         {'width': 612, 'height': 792, 'content': b'/M Do'}]\n"
      "sys.stdout.buffer.write(pdfgen.build_shared_pdf([f1, f2], pages))\n",
      "");
  PDDoc doc = OpenBytes("merge_text_in.pdf", bytes);
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  // These matrices must repeat the cm operators of page 1 in the same order, or the two pages
  // differ. The second one is the quarter turn. F2's own Matrix, a scale of 1.5, is left out here
  // just as it is in the page content, since it belongs to the form.
  const PDPlacedForm placed[3] = {
      {CosDocGetObjByID(cos, 3), {Fix(1), 0, 0, Fix(1), Fix(100), Fix(600)}},
      {CosDocGetObjByID(cos, 3), {0, Fix(1), Fix(-1), 0, Fix(500), Fix(150)}},
      {CosDocGetObjByID(cos, 4), {Fix(1), 0, 0, Fix(1), Fix(60), Fix(100)}}};
  const ASFixedRect box = {0, Fix(792), Fix(612), 0};
  CosObj merged = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { merged = PDMergeFormXObjects(cos, &box, placed, 3); }), 0u);
  ASSERT_EQ(CosObjGetType(merged), CosStream);

  // Read back, the merged form's first text element stands where the first placement put it:
  // the form's run at (10, 60) moved by (100, 600).
  const CosObj resources = CosDictGet(CosStreamDict(merged), Atom("Resources"));
  PDEContent content = nullptr;
  ASSERT_EQ(RaisedBy([&] { content = PDEContentCreateFromCosObj(&merged, &resources); }), 0u);
  ASInt32 texts = 0;
  for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i) {
    PDEObject elem = PDEContentGetElem(content, i);
    // Skips what is not text, such as the blue line F1 strokes.
    if (PDEObjectGetType(elem) != kPDEText) continue;
    if (texts++ == 0) {
      ASFixedMatrix run{};
      PDETextGetMatrix(elem, kPDETextRun, 0, &run);
      EXPECT_NEAR(run.h / 65536.0, 110, 0.01);
      EXPECT_NEAR(run.v / 65536.0, 660, 0.01);
    }
  }
  PDERelease(reinterpret_cast<PDEObject>(content));
  // One element for each placement, F1 twice and F2 once: the two strings F1 shows inside one
  // BT/ET pair count as a single element.
  EXPECT_EQ(texts, 3);

  // Page indexes start at 0 here, so 1 is the second page; the tools below count from 1 and call
  // it page 2.
  PDPage page = PDDocAcquirePage(doc, 1);
  const CosObj pageResources = CosNewDict(cos, 0);
  const CosObj xobjects = CosNewDict(cos, 0);
  CosDictPut(xobjects, Atom("M"), merged);
  CosDictPut(pageResources, Atom("XObject"), xobjects);
  CosDictPut(PDPageGetCosObj(page), Atom("Resources"), pageResources);
  PDPageRelease(page);
  ASSERT_EQ(RaisedBy([&] {
              PDDocSave(doc, kPDSaveFull, Path("merge_text.pdf"), nullptr, nullptr, nullptr);
            }),
            0u);
  const std::string file = File("merge_text.pdf").string();
  std::string text;
  // Limited to page 2 because page 1 holds the same words and would hide a loss in the merged
  // form.
  ASSERT_EQ(lark_testing::RunProcess({"pdftotext", "-f", "2", "-l", "2", file, "-"}, "", &text), 0);
  EXPECT_NE(text.find("Merged text"), std::string::npos) << text;
  Gray placedForms, mergedForm;
  ASSERT_TRUE(render_compare::Render(file, 1, dir_.path().string(), "placed", &placedForms));
  ASSERT_TRUE(render_compare::Render(file, 2, dir_.path().string(), "merged", &mergedForm));
  // One pixel in 2000 may differ; a rendering of 612 by 792 pixels, 484704 in all, would allow
  // 242.
  const size_t limit = placedForms.pixels.size() / 2000;
  // Compared in both orders, so the result does not depend on the measure being symmetric.
  EXPECT_LE(DifferentPixels(placedForms, mergedForm), limit);
  EXPECT_LE(DifferentPixels(mergedForm, placedForms), limit);
  // Two blank pages would pass the comparisons above, so something dark must have been drawn.
  EXPECT_LT(*std::min_element(mergedForm.pixels.begin(), mergedForm.pixels.end()), 128);
}

}  // namespace merge_forms_test
