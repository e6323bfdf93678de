// A font dictionary built from the input, made an editable font and measured: attributes, widths
// (Widths with FirstChar/LastChar, or W and DW2 of a descendant), string widths, code counts and
// offsets, glyph names and codes to Unicode through a ToUnicode stream.
//
// Input: a flags byte, then NUL-separated pieces: the font dictionary's extra entries, the
// descendant's extra entries (W, DW, DW2), the ToUnicode data, an embedded CMap used as the
// Encoding (when not empty), and the bytes that are measured. Flags: bits 0-2 the subtype
// (Type1 standard, Type1 with descriptor, TrueType, Type3, Type0), bit 3 vertical writing.
// Every failure must be an error code and nothing may leak.
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_bodies_private.h"
#include "editing/fonts/pde_font.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_services.h"
#include "fonts/model/cmap/cmap.h"
#include "fuzz/doc_harness.h"
#include "support/notify/as_notify.h"

namespace {

// Splits at the first four NULs and always returns five pieces, the missing ones empty: "a", NUL,
// NUL, "b" gives "a", "", "b", "", "". Callers can therefore index 0 to 4 without a test.
std::vector<std::string> Pieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(5);
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    // Once the fifth piece is reached, NULs are kept as data, so the measured bytes can hold codes
    // with zero bytes, such as 00 41.
    if (data[i] == 0 && k + 1 < pieces.size()) {
      ++k;
      continue;
    }
    pieces[k] += static_cast<char>(data[i]);
  }
  return pieces;
}

// Raises kASErrBadParm when the text gives anything but a dictionary, since callers go on to put
// entries into the result or use it as a stream's attributes.
CosObj Parse(CosDoc doc, const std::string& text) {
  CosObj obj = FuzzParseObject(doc, text);
  if (CosObjGetType(obj) != CosDict) ASRaise(kASErrBadParm);
  return obj;
}

// Asks the font for everything in four groups. The font stays the caller's, which releases it
// afterwards.
void Measure(PDEFont font, const std::string& text, uint8_t flags) {
  const auto* bytes = reinterpret_cast<const ASUns8*>(text.data());
  const auto length = static_cast<ASInt32>(text.size());
  FuzzTry("attributes raise only error codes", [&] {
    PDEFontAttrsRec rec;
    PDEFontGetAttrsRec(font, &rec, sizeof rec);
    // The length runs from 1 byte (flags 0) up to at most the full record. The vector holds
    // exactly that many bytes, so a write past the size passed in leaves the allocation, where a
    // memory checker can see it.
    std::vector<unsigned char> small(1 + flags % sizeof rec, 0xAB);
    PDEFontGetAttrsRec(font, reinterpret_cast<PDEFontAttrsRec*>(small.data()),
                       static_cast<ASUns32>(small.size()));
  });
  FuzzTry("widths raise only error codes", [&] {
    ASInt16 widths[256];
    // The table has one width for each of the 256 one-byte codes, which does not fit a Type0 font,
    // whose codes may be longer.
    if (!PDEFontIsType0(font)) PDEFontGetCodeWidths(font, widths);
    PDEFontGetStringWidth(font, bytes, length);
  });
  FuzzTry("codes raise only error codes", [&] {
    const ASInt32 count = PDEFontCountCodes(font, bytes, length);
    // A code takes at least one byte, so the count can't pass the length.
    FuzzCheck(count >= 0 && count <= length, "no more codes than bytes");
    ASInt32 codeLength = 0;
    // Asks for a code in the middle: with 5 codes the index is 2, with none it is 0.
    const ASInt32 offset = PDEFontGetCodeOffset(font, bytes, length, count / 2, &codeLength);
    FuzzCheck(offset >= 0, "offsets are not negative");
    // With no bytes there is no next code, so the minimum of 1 is asked for only when there is
    // text.
    if (length > 0) {
      const ASInt32 next = PDEFontGetNextCodeLength(font, bytes, length);
      FuzzCheck(next >= 1, "a code takes a byte at least");
    }
    ASAtom names[256];
    PDEFontGetGlyphNameAtoms(font, names);
  });
  FuzzTry("codes to Unicode raise only error codes", [&] {
    // Three bytes are too few for most texts, so this call tries the limit. The size goes in as
    // the capacity and must come back as 3, not as the length written or needed.
    ASUns8 small[3];
    ASInt32 size = sizeof small;
    std::memset(small, 0xEE, sizeof small);
    PDEFontCodesToUnicode(font, bytes, length, small, &size);
    FuzzCheck(size == 3, "the size is not changed");
    std::vector<ASUns8> big(4096);
    // The size is set again to match the larger buffer, whose 4096 bytes leave room for longer
    // results.
    size = static_cast<ASInt32>(big.size());
    PDEFontCodesToUnicode(font, bytes, length, big.data(), &size);
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Each start is checked on its own, so a failure names the step; the document layer comes first
  // because the others are set up on top of it.
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { CosInstallBodyMakers(); }) == 0, "the body makers install");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  // Started for each input and ended by PDETerm below, so that fonts and records of one input do
  // not carry over to the next.
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  const uint8_t flags = data[0];
  const std::vector<std::string> pieces = Pieces(data + 1, size - 1);
  static const char* const kSubtypes[] = {"Type1", "Type1", "TrueType", "Type3", "Type0"};
  // The three bits give 0 to 7, and the remainder folds 5, 6 and 7 back to Type1, Type1 and
  // TrueType.
  const char* subtype = kSubtypes[(flags & 7) % 5];
  const bool type0 = (flags & 7) % 5 == 4;
  PDDoc doc = nullptr;
  FuzzCheckCode(ASCatchToCode([&] { doc = FuzzNewDocument(1); }), "a document is made");
  FuzzTry("making a font raises only error codes", [&] {
    CosDoc cos = PDDocGetCosDoc(doc);
    // The document gets an editing record only if it has none yet, so there is never a second one.
    if (!PDEDocRegistryFind(cos)) PDEDocRecordNew(cos);
    // Only the value 0 gives the standard name. A value of 5 also means Type1 without a
    // descriptor, but under the name Fuzzed, so a font with neither a known name nor a descriptor
    // is tried.
    const std::string base = (flags & 7) == 0 ? "Helvetica" : "Fuzzed";
    // The input's entries are pasted in as text after the fixed ones, so they can repeat a key or
    // end the dictionary early; Parse raises if no dictionary comes out.
    CosObj dict = Parse(cos, "<< /Type /Font /Subtype /" + std::string(subtype) + " /BaseFont /" +
                                 base + " /FontMatrix [0.001 0 0 0.001 0 0] " + pieces[0] + " >>");
    CosObj descriptor =
        Parse(cos, "<< /Type /FontDescriptor /FontName /Fuzzed /Flags 32 /FontBBox [0 -200 1000 "
                   "900] >>");
    // A Type0 font gets the descriptor here and again on its descendant below; both refer to the
    // same object.
    if ((flags & 7) % 5 != 0) CosDictPut(dict, ASAtomFromString("FontDescriptor"), descriptor);
    if (type0) {
      CosObj descendant = Parse(cos, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Fuzzed " +
                                         pieces[1] + " >>");
      CosDictPut(descendant, ASAtomFromString("FontDescriptor"), descriptor);
      CosObj array = CosNewArray(cos, 0, 1);
      CosArrayInsert(array, 0, descendant);
      CosDictPut(dict, ASAtomFromString("DescendantFonts"), array);
    }
    if (!pieces[2].empty())
      CosDictPut(dict, ASAtomFromString("ToUnicode"),
                 FuzzNewStream(cos, CosNewDict(cos, 0), pieces[2]));
    // An empty piece leaves out the entry, so an Encoding written in the font dictionary's own
    // text stays in force. Otherwise the CMap stream is put under that key, with WMode 1 when flag
    // bit 3 is set.
    if (!pieces[3].empty()) {
      CosObj attrs = Parse(cos, std::string("<< /Type /CMap /CMapName /Fuzzed /WMode ") +
                                    ((flags & 8) ? "1" : "0") + " >>");
      CosDictPut(dict, ASAtomFromString("Encoding"), FuzzNewStream(cos, attrs, pieces[3]));
    }
    PDEFont font = PDEFontNewFromCosDict(dict, kPDEFontFromDict);
    Measure(font, pieces[4], flags);
    PDERelease(font);
  });
  // The document is closed even when the font could not be made. The CMap cache is emptied after
  // it and before the editing layer ends, so that cached maps do not remain as leaks.
  if (doc) ASCatchToCode([&] { PDDocClose(doc); });
  ASCatchToCode([] { CMapCacheTeardown(); });
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
  return 0;
}
