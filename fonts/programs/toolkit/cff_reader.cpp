// The CFF reader: source and INDEX reading, the font's tables (strings, charset, Encoding,
// FDSelect), the begin steps and glyph iteration through the Type 2 interpreter.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>

#include "fonts/programs/toolkit/cff_reader_private.h"
#include "fonts/programs/toolkit/cff_std_data.h"
#include "fonts/programs/toolkit/font_checker.h"
#include "fonts/programs/toolkit/t2_interpreter.h"

// ---- Source ------------------------------------------------------------------------------------

void CFFDropBuffer(CFFReaderCtx* r) {
  // Fill takes a null bufStart to mean that the stream position is unknown, so the next read seeks
  // first. Call this whenever other code may have moved the source stream.
  r->bufStart = nullptr;
  r->bufLength = 0;
  r->bufOffset = 0;
}

namespace {

// Makes the client's buffer hold the byte at offset: served from the buffer, by reading on
// when offset follows it, else by a seek and a read.
void Fill(CFFReaderCtx* r, int64_t offset) {
  ToolkitStreamProcs* stm = &r->common.stm;
  // No seek is made when offset is exactly the end of the current window, because the last read
  // left the stream there. That holds only while nothing else has read from the source in between.
  if (r->bufStart == nullptr || offset != r->bufOffset + r->bufLength) {
    // SeekStream takes a 32-bit position, so the range test has to come before the cast.
    if (offset < 0 || offset > INT32_MAX ||
        stm->SeekStream(stm, r->source, static_cast<int32_t>(offset)) != 0)
      CFFRaise(r, kCFFReadSource);
  }
  char* bytes = nullptr;
  const size_t n = stm->ReadStream(stm, r->source, &bytes);
  // End of data and a failed read look alike here. The window is dropped before raising so that no
  // stale pointer outlives the error.
  if (n == 0 || bytes == nullptr) {
    CFFDropBuffer(r);
    CFFRaise(r, kCFFReadSource);
  }
  r->bufStart = bytes;
  r->bufLength = static_cast<int64_t>(n);
  r->bufOffset = offset;
}

}  // namespace

// A request may span several client buffers; each pass copies what the current window holds and
// moves on. With a window of 50 bytes at 100, a request for 20 bytes at 140 copies 10, lets Fill
// read on at 150, then copies the other 10. Nothing is read when n is zero or less.
void CFFReadBytes(CFFReaderCtx* r, int64_t offset, uint8_t* out, int64_t n) {
  while (n > 0) {
    if (r->bufStart == nullptr || offset < r->bufOffset || offset >= r->bufOffset + r->bufLength)
      Fill(r, offset);
    const int64_t at = offset - r->bufOffset;
    const int64_t take = std::min(n, r->bufLength - at);
    std::memcpy(out, r->bufStart + at, static_cast<size_t>(take));
    out += take;
    offset += take;
    n -= take;
  }
}

// Reads a big-endian number: bytes 01 2C give 1 << 8 | 0x2C = 300. The size must be 1 to 4 to fit
// b, which is why CFFReadIndex checks offSize before its first offset is read.
uint32_t CFFReadUnsigned(CFFReaderCtx* r, int64_t offset, int32_t size) {
  uint8_t b[4];
  CFFReadBytes(r, offset, b, size);
  uint32_t v = 0;
  for (int32_t i = 0; i < size; ++i) v = v << 8 | b[i];
  return v;
}

namespace {

uint8_t Card8(CFFReaderCtx* r, int64_t offset) {
  return static_cast<uint8_t>(CFFReadUnsigned(r, offset, 1));
}
uint16_t Card16(CFFReaderCtx* r, int64_t offset) {
  return static_cast<uint16_t>(CFFReadUnsigned(r, offset, 2));
}

// Sets the count in one go, so callers fill the elements by index afterwards instead of appending
// them.
void Reserve(CFFReaderCtx* r, GrowArray* array, size_t elementSize, int32_t count) {
  if (GrowArraySetCount(array, elementSize, count) < 0) CFFRaise(r, kCFFReadNoMemory);
}

}  // namespace

// ---- INDEXes -----------------------------------------------------------------------------------

CFFIndex CFFReadIndex(CFFReaderCtx* r, int64_t offset) {
  CFFIndex index{};
  index.count = Card16(r, offset);
  // An empty INDEX is just its two-byte count, with no offSize or offsets, so whatever follows it
  // starts at offset + 2.
  if (index.count == 0) {
    index.end = offset + 2;
    return index;
  }
  index.offSize = Card8(r, offset + 2);
  if (index.offSize < 1 || index.offSize > 4) CFFRaise(r, kCFFReadIndexHeader);
  index.offsetArray = offset + 3;
  // Offsets count from the byte before the data, hence the - 1. For an INDEX at 1000 with count 2
  // and offSize 1, the three offsets lie at 1003 to 1005 and dataBase is 1005, so offset 1 names
  // the first data byte, 1006.
  index.dataBase = index.offsetArray + int64_t(index.count + 1) * index.offSize - 1;
  if (CFFReadUnsigned(r, index.offsetArray, index.offSize) != 1) CFFRaise(r, kCFFReadIndexOffsets);
  // The array holds count + 1 offsets, and the last one marks the end of the data. Only the first
  // and last are checked here; CFFIndexElement looks at the ones between when an element is asked
  // for.
  const uint32_t last =
      CFFReadUnsigned(r, index.offsetArray + int64_t(index.count) * index.offSize, index.offSize);
  if (last < 1) CFFRaise(r, kCFFReadIndexOffsets);
  index.end = index.dataBase + last;
  if (index.end > INT32_MAX) CFFRaise(r, kCFFReadIndexOffsets);
  return index;
}

// Gives the source positions of element i as a half-open range, from its own offset and the one
// after it; the extra last offset makes this work for the final element too. An empty element
// passes, one longer than 65535 bytes raises.
void CFFIndexElement(CFFReaderCtx* r, const CFFIndex& index, int32_t i, int64_t* begin,
                     int64_t* end) {
  if (i < 0 || i >= index.count) CFFRaise(r, kCFFReadIndexBounds);
  const int64_t at = index.offsetArray + int64_t(i) * index.offSize;
  const uint32_t first = CFFReadUnsigned(r, at, index.offSize);
  const uint32_t next = CFFReadUnsigned(r, at + index.offSize, index.offSize);
  if (next < first || next - first > 65535) CFFRaise(r, kCFFReadIndexOffsets);
  *begin = index.dataBase + first;
  *end = index.dataBase + next;
}

// ---- Strings -----------------------------------------------------------------------------------

const char* CFFStringText(CFFReaderCtx* r, int32_t sid) {
  // Low SIDs name the built-in strings; the rest count on from there, so SID
  // kCFFStandardStringCount is custom string 0. A custom string's pointer leads into r->strings
  // and holds only until the next font refills that store.
  if (sid >= 0 && sid < kCFFStandardStringCount) return CFFStandardString(sid);
  const int64_t custom = int64_t(sid) - kCFFStandardStringCount;
  if (sid < 0 || custom >= r->stringStarts.count) CFFRaise(r, kCFFReadSID);
  return static_cast<const char*>(r->strings.data) +
         *GrowArrayAt<int32_t>(&r->stringStarts, static_cast<int32_t>(custom));
}

namespace {

// Copies the font name and every custom string into the string store, each with a zero.
void ReadStrings(CFFReaderCtx* r) {
  int64_t nameBegin, nameEnd;
  CFFIndexElement(r, r->nameIndex, 0, &nameBegin, &nameEnd);
  // dataBase lies one byte before the data, so the - 1 leaves the data length: a last offset of 11
  // means 10 bytes.
  const int64_t stringBytes =
      r->stringIndex.count == 0 ? 0 : r->stringIndex.end - r->stringIndex.dataBase - 1;
  // One byte is added for each terminating zero. A 6-byte name and two strings of 10 bytes
  // together need 7 + 10 + 2 = 19.
  const int64_t total = (nameEnd - nameBegin + 1) + stringBytes + r->stringIndex.count;
  if (total > INT32_MAX) CFFRaise(r, kCFFReadIndexOffsets);
  // The store gets its full size before anything is copied, so it need not grow, and the text
  // pointers handed out later stay valid for this font.
  Reserve(r, &r->strings, 1, static_cast<int32_t>(total));
  Reserve(r, &r->stringStarts, sizeof(int32_t), r->stringIndex.count);
  auto* store = static_cast<uint8_t*>(r->strings.data);
  int64_t used = 0;
  auto copy = [&](int64_t begin, int64_t end) {
    // Offsets inside the INDEX may go back and forth, so the elements can add up to more than the
    // data length; each copy is checked against the total before it writes.
    if (used + (end - begin) + 1 > total) CFFRaise(r, kCFFReadIndexOffsets);
    CFFReadBytes(r, begin, store + used, end - begin);
    used += end - begin;
    store[used++] = 0;
  };
  r->nameStart = 0;
  copy(nameBegin, nameEnd);
  for (int32_t i = 0; i < r->stringIndex.count; ++i) {
    int64_t begin, end;
    CFFIndexElement(r, r->stringIndex, i, &begin, &end);
    *GrowArrayAt<int32_t>(&r->stringStarts, i) = static_cast<int32_t>(used);
    copy(begin, end);
  }
}

const char* FontName(CFFReaderCtx* r) {
  return static_cast<const char*>(r->strings.data) + r->nameStart;
}

// ---- Font dictionaries -------------------------------------------------------------------------

// Forgets every font dictionary with the subroutine offsets read for it.
void DropFontDicts(CFFReaderCtx* r) {
  // Each extra owns a separate offset table, which must be freed while the count still reaches it.
  // The two outer arrays just have their counts cleared and are filled again by the next font.
  for (int32_t fd = 0; fd < r->fdExtras.count; ++fd) GrowArrayFree(&CFFExtra(r, fd)->subrs);
  r->fontDicts.count = r->fdExtras.count = 0;
}

int32_t AddFontDict(CFFReaderCtx* r) {
  // fontDicts and fdExtras run in step: one fd indexes both, so the second append has to return
  // the same number as the first.
  const int32_t fd = GrowArrayNextIndex(&r->fontDicts, sizeof(FontDictRec));
  if (fd < 0 || GrowArrayNextIndex(&r->fdExtras, sizeof(CFFFontDictExtra)) != fd)
    CFFRaise(r, kCFFReadNoMemory);
  FontDictInit(CFFFontDict(r, fd));
  CFFFontDictExtra* extra = CFFExtra(r, fd);
  *extra = CFFFontDictExtra{};
  GrowArrayInit(r->common.arrays, &extra->subrs, 64, 256, false);
  // -1 means that LocalSubrs has not yet settled where this dictionary's table comes from; later
  // it holds the fd that owns the table.
  extra->subrsFrom = -1;
  extra->privateOffset = extra->privateEnd = extra->subrsOffset = kCFFNoOffset;
  // Appending may move the array, so the descriptor's pointer and count are refreshed after each
  // addition.
  r->desc.fdArray = static_cast<FontDictRec*>(r->fontDicts.data);
  r->desc.fdCount = r->fontDicts.count;
  return fd;
}

void ParsePrivate(CFFReaderCtx* r, int32_t fd) {
  const CFFFontDictExtra* extra = CFFExtra(r, fd);
  // AddFontDict starts privateOffset at kCFFNoOffset, so a dictionary for which no Private DICT
  // was recorded is refused here.
  if (extra->privateOffset == kCFFNoOffset) CFFRaise(r, kCFFReadPrivateMissing);
  CFFParseDict(r, extra->privateOffset, extra->privateEnd, kCFFDictPrivate, fd);
}

void ReadFontDicts(CFFReaderCtx* r) {
  if (r->fdArray == kCFFNoOffset) CFFRaise(r, kCFFReadFDArrayMissing);
  r->fdArrayIndex = CFFReadIndex(r, r->fdArray);
  // Drops the entry that ReadTopDict added for the Top DICT, so that fd 0 is the first element of
  // the FDArray, as FDSelect numbers them.
  DropFontDicts(r);
  for (int32_t i = 0; i < r->fdArrayIndex.count; ++i) {
    const int32_t fd = AddFontDict(r);
    int64_t begin, end;
    CFFIndexElement(r, r->fdArrayIndex, i, &begin, &end);
    CFFParseDict(r, begin, end, kCFFDictFont, fd);
    ParsePrivate(r, fd);
  }
}

// The interpreter's transform of a CID-keyed font's dictionary: its matrix (else the default),
// then the top-level matrix, scaled back to units per em.
void SetCIDTransform(CFFReaderCtx* r, int32_t fd) {
  static const float kDefault[6] = {0.001f, 0, 0, 0.001f, 0, 0};
  const FontDictRec* dict = CFFFontDict(r, fd);
  const float* a = dict->FontMatrix.cnt == 6 ? dict->FontMatrix.array : kDefault;
  double m[6];
  std::copy(a, a + 6, m);
  if (r->desc.cid_FontMatrix.cnt == 6) {
    const float* b = r->desc.cid_FontMatrix.array;
    // Points go through the dictionary's matrix first and the top-level one second, which is why
    // b's translation is added unscaled. The products are kept in double and rounded to float
    // once, at the end.
    const double c[6] = {m[0] * b[0] + m[1] * b[2],        m[0] * b[1] + m[1] * b[3],
                         m[2] * b[0] + m[3] * b[2],        m[2] * b[1] + m[3] * b[3],
                         m[4] * b[0] + m[5] * b[2] + b[4], m[4] * b[1] + m[5] * b[3] + b[5]};
    std::copy(c, c + 6, m);
  }
  CFFFontDictExtra* extra = CFFExtra(r, fd);
  extra->useMatrix = true;
  // Scaling by units per em turns the usual 0.001 at 1000 units into 1. The clamp comes before the
  // cast because converting a double outside float's range is undefined.
  for (int i = 0; i < 6; ++i)
    extra->matrix[i] = static_cast<float>(
        std::clamp(m[i] * r->desc.unitsPerEm, -double(FLT_MAX), double(FLT_MAX)));
}

// ---- Glyph tables ------------------------------------------------------------------------------

GlyphInfo* Glyph(CFFReaderCtx* r, int32_t gid) { return GrowArrayAt<GlyphInfo>(&r->glyphs, gid); }

void ReadCharStrings(CFFReaderCtx* r) {
  if (r->charStrings == kCFFNoOffset) CFFRaise(r, kCFFReadCharStringsMissing);
  r->charStringsIndex = CFFReadIndex(r, r->charStrings);
  const bool cid = (r->flags & kCFFReadCIDKeyed) != 0;
  // The CharStrings INDEX sets the number of glyphs, at most 65535 as its count is 16 bits wide.
  // The glyph array was emptied by ResetFont, so each record's index equals its gid.
  for (int32_t gid = 0; gid < r->charStringsIndex.count; ++gid) {
    int64_t begin, end;
    CFFIndexElement(r, r->charStringsIndex, gid, &begin, &end);
    // A charstring needs at least one byte, although CFFIndexElement itself lets empty elements
    // through.
    if (end - begin < 1) CFFRaise(r, kCFFReadIndexOffsets);
    const int32_t index = GrowArrayNextIndex(&r->glyphs, sizeof(GlyphInfo));
    if (index < 0) CFFRaise(r, kCFFReadNoMemory);
    GlyphInfo* g = Glyph(r, index);
    GlyphInfoInit(g);
    g->tag = static_cast<uint16_t>(gid);
    // This flag has to be in place before ReadCharset runs, since SetGlyphId decides by it whether
    // an id is a CID or a SID.
    if (cid) g->flags |= kGlyphByCID;
    g->sup.begin = static_cast<int32_t>(begin);
    g->sup.end = static_cast<int32_t>(end);
  }
}

void SetGlyphId(CFFReaderCtx* r, int32_t gid, int32_t id) {
  GlyphInfo* g = Glyph(r, gid);
  // In a CID-keyed font the charset value is the CID itself, with no name to look up and no entry
  // in stdCodeMap.
  if (g->flags & kGlyphByCID) {
    g->cid = static_cast<uint16_t>(id);
    return;
  }
  g->gname = FontString{CFFStringText(r, id), id};
  // The standard encoding uses only SIDs below 150. The map serves StandardGlyphOffset, and when
  // two glyphs carry the same name the first keeps the code.
  if (id < 150) {
    const int32_t code = CFFStandardCode(id);
    if (code >= 0 && r->stdCodeMap[code] == 0xFFFF)
      r->stdCodeMap[code] = static_cast<uint16_t>(gid);
  }
}

void ReadCharset(CFFReaderCtx* r) {
  const int32_t n = r->glyphs.count;
  // Glyph 0 is not stored in a charset; it is given id 0 here, and the loops below start at glyph
  // 1.
  if (n > 0) SetGlyphId(r, 0, 0);
  // The values 0 to 2 select a predefined charset instead of a position in the source. Glyphs past
  // the end of its table keep their initial identity, and charsetEnd stays kCFFNoOffset.
  if (r->charset >= 0 && r->charset <= 2) {
    const CFFCharsetTable table = CFFPredefinedCharset(static_cast<int32_t>(r->charset));
    for (int32_t gid = 1; gid < n && gid < table.count; ++gid) SetGlyphId(r, gid, table.sids[gid]);
    return;
  }
  int64_t at = r->charset;
  const uint8_t format = Card8(r, at++);
  if (format > 2) CFFRaise(r, kCFFReadCharsetFormat);
  for (int32_t gid = 1; gid < n;) {
    if (format == 0) {
      SetGlyphId(r, gid++, Card16(r, at));
      at += 2;
      continue;
    }
    const int32_t first = Card16(r, at);
    // left does not count the first glyph, hence the <= in the loop: first 34 with left 25 names
    // 26 glyphs, 34 to 59. Formats 1 and 2 differ only in the width of left, giving records of 3
    // or 4 bytes.
    const int32_t left = format == 1 ? Card8(r, at + 2) : Card16(r, at + 2);
    at += format == 1 ? 3 : 4;
    for (int32_t i = 0; i <= left && gid < n; ++i) SetGlyphId(r, gid++, first + i);
  }
  r->charsetEnd = at;
}

GlyphCode* NewCode(CFFReaderCtx* r) {
  // Nodes are allocated a chunk at a time and handed out from a free list. Single nodes are not
  // freed; the chunks stay linked in codeChunks for later fonts until CFFReaderFree.
  if (r->freeCodes == nullptr) {
    auto* chunk = static_cast<CFFCodeChunk*>(ToolkitAlloc(&r->common, sizeof(CFFCodeChunk)));
    chunk->next = r->codeChunks;
    r->codeChunks = chunk;
    for (GlyphCode& node : chunk->nodes) {
      node.next = r->freeCodes;
      r->freeCodes = &node;
    }
  }
  GlyphCode* node = r->freeCodes;
  r->freeCodes = node->next;
  return node;
}

void AddCode(CFFReaderCtx* r, GlyphInfo* g, int32_t code) {
  // A code of -1 means the glyph has none yet, so the first code goes into the record itself and
  // needs no node. Further codes are appended at the tail, which keeps them in the order read.
  if (g->encoding.code == -1) {
    g->encoding.code = code;
    return;
  }
  GlyphCode* node = NewCode(r);
  node->code = code;
  node->next = nullptr;
  GlyphCode** tail = &g->encoding.next;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  r->flags |= kCFFReadMultipleCodes;
}

void ReadEncoding(CFFReaderCtx* r) {
  const int32_t n = r->glyphs.count;
  // The values 0 and 1 stand for the predefined Standard and Expert encodings. Codes are found
  // from each glyph's SID, so ReadCharset must have run before.
  if (r->encoding == 0 || r->encoding == 1) {
    for (int32_t gid = 1; gid < n; ++gid) {
      GlyphInfo* g = Glyph(r, gid);
      const int32_t sid = g->gname.sid;
      const int32_t code =
          r->encoding == 0 ? CFFStandardCode(sid) : (sid < 379 ? CFFExpertCode(sid) : -1);
      if (code >= 0) AddCode(r, g, code);
    }
    return;
  }
  int64_t at = r->encoding;
  const uint8_t format = Card8(r, at++);
  if ((format & 0x7F) > 1) CFFRaise(r, kCFFReadEncodingFormat);
  // Glyph 0 has no place in the stored codes, so the first one belongs to glyph 1.
  int32_t gid = 1;
  // Codes and ranges stop at the last glyph; supplements follow all of them.
  if ((format & 0x7F) == 0) {
    const int32_t count = Card8(r, at++);
    for (int32_t i = 0; i < count && gid < n; ++i) AddCode(r, Glyph(r, gid++), Card8(r, at + i));
    // Steps over the whole array even if the loop stopped early: with 200 codes and 100 glyphs, 99
    // are assigned but at still moves by 200, to where the supplements begin.
    at += count;
  } else {
    const int32_t ranges = Card8(r, at++);
    for (int32_t i = 0; i < ranges && gid < n; ++i) {
      // Each range gives consecutive codes to consecutive glyphs: first 65 with left 2 assigns 65,
      // 66 and 67 to the next three.
      const int32_t first = Card8(r, at + 2 * i);
      const int32_t left = Card8(r, at + 2 * i + 1);
      // A range running past code 255 still covers its glyphs, which get no code there.
      for (int32_t k = 0; k <= left && gid < n; ++k, ++gid)
        if (first + k <= 255) AddCode(r, Glyph(r, gid), first + k);
    }
    at += 2 * ranges;
  }
  // The high bit of the format announces supplements, three bytes each: a code and the SID of the
  // glyph that gets it. They usually add a second code to a glyph already encoded, and a SID that
  // no glyph carries is an error.
  if (format & 0x80) {
    const int32_t count = Card8(r, at++);
    for (int32_t i = 0; i < count; ++i, at += 3) {
      const int32_t code = Card8(r, at);
      const int32_t sid = Card16(r, at + 1);
      int32_t found = -1;
      for (int32_t g = 0; g < n && found < 0; ++g)
        if (Glyph(r, g)->gname.sid == sid) found = g;
      if (found < 0) CFFRaise(r, kCFFReadSupplement);
      AddCode(r, Glyph(r, found), code);
    }
  }
  r->encodingEnd = at;
}

void SetFD(CFFReaderCtx* r, int32_t gid, int32_t fd) {
  // Begin and ParseGlyph index the dictionaries by iFD without a check of their own, so a number
  // out of range has to be stopped here.
  if (fd >= r->fontDicts.count) CFFRaise(r, kCFFReadFDSelectFormat);
  Glyph(r, gid)->iFD = static_cast<uint8_t>(fd);
}

void ReadFDSelect(CFFReaderCtx* r) {
  if (r->fdSelect == kCFFNoOffset) CFFRaise(r, kCFFReadFDSelectMissing);
  const int32_t n = r->glyphs.count;
  int64_t at = r->fdSelect;
  const uint8_t format = Card8(r, at++);
  if (format == 0) {
    // Unlike the charset and the Encoding, FDSelect has an entry for glyph 0 as well.
    for (int32_t gid = 0; gid < n; ++gid) SetFD(r, gid, Card8(r, at++));
  } else if (format == 3) {
    const int32_t ranges = Card16(r, at);
    at += 2;
    int32_t covered = 0;
    for (int32_t i = 0; i < ranges && covered < n; ++i, at += 3) {
      const int32_t first = Card16(r, at);
      const int32_t fd = Card8(r, at + 2);
      const int32_t next = Card16(r, at + 3);  // the next range's first glyph, or the sentinel
      // Ranges must start at glyph 0 and join without a gap. If the first one runs from 0 to next
      // = 100, covered becomes 100 and the second has to begin at 100.
      if (first != covered || next < first) CFFRaise(r, kCFFReadFDSelectFormat);
      for (int32_t gid = first; gid < next && gid < n; ++gid) SetFD(r, gid, fd);
      covered = next;
    }
    // Too few ranges would leave the last glyphs on a dictionary nobody chose for them.
    if (covered < n) CFFRaise(r, kCFFReadFDSelectFormat);
    at += 2;
  } else {
    CFFRaise(r, kCFFReadFDSelectFormat);
  }
  r->fdSelectEnd = at;
}

// ---- Begin -------------------------------------------------------------------------------------

void ReturnCodes(CFFReaderCtx* r) {
  // The free list is rebuilt from the chunks, so nodes in use are reclaimed without walking each
  // glyph's codes. The glyphs' links are then cleared because they would lead into free nodes; the
  // first code, kept in the record, survives.
  r->freeCodes = nullptr;
  for (CFFCodeChunk* chunk = r->codeChunks; chunk != nullptr; chunk = chunk->next)
    for (GlyphCode& node : chunk->nodes) {
      node.next = r->freeCodes;
      r->freeCodes = &node;
    }
  for (int32_t gid = 0; gid < r->glyphs.count; ++gid) Glyph(r, gid)->encoding.next = nullptr;
}

void ResetFont(CFFReaderCtx* r, uint32_t flags, int32_t origin) {
  ReturnCodes(r);
  // Masking with kCFFReadClientFlags drops the bits that reading the previous font set, such as
  // kCFFReadMultipleCodes.
  r->flags = flags & kCFFReadClientFlags;
  // Stays false until CFFReaderBeginFont has finished, so Iterate does nothing after a begin that
  // failed.
  r->begun = false;
  FontDescInit(&r->desc);
  DropFontDicts(r);
  r->glyphs.count = 0;
  r->strings.count = r->stringStarts.count = r->postScript.count = 0;
  r->gsubrs.count = 0;
  std::fill(std::begin(r->stdCodeMap), std::end(r->stdCodeMap), 0xFFFF);
  r->origin = origin;
  // Zero is a valid default for these two, the Standard encoding and the first predefined charset.
  // The offsets below have no default, and kCFFNoOffset lets the later steps report them as
  // missing.
  r->encoding = 0;
  r->charset = 0;
  r->charStrings = r->fdArray = r->fdSelect = kCFFNoOffset;
  r->encodingEnd = r->charsetEnd = r->fdSelectEnd = kCFFNoOffset;
  r->topMatrixSeen = false;
  r->nameIndex = r->topIndex = r->stringIndex = r->gsubrIndex = r->charStringsIndex =
      r->fdArrayIndex = CFFIndex{};
}

// The sfnt step: an OTTO font moves the origin to its CFF table and may give the FSType.
void ReadSfnt(CFFReaderCtx* r) {
  SfntReaderEnd(r->sfnt);
  uint32_t version = 0;
  const int32_t result =
      SfntReaderRead(r->sfnt, r->source, static_cast<uint32_t>(r->origin), &version);
  // The sfnt reader was given the same source stream and may have moved it, so the buffered
  // position can no longer be relied on.
  CFFDropBuffer(r);
  // An unknown version is not an error: the data may be a bare CFF font at the origin, and
  // ReadHeader decides that by the major version.
  if (result == kSfntErrVersion) return;
  if (result != kSfntOK) CFFRaise(r, kCFFReadSfnt);
  if (version != SfntTag("OTTO")) CFFRaise(r, kCFFReadNotCFF);
  const SfntTableEntry* cff = SfntFindTable(r->sfnt, SfntTag("CFF "));
  if (cff == nullptr) CFFRaise(r, kCFFReadCFFTableMissing);
  r->origin = cff->offset;
  const SfntTableEntry* os2 = SfntFindTable(r->sfnt, SfntTag("OS/2"));
  const SfntTableEntry* sing = SfntFindTable(r->sfnt, SfntTag("SING"));
  // The field takes bytes 8 and 9 of the table, so the length must be at least 10.
  if (os2 != nullptr && os2->length >= 10) r->desc.FSType = Card16(r, int64_t(os2->offset) + 8);
  // A SING table counts only when there is no name table; its FSType, at bytes 6 and 7, then
  // replaces the one from OS/2.
  if (sing != nullptr && SfntFindTable(r->sfnt, SfntTag("name")) == nullptr) {
    if (sing->length >= 8) r->desc.FSType = Card16(r, int64_t(sing->offset) + 6);
    r->desc.flags |= kFontDescSingleGlyph;
  }
}

void ReadHeader(CFFReaderCtx* r) {
  uint8_t header[4];
  CFFReadBytes(r, r->origin, header, 4);
  r->major = header[0];
  r->minor = header[1];
  r->headerSize = header[2];
  r->offSize = header[3];
  if (r->major != 1) CFFRaise(r, kCFFReadNotCFF);
  // The header's own size is used instead of 4, so a longer header is stepped over. The four
  // INDEXes follow one another with no stored positions, and each can be found only from the end
  // of the one before.
  r->nameIndex = CFFReadIndex(r, r->origin + r->headerSize);
  r->topIndex = CFFReadIndex(r, r->nameIndex.end);
  r->stringIndex = CFFReadIndex(r, r->topIndex.end);
  r->gsubrIndex = CFFReadIndex(r, r->stringIndex.end);
  if (r->nameIndex.count != 1) CFFRaise(r, kCFFReadFontSet);
}

void ReadGlobalSubrs(CFFReaderCtx* r) {
  // Only the start of each subroutine is kept, as a source position; the code itself stays in the
  // stream for the interpreter to read.
  Reserve(r, &r->gsubrs, sizeof(int32_t), r->gsubrIndex.count);
  for (int32_t i = 0; i < r->gsubrIndex.count; ++i) {
    int64_t begin, end;
    CFFIndexElement(r, r->gsubrIndex, i, &begin, &end);
    *GrowArrayAt<int32_t>(&r->gsubrs, i) = static_cast<int32_t>(begin);
  }
}

void ReadTopDict(CFFReaderCtx* r) {
  int64_t begin, end;
  CFFIndexElement(r, r->topIndex, 0, &begin, &end);
  // The Top DICT is parsed into dictionary 0. In a name-keyed font this remains the only one,
  // while in a CID-keyed font ReadFontDicts replaces it.
  AddFontDict(r);
  CFFParseDict(r, begin, end, kCFFDictTop, 0);
  FontDesc* d = &r->desc;
  if (r->flags & kCFFReadCIDKeyed) {
    // The top-level matrix goes to the descriptor, not to a dictionary. unitsPerEm must be set
    // before SetCIDTransform, which scales by it.
    if (r->topMatrixSeen) {
      d->unitsPerEm = CFFUnitsPerEm(r, r->topMatrix);
      d->cid_FontMatrix.cnt = 6;
      std::copy(r->topMatrix, r->topMatrix + 6, d->cid_FontMatrix.array);
    }
    ReadFontDicts(r);
    // AddFontDict last set the count for the Top DICT's entry, so an empty FDArray would otherwise
    // leave it at 1.
    d->fdCount = r->fontDicts.count;
    d->cid_CIDFontName = FontString{FontName(r), -1};
    d->sourceKind = 3;
    d->flags |= kFontDescCID;
    if (r->flags & kCFFReadCIDMatrix)
      for (int32_t fd = 0; fd < r->fontDicts.count; ++fd) SetCIDTransform(r, fd);
  } else {
    if (r->topMatrixSeen) CFFSetFontDictMatrix(r, 0, r->topMatrix);
    ParsePrivate(r, 0);
    CFFFontDict(r, 0)->FontName = FontString{FontName(r), -1};
    d->sourceKind = 2;
  }
}

void ReportFinding(FontCheckReporter* reporter, int32_t code, int32_t fd) {
  auto* r = static_cast<CFFReaderCtx*>(reporter->ctx);
  // A negative fd marks a finding about the whole font. Findings are written as messages and do
  // not stop the begin.
  if (fd < 0)
    ToolkitMessage(&r->common, "%s (ignored)", CheckerErrorText(code));
  else
    ToolkitMessage(&r->common, "%s FD[%d] (ignored)", CheckerErrorText(code), fd);
}

void Begin(CFFReaderCtx* r) {
  ToolkitStreamProcs* stm = &r->common.stm;
  r->source = stm->OpenStream(stm, kToolkitStreamCFFSource, 0);
  if (r->source == nullptr) CFFRaise(r, kCFFReadSource);
  // Must come before ReadHeader, as it may move the origin to the CFF table inside an OpenType
  // font.
  ReadSfnt(r);
  ReadHeader(r);
  // The string store has to be filled before ReadTopDict takes the font name from it and
  // ReadCharset resolves SIDs to text.
  ReadStrings(r);
  ReadTopDict(r);
  ReadGlobalSubrs(r);
  // Creates the glyph records; the charset, FDSelect and Encoding steps after it only fill them
  // in.
  ReadCharStrings(r);
  ReadCharset(r);
  if (r->flags & kCFFReadCIDKeyed)
    ReadFDSelect(r);
  else
    ReadEncoding(r);
  // The language group belongs to the dictionary a glyph uses, so this waits until FDSelect has
  // set iFD.
  for (int32_t gid = 0; gid < r->glyphs.count; ++gid) {
    GlyphInfo* g = Glyph(r, gid);
    if (CFFFontDict(r, g->iFD)->Private.LanguageGroup == 1) g->flags |= kGlyphLanguageGroup1;
  }
  for (int32_t fd = 0; fd < r->fontDicts.count; ++fd)
    if (!(CFFExtra(r, fd)->flags & kCFFBlueValuesSeen))
      ToolkitMessage(&r->common, "/BlueValues missing: FD[%ld]", long(fd));
  FontCheckReporter reporter{r, ReportFinding};
  FontDescCheck(&r->desc, r->common.messages != nullptr ? &reporter : nullptr);
}

// ---- Glyph iteration ---------------------------------------------------------------------------

// The local subroutine offsets of a font dictionary, read when a glyph first needs them; a
// dictionary with the Subrs INDEX of an earlier one shares its table.
T2SubrTable LocalSubrs(CFFReaderCtx* r, int32_t fd) {
  CFFFontDictExtra* extra = CFFExtra(r, fd);
  if (extra->subrsOffset == kCFFNoOffset) return T2SubrTable{0, nullptr};
  if (extra->subrsFrom < 0) {
    // Only a dictionary that owns its table, with subrsFrom equal to its own fd, may lend it, so
    // one step always reaches the data. If dictionaries 0 and 3 both give offset 5000 and 0 was
    // used first, 3 gets subrsFrom = 0 and the INDEX is not read again.
    for (int32_t other = 0; other < r->fdExtras.count && extra->subrsFrom < 0; ++other) {
      const CFFFontDictExtra* o = CFFExtra(r, other);
      if (other != fd && o->subrsFrom == other && o->subrsOffset == extra->subrsOffset)
        extra->subrsFrom = other;
    }
  }
  if (extra->subrsFrom < 0) {
    const CFFIndex index = CFFReadIndex(r, extra->subrsOffset);
    Reserve(r, &extra->subrs, sizeof(int32_t), index.count);
    for (int32_t i = 0; i < index.count; ++i) {
      int64_t begin, end;
      CFFIndexElement(r, index, i, &begin, &end);
      *GrowArrayAt<int32_t>(&extra->subrs, i) = static_cast<int32_t>(begin);
    }
    // Set only once the table is complete; after an error halfway it is still -1, and the next
    // glyph that needs the table reads it afresh.
    extra->subrsFrom = fd;
  }
  const GrowArray& table = CFFExtra(r, extra->subrsFrom)->subrs;
  return T2SubrTable{table.count, static_cast<const int32_t*>(table.data)};
}

int32_t StandardGlyphOffset(void* ctx, int32_t code) {
  auto* r = static_cast<CFFReaderCtx*>(ctx);
  // The interpreter asks by standard code for the start of another glyph's charstring; -1 tells it
  // that the font has no such glyph.
  if (code < 0 || code > 255 || r->stdCodeMap[code] == 0xFFFF) return -1;
  return Glyph(r, r->stdCodeMap[code])->sup.begin;
}

void ParseGlyph(CFFReaderCtx* r, GlyphInfo* g, GlyphCallbacks* cb, bool widthOnly) {
  const CFFFontDictExtra* extra = CFFExtra(r, g->iFD);
  T2Params params{};
  params.flags = (r->flags & kCFFReadFlatten ? kT2Flatten : 0u) | (widthOnly ? kT2WidthOnly : 0u);
  params.stream = r->source;
  params.stm = &r->common.stm;
  params.subrs = LocalSubrs(r, g->iFD);
  params.gsubrs = T2SubrTable{r->gsubrs.count, static_cast<const int32_t*>(r->gsubrs.data)};
  params.defaultWidthX = extra->defaultWidthX;
  params.nominalWidthX = extra->nominalWidthX;
  params.getStdEncGlyphOffset = StandardGlyphOffset;
  params.stdEncCtx = r;
  // With the other entries zeroed by params{}, this makes an identity matrix for fonts without a
  // transform of their own.
  params.matrix[0] = params.matrix[3] = 1;
  if (extra->useMatrix) {
    params.flags |= kT2UseMatrix;
    std::copy(extra->matrix, extra->matrix + 6, params.matrix);
  }
  // T2Parse reads the same source through the same procedures. The window is dropped before the
  // call and again after it, or Fill could skip a seek that the moved stream position needs.
  CFFDropBuffer(r);
  const int32_t result = T2Parse(g->sup.begin, &params, cb);
  CFFDropBuffer(r);
  if (result == kT2OK) return;
  // The message names the glyph by CID or by name, then the raise ends the whole iteration, not
  // just this glyph.
  if (g->flags & kGlyphByCID)
    ToolkitMessage(&r->common, " %s <cid-%hu>", T2ErrorText(result), g->cid);
  else
    ToolkitMessage(&r->common, " %s <%s>", T2ErrorText(result),
                   g->gname.ptr != nullptr ? g->gname.ptr : "");
  CFFRaise(r, kCFFReadCharstring);
}

void Iterate(CFFReaderCtx* r, GlyphCallbacks* cb) {
  if (!r->begun) return;
  for (int32_t gid = 0; gid < r->glyphs.count; ++gid) {
    GlyphInfo* g = Glyph(r, gid);
    cb->info = g;
    // Without a Begin callback each glyph is parsed in full. A skipped glyph gets neither the
    // parsed flag nor an End call, and a value outside the four known decisions ends the iteration
    // as a client failure.
    const int decision = cb->Begin != nullptr ? cb->Begin(cb, g) : kGlyphParse;
    if (decision == kGlyphSkip) continue;
    if (decision == kGlyphQuit) CFFRaise(r, kCFFReadClientQuit);
    if (decision != kGlyphParse && decision != kGlyphWidthOnly) CFFRaise(r, kCFFReadClientFailed);
    // Set before the parse, so a glyph whose charstring fails carries the flag too.
    g->flags |= kGlyphParsed;
    ParseGlyph(r, g, cb, decision == kGlyphWidthOnly);
    if (cb->End != nullptr) cb->End(cb);
  }
}

void CloseSource(CFFReaderCtx* r, bool report) {
  if (r->source == nullptr) return;
  SfntReaderEnd(r->sfnt);
  ToolkitStreamProcs* stm = &r->common.stm;
  const int32_t closed = stm->CloseStream(stm, r->source);
  // Cleared before a failed close can raise, so that a later call does not close the same stream
  // twice.
  r->source = nullptr;
  CFFDropBuffer(r);
  if (closed == -1 && report) CFFRaise(r, kCFFReadSource);
}

}  // namespace

// ---- Public operations -------------------------------------------------------------------------

CFFReaderCtx* CFFReaderNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                           int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                           int32_t s5, int32_t s6) {
  if (!ToolkitInterfaceMatches(version, kToolkitCFFReaderVersion, s1, s2, s3, s4, s5, s6))
    return nullptr;
  auto* r = ToolkitContextNew<CFFReaderCtx>(mem, stm);
  if (r == nullptr) return nullptr;
  if (ToolkitCommonNew(&r->common, mem, stm, kCFFReadNoMemory, CFFReaderErrorText) != 0) {
    ToolkitContextFree(&r->common, r);
    return nullptr;
  }
  GrowArrayCtx* arrays = r->common.arrays;
  GrowArrayInit(arrays, &r->fontDicts, 1, 16, false);
  GrowArrayInit(arrays, &r->fdExtras, 1, 16, false);
  GrowArrayInit(arrays, &r->glyphs, 256, 768, false);
  GrowArrayInit(arrays, &r->strings, 1024, 4096, false);
  GrowArrayInit(arrays, &r->stringStarts, 64, 256, false);
  GrowArrayInit(arrays, &r->postScript, 64, 256, false);
  GrowArrayInit(arrays, &r->gsubrs, 64, 256, false);
  r->sfnt = SfntReaderNew(mem, stm, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
  if (r->sfnt == nullptr) {
    ToolkitMessage(&r->common, "%s", CFFReaderErrorText(kCFFReadSfnt));
    // The common state is released before the context that contains it.
    ToolkitCommonRelease(&r->common);
    ToolkitContextFree(&r->common, r);
    return nullptr;
  }
  ToolkitOpenMessages(&r->common, kToolkitStreamCFFReaderMessages);
  return r;
}

int32_t CFFReaderBeginFont(CFFReaderCtx* r, uint32_t flags, int32_t origin, FontDesc** desc) {
  return ToolkitGuard(&r->common, [&] {
    // Closes a font that was left open, without reporting a close error, so a new begin works
    // after one that failed or was not ended.
    CloseSource(r, false);
    ResetFont(r, flags, origin);
    Begin(r);
    r->begun = true;
    // The descriptor belongs to the reader and is overwritten by the next begin.
    if (desc != nullptr) *desc = &r->desc;
  });
}

int32_t CFFReaderIterateGlyphs(CFFReaderCtx* r, GlyphCallbacks* callbacks) {
  return ToolkitGuard(&r->common, [&] { Iterate(r, callbacks); });
}

int32_t CFFReaderEndFont(CFFReaderCtx* r) {
  return ToolkitGuard(&r->common, [&] {
    // Done before closing, so the codes go back to the free list even when the close raises.
    ReturnCodes(r);
    CloseSource(r, true);
  });
}

int32_t CFFReaderFree(CFFReaderCtx* r) {
  if (r == nullptr) return 0;
  // The guard catches an error raised while closing, and its result is ignored so that the rest is
  // still freed.
  ToolkitGuard(&r->common, [&] { CloseSource(r, false); });
  SfntReaderFree(r->sfnt);
  for (CFFCodeChunk* chunk = r->codeChunks; chunk != nullptr;) {
    CFFCodeChunk* next = chunk->next;
    ToolkitFree(&r->common, chunk);
    chunk = next;
  }
  // The subroutine tables are reachable only through fdExtras, so they go before that array does.
  DropFontDicts(r);
  for (GrowArray* a : {&r->fontDicts, &r->fdExtras, &r->glyphs, &r->strings, &r->stringStarts,
                       &r->postScript, &r->gsubrs})
    GrowArrayFree(a);
  // The message stream is closed while the stream procedures in common are still there; the
  // context itself goes last.
  if (r->common.messages != nullptr) r->common.stm.CloseStream(&r->common.stm, r->common.messages);
  ToolkitCommonRelease(&r->common);
  ToolkitContextFree(&r->common, r);
  return 0;
}
