// The TrueType writer: table records for the sfnt writer, glyph data and locations of merged
// subsets, merged character maps, and names of programs written under a new name.
#include "fonts/programs/tt_write.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/core/as_strings.h"

namespace {

// Builds a TrueType program either by merging two subsets or by renaming one. The constructors
// register one record per table with the sfnt writer, and Finish drives that writer to the
// destination. The writer comes back through WriteTable, which picks a method by tag; tables
// without a method of their own are copied as they are. Glyph data has to be written before
// locations, because WriteGlyphs leaves either the program it copied from or a newly built
// location array for WriteLocations to use. A nonzero result from a table method fails its table.
constexpr ASUns32 kTagCmap = SfntTag("cmap");
constexpr ASUns32 kTagGlyf = SfntTag("glyf");
constexpr ASUns32 kTagLoca = SfntTag("loca");
constexpr ASUns32 kTagName = SfntTag("name");

// Short locations count half offsets in 16 bits.
constexpr ASUns32 kShortLocationLimit = 0x1FFFE;

// Keeps the low 16 bits of v, high byte first; callers check the range beforehand wherever a cut
// value would matter.
void Put16(std::vector<ASUns8>& out, ASUns32 v) {
  out.push_back(static_cast<ASUns8>(v >> 8));
  out.push_back(static_cast<ASUns8>(v));
}
void Put32(std::vector<ASUns8>& out, ASUns32 v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

bool WriteAll(ToolkitStreamProcs* stm, ToolkitStream h, const std::vector<ASUns8>& bytes) {
  return bytes.empty() || stm->WriteStream(stm, h, bytes.size(),
                                           reinterpret_cast<const char*>(bytes.data())) ==
                              bytes.size();
}

TTFWrite* Writer(SfntTableRec* table) { return static_cast<TTFWrite*>(table->client); }

// Leaves omit at 0 for each table, so which tables are written is settled by what the constructors
// add.
int32_t PrepareTable(SfntTableRec*, int32_t* omit) {
  *omit = 0;
  return 0;
}

int32_t WriteTable(SfntTableRec* table, ToolkitStreamProcs* stm, ToolkitStream h,
                   int32_t* supplied, uint32_t* checksum) {
  TTFWrite* self = Writer(table);
  ASInt32 result = -1;
  // Nothing may unwind through the toolkit: a raise fails this table.
  const ASErrorCode err = ASCatchToCode([&] {
    switch (table->tag) {
      case kTagGlyf:
        result = self->WriteGlyphs(stm, h);
        break;
      case kTagLoca:
        result = self->WriteLocations(stm, h);
        break;
      case kTagCmap:
        result = self->WriteCmap(stm, h);
        break;
      case kTagName:
        result = self->WriteNames(stm, h);
        break;
      default:
        // Only copied tables can report a checksum: their bytes are unchanged, so the one in the
        // source directory is handed on.
        result = self->WriteCopy(table->tag, stm, h, supplied, checksum);
        break;
    }
  });
  return err != 0 ? -1 : result;
}

bool NonEmpty(TTFRead* program, ASUns32 tag) {
  return program != nullptr && program->TableLength(tag) != 0;
}

// The first map's entries, then the second's with a glyph, overwriting.
TTCodeMap MergeMaps(const TTCodeMap* a, const TTCodeMap* b) {
  TTCodeMap merged;
  if (a != nullptr) merged = *a;
  // Either map may be null. With code 65 at glyph 36 in the first map and at 0 in the second, 36
  // stays: a subset that lacks a glyph must not hide the other's.
  if (b != nullptr)
    for (const auto& [code, glyph] : *b)
      if (glyph != 0) merged[code] = glyph;
  return merged;
}

}  // namespace

// ---- Format 4 subtables ------------------------------------------------------------------------

bool TTFormat4Subtable::Build(const TTCodeMap& map) {
  // Cuts the map into runs where code and glyph both rise by one, so that a single delta serves
  // the whole run. For 65→36, 66→37, 68→38 the segments are 65–66 with delta -29 (stored as 65507)
  // and 68–68 with delta -30 (65506). The lists are cleared first, so a subtable can be built
  // again.
  endCode.clear();
  startCode.clear();
  idDelta.clear();
  // Needed for the first entry: a map starting with code 1 at glyph 1 would otherwise look like a
  // continuation of the zeroed previous values and reach for the back of an empty list.
  bool open = false;
  ASUns32 previousCode = 0, previousGlyph = 0;
  for (const auto& [code, glyph] : map) {
    // 0xFFFF belongs to the closing segment.
    if (glyph == 0 || code == 0xFFFF) {
      open = false;
      continue;
    }
    if (open && code == previousCode + 1 && glyph == previousGlyph + 1) {
      endCode.back() = code;
    } else {
      startCode.push_back(code);
      endCode.push_back(code);
      // The delta works modulo 65536, so a glyph below its code wraps here and wraps back when a
      // reader adds the code.
      idDelta.push_back(static_cast<ASUns16>(glyph - code));
      open = true;
    }
    previousCode = code;
    previousGlyph = glyph;
  }
  startCode.push_back(0xFFFF);
  endCode.push_back(0xFFFF);
  // 0xFFFF plus 1 wraps to glyph 0, so the closing segment maps its code to the missing glyph.
  idDelta.push_back(1);
  const size_t segments = startCode.size();
  // 14 header bytes, 2 of padding and four 16-bit arrays. At most 8189 segments fit, the closing
  // one included: 16 + 8 × 8189 = 65528, while one more gives 65536.
  if (16 + 8 * segments > 0xFFFF) return false;
  segCount = static_cast<ASUns16>(segments);
  length = static_cast<ASUns16>(16 + 8 * segments);
  segCountX2 = static_cast<ASUns16>(2 * segments);
  // Binary search hints from the largest power of two not above the segment count. With 5 segments
  // entrySelector is 2, searchRange 8 and rangeShift 10 - 8 = 2.
  entrySelector = 0;
  while ((2u << entrySelector) <= segments) ++entrySelector;
  searchRange = static_cast<ASUns16>(2u << entrySelector);
  rangeShift = static_cast<ASUns16>(segCountX2 - searchRange);
  return true;
}

// Must emit exactly the number of bytes Build stored in length, since WriteCmap places the next
// subtable by that value.
void TTFormat4Subtable::Serialize(std::vector<ASUns8>& out) const {
  for (ASUns32 v : {format, length, language, segCountX2, searchRange, entrySelector, rangeShift})
    Put16(out, v);
  for (ASUns16 v : endCode) Put16(out, v);
  Put16(out, reservedPad);
  for (ASUns16 v : startCode) Put16(out, v);
  for (ASUns16 v : idDelta) Put16(out, v);
  // The idRangeOffset array: zero tells a reader to find the glyph by idDelta alone, so no glyph
  // array follows.
  for (size_t i = 0; i < segCount; ++i) Put16(out, 0);
}

// ---- The writer --------------------------------------------------------------------------------

bool TTFWrite::Start(PDMFStm* destination) {
  // Created before anything can fail, so that the destructor has the same things to free on each
  // path. A null writer keeps failed at true, and Finish then refuses.
  context = new PDMFUseKVContext(nullptr, destination);
  writer = SfntWriterNew(context->MemProcs(), context->StreamProcs(), 0x10006, 2, 4, 4, 4, 8, 24);
  return writer != nullptr;
}

void TTFWrite::AddTable(ASUns32 tag, int32_t key) {
  SfntTableRec rec{};
  rec.client = this;
  rec.tag = tag;
  rec.PrepareTable = PrepareTable;
  rec.WriteTable = WriteTable;
  // One key serves both orders, so tables are prepared in the same sequence in which they are
  // written.
  rec.prepareOrder = rec.writeOrder = key;
  // A tag added before keeps its first key.
  SfntWriterAddTable(writer, &rec);
}

TTFWrite::TTFWrite(TTFRead* a, TTFRead* b, PDMFStm* destination) : first(a), second(b) {
  if (!Start(destination) || first == nullptr || second == nullptr) return;
  int32_t key = 1;
  // The tables with a method of their own are added before the directories are walked, because the
  // first key given to a tag stands. glyf gets 1 and loca 2, which puts the glyph data ahead of
  // the locations derived from it.
  AddTable(kTagGlyf, key++);
  AddTable(kTagLoca, key++);
  if (NonEmpty(first, kTagCmap) || NonEmpty(second, kTagCmap)) AddTable(kTagCmap, key++);
  if (NonEmpty(first, kTagName) || NonEmpty(second, kTagName)) AddTable(kTagName, key++);
  for (const SfntTableEntry& e : first->Tables()) AddTable(e.tag, key);
  ++key;
  // Tags that the first program also has keep their earlier key; only tables found solely in the
  // second program get this one.
  for (const SfntTableEntry& e : second->Tables()) AddTable(e.tag, key);
  failed = false;
}

TTFWrite::TTFWrite(TTFRead* program, const char* name, PDMFStm* destination) : first(program) {
  if (!Start(destination) || first == nullptr || name == nullptr) return;
  // Set ahead of time because glyf and loca share key 2 here: whichever is written first, the
  // locations are copied from this program.
  glyphSource_ = first;
  newName = ASStrDup(name);
  if (newName == nullptr) ASRaise(kASErrNoMemory);
  if (NonEmpty(first, kTagName)) AddTable(kTagName, 1);
  for (const SfntTableEntry& e : first->Tables()) AddTable(e.tag, 2);
  // The name writer picks the Windows encoding by the program's map.
  first->LoadCmaps();
  failed = false;
}

// The two programs and the destination are borrowed and stay with the caller. The writer goes
// before the context whose memory and stream procs it was given.
TTFWrite::~TTFWrite() {
  SfntWriterFree(writer);
  delete context;
  delete winSubtable;
  delete unicodeSubtable;
  ASFree(newLocations);
  ASFree(newName);
}

// Filling, layout and the final write must run in this order, and the destination is opened only
// once the first two have succeeded. A merged program takes the version of the first one.
bool TTFWrite::Finish() {
  if (failed) return false;
  if (SfntWriterFillTables(writer) != kSfntOK || SfntWriterLayout(writer) != kSfntOK) return false;
  ToolkitStreamProcs* stm = context->StreamProcs();
  ToolkitStream destination = stm->OpenStream(stm, kToolkitStreamSfntDestination, 0);
  if (destination == nullptr) return false;
  return SfntWriterEnd(writer, destination, first->sfntVersion) == kSfntOK;
}

// An absent table counts as success with nothing written, unlike in WriteCopy, where it is an
// error. CopyRange stops at the first short read or write, so a smaller count means failure.
ASInt32 TTFWrite::CopyTable(TTFRead* program, ASUns32 tag, ToolkitStreamProcs* stm,
                            ToolkitStream h) {
  const SfntTableEntry* e = program->FindTable(tag);
  if (e == nullptr) return 0;
  return program->CopyRange(e->offset, e->length, stm, h) == e->length ? 0 : -1;
}

ASInt32 TTFWrite::WriteCopy(ASUns32 tag, ToolkitStreamProcs* stm, ToolkitStream h,
                            int32_t* supplied, uint32_t* checksum) {
  // The first program's copy wins when both have the table. In the renaming writer second is null,
  // so a tag missing from the first fails.
  TTFRead* program = first->FindTable(tag) != nullptr ? first : second;
  const SfntTableEntry* e = program != nullptr ? program->FindTable(tag) : nullptr;
  if (e == nullptr) return -1;
  if (program->CopyRange(e->offset, e->length, stm, h) != e->length) return -1;
  *supplied = 1;
  *checksum = e->checksum;
  return 0;
}

ASInt32 TTFWrite::WriteGlyphs(ToolkitStreamProcs* stm, ToolkitStream h) {
  const bool haveFirst = NonEmpty(first, kTagGlyf);
  const bool haveSecond = NonEmpty(second, kTagGlyf);
  // When at most one program has glyph data, that table is copied whole and its owner remembered;
  // null means a real merge. If neither has any, the first is chosen.
  glyphSource_ = second == nullptr || !haveSecond ? first : !haveFirst ? second : nullptr;
  if (glyphSource_ != nullptr) return CopyTable(glyphSource_, kTagGlyf, stm, h);
  if (!first->LoadLocations() || !second->LoadLocations()) return -1;

  // The result takes its glyph count and location form from the first program. GlyphOffset gives
  // byte offsets for either program, so the second's form need not be the same.
  const ASUns32 count = first->numGlyphs;
  const bool longForm = first->longLocations;
  const size_t entrySize = longForm ? 4 : 2;
  ASFree(newLocations);
  // One entry more than there are glyphs: the last one marks the end of the last glyph.
  newLocations = static_cast<ASUns8*>(ASMalloc((count + 1) * entrySize));
  if (newLocations == nullptr) return -1;
  auto setEntry = [&](ASUns32 i, ASUns32 offset) {
    ASUns8* p = newLocations + i * entrySize;
    // Short entries hold half the byte offset, so offset 16 is stored as 8.
    if (!longForm) offset /= 2;
    if (longForm) {
      *p++ = static_cast<ASUns8>(offset >> 24);
      *p++ = static_cast<ASUns8>(offset >> 16);
    }
    *p++ = static_cast<ASUns8>(offset >> 8);
    *p = static_cast<ASUns8>(offset);
  };
  setEntry(0, 0);
  const SfntTableEntry* glyf1 = first->FindTable(kTagGlyf);
  const SfntTableEntry* glyf2 = second->FindTable(kTagGlyf);
  uint64_t running = 0;
  // Each glyph comes from whichever program has it, and its end becomes the next location. With
  // lengths 10 and 0 for glyph 0, then 0 and 6 for glyph 1, the offsets are 0, 10 and 16.
  for (ASUns32 i = 0; i < count; ++i) {
    const ASUns32 at1 = first->GlyphOffset(i);
    const ASUns32 len1 = first->GlyphOffset(i + 1) - at1;
    ASUns32 at2 = 0, len2 = 0;
    // A second program with fewer glyphs counts as empty for the rest.
    if (i < second->numGlyphs) {
      at2 = second->GlyphOffset(i);
      len2 = second->GlyphOffset(i + 1) - at2;
    }
    // The larger length is the one written: either one length is zero, or both must be equal to
    // get past the check below.
    running += std::max(len1, len2);
    // Short entries past their reach would wrap and point into other glyphs.
    if (running > (longForm ? 0xFFFFFFFFu : kShortLocationLimit)) {
      // Dropped so that WriteLocations finds no array and fails too, instead of writing one filled
      // only in part.
      ASFree(newLocations);
      newLocations = nullptr;
      return -6;
    }
    setEntry(i + 1, static_cast<ASUns32>(running));
    // A glyph present in both must be the same byte for byte; otherwise the merge fails, as one
    // glyph index cannot stand for two outlines.
    if (len1 != 0 && len2 != 0) {
      if (len1 != len2) return -2;
      if (!first->RangesEqual(glyf1->offset + at1, *second, glyf2->offset + at2, len1)) return -3;
      if (first->CopyRange(glyf1->offset + at1, len1, stm, h) != len1) return -4;
    } else if (len1 != 0) {
      if (first->CopyRange(glyf1->offset + at1, len1, stm, h) != len1) return -4;
    } else if (len2 != 0) {
      if (second->CopyRange(glyf2->offset + at2, len2, stm, h) != len2) return -5;
    }
  }
  // Both tables had bytes but no glyph used them. Four zero bytes keep glyf from being empty,
  // while the locations all stay 0.
  if (running == 0) {
    static const char kEmpty[4] = {};
    if (stm->WriteStream(stm, h, 4, kEmpty) != 4) return -4;
  }
  return 0;
}

ASInt32 TTFWrite::WriteLocations(ToolkitStreamProcs* stm, ToolkitStream h) {
  // Locations go with the glyph data they index: copied with it, or built while merging it.
  if (glyphSource_ != nullptr) return CopyTable(glyphSource_, kTagLoca, stm, h);
  // Reached with null when WriteGlyphs has not run or gave up on an overflow.
  if (newLocations == nullptr) return -1;
  const size_t size = (first->numGlyphs + 1u) * (first->longLocations ? 4u : 2u);
  return stm->WriteStream(stm, h, size, reinterpret_cast<const char*>(newLocations)) == size ? 0
                                                                                             : -1;
}

// Copies a whole table when only one program has one or both are identical, which also keeps
// subtables that are not decoded. Otherwise the decoded maps are merged and up to three subtables
// are built anew.
ASInt32 TTFWrite::WriteCmap(ToolkitStreamProcs* stm, ToolkitStream h) {
  const SfntTableEntry* a = first->FindTable(kTagCmap);
  const SfntTableEntry* b = second != nullptr ? second->FindTable(kTagCmap) : nullptr;
  const bool haveFirst = a != nullptr && a->length != 0;
  const bool haveSecond = b != nullptr && b->length != 0;
  if (!haveSecond) return CopyTable(first, kTagCmap, stm, h);
  if (!haveFirst) return CopyTable(second, kTagCmap, stm, h);
  if (a->length == b->length && first->RangesEqual(a->offset, *second, b->offset, a->length))
    return CopyTable(first, kTagCmap, stm, h);
  if (!first->LoadCmaps() || !second->LoadCmaps()) return -1;

  // Either program's kind decides a subtable's form; with neither, it is not written.
  const ASInt32 macKind = first->macKind != 0 ? first->macKind : second->macKind;
  const ASInt32 winKind = first->winKind != 0 ? first->winKind : second->winKind;
  const TTCodeMap mac = MergeMaps(first->macMap.get(), second->macMap.get());
  const TTCodeMap win = MergeMaps(first->winMap.get(), second->winMap.get());
  const bool withUnicode = first->unicodeMap != nullptr || second->unicodeMap != nullptr;

  // Freed before building, so running this method again does not leak the earlier subtables.
  delete unicodeSubtable;
  unicodeSubtable = nullptr;
  delete winSubtable;
  winSubtable = nullptr;
  if (withUnicode) {
    unicodeSubtable = new TTFormat4Subtable;
    if (!unicodeSubtable->Build(MergeMaps(first->unicodeMap.get(), second->unicodeMap.get())))
      return -1;
  }
  if (winKind != 0) {
    winSubtable = new TTFormat4Subtable;
    if (!winSubtable->Build(win)) return -1;
  }

  std::vector<ASUns8> macBytes;
  if (macKind == kTTKindMacByte) {
    // Format 0 has a fixed length: 6 header bytes plus one glyph byte for each of 256 codes, 262
    // in all.
    for (ASUns32 v : {0u, 262u, 0u}) Put16(macBytes, v);
    for (ASUns32 c = 0; c < 256; ++c) {
      const auto it = mac.find(static_cast<ASUns16>(c));
      macBytes.push_back(it != mac.end() ? static_cast<ASUns8>(it->second) : 0);
    }
  } else if (macKind == kTTKindMacTrimmed) {
    // Format 6 stores one glyph for each code between the lowest and highest in use, with 0 in the
    // gaps. Codes 65→3 and 68→5 give low 65, count 4, length 18 and glyphs 3, 0, 0, 5. An empty
    // map gives the 10 header bytes alone.
    ASUns32 low = 0, high = 0;
    bool any = false;
    for (const auto& [code, glyph] : mac) {
      if (glyph == 0) continue;
      if (!any) low = code;
      high = code;
      any = true;
    }
    const ASUns32 count = any ? high - low + 1 : 0;
    if (10 + 2 * count > 0xFFFF) return -1;
    for (ASUns32 v : {6u, 10 + 2 * count, 0u, low, count}) Put16(macBytes, v);
    for (ASUns32 c = low; c < low + count; ++c) {
      const auto it = mac.find(static_cast<ASUns16>(c));
      Put16(macBytes, it != mac.end() ? it->second : 0);
    }
  }

  const ASUns32 numTables = (withUnicode ? 1 : 0) + (macKind != 0 ? 1 : 0) + (winKind != 0 ? 1 : 0);
  std::vector<ASUns8> out;
  Put16(out, 0);
  Put16(out, numTables);
  // Subtables start after the 4-byte header and an 8-byte record each, so at 28 with three of
  // them. Records go out by rising platform (0, 1, 3), and the bodies below must follow in that
  // same order for the offsets to hold.
  ASUns32 offset = 4 + 8 * numTables;
  if (withUnicode) {
    Put16(out, 0);
    Put16(out, 3);
    Put32(out, offset);
    offset += unicodeSubtable->length;
  }
  if (macKind != 0) {
    Put16(out, 1);
    Put16(out, 0);
    Put32(out, offset);
    offset += static_cast<ASUns32>(macBytes.size());
  }
  if (winKind != 0) {
    Put16(out, 3);
    Put16(out, winKind == kTTKindWinSymbol ? 0 : 1);
    Put32(out, offset);
  }
  if (withUnicode) unicodeSubtable->Serialize(out);
  out.insert(out.end(), macBytes.begin(), macBytes.end());
  if (winKind != 0) winSubtable->Serialize(out);
  return WriteAll(stm, h, out) ? 0 : -1;
}

ASInt32 TTFWrite::WriteNames(ToolkitStreamProcs* stm, ToolkitStream h) {
  if (newName != nullptr) return WriteNewNames(stm, h);
  auto usable = [](TTFRead* p) { return p->TableLength(kTagName) > 11; };
  TTFRead* source = first;
  // Name tables are never merged: the one with more records is copied whole, and a tie stays with
  // the first. When only one is usable, that one is taken.
  if (usable(first) && usable(second)) {
    if (!first->LoadNames() || !second->LoadNames()) return -1;
    const ASInt32 a = first->names != nullptr ? first->names->recordCount : 0;
    const ASInt32 b = second->names != nullptr ? second->names->recordCount : 0;
    if (b > a) source = second;
  } else if (!usable(first) && (usable(second) || !NonEmpty(first, kTagName))) {
    source = second;
  }
  return CopyTable(source, kTagName, stm, h);
}

ASInt32 TTFWrite::WriteNewNames(ToolkitStreamProcs* stm, ToolkitStream h) {
  if (!first->LoadNames()) return -1;
  const size_t nameLength = std::strlen(newName);
  // The two-byte form has to fit a 16-bit record length, which allows names of up to 32767 bytes.
  if (2 * nameLength > 0xFFFF) return -1;
  // The family is the part before the first hyphen: "Sample-Bold" gives "Sample", and a name
  // without a hyphen is its own family.
  const char* hyphen = std::strchr(newName, '-');
  const size_t familyLength = hyphen != nullptr ? static_cast<size_t>(hyphen - newName) : nameLength;
  // Puts a zero byte before each character, giving big-endian UTF-16 in which a byte stands for
  // the code point of the same value.
  auto wide = [](const char* s, size_t n) {
    std::vector<ASUns8> w;
    for (size_t i = 0; i < n; ++i) {
      w.push_back(0);
      w.push_back(static_cast<ASUns8>(s[i]));
    }
    return w;
  };
  const std::vector<ASUns8> name16 = wide(newName, nameLength);
  const std::vector<ASUns8> family16 = wide(newName, familyLength);
  const std::vector<ASUns8> regular16 = wide("Regular", 7);
  const auto* name8 = reinterpret_cast<const ASUns8*>(newName);

  std::unique_ptr<TTNameRecordsAndData> empty;
  const TTNameRecordsAndData* source = first->names;
  if (source == nullptr) {
    empty.reset(new TTNameRecordsAndData);
    source = empty.get();
  }
  std::unique_ptr<TTNameRecordsAndData> table(new TTNameRecordsAndData);
  TTNameRecordsAndData& t = *table;
  t.CopyRecords(*source, 0, 0, 0xFFFF, 0, 0xFFFF, 0, 7);
  t.CopyRecords(*source, 1, 0, 0, 0, 0, 0, 0);
  for (ASUns16 id : {3, 4, 6}) t.AddRecord(1, 0, 0, id, name8, static_cast<ASUns16>(nameLength));
  t.CopyRecords(*source, 1, 0, 0xFFFF, 0, 0, 7, 7);
  const ASUns16 e = first->winKind == kTTKindWinSymbol ? 0 : 1;
  if (e == 1) t.CopyRecords(*source, 3, 0, 0, 0, 0x408, 0, 7);
  t.CopyRecords(*source, 3, e, e, 0, 0x409, 0, 0);
  auto add3 = [&](ASUns16 id, const std::vector<ASUns8>& bytes) {
    t.AddRecord(3, e, 0x409, id, bytes.data(), static_cast<ASUns16>(bytes.size()));
  };
  add3(1, family16);
  add3(2, regular16);
  add3(3, name16);
  add3(4, name16);
  add3(6, name16);
  t.CopyRecords(*source, 3, e, e, 0x409, 0xFFFF, 7, 7);
  if (e < 0xFFFF) t.CopyRecords(*source, 3, static_cast<ASUns16>(e + 1), 0xFFFF, 0, 0xFFFF, 0, 7);

  // Offsets and the record count have 16 bits; nothing is written that would wrap them.
  const ASUns32 stringOffset = 6 + 12 * static_cast<ASUns32>(t.recordCount);
  if (t.OffsetOverflow() || stringOffset > 0xFFFF) return -1;
  std::vector<ASUns8> out;
  Put16(out, 0);
  Put16(out, static_cast<ASUns32>(t.recordCount));
  Put16(out, stringOffset);
  for (ASInt32 i = 0; i < t.recordCount; ++i) {
    const TTNameRecordsAndData::Record& r = t.records[i];
    for (ASUns32 v : {r.platformID, r.encodingID, r.languageID, r.nameID, r.length, r.offset})
      Put16(out, v);
  }
  out.insert(out.end(), t.data, t.data + t.dataLength);
  return WriteAll(stm, h, out) ? 0 : -1;
}
