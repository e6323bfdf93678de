// The glyph-to-code map of a font split into pieces of up to 256 codes: each glyph id gets a code
// in one piece the first time it is used, and keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "support/core/as_types.h"

struct PSGidMapEntry {
  ASUns16 code;
  ASUns16 piece;
};

class PSGidMap {
 public:
  // Glyph 0 takes code 0 of piece 0.
  PSGidMap();
  // The entry of a glyph id, assigning the next free code (a new piece after code 255) to a new
  // one.
  PSGidMapEntry Assign(ASInt32 glyph);
  size_t PieceCount() const { return tables_.size(); }
  // Glyph ids by code of one piece; unused codes hold 0.
  const std::array<ASInt32, 256>& Table(size_t piece) const { return tables_[piece]; }
  size_t GlyphCount() const { return map_.size(); }

 private:
  std::map<long, PSGidMapEntry> map_;
  std::vector<std::array<ASInt32, 256>> tables_;
  ASUns16 nextCode_ = 0;
};

// One chunk of a run of glyphs: the leading glyphs that fall into one piece.
struct PSSplitChunk {
  ASInt32 consumed = 0;  // glyphs of the run taken
  ASUns16 piece = 0;
  std::vector<ASUns8> codes;    // one code per glyph taken
  std::vector<ASInt32> glyphs;  // the glyph ids taken, after the range check
};

// Takes the next chunk of glyphs (ids at or above glyphCount count as 0) from a run of count
// glyph ids, assigning codes as it goes. False when count is not positive.
bool PSGidMapTakeChunk(PSGidMap& map, const ASInt32* glyphs, ASInt32 count, ASInt32 glyphCount,
                       PSSplitChunk* out);

// Sends ids in batches of at most 100 through send(ids, n).
template <class Send>
void PSForEachGlyphBatch(const ASInt32* ids, size_t count, Send&& send) {
  constexpr size_t kBatch = 100;
  for (size_t at = 0; at < count; at += kBatch)
    send(ids + at, static_cast<ASInt32>(count - at < kBatch ? count - at : kBatch));
}
