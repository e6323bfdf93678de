// Document open over any bytes with repair allowed, then every font of the first 20 pages'
// Resources acquired, with its encoding table, widths (simple or CID) and descriptor metrics.
// Every failure must be an error code; a font record's list index finds it again; widths and
// boxes come out of any input without fault; nothing may hang or leak.
#include <cstring>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_private.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "postscript/port/doc_resources.h"
#include "support/files/as_file_classes.h"

namespace {

// Encoding, widths and metrics are caught separately, so a font that fails one is still put
// through the others.
void ReadFont(PDFont font) {
  FuzzCheckCode(ASCatchToCode([&] {
              PDFontEncodingTable* table = PDFontAcquireEncodingTable(font);
              PDFontReleaseEncodingTable(table);
            }),
            "an encoding table fails with an error code");
  FuzzCheckCode(ASCatchToCode([&] {
              // CID fonts take the CID metrics and simple fonts the widths record; a Type0 font
              // that is not itself a CID font has neither read here.
              if (PDFontIsCIDFont(font)) {
                PDCIDMetrics* m = PDCIDMetricsBuild(font);
                ASFixedPoint origin{};
                // Both ends of the 16-bit CID range are asked for, with two values between,
                // whether or not the font's own tables cover them.
                for (ASUns16 cid : {0, 1, 100, 65535})
                  PDCIDGetVerticalMetrics(cid, nullptr, m, &origin);
                PDCIDMetricsFree(m);
              } else if (font->subtype != ASAtomFromString("Type0")) {
                PDFontWidths* w = PDFontBuildWidths(font);
                // Simple fonts use one-byte codes, so first and last must satisfy 0 <= first <=
                // last <= 255 even when the font dictionary gives other numbers.
                FuzzCheck(w->first >= 0 && w->first <= w->last && w->last <= 255,
                          "a widths record's range lies within the codes");
                PDFontWidthsFree(w);
              }
            }),
            "widths fail with an error code");
  FuzzCheckCode(ASCatchToCode([&] {
              PDFontMetrics m{};
              PDFontGetDefaultMetrics(font, &m, sizeof m);
            }),
            "metrics fail with an error code");
}

// Catches a page's failure here, so a bad page does not keep the later ones from being read.
void ReadPageFonts(PDDoc doc, ASInt32 index) {
  FuzzCheckCode(ASCatchToCode([&] {
              CosObj page = PDDocGetPageObjByNum(doc, index);
              // Resources may sit on an ancestor node of the page tree instead of the page, so the
              // lookup goes through inheritance.
              CosObj resources = PDPageTreeGetInheritedAttr(page, ASAtomFromString("Resources"));
              if (CosObjGetType(resources) != CosDict) return;
              CosObj fonts = CosDictGet(resources, ASAtomFromString("Font"));
              if (CosObjGetType(fonts) != CosDict) return;
              // The enumeration takes a plain function and a data pointer, so its callback cannot
              // capture; the document travels in this struct, which outlives the walk because it
              // is on the enclosing stack frame.
              struct Walk {
                PDDoc doc;
              } walk{doc};
              CosObjEnum(
                  fonts,
                  [](CosObj, CosObj value, void* data) -> ASBool {
                    PDDoc d = static_cast<Walk*>(data)->doc;
                    PDFont font = nullptr;
                    // A font that cannot be acquired is caught inside the callback, which still
                    // returns 1, so the enumeration goes on to the next font. In that case font
                    // stays null unless the failure came after it was set.
                    FuzzCheckCode(ASCatchToCode([&] {
                                DocResourcesRec* res = PDDocGetResourcesRec(d);
                                // Acquisition answers a position in the document's font list, not
                                // a pointer. The record fetched from that position must hold the
                                // same number in listIndex.
                                const ASUns16 at = PDFontAcquireFromCosObj(res, value, nullptr);
                                font = DocResourcesRecGetFont(res, at);
                                FuzzCheck(font && font->listIndex == at,
                                          "a record keeps its index");
                              }),
                              "an acquisition fails with an error code");
                    if (font) ReadFont(font);
                    return 1;
                  },
                  &walk);
            }),
            "a page's fonts fail with an error code");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    const ASInt32 count = PDDocGetNumPages(doc);
    // Failures on a page are caught and checked further down, so the code tested below comes from
    // opening the document or counting its pages. The cap of 20 bounds the time a file with a very
    // large page count can take.
    for (ASInt32 i = 0; i < count && i < 20; ++i) ReadPageFonts(doc, i);
  });
  FuzzCheckCode(code, "an open fails only with an error code");
  return 0;
}
