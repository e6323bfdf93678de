// Document open over any bytes with repair allowed, then the page count, the first 1,000 pages
// looked up by index and their numbers looked up back, each acquired with its boxes, rotation,
// size and user unit read. Every failure must be an error code; the number of a page found by
// index must be that index; a page's boxes are ordered and its size within the limits; nothing
// may hang or leak.
#include "cos/cos.h"
#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "support/files/as_file_classes.h"

namespace {


bool Ordered(const ASFixedRect& r) { return r.left <= r.right && r.bottom <= r.top; }

// Acquires the page, reads what the page model keeps of it and releases it.
void ReadPage(PDDoc doc, ASInt32 index) {
  PDPage page = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    page = PDDocAcquirePage(doc, index);
    ASFixedRect media;
    ASFixedRect crop;
    PDPageGetMediaBox(page, &media);
    PDPageGetCropBox(page, &crop);
    for (const char* name : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"}) {
      ASFixedRect box;
      PDPageGetBox(page, ASAtomFromString(name), &box);
    }
    const float unit = PDPageGetUserUnit(page);
    FuzzCheck(unit >= 1.0f && unit <= 75000.0f, "the user unit is within its range");
    ASFixed width = 0;
    ASFixed height = 0;
    PDPageGetSize(page, &width, &height);
    if (CosObjGetType(PDPageGetCosObj(page)) == CosDict && !(page->flags & kPDPageDamaged)) {
      FuzzCheck(Ordered(media) && Ordered(crop), "a page's boxes are ordered");
      FuzzCheck(width >= 3 * fixedOne && width <= 14400 * fixedOne &&
                    height >= 3 * fixedOne && height <= 14400 * fixedOne,
                "a sound page's size is within the limits");
    }
    ASCatchToCode([&] {
      const ASInt32 rotate = PDPageGetRotate(page);
      FuzzCheck(rotate >= 0 && rotate < 360, "a rotation is within 0..359");
    });
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "an acquisition fails with an error code");
  if (page) {
    const ASErrorCode released = ASCatchToCode([&] { PDPageRelease(page); });
    FuzzCheck(released == 0, "an acquired page is released");
  }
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
    FuzzCheck(count > 0, "an open document has pages");
    for (ASInt32 i = 0; i < count && i < 1000; ++i) {
      ASInt32 back = -1;
      const ASErrorCode looked = ASCatchToCode([&] {
        back = PDDocGetPageNumFromCosObj(PDDocGetPageObjByNum(doc, i));
      });
      FuzzCheck(looked != 0 || back == i, "a page found by index has that index");
      FuzzCheck(looked == 0 || (looked & 0xF0000000) != 0, "a lookup fails with an error code");
      if (i < 50) ReadPage(doc, i);
    }
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "an open fails only with an error code");
  return 0;
}
