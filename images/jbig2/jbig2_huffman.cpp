// Huffman tables: code assignment, decode tables, the fifteen standard tables, table selection,
// value decoding and tables segments.
#include <cstring>
#include <mutex>

#include "images/jbig2/jbig2_private.h"

namespace {

// Codes are at most 32 bits; decode tables are indexed by (1 << length) | code.
constexpr int kMaxPrefixLength = 32;

}  // namespace

// Codes are canonical: shorter lengths come first, and lines of equal length are numbered in index
// order. Lengths {1, 2, 3, 3} give first = 0, then (0+1)<<1 = 2, then (2+1)<<1 = 6, so the codes
// are 0, 10, 110 and 111. A set that leaves codes unused is accepted; on failure codes may be
// partly written.
int32_t JBIG2HuffmanAssignCodes(const uint8_t* lengths, uint32_t count, uint32_t* codes) {
  int maxLength = 0;
  for (uint32_t i = 0; i < count; ++i) maxLength = lengths[i] > maxLength ? lengths[i] : maxLength;
  // This test must come before the counting loop, because each length is used there as an index
  // into lengthCount.
  if (maxLength > kMaxPrefixLength) return kJBIG2BadArgument;
  uint64_t lengthCount[kMaxPrefixLength + 1] = {};
  for (uint32_t i = 0; i < count; ++i) ++lengthCount[lengths[i]];
  lengthCount[0] = 0;
  uint64_t first = 0;
  for (int n = 1; n <= maxLength; ++n) {
    first = (first + lengthCount[n - 1]) << 1;
    if (n == 1) first = 0;
    // Lengths {1, 1, 1} reach code 2 on the third line; 2 >> 1 is not zero, so the set is refused.
    uint64_t code = first;
    for (uint32_t i = 0; i < count; ++i) {
      if (lengths[i] != n) continue;
      // An over-full set of lengths would give codes longer than their length.
      if (code >> n) return kJBIG2BadArgument;
      codes[i] = static_cast<uint32_t>(code++);
    }
  }
  // A zero length means the line has no code. It gets 0 so the output is fully defined, and users
  // must look at the length before the code.
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] == 0) codes[i] = 0;
  }
  return kJBIG2Ok;
}

namespace {

// Shared builder for value tables and symbol ID tables. Returns a table the caller owns, or null
// with the reason in *code. With symbolIds set, the two range arrays are not read and may be null.
JBIG2HuffmanTable* BuildTable(const uint8_t* prefixLengths, const uint8_t* rangeLengths,
                              const int32_t* rangeLows, int32_t htlow, bool oob, bool symbolIds,
                              uint32_t count, int32_t* code) {
  *code = kJBIG2NoMemory;
  // At least one element is requested, so an empty table does not depend on what a zero-sized
  // allocation returns.
  auto* codes = static_cast<uint32_t*>(JBIG2Calloc(count ? count : 1, sizeof(uint32_t)));
  if (!codes) return nullptr;
  int32_t assigned = JBIG2HuffmanAssignCodes(prefixLengths, count, codes);
  if (assigned != kJBIG2Ok) {
    JBIG2Free(codes);
    *code = assigned;
    return nullptr;
  }
  uint8_t maxLength = 0;
  for (uint32_t i = 0; i < count; ++i)
    maxLength = prefixLengths[i] > maxLength ? prefixLengths[i] : maxLength;
  auto* t = static_cast<JBIG2HuffmanTable*>(JBIG2Calloc(1, sizeof(JBIG2HuffmanTable)));
  // A code of length n lies at (1 << n) | code, which is below 2 << n, so 2 << maxLength slots
  // hold them all. With maxLength 3 that is 16 slots, and codes use 2 to 15.
  if (t)
    t->entries = static_cast<JBIG2HuffmanEntry*>(
        JBIG2Calloc(uint64_t(2) << maxLength, sizeof(JBIG2HuffmanEntry)));
  // *code still holds kJBIG2NoMemory from the start, so this path only has to release what was
  // obtained.
  if (!t || !t->entries) {
    JBIG2Free(t);
    JBIG2Free(codes);
    return nullptr;
  }
  t->maxLength = maxLength;
  t->htlow = htlow;
  t->symbolIds = symbolIds;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t n = prefixLengths[i];
    if (n == 0) continue;
    // The leading 1 bit keeps codes of different length apart: 0 lands in slot 2 and 00 in slot 4,
    // while 110 lands in slot 14.
    JBIG2HuffmanEntry& e = t->entries[(uint64_t(1) << n) | codes[i]];
    e.valid = 1;
    e.prefixLength = n;
    // For symbol ID tables the line number is itself the decoded value.
    e.line = i;
    if (!symbolIds) {
      e.rangeLength = rangeLengths[i];
      e.rangeLow = rangeLows[i];
      // A lower range line starts at htlow - 1, so this comparison is enough to recognise it; its
      // offset is later subtracted instead of added.
      e.lower = rangeLows[i] < htlow;
      // The out-of-band line has no marker of its own and is known only by being last, so callers
      // must put it there.
      e.oob = oob && i == count - 1;
    }
  }
  JBIG2Free(codes);
  *code = kJBIG2Ok;
  return t;
}

// A line covers 2^rangeLength values from rangeLow up. In kB1, {2, 8, 16} is a 2-bit code followed
// by 8 offset bits, covering 16 to 271, and the next line starts at 272.
struct StandardLine {
  uint8_t prefixLength;
  uint8_t rangeLength;
  int32_t rangeLow;
};

// htlow must be the lowest value of the ordinary lines, since the lower range line is found by
// comparing against it.
struct StandardTable {
  bool oob;
  const StandardLine* lines;
  uint32_t count;
  int32_t htlow;
};

// The lines of each table in assignment order: value lines, lower range line, upper range line,
// out-of-band line.
constexpr StandardLine kB1[] = {{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808}};
// The closing {6, 0, 0} is the out-of-band line, not a second code for the value 0; the table's
// oob flag makes the difference.
constexpr StandardLine kB2[] = {{1, 0, 0},  {2, 0, 1},   {3, 0, 2}, {4, 3, 3},
                                {5, 6, 11}, {6, 32, 75}, {6, 0, 0}};
// {8, 32, -257} is the lower range line, one below the htlow of -256. Reordering lines of equal
// length would change their codes.
constexpr StandardLine kB3[] = {{8, 8, -256}, {1, 0, 0},     {2, 0, 1},   {3, 0, 2}, {4, 3, 3},
                                {5, 6, 11},   {8, 32, -257}, {7, 32, 75}, {6, 0, 0}};
constexpr StandardLine kB4[] = {{1, 0, 1}, {2, 0, 2},  {3, 0, 3},
                                {4, 3, 4}, {5, 6, 12}, {5, 32, 76}};
constexpr StandardLine kB5[] = {{7, 8, -255}, {1, 0, 1},  {2, 0, 2},     {3, 0, 3},
                                {4, 3, 4},    {5, 6, 12}, {7, 32, -256}, {6, 32, 76}};
constexpr StandardLine kB6[] = {{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512}, {4, 7, -256},
                                {5, 6, -128},   {5, 5, -64},   {4, 5, -32},  {2, 7, 0},
                                {3, 7, 128},    {3, 8, 256},   {4, 9, 512},  {4, 10, 1024},
                                {6, 32, -2049}, {6, 32, 2048}};
constexpr StandardLine kB7[] = {{4, 9, -1024}, {3, 8, -512},   {4, 7, -256}, {5, 6, -128},
                                {5, 5, -64},   {4, 5, -32},    {4, 5, 0},    {5, 5, 32},
                                {5, 6, 64},    {4, 7, 128},    {3, 8, 256},  {3, 9, 512},
                                {3, 10, 1024}, {5, 32, -1025}, {5, 32, 2048}};
constexpr StandardLine kB8[] = {
    {8, 3, -15}, {9, 1, -7},  {8, 1, -5},  {9, 0, -3},   {7, 0, -2},   {4, 0, -1},    {2, 1, 0},
    {5, 0, 2},   {6, 0, 3},   {3, 4, 4},   {6, 1, 20},   {4, 4, 22},   {4, 5, 38},    {5, 6, 70},
    {5, 7, 134}, {6, 7, 262}, {7, 8, 390}, {6, 10, 646}, {9, 32, -16}, {9, 32, 1670}, {2, 0, 0}};
constexpr StandardLine kB9[] = {
    {8, 4, -31},   {9, 2, -15},  {8, 2, -11},   {9, 1, -7},  {7, 1, -5},  {4, 1, -3},
    {3, 1, -1},    {3, 1, 1},    {5, 1, 3},     {6, 1, 5},   {3, 5, 7},   {6, 2, 39},
    {4, 5, 43},    {4, 6, 75},   {5, 7, 139},   {5, 8, 267}, {6, 8, 523}, {7, 9, 779},
    {6, 11, 1291}, {9, 32, -32}, {9, 32, 3339}, {2, 0, 0}};
constexpr StandardLine kB10[] = {
    {7, 4, -21},  {8, 0, -5},    {7, 0, -4},  {5, 0, -3},  {2, 2, -2},    {5, 0, 2},
    {6, 0, 3},    {7, 0, 4},     {8, 0, 5},   {2, 6, 6},   {5, 5, 70},    {6, 5, 102},
    {6, 6, 134},  {6, 7, 198},   {6, 8, 326}, {6, 9, 582}, {6, 10, 1094}, {7, 11, 2118},
    {8, 32, -22}, {8, 32, 4166}, {2, 0, 0}};
constexpr StandardLine kB11[] = {{1, 0, 1},  {2, 1, 2},  {4, 0, 4},   {4, 1, 5},  {5, 1, 7},
                                 {5, 2, 9},  {6, 2, 13}, {7, 2, 17},  {7, 3, 21}, {7, 4, 29},
                                 {7, 5, 45}, {7, 6, 77}, {7, 32, 141}};
constexpr StandardLine kB12[] = {{1, 0, 1},  {2, 0, 2},  {3, 1, 3},  {5, 0, 5},  {5, 1, 6},
                                 {6, 1, 8},  {7, 0, 10}, {7, 1, 11}, {7, 2, 13}, {7, 3, 17},
                                 {7, 4, 25}, {8, 5, 41}, {8, 32, 73}};
constexpr StandardLine kB13[] = {{1, 0, 1},  {3, 0, 2},  {4, 0, 3},   {5, 0, 4},  {4, 1, 5},
                                 {3, 3, 7},  {6, 1, 15}, {6, 2, 17},  {6, 3, 21}, {6, 4, 29},
                                 {6, 5, 45}, {7, 6, 77}, {7, 32, 141}};
// No line has offset bits and there are no open-ended lines, so only -2 to 2 can be coded.
constexpr StandardLine kB14[] = {{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}};
constexpr StandardLine kB15[] = {{7, 4, -24}, {6, 2, -8},   {5, 1, -4}, {4, 0, -2}, {3, 0, -1},
                                 {1, 0, 0},   {3, 0, 1},    {4, 0, 2},  {5, 1, 3},  {6, 2, 5},
                                 {7, 4, 9},   {7, 32, -25}, {7, 32, 25}};

// The count comes from the array itself, so lines must be given as an array and not as a pointer.
#define JBIG2_TABLE(oob, lines, htlow) \
  { oob, lines, sizeof(lines) / sizeof(lines[0]), htlow }
// Table n is at index n - 1, and the order must stay that way for JBIG2HuffmanStandardTable.
constexpr StandardTable kStandard[15] = {
    JBIG2_TABLE(false, kB1, 0),     JBIG2_TABLE(true, kB2, 0),     JBIG2_TABLE(true, kB3, -256),
    JBIG2_TABLE(false, kB4, 1),     JBIG2_TABLE(false, kB5, -255), JBIG2_TABLE(false, kB6, -2048),
    JBIG2_TABLE(false, kB7, -1024), JBIG2_TABLE(true, kB8, -15),   JBIG2_TABLE(true, kB9, -31),
    JBIG2_TABLE(true, kB10, -21),   JBIG2_TABLE(false, kB11, 1),   JBIG2_TABLE(false, kB12, 1),
    JBIG2_TABLE(false, kB13, 1),    JBIG2_TABLE(false, kB14, -2),  JBIG2_TABLE(false, kB15, -24),
};
#undef JBIG2_TABLE

// Written only inside the call_once below and read-only afterwards, so threads can share the
// tables without a lock.
JBIG2HuffmanTable* standardTables[15];
std::once_flag standardOnce;

}  // namespace

// The unnamed argument after htlow is ignored: the upper end of the values is already carried by
// the upper range line in the arrays.
JBIG2HuffmanTable* JBIG2HuffmanBuildTable(const uint8_t* prefixLengths, const uint8_t* rangeLengths,
                                          const int32_t* rangeLows, int32_t htlow, int32_t,
                                          bool oob, uint32_t count, int32_t* code) {
  return BuildTable(prefixLengths, rangeLengths, rangeLows, htlow, oob, false, count, code);
}

// Builds a table whose decoded value is the index of the matching length, with no offset bits
// after the code.
JBIG2HuffmanTable* JBIG2HuffmanBuildCodeTable(const uint8_t* lengths, uint32_t count,
                                              int32_t* code) {
  return BuildTable(lengths, nullptr, nullptr, 0, false, true, count, code);
}

// Takes null as a no-op. Only for tables made by BuildTable; the standard tables come from new and
// must not be passed here.
void JBIG2HuffmanFreeTable(JBIG2HuffmanTable* t) {
  if (!t) return;
  JBIG2Free(t->entries);
  JBIG2Free(t);
}

// Returns a shared table the caller must not free, or null when n is outside 1 to 15. The first
// valid call builds all fifteen.
const JBIG2HuffmanTable* JBIG2HuffmanStandardTable(int n) {
  if (n < 1 || n > 15) return nullptr;
  // Built once for the process with the C++ heap: nothing ever changes or frees them.
  std::call_once(standardOnce, [] {
    for (int i = 0; i < 15; ++i) {
      const StandardTable& s = kStandard[i];
      // 32 slots are enough because the longest standard table, kB9, has 22 lines. A longer table
      // would need larger arrays here and for codes.
      uint8_t prefix[32], range[32];
      int32_t low[32];
      for (uint32_t k = 0; k < s.count; ++k) {
        prefix[k] = s.lines[k].prefixLength;
        range[k] = s.lines[k].rangeLength;
        low[k] = s.lines[k].rangeLow;
      }
      uint32_t codes[32];
      JBIG2HuffmanAssignCodes(prefix, s.count, codes);
      uint8_t maxLength = 0;
      for (uint32_t k = 0; k < s.count; ++k)
        maxLength = prefix[k] > maxLength ? prefix[k] : maxLength;
      auto* t = new JBIG2HuffmanTable{};
      // The braces zero the slots, so those without a code read as not valid while decoding.
      t->entries = new JBIG2HuffmanEntry[size_t(2) << maxLength]{};
      t->maxLength = maxLength;
      t->htlow = s.htlow;
      for (uint32_t k = 0; k < s.count; ++k) {
        JBIG2HuffmanEntry& e = t->entries[(size_t(1) << prefix[k]) | codes[k]];
        // The values are given by position, so their order must follow the fields of
        // JBIG2HuffmanEntry. The meaning is the same as in BuildTable.
        e = {1,
             range[k],
             low[k],
             static_cast<uint8_t>(low[k] < s.htlow),
             static_cast<uint8_t>(s.oob && k == s.count - 1),
             k,
             prefix[k]};
      }
      standardTables[i] = t;
    }
  });
  return standardTables[n - 1];
}

// Selections 0 to 2 pick one of the caller's standard table numbers, and 3 takes the next user
// table. As *nextUser advances with each use, calls must be made in the order the selections
// apply. Null means no table: an unknown selection, a number outside 1 to 15, or no user table
// left.
const JBIG2HuffmanTable* JBIG2HuffmanSelectTable(uint32_t selection, uint32_t* nextUser, int first,
                                                 int second, int third,
                                                 JBIG2HuffmanTable* const* userTables,
                                                 uint32_t userCount) {
  switch (selection) {
    case 0:
      return JBIG2HuffmanStandardTable(first);
    case 1:
      return JBIG2HuffmanStandardTable(second);
    case 2:
      return JBIG2HuffmanStandardTable(third);
    case 3:
      if (*nextUser >= userCount) return nullptr;
      return userTables[(*nextUser)++];
    default:
      return nullptr;
  }
}

// Walks the code bit by bit, growing the same index that BuildTable used. With table 1, the bits
// 10 take index from 1 to 3 to 6, which is the line at 16; the next 8 bits, say 00000101, add 5
// and give 21.
int32_t JBIG2HuffmanDecode(JBIG2ByteReader* r, const JBIG2HuffmanTable* t, int32_t* value,
                           bool* oob) {
  *oob = false;
  *value = 0;
  uint64_t index = 1;
  for (int i = 1; i <= t->maxLength; ++i) {
    index = (index << 1) | JBIG2ByteReaderReadBits(r, 1);
    const JBIG2HuffmanEntry& e = t->entries[index];
    // An empty slot means the bits so far are only the start of a longer code.
    if (!e.valid || e.prefixLength != i) continue;
    if (t->symbolIds) {
      *value = static_cast<int32_t>(e.line);
      return kJBIG2Ok;
    }
    // The out-of-band line has no offset bits, so nothing more is read and *value stays 0.
    if (e.oob) {
      *oob = true;
      return kJBIG2Ok;
    }
    // The lower range line counts downwards: in table 3 an offset of 3 from -257 gives -260.
    const int64_t offset = JBIG2ByteReaderReadBits(r, e.rangeLength);
    // Upper and lower range lines reach past 32 bits; values are taken modulo 2^32.
    const int64_t v = e.lower ? int64_t(e.rangeLow) - offset : int64_t(e.rangeLow) + offset;
    *value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return kJBIG2Ok;
  }
  // Reached when maxLength bits match no code, which happens with incomplete code sets, or at once
  // when the table has no codes.
  return kJBIG2Unsupported;
}

// Reads the lines twice, first to count them and then to fill arrays of the right size, and leaves
// the built table in s->table.
int32_t JBIG2TablesSegmentDecode(JBIG2Segment* s) {
  JBIG2SegmentRewind(s);
  JBIG2ByteReader* r = &s->reader;
  const uint8_t flags = JBIG2ByteReaderReadByte(r);
  const bool htoob = flags & 1;
  // Both field widths are stored less one. Flags 0x25 give an out-of-band line, 3 bits per prefix
  // length and 3 bits per range length.
  const int htps = ((flags >> 1) & 7) + 1;
  const int htrs = ((flags >> 4) & 7) + 1;
  const int32_t htlow = static_cast<int32_t>(JBIG2ByteReaderReadInt(r, 4));
  const int32_t hthigh = static_cast<int32_t>(JBIG2ByteReaderReadInt(r, 4));
  if (r->overrun) return kJBIG2Unsupported;
  const uint8_t* lines = r->pos;
  // Counting pass: the lines must reach HTHIGH within the data.
  r->bitIndex = 8;
  uint32_t count = 0;
  // low is 64 bits wide so the last step cannot wrap. Each line uses at least two bits, so running
  // out of data ends the loop. From 0 to 10 with range length 3, low goes 8, 16 and two lines are
  // counted.
  for (int64_t low = htlow; low < hthigh; ++count) {
    JBIG2ByteReaderReadBits(r, htps);
    const uint32_t rangeLength = JBIG2ByteReaderReadBits(r, htrs);
    // The range length field can be up to 8 bits wide, so it has to be limited before it is used
    // as a shift.
    if (r->overrun || rangeLength > 32) return kJBIG2Unsupported;
    low += int64_t(1) << rangeLength;
  }
  // Two extra lines for the lower and upper ranges, which store only a prefix length, and one more
  // if there is an out-of-band line.
  const uint32_t total = count + 2 + (htoob ? 1 : 0);
  auto* prefix = static_cast<uint8_t*>(JBIG2Calloc(total, 1));
  auto* range = static_cast<uint8_t*>(JBIG2Calloc(total, 1));
  auto* low = static_cast<int32_t*>(JBIG2Calloc(total, sizeof(int32_t)));
  int32_t code = kJBIG2NoMemory;
  if (prefix && range && low) {
    r->pos = lines;
    r->bitIndex = 8;
    int64_t current = htlow;
    for (uint32_t i = 0; i < count; ++i) {
      prefix[i] = static_cast<uint8_t>(JBIG2ByteReaderReadBits(r, htps));
      range[i] = static_cast<uint8_t>(JBIG2ByteReaderReadBits(r, htrs));
      low[i] = static_cast<int32_t>(current);
      current += int64_t(1) << range[i];
    }
    prefix[count] = static_cast<uint8_t>(JBIG2ByteReaderReadBits(r, htps));
    range[count] = 32;
    // The unsigned subtraction avoids signed overflow when htlow is INT32_MIN, a case refused
    // below.
    low[count] = static_cast<int32_t>(static_cast<uint32_t>(htlow) - 1u);
    prefix[count + 1] = static_cast<uint8_t>(JBIG2ByteReaderReadBits(r, htps));
    range[count + 1] = 32;
    low[count + 1] = hthigh;
    if (htoob) prefix[count + 2] = static_cast<uint8_t>(JBIG2ByteReaderReadBits(r, htps));
    // The closing prefix lengths were not covered by the counting pass, so overrun is tested
    // again. With htlow at INT32_MIN the lower line would wrap to INT32_MAX and no longer compare
    // as below htlow.
    if (r->overrun || htlow == INT32_MIN) {
      code = kJBIG2Unsupported;
    } else {
      s->table = BuildTable(prefix, range, low, htlow, htoob, false, total, &code);
      // Lengths that form no prefix code are damaged data.
      if (code == kJBIG2BadArgument) code = kJBIG2Unsupported;
    }
  }
  // BuildTable copies what it needs into the entries, so the arrays are released on success and
  // failure alike.
  JBIG2Free(prefix);
  JBIG2Free(range);
  JBIG2Free(low);
  return code;
}
