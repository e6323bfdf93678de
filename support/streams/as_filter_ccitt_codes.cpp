// The ITU-T T.4 / T.6 code tables, the decoding look-up tables built from them, and the row
// conversions between packed bits and changing elements.
#include <cstring>

#include "support/streams/as_filter_ccitt_private.h"

namespace ccitt {

// Both directions of the fax filter share these code arrays: the encoder indexes them by run
// length or offset, while the decoder peeks a fixed number of bits and looks them up in tables
// expanded from the same arrays on first use. ReadSettings turns the public record into internal
// settings before a stream is opened. Between packed bits and codes, a row is a list of the
// positions where its colour changes; RowToChanges builds that list for the encoder and
// ChangesToRow paints the decoder's list back into bits.
#define C(bits, len) \
  Code { 0b##bits, len }

// Indexed by colour, white first, then by run length 0 to 63. The bit length is stored because
// leading zeros belong to the code: white 2 is 0111 in four bits. A run that is a multiple of 64
// still ends with the entry for 0.
const Code kTerminating[2][64] = {
    {C(00110101, 8), C(000111, 6),   C(0111, 4),     C(1000, 4),     C(1011, 4),     C(1100, 4),
     C(1110, 4),     C(1111, 4),     C(10011, 5),    C(10100, 5),    C(00111, 5),    C(01000, 5),
     C(001000, 6),   C(000011, 6),   C(110100, 6),   C(110101, 6),   C(101010, 6),   C(101011, 6),
     C(0100111, 7),  C(0001100, 7),  C(0001000, 7),  C(0010111, 7),  C(0000011, 7),  C(0000100, 7),
     C(0101000, 7),  C(0101011, 7),  C(0010011, 7),  C(0100100, 7),  C(0011000, 7),  C(00000010, 8),
     C(00000011, 8), C(00011010, 8), C(00011011, 8), C(00010010, 8), C(00010011, 8), C(00010100, 8),
     C(00010101, 8), C(00010110, 8), C(00010111, 8), C(00101000, 8), C(00101001, 8), C(00101010, 8),
     C(00101011, 8), C(00101100, 8), C(00101101, 8), C(00000100, 8), C(00000101, 8), C(00001010, 8),
     C(00001011, 8), C(01010010, 8), C(01010011, 8), C(01010100, 8), C(01010101, 8), C(00100100, 8),
     C(00100101, 8), C(01011000, 8), C(01011001, 8), C(01011010, 8), C(01011011, 8), C(01001010, 8),
     C(01001011, 8), C(00110010, 8), C(00110011, 8), C(00110100, 8)},
    {C(0000110111, 10),
     C(010, 3),
     C(11, 2),
     C(10, 2),
     C(011, 3),
     C(0011, 4),
     C(0010, 4),
     C(00011, 5),
     C(000101, 6),
     C(000100, 6),
     C(0000100, 7),
     C(0000101, 7),
     C(0000111, 7),
     C(00000100, 8),
     C(00000111, 8),
     C(000011000, 9),
     C(0000010111, 10),
     C(0000011000, 10),
     C(0000001000, 10),
     C(00001100111, 11),
     C(00001101000, 11),
     C(00001101100, 11),
     C(00000110111, 11),
     C(00000101000, 11),
     C(00000010111, 11),
     C(00000011000, 11),
     C(000011001010, 12),
     C(000011001011, 12),
     C(000011001100, 12),
     C(000011001101, 12),
     C(000001101000, 12),
     C(000001101001, 12),
     C(000001101010, 12),
     C(000001101011, 12),
     C(000011010010, 12),
     C(000011010011, 12),
     C(000011010100, 12),
     C(000011010101, 12),
     C(000011010110, 12),
     C(000011010111, 12),
     C(000001101100, 12),
     C(000001101101, 12),
     C(000011011010, 12),
     C(000011011011, 12),
     C(000001010100, 12),
     C(000001010101, 12),
     C(000001010110, 12),
     C(000001010111, 12),
     C(000001100100, 12),
     C(000001100101, 12),
     C(000001010010, 12),
     C(000001010011, 12),
     C(000000100100, 12),
     C(000000110111, 12),
     C(000000111000, 12),
     C(000000100111, 12),
     C(000000101000, 12),
     C(000001011000, 12),
     C(000001011001, 12),
     C(000000101011, 12),
     C(000000101100, 12),
     C(000001011010, 12),
     C(000001100110, 12),
     C(000001100111, 12)},
};

// Entry i stands for a run of (i + 1) * 64, from 64 at index 0 to 1728 at index 26.
const Code kMakeUp[2][27] = {
    {C(11011, 5),     C(10010, 5),     C(010111, 6),    C(0110111, 7),   C(00110110, 8),
     C(00110111, 8),  C(01100100, 8),  C(01100101, 8),  C(01101000, 8),  C(01100111, 8),
     C(011001100, 9), C(011001101, 9), C(011010010, 9), C(011010011, 9), C(011010100, 9),
     C(011010101, 9), C(011010110, 9), C(011010111, 9), C(011011000, 9), C(011011001, 9),
     C(011011010, 9), C(011011011, 9), C(010011000, 9), C(010011001, 9), C(010011010, 9),
     C(011000, 6),    C(010011011, 9)},
    {C(0000001111, 10),    C(000011001000, 12),  C(000011001001, 12),  C(000001011011, 12),
     C(000000110011, 12),  C(000000110100, 12),  C(000000110101, 12),  C(0000001101100, 13),
     C(0000001101101, 13), C(0000001001010, 13), C(0000001001011, 13), C(0000001001100, 13),
     C(0000001001101, 13), C(0000001110010, 13), C(0000001110011, 13), C(0000001110100, 13),
     C(0000001110101, 13), C(0000001110110, 13), C(0000001110111, 13), C(0000001010010, 13),
     C(0000001010011, 13), C(0000001010100, 13), C(0000001010101, 13), C(0000001011010, 13),
     C(0000001011011, 13), C(0000001100100, 13), C(0000001100101, 13)},
};

// Shared by both colours: entry i stands for 1792 + 64 * i, up to 2560 at index 12.
const Code kExtendedMakeUp[13] = {C(00000001000, 11),  C(00000001100, 11),  C(00000001101, 11),
                                  C(000000010010, 12), C(000000010011, 12), C(000000010100, 12),
                                  C(000000010101, 12), C(000000010110, 12), C(000000010111, 12),
                                  C(000000011100, 12), C(000000011101, 12), C(000000011110, 12),
                                  C(000000011111, 12)};

// Indexed by a1 - b1 + 3, so offset 0 is the one-bit code in the middle. Code2D and ModeTables
// both depend on this order.
const Code kVertical[7] = {C(0000010, 7), C(000010, 6), C(010, 3),    C(1, 1),
                           C(011, 3),     C(000011, 6), C(0000011, 7)};

#undef C

namespace {

struct RunTables {
  RunEntry table[2][1 << kRunPeekBits];
  RunTables() {
    // Entries that no code covers keep length 0, which ReadRun takes as an invalid code.
    std::memset(table, 0, sizeof table);
    for (int color = 0; color < 2; ++color) {
      for (int run = 0; run < 64; ++run) Add(color, kTerminating[color][run], run);
      for (int i = 0; i < 27; ++i) Add(color, kMakeUp[color][i], (i + 1) * 64);
      for (int i = 0; i < 13; ++i) Add(color, kExtendedMakeUp[i], 1792 + i * 64);
      // The extension code sits in the run table under a marker value, which ReadRun tests before
      // adding to the run.
      Add(color, Code{0x00F, 12}, kUncompressedEntry);
    }
  }
  // Fills every index that begins with the code, so one look-up finds it whatever bits follow. A
  // four-bit code takes 1 << (kRunPeekBits - 4) entries. kRunPeekBits must be at least 13, the
  // longest code entered, or the shift would be negative.
  void Add(int color, Code code, int value) {
    const int shift = kRunPeekBits - code.length;
    const uint32_t first = static_cast<uint32_t>(code.bits) << shift;
    for (uint32_t i = 0; i < (1u << shift); ++i) {
      table[color][first + i] = RunEntry{static_cast<int16_t>(value), code.length};
    }
  }
};

struct ModeTables {
  ModeEntry table[1 << kModePeekBits];
  ModeTables() {
    // DecodeRow2D rejects uncovered entries by their mode, so kModeInvalid has to be the zero
    // enumerator.
    std::memset(table, 0, sizeof table);
    Add(kPass, kModePass, 0);
    Add(kHorizontal, kModeHorizontal, 0);
    for (int d = -3; d <= 3; ++d) Add(kVertical[d + 3], kModeVertical, d);
    // Just the seven-bit prefix is entered; DecodeRow2D checks the three bits after it itself.
    Add(Code{0x1, 7}, kModeExtension, 0);
  }
  void Add(Code code, Mode mode, int delta) {
    const int shift = kModePeekBits - code.length;
    const uint32_t first = static_cast<uint32_t>(code.bits) << shift;
    for (uint32_t i = 0; i < (1u << shift); ++i) {
      table[first + i] = ModeEntry{mode, static_cast<int8_t>(delta), code.length};
    }
  }
};

}  // namespace

const RunEntry* RunTable(int color) {
  // Built once, on the first call, even if several threads arrive together. It is never freed, so
  // returned pointers stay valid until the process ends.
  static const RunTables* const tables = new RunTables();
  return tables->table[color];
}

const ModeEntry* ModeTable() {
  static const ModeTables* const tables = new ModeTables();
  return tables->table;
}

// The range checks come before the copying, so a rejected record changes nothing in s but
// uncompressed. A null record leaves the other settings as s was constructed.
bool ReadSettings(const ASCCITTParams* p, bool decoder, Settings* s) {
  s->uncompressed = decoder;
  if (p == nullptr) return true;
  if (p->rows < 0 || p->columns < 1 || p->columns > kASCCITTMaxColumns ||
      p->damagedRowsBeforeError < 0) {
    return false;
  }
  s->rows = p->rows;
  s->columns = p->columns;
  s->k = p->k;
  s->encodedByteAlign = p->encodedByteAlign != 0;
  s->endOfBlock = p->endOfBlock != 0;
  s->endOfLine = p->endOfLine != 0;
  s->blackIs1 = p->blackIs1 != 0;
  s->damagedRowsBeforeError = p->damagedRowsBeforeError;
  s->uncompressed = p->uncompressed != 0;
  return true;
}

// Returns the number of changes; even entries start black runs and odd ones white, since a row is
// taken to begin white. With 8 columns and blackIs1, 0x3C gives 2, 6 and returns 2; a row starting
// black has 0 as its first entry. The array needs room for columns + kSentinels entries.
int32_t RowToChanges(const uint8_t* row, int32_t columns, bool blackIs1, int32_t* changes) {
  int32_t n = 0;
  int color = kWhite;
  const uint8_t flip = blackIs1 ? 0x00 : 0xFF;  // makes black bits 1
  for (int32_t x = 0; x < columns;) {
    const uint8_t byte = static_cast<uint8_t>(row[x >> 3] ^ flip);
    // Whole bytes of the current colour are skipped at once.
    if ((x & 7) == 0 && x + 8 <= columns && byte == (color == kBlack ? 0xFF : 0x00)) {
      // The test against columns leaves a partial last byte to the bit-by-bit path, so padding
      // bits never produce a change.
      x += 8;
      continue;
    }
    const int bit = (byte >> (7 - (x & 7))) & 1;
    if (bit != color) {
      changes[n++] = x;
      color = bit;
    }
    ++x;
  }
  // The entries past the end let Code2D read one change beyond the current one without a bounds
  // check. They are not part of the returned count.
  for (int i = 0; i < kSentinels; ++i) changes[n + i] = columns;
  return n;
}

namespace {

// Sets bits [from, to) of the row to 1.
void SetBits(uint8_t* row, int32_t from, int32_t to) {
  // Empty runs must stop here: with to at 0, to - 1 would give a byte index of -1.
  if (from >= to) return;
  const int32_t firstByte = from >> 3, lastByte = (to - 1) >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (firstByte == lastByte) {
    // Within one byte the masks are intersected: for [3, 6) head is 0x1F and tail 0xFC, giving
    // 0x1C. Setting them one after the other would fill the whole byte.
    row[firstByte] |= head & tail;
    return;
  }
  row[firstByte] |= head;
  if (lastByte - firstByte > 1) std::memset(row + firstByte + 1, 0xFF, lastByte - firstByte - 1);
  row[lastByte] |= tail;
}

}  // namespace

void ChangesToRow(const int32_t* changes, int32_t count, int32_t columns, bool blackIs1,
                  uint8_t* row) {
  const int32_t bytes = (columns + 7) / 8;
  // Clearing first means just one colour has to be painted; the other colour and the padding bits
  // stay 0.
  std::memset(row, 0, static_cast<size_t>(bytes));
  // Set the bits of the colour that is 1, starting at the runs of that colour.
  int32_t start = 0;
  int color = kWhite;
  const int one = blackIs1 ? kBlack : kWhite;
  // One pass more than there are changes, for the run from the last change to the row's end. With
  // count 0 that is the whole white row.
  for (int32_t i = 0; i <= count; ++i) {
    const int32_t end = i < count ? changes[i] : columns;
    // A repeated position, as a zero-length run leaves in the list, makes an empty range that
    // SetBits ignores. The clamp keeps writes inside the row.
    if (color == one) SetBits(row, start, end < columns ? end : columns);
    start = end;
    color ^= 1;
  }
}

}  // namespace ccitt
