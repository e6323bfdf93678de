// Inline images of one parser: the images that ID operators read from the content stream, kept
// by index so the machine finds the image that compiled content names.
#pragma once

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_class.h"

class InlineImage;
class CTesselContainerRef;

// Inline images are made by the image model (images/model/inline_image.h) in a block of the
// list's pool, through the machine's table of the image model's procedures; their destructor
// releases what they hold, and the list gives the block back.

// Size of the pool blocks that inline images are made in; a factory refuses larger images. Both
// kinds take about 500 bytes, and a font of pictures keeps one for each of its glyphs.
constexpr ASInt32 kInlineImageBlockSize = 512;
constexpr ASInt32 kInlineImagesPerPoolChunk = 100;

class IIList : public LarkStdBase {
 public:
  IIList() = default;
  ~IIList() override;
  IIList(const IIList&) = delete;
  IIList& operator=(const IIList&) = delete;

  // The list takes the image, read with the parser's object dictObject (-1: none); returns its
  // index (the number of images before it).
  virtual ASInt32 Add(InlineImage* image, ASInt32 dictObject = -1);
  // The most recent image, unlinked and handed back to the caller; null when empty or dropped.
  virtual InlineImage* RemoveLast();
  // Borrowed; null when the index is out of range or its image was dropped.
  virtual InlineImage* Get(ASInt32 index);
  // Destroys the image at the index, which keeps its place; answers the object its dictionary was
  // read with, or -1.
  ASInt32 Drop(ASInt32 index);

  // Made on the first ID.
  ASPool* Pool();
  // The gray space the list's image masks share (empty until the first mask makes it): a font of
  // pictures made one for every glyph.
  CTesselContainerRef* MaskSpace();
  // Destroys an image made in this list's pool (one that RemoveLast handed back, or one never
  // added).
  void Destroy(InlineImage* image);
  ASInt32 Count() const { return count_; }

 private:
  struct Cell {
    InlineImage* image;
    Cell* next;
    ASInt32 dictObject;
  };
  ASPool* pool_ = nullptr;
  CTesselContainerRef* maskSpace_ = nullptr;
  ASArray* byIndex_ = nullptr;  // Cell*, room for 10 at first
  Cell* newest_ = nullptr;
  ASInt32 count_ = 0;
};
