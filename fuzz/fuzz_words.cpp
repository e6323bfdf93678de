// Any bytes as a page's content and as the ToUnicode map of one of its fonts, read by word
// finders of versions 1 to 4 in the host and Unicode outputs; every accessor is called on every
// word. Every failure must be an error code, nothing may be read outside its buffer, leak or hang.
// Input: two bytes giving the map's length (big-endian), the map, then the content.
#include <string>
#include <vector>

#include "fuzz/doc_harness.h"
#include "fuzz/words_harness.h"
#include "support/text/as_text.h"
#include "text-extraction/pd_word.h"

namespace {

template <class Body>
void Try(Body&& body) {
  FuzzCheckCode(ASCatchToCode(body), "an accessor fails with an error code");
}

void ReadWord(PDWordFinder f, PDWord w) {
  char text[300];
  ASFixedQuad quad;
  ASFixedRect box;
  ASInt32 a = 0, b = 0;
  Try([&] { PDWordGetText(w, text, sizeof text); });
  Try([&] { PDWordGetText(w, text, 1); });
  Try([&] { PDWordGetUnmaskedText(w, text, sizeof text, -1); });
  Try([&] { PDWordCountUnmasked(w, 0x10); });
  Try([&] {
    for (ASInt32 k = 0; k < 3; ++k) PDWordGetFlagWord(w, k);
    PDWordGetFlags(w);
    PDWordGetLength(w);
    PDWordGetContentOffset(w);
    PDWordEndsLine(w);
    PDWordEndsWithBreak(w);
    PDWordGetNumber(f, w);
  });
  Try([&] {
    const ASInt32 n = PDWordGetNumQuads(w);
    for (ASInt32 k = -1; k <= n; ++k) PDWordGetNthQuad(w, static_cast<ASInt16>(k), &quad);
    const ASInt32 m = PDWordGetNumBoxes(w);
    for (ASInt32 k = -1; k <= m; ++k) PDWordGetNthBox(w, static_cast<ASInt16>(k), &box);
  });
  Try([&] {
    for (ASInt32 i = -1; i <= PDWordGetLength(w); ++i) PDWordGetCharContentOffset(w, i, &a, &b);
    const ASInt32 codes = PDWordGetNumCodes(w);
    for (ASInt32 i = -1; i <= codes; ++i) PDWordGetCodeStart(w, i);
    PDWordGetContentRange(w, &a, &b);
    for (ASInt32 o = a - 1; o <= b + 1; ++o) PDWordCoversOffset(w, o);
  });
  Try([&] {
    ASUns16 types[256];
    ASUns32 kinds[256];
    ASUns8 escapes[256];
    PDWordGetCharTypes(w, types, 256);
    PDWordGetEscapeKinds(w, kinds, 256);
    PDWordGetEscapeBytes(w, escapes, 256);
    PDWordStructPair pair;
    PDWordGetStructInfo(w, 0, &pair);
    for (ASInt32 i = -1; i <= PDWordGetLength(w); ++i) PDWordGetCharQuad(w, i, &quad);
    ASUns16 starts[256];
    const ASInt32 n = PDWordGetStyleStarts(w, starts, 256);
    for (ASInt32 i = 0; i < n; ++i) {
      PDStyleColorRec colour;
      PDWordStyleRunRec* style = PDWordGetStyleAt(f, w, starts[i]);
      PDStyleGetColor(style, &colour);
      PDStyleGetTextScale(style);
      PDStyleGetFont(style);
    }
    ASUns16 count = 0;
    PDWordGetCleanText(w, text, sizeof text, &count);
  });
  Try([&] {
    ASText t = ASTextNew();
    const ASErrorCode code = ASCatchToCode([&] { PDWordToText(w, -1, t); });
    ASTextDestroy(t);
    if (code) ASRaise(code);
  });
}

void ReadPage(PDDoc doc) {
  for (ASInt16 version = 1; version <= 4; ++version)
    for (ASUns16 unicode = 0; unicode <= 1; ++unicode)
      FuzzReadPageWords(doc, version, unicode, &ReadWord);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartWordFinding();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 15) return 0;
  const size_t mapLength = std::min<size_t>((data[0] << 8 | data[1]), size - 2);
  const std::string map(reinterpret_cast<const char*>(data) + 2, mapLength);
  const std::string content(reinterpret_cast<const char*>(data) + 2 + mapLength,
                            size - 2 - mapLength);
  FuzzReadWordsFile(FuzzWordsDocument(map, content), ReadPage);
  return 0;
}
