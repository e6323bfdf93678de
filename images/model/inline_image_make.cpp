// The content compiler's maker of inline images, which the image model puts in the content
// machine's table.
#include <new>

#include "images/model/inline_image.h"
#include "imaging/content/ip_inline_images.h"
#include "support/core/as_errors.h"

// Builds an inline image either on the heap or in a fixed-size pool block, which both classes must
// fit. The pool serves when one is given; a null pool means plain new.
static_assert(sizeof(InlineColorImage) <= kInlineImageBlockSize);
static_assert(sizeof(InlineImageMask) <= kInlineImageBlockSize);

InlineImage* InlineImageMake(const ASIOStm& stream, CosObj dict, ASPool* pool, CosObj base,
                             CTesselContainerRef* maskSpace) {
  InlineImageConstruction record;
  record.maskSpace = maskSpace;
  record.dict = dict;
  // Must be set before construction, since the constructor resolves named colour spaces.
  record.resources = InlineImageFindResources(base);
  record.stream = stream;
  const bool mask = InlineImageIsMask(dict);
  if (!pool) {
    if (mask) return new InlineImageMask(record);
    return new InlineColorImage(record);
  }
  void* block = ASPoolAllocNoRaise(pool);
  if (!block) ASRaise(kASErrNoMemory);
  try {
    if (mask) return ::new (block) InlineImageMask(record);
    return ::new (block) InlineColorImage(record);
  } catch (...) {
    // Placement new does not release its block when the constructor throws.
    ASPoolFree(pool, block);
    throw;
  }
}
