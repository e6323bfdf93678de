// The CFF writer's tables: string ids in first-reference order, DICT numbers, the Top, FD and
// Private DICTs, and the choice, sharing and formats of charsets, encodings and FDSelects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "fonts/programs/toolkit/cff_std_data.h"
#include "fonts/programs/toolkit/cff_writer_private.h"

namespace {

// Entered id of a null or empty text. Present and CFFStringOf test for it before a value is used
// as an id, so a DICT entry whose string is absent is left out.
constexpr int32_t kNoString = 0xFFFF;

// Standard string ids sorted by text.
struct StandardIndex {
  // A permutation: a search answers a position in text order, which has to go through this array
  // to become a string id.
  uint16_t sids[kCFFStandardStringCount];
  StandardIndex() {
    for (int32_t i = 0; i < kCFFStandardStringCount; ++i) sids[i] = uint16_t(i);
    // This order must stay the strcmp order CompareStandard uses, or the binary search misses
    // strings that are there.
    std::sort(std::begin(sids), std::end(sids), [](uint16_t a, uint16_t b) {
      return std::strcmp(CFFStandardString(a), CFFStandardString(b)) < 0;
    });
  }
};

// Search callback: the key is the text itself, while an element is only a string id whose text is
// looked up.
int CompareStandard(const void* key, const void* element, void*) {
  return std::strcmp(static_cast<const char*>(key),
                     CFFStandardString(*static_cast<const uint16_t*>(element)));
}

// The sorted array holds record numbers, so each comparison goes from number to record to text.
// Records keep offsets instead of pointers because the text pool may move when it grows; the user
// pointer must be the writer context.
int CompareRecord(const void* key, const void* element, void* user) {
  auto* w = static_cast<CFFWriterCtx*>(user);
  const CFFStringRecord* r = CFFAt<CFFStringRecord>(w->records, *static_cast<const int32_t*>(element));
  return std::strcmp(static_cast<const char*>(key), static_cast<const char*>(w->text.data) + r->textOffset);
}

void FreeCharset(CFFCharset* c) { GrowArrayFree(&c->values); }
void FreeEncoding(CFFEncoding* e) {
  GrowArrayFree(&e->codes);
  GrowArrayFree(&e->supplements);
}

// The three predefined charsets take indexes 0 to 2, which are also the values the Top DICT writes
// for them. CFFChooseCharset and CFFTablesReset both rely on these positions.
void AddPredefinedCharsets(CFFWriterCtx* w) {
  for (int32_t which = 0; which < 3; ++which) {
    const CFFCharsetTable table = CFFPredefinedCharset(which);
    CFFCharset c{};
    GrowArrayInit(w->common.arrays, &c.values, 256, 256, false);
    const int32_t i = CFFPush(&w->charsets, c);
    // The array header was copied into the list by the push, so the values must be filled through
    // the list's element and not through the local. Glyph 0 is skipped, as in all charsets kept
    // here.
    CFFCharset* at = CFFAt<CFFCharset>(w->charsets, i);
    for (int32_t g = 1; g < table.count; ++g) CFFPush(&at->values, table.sids[g]);
  }
}

// ---- Real numbers ------------------------------------------------------------------------------

// The shortest text that reads back as v (at most 9 significant digits hold any float).
void ShortestText(float v, char* text, size_t size) {
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(text, size, "%.*g", precision, double(v));
    // The comparison is made as float, so digits that only the widened double would show are not
    // written: 0.1f stops at precision 1 with "0.1".
    if (std::strtof(text, nullptr) == v) return;
  }
}

// Packs the decimal text two nibbles to a byte after the prefix 30. For -0.25 the nibbles are E,
// A, 2, 5, F, and a second F fills the last byte, giving 30, EA, 25, FF.
void DictReal(GrowArray* out, float v) {
  char text[40];
  ShortestText(v, text, sizeof text);
  const char* p = text;
  uint8_t nibbles[48];
  int32_t n = 0;
  if (*p == '-') {
    nibbles[n++] = 0xE;
    ++p;
  }
  // The zero before a decimal point carries nothing, so 0.039625 is stored as .039625 and saves a
  // nibble.
  if (p[0] == '0' && p[1] == '.') ++p;
  for (; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      nibbles[n++] = uint8_t(*p - '0');
    } else if (*p == '.') {
      nibbles[n++] = 0xA;
    } else if (*p == 'e' || *p == 'E') {
      // A negative exponent is one nibble of its own, so the minus sign is consumed here; 1e-05
      // becomes 1, C, 0, 5. A plus sign is dropped.
      if (p[1] == '-') {
        nibbles[n++] = 0xC;
        ++p;
      } else {
        nibbles[n++] = 0xB;
        if (p[1] == '+') ++p;
      }
    }
  }
  // F ends the number and is needed even when the digits fill whole bytes. If the count is then
  // odd, another F completes the last byte.
  nibbles[n++] = 0xF;
  if (n % 2) nibbles[n++] = 0xF;
  CFFByte(out, 30);
  for (int32_t i = 0; i < n; i += 2) CFFByte(out, nibbles[i] << 4 | nibbles[i + 1]);
}

bool Present(const FontString& s) { return s.sid >= 0 && s.sid != kNoString; }

// Building a DICT is what gives a string its final id, so the order of these calls decides the
// order of strings in the output. A string that is entered but never referenced gets no final id.
void StringEntry(CFFWriterCtx* w, GrowArray* out, const FontString& s, int32_t op) {
  if (!Present(s)) return;
  CFFDictInt(out, CFFReferenceString(w, s.sid));
  CFFDictOp(out, op);
}

void NumberEntry(GrowArray* out, float v, int32_t op) {
  CFFDictNumber(out, v);
  CFFDictOp(out, op);
}

// Each value is stored as its difference from the one before, the first from zero: -15, 0, 700,
// 715 goes out as -15, 15, 700, 15. An empty array writes no operator either.
void DeltaEntry(GrowArray* out, const float* v, int32_t n, int32_t op) {
  if (n <= 0) return;
  float previous = 0;
  for (int32_t i = 0; i < n; ++i) {
    CFFDictNumber(out, v[i] - previous);
    previous = v[i];
  }
  CFFDictOp(out, op);
}

// The comparison is exact, so the scale must be passed as the same float the description would
// hold, such as 0.001f.
bool MatrixIs(const FontMatrixEntry& m, float scale) {
  const float expected[6] = {scale, 0, 0, scale, 0, 0};
  for (int32_t i = 0; i < 6; ++i)
    if (m.array[i] != expected[i]) return false;
  return true;
}

void MatrixEntry(GrowArray* out, const FontMatrixEntry& m) {
  for (float v : m.array) CFFDictNumber(out, v);
  CFFDictOp(out, 0xC07);
}

// PaintType and FontMatrix of a font dictionary, defaults left out.
void PaintAndMatrix(GrowArray* out, const FontDictRec& fd) {
  if (fd.PaintType != 0) NumberEntry(out, float(fd.PaintType), 0xC05);
  // A matrix without exactly six entries counts as not given, and the reader's default then
  // applies.
  if (fd.FontMatrix.cnt == 6 && !MatrixIs(fd.FontMatrix, 0.001f)) MatrixEntry(out, fd.FontMatrix);
}

// Takes the size from the built bytes, so the Private DICT has to be built, and its offset set,
// before the DICT that points to it is final.
void PrivateEntry(GrowArray* out, const CFFFontDict* fd) {
  CFFDictInt(out, fd->privateDict.count);
  CFFDictInt(out, fd->privateOffset);
  CFFDictOp(out, 18);
}

// Looks only at whole pairs beginning at the given index, so a pair never matches across the end
// of one zone and the start of the next.
bool PairAmong(const float* pair, const float* values, int32_t from, int32_t n) {
  for (int32_t i = from; i + 1 < n; i += 2)
    if (values[i] == pair[0] && values[i + 1] == pair[1]) return true;
  return false;
}

// FamilyBlues that say nothing BlueValues does not.
bool FamilyBluesRepeat(const PrivateDict& p) {
  const int32_t n = p.FamilyBlues.cnt;
  // The first pair must match in place because it is the baseline zone; the later pairs may come
  // in another order. An empty array answers false, which is harmless since DeltaEntry writes
  // nothing for it.
  if (n != p.BlueValues.cnt || n < 2) return false;
  if (p.FamilyBlues.array[0] != p.BlueValues.array[0] ||
      p.FamilyBlues.array[1] != p.BlueValues.array[1])
    return false;
  for (int32_t i = 2; i + 1 < n; i += 2)
    if (!PairAmong(p.FamilyBlues.array + i, p.BlueValues.array, 2, n)) return false;
  return true;
}

// OtherBlues has no baseline pair, so every pair may be found at any position.
bool FamilyOtherBluesRepeat(const PrivateDict& p) {
  const int32_t n = p.FamilyOtherBlues.cnt;
  if (n != p.OtherBlues.cnt || n == 0) return false;
  for (int32_t i = 0; i + 1 < n; i += 2)
    if (!PairAmong(p.FamilyOtherBlues.array + i, p.OtherBlues.array, 0, n)) return false;
  return true;
}

// Runs of values that step by one, each at most `limit` long.
template <class T>
int32_t Runs(const T* v, int32_t n, int32_t limit) {
  // The values 5, 6, 7, 9 make two runs, and 300 consecutive values with a limit of 256 also make
  // two. Comparing as int32_t keeps 255 followed by 0 from counting as a step. The write functions
  // must split runs by the same rule, or the sizes computed from this count are wrong.
  int32_t runs = 0, length = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0 && int32_t(v[i]) == int32_t(v[i - 1]) + 1 && length < limit) {
      ++length;
    } else {
      ++runs;
      length = 1;
    }
  }
  return runs;
}

}  // namespace

// ---- Strings -----------------------------------------------------------------------------------

int32_t CFFEnterString(CFFWriterCtx* w, const char* text) {
  if (text == nullptr || text[0] == 0) return kNoString;
  // Sorted once, on the first call that gets this far, and shared by all writer contexts.
  static const StandardIndex kStandard;
  int32_t at = 0;
  if (ToolkitBinarySearch(text, kStandard.sids, kCFFStandardStringCount, sizeof(uint16_t),
                          CompareStandard, &at, nullptr))
    return kStandard.sids[at];
  // When the text is not found, this search leaves in the position variable the place where it
  // belongs, which the insertion below uses.
  if (ToolkitBinarySearch(text, w->sorted.data, w->sorted.count, sizeof(int32_t), CompareRecord,
                          &at, w))
    return kCFFStandardStringCount + *CFFAt<int32_t>(w->sorted, at);
  const size_t length = std::strlen(text);
  // Offsets into the text pool are int32_t, so a text that would carry the pool beyond that range,
  // its ending zero included, is reported as exhausted memory before the length is narrowed.
  if (length > INT32_MAX - size_t(w->text.count) - 1) CFFWRaise(w, kCFFWriteNoMemory);
  const int32_t offset = w->text.count;
  CFFAppend(&w->text, text, int32_t(length) + 1);
  const int32_t record = CFFPush(&w->records, CFFStringRecord{offset, -1});
  // The placeholder only makes room. The array pointer is fetched after it because growing may
  // move the data, then the tail shifts up by one: with 4 entries after the push and position 1,
  // two entries move.
  CFFPush(&w->sorted, int32_t(0));
  int32_t* sorted = CFFAt<int32_t>(w->sorted, 0);
  std::memmove(sorted + at + 1, sorted + at, sizeof(int32_t) * size_t(w->sorted.count - 1 - at));
  sorted[at] = record;
  // The id comes from the record number and not from the sorted position, so later insertions do
  // not change ids already handed out.
  return kCFFStandardStringCount + record;
}

int32_t CFFReferenceString(CFFWriterCtx* w, int32_t entered) {
  // Standard ids are the same in every CFF font, so they are final already and take no room in the
  // output's strings.
  if (entered < kCFFStandardStringCount) return entered;
  CFFStringRecord* r = CFFAt<CFFStringRecord>(w->records, entered - kCFFStandardStringCount);
  if (r->finalId < 0) {
    if (w->nextFinalId > kCFFMaxSID) CFFWRaise(w, kCFFWriteUnimplemented);
    r->finalId = w->nextFinalId++;
    // This push and the counter advance together, so entry k of the referenced list has final id
    // 391 + k.
    CFFPush(&w->referenced, entered - kCFFStandardStringCount);
  }
  return r->finalId;
}

// For a string that is not standard the pointer leads into the text pool, and entering another
// string may move the pool. Use it before the next CFFEnterString.
const char* CFFStringOf(CFFWriterCtx* w, int32_t entered) {
  if (entered < 0 || entered == kNoString) return "";
  if (entered < kCFFStandardStringCount) return CFFStandardString(entered);
  return static_cast<const char*>(w->text.data) +
         CFFAt<CFFStringRecord>(w->records, entered - kCFFStandardStringCount)->textOffset;
}

// ---- DICT numbers ------------------------------------------------------------------------------

void CFFSmallInt(GrowArray* out, int32_t v) {
  // One byte from 32 to 246: 100 becomes 239.
  if (v >= -107 && v <= 107) {
    CFFByte(out, v + 139);
  } else if (v >= 108 && v <= 1131) {
    // The first byte is 247 to 250 and carries the high part: 1000 leaves 892, which is 3 * 256 +
    // 124, and gives 250, 124.
    CFFByte(out, (v - 108) / 256 + 247);
    CFFByte(out, (v - 108) % 256);
  } else if (v >= -1131 && v <= -108) {
    // The mirror of the positive form with first bytes 251 to 254: -1000 gives 254, 124.
    CFFByte(out, (-v - 108) / 256 + 251);
    CFFByte(out, (-v - 108) % 256);
  } else {
    // Prefix 28 and 16 bits in two's complement, so -2000 becomes 28, F8, 30. Anything wider would
    // lose its high bits here, which is why CFFDictInt checks the range first.
    const uint8_t b[3] = {28, uint8_t(v >> 8), uint8_t(v)};
    CFFAppend(out, b, 3);
  }
}

// Prefix 29 with four bytes exists in DICTs only; in a charstring that byte is an operator. 100000
// becomes 29, 00, 01, 86, A0.
void CFFDictInt(GrowArray* out, int32_t v) {
  if (v >= -32768 && v <= 32767) {
    CFFSmallInt(out, v);
    return;
  }
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[5] = {29, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  CFFAppend(out, b, 5);
}

void CFFDictNumber(GrowArray* out, float v) {
  // Whole numbers take the shorter integer forms. The upper bound is exclusive because 2^31 is a
  // float but not an int32_t, and the cast would be undefined for it.
  if (std::isfinite(v) && v == std::nearbyint(v) && v >= -2147483648.0f && v < 2147483648.0f)
    CFFDictInt(out, static_cast<int32_t>(v));
  else
    DictReal(out, v);
}

// Two-byte operators are given as 0xC00 plus their second byte: 0xC07 writes 12, 7, while 17
// writes a single byte. The operator follows its operands.
void CFFDictOp(GrowArray* out, int32_t op) {
  if (op > 255) CFFByte(out, 12);
  CFFByte(out, op & 0xFF);
}

// ---- PostScript entry --------------------------------------------------------------------------

const char* CFFPostScriptWithType(CFFWriterCtx* w, const FontDesc* desc, const char* postScript) {
  char added[64] = "";
  const bool cid = (desc->flags & kFontDescCID) != 0;
  // An FSType other than -1 takes precedence, and OrigFontType is then not considered at all.
  if (desc->FSType != -1) {
    if (postScript != nullptr && std::strstr(postScript, "/FSType") != nullptr) return nullptr;
    std::snprintf(added, sizeof added, "/FSType %ld def", long(desc->FSType));
  } else {
    const char* name = nullptr;
    switch (desc->OrigFontType) {
      case 0: name = "Type1"; break;
      case 1: name = "CID"; break;
      case 2: name = "TrueType"; break;
      case 3: name = "OCF"; break;
      // Without a stated type, one is derived from the source kind: kinds 0 to 3 give a name only
      // where the kind and the description's CID flag disagree, and kind 4 always does. In the
      // other cases nothing is added.
      case -1:
        if ((desc->sourceKind == 0 || desc->sourceKind == 2) && cid) name = "Type1";
        if ((desc->sourceKind == 1 || desc->sourceKind == 3) && !cid) name = "CID";
        if (desc->sourceKind == 4) name = "TrueType";
        break;
      default: break;
    }
    if (name == nullptr) return nullptr;
    if (postScript != nullptr && std::strstr(postScript, "/OrigFontType") != nullptr)
      return nullptr;
    std::snprintf(added, sizeof added, "/OrigFontType /%s def", name);
  }
  // The answer lives in the shared scratch buffer and lasts until its next use. The incoming text
  // must not lie in that buffer, as it is overwritten from the start.
  GrowArray* out = &w->scratch2;
  out->count = 0;
  if (postScript != nullptr) {
    const size_t n = std::strlen(postScript);
    if (n > INT32_MAX / 2) CFFWRaise(w, kCFFWriteNoMemory);
    CFFAppend(out, postScript, int32_t(n));
  }
  // The extra byte is the ending zero, which makes the buffer usable as a C string.
  CFFAppend(out, added, int32_t(std::strlen(added)) + 1);
  return static_cast<const char*>(out->data);
}

// ---- DICTs -------------------------------------------------------------------------------------

void CFFBuildTopDict(CFFWriterCtx* w, CFFFont* font) {
  GrowArray* out = &font->topDict;
  // Starting from empty allows the DICT to be built again once offsets are known. Its length can
  // change then, because CFFDictInt uses fewer bytes for smaller offsets; string ids stay the
  // same.
  out->count = 0;
  const FontDesc& d = font->desc;
  const bool full = (w->flags & (kCFFWriteFSType | kCFFWriteReducedTop)) == 0;
  // The registry, ordering and supplement must come first, since that operator at the start is
  // what marks a font as CID-keyed.
  if (font->cid) {
    CFFDictInt(out, CFFReferenceString(w, d.cid_Registry.sid));
    CFFDictInt(out, CFFReferenceString(w, d.cid_Ordering.sid));
    CFFDictInt(out, d.cid_Supplement);
    CFFDictOp(out, 0xC1E);
  }
  if (full) StringEntry(w, out, d.version, 0);
  StringEntry(w, out, d.Notice, 1);
  if (full || !Present(d.Notice)) StringEntry(w, out, d.Copyright, 0xC00);
  if (full) {
    StringEntry(w, out, d.FullName, 2);
    StringEntry(w, out, d.FamilyName, 3);
  }
  StringEntry(w, out, d.Weight, 4);
  if (full && d.isFixedPitch != 0) NumberEntry(out, float(d.isFixedPitch), 0xC01);
  if (d.ItalicAngle != 0) NumberEntry(out, d.ItalicAngle, 0xC02);
  if (full && d.UnderlinePosition != -100) NumberEntry(out, d.UnderlinePosition, 0xC03);
  if (full && d.UnderlineThickness != 50) NumberEntry(out, d.UnderlineThickness, 0xC04);
  StringEntry(w, out, d.PostScript, 0xC15);
  StringEntry(w, out, d.BaseFontName, 0xC16);
  if (d.BaseFontBlend.cnt > 0) {
    // The blend values are differences too, but kept as integers throughout; at most 15 are
    // written.
    int32_t previous = 0;
    for (int32_t i = 0; i < d.BaseFontBlend.cnt && i < 15; ++i) {
      CFFDictInt(out, d.BaseFontBlend.array[i] - previous);
      previous = d.BaseFontBlend.array[i];
    }
    CFFDictOp(out, 0xC17);
  }
  if (d.FontBBox[0] != 0 || d.FontBBox[1] != 0 || d.FontBBox[2] != 0 || d.FontBBox[3] != 0) {
    for (float v : d.FontBBox) CFFDictNumber(out, v);
    CFFDictOp(out, 5);
  }
  const CFFFontDict* fd0 = CFFAt<CFFFontDict>(font->fds, 0);
  // A name-keyed font has no FD array, so paint type and matrix come from font dictionary 0, which
  // must exist. In a CID font the dictionaries carry their own, and the top matrix is left out
  // when it is the identity.
  if (!font->cid) {
    PaintAndMatrix(out, fd0->fd);
  } else if (d.cid_FontMatrix.cnt == 6 && !MatrixIs(d.cid_FontMatrix, 1)) {
    MatrixEntry(out, d.cid_FontMatrix);
  }
  if (d.UniqueID != -1) NumberEntry(out, float(d.UniqueID), 13);
  if (d.StrokeWidth != 0) NumberEntry(out, d.StrokeWidth, 0xC08);
  if (font->cid) {
    if (d.cid_CIDFontVersion != 0) NumberEntry(out, d.cid_CIDFontVersion, 0xC1F);
    if (d.cid_CIDFontRevision != 0) NumberEntry(out, float(d.cid_CIDFontRevision), 0xC20);
    // 8720 is the default CFF gives a reader for a missing CIDCount, so only other counts are
    // written.
    if (d.cid_CIDCount != 8720) {
      CFFDictInt(out, d.cid_CIDCount);
      CFFDictOp(out, 0xC22);
    }
    if (d.cid_UIDBase != -1) {
      CFFDictInt(out, d.cid_UIDBase);
      CFFDictOp(out, 0xC23);
    }
  }
  if (d.XUID.cnt > 0) {
    for (int32_t i = 0; i < d.XUID.cnt && i < 16; ++i) CFFDictInt(out, d.XUID.array[i]);
    CFFDictOp(out, 14);
  }
  if (font->charset != 0) {
    // Charset 0 is the default and is omitted, 1 and 2 are written as they are, and any other is
    // replaced by its offset in the output, which must be set by then.
    const int32_t at = font->charset < 3 ? font->charset
                                         : CFFAt<CFFCharset>(w->charsets, font->charset)->offset;
    CFFDictInt(out, at);
    CFFDictOp(out, 15);
  }
  if (!font->cid && font->encoding != 0) {
    // Encoding ids 0 and 1 are the predefined ones, so custom id 2 is entry 0 of the list.
    const int32_t at = font->encoding < 2
                           ? font->encoding
                           : CFFAt<CFFEncoding>(w->encodings, font->encoding - 2)->offset;
    CFFDictInt(out, at);
    CFFDictOp(out, 16);
  }
  CFFDictInt(out, font->charStringsOffset);
  CFFDictOp(out, 17);
  if (font->cid) {
    CFFDictInt(out, CFFAt<CFFFDSelect>(w->fdSelects, font->fdSelect)->offset);
    CFFDictOp(out, 0xC25);
    CFFDictInt(out, font->fdArrayOffset);
    CFFDictOp(out, 0xC24);
  } else {
    PrivateEntry(out, fd0);
  }
}

void CFFBuildFDDict(CFFWriterCtx* w, CFFFontDict* fd) {
  GrowArray* out = &fd->fdDict;
  out->count = 0;
  StringEntry(w, out, fd->fd.FontName, 0xC26);
  PaintAndMatrix(out, fd->fd);
  PrivateEntry(out, fd);
}

void CFFBuildPrivateDict(CFFWriterCtx* w, CFFFontDict* fd) {
  GrowArray* out = &fd->privateDict;
  out->count = 0;
  const PrivateDict& p = fd->fd.Private;
  const bool keepFamily = (w->flags & kCFFWriteFamilyBlues) != 0;
  // Family zones that only repeat the font's own are dropped unless the flag asks to keep them.
  const bool familyBlues = keepFamily || !FamilyBluesRepeat(p);
  const bool familyOtherBlues = keepFamily || !FamilyOtherBluesRepeat(p);
  // A single snap width equal to the standard width adds nothing and is left out.
  const bool snapH = !(p.StemSnapH.cnt == 1 && p.StemSnapH.array[0] == p.StdHW);
  const bool snapV = !(p.StemSnapV.cnt == 1 && p.StemSnapV.array[0] == p.StdVW);
  // The limits of 14 and 10 values are the format's 7 and 5 zones; they also hold for the family
  // arrays.
  DeltaEntry(out, p.BlueValues.array, std::min(p.BlueValues.cnt, 14), 6);
  DeltaEntry(out, p.OtherBlues.array, std::min(p.OtherBlues.cnt, 10), 7);
  if (familyBlues) DeltaEntry(out, p.FamilyBlues.array, std::min(p.FamilyBlues.cnt, 14), 8);
  if (familyOtherBlues)
    DeltaEntry(out, p.FamilyOtherBlues.array, std::min(p.FamilyOtherBlues.cnt, 10), 9);
  // The constant has to be a float for the exact comparison to recognise the default; against a
  // double, 0.039625 would never be equal.
  if (p.BlueScale != 0.039625f) NumberEntry(out, p.BlueScale, 0xC09);
  if (p.BlueShift != 7) NumberEntry(out, p.BlueShift, 0xC0A);
  if (p.BlueFuzz != 1) NumberEntry(out, p.BlueFuzz, 0xC0B);
  // -1 stands for a width that was not given.
  if (p.StdHW != -1) NumberEntry(out, p.StdHW, 10);
  if (p.StdVW != -1) NumberEntry(out, p.StdVW, 11);
  if (snapH) DeltaEntry(out, p.StemSnapH.array, std::min(p.StemSnapH.cnt, 12), 0xC0C);
  if (snapV) DeltaEntry(out, p.StemSnapV.array, std::min(p.StemSnapV.cnt, 12), 0xC0D);
  if (p.ForceBold != 0) NumberEntry(out, float(p.ForceBold), 0xC0E);
  if (p.LanguageGroup != 0) NumberEntry(out, float(p.LanguageGroup), 0xC11);
  if (p.ExpansionFactor != 0.06f) NumberEntry(out, p.ExpansionFactor, 0xC12);
  if (p.initialRandomSeed != 0) NumberEntry(out, p.initialRandomSeed, 0xC13);
  if (fd->defaultWidthX != 0) NumberEntry(out, fd->defaultWidthX, 20);
  if (fd->nominalWidthX != 0) NumberEntry(out, fd->nominalWidthX, 21);
}

// ---- Charsets ----------------------------------------------------------------------------------

int32_t CFFChooseCharset(CFFWriterCtx* w, const uint16_t* values, int32_t n, bool cid) {
  // The predefined charsets list string ids, so a CID font, whose values are CIDs, starts its
  // search after them.
  for (int32_t i = cid ? 3 : 0; i < w->charsets.count; ++i) {
    const CFFCharset* c = CFFAt<CFFCharset>(w->charsets, i);
    if (i >= 3 && c->cid != cid) continue;
    // A longer charset serves if its beginning matches, because a reader stops at the font's own
    // glyph count. That lets several fonts share one table.
    if (c->values.count < n) continue;
    if (n == 0 || std::memcmp(c->values.data, values, sizeof(uint16_t) * size_t(n)) == 0) return i;
  }
  CFFCharset c{};
  c.cid = cid;
  GrowArrayInit(w->common.arrays, &c.values, n > 0 ? n : 1, 256, false);
  const int32_t id = CFFPush(&w->charsets, c);
  CFFCharset* made = CFFAt<CFFCharset>(w->charsets, id);
  if (n > 0) {
    CFFGrown(&made->values, GrowArraySetCount(&made->values, sizeof(uint16_t), n));
    std::memcpy(made->values.data, values, sizeof(uint16_t) * size_t(n));
  }
  // Each size includes the format byte. Ten consecutive values cost 21, 4 or 5 bytes, so format 1
  // wins; 300 cost 601, 7 or 5, so format 2 does. On a tie between formats 1 and 2 the latter is
  // taken.
  const int64_t format0 = 2 * int64_t(n) + 1;
  const int64_t format1 = 3 * int64_t(Runs(values, n, 256)) + 1;
  const int64_t format2 = 4 * int64_t(Runs(values, n, 65536)) + 1;
  if (format0 < format1 && format0 < format2) {
    made->format = 0;
    made->size = int32_t(format0);
  } else if (format1 < format2) {
    made->format = 1;
    made->size = int32_t(format1);
  } else {
    made->format = 2;
    made->size = int32_t(format2);
  }
  return id;
}

// Must write exactly the number of bytes CFFChooseCharset put in the size, so the run limits here
// have to equal the ones used there.
void CFFWriteCharset(const CFFCharset* c, GrowArray* out) {
  const auto* v = static_cast<const uint16_t*>(c->values.data);
  const int32_t n = c->values.count;
  CFFByte(out, c->format);
  if (c->format == 0) {
    for (int32_t i = 0; i < n; ++i) {
      CFFByte(out, v[i] >> 8);
      CFFByte(out, v[i] & 0xFF);
    }
    return;
  }
  const int32_t limit = c->format == 1 ? 256 : 65536;
  for (int32_t i = 0; i < n;) {
    int32_t length = 1;
    while (i + length < n && v[i + length] == v[i + length - 1] + 1 && length < limit) ++length;
    CFFByte(out, v[i] >> 8);
    CFFByte(out, v[i] & 0xFF);
    // A range stores how many values follow its first, so a full run of 256 still fits format 1's
    // single byte as 255.
    if (c->format == 2) CFFByte(out, (length - 1) >> 8);
    CFFByte(out, (length - 1) & 0xFF);
    i += length;
  }
}

// ---- Encodings ---------------------------------------------------------------------------------

int32_t CFFChooseEncoding(CFFWriterCtx* w, CFFFont* font) {
  const int32_t n = font->slots.count;
  auto slot = [&](int32_t i) { return CFFAt<CFFSlot>(font->slots, i); };
  bool several = false;
  for (int32_t i = 1; i < n; ++i)
    if (slot(i)->info->encoding.code != -1 && slot(i)->info->encoding.next != nullptr)
      several = true;
  // A predefined encoding holds one code per glyph, so a glyph with further codes needs its own.
  if (!several) {
    for (int32_t which = 0; which < 2; ++which) {
      bool all = true;
      // Unencoded glyphs are compared as well: their -1 must equal what the predefined encoding
      // answers for the same string id.
      for (int32_t i = 1; i < n && all; ++i) {
        const int32_t sid = slot(i)->sid;
        const int32_t code = which == 0 ? CFFStandardCode(sid) : CFFExpertCode(sid);
        if (code != slot(i)->code) all = false;
      }
      if (all) return which;
    }
  }
  // Glyphs from 1 on that are encoded get their first code in the table; once an unencoded one
  // breaks the run (glyphs kept in the order added), the codes of the rest become supplements.
  GrowArray* codes = &w->scratch;
  codes->count = 0;
  GrowArray sups;
  GrowArrayInit(w->common.arrays, &sups, 16, 64, false);
  CFFArrayScope scope{&sups};
  int32_t i = 1;
  // The table has no glyph numbers, its position n standing for glyph n + 1, so it must stop at
  // the first gap. The count is one byte, hence the limit of 255; later glyphs go to the
  // supplements.
  for (; i < n && slot(i)->code != -1 && codes->count < 255; ++i) {
    CFFByte(codes, slot(i)->code);
    for (const GlyphCode* c = slot(i)->info->encoding.next; c != nullptr; c = c->next)
      if (c->code >= 0 && c->code <= 255) CFFPush(&sups, CFFSupplement{c->code, slot(i)->sid});
  }
  for (; i < n; ++i) {
    if (slot(i)->code == -1) continue;
    CFFPush(&sups, CFFSupplement{slot(i)->code, slot(i)->sid});
    for (const GlyphCode* c = slot(i)->info->encoding.next; c != nullptr; c = c->next)
      if (c->code >= 0 && c->code <= 255) CFFPush(&sups, CFFSupplement{c->code, slot(i)->sid});
  }
  auto* s = static_cast<CFFSupplement*>(sups.data);
  // A fixed order makes equal sets of supplements equal byte for byte, which the memcmp below
  // needs to find an encoding to share.
  std::sort(s, s + sups.count, [](const CFFSupplement& a, const CFFSupplement& b) {
    return a.code != b.code ? a.code < b.code : a.sid < b.sid;
  });
  // The supplement count is written as one byte.
  if (sups.count > 255) CFFWRaise(w, kCFFWriteUnimplemented);
  const int32_t m = codes->count;
  for (int32_t e = 0; e < w->encodings.count; ++e) {
    const CFFEncoding* old = CFFAt<CFFEncoding>(w->encodings, e);
    if (old->codes.count == m && old->supplements.count == sups.count &&
        std::memcmp(old->codes.data, codes->data, size_t(m)) == 0 &&
        (sups.count == 0 || std::memcmp(old->supplements.data, sups.data,
                                        sizeof(CFFSupplement) * size_t(sups.count)) == 0))
      return e + 2;
  }
  CFFEncoding made{};
  GrowArrayInit(w->common.arrays, &made.codes, 256, 256, false);
  GrowArrayInit(w->common.arrays, &made.supplements, 16, 64, false);
  const int32_t e = CFFPush(&w->encodings, made);
  CFFEncoding* enc = CFFAt<CFFEncoding>(w->encodings, e);
  CFFAppend(&enc->codes, codes->data, m);
  for (int32_t k = 0; k < sups.count; ++k) CFFPush(&enc->supplements, s[k]);
  const int32_t runs = Runs(static_cast<const uint8_t*>(codes->data), m, 256);
  // Format 0 costs one byte per code, format 1 two per run, both after two leading bytes. Codes 65
  // to 90 cost 28 against 4 and take format 1; three scattered codes cost 5 against 8 and take
  // format 0.
  enc->format = m + 2 < 2 * runs + 2 ? 0 : 1;
  enc->size = enc->format == 0 ? m + 2 : 2 * runs + 2;
  // One byte for the count, then a code and a two-byte string id for each supplement.
  if (sups.count > 0) enc->size += 1 + 3 * sups.count;
  return e + 2;
}

void CFFWriteEncoding(const CFFEncoding* e, GrowArray* out) {
  const auto* codes = static_cast<const uint8_t*>(e->codes.data);
  const int32_t m = e->codes.count;
  const int32_t sups = e->supplements.count;
  // The high bit tells the reader that supplements follow the codes.
  CFFByte(out, e->format | (sups > 0 ? 0x80 : 0));
  if (e->format == 0) {
    CFFByte(out, m);
    CFFAppend(out, codes, m);
  } else {
    CFFByte(out, Runs(codes, m, 256));
    for (int32_t i = 0; i < m;) {
      int32_t length = 1;
      while (i + length < m && codes[i + length] == codes[i + length - 1] + 1 && length < 256)
        ++length;
      CFFByte(out, codes[i]);
      CFFByte(out, length - 1);
      i += length;
    }
  }
  if (sups > 0) {
    CFFByte(out, sups);
    for (int32_t k = 0; k < sups; ++k) {
      const CFFSupplement* s = CFFAt<CFFSupplement>(e->supplements, k);
      CFFByte(out, s->code);
      CFFByte(out, s->sid >> 8);
      CFFByte(out, s->sid & 0xFF);
    }
  }
}

// ---- FDSelects ---------------------------------------------------------------------------------

int32_t CFFChooseFDSelect(CFFWriterCtx* w, const uint8_t* fds, int32_t n) {
  for (int32_t i = 0; i < w->fdSelects.count; ++i) {
    const CFFFDSelect* f = CFFAt<CFFFDSelect>(w->fdSelects, i);
    if (f->fds.count >= n && std::memcmp(f->fds.data, fds, size_t(n)) == 0) return i;
  }
  CFFFDSelect made{};
  GrowArrayInit(w->common.arrays, &made.fds, n > 0 ? n : 1, 256, false);
  const int32_t id = CFFPush(&w->fdSelects, made);
  CFFFDSelect* f = CFFAt<CFFFDSelect>(w->fdSelects, id);
  CFFAppend(&f->fds, fds, n);
  int32_t runs = 0;
  for (int32_t g = 0; g < n; ++g)
    if (g == 0 || fds[g] != fds[g - 1]) ++runs;
  // Five fixed bytes: the format, the two-byte range count and the two-byte end marker. A hundred
  // glyphs in two runs take 11 bytes against 101, so format 3 is chosen; a tie goes to format 0.
  const int64_t format3 = 3 * int64_t(runs) + 5;
  f->format = format3 < int64_t(n) + 1 ? 3 : 0;
  f->size = f->format == 3 ? int32_t(format3) : n + 1;
  return id;
}

void CFFWriteFDSelect(const CFFFDSelect* f, GrowArray* out) {
  const auto* fds = static_cast<const uint8_t*>(f->fds.data);
  const int32_t n = f->fds.count;
  CFFByte(out, f->format);
  if (f->format == 0) {
    CFFAppend(out, fds, n);
    return;
  }
  // The range count precedes the ranges, so the runs are counted first, by the same test that
  // CFFChooseFDSelect used for the size.
  int32_t runs = 0;
  for (int32_t g = 0; g < n; ++g)
    if (g == 0 || fds[g] != fds[g - 1]) ++runs;
  CFFByte(out, runs >> 8);
  CFFByte(out, runs & 0xFF);
  for (int32_t g = 0; g < n; ++g) {
    // Only the first glyph of a run is written; the run extends to the next range's first glyph.
    if (g != 0 && fds[g] == fds[g - 1]) continue;
    CFFByte(out, g >> 8);
    CFFByte(out, g & 0xFF);
    CFFByte(out, fds[g]);
  }
  // The end marker is the glyph count, one past the last glyph, and closes the last range. Unlike
  // a charset, this table includes glyph 0.
  CFFByte(out, n >> 8);
  CFFByte(out, n & 0xFF);
}

// ---- Life --------------------------------------------------------------------------------------

void CFFTablesInit(CFFWriterCtx* w) {
  GrowArrayCtx* a = w->common.arrays;
  GrowArrayInit(a, &w->text, 4096, 16384, false);
  GrowArrayInit(a, &w->records, 256, 1024, false);
  GrowArrayInit(a, &w->sorted, 256, 1024, false);
  GrowArrayInit(a, &w->referenced, 256, 1024, false);
  GrowArrayInit(a, &w->charsets, 8, 8, false);
  GrowArrayInit(a, &w->encodings, 4, 8, false);
  GrowArrayInit(a, &w->fdSelects, 4, 8, false);
  GrowArrayInit(a, &w->scratch, 1024, 4096, false);
  GrowArrayInit(a, &w->scratch2, 256, 1024, false);
  w->nextFinalId = kCFFStandardStringCount;
  // Needs the charset list initialised above, and must be the first to push to it so that the
  // predefined charsets land at 0 to 2.
  AddPredefinedCharsets(w);
}

void CFFTablesReset(CFFWriterCtx* w) {
  // The arrays inside the entries are freed before the counts drop, since afterwards nothing would
  // reach them. The outer arrays keep their memory for the next set.
  for (int32_t i = 3; i < w->charsets.count; ++i) FreeCharset(CFFAt<CFFCharset>(w->charsets, i));
  if (w->charsets.count > 3) w->charsets.count = 3;
  for (int32_t i = 0; i < w->encodings.count; ++i)
    FreeEncoding(CFFAt<CFFEncoding>(w->encodings, i));
  w->encodings.count = 0;
  for (int32_t i = 0; i < w->fdSelects.count; ++i)
    GrowArrayFree(&CFFAt<CFFFDSelect>(w->fdSelects, i)->fds);
  w->fdSelects.count = 0;
  // All entered ids from 391 up become invalid here, so none may be kept across a reset.
  w->text.count = 0;
  w->records.count = 0;
  w->sorted.count = 0;
  w->referenced.count = 0;
  w->nextFinalId = kCFFStandardStringCount;
}

void CFFTablesRelease(CFFWriterCtx* w) {
  // Null data means that no charset was ever added. The predefined ones go in at the end of
  // CFFTablesInit, so in that case no entry holds arrays of its own and only the outer ones remain
  // to be freed.
  if (w->charsets.data != nullptr) {
    CFFTablesReset(w);
    // The reset leaves the three predefined charsets in place, so their values are freed here
    // before the list itself goes.
    for (int32_t i = 0; i < w->charsets.count; ++i)
      FreeCharset(CFFAt<CFFCharset>(w->charsets, i));
  }
  GrowArrayFree(&w->charsets);
  GrowArrayFree(&w->encodings);
  GrowArrayFree(&w->fdSelects);
  GrowArrayFree(&w->text);
  GrowArrayFree(&w->records);
  GrowArrayFree(&w->sorted);
  GrowArrayFree(&w->referenced);
  GrowArrayFree(&w->scratch);
  GrowArrayFree(&w->scratch2);
}
