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
#include "fuzz/harness.h"
#include "postscript/port/doc_resources.h"
#include "support/files/as_file_classes.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// The core record lives for the process; a global keeps it in sight of the leak checker.
CoreThreadGlobals* gCoreGlobals = nullptr;
// So do the registered filters: the registry keeps their addresses at 4-byte offsets, where the
// leak checker does not look for pointers.
std::vector<void*>* gFilters = nullptr;

ASInt32 KeepFilter(void* list, void*, void* value) {
  void* rec = nullptr;
  std::memcpy(&rec, value, sizeof rec);
  static_cast<std::vector<void*>*>(list)->push_back(rec);
  return 1;
}

void CheckCode(ASErrorCode code, const char* what) {
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

void ReadFont(PDFont font) {
  CheckCode(ASCatchToCode([&] {
              PDFontEncodingTable* table = PDFontAcquireEncodingTable(font);
              PDFontReleaseEncodingTable(table);
            }),
            "an encoding table fails with an error code");
  CheckCode(ASCatchToCode([&] {
              if (PDFontIsCIDFont(font)) {
                PDCIDMetrics* m = PDCIDMetricsBuild(font);
                ASFixedPoint origin{};
                for (ASUns16 cid : {0, 1, 100, 65535})
                  PDCIDGetVerticalMetrics(cid, nullptr, m, &origin);
                PDCIDMetricsFree(m);
              } else if (font->subtype != ASAtomFromString("Type0")) {
                PDFontWidths* w = PDFontBuildWidths(font);
                FuzzCheck(w->first >= 0 && w->first <= w->last && w->last <= 255,
                          "a widths record's range lies within the codes");
                PDFontWidthsFree(w);
              }
            }),
            "widths fail with an error code");
  CheckCode(ASCatchToCode([&] {
              PDFontMetrics m{};
              PDFontGetDefaultMetrics(font, &m, sizeof m);
            }),
            "metrics fail with an error code");
}

void ReadPageFonts(PDDoc doc, ASInt32 index) {
  CheckCode(ASCatchToCode([&] {
              CosObj page = PDDocGetPageObjByNum(doc, index);
              CosObj resources = PDPageTreeGetInheritedAttr(page, ASAtomFromString("Resources"));
              if (CosObjGetType(resources) != CosDict) return;
              CosObj fonts = CosDictGet(resources, ASAtomFromString("Font"));
              if (CosObjGetType(fonts) != CosDict) return;
              struct Walk {
                PDDoc doc;
              } walk{doc};
              CosObjEnum(
                  fonts,
                  [](CosObj, CosObj value, void* data) -> ASBool {
                    PDDoc d = static_cast<Walk*>(data)->doc;
                    PDFont font = nullptr;
                    CheckCode(ASCatchToCode([&] {
                                DocResourcesRec* res = PDDocGetResourcesRec(d);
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
  FuzzSetUp();
  const ASErrorCode code = ASCatchToCode([] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x400000);
    CoreEnsureThreadGlobals();
    gCoreGlobals = CoreGetThreadGlobals();
    gFilters = new std::vector<void*>();
    if (CosThreadState* state = CosThreadStateGet(false); state && state->filters)
      ASHashTableEnum(state->filters, KeepFilter, gFilters);
  });
  FuzzCheck(code == 0, "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const ASErrorCode code = ASCatchToCode([&] {
    ASFileClasses::TempPathName path(ASGetTempFileSys(), ASFileClasses::PathName());
    ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                             true);
    ASFile handle = ASFileClassesGetHandle(file);
    if (size > 0) ASFileWrite(handle, data, static_cast<ASInt32>(size));
    PDDoc doc = PDDocOpenFromASFile(handle, nullptr, nullptr, 1);
    struct Close {
      PDDoc doc;
      ~Close() { PDDocClose(doc); }
    } close{doc};
    const ASInt32 count = PDDocGetNumPages(doc);
    for (ASInt32 i = 0; i < count && i < 20; ++i) ReadPageFonts(doc, i);
  });
  CheckCode(code, "an open fails only with an error code");
  return 0;
}
