// The inline image factory that tests put in the content machine's table in place of the image
// model's: it reads the image data up to white space, EI and white space (or the end) and makes
// an empty image. Include in one source of a program only.
#pragma once

#include <new>

#include "images/model/inline_image.h"
#include "imaging/content/ip_inline_images.h"
#include "imaging/ip_image_procs.h"

class FakeInlineImage : public InlineImage {
 public:
  static inline int live = 0;
  FakeInlineImage() { ++live; }
  ~FakeInlineImage() override { --live; }
};

inline InlineImage* FakeInlineImageMake(const ASIOStm& stream, CosObj, ASPool* pool, CosObj,
                                        CTesselContainerRef*) {
  auto white = [](int c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
  };
  int seen[3] = {-1, -1, -1};
  for (;;) {
    ASUns8 byte;
    stream->Read(&byte, 1);
    const int c = stream->lastCount == 1 ? byte : -1;
    if (seen[1] == 'E' && seen[2] == 'I' && white(seen[0]) && (c < 0 || white(c))) break;
    if (c < 0) break;
    seen[0] = seen[1];
    seen[1] = seen[2];
    seen[2] = c;
  }
  return ::new (ASPoolAlloc(pool)) FakeInlineImage;
}

// Puts the fake factory (and the destructor call) into the table in force.
inline void UseFakeInlineImages() {
  static IPImageProcs procs;
  procs = IPImages();
  procs.inlineImageMake = &FakeInlineImageMake;
  procs.inlineImageDestroy = [](InlineImage* image) { image->~InlineImage(); };
  IPSetImageProcs(&procs);
}
