// Text conversion: ToUnicode tables, codes to Unicode and to host text, conversion between
// scripts, the font's script, its name as text and the ligature splitter.
#include "fonts/model/pd_text_convert.h"

#include <algorithm>
#include <cstring>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_private.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Converts a font's character codes to UTF-16 or host text and picks the source of the mapping in
// a fixed order: the ToUnicode table first, then the CMaps of a Type 0 font's collection, then the
// per-code tables of a simple font. PDFontConvertText sits on top and combines these steps
// according to the source script, which PDFontFindScript works out once and keeps on the font.
// Intermediate Unicode is big-endian; the paths of PDFontConvertText that end in converted Unicode
// swap it as their last step. The two Hold classes and Scratch give back tables, CMaps and buffers
// when a scope ends.
constexpr ASScript kScriptUnicode = 32;
// Raised when a collection CMap cannot be acquired and when the host conversion reports status 1.
constexpr ASErrorCode kErrMissingResource = 0x40000007;

// One table serves both lookup directions, so a script and its collection cannot drift apart.
struct ScriptCollection {
  ASScript script;
  const char* collection;
};
const ScriptCollection kCollections[] = {
    {1, "Adobe-Japan1"}, {2, "Adobe-CNS1"}, {3, "Adobe-Korea1"}, {25, "Adobe-GB1"}};

// Null means the script has no collection here, and PDFontConvertText uses that as its test for
// leaving the CMap path.
const char* CollectionOfScript(ASScript script) {
  for (const ScriptCollection& c : kCollections)
    if (c.script == script) return c.collection;
  return nullptr;
}

// The match is exact and case-sensitive; an atom without a string and an unlisted collection both
// give -1.
ASScript ScriptOfCollection(ASAtom collection) {
  const char* text = ASAtomGetString(collection);
  if (!text) return -1;
  for (const ScriptCollection& c : kCollections)
    if (std::strcmp(text, c.collection) == 0) return c.script;
  return -1;
}

// A heap block released on scope exit; sizes come from caller counts, so they are checked.
class Scratch {
 public:
  explicit Scratch(ASInt64 size) {
    // Zero and negative sizes still get room for one 16-bit unit, so data() and units() can be
    // passed on without a check for an empty block.
    if (size < 2) size = 2;
    // Tested while the size is still 64-bit, because the cast below would turn a doubled length
    // above the 32-bit range into a wrong, smaller size.
    if (size > 0x7FFFFFF0) ASRaise(kASErrNoMemory);
    size_ = static_cast<ASInt32>(size);
    data_ = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(size_)));
    std::memset(data_, 0, static_cast<size_t>(size_));
  }
  ~Scratch() { ASFree(data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ASUns8* data() { return data_; }
  ASUns16* units() { return reinterpret_cast<ASUns16*>(data_); }
  ASInt32 size() const { return size_; }

 private:
  ASUns8* data_ = nullptr;
  ASInt32 size_ = 0;
};

// Holds one use of a CMap.
class CMapHold {
 public:
  // Takes over a use the caller has already acquired and adds none; null is accepted and then
  // nothing is released.
  explicit CMapHold(CMapRec* cmap) : cmap_(cmap) {}
  ~CMapHold() {
    if (cmap_) cmap_->procs->Release(cmap_);
  }
  CMapHold(const CMapHold&) = delete;
  CMapHold& operator=(const CMapHold&) = delete;
  CMapRec* get() const { return cmap_; }

 private:
  CMapRec* cmap_;
};

// Holds one use of an encoding table.
class TableHold {
 public:
  explicit TableHold(PDFontEncodingTable* table) : table_(table) {}
  ~TableHold() { PDFontReleaseEncodingTable(table_); }
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;
  PDFontEncodingTable* get() const { return table_; }

 private:
  PDFontEncodingTable* table_;
};

// Other statuses pass, so a buffer that is too small does not raise here; the caller judges the
// returned count instead.
void RaiseCMapStatus(ASInt32 status) {
  if (status == kCMapConvBadCode) ASRaise(kASErrBadParm);
  if (status == kCMapConvNoMemory) ASRaise(kASErrNoMemory);
}

// Statuses other than 1, 2 and 4 pass without raising, which leaves the count to be tested by
// Checked.
void RaiseHostStatus(ASInt32 status) {
  if (status == 1) ASRaise(kErrMissingResource);
  if (status == 2) ASRaise(kASErrBadParm);
  if (status == 4) ASRaise(kASErrNoMemory);
}

// Turns a negative count into a raise and hands a good one back, so it can wrap a call inside an
// expression.
ASInt32 Checked(ASInt32 n) {
  if (n < 0) ASRaise(kASErrBadParm);
  return n;
}

PDFont FirstDescendant(PDFont font) {
  return font->descendantCount > 0 && font->descendants ? font->descendants[0] : nullptr;
}

// A Type 0 font's codes through its encoding CMap and the "-UCS2" (toUnicode set) or host CMap
// of descendant 0's collection; 0 without that map, outSize when out is too small.
ASInt32 DescendantCollectionConvert(PDFont font, ASInt32 toUnicode, const ASUns8* codes,
                                    ASInt32 len, ASUns8* out, ASInt32 outSize) {
  PDFont kid = FirstDescendant(font);
  // Acquired before the encoding table, so a font without descendants or without a matching map
  // returns 0 before its encoding table is touched.
  CMapHold second(kid ? CMapAcquireForCollection(kid->registryOrdering, toUnicode) : nullptr);
  if (!second.get()) return 0;
  TableHold table(PDFontAcquireEncodingTable(font));
  if (!table.get()->decoder) return 0;
  const ASInt32 n =
      CMapConvertTwoStep(table.get()->decoder, second.get(), codes, len, out, outSize, nullptr);
  return n < 0 ? outSize : n;
}

// The font's encoding CMap followed by a collection CMap.
ASInt32 TwoStep(PDFont font, CMapRec* second, const ASUns8* codes, ASInt32 len, ASUns8* out,
                ASInt32 outSize, ASInt32* status) {
  // Found, not acquired, so there is nothing to release on return. Unlike
  // DescendantCollectionConvert, a missing table or decoder raises instead of giving 0.
  PDFontEncodingTable* table = PDFontFindEncodingTable(font);
  if (!table || !table->decoder) ASRaise(kASErrBadParm);
  return CMapConvertTwoStep(table->decoder, second, codes, len, out, outSize, status);
}

// UTF-16 big-endian into out (any alignment); the byte count, as the host conversion gives it.
ASInt32 HostToUCS2(ASInt32 charSet, const ASUns8* bytes, ASInt32 len, ASUns8* out, ASInt32 outSize,
                   ASInt32* status) {
  // Without a buffer the host conversion is called with a null output, and its count goes straight
  // back to the caller.
  if (!out || outSize <= 0)
    return ASHostEncodingToUCS2(charSet, reinterpret_cast<const char*>(bytes), len, nullptr, 0,
                                status);
  // The host conversion writes 16-bit units while out may start at an odd address, so it works in
  // an aligned block that is copied over afterwards.
  Scratch units(outSize);
  const ASInt32 n = ASHostEncodingToUCS2(charSet, reinterpret_cast<const char*>(bytes), len,
                                         units.units(), outSize & ~1, status);
  // The copy is clamped at both ends: a negative n copies nothing, and a large n stops at the even
  // part of outSize, 6 bytes for an outSize of 7. The unclamped n is still returned, so the caller
  // can see a failure.
  std::memcpy(out, units.data(), static_cast<size_t>(std::min(std::max(n, 0), outSize & ~1)));
  return n;
}

// Host text of UTF-16 big-endian units given at any alignment.
ASInt32 UCS2ToHost(ASInt32 charSet, const ASUns8* units, ASInt32 byteLength, ASUns8* out,
                   ASInt32 outSize, ASInt32* status) {
  // The units are read as 16-bit values, so they are moved to aligned storage first.
  Scratch copy(byteLength);
  if (byteLength > 0) std::memcpy(copy.data(), units, static_cast<size_t>(byteLength));
  return ASUCS2ToHostEncoding(charSet, copy.units(), byteLength, reinterpret_cast<char*>(out),
                              outSize, status);
}

// Little-endian Unicode output: the big-endian bytes written are swapped in place.
ASInt32 SwapWritten(ASUns8* out, ASInt32 outSize, ASInt32 n) {
  // Raises on a negative count before it can reach the swap.
  Checked(n);
  // The count may exceed what fits, so the swap stays inside the buffer: n = 10 with outSize = 7
  // swaps 3 units. A null out means a size query with nothing to swap.
  if (out) ASSwapBytes16(out, std::min(n, outSize) / 2);
  return n;
}

// Copies what fits and returns that number, so a call without a buffer gets 0 and not the length
// needed.
ASInt32 CopyCodes(const ASUns8* codes, ASInt32 len, ASUns8* out, ASInt32 outSize) {
  const ASInt32 n = std::max(0, std::min(len, outSize));
  if (n > 0) std::memcpy(out, codes, static_cast<size_t>(n));
  return n;
}

}  // namespace

// ---- ToUnicode table ----

PDFontEncodingTable* PDFontAcquireToUnicodeTable(PDFont font) {
  // The table stays on the font between uses, so later calls only add to its count.
  if (!font->toUnicode) {
    auto* table =
        static_cast<PDFontEncodingTable*>(ASCallocOrRaise(1, sizeof(PDFontEncodingTable)));
    // The error is caught so that a half-built table can be taken apart here. The font gets the
    // table only after success, so a later call after a failure starts again from nothing.
    const ASErrorCode code = ASCatchToCode([&] { PDFontBuildEncodingTable(font, table, 1); });
    if (code) {
      if (table->decoder) table->decoder->procs->Release(table->decoder);
      if (table->scanner) table->scanner->procs->Destroy(table->scanner);
      ASFree(table);
      ASRaise(code);
    }
    font->toUnicode = table;
  }
  ++font->toUnicode->useCount;
  return font->toUnicode;
}

// The use count is not consulted, so nobody may still hold the table when this is called. The
// font's pointer is cleared before its parts are released.
void PDFontFreeToUnicodeTable(PDFont font) {
  PDFontEncodingTable* table = font->toUnicode;
  if (!table) return;
  font->toUnicode = nullptr;
  if (table->decoder) table->decoder->procs->Release(table->decoder);
  if (table->scanner) table->scanner->procs->Destroy(table->scanner);
  ASFree(table);
}

// ---- Conversions ----

ASInt32 PDFontTextToUnicode(PDFont font, const ASUns8* codes, ASInt32 len, ASUns8* out,
                            ASInt32 outSize, ASBool asHost) {
  PDFontValidate(font);
  // A null buffer is treated as size 0, which turns the call into a size query on the paths that
  // support one.
  if (!out || outSize < 0) outSize = 0;
  if (!codes || len <= 0) return 0;
  // The font's own ToUnicode mapping wins over anything derived from its encoding or collection.
  if (PDFontHasToUnicode(font)) {
    TableHold table(PDFontAcquireToUnicodeTable(font));
    return CMapConvert(table.get()->decoder, codes, len, out, outSize, nullptr);
  }
  if (font->subtype == PDFontNames().type0) {
    return DescendantCollectionConvert(font, 1, codes, len, out, outSize);
  }
  if (font->encodingIndex == kPDEncodingMacExpert) return 0;
  PDFontEncodingTable* table = PDFontFindEncodingTable(font);
  if (!table) return 0;
  if (asHost) {
    // This mode has no size query: without a buffer it returns 0, unlike the plain path below.
    if (outSize <= 0) return 0;
    Scratch mapped(len);
    for (ASInt32 i = 0; i < len; ++i) {
      const ASInt16 p = table->pdfDocCodes[codes[i]];
      // A code without an entry in pdfDocCodes goes through unchanged, so the mapped text keeps
      // one byte per code.
      mapped.data()[i] = p < 0 ? codes[i] : static_cast<ASUns8>(p);
    }
    return HostToUCS2(255, mapped.data(), len, out, outSize, nullptr);
  }
  // Doubled in 64 bits, since a length above 0x3FFFFFFF would overflow 32; the size query caps the
  // answer at the largest ASInt32.
  const ASInt64 need = 2 * static_cast<ASInt64>(len);
  if (outSize <= 0) return need > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ASInt32>(need);
  // Whole pairs only: an odd size leaves its last byte alone.
  const ASInt32 pairs = static_cast<ASInt32>(std::min<ASInt64>(need, outSize) / 2);
  // Writes big-endian pairs with a zero high byte and a space for an unmapped code. With len = 5
  // and outSize = 7 there are min(10, 7) / 2 = 3 pairs, and 6 is returned.
  for (ASInt32 i = 0; i < pairs; ++i) {
    const ASInt16 p = table->pdfDocCodes[codes[i]];
    out[2 * i] = 0;
    out[2 * i + 1] = p < 0 ? ' ' : static_cast<ASUns8>(p);
  }
  return 2 * pairs;
}

ASInt32 PDFontTextToHost(PDFont font, const ASUns8* codes, ASInt32 len, ASUns8* out,
                         ASInt32 outSize) {
  PDFontValidate(font);
  if (!out || outSize < 0) outSize = 0;
  if (!codes || len <= 0) return 0;
  if (PDFontHasToUnicode(font)) {
    // Room for at least one 16-bit unit per code plus one spare: len = 3 with outSize = 100 gives
    // max(6, 100) + 2 = 102 bytes.
    Scratch unicode(std::max<ASInt64>(2 * static_cast<ASInt64>(len), outSize) + 2);
    ASInt32 status = 0, n = 0;
    {
      // The inner scope gives the table back before the host conversion starts.
      TableHold table(PDFontAcquireToUnicodeTable(font));
      n = CMapConvert(table.get()->decoder, codes, len, unicode.data(), unicode.size(), &status);
    }
    // A conversion that stopped early is dropped as a whole, so a caller gets no partial host
    // text.
    if (status != kCMapConvDone || n <= 0) return 0;
    // Host encoding 0 keeps charset 0; otherwise the charset is chosen from the converted text
    // itself, so it can differ between calls on the same font.
    const ASInt32 charSet = CoreGetHostEncoding() == 0 ? 0 : ASUCS2BestCharSet(unicode.units(), n);
    return ASUCS2ToHostEncoding(charSet, unicode.units(), n, reinterpret_cast<char*>(out), outSize,
                                nullptr);
  }
  if (font->subtype == PDFontNames().type0) {
    return DescendantCollectionConvert(font, 0, codes, len, out, outSize);
  }
  const bool hasTable = PDFontFindEncodingTable(font) != nullptr;
  // This path writes one byte per code, so the size query can answer with len without converting.
  if (outSize <= 0) return hasTable ? len : 0;
  const ASInt32 n = std::min(len, outSize);
  // The translation succeeds or fails for the whole run; on failure the count is 0 even if out was
  // written to.
  return PDFontTranslateToHost(font, codes, out, n) ? n : 0;
}

ASInt32 PDFontConvertText(PDFont font, ASScript target, const ASUns8* codes, ASInt32 len,
                          ASUns8* out, ASInt32 outSize) {
  PDFontValidate(font);
  const ASScript source = PDFontGetScriptOrRoman(font);
  if (!out || outSize < 0) outSize = 0;
  if (source == -1 || target == -1) ASRaise(kASErrBadParm);
  if (!codes || len <= 0) return 0;
  ASInt32 status = 0;
  const bool toUnicode = PDFontHasToUnicode(font);
  // Without a ToUnicode table the codes of a Unicode-script font are themselves taken as the
  // UTF-16 text.
  if (source == kScriptUnicode && !toUnicode) {
    if (target == kScriptUnicode) return CopyCodes(codes, len, out, outSize);
    const ASInt32 n =
        UCS2ToHost(ASScriptToWinCharSet(target), codes, len & ~1, out, outSize, &status);
    RaiseHostStatus(status);
    return Checked(n);
  }
  if (toUnicode) {
    TableHold table(PDFontAcquireToUnicodeTable(font));
    // Converts straight into the caller's buffer, then swaps there, so no second block is needed.
    if (target == kScriptUnicode) {
      const ASInt32 n = CMapConvert(table.get()->decoder, codes, len, out, outSize, &status);
      RaiseCMapStatus(status);
      return SwapWritten(out, outSize, n);
    }
    // The block is never empty, so the Unicode step really runs even when the caller passes no
    // buffer and wants just the host size.
    Scratch unicode(std::max<ASInt64>(2 * static_cast<ASInt64>(len), outSize));
    const ASInt32 n =
        CMapConvert(table.get()->decoder, codes, len, unicode.data(), unicode.size(), &status);
    RaiseCMapStatus(status);
    const ASInt32 m =
        ASUCS2ToHostEncoding(ASScriptToWinCharSet(target), unicode.units(), Checked(n),
                             reinterpret_cast<char*>(out), outSize, &status);
    RaiseHostStatus(status);
    return Checked(m);
  }
  // A target with a collection is reached through that collection's host CMap, applied after the
  // font's own encoding CMap.
  if (const char* collection = CollectionOfScript(target)) {
    CMapHold host(CMapAcquireForCollection(ASAtomFromString(collection), 0));
    if (!host.get()) ASRaise(kErrMissingResource);
    const ASInt32 n = TwoStep(font, host.get(), codes, len, out, outSize, &status);
    RaiseCMapStatus(status);
    if (source != target) ASRaise(kASErrBadParm);
    return Checked(n);
  }
  if (target == 0) {
    if (source != 0) ASRaise(kASErrBadParm);
    return Checked(PDFontTextToHost(font, codes, len, out, outSize));
  }
  // Scripts without a collection or a Unicode step have no conversion between them, so equal
  // scripts copy the codes and different ones raise.
  if (target != kScriptUnicode) {
    if (source != target) ASRaise(kASErrBadParm);
    return CopyCodes(codes, len, out, outSize);
  }
  // From here on the target is Unicode and the font has no ToUnicode table, so the source script
  // alone decides the route.
  if (const char* collection = CollectionOfScript(source)) {
    CMapHold ucs(CMapAcquireForCollection(ASAtomFromString(collection), 1));
    if (!ucs.get()) ASRaise(kErrMissingResource);
    const ASInt32 n = TwoStep(font, ucs.get(), codes, len, out, outSize, &status);
    RaiseCMapStatus(status);
    return SwapWritten(out, outSize, n);
  }
  if (source != 0) {
    const ASInt32 n = HostToUCS2(0, codes, len, out, outSize, &status);
    RaiseHostStatus(status);
    return SwapWritten(out, outSize, n);
  }
  // Script 0 goes through host text first, which applies the font's encoding. The block holds at
  // least two bytes, so PDFontTextToHost converts here and does not answer as a size query.
  Scratch host(std::max<ASInt64>(2 * static_cast<ASInt64>(len), outSize));
  const ASInt32 m = Checked(PDFontTextToHost(font, codes, len, host.data(), host.size()));
  const ASInt32 n = HostToUCS2(0, host.data(), m, out, outSize, &status);
  RaiseHostStatus(status);
  return SwapWritten(out, outSize, n);
}

// ---- Script ----

ASScript PDFontFindScript(PDFont font) {
  if (!font) return -1;
  // -2 marks a script not yet worked out, while -1 is a stored answer meaning none was found.
  if (font->script != -2) return font->script;
  // Set before the work starts, so a call that comes back here meanwhile gets -1 and does not
  // recurse.
  font->script = -1;
  ASScript script = -1;
  if (font->subtype == PDFontNames().type0)
    script = ScriptOfCollection(font->registryOrdering);
  else if (font->encodingIndex >= 0 && font->encodingIndex <= kPDEncodingPDFDoc)
    script = 0;
  if (script != -1) return font->script = script;
  const bool toUnicode = PDFontHasToUnicode(font);
  if (toUnicode) {
    // Acquired and released at once for the effect of building it: if font->script holds a value
    // other than 0, -1 or -2 afterwards, that value is the answer.
    PDFontReleaseEncodingTable(PDFontAcquireToUnicodeTable(font));
    if (font->script != 0 && font->script != -1 && font->script != -2) return font->script;
    font->script = -1;
  }
  const ASScript writing = PDFontGetTrueTypeWritingScript(font);
  // Results outside 1 to 31 are ignored, among them the 0x40000000 given for a font without an
  // engine font.
  if (writing >= 1 && writing <= 31) script = writing;
  // The font's language is asked after the writing script; Unicode is the last resort, for a font
  // with a ToUnicode table and no language.
  if (script == -1) {
    const ASAtom lang = PDFontGetLang(font);
    if (lang != ASAtomNull)
      script = ASLanguageToScript(ASAtomGetString(lang));
    else if (toUnicode)
      script = kScriptUnicode;
  }
  return font->script = script;
}

// For callers that need a usable script: -1 becomes 0, and other values pass unchanged.
ASScript PDFontGetScriptOrRoman(PDFont font) {
  const ASScript script = PDFontFindScript(font);
  return script == -1 ? 0 : script;
}

void PDFontGetNameAsText(PDFont font, ASBool stripSubset, ASText text) {
  PDFontValidate(font);
  if (!text) ASRaise(kASErrBadParm);
  const char* name = PDFontNameText(font);
  // A subset tag is six letters and a plus sign, so ABCDEF+Helvetica becomes Helvetica. The length
  // test keeps the step of 7 from passing the terminator.
  if (stripSubset && std::strlen(name) > 6 && PDFontNameIsSubsetTagged(name)) name += 7;
  const auto length = static_cast<ASInt32>(std::strlen(name));
  if (ASIsValidUTF8(name, length)) {
    ASTextSetUnicode(text, name, kUTF8);
    return;
  }
  // A name that is not valid UTF-8 needs a script to be read in: the collection's if it is known,
  // else that of the host encoding.
  ASScript script = ScriptOfCollection(font->registryOrdering);
  if (script == -1) script = ASWinCharSetToScript(CoreGetHostEncoding());
  ASTextSetScriptText(text, name, script);
}

// ---- Ligatures ----

ASBool PDFontTextToHostSplitLigatures(PDFont font, const ASUns8* codes, ASUns16 len,
                                      ASUns8* outBytes, const ASInt32* inAdvances,
                                      ASInt32* outAdvances, ASUns16* countOut,
                                      ASUns16* fallbackOut) {
  // Cleared before the early returns, so a caller that gets 0 back also sees a count of 0.
  if (countOut) *countOut = 0;
  if (fallbackOut) *fallbackOut = 0;
  if (!font || font->subtype == PDFontNames().type0) return 0;
  PDFontEncodingTable* table = PDFontFindEncodingTable(font);
  if (!table) return 0;
  // One code can yield two characters, so outBytes needs room for 2 * len bytes and outAdvances
  // for 4 * len values.
  ASUns16 count = 0;
  const auto put = [&](ASInt16 host, ASInt32 advance, ASInt32 y) {
    // A character without a host code becomes a space, so the advances still line up with the
    // bytes.
    outBytes[count] = static_cast<ASUns8>(host < 0 ? ' ' : host);
    outAdvances[2 * count] = advance;
    outAdvances[2 * count + 1] = y;
    ++count;
  };
  for (ASUns16 i = 0; i < len; ++i) {
    const ASUns8 code = codes[i];
    const ASInt32 a = inAdvances[2 * i], y = inAdvances[2 * i + 1];
    const ASInt16 host = table->hostCodes[code];
    const char* glyph = table->glyphNames[code];
    if (host >= 0) {
      put(host, a, y);
    } else if (glyph && (std::strcmp(glyph, "fi") == 0 || std::strcmp(glyph, "fl") == 0)) {
      const ASInt16 f = table->hostCodes[static_cast<ASUns8>('f')];
      const ASInt16 second = table->hostCodes[static_cast<ASUns8>(glyph[1])];
      const ASFixed* widths = PDFontGetWidthsArray(font);
      const ASFixed wf = widths && f >= 0 ? widths[f] : 0;
      const ASFixed wl = widths && second >= 0 ? widths[second] : 0;
      // The two parts must add up to the ligature's own advance a. With wf = 300, wl = 250 and a =
      // 500 the sum 550 is too wide, so f shrinks to 250 and the second keeps 250. With a = 600, f
      // keeps 300 and the second takes the remaining 300.
      if (static_cast<ASInt64>(wf) + wl > a) {
        put(f, a - wl, y);
        put(second, wl, y);
      } else {
        put(f, wf, y);
        put(second, a - wf, y);
      }
    } else if (glyph && std::strcmp(glyph, "fraction") == 0) {
      // The slash takes over the whole advance of the fraction glyph, and the fallback flag stays
      // clear.
      put(table->hostCodes[static_cast<ASUns8>('/')], a, y);
    } else {
      put(' ', a, y);
      // Tells the caller that at least one code had neither a host code nor a known split and was
      // replaced by a space.
      if (fallbackOut) *fallbackOut = 1;
    }
  }
  if (countOut) *countOut = count;
  return 1;
}
