// The stand-in's transparency flattener (grafon_flatten_page.cpp): a recorded page flattened
// into a target port, transparent marks composited on the host as opaque region images, every
// other mark kept as the vector mark it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tessel/tessel.h"

// What the last flattening did, for tests and the benchmark.
struct GrafonFlattenReport {
  // Regions in list space (x0, y0, x1, y1), four values each, and the images made for them.
  std::vector<float> regions;
  int32_t images = 0;
  int32_t fills = 0;  // pieces of one colour, filled instead
  int32_t largestImageBytes = 0;
  // Marks kept as vectors below the regions, lifted above them, and composited.
  int32_t vectorMarks = 0, liftedMarks = 0, compositedMarks = 0;
  // Regions that could not be composited and went out opaque instead, with the warning given.
  int32_t opaqueFallbacks = 0;
  // Text shows composited into a region, counted per piece: drawn into its image as glyphs, shown
  // as glyphs of the one colour they came out in, or, when the font engine gives no outlines,
  // printed as the region's pixels inside their glyphs (a text clip).
  int32_t textGlyphs = 0, textShows = 0, textClips = 0;
  // Thin composited strokes shown as vectors over a piece's image, in the colours they come out
  // in along their length, counted per piece.
  int32_t strokeShows = 0;
  std::string warning;
  double resolution = 0;
  int32_t level = 0;
};
GrafonFlattenReport GrafonTestLastFlatten();
// Pixels x0 to x1 of rows y0 to y1 (from the top left), all of one colour (0xRRGGBB).
struct GrafonColourRect {
  int32_t x0, y0, x1, y1;
  uint32_t colour;
};
// Warnings of regions flattened opaque since the process started.
int32_t GrafonFlattenerWarningCount();

namespace grafon {
// Flattens the flattening port's page into the target: settings (may be null), the tile's clip
// rectangle and the page rectangle (x0, y0, x1, y1, either may be null) and the progress object
// (may be null; a stop request from it ends the flattening with an error).
TesselErr Flatten(TesselContainer list, TesselContainer target, TesselContainer settings,
                  const float* tile, const float* page, TesselProgress progress);
// The box (x0, y0, x1, y1) of a shown text or text list of the font engine, its glyph origins
// taken through m (six values) and each grown by a generous em box; false when the text does not
// tell its glyphs.
bool TextBounds(TesselContainer text, const double* m, double* box);
// The box of a shown text's glyph outlines through m; false when the font engine gives none (a
// text of blanks, or a font it cannot outline).
bool TextOutlineBounds(TesselContainer text, const double* m, double* box);
// The w x h pixels at (x, y) of an image of 32-bit pixels (the colour in the low three bytes,
// rows stride bytes apart) cut into rectangles of one colour: runs along the rows, each merged
// with the same run of the rows below; false when that takes more than maxColours colours or
// maxRects rectangles.
bool SplitByColour(const uint8_t* data, int stride, int32_t x, int32_t y, int32_t w, int32_t h,
                   size_t maxColours, size_t maxRects, std::vector<GrafonColourRect>* rects);
}  // namespace grafon
