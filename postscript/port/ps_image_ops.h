// Sampled images as PostScript by language level: the entries of a level 2 or 3 image
// dictionary (image type, size, matrix, colour-key mask, depth, Decode, DeviceN "None" entries),
// and the level-1 separable form, in which an image is recast into 8-bit rows for the
// separation procedures (gray image, paintimage, separationimage, customcolorimage).
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "postscript/port/ps_image_source.h"

class PDPSPrintPortImpl;
class ImageXObject;
class ColorSpace;

constexpr ASErrorCode kPSErrNotSeparable = 0x2007003D;

// Image-drawing flags the graphics manager passes with an image and the writers hand on.
enum : int32_t {
  kPSImageStencil = 0x1,
  kPSImageInterpolate = 0x4,
  kPSImageType3Data = 0x1000,
  kPSImageType3Part = 0x2000,
};

struct PSImageDictInput {
  const float* matrix = nullptr;   // six reals: user space to image space
  int32_t flags = 0;               // bit 0 inverts each Decode value; set to 0x1000 for type 3
  CTesselContainerRef colorSpace;  // the space written
  ImageGeometry geometry{};
  CTesselContainerRef decodeSpace;  // the image's own space, for its default Decode
  const float* decode = nullptr;    // the image's pairs, null for none
  uint8_t transformed = 0;          // the samples were converted on the host
  // Minima then maxima, one byte per component; null for an image without colour key.
  const uint8_t* chromaKey = nullptr;
};

// Writes "<<" and the entries; the caller writes the data source and closes the dictionary (or
// both dictionaries when bit 0x1000 came back in flags).
void WriteImageDictionary(PSImageDictInput& input, PDPSPrintPortImpl* port);

// The separable form. False, with nothing written, for a colour space the form cannot express.
// A row that cannot be read raises 0x2007001E.
bool WriteSeparableImage(ImageXObject* image, const CTesselContainerRef& grafonImage,
                         const float* matrix, PDPSPrintPortImpl* port);
bool WriteSeparableGrafonImage(PDPSPrintPortImpl* port, const CTesselContainerRef& image,
                               const float* matrix);
// A duotone of the image layer, one customcolorimage per ink; false when the space is no duotone
// or an ink has no CMYK equivalent.
bool WriteDuotoneImage(ColorSpace* resource, ImageXObject* image, PDPSPrintPortImpl* port);

// The image's colour key (minima then maxima), from the graphics manager or the image layer's
// record; null when none.
const uint8_t* PSImageChromaKey(const CTesselContainerRef& image, ImageXObject* layerImage);
// The image's decode pairs as the graphics manager reports them; null for none.
const float* PSImageDecode(const CTesselContainerRef& image);
// The image's colour space (held, empty when none).
CTesselContainerRef PSImageColorSpace(const CTesselContainerRef& image);
