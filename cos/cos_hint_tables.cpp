// Reading a linearized file's hint tables. Sizes are computed in 64 bits and checked against
// the data before anything is allocated, so a damaged count cannot ask for more than is there.
#include "cos/cos_hint_tables.h"

#include "cos/cos_errors.h"
#include "cos/cos_streams.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

namespace {

// Decodes a linearized file's hint stream into a LinHintData. LinParseHintTables walks the decoded
// bytes front to back with one LinHintReader: the page offset table, the shared object table, then
// the optional tables named in the stream's dictionary. The reader only moves forward, so fields
// whose values are not kept must still be read, in this order, or everything after them is
// misplaced. Lengths and counts are stored as a least value plus a difference per entry, and
// running sums turn them into offsets and object numbers.
[[noreturn]] void BadHints() { ASRaise(CosSyntaxError(kCosSynErrBadHintData)); }

// No real file has more pages, groups or table entries; a count beyond it is damage, and refusing
// it keeps zero-width runs from asking for memory the data never backs.
constexpr ASUns32 kMaxEntries = 1u << 24;

// The order must match the HintTable enum, since one index serves for these keys, the present
// flags and the generic tables.
constexpr const char* kTableKeys[kHintTableCount] = {"T", "O", "A", "V", "E",
                                                     "L", "C", "R", "B", "I"};

// Every page, group, thumbnail and embedded file is at least one object, and an object takes at
// least a byte of the file: a count above the file's length is damage. Zero-width runs take no
// data, so without this bound a few bytes could ask for millions of entries.
ASUns32 EntryLimit(CosObj stream) {
  ASUns32 limit = kMaxEntries;
  if (ASFile file = CosDocGetFile(CosObjGetDoc(stream))) {
    ASInt64 size = -1;
    // If the length cannot be read, the fixed limit stays in force and the parse goes on.
    if (ASCatchToCode([&] { size = ASFileGetEOF(file); }) == 0 && size >= 0 && size < limit)
      limit = static_cast<ASUns32>(size);
  }
  return limit;
}

std::vector<ASUns8> DecodedBytes(CosObj stream) {
  std::vector<ASUns8> bytes;
  ASStm in = CosStreamOpenStm(stream, kCosOpenDecodedNoExternal);
  // The stream is closed on both ways out; the handler passes the error on after closing.
  try {
    ASUns8 block[4096];
    for (uint32_t n; (n = ASStmRead(block, 1, sizeof block, in)) > 0;)
      bytes.insert(bytes.end(), block, block + n);
  } catch (...) {
    ASStmClose(in);
    throw;
  }
  ASStmClose(in);
  return bytes;
}

}  // namespace

ASUns32 LinHintReader::Read32() {
  if (data_.size() - pos_ < 4 || pos_ > data_.size()) BadHints();
  // Bytes 00 01 02 03 give 0x00010203, that is 66051.
  const ASUns32 v = (ASUns32{data_[pos_]} << 24) | (ASUns32{data_[pos_ + 1]} << 16) |
                    (ASUns32{data_[pos_ + 2]} << 8) | data_[pos_ + 3];
  pos_ += 4;
  return v;
}

ASUns32 LinHintReader::Read16() {
  if (data_.size() - pos_ < 2 || pos_ > data_.size()) BadHints();
  const ASUns32 v = (ASUns32{data_[pos_]} << 8) | data_[pos_ + 1];
  pos_ += 2;
  return v;
}

std::vector<ASUns32> LinHintReader::ReadBits(ASUns32 width, ASUns32 count) {
  // The count is tested before the zero-width case below, because such a run takes no data and the
  // length check would not bound it.
  if (width > 32 || count > maxCount_) BadHints();
  std::vector<ASUns32> values;
  if (width == 0 || count == 0) {
    values.assign(count, 0);
    return values;
  }
  // Runs are padded to whole bytes: five values of 3 bits are 15 bits and take 2 bytes.
  const uint64_t bytes = (uint64_t{width} * count + 7) / 8;
  if (bytes > data_.size() - pos_) BadHints();
  values.reserve(count);
  uint64_t bit = uint64_t{pos_} * 8;
  for (ASUns32 i = 0; i < count; ++i) {
    ASUns64 v = 0;
    // Collects the value from the high bit down, across byte borders if need be. For byte 0xB0,
    // which is 10110000, two values of 3 bits come out as 101 and 100, that is 5 and 4, and the
    // last two bits are padding.
    for (ASUns32 k = 0; k < width; ++k, ++bit)
      v = (v << 1) | ((data_[bit >> 3] >> (7 - (bit & 7))) & 1);
    values.push_back(static_cast<ASUns32>(v));
  }
  pos_ += static_cast<size_t>(bytes);
  return values;
}

// Groups on the first page are numbered from firstPageObject, the rest from sharedFirstObject, one
// number per group. With 3 first-page groups, firstPageObject 20 and sharedFirstObject 5, group 1
// gives 21 and group 4 gives 6.
ASUns32 LinHintData::GroupFirstObject(ASUns32 g, ASUns32 firstPageObject) const {
  return g < firstPageGroups ? firstPageObject + g : sharedFirstObject + g - firstPageGroups;
}

// A length is the distance to the next group's offset, with two exceptions: the very last group
// has no successor, and the last first-page group is followed by one stored elsewhere, so it ends
// at firstPageEnd. The last group is tested first, which keeps groups[g + 1] within the vector.
ASUns32 LinHintData::GroupLength(ASUns32 g, ASUns32 firstPageEnd) const {
  if (groups.empty()) return 0;
  if (g + 1 >= groups.size()) return lastGroupLength;
  if (g + 1 == firstPageGroups) return firstPageEnd - groups[g].offset;
  return groups[g + 1].offset - groups[g].offset;
}

// Clears d before reading, so nothing of an earlier parse remains. An error raised part way leaves
// d partly filled, and the caller should not use it then.
void LinParseHintTables(CosObj hintStream, ASUns32 hintOffset, ASUns32 hintLength, ASUns32 pages,
                        ASUns32 firstPageObject, LinHintData& d) {
  d = LinHintData();
  const ASUns32 limit = EntryLimit(hintStream);
  if (pages > limit) BadHints();
  const CosObj dict = CosStreamDict(hintStream);
  const CosObj s = CosDictGetByString(dict, "S");
  // S must be a positive integer, but its value is not used to find the shared object table, which
  // is reached simply by reading on.
  if (CosObjGetType(s) != CosInteger || CosIntegerValue(s) <= 0) BadHints();
  for (int t = 0; t < kHintTableCount; ++t) {
    const CosObj entry = CosDictGetByString(dict, kTableKeys[t]);
    // A missing key leaves the table marked absent. Any other value that is not a positive integer
    // counts as damage.
    if (CosObjGetType(entry) == CosNull) continue;
    if (CosObjGetType(entry) != CosInteger || CosIntegerValue(entry) <= 0) BadHints();
    d.present[t] = 1;
  }
  LinHintReader r(DecodedBytes(hintStream), limit);
  // Offsets count as if the hint stream were absent.
  auto located = [&](ASUns32 offset) { return offset >= hintOffset ? offset + hintLength : offset; };

  // Page offset hint table.
  const ASUns32 leastObjects = r.Read32();
  // With a hint stream at 1000 of length 200, a stored 900 stays 900 and a stored 1000 becomes
  // 1200.
  const ASUns32 firstPageLocation = located(r.Read32());
  const ASUns32 objectBits = r.Read16();
  const ASUns32 leastLength = r.Read32();
  const ASUns32 lengthBits = r.Read16();
  // Read only to step over the field, as are the other reads here whose result is dropped.
  r.Read32();
  const ASUns32 contentOffsetBits = r.Read16();
  r.Read32();
  const ASUns32 contentLengthBits = r.Read16();
  const ASUns32 sharedCountBits = r.Read16();
  const ASUns32 groupIdBits = r.Read16();
  d.numeratorBits = r.Read16();
  r.Read16();
  const std::vector<ASUns32> objectDiffs = r.ReadBits(objectBits, pages);
  const std::vector<ASUns32> lengthDiffs = r.ReadBits(lengthBits, pages);
  d.pageFirstObject.resize(pages);
  d.pageOffset.resize(pages);
  d.pageObjects.resize(pages);
  // Page 0 takes its object number and place from outside the run, and page 1 starts at object 1.
  // With a least count of 3 and differences 0, 2 and 1, page 1 holds 5 objects from number 1 and
  // page 2 holds 4 from number 6. Offsets simply add up from page 0.
  for (ASUns32 i = 0; i < pages; ++i) {
    d.pageObjects[i] = leastObjects + objectDiffs[i];
    if (i == 0) {
      d.pageFirstObject[0] = firstPageObject;
      d.pageOffset[0] = firstPageLocation;
    } else {
      d.pageFirstObject[i] =
          i == 1 ? 1 : d.pageFirstObject[i - 1] + leastObjects + objectDiffs[i - 1];
      d.pageOffset[i] = d.pageOffset[i - 1] + leastLength + lengthDiffs[i - 1];
    }
  }
  // The test protects the pages - 1 index below as well as skipping empty runs.
  if (pages > 0) {
    d.lastPageObjects = leastObjects + objectDiffs[pages - 1];
    d.lastPageLength = leastLength + lengthDiffs[pages - 1];
    const std::vector<ASUns32> counts = r.ReadBits(sharedCountBits, pages);
    uint64_t total = 0;
    for (ASUns32 c : counts) total += c;
    // The sum is kept in 64 bits and checked so that the casts below lose nothing; ReadBits then
    // applies the entry limit to it.
    if (total > 0xFFFFFFFFu) BadHints();
    const std::vector<ASUns32> ids = r.ReadBits(groupIdBits, static_cast<ASUns32>(total));
    const std::vector<ASUns32> numerators =
        r.ReadBits(d.numeratorBits, static_cast<ASUns32>(total));
    d.sharing.resize(pages);
    // The ids of all pages form one run, followed by all numerators, so next carries on from page
    // to page. Counts 2, 0 and 1 give page 0 the entries 0 and 1, page 1 none and page 2 entry 2.
    size_t next = 0;
    for (ASUns32 i = 0; i < pages; ++i) {
      SharingPageRec& page = d.sharing[i];
      page.count = counts[i];
      page.refs.reserve(counts[i]);
      for (ASUns32 k = 0; k < counts[i]; ++k, ++next)
        page.refs.push_back({ids[next], static_cast<ASUns8>(numerators[next])});
    }
  }
  // These two runs are passed over to bring the reader to the shared object table.
  r.ReadBits(contentOffsetBits, pages);
  r.ReadBits(contentLengthBits ? contentLengthBits : lengthBits, pages);

  // Shared object hint table.
  d.sharedFirstObject = r.Read32();
  d.sharedLocation = located(r.Read32());
  d.firstPageGroups = r.Read32();
  d.totalGroups = r.Read32();
  if (d.totalGroups < d.firstPageGroups || d.totalGroups > limit) BadHints();
  const ASUns32 groupObjectBits = r.Read16();
  const ASUns32 leastGroupLength = r.Read32();
  const ASUns32 groupLengthBits = r.Read16();
  if (d.totalGroups > 0) {
    const std::vector<ASUns32> diffs = r.ReadBits(groupLengthBits, d.totalGroups);
    d.groups.resize(d.totalGroups);
    const ASUns32 firstShared = std::max<ASUns32>(d.firstPageGroups, 1);
    for (ASUns32 i = 0; i < d.totalGroups; ++i) {
      // Offsets add up within each of the two areas and jump to sharedLocation between them. With
      // 2 first-page groups, areas at 1000 and 8000, a least length of 100 and differences 0, 10,
      // 20 and 5, the offsets are 1000, 1100, 8000 and 8120, and the last length is 105.
      if (i == 0)
        d.groups[0].offset = firstPageLocation;
      else if (i == firstShared)
        d.groups[i].offset = d.sharedLocation;
      else
        d.groups[i].offset = d.groups[i - 1].offset + leastGroupLength + diffs[i - 1];
    }
    d.lastGroupLength = leastGroupLength + diffs[d.totalGroups - 1];
    bool anyOptional = false;
    for (ASInt16 p : d.present) anyOptional |= p != 0;
    // The remaining runs matter only for reaching the optional tables, so they are left unread
    // when there are none.
    if (anyOptional) {
      r.ReadBits(1, d.totalGroups);
      r.ReadBits(groupObjectBits, d.totalGroups);
    }
  }

  // The optional tables; a failure in a table's leading values drops it and those after it.
  for (int t = 0; t < kHintTableCount; ++t) {
    if (!d.present[t]) continue;
    // Only the leading values are read under this guard. Damage in the runs further down raises
    // out of the whole parse.
    const ASErrorCode code = ASCatchToCode([&] {
      auto nonzero = [](ASUns32 v) {
        if (v == 0) BadHints();
        return v;
      };
      if (t == kHintT) {
        HintThumbnailTable& th = d.thumbnails;
        th.firstObject = nonzero(r.Read32());
        th.location = located(r.Read32());
        th.count = nonzero(r.Read32());
      } else if (t == kHintB) {
        HintEmbeddedTable& b = d.embedded;
        b.firstObject = nonzero(r.Read32());
        b.location = located(r.Read32());
        b.count = nonzero(r.Read32());
      } else {
        HintGenericTable& g = d.generic[t];
        g.firstObject = nonzero(r.Read32());
        g.location = located(r.Read32());
        g.objects = nonzero(r.Read32());
        g.length = nonzero(r.Read32());
      }
    });
    if (code) {
      // Once a header fails, the reader's place no longer fits the tables behind it, so those are
      // dropped too.
      for (int later = t; later < kHintTableCount; ++later) d.present[later] = 0;
      return;
    }
    if (t == kHintT) {
      HintThumbnailTable& th = d.thumbnails;
      const ASUns32 skipBits = r.Read16();
      const ASUns32 leastLength = r.Read32();
      const ASUns32 lengthBits2 = r.Read16();
      const ASUns32 leastObjects2 = r.Read32();
      const ASUns32 objectBits2 = r.Read16();
      th.sharedFirstObject = r.Read32();
      th.sharedLocation = located(r.Read32());
      th.sharedCount = r.Read32();
      th.sharedLength = r.Read32();
      const std::vector<ASUns32> skips = r.ReadBits(skipBits, th.count);
      const std::vector<ASUns32> objects = r.ReadBits(objectBits2, th.count);
      const std::vector<ASUns32> lengths = r.ReadBits(lengthBits2, th.count);
      th.pageObject.assign(pages, 0);
      th.pageOffset.assign(pages, 0);
      ASUns64 page = 0;
      ASUns32 object = th.firstObject, offset = th.location;
      for (ASUns32 i = 0; i < th.count; ++i) {
        // The skip counts the pages without a thumbnail before this one. Skips 0 and 2 put the
        // entries on pages 0 and 3; the sum is 64 bits wide so it cannot wrap back into range.
        if (skipBits) page += skips[i];
        if (page >= pages) break;
        th.pageObject[page] = object;
        th.pageOffset[page] = offset;
        th.lastPage = static_cast<ASUns32>(page);
        // Overwritten on each turn, so after the loop these describe the last thumbnail that was
        // placed.
        th.lastObjects = leastObjects2 + objects[i];
        th.lastLength = leastLength + lengths[i];
        object += th.lastObjects;
        offset += th.lastLength;
        ++page;
      }
    } else if (t == kHintB) {
      HintEmbeddedTable& b = d.embedded;
      const ASUns32 objectBits2 = r.Read16();
      const ASUns32 countBits = r.Read16();
      const ASUns32 lengthBits2 = r.Read16();
      const ASUns32 refBits = r.Read16();
      b.object = r.ReadBits(objectBits2, b.count);
      b.objects = r.ReadBits(countBits, b.count);
      const std::vector<ASUns32> lengths = r.ReadBits(lengthBits2, b.count);
      b.offset.resize(b.count);
      // Embedded files lie one after another from location, so each offset is the one before plus
      // that file's length.
      for (ASUns32 i = 0; i < b.count; ++i)
        b.offset[i] = i == 0 ? b.location : b.offset[i - 1] + lengths[i - 1];
      b.lastLength = lengths.empty() ? 0 : lengths.back();
      std::vector<ASUns32> refs =
          refBits ? r.ReadBits(refBits, b.count) : std::vector<ASUns32>(b.count, 0);
      uint64_t total = 0;
      for (ASUns32 c : refs) total += c;
      if (total > 0xFFFFFFFFu) BadHints();
      // The id width comes from the page offset table's header, as this table has none of its own.
      const std::vector<ASUns32> ids = r.ReadBits(groupIdBits, static_cast<ASUns32>(total));
      b.sharing.resize(b.count);
      size_t next = 0;
      for (ASUns32 i = 0; i < b.count; ++i) {
        b.sharing[i].count = refs[i];
        b.sharing[i].groups.assign(ids.begin() + static_cast<ptrdiff_t>(next),
                                   ids.begin() + static_cast<ptrdiff_t>(next + refs[i]));
        next += refs[i];
      }
    } else if (t == kHintV || t == kHintC || t == kHintR) {
      HintGenericTable& g = d.generic[t];
      const ASUns32 references = r.Read32();
      const ASUns32 bits = r.Read16();
      // ReadBits refuses a reference count above the entry limit before it allocates.
      g.groups = r.ReadBits(bits, references);
    }
  }
}
