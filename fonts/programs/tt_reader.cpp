// TrueType programs read for merging: tables, locations, character maps, names, compatibility.
#include "fonts/programs/tt_reader.h"

#include <algorithm>
#include <cstring>

namespace {

// Opens a TrueType program through the sfnt reader and decides whether it can be merged with
// another. The TTFRead constructor checks the version and takes the location format and glyph
// count from head and maxp; LoadLocations, LoadNames and LoadCmaps then decode their tables on
// first use and keep the result. Table bytes come through ReadInto, which seeks before it reads
// because the file position is shared. Trouble in the locations or the cmap sets failed, after
// which a loader that has not finished its work refuses to start. CanMergeWith joins the cmap and
// table comparisons into one answer.
constexpr ASUns32 kTagCmap = SfntTag("cmap");
constexpr ASUns32 kTagGlyf = SfntTag("glyf");
constexpr ASUns32 kTagHead = SfntTag("head");
constexpr ASUns32 kTagLoca = SfntTag("loca");
constexpr ASUns32 kTagMaxp = SfntTag("maxp");
constexpr ASUns32 kTagName = SfntTag("name");

ASUns16 U16(const ASUns8* p) { return static_cast<ASUns16>(p[0] << 8 | p[1]); }
ASUns32 U32(const ASUns8* p) {
  return static_cast<ASUns32>(p[0]) << 24 | static_cast<ASUns32>(p[1]) << 16 |
         static_cast<ASUns32>(p[2]) << 8 | p[3];
}

// Size 0 is raised to 1 so that a null result can only mean that memory ran out.
void* CheckedMalloc(size_t size) {
  void* block = ASMalloc(size == 0 ? 1 : size);
  if (block == nullptr) ASRaise(kASErrNoMemory);
  return block;
}

// Subtable decoders over the cmap table in memory; false when the subtable is malformed.
bool DecodeFormat0(const ASUns8* sub, ASUns32 room, TTCodeMap& map) {
  // 262 is the 6-byte header plus one glyph byte for each of the 256 codes.
  if (room < 262 || U16(sub) != 0 || U16(sub + 2) < 262) return false;
  for (ASUns32 c = 0; c < 256; ++c)
    if (sub[6 + c] != 0) map[static_cast<ASUns16>(c)] = sub[6 + c];
  return true;
}

bool DecodeFormat6(const ASUns8* sub, ASUns32 room, TTCodeMap& map, ASUns32& budget) {
  if (room < 10) return false;
  const ASUns32 length = U16(sub + 2);
  const ASUns32 first = U16(sub + 6);
  const ASUns32 count = U16(sub + 8);
  // The glyph array must fit the subtable's stated length, and the last code must stay within 16
  // bits: first 0xFFF0 with count 16 just passes, while count 17 would wrap to code 0.
  if (length > room || length < 10 + 2 * count || first + count > 0x10000) return false;
  if (count > budget) return false;
  budget -= count;
  for (ASUns32 i = 0; i < count; ++i)
    if (const ASUns16 g = U16(sub + 10 + 2 * i)) map[static_cast<ASUns16>(first + i)] = g;
  return true;
}

// Fills the map from segments of consecutive codes. A false return may leave the map partly
// filled, so the caller must drop it, as DecodeCmaps does with its local map.
bool DecodeFormat4(const ASUns8* sub, ASUns32 room, TTCodeMap& map, ASUns32& budget) {
  if (room < 14) return false;
  const ASUns32 length = U16(sub + 2);
  const ASUns32 segCount = U16(sub + 6) / 2;
  // Four arrays of segCount 16-bit values follow the 14-byte header, with 2 bytes of padding after
  // the first. Two segments therefore need 16 + 16 = 32 bytes before any glyph array.
  if (length > room || length < 16 + 8 * segCount) return false;
  const ASUns8* ends = sub + 14;
  const ASUns8* starts = ends + 2 * segCount + 2;
  const ASUns8* deltas = starts + 2 * segCount;
  const ASUns8* rangeOffsets = deltas + 2 * segCount;
  for (ASUns32 i = 0; i < segCount; ++i) {
    const ASUns32 start = U16(starts + 2 * i);
    const ASUns32 end = U16(ends + 2 * i);
    // The closing segment starts at 0xFFFF and ends the table. A reversed segment also stops the
    // walk, and the codes gathered so far are kept.
    if (start == 0xFFFF || end < start) break;
    const ASUns16 delta = U16(deltas + 2 * i);
    const ASUns32 rangeOffset = U16(rangeOffsets + 2 * i);
    if (end - start + 1 > budget) return false;
    budget -= end - start + 1;
    // The counter is 32 bits wide because end may be 0xFFFF, which a 16-bit counter could never
    // pass.
    for (ASUns32 c = start; c <= end; ++c) {
      if (rangeOffset == 0) {
        // The sum wraps modulo 65536, which is how a delta moves glyphs downwards: code 65 with
        // delta 65507 gives 65572 - 65536 = glyph 36. A result of 0 is stored here too; MapAgrees
        // treats it as unmapped.
        map[static_cast<ASUns16>(c)] = static_cast<ASUns16>(c + delta);
        continue;
      }
      // The range offset counts from the position of its own entry, not from the start of the
      // subtable. With two segments, the first entry lies at byte 28; an offset of 4 and the
      // second code of the segment give 28 + 4 + 2 = 34.
      const ASUns32 at = static_cast<ASUns32>(rangeOffsets + 2 * i - sub) + rangeOffset +
                         2 * (c - start);
      if (at + 2 > length) return false;
      if (const ASUns16 g = U16(sub + at)) {
        const auto glyph = static_cast<ASUns16>(g + delta);
        if (glyph != 0) map[static_cast<ASUns16>(c)] = glyph;
      }
    }
  }
  return true;
}

}  // namespace

// ---- Name tables -------------------------------------------------------------------------------

TTNameRecordsAndData::TTNameRecordsAndData() {
  records = static_cast<Record*>(CheckedMalloc(sizeof(Record) * recordCapacity));
  data = static_cast<ASUns8*>(ASMalloc(static_cast<size_t>(dataCapacity)));
  if (data == nullptr) {
    // The destructor does not run for an object whose constructor raised, so the first block must
    // be released here.
    ASFree(records);
    ASRaise(kASErrNoMemory);
  }
}

// Copies a name table into owned arrays. A table that is too short or has inconsistent counts
// leaves an empty object rather than raising; only a lack of memory raises. The string storage is
// copied whole, so record offsets stay as they were.
TTNameRecordsAndData::TTNameRecordsAndData(const ASUns8* bytes, ASUns32 length) {
  // Cleared before the early returns so that an object without arrays does not claim room for any
  // records or bytes.
  recordCapacity = 0;
  dataCapacity = 0;
  if (length <= 6) return;
  const ASUns32 count = U16(bytes + 2);
  const ASUns32 stringOffset = U16(bytes + 4);
  if (length < 12 * count + 6) return;
  if (stringOffset > length) return;
  records = static_cast<Record*>(CheckedMalloc(sizeof(Record) * count));
  const ASUns32 dataBytes = length - stringOffset;
  data = static_cast<ASUns8*>(ASMalloc(dataBytes == 0 ? 1 : dataBytes));
  if (data == nullptr) {
    ASFree(records);
    records = nullptr;
    ASRaise(kASErrNoMemory);
  }
  std::memcpy(data, bytes + stringOffset, dataBytes);
  for (ASUns32 i = 0; i < count; ++i) {
    const ASUns8* r = bytes + 6 + 12 * i;
    Record& rec = records[i];
    rec = Record{U16(r), U16(r + 2), U16(r + 4), U16(r + 6), U16(r + 8), U16(r + 10)};
    // The string must end within the table. In a table of 100 bytes with storage at 30, offset 60
    // and length 20 reach 110, so the record is kept but emptied.
    if (static_cast<ASUns32>(rec.offset) + rec.length + stringOffset > length) {
      rec.length = 0;
      rec.offset = 0;  // an offset past the data must not be used even for no bytes
    }
  }
  recordCount = recordCapacity = static_cast<ASInt32>(count);
  dataLength = dataCapacity = static_cast<ASInt32>(dataBytes);
}

TTNameRecordsAndData::~TTNameRecordsAndData() {
  ASFree(records);
  ASFree(data);
}

// Appends a record and its string, growing each array when it is full. Null bytes reserve a
// zero-filled string of the given length. If growing fails, the old block is still owned by the
// object and is freed by the destructor.
void TTNameRecordsAndData::AddRecord(ASUns16 platformID, ASUns16 encodingID, ASUns16 languageID,
                                     ASUns16 nameID, const ASUns8* bytes, ASUns16 length) {
  if (records == nullptr || recordCount >= recordCapacity) {
    const ASInt32 capacity = records == nullptr ? 10 : recordCapacity + 10;
    void* grown = ASRealloc(records, sizeof(Record) * static_cast<size_t>(capacity));
    if (grown == nullptr) ASRaise(kASErrNoMemory);
    records = static_cast<Record*>(grown);
    recordCapacity = capacity;
  }
  if (data == nullptr || dataLength + length > dataCapacity) {
    const ASInt32 capacity = dataCapacity + length + 2048;
    void* grown = ASRealloc(data, static_cast<size_t>(capacity));
    if (grown == nullptr) ASRaise(kASErrNoMemory);
    data = static_cast<ASUns8*>(grown);
    dataCapacity = capacity;
  }
  // Record offsets are 16 bits wide, so a string starting at 65536 would be stored with offset 0.
  // The flag remembers that this happened; only the start counts, so a string may begin at 65535
  // and run past it.
  if (dataLength > 0xFFFF) offsetOverflow_ = true;
  records[recordCount++] = Record{platformID, encodingID, languageID, nameID, length,
                                  static_cast<ASUns16>(dataLength)};
  if (bytes != nullptr)
    std::memcpy(data + dataLength, bytes, length);
  else
    std::memset(data + dataLength, 0, length);
  dataLength += length;
}

// Copies the records of one platform whose name ID is nameA or nameB; the encoding and language
// bounds are inclusive.
void TTNameRecordsAndData::CopyRecords(const TTNameRecordsAndData& source, ASUns16 platformID,
                                       ASUns16 encodingFrom, ASUns16 encodingTo,
                                       ASUns16 languageFrom, ASUns16 languageTo, ASUns16 nameA,
                                       ASUns16 nameB) {
  if (source.recordCount == 0 || source.records == nullptr || source.data == nullptr) return;
  for (ASInt32 i = 0; i < source.recordCount; ++i) {
    const Record& r = source.records[i];
    // Relies on the source records being sorted by platform: the first higher platform ends the
    // search.
    if (r.platformID > platformID) break;
    if (r.platformID != platformID || (r.nameID != nameA && r.nameID != nameB)) continue;
    if (r.encodingID < encodingFrom || r.encodingID > encodingTo) continue;
    if (r.languageID < languageFrom || r.languageID > languageTo) continue;
    AddRecord(r.platformID, r.encodingID, r.languageID, r.nameID, source.data + r.offset,
              r.length);
  }
}

// ---- The reader --------------------------------------------------------------------------------

TTFRead::TTFRead(PDMFStm* source, ASUns32 origin) : source_(source) {
  context = new PDMFUseKVContext(source, nullptr);
  reader = SfntReaderNew(context->MemProcs(), context->StreamProcs(), 0x10005, 2, 4, 4, 4, 8, 24);
  if (reader == nullptr) return;
  if (SfntReaderRead(reader, nullptr, origin, &sfntVersion) != kSfntOK) return;
  if (sfntVersion != 0x00010000 && sfntVersion != kTTVersionTrue) return;
  // The reader's own copy shares the file and its position with the source.
  source_ = static_cast<PDMFStm*>(
      context->StreamProcs()->OpenStream(context->StreamProcs(), kToolkitStreamSfntSource, 0));
  if (source_ == nullptr) return;
  const SfntTableEntry* head = FindTable(kTagHead);
  if (head == nullptr || head->length < 53) return;
  const SfntTableEntry* maxp = FindTable(kTagMaxp);
  if (maxp == nullptr || maxp->length <= 5) return;
  // Bytes 50 and 4 hold the location format and the glyph count. Read errors are caught here, so a
  // damaged file gives a reader marked failed instead of an exception from the constructor.
  const ASErrorCode err = ASCatchToCode([&] {
    longLocations = ReadUInt16(head->offset + 50) == 1;
    numGlyphs = ReadUInt16(maxp->offset + 4);
  });
  failed = err != 0;
}

// The reader was built on the context's procedures, so it has to be ended and freed before the
// context is deleted.
TTFRead::~TTFRead() {
  if (reader != nullptr) {
    // Closing the shared source only flushes it; a file error there changes nothing read.
    ASCatchToCode([&] { SfntReaderEnd(reader); });
    SfntReaderFree(reader);
  }
  ASFree(locations);
  delete names;
  delete context;
}

// Answers the number of bytes obtained, which is short at the end of the data, so callers compare
// it with count. It raises when the source is unusable or the offset does not fit the signed
// argument of Seek.
ASUns32 TTFRead::ReadInto(ASUns32 offset, ASUns32 count, ASUns8* dest) {
  if (source_ == nullptr || !source_->Usable() || offset > 0x7FFFFFFF) ASRaise(kASErrGeneral);
  // A seek past the end of a writable file would grow it to reach the offset.
  if (offset > source_->Size()) return 0;
  if (const ASErrorCode err = source_->Seek(static_cast<ASInt32>(offset))) ASRaise(err);
  ASUns32 got = 0;
  while (got < count) {
    char* bytes = nullptr;
    const ASInt32 n = source_->Read(&bytes);
    if (n <= 0) break;
    // The stream hands out its own buffers, which may hold more than is wanted. The surplus can be
    // dropped because the next call seeks again.
    const ASUns32 take = std::min(static_cast<ASUns32>(n), count - got);
    std::memcpy(dest + got, bytes, take);
    got += take;
  }
  return got;
}

ASUns16 TTFRead::ReadUInt16(ASUns32 offset) {
  ASUns8 b[2];
  if (ReadInto(offset, 2, b) != 2) ASRaise(kASErrGeneral);
  return U16(b);
}

ASUns32 TTFRead::ReadUInt32(ASUns32 offset) {
  ASUns8 b[4];
  if (ReadInto(offset, 4, b) != 4) ASRaise(kASErrGeneral);
  return U32(b);
}

// Gives a block the caller releases with ASFree, or null with failed set. A general error ends as
// null, while other errors are raised again after the block is freed.
ASUns8* TTFRead::ReadBytes(ASUns32 offset, ASUns32 count) {
  // Nothing longer than the program itself is asked of the allocator.
  if (source_ == nullptr || !source_->Usable() ||
      static_cast<uint64_t>(offset) + count > source_->Size()) {
    failed = true;
    return nullptr;
  }
  auto* block = static_cast<ASUns8*>(ASMalloc(count == 0 ? 1 : count));
  if (block == nullptr) {
    failed = true;
    return nullptr;
  }
  ASUns32 got = 0;
  const ASErrorCode err = ASCatchToCode([&] { got = ReadInto(offset, count, block); });
  if (err != 0 || got != count) {
    ASFree(block);
    failed = true;
    if (err != 0 && err != kASErrGeneral) ASRaise(err);
    return nullptr;
  }
  return block;
}

// Compares in blocks of 4096 bytes, so tables of any size need no allocation. A short read on
// either side counts as a difference, and an empty range is equal.
bool TTFRead::RangesEqual(ASUns32 offset, TTFRead& other, ASUns32 otherOffset, ASUns32 count) {
  if (uint64_t{offset} + count > 0x7FFFFFFF || uint64_t{otherOffset} + count > 0x7FFFFFFF)
    return false;
  ASUns8 a[4096], b[4096];
  for (ASUns32 done = 0; done < count;) {
    const ASUns32 n = std::min<ASUns32>(sizeof a, count - done);
    if (ReadInto(offset + done, n, a) != n || other.ReadInto(otherOffset + done, n, b) != n)
      return false;
    if (std::memcmp(a, b, n) != 0) return false;
    done += n;
  }
  return true;
}

// Answers the bytes actually written; anything below count means that reading or writing stopped
// early. A range of 10000 bytes goes out as 4096, 4096 and 1808.
ASUns32 TTFRead::CopyRange(ASUns32 offset, ASUns32 count, ToolkitStreamProcs* stm,
                           ToolkitStream handle) {
  if (uint64_t{offset} + count > 0x7FFFFFFF) return 0;
  ASUns8 block[4096];
  ASUns32 done = 0;
  while (done < count) {
    const ASUns32 n = std::min<ASUns32>(sizeof block, count - done);
    const ASUns32 got = ReadInto(offset + done, n, block);
    const size_t written =
        got == 0 ? 0 : stm->WriteStream(stm, handle, got, reinterpret_cast<const char*>(block));
    done += static_cast<ASUns32>(written);
    if (got != n || written != got) break;
  }
  return done;
}

const SfntTableEntry* TTFRead::FindTable(ASUns32 tag) {
  return reader != nullptr ? SfntFindTable(reader, tag) : nullptr;
}

std::vector<SfntTableEntry> TTFRead::Tables() {
  // The entries are copied so that the walk over the reader's table iterator is finished before
  // the caller looks up other tables.
  std::vector<SfntTableEntry> tables;
  if (reader == nullptr) return tables;
  while (const SfntTableEntry* e = SfntTableIterNext(reader)) tables.push_back(*e);
  return tables;
}

ASUns32 TTFRead::TableLength(ASUns32 tag) {
  const SfntTableEntry* e = FindTable(tag);
  return e != nullptr ? e->length : 0;
}

// Needs locations to be loaded and i to be at most numGlyphs. Short entries hold half the offset,
// so a stored 150 means byte 300.
ASUns32 TTFRead::GlyphOffset(ASUns32 i) const {
  return longLocations ? U32(locations + 4 * i) : 2u * U16(locations + 2 * i);
}

ASUns8* TTFRead::ReadTable(const SfntTableEntry* entry) {
  return ReadBytes(entry->offset, entry->length);
}

bool TTFRead::LoadLocations() {
  if (locations != nullptr) return true;
  if (failed) return false;
  // There is one entry more than there are glyphs, since each glyph ends where the next begins.
  // For 100 glyphs that is 202 bytes in the short form and 404 in the long one.
  const ASUns32 size = (static_cast<ASUns32>(numGlyphs) + 1) * (longLocations ? 4 : 2);
  const SfntTableEntry* loca = FindTable(kTagLoca);
  if (loca == nullptr || loca->length < size) {
    failed = true;
    return false;
  }
  ASUns8* bytes = ReadBytes(loca->offset, size);
  if (bytes == nullptr) return false;
  // Assigned before the check because GlyphOffset reads through this member; a bad entry takes it
  // back to null.
  locations = bytes;
  // Entries that run backwards or past glyf would hand out other glyphs' bytes.
  const ASUns32 glyfLength = TableLength(kTagGlyf);
  ASUns32 previous = 0;
  for (ASUns32 i = 0; i <= numGlyphs; ++i) {
    const ASUns32 at = GlyphOffset(i);
    if (at < previous || at > glyfLength) {
      ASFree(locations);
      locations = nullptr;
      failed = true;
      return false;
    }
    previous = at;
  }
  return true;
}

// True means the question is settled, not that names exist: with no name table, or one of 11 bytes
// or less, names stays as it was. Unlike the other loaders, a failure here does not set failed, so
// the rest of the program stays usable.
bool TTFRead::LoadNames() {
  if (namesLoaded_) return true;
  if (failed) return false;
  const SfntTableEntry* name = FindTable(kTagName);
  if (name == nullptr || name->length <= 11) {
    namesLoaded_ = true;
    return true;
  }
  if (!source_->Usable() ||
      static_cast<uint64_t>(name->offset) + name->length > source_->Size())
    return false;
  auto* bytes = static_cast<ASUns8*>(ASMalloc(name->length));
  if (bytes == nullptr) ASRaise(kASErrNoMemory);
  ASUns32 got = 0;
  // Caught so that the temporary block is freed before any error goes on to the caller.
  const ASErrorCode err = ASCatchToCode([&] {
    got = ReadInto(name->offset, name->length, bytes);
    if (got == name->length) names = new TTNameRecordsAndData(bytes, name->length);
  });
  ASFree(bytes);
  if (err != 0) ASRaise(err);
  if (got != name->length) return false;
  namesLoaded_ = true;
  return true;
}

// A program without a cmap counts as loaded with no maps. Otherwise the table is decoded whole or
// not at all.
bool TTFRead::LoadCmaps() {
  if (cmapsLoaded_) return true;
  if (failed) return false;
  const SfntTableEntry* cmap = FindTable(kTagCmap);
  if (cmap == nullptr || cmap->length < 5) {
    cmapsLoaded_ = true;
    return true;
  }
  ASUns8* bytes = ReadTable(cmap);
  if (bytes == nullptr) return false;
  bool ok = false;
  const ASErrorCode err = ASCatchToCode([&] { ok = DecodeCmaps(bytes, cmap->length); });
  ASFree(bytes);
  if (err != 0 || !ok) {
    // Subtables decoded before the bad one have already been stored, so all of them are cleared to
    // leave no half-filled set.
    macMap.reset();
    winMap.reset();
    unicodeMap.reset();
    macKind = winKind = 0;
    failed = true;
    if (err != 0 && err != kASErrGeneral) ASRaise(err);
    return false;
  }
  cmapsLoaded_ = true;
  return true;
}

bool TTFRead::DecodeCmaps(const ASUns8* cmap, ASUns32 length) {
  if (U16(cmap) != 0) return false;
  // Overlapping segments, or many records naming one subtable, could make a small table cost
  // billions of steps: all subtables together decode at most three full code ranges.
  ASUns32 budget = 3 * 0x10000;
  const ASUns32 numTables = U16(cmap + 2);
  if (4 + 8 * numTables > length) return false;
  for (ASUns32 i = 0; i < numTables; ++i) {
    const ASUns8* rec = cmap + 4 + 8 * i;
    const ASUns16 platform = U16(rec);
    const ASUns16 encoding = U16(rec + 2);
    const ASUns32 offset = U32(rec + 4);
    // Written as a subtraction because offset comes from the file, and offset + 2 could wrap.
    if (offset > length || length - offset < 2) return false;
    const ASUns8* sub = cmap + offset;
    const ASUns32 room = length - offset;
    const ASUns16 format = U16(sub);
    auto map = std::make_unique<TTCodeMap>();
    if (platform == 1) {
      if (encoding != 0 || (format != 0 && format != 6)) return false;
      if (!(format == 0 ? DecodeFormat0(sub, room, *map)
                        : DecodeFormat6(sub, room, *map, budget)))
        return false;
      // The map is stored only after its decoder succeeded. A later subtable of the same platform
      // replaces an earlier one.
      macMap = std::move(map);
      macKind = format == 0 ? kTTKindMacByte : kTTKindMacTrimmed;
    } else if (platform == 3) {
      if (format != 4) return false;
      if (encoding != 0 && encoding != 1) continue;
      if (!DecodeFormat4(sub, room, *map, budget)) return false;
      winMap = std::move(map);
      winKind = encoding == 0 ? kTTKindWinSymbol : kTTKindWinUnicode;
    } else if (platform == 0) {
      if (encoding != 3 || format != 4 || !DecodeFormat4(sub, room, *map, budget)) return false;
      unicodeMap = std::move(map);
    } else {
      return false;
    }
  }
  return true;
}

// ---- Merge compatibility -----------------------------------------------------------------------

namespace {

// Every code a maps to a glyph is unmapped, mapped to 0 or to the same glyph in b.
bool MapAgrees(const TTCodeMap* a, const TTCodeMap* b) {
  if (a == nullptr || b == nullptr) return true;
  for (const auto& [code, glyph] : *a) {
    if (glyph == 0) continue;
    const auto it = b->find(code);
    if (it != b->end() && it->second != 0 && it->second != glyph) return false;
  }
  return true;
}

}  // namespace

// Tables that rule out a merge when the other program lacks them; TablesAgree lets other tables be
// absent.
bool TTTableMustMatch(ASUns32 tag) {
  static constexpr ASUns32 kTags[] = {SfntTag("cvt "), SfntTag("fpgm"), kTagHead,
                                      SfntTag("hhea"), SfntTag("hmtx"), kTagMaxp,
                                      SfntTag("prep"), SfntTag("OS/2")};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

// Tables that TablesAgree does not compare byte for byte; the cmap is checked through its decoded
// maps instead.
bool TTTableMerged(ASUns32 tag) {
  return tag == kTagCmap || tag == kTagGlyf || tag == kTagLoca || tag == kTagName;
}

bool TTFRead::MapsCompatible(TTFRead& other) {
  if (TableLength(kTagCmap) == 0 || other.TableLength(kTagCmap) == 0) return true;
  // A cmap that cannot be decoded marks its reader as failed, so CanMergeWith turns that reader
  // down at once from then on.
  if (!LoadCmaps() || !other.LoadCmaps()) return false;
  // Kind 0 means that the program has no such map and so cannot conflict. A symbol map and a
  // Unicode map number their codes differently, so they are not compared.
  if (winKind != 0 && other.winKind != 0 && winKind != other.winKind) return false;
  if (macKind != 0 && other.macKind != 0 && macKind != other.macKind) return false;
  return MapAgrees(winMap.get(), other.winMap.get()) &&
         MapAgrees(unicodeMap.get(), other.unicodeMap.get()) &&
         MapAgrees(macMap.get(), other.macMap.get());
}

bool TTFRead::TablesAgree(TTFRead& other) {
  for (const SfntTableEntry& e : Tables()) {
    if (TTTableMerged(e.tag)) continue;
    const SfntTableEntry* o = other.FindTable(e.tag);
    if (o == nullptr) {
      if (TTTableMustMatch(e.tag)) return false;
      continue;
    }
    // Equal lengths are needed before the bytes are compared, since a single count serves both
    // ranges.
    if (o->length != e.length) return false;
    // The head's revision and checksum adjustment may differ between subsets.
    const ASUns32 skip = e.tag == kTagHead ? kTTHeadComparedFrom : 0;
    if (!RangesEqual(e.offset + skip, other, o->offset + skip, e.length - skip)) return false;
  }
  return true;
}

// Any error raised during the comparison counts as a refusal and does not reach the caller.
bool TTFRead::CanMergeWith(TTFRead& other) {
  if (failed || other.failed) return false;
  bool ok = false;
  const ASErrorCode err = ASCatchToCode([&] {
    const SfntTableEntry* a = FindTable(kTagCmap);
    const SfntTableEntry* b = other.FindTable(kTagCmap);
    const bool sameCmap = (a == nullptr && b == nullptr) ||
                          (a != nullptr && b != nullptr && a->length == b->length &&
                           RangesEqual(a->offset, other, b->offset, a->length));
    // Identical cmap bytes skip decoding, so two programs sharing a cmap that DecodeCmaps would
    // reject can still be merged.
    ok = (sameCmap || MapsCompatible(other)) && TablesAgree(other);
  });
  return err == 0 && ok;
}
