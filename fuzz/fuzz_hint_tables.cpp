// Any bytes as the data of a linearized file's hint stream, with the hint dictionary's tables, the
// page count and the linearization values taken from a 20-byte head; what parses is handed to a
// read-ahead planner over a small served document, which plans pages, shared groups and the
// optional tables from it. Every failure must be an error code, the parsed tables must hold as
// many entries as they claim, and every range asked for must be a real one.
#include <cstdio>
#include <string>

#include "cos/cos_hint_tables.h"
#include "cos/cos_streams.h"
#include "fuzz/read_ahead_harness.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

std::string* gDocument = nullptr;

ASUns32 Big(const uint8_t* p, int bytes) {
  ASUns32 v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

void CheckShape(const LinHintData& d, ASUns32 pages) {
  FuzzCheck(d.pageFirstObject.size() == pages && d.pageOffset.size() == pages &&
                d.pageObjects.size() == pages,
            "one page entry a page");
  FuzzCheck(pages == 0 || d.sharing.size() == pages, "one sharing record a page");
  for (const SharingPageRec& page : d.sharing)
    FuzzCheck(page.refs.size() == page.count, "a page's shared references as counted");
  FuzzCheck(d.groups.size() == d.totalGroups, "one offset a group");
  if (d.present[kHintT])
    FuzzCheck(d.thumbnails.pageObject.size() == pages && d.thumbnails.pageOffset.size() == pages,
              "one thumbnail entry a page");
  if (d.present[kHintB]) {
    const HintEmbeddedTable& b = d.embedded;
    FuzzCheck(
        b.object.size() == b.count && b.offset.size() == b.count && b.sharing.size() == b.count,
        "one embedded-file entry a file");
    for (const SharingEmbeddedFileRec& s : b.sharing)
      FuzzCheck(s.groups.size() == s.count, "an embedded file's groups as counted");
  }
  for (ASUns32 g = 0; g < d.totalGroups; ++g) {
    d.GroupFirstObject(g, 1);
    d.GroupLength(g, 1000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartServedDocuments();
  // Three pages whose objects a planted plan may read: page dictionaries and a stream.
  std::string text = "%PDF-1.4\n";
  std::string table = "xref\n0 7\n0000000000 65535 f\r\n";
  auto object = [&](int number, const std::string& body) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", text.size());
    table += line;
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int page = 3; page <= 5; ++page)
    object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Thumb 6 0 R >>");
  object(6,
         "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 1 >>"
         "\nstream\nA\nendstream");
  const size_t xref = text.size();
  text += table + "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
          "\n%%EOF\n";
  gDocument = new std::string(text);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 20;
  // A hint stream, not a whole document: its tables describe the small served document, and
  // 1 MiB is far more than those pages need.
  if (size < kHead || size > 1 << 20) return 0;
  const ASUns32 pages = Big(data, 2);
  const ASUns32 tables = Big(data + 2, 2);
  const ASUns32 hintOffset = Big(data + 4, 4), hintLength = Big(data + 8, 4);
  const ASUns32 firstPageObject = Big(data + 12, 2), firstPageEnd = Big(data + 14, 4);
  const ASUns32 firstPage = Big(data + 18, 2);
  const std::string hints(reinterpret_cast<const char*>(data) + kHead, size - kHead);

  const ASErrorCode code = FuzzWithServedDocument(*gDocument, [&](SmartGuy& guy, CosDoc doc) {
    CosDocLoad(doc, nullptr, 1, 0);
    const CosObj dict = CosNewDict(doc, 0);
    // Bit 15 leaves S out, which is damage.
    if (!(tables & 0x8000))
      CosDictPutByString(dict, "S", CosNewInteger(doc, 0, 1 + (tables >> 10 & 0x1F)));
    static const char* const kKeys[kHintTableCount] = {"T", "O", "A", "V", "E",
                                                       "L", "C", "R", "B", "I"};
    for (int t = 0; t < kHintTableCount; ++t)
      if (tables >> t & 1) CosDictPutByString(dict, kKeys[t], CosNewInteger(doc, 0, 100 + t));
    ASStm source = ASMemStmOpenRead(hints.data(), static_cast<int32_t>(hints.size()));
    CosObj stream{};
    const ASErrorCode made = ASCatchToCode([&] {
      stream = CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(),
                            static_cast<ASInt32>(hints.size()));
    });
    ASStmClose(source);
    if (made) ASRaise(made);
    LinHintData parsed;
    const ASErrorCode read = ASCatchToCode([&] {
      LinParseHintTables(stream, hintOffset, hintLength, pages, firstPageObject, parsed);
    });
    FuzzCheck(read == 0 || (read & 0xF0000000) != 0, "damaged hints fail with an error code");
    if (read) return;
    CheckShape(parsed, pages);
    // The tables as a planner of a linearized file holds them once loaded.
    guy.enabled = 1;
    guy.linearized = 1;
    guy.pages = pages;
    guy.O = firstPageObject;
    guy.E = firstPageEnd;
    guy.P = firstPage;
    guy.L = static_cast<ASUns32>(gDocument->size());
    guy.hintStream = stream;
    guy.hints = std::move(parsed);
    guy.hintsLoaded = 1;
    FuzzPlanEverything(guy, doc);
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  return 0;
}
