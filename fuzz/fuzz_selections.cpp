// Word selections made from a page whose content comes from the input: rectangles, word spans,
// ranges (open, negative and past the page) and content offsets from the input, merged into one
// chain, then read back as ranges, boxes, quads and text in both encodings; the input's bytes are
// also read as UTF-16 given text. Every failure must be an error code, nothing may be read outside
// its buffer, leak or hang.
// Input: 24 bytes of parameters (big-endian 16-bit values: a rectangle, two word spans, two ranges
// of first and end word, two content spans), then the page content.
#include <string>
#include <vector>

#include "fuzz/doc_harness.h"
#include "fuzz/words_harness.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_collector.h"
#include "text-extraction/pd_word_selection.h"

namespace {

std::vector<ASInt16> gParams;

ASUns16 Quad(void*, ASInt32, ASFixedQuad*) { return 1; }
ASUns16 Text(void* data, PDFontRec*, ASFixed, const void*, const char* bytes, ASInt32 length) {
  auto* total = static_cast<size_t*>(data);
  for (ASInt32 i = 0; i < length; ++i) *total += static_cast<unsigned char>(bytes[i]);
  return 1;
}
ASBool Word(PDWordFinder, PDWord word, ASInt32, void*) { return PDWordGetLength(word) != 7; }

void ReadChain(PDWordSelection s) {
  for (PDWordSelection at = s; at; at = PDWordSelectionGetNext(at)) {
    PDWordSelectionRange r;
    for (ASInt32 i = 0; i < PDWordSelectionGetRangeCount(at); ++i)
      PDWordSelectionGetRange(at, i, &r);
    ASFixedRect box;
    PDWordSelectionGetBBox(at, &box);
  }
  size_t total = 0;
  PDWordSelectionEnumQuads(s, &Quad, nullptr);
  PDWordSelectionEnumTextHost(s, &Text, &total);
  PDWordSelectionEnumTextUCS2(s, &Text, &total);
}

void Select(PDDoc doc) {
  const auto p = [](size_t i) { return gParams[i]; };
  PDWordSelection chain = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    PDPageRef page(doc, 0);
    const ASFixedRect rect{p(0) << 16, p(1) << 16, p(2) << 16, p(3) << 16};
    chain = PDWordSelectionNewFromRect(doc, 0, &rect);
    const ASFixedRect whole{0, 200 << 16, 200 << 16, 0};
    const PDWordSelectionSpan spans[] = {{static_cast<ASUns16>(p(4)), static_cast<ASUns16>(p(5))},
                                         {static_cast<ASUns16>(p(6)), static_cast<ASUns16>(p(7))}};
    const PDWordSelectionRange ranges[] = {{p(8), p(9), p(4) & 7, p(5) & 7},
                                           {p(10), p(11) < 0 ? kPDWordSelectionOpenEnd : p(11),
                                            p(6) & 7, p(7) & 7}};
    const PDWordSelectionSpan offsets[] = {
        {static_cast<ASUns16>(p(8)), static_cast<ASUns16>(p(9))},
        {static_cast<ASUns16>(p(10)), static_cast<ASUns16>(p(11))}};
    const ASUns16 single[] = {static_cast<ASUns16>(p(8)), static_cast<ASUns16>(p(10)), 3};
    PDWordSelection made[] = {
        PDWordSelectionNewFromRectUnicode(doc, 0, &whole),
        PDWordSelectionNewFromWordSpans(page.Get(), spans, 2),
        PDWordSelectionNewFromRanges(page.Get(), ranges, 2),
        PDWordSelectionNewFromCharOffsets(page.Get(), offsets, 2),
        PDWordSelectionFromOffsets(page.Get(), nullptr, single, 3),
    };
    for (PDWordSelection s : made) {
      if (!chain)
        chain = s;
      else
        PDWordSelectionMerge(chain, s);
    }
    ReadChain(chain);
  });
  PDWordSelectionDestroy(chain);
  FuzzCheckCode(code, "selections fail with error codes");
}

void GivenText(PDDoc doc, const std::string& content) {
  PDWordFinder f = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    f = PDWordFinderNewUnicode(doc, 3, 0, nullptr);
    std::vector<ASUns16> units(content.size() / 2);
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<ASUns16>(static_cast<unsigned char>(content[2 * i]) << 8 |
                                      static_cast<unsigned char>(content[2 * i + 1]));
    PDWordFinderWordsOfText(f, units.data(), static_cast<ASInt32>(units.size() * 2), 0, &Word,
                            nullptr);
  });
  ASCatchToCode([&] { PDWordFinderDispose(f); });
  FuzzCheckCode(code, "given text fails with error codes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartWordFinding();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24 || size > 1 << 15) return 0;
  gParams.assign(12, 0);
  for (size_t i = 0; i < 12; ++i)
    gParams[i] = static_cast<ASInt16>(data[2 * i] << 8 | data[2 * i + 1]);
  const std::string content(reinterpret_cast<const char*>(data) + 24, size - 24);
  const std::string pdf = FuzzWordsDocument("", content);
  const ASErrorCode code = FuzzWithDocument(
      reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), [&](PDDoc doc) {
        Select(doc);
        GivenText(doc, content);
      });
  FuzzCheckCode(code, "open and selections fail with error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
