// Embedding the programs of fonts made for writing: the engine writes the program (a subset of
// the glyphs used, or the whole font) through a stream over a data buffer, which becomes a Flate
// stream under the key the font's kind requires; subsets get a six-letter tag. Widths and the
// ToUnicode map are written in the same pass from the same code list.
#include "editing/fonts/pde_font_create.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_font_private.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_errors.h"

namespace {

// Raised by PDEFontEmbedInDoc when the font has no system font, or when the system font's
// attributes have cantEmbed set.
constexpr ASErrorCode kCannotEmbed = 0x4010000A;
constexpr ASInt32 kProgramLimit = 0x32000;
constexpr ASInt32 kProgramStep = 0xC800;

using ProgramBuffer = std::unique_ptr<PEDataBufferRec, PEDataBufferCloser>;

// The stream the engine writes a program to: a data buffer the caller keeps.
class FontEmbedStreamAdaptor : public Tessel_NT_MT::TesselClientPositionableStream {
 public:
  // The buffer is borrowed: nothing here closes it, so it must outlive every use of the stream.
  // PDEFontWriteProgram keeps it in a ProgramBuffer for that reason.
  explicit FontEmbedStreamAdaptor(PEDataBuffer buffer) : buffer_(buffer) {}
  ~FontEmbedStreamAdaptor() override = default;
  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void* buffer, int32_t count) override {
    ASInt32 got = 0;
    if (buffer_ && buffer && count > 0)
      ASCatchToCode([&] { got = PEDataBufferRead(buffer_, buffer, count); });
    // got is set only by a read that succeeds, so a null buffer, a count of zero or a raised error
    // reports zero bytes.
    if (outCount) *outCount = got;
    return {};
  }
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override {
    // Nothing to write counts as success; only a real write that fails or falls short is an error.
    if (!buffer_ || !buffer || count <= 0) return {};
    ASInt32 put = 0;
    const ASErrorCode code =
        ASCatchToCode([&] { put = PEDataBufferWrite(buffer_, buffer, count); });
    // A short write would embed a damaged program: the engine is told, and its error is noted.
    if (code || put != count) return TesselCoreError(1);
    return {};
  }
  Tessel_NT_MT::CTesselError CreateIndependentlyRewindableStream(TesselContainer*) override {
    return {};
  }
  Tessel_NT_MT::CTesselError Rewind() override { return Seek(0, 0); }
  Tessel_NT_MT::CTesselError CreateIndependentlyPositionableStream(TesselContainer*) override {
    return {};
  }
  Tessel_NT_MT::CTesselError Seek(int64_t offset, int32_t origin) override {
    if (!buffer_) return {};
    // Origin 1 counts from the current position, 2 from the end, and other values from the start.
    // With 100 bytes in the buffer, offset -10 and origin 2 give 90.
    const int64_t base = origin == 1 ? position() : origin == 2 ? PEDataBufferGetLength(buffer_) : 0;
    const int64_t target = base + offset;
    // Buffer positions are signed 32-bit values, so the target is worked out in 64 bits and
    // refused here before the cast below could cut it.
    if (target < 0 || target > 0x7FFFFFFF) return TesselCoreError(0);
    ASCatchToCode([&] { PEDataBufferSeek(buffer_, static_cast<ASInt32>(target)); });
    return {};
  }
  Tessel_NT_MT::CTesselError Mark(int64_t* out) override {
    if (out) *out = position();
    return {};
  }
  bool IsValid() const { return buffer_ != nullptr; }

 private:
  int64_t position() const { return buffer_ ? buffer_->position : 0; }
  PEDataBuffer buffer_;
};

bool KindIs(ASAtom atom, const char* text) { return atom == FontAtom(text); }

// The font's dictionary in the document: its own there, else its copy; null when it has none.
CosObj DictInDoc(PDEFont font, CosDoc doc) {
  // This only looks a dictionary up and never makes one; PDEFontEmbed has the copy made beforehand
  // when the document lacks it.
  if (CosObjGetDoc(font->dict) == doc) return font->dict;
  CosObj copy = CosNewNull();
  if (PDEDocFontUsageGetCosObj(doc, font, &copy)) return copy;
  return CosNewNull();
}

ASUns32 NextSubsetTime() {
  // 100 ns units since 1601, low word, shifted as the tag takes it.
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // The clock counts from 1970; the constant moves the count to 1601.
  const ASUns64 fileTime = static_cast<ASUns64>(since1970 / 100) + 116444736000000000ull;
  // The cast comes before the shift, so the result has at most 28 bits, one step is 1.6
  // microseconds, and the value starts over about every seven minutes.
  ASUns32 x = static_cast<ASUns32>(fileTime) >> 4;
  EditLayerThreadState* state = PDEState();
  // Without a state record the clock value goes out as it is, with no check against earlier ones.
  // With one, the signed difference decides: last 1000 and now 1000 gives 1001. After the clock
  // value starts over it compares as earlier, so counting goes on from the last value.
  if (state) {
    // Two subsets made in one tick must not share a name: a value not after the last one
    // becomes the one after it.
    if (state->subsetTimeUsed && static_cast<ASInt32>(x - state->lastSubsetTime) <= 0)
      x = state->lastSubsetTime + 1;
    state->lastSubsetTime = x;
    state->subsetTimeUsed = 1;
  }
  return x;
}

}  // namespace

// The form is six letters A to Z, a plus sign and at least one more character: "ABCDEF+B" has a
// tag, while "ABCDEF+" is too short and "ABCDEf+B" has a small letter.
ASBool PDEFontNameHasSubsetTag(ASAtom name) {
  const char* text = name == ASAtomNull ? nullptr : ASAtomGetString(name);
  if (!text || std::strlen(text) < 8 || text[6] != '+') return 0;
  for (int i = 0; i < 6; ++i)
    if (text[i] < 'A' || text[i] > 'Z') return 0;
  return 1;
}

// Each letter is 'Z' less the value modulo 26, and the value is rotated between letters. Time 32
// gives remainder 6, so T; it then rotates to 1, giving Y, and goes on to R, P, T and L, so the
// name "Body" becomes "TYRPTL+Body". The same time and name give the same result, so distinct tags
// depend on distinct times.
ASAtom PDEFontSubsetNameOf(ASUns32 time, ASAtom name) {
  std::string tag;
  ASUns32 x = time;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('Z' - static_cast<char>(x % 26));
    // A rotation by five bits, not a plain shift: the bits that drop out return at the top, so no
    // part of the value is lost between letters.
    x = (x >> 5) | (x << 27);
  }
  tag += '+';
  const char* text = name == ASAtomNull ? nullptr : ASAtomGetString(name);
  std::string rest = text ? text : "";
  // A tag already there is replaced, so embedding a subset again doesn't stack tags.
  if (PDEFontNameHasSubsetTag(name)) rest.erase(0, 7);
  std::string result = tag + rest;
  // The cut falls on the end of the font name; the tag is at the front and survives.
  if (result.size() > 255) result.resize(255);
  return FontAtom(result.c_str());
}

// Each call draws a new time value, so two calls for one font give different names. Call it once
// per embedding and pass the result on, as PDEFontEmbedInDoc does.
ASAtom PDEFontMakeSubsetName(PDEFont font) {
  return PDEFontSubsetNameOf(NextSubsetTime(), FontChecked(font)->name);
}

// The buffer comes back positioned where writing stopped, so readers must seek to the start first.
// It is empty when no client stream could be made, which PDEFontMakeProgramStream turns into an
// error. A null glyph list counts as no glyphs.
PEDataBuffer PDEFontWriteProgram(PDEFont font, ASAtom subsetName, PEDataBuffer glyphs) {
  const Tessel_NT_MT::CKVFontDict engine(
      font->sysFont ? PDESysFontGetEngineFont(font->sysFont) : nullptr, false);
  std::vector<int32_t> list;
  const bool simple = !FontIsType0(font) && !FontIsComposed(font);
  const ASInt32 listed = glyphs ? PDEFontListCount(glyphs, 4) : 0;
  // A simple font that isn't a subset and lists all 256 codes is written whole: the list becomes
  // every glyph index of the engine font, including glyphs no code reaches. Otherwise only the
  // listed glyphs are passed on.
  if (simple && !(font->flags & (kPDEFontSubset | kPDEFontOpenType)) && listed == 256) {
    const ASInt32 n = pde_kv::NumGlyphs(engine);
    for (ASInt32 g = 0; g < n; ++g) list.push_back(g);
  } else {
    for (ASInt32 i = 0; i < listed; ++i)
      list.push_back(static_cast<int32_t>(PDEFontListGet(glyphs, i)));
  }
  // Held by a closer until release, so the buffer is freed if the engine throws while writing.
  ProgramBuffer program(PEDataBufferNewSized(kProgramLimit, kProgramStep));
  TesselContainer stream =
      TesselNewClientPositionableStream(new FontEmbedStreamAdaptor(program.get()));
  if (!stream) return program.release();
  CTesselContainerRef held;
  held.Attach(stream, true);
  // An OpenType font is streamed whole; the glyph list, the subset name and the design vector play
  // no part in it.
  if (font->flags & kPDEFontOpenType) {
    engine.StreamFont(stream);
  } else {
    const ASInt32 kind = PDESysFontGetKind(font->sysFont);
    const bool cidKeyed = (kind == kPDESysFontType1 || kind == kPDESysFontMultipleMaster) &&
                          PDEFontUsesTwoByteCodes(font);
    const float* vector = nullptr;
    ASInt32 vectorLength = 0;
    ASInt16 isDefault = 1;
    // Only multiple master fonts have a design vector to pass; other kinds send null and length
    // zero.
    if (kind == kPDESysFontMultipleMaster)
      PDESysFontGetDesignVector(font->sysFont, &vector, &vectorLength, &isDefault);
    const char* name = subsetName == ASAtomNull ? nullptr : ASAtomGetString(subsetName);
    engine.StreamForPDF(stream, list.data(), static_cast<int32_t>(list.size()), name,
                        cidKeyed ? 1 : 0, vector, vectorLength);
  }
  return program.release();
}

namespace {

// The lengths of a Type 1 program's three parts as a PDF embeds it: the clear text through eexec
// and its line break, the encrypted part, and the trailer of zeros and cleartomark (none when
// the program ends without one); false when the program has no eexec.
bool Type1Lengths(const std::string& p, ASInt32 lengths[3]) {
  size_t clear = p.find("eexec");
  if (clear == std::string::npos) return false;
  clear += 5;
  // A CR LF pair counts as one line break of two bytes; otherwise a single white-space character
  // is taken. Taking more could swallow the first encrypted bytes.
  if (p.compare(clear, 2, "\r\n") == 0)
    clear += 2;
  else if (clear < p.size() && std::strchr(" \t\r\n", p[clear]))
    ++clear;
  // The trailer is 512 zeros between line breaks; fewer than 64 are encrypted bytes.
  size_t trailer = p.size();
  // The last cleartomark is wanted, and it counts only when it lies after the clear text.
  const size_t mark = p.rfind("cleartomark");
  if (mark != std::string::npos && mark > clear) {
    size_t zeros = 0, at = mark;
    // Walks back from cleartomark over zeros and white space, stopping at 512 zeros or at any
    // other character. The stop at 512 keeps encrypted bytes that happen to be '0' out of the
    // trailer.
    for (; at > clear && zeros < 512; --at) {
      const char c = p[at - 1];
      if (c == '0')
        ++zeros;
      else if (!std::strchr(" \t\r\n", c))
        break;
    }
    if (zeros >= 64) trailer = at;
  }
  // The three parts always add up to the whole program. With 30000 bytes, clear text ending at
  // 5000 and the trailer starting at 29450, the lengths are 5000, 24450 and 550.
  lengths[0] = static_cast<ASInt32>(clear);
  lengths[1] = static_cast<ASInt32>(trailer - clear);
  lengths[2] = static_cast<ASInt32>(p.size() - trailer);
  return true;
}

// The program's bytes, the buffer left at its start.
std::string ProgramBytes(PEDataBuffer buffer) {
  std::string bytes(static_cast<size_t>(std::max<ASInt32>(PEDataBufferGetLength(buffer), 0)), '\0');
  PEDataBufferSeek(buffer, 0);
  const ASInt32 got =
      bytes.empty() ? 0 : PEDataBufferRead(buffer, bytes.data(), static_cast<ASInt32>(bytes.size()));
  // A short read shortens the string, so no filler zeros pass for program bytes.
  bytes.resize(static_cast<size_t>(std::max<ASInt32>(got, 0)));
  PEDataBufferSeek(buffer, 0);
  return bytes;
}

// A Flate stream of the document over the buffer's bytes, with the entries of attrs besides.
CosObj FlateStreamOf(CosDoc doc, PEDataBuffer buffer, CosObj attrs) {
  const ASInt32 length = PEDataBufferGetLength(buffer);
  // Writing left the position at the end, so the stream is opened only after going back to the
  // start.
  PEDataBufferSeek(buffer, 0);
  ASStm source = PEDataBufferOpenReadStm(buffer);
  if (!source) ASRaise(kASErrBadParm);
  CosObj stream = CosNewNull();
  try {
    // The caller's dictionary is changed here, so pass one made for this stream alone.
    CosDictPut(attrs, FontAtom("Filter"), CosNewName(doc, 0, FontAtom("FlateDecode")));
    stream = CosNewStream(doc, 1, source, 0, 1, attrs, CosNewNull(),
                          PEDataBufferIsInMemory(buffer) ? length : -1);
  } catch (...) {
    // The source is closed on the error path too, before the error goes on to the caller.
    ASStmClose(source);
    throw;
  }
  ASStmClose(source);
  return stream;
}

}  // namespace

CosObj PDEFontMakeProgramStream(PDEFont font, CosDoc doc, ASAtom subsetName, PEDataBuffer glyphs) {
  ProgramBuffer program(PDEFontWriteProgram(font, subsetName, glyphs));
  const ASInt32 length = PEDataBufferGetLength(program.get());
  // An empty program would embed a font that shows nothing.
  if (length <= 0) ASRaise(kASErrBadParm);
  CosObj attrs = CosNewDict(doc, 0);
  const bool trueType = KindIs(font->subtype, "TrueType") ||
                        (FontIsType0(font) && KindIs(font->descendantSubtype, "CIDFontType2"));
  // Length1 is the length before compression, which is why it is taken from the buffer and not
  // from the finished stream.
  if (trueType) CosDictPut(attrs, FontAtom("Length1"), CosNewInteger(doc, 0, length));
  // A Type 1 program (not CFF) comes whole, and a reader finds its parts by the three lengths.
  const bool type1 = !FontIsType0(font) && !(font->flags & kPDEFontOpenType) &&
                     (KindIs(font->subtype, "Type1") || KindIs(font->subtype, "MMType1"));
  if (type1) {
    const std::string bytes = ProgramBytes(program.get());
    ASInt32 lengths[3];
    // Only a program that starts as PostScript text gets the three lengths. Any other is left
    // without Length2, and PDEFontEmbedInDoc relies on that entry to choose between FontFile and
    // FontFile3.
    if (bytes.compare(0, 2, "%!") == 0) {
      if (!Type1Lengths(bytes, lengths)) ASRaise(kASErrBadParm);
      const char* keys[] = {"Length1", "Length2", "Length3"};
      for (int i = 0; i < 3; ++i)
        CosDictPut(attrs, FontAtom(keys[i]), CosNewInteger(doc, 0, lengths[i]));
    }
  }
  return FlateStreamOf(doc, program.get(), attrs);
}

// The map holds two bytes per CID, high byte first, at offset twice the CID. CID 5 with glyph
// 0x0123 puts 0x01 at byte 10 and 0x23 at byte 11. CIDs in the gaps stay zero, which is glyph 0. A
// null answer means the caller writes no map entry.
CosObj PDEFontMakeCIDToGIDMap(PDEFont font, CosDoc doc, PEDataBuffer codes, PEDataBuffer glyphs) {
  if (PDEFontUsesTwoByteCodes(font)) return CosNewNull();
  CMapRec* cmap = font->encoding ? PDESysEncodingGetCMap(font->encoding) : nullptr;
  // Codes and glyphs are paired by index, so a longer list's extra entries are ignored.
  const ASInt32 n = std::min(PDEFontListCount(codes, 4), PDEFontListCount(glyphs, 4));
  std::vector<ASUns8> bytes;
  for (ASInt32 i = 0; i < n; ++i) {
    const ASUns32 code = PDEFontListGet(codes, i);
    if (code == 0) continue;
    const ASUns8 key[4] = {static_cast<ASUns8>(code >> 24), static_cast<ASUns8>(code >> 16),
                           static_cast<ASUns8>(code >> 8), static_cast<ASUns8>(code)};
    const ASUns32 cid = cmap ? PDEFontDecodeCID(cmap, key, code > 0xFF) : code;
    // CIDs are limited to 16 bits, which also keeps the map within 131072 bytes.
    if (cid > 0xFFFF) continue;
    const size_t at = 2 * static_cast<size_t>(cid);
    // The map grows only as far as the highest CID seen; if two codes reach the same CID, the
    // later glyph wins.
    if (bytes.size() < at + 2) bytes.resize(at + 2, 0);
    const ASUns32 glyph = PDEFontListGet(glyphs, i);
    bytes[at] = static_cast<ASUns8>(glyph >> 8);
    bytes[at + 1] = static_cast<ASUns8>(glyph);
  }
  ProgramBuffer map(PEDataBufferNew());
  if (!bytes.empty()) PEDataBufferWrite(map.get(), bytes.data(), static_cast<ASInt32>(bytes.size()));
  return FlateStreamOf(doc, map.get(), CosNewDict(doc, 0));
}

void PDEFontEmbedInDoc(PDEFont font, CosDoc doc) {
  PDEFontAttrsRec attrs{};
  if (!font->sysFont) ASRaise(kCannotEmbed);
  PDESysFontCopyAttrs(font->sysFont, &attrs, sizeof attrs);
  if (attrs.cantEmbed) ASRaise(kCannotEmbed);
  if (FontIsComposed(font)) {
    // Members without a dictionary in this document are passed over; each other member goes
    // through PDEFontEmbed with its own checks and its own subset name.
    for (ASInt32 i = 0; i < font->memberCount && font->members; ++i)
      if (CosObjGetType(DictInDoc(font->members[i], doc)) != CosNull)
        PDEFontEmbed(font->members[i], doc);
    return;
  }
  if (!(font->flags & (kPDEFontProgramPending | kPDEFontFromDict))) return;
  CosObj dict = DictInDoc(font, doc);
  if (CosObjGetType(dict) != CosDict) ASRaise(kASErrBadParm);
  // target is the dictionary that carries the FontDescriptor: the font's own for a simple font,
  // the first descendant's for a Type0 font. kind follows it, since the descendant's subtype
  // decides the key.
  CosObj target = dict, descendant = CosNewNull();
  ASAtom kind = font->subtype;
  if (FontIsType0(font)) {
    CosObj list = CosDictGet(dict, FontAtom("DescendantFonts"));
    descendant = CosObjGetType(list) == CosArray ? CosArrayGet(list, 0) : CosNewNull();
    if (CosObjGetType(descendant) != CosDict) ASRaise(kASErrBadParm);
    const CosObj subtype = CosDictGet(descendant, FontAtom("Subtype"));
    kind = CosObjGetType(subtype) == CosName ? CosNameValue(subtype) : ASAtomNull;
    target = descendant;
  }
  CosObj descriptor = CosDictGet(target, FontAtom("FontDescriptor"));
  if (CosObjGetType(descriptor) != CosDict) ASRaise(kASErrBadParm);
  // Made once here, so the program, both BaseFont entries and the FontName all carry the same tag.
  const ASAtom subsetName =
      (font->flags & kPDEFontSubset) ? PDEFontMakeSubsetName(font) : ASAtomNull;
  // One code list, and the glyph list made from it in the same order, feed the program, the CID
  // map, the widths and the ToUnicode map. Collecting them separately could let these disagree.
  ProgramBuffer codes(PDEFontGetUsedCodes(font, doc));
  ProgramBuffer glyphs(PDEFontCodesToGlyphs(font, codes.get()));
  // This can raise, for instance on an empty program, so it runs before the descriptor, the names
  // and the flags are changed below.
  CosObj program = PDEFontMakeProgramStream(font, doc, subsetName, glyphs.get());
  CosObj programDict = CosStreamDict(program);
  const bool openType = (font->flags & kPDEFontOpenType) != 0;
  const char* key = nullptr;
  if (KindIs(kind, "CIDFontType0")) {
    CosDictPut(programDict, FontAtom("Subtype"),
               CosNewName(doc, 0, FontAtom(openType ? "OpenType" : "CIDFontType0C")));
    key = "FontFile3";
  } else if (KindIs(kind, "CIDFontType2")) {
    CosObj map = PDEFontMakeCIDToGIDMap(font, doc, codes.get(), glyphs.get());
    if (CosObjGetType(map) != CosNull) CosDictPut(descendant, FontAtom("CIDToGIDMap"), map);
    key = "FontFile2";
  } else if ((KindIs(kind, "Type1") || KindIs(kind, "MMType1")) &&
             CosDictKnown(programDict, FontAtom("Length2"))) {
    // Length2 marks a Type 1 program in its three-part form, which needs no Subtype. This test
    // must stay ahead of the next branch, which takes the remaining Type1 and MMType1 fonts as
    // compact or OpenType programs.
    key = "FontFile";
  } else if (KindIs(kind, "Type1") || KindIs(kind, "MMType1")) {
    CosDictPut(programDict, FontAtom("Subtype"),
               CosNewName(doc, 0, FontAtom(openType ? "OpenType" : "Type1C")));
    key = "FontFile3";
  } else if (KindIs(kind, "TrueType")) {
    key = "FontFile2";
  }
  if (key) CosDictPut(descriptor, FontAtom(key), program);
  if (subsetName != ASAtomNull) {
    CosDictPut(dict, FontAtom("BaseFont"), CosNewName(doc, 0, subsetName));
    if (CosObjGetType(descendant) == CosDict)
      CosDictPut(descendant, FontAtom("BaseFont"), CosNewName(doc, 0, subsetName));
    CosDictPut(descriptor, FontAtom("FontName"), CosNewName(doc, 0, subsetName));
  }
  // The font's state changes only when its own dictionary is in this document. If the document
  // holds a copy, the font stays pending and can still be embedded in other documents.
  if (CosObjGetDoc(font->dict) == doc) {
    font->flags &= ~kPDEFontProgramPending;
    // This assignment drops all other flags, so anything that depends on the old ones, such as the
    // subset name, must be settled above.
    if (font->flags & kPDEFontFromDict) font->flags = kPDEFontForWriting;
  }
  PDEFontWriteWidthsNow(font, doc, dict, codes.get(), glyphs.get());
  PDEFontWriteToUnicodeNow(font, doc, dict, codes.get(), glyphs.get());
}

void PDEFontEmbed(PDEFont font, CosDoc doc) {
  PDEFont f = FontChecked(font);
  if (!(f->flags & (kPDEFontProgramPending | kPDEFontFromDict))) return;
  // A font read from a dictionary that already has its program is left as it is.
  if ((f->flags & kPDEFontFromDict) && PDEFontHasFontFile(f)) return;
  if (CosObjGetDoc(f->dict) != doc) {
    CosObj copy = CosNewNull();
    // The document needs a dictionary for the font before embedding. A font with recorded codes
    // gets one made now; a composed font may go without, as its members have their own; any other
    // font is an error.
    if (!PDEDocFontUsageGetCosObj(doc, f, &copy)) {
      if (f->usedCodes)
        PDEObjectGetCosObjForDoc(&f->header, doc);
      else if (!FontIsComposed(f))
        ASRaise(kASErrBadParm);
    }
  }
  if (!f->instance) ASRaise(kASErrBadParm);
  PDEFontEmbedInDoc(f, doc);
}

void PDEFontEmbedChecked(PDEFont font, CosDoc doc) { PDEFontEmbed(FontChecked(font), doc); }

// Asks the system font again whether it allows a subset with this encoding. If it no longer does,
// the font is embedded as a non-subset and so keeps its untagged name. The check only takes
// subsetting away and never turns it on.
void PDEFontEmbedRecheckSubset(PDEFont font, CosDoc doc) {
  PDEFont f = FontChecked(font);
  if (f->sysFont && f->encoding) {
    const ASInt32 answer = PDESysFontEncodingFlags(f->sysFont, f->encoding, kPDEFontEmbed);
    if (!(answer & kPDEFontSubset) && (f->flags & kPDEFontSubset)) {
      f->flags = (f->flags & ~kPDEFontSubset) | kPDEFontNoSubsetting;
      // The saved flags change along with the current ones, so the two copies agree that
      // subsetting is off.
      f->savedFlags = (f->savedFlags & ~kPDEFontSubset) | kPDEFontNoSubsetting;
    }
  }
  PDEFontEmbed(f, doc);
}
