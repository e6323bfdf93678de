// The code tables and row helpers shared by the fax decoder and encoder.
#pragma once

#include <cstdint>

#include "support/streams/as_filter_ccitt.h"

namespace ccitt {

struct Code {
  uint16_t bits;
  uint8_t length;
};

enum Color : int { kWhite = 0, kBlack = 1 };

// Run codes, by colour: terminating codes for 0..63, make-up codes for 64..1728 (index
// run / 64 - 1), and the shared extended make-up codes for 1792..2560 (index (run - 1792) / 64).
extern const Code kTerminating[2][64];
extern const Code kMakeUp[2][27];
extern const Code kExtendedMakeUp[13];

constexpr Code kEOL = {0x001, 12};
constexpr Code kPass = {0x1, 4};
constexpr Code kHorizontal = {0x1, 3};
// Vertical codes for a1 - b1 = -3 .. 3.
extern const Code kVertical[7];

// Decoding: a 13-bit look-ahead gives the value of the run code it starts with and the code's
// length; length 0 marks bits that start no valid code.
constexpr int kRunPeekBits = 13;
constexpr int16_t kUncompressedEntry = -2;  // the one-dimensional extension to uncompressed mode
struct RunEntry {
  int16_t run;
  uint8_t length;
};
const RunEntry* RunTable(int color);

// Two-dimensional mode codes through a 7-bit look-ahead.
enum Mode : uint8_t { kModeInvalid, kModePass, kModeHorizontal, kModeVertical, kModeExtension };
constexpr int kModePeekBits = 7;
struct ModeEntry {
  Mode mode;
  int8_t delta;  // vertical: a1 - b1
  uint8_t length;
};
const ModeEntry* ModeTable();

// The decoder's and encoder's filter states are sized from the parameters.
struct Settings {
  int32_t rows = 0;
  int32_t columns = 1728;
  int32_t k = 0;
  bool encodedByteAlign = false;
  bool endOfBlock = true;
  bool endOfLine = false;
  bool blackIs1 = false;
  int32_t damagedRowsBeforeError = 0;
  bool uncompressed = false;
};
// False when a value is out of range.
bool ReadSettings(const ASCCITTParams* p, bool decoder, Settings* s);

inline uint32_t RowBytes(const Settings& s) { return (static_cast<uint32_t>(s.columns) + 7) / 8; }

// Changing elements: positions where the colour changes, white first (an even index ends a white
// run), followed by sentinels equal to the row width.
constexpr int kSentinels = 4;
inline uint32_t ChangeCapacity(const Settings& s) {
  return static_cast<uint32_t>(s.columns) + 2 * kSentinels;
}

// The changing elements of a packed row (bits after the width ignored); returns their count and
// writes the sentinels after them.
int32_t RowToChanges(const uint8_t* row, int32_t columns, bool blackIs1, int32_t* changes);
// Packs changing elements into a row: BlackIs1 decides the bit of black; padding bits are 0.
void ChangesToRow(const int32_t* changes, int32_t count, int32_t columns, bool blackIs1,
                  uint8_t* row);

// The first changing element of the reference row after a0 that starts a run of the colour
// opposite to `color`, searching from index *j (kept between calls); returns its index.
inline int32_t FindB1(const int32_t* ref, int32_t a0, int color, int32_t* j) {
  int32_t i = *j >= 2 ? *j - 2 : 0;
  if ((i & 1) != color) ++i;
  while (ref[i] <= a0) i += 2;
  *j = i;
  return i;
}

}  // namespace ccitt
