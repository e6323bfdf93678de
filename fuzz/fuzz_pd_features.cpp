// Document open over any bytes with repair allowed, then on the first 100 pages the
// transparency, reference-XObject and overprint detectors, the feature detector with every
// bit, collecting all, the spot collector and the ink enumeration. Every failure must be an error code, found features must be among those
// wanted, and nothing may hang or leak, resource cycles included.
#include "cos/cos.h"
#include "document/pd_inks.h"
#include "document/pd_transparency.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "imaging/enum/pd_features.h"
#include "support/files/as_file_classes.h"

namespace {


ASBool CountInk(PDPageInk* ink, void* data) {
  FuzzCheck(ink->size == sizeof(PDPageInk), "an ink record carries its size");
  ++*static_cast<ASInt32*>(data);
  return 1;
}

template <class Body>
void Check(Body&& body, const char* what) {
  const ASErrorCode code = ASCatchToCode(body);
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

void DetectPage(PDDoc doc, ASInt32 index) {
  PDPage page = nullptr;
  Check([&] { page = PDDocAcquirePage(doc, index); }, "an acquisition fails with an error code");
  if (!page) return;
  Check([&] { PDPageHasTransparency(page, 1); }, "the transparency walk fails with an error code");
  Check([&] { PDPageHasRefXObjects(PDPageGetCosObj(page), 3); },
        "the reference walk fails with an error code");
  Check([&] { PDPageHasOverprint(page); }, "the overprint walk fails with an error code");
  Check(
      [&] {
        const ASUns32 found = PDPageDetectFeatures(page, 1, 0xFFF, 1, 1);
        FuzzCheck((found & ~0xFBBu) == 0, "only wanted features that can be found are found");
      },
      "the feature walk fails with an error code");
  Check(
      [&] {
        PDSpotList spots;
        PDPageGetSpots(PDPageGetCosObj(page), 3, &spots);
        FuzzCheck(spots.count >= 0 && spots.count <= kPDSpotListMax, "at most 27 spots");
      },
      "the spot walk fails with an error code");
  ASInt32 inks = 0;
  Check([&] { PDPageEnumInks(page, CountInk, &inks, 1); },
        "the ink enumeration fails with an error code");
  const ASErrorCode released = ASCatchToCode([&] { PDPageRelease(page); });
  FuzzCheck(released == 0, "an acquired page is released");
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
    for (ASInt32 i = 0; i < count && i < 100; ++i) DetectPage(doc, i);
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "an open fails only with an error code");
  return 0;
}
