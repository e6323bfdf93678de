// The glyph-to-code map of split fonts.
#include "postscript/job/ps_gid_map.h"

PSGidMap::PSGidMap() {
  // Piece 0 exists from the start, and its zeroed table already gives glyph 0 at code 0; the map
  // entry below matches that. The first new glyph therefore takes code 1.
  tables_.emplace_back();
  tables_.back().fill(0);
  map_.emplace(0L, PSGidMapEntry{0, 0});
}

PSGidMapEntry PSGidMap::Assign(ASInt32 glyph) {
  auto found = map_.find(glyph);
  if (found != map_.end()) return found->second;
  // nextCode_ is the last code given. Piece 0 is full after 256 distinct glyphs, so the 257th
  // opens piece 1 at code 0.
  ASUns32 code = ASUns32{nextCode_} + 1;
  if (code > 255) {
    tables_.emplace_back();
    tables_.back().fill(0);
    code = 0;
  }
  nextCode_ = static_cast<ASUns16>(code);
  const PSGidMapEntry entry{nextCode_, static_cast<ASUns16>(tables_.size() - 1)};
  tables_.back()[code] = glyph;
  map_.emplace(glyph, entry);
  return entry;
}

bool PSGidMapTakeChunk(PSGidMap& map, const ASInt32* glyphs, ASInt32 count, ASInt32 glyphCount,
                       PSSplitChunk* out) {
  *out = PSSplitChunk{};
  if (count <= 0 || !glyphs) return false;
  for (ASInt32 i = 0; i < count; ++i) {
    ASInt32 glyph = glyphs[i];
    // A negative id also becomes glyph 0, which lies in piece 0 and so ends a chunk running in
    // piece 1.
    if (glyph < 0 || glyph >= glyphCount) glyph = 0;
    // A glyph that belongs to another piece ends the chunk; its code stays assigned.
    const PSGidMapEntry entry = map.Assign(glyph);
    if (i == 0) {
      out->piece = entry.piece;
    } else if (entry.piece != out->piece) {
      break;
    }
    out->codes.push_back(static_cast<ASUns8>(entry.code));
    out->glyphs.push_back(glyph);
    ++out->consumed;
  }
  return true;
}
