// The glyph-to-code map of split fonts over runs of glyph ids and glyph counts from the input:
// every chunk takes at least one glyph of one piece, its codes are those the piece's table holds
// for its glyphs, a glyph keeps its code, and the batches of a chunk cover it in at most 100 ids.
#include <map>
#include <vector>

#include "fuzz/harness.h"
#include "postscript/job/ps_gid_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Glyph counts up to 65,536, as split fonts take.
  const ASInt32 glyphCount = ((data[0] << 8) | data[1]) + 1;
  std::vector<ASInt32> ids;
  for (size_t at = 2; at + 1 < size; at += 2) {
    ASInt32 id = (data[at] << 8) | data[at + 1];
    if (data[at] == 0xFF) id = -id;  // ids outside the font, on both sides
    ids.push_back(id);
  }
  PSGidMap map;
  std::map<ASInt32, PSGidMapEntry> seen;
  for (int pass = 0; pass < 2; ++pass) {
    PSSplitChunk chunk;
    for (size_t at = 0; at < ids.size(); at += static_cast<size_t>(chunk.consumed)) {
      const ASInt32 rest = static_cast<ASInt32>(ids.size() - at);
      FuzzCheck(PSGidMapTakeChunk(map, ids.data() + at, rest, glyphCount, &chunk), "no chunk");
      FuzzCheck(chunk.consumed >= 1 && chunk.consumed <= rest, "chunk size out of range");
      FuzzCheck(chunk.piece < map.PieceCount(), "piece out of range");
      FuzzCheck(chunk.codes.size() == static_cast<size_t>(chunk.consumed) &&
                    chunk.glyphs.size() == chunk.codes.size(),
                "chunk lengths disagree");
      for (size_t i = 0; i < chunk.codes.size(); ++i) {
        const ASInt32 glyph = chunk.glyphs[i];
        FuzzCheck(glyph >= 0 && glyph < glyphCount, "glyph outside the font");
        FuzzCheck(map.Table(chunk.piece)[chunk.codes[i]] == glyph, "table disagrees");
        auto [it, fresh] = seen.emplace(glyph, PSGidMapEntry{chunk.codes[i], chunk.piece});
        FuzzCheck(fresh || (it->second.code == chunk.codes[i] && it->second.piece == chunk.piece),
                  "glyph changed its code");
      }
      size_t covered = 0;
      PSForEachGlyphBatch(chunk.glyphs.data(), chunk.glyphs.size(), [&](const ASInt32*, ASInt32 n) {
        FuzzCheck(n >= 1 && n <= 100, "batch size out of range");
        covered += static_cast<size_t>(n);
      });
      FuzzCheck(covered == chunk.glyphs.size(), "batches miss glyphs");
    }
  }
  FuzzCheck(map.GlyphCount() == seen.size() + (seen.count(0) ? 0 : 1), "map size");
  return 0;
}
