// Image fills of the stand-in's test ports: with an image paint server current, a port's Fill
// pulls the image as a rasteriser would (an image over a buffer from its buffer; a virtual image
// through its producer for all its rows, unscaled, then tile by tile) and describes what came.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/tessel/tessel.h"

// One image pulled at a fill.
struct GrafonImageFill {
  bool alpha = false;  // the server was the alpha server, else the colour server
  int32_t width = 0, height = 0;
  int32_t bitsPerPixel = 0;  // of the delivered samples (0 when nothing came)
  int32_t family = -1, components = 0;
  std::vector<float> decode;  // two per component, empty when the image has none
  // Samples carry an alpha before each pixel's colour, which is premultiplied towards the matte
  // colour (an image with a matte over a space made with kSpaceAlphaFirst).
  bool alphaFirst = false;
  std::vector<float> matte;
  // Rows of (width × bitsPerPixel + 7) / 8 bytes, top row first, up to the last row delivered;
  // rows before it that nothing delivered are zeros.
  std::string bytes;
  int32_t rowsDelivered = 0;
  // Pulled with lending allowed, rows that came in one whole-width piece from the top, laid out
  // as bytes keeps them, are not copied: they stay in the piece's buffer, which the piece holds,
  // and bytes stays empty. A producer's later bands may come in the buffer it lent before, so
  // an image of several pieces is copied whole.
  struct LentRows {
    int32_t first = 0, count = 0;
    const uint8_t* rows = nullptr;
    std::shared_ptr<const void> holder;
  };
  std::vector<LentRows> lent;
  // Row y's bytes, rowBytes to a row.
  const uint8_t* Row(int32_t y, size_t rowBytes) const {
    for (const LentRows& piece : lent)
      if (y < piece.first + piece.count) return piece.rows + rowBytes * static_cast<size_t>(y - piece.first);
    return reinterpret_cast<const uint8_t*>(bytes.data()) + rowBytes * static_cast<size_t>(y);
  }
};

// Told of every image a test port pulls, before the port traces it (null: none).
using GrafonImageFillObserver = void (*)(TesselContainer port, const GrafonImageFill& fill,
                                         void* data);
void GrafonTestObserveImageFills(GrafonImageFillObserver observer, void* data);

namespace grafon {
// Pulls every row of a virtual image over a client producer into the fill (width, height, depth
// and rows as a port's fill takes them); false when the image has no client producer.
bool PullProducerImage(TesselContainer image, GrafonImageFill* fill);
// Pulls an image over a buffer or a client producer whole, as an image fill does (alpha left
// false); false for any other object. With lend, rows that come whole in one piece are lent
// rather than copied. With readOnce the producer is told that the caller keeps what it pulls
// (kGrafonProduceReadOnce).
bool PullImage(TesselContainer image, GrafonImageFill* fill, bool lend = false,
               bool readOnce = false);
// True for a paint server made by NewImageServer.
bool IsImageServer(TesselContainer server);
// Pulls the images of the servers that are image servers and returns their trace lines,
// "ImageFill colour|alpha width height bpp family components decode... bytes rows"; the
// observer sees each first.
std::string PullImageFills(TesselContainer port, TesselContainer colorServer,
                           TesselContainer alphaServer);
}  // namespace grafon
