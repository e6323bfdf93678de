// The first stage of an image chain: the samples of an image of the image layer, of a
// graphics-manager image in memory, or of a virtual image read through its instantiated memory.
#include "postscript/port/ps_image_source.h"

#include <algorithm>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "images/model/image_xobject.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "platform/grafon/grafon_mem_image.h"
#include "postscript/port/ps_color_space.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Turns a graphics-manager image, or an image-layer record with its sample stream, into a Source
// whose rows are pulled through an ASStm. PSImageGeometry is worked out first, and its row sizes,
// stride and alpha flag drive the constructors and the read procedures. The memory-backed and
// virtual sources each supply a reader of stored rows to OpenRows, which opens it directly or
// routes it through ReadColour and StripRow when pixels carry alpha. The streams hold plain
// pointers to their source, so reads must stop before the source goes. DeliverAlpha has to come
// before the first read, because it changes the row length the readers count by.
template <class Proc>
Proc ImageMember(uint32_t slot) {
  TesselProcs procs = GetGrafonImageProcs();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

// Fills out with left, top, right and bottom, in the order PSImageGeometry subtracts them. A
// missing procedure and a reported error both end in a raise, so callers may use the values
// unchecked.
void Bounds(TesselContainer image, int32_t* out) {
  auto get = ImageMember<GrafonImageGetBoundsProc>(GrafonImageSlot::GetBounds);
  if (!get) ASRaise(kASErrNoMemory);
  if (TesselErr error = get(image, out)) {
    TesselErrorNote(error);
    ASRaise(kASErrNoMemory);
  }
}

// A missing procedure reads as 0, so callers have to treat 0 as "not known": PSImageGeometry
// raises on a depth of 0 and the virtual source raises on a stride of 0.
int32_t ImageInt(TesselContainer image, uint32_t slot) {
  auto get = ImageMember<GrafonImageGetIntProc>(slot);
  return get ? get(image) : 0;
}

// Null is a normal answer here: NonvirtualImageSource then delivers zero bytes, while
// VirtualImageSource raises.
const uint8_t* BaseAddress(TesselContainer image) {
  auto peek = ImageMember<GrafonImagePeekBaseAddrProc>(GrafonImageSlot::PeekBaseAddr);
  return peek ? static_cast<const uint8_t*>(peek(image)) : nullptr;
}

// Rows of rowBytes bytes, stride bytes apart, must lie inside the image's memory when it tells
// its size.
void CheckMemory(TesselContainer image, int64_t rows, int64_t stride, int64_t rowBytes) {
  auto sizeOf = ImageMember<GrafonImageGetBufferSizeProc>(GrafonImageSlot::GetBufferSize);
  const size_t size = sizeOf ? sizeOf(image) : 0;
  // A size of 0 means the image does not tell its size, so there is nothing to check against.
  if (size == 0 || rows <= 0 || rowBytes <= 0) return;
  // The last row needs its own bytes but not the padding after them: 3 rows of 10 bytes, 16 apart,
  // need 16 * 2 + 10 = 42 bytes, not 48.
  const int64_t need = stride * (rows - 1) + rowBytes;
  if (stride < 0 || need > static_cast<int64_t>(size)) ASRaise(kASErrBadParm);
}

// Comes back empty when the procedure, the image or its space is missing; callers test Empty()
// where they cannot go on without one.
CTesselContainerRef ImageSpace(TesselContainer image) {
  CTesselContainerRef space;
  auto get = ImageMember<GrafonGetObjectProc>(GrafonImageSlot::GetColorSpace);
  if (TesselContainer c = get && image ? get(image) : nullptr)
    space.InitWithTable(c, false, GetGrafonColorSpaceProcs());
  return space;
}

ASStm OpenOrRaise(ASStm stm) {
  if (!stm) ASRaise(kASErrNoMemory);
  return stm;
}

}  // namespace

// ---- Colour spaces ----

ASAtom ColorSpaceKind(const CTesselContainerRef& space) {
  // A space counts as calibrated when it yields a profile. That changes the name for the gray, RGB
  // and CMYK families alone; the other cases ignore it.
  const bool calibrated = [&] {
    auto get = PSSpaceMember<GrafonGetObjectProc>(space, GrafonColorSpaceSlot::GetProfile);
    return get && get(space.Get()) != nullptr;
  }();
  switch (PSColorSpaceFamily(space)) {
    case 1:
      return ASAtomFromString(calibrated ? "CalRGB" : "DeviceRGB");
    case 2:
      return ASAtomFromString(calibrated ? "CalCMYK" : "DeviceCMYK");
    case 3:
      return ASAtomFromString("Lab");
    case 4:
      return ASAtomFromString("Separation");
    case 5:
      return ASAtomFromString("DeviceN");
    case 6:
      return ASAtomFromString("Indexed");
    case 0:
      return ASAtomFromString(calibrated ? "CalGray" : "DeviceGray");
    default:
      return ASAtomFromString("DeviceGray");
  }
}

// The caller's array must hold two floats for each of up to kPSMaxImageComponents components,
// since the general case fills that many.
int32_t DefaultDecode(const CTesselContainerRef& space, int32_t bits, float* pairs) {
  const int32_t family = PSColorSpaceFamily(space);
  if (family == 6) {
    pairs[0] = 0;
    // An Indexed sample decodes to itself, so the upper bound is the largest code: 8 bits give 0
    // to 255, 4 bits give 0 to 15. The clamp keeps the shift within range for odd depths.
    pairs[1] = static_cast<float>((1u << std::clamp(bits, 1, 16)) - 1);
    return 1;
  }
  if (family == 3) {
    const float lab[6] = {0, 100, -128, 127, -128, 127};
    std::copy(lab, lab + 6, pairs);
    return 3;
  }
  const int32_t n = std::clamp(PSColorSpaceComponents(space), 0, kPSMaxImageComponents);
  for (int32_t i = 0; i < n; ++i) {
    pairs[2 * i] = 0;
    pairs[2 * i + 1] = 1;
  }
  return n;
}

int32_t PSCheckedBytesPerRow(int64_t bits, int64_t components, int64_t width) {
  // With bits and components capped at 32 each, the product below stays far inside 64 bits for any
  // 32-bit width.
  if (bits < 0 || components < 0 || width < 0 || bits > 32 || components > kPSMaxImageComponents)
    ASRaise(kASErrNoMemory);
  // Rounds up to whole bytes: 10 samples of 1 bit give (10 + 7) / 8 = 2 bytes.
  const int64_t bytes = (bits * components * width + 7) / 8;
  if (bytes > INT32_MAX) ASRaise(kASErrNoMemory);
  return static_cast<int32_t>(bytes);
}

ImageGeometry PSImageGeometry(const CTesselContainerRef& image) {
  CTesselContainerRef space = ImageSpace(image.Get());
  if (space.Empty()) ASRaise(kASErrNoMemory);
  int32_t r[4] = {};
  Bounds(image.Get(), r);
  ImageGeometry g{};
  // Subtracted in 64 bits, as the difference of two 32-bit edges may not fit in 32; the range is
  // checked before narrowing.
  const int64_t width = int64_t{r[2]} - r[0];
  const int64_t height = int64_t{r[3]} - r[1];
  // At least 1, because the depth is divided by this count below.
  g.components = std::max(PSColorSpaceComponents(space), 1);
  const int32_t bpp = ImageInt(image.Get(), GrafonImageSlot::GetBitsPerPixel);
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX || bpp <= 0)
    ASRaise(kASErrNoMemory);
  g.width = static_cast<int32_t>(width);
  g.height = static_cast<int32_t>(height);
  // A matte colour marks an alpha sample before each pixel's premultiplied colour samples; so
  // does a depth the colour components alone cannot divide.
  auto matteOf = ImageMember<GrafonImageGetFloatsProc>(GrafonImageSlot::GetMatteColor);
  const bool matte = matteOf && matteOf(image.Get()) != nullptr;
  const int32_t n = g.components;
  // RGB at 32 bits per pixel divides by 4 but not by 3, so it has alpha at 8 bits a sample. Gray
  // at 16 bits divides by 1 as well as by 2, so it is one 16-bit sample unless a matte colour says
  // otherwise.
  const bool alpha = bpp % (n + 1) == 0 && (matte || bpp % n != 0);
  if (alpha) {
    g.bitsPerComponent = bpp / (n + 1);
    // Alpha is taken off whole samples only.
    if (g.bitsPerComponent != 8 && g.bitsPerComponent != 16) ASRaise(kASErrBadParm);
    g.alpha = 1;
    g.premultiplied = matte ? 1 : 0;
    g.storedBytesPerRow = PSCheckedBytesPerRow(g.bitsPerComponent, n + 1, width);
  } else {
    // Samples of a depth the components do not divide cannot be read as any image.
    if (bpp % n != 0) ASRaise(kASErrBadParm);
    g.bitsPerComponent = bpp / n;
  }
  // Counts colour samples alone: 100 RGB pixels with 8-bit alpha give 300 here and 400 in
  // storedBytesPerRow.
  g.bytesPerRow = PSCheckedBytesPerRow(g.bitsPerComponent, n, width);
  g.totalBytes = int64_t{g.bytesPerRow} * height;
  g.rowStride = ImageInt(image.Get(), GrafonImageSlot::GetByteWidth);
  // The stride is compared with the row as it lies in memory, alpha included, since that is what
  // the raw readers step over.
  g.contiguous = g.rowStride == (alpha ? g.storedBytesPerRow : g.bytesPerRow) ? 1 : 0;
  return g;
}

// Used by the raw readers, which copy whole stored rows and must not care which sample is alpha.
// Clearing the alpha fields makes the result an ordinary geometry, so applying this twice changes
// nothing more.
ImageGeometry PSStoredGeometry(const ImageGeometry& geometry) {
  if (!geometry.alpha) return geometry;
  ImageGeometry s = geometry;
  s.components += 1;
  s.bytesPerRow = geometry.storedBytesPerRow;
  s.totalBytes = int64_t{s.bytesPerRow} * s.height;
  s.alpha = 0;
  s.premultiplied = 0;
  s.storedBytesPerRow = 0;
  return s;
}

// ---- Source ----

Source::Source(int32_t rows, bool isMask) : rows(rows), isMask(isMask ? 1 : 0) {
  cosColorSpace = CosNewNull();
}

Source::~Source() {
  // Derived destructors have already freed their row buffers at this point, so nothing may read
  // from the stream once destruction has begun.
  if (stream) ASStmClose(stream);
}

// ---- Image sources ----

ImageSource::ImageSource(Image* image, ASStm samples) : Source(image ? image->height : 0, false) {
  // Set before anything can raise: the Source part is complete by now, so its destructor closes
  // the samples even if the rest of this constructor fails.
  stream = samples;
  FromImageLayer(image, samples);
  width = image->width;
  components = image->components;
  bytesPerRow = PSCheckedBytesPerRow(bitsPerComponent, components, width);
}

// Takes the size and component count from the caller, for samples delivered in another shape than
// the record describes. Depth, colour space and decode pairs still come from the record.
ImageSource::ImageSource(Image* image, const ImageGeometry& geometry, ASStm samples,
                         int32_t components)
    : Source(geometry.height, false) {
  stream = samples;
  FromImageLayer(image, samples);
  width = geometry.width;
  this->components = components;
  bytesPerRow = PSCheckedBytesPerRow(bitsPerComponent, components, width);
}

void ImageSource::FromImageLayer(Image* image, ASStm samples) {
  // Both constructors rely on this check before they use the image's fields.
  if (!image || !samples) ASRaise(kASErrBadParm);
  isMask = image->imageMask;
  image_ = image->grafonImage;
  if (!isMask) {
    colorSpace = ImageSpace(image->grafonImage.Get());
    // The record's own colour space is the fallback when the graphics-manager image yields none.
    if (colorSpace.Empty() && image->colorSpace.get())
      colorSpace = ColorSpace::Of(image->colorSpace)->grafonSpace;
    if (const ColorSpace* cs = ColorSpace::Of(image->colorSpace)) cosColorSpace = cs->key.obj;
  }
  bitsPerComponent = image->deliveredBits;
  // Must precede the copy, since decode has room for kPSMaxImageComponents pairs and no more.
  if (image->components < 0 || image->components > kPSMaxImageComponents) ASRaise(kASErrBadParm);
  std::copy(image->decode, image->decode + 2 * image->components, decode);
}

// Sets up everything but the stream; the derived constructor calls OpenRows once its own reader
// state is ready.
ImageSource::ImageSource(const CTesselContainerRef& image, int32_t rows,
                         const ImageGeometry& geometry)
    : Source(rows, false), image_(image) {
  bitsPerComponent = geometry.bitsPerComponent;
  components = geometry.components;
  width = geometry.width;
  bytesPerRow = geometry.bytesPerRow;
  colorSpace = ImageSpace(image.Get());
  auto get = ImageMember<GrafonImageGetFloatsProc>(GrafonImageSlot::GetDecode);
  const float* given = get ? get(image.Get()) : nullptr;
  const int32_t n = std::min(components, kPSMaxImageComponents);
  alpha_ = geometry.alpha != 0;
  premultiplied_ = alpha_ && geometry.premultiplied != 0;
  // A premultiplied image's pairs start with its alpha's; the pairs of an image with alpha and
  // no matte are of no known layout.
  if (alpha_ && !premultiplied_) given = nullptr;
  if (given && alpha_) {
    // The alpha pair is kept aside and the pointer moved on, so that decode[0] belongs to the
    // first colour component.
    alphaDecode_[0] = given[0];
    alphaDecode_[1] = given[1];
    given += 2;
  }
  // Without a Decode the space's own pairs hold; an Indexed image's codes are its indices.
  if (given)
    std::copy(given, given + 2 * n, decode);
  else
    DefaultDecode(colorSpace, bitsPerComponent, decode);
  if (!alpha_) return;
  colourComponents_ = components;
  storedBytes_ = geometry.storedBytesPerRow;
  // StripRow packs the delivered row into the same buffer, so a stored row may not be shorter than
  // the colour row.
  if (storedBytes_ < bytesPerRow) ASRaise(kASErrBadParm);
  if (premultiplied_) {
    auto matteOf = ImageMember<GrafonImageGetFloatsProc>(GrafonImageSlot::GetMatteColor);
    const float* m = matteOf ? matteOf(image.Get()) : nullptr;
    for (int32_t j = 0; m && j < n; ++j) {
      const float lo = decode[2 * j], hi = decode[2 * j + 1];
      // Expresses the matte in the 0 to 1 scale of raw samples, which StripRow works in: a matte
      // of 0 under the pair -128 to 127 becomes 128 / 255, about 0.502. An empty range would
      // divide by zero, so it gives 0.
      matte_[j] = hi != lo ? std::clamp((m[j] - lo) / (hi - lo), 0.0f, 1.0f) : 0.0f;
    }
  }
  // Allocated last, because a raise earlier in this constructor would skip the destructor that
  // frees it.
  stored_ = static_cast<uint8_t*>(ASCallocOrRaise(std::max(storedBytes_, 1), 1));
}

ImageSource::~ImageSource() { ASFree(stored_); }

// Narrows the delivered row to one component while storedBytes_ and colourComponents_ keep
// describing the stored pixel, which StripRow still needs to step from one alpha sample to the
// next.
void ImageSource::DeliverAlpha() {
  if (!alpha_) return;
  alphaOnly_ = true;
  components = 1;
  bytesPerRow = PSCheckedBytesPerRow(bitsPerComponent, 1, width);
  decode[0] = alphaDecode_[0];
  decode[1] = alphaDecode_[1];
}

void ImageSource::OpenRows(RawRead raw, void* client) {
  raw_ = raw;
  rawClient_ = client;
  stream = OpenOrRaise(alpha_ ? ASStmOpenOnReadProc(&ReadColour, this)
                              : ASStmOpenOnReadProc(raw, client));
}

// Serves requests of any size from one converted row at a time; unread_ counts the bytes of that
// row not yet handed out. Returns -1 when nothing could be delivered, otherwise the count, which
// may be short at the end.
int32_t ImageSource::ReadColour(void* buffer, uint32_t size, void* clientData) {
  auto* self = static_cast<ImageSource*>(clientData);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    if (self->unread_ == 0) {
      int32_t got = 0;
      // The raw reader may return less than asked, so it is called until a whole stored row is
      // there.
      while (got < self->storedBytes_) {
        const int32_t n = self->raw_(
            self->stored_ + got, static_cast<uint32_t>(self->storedBytes_ - got), self->rawClient_);
        if (n <= 0) break;
        got += n;
      }
      // An incomplete last row is dropped, as its pixels cannot be separated reliably.
      if (got < self->storedBytes_) break;
      self->StripRow();
      self->unread_ = self->bytesPerRow;
    }
    const uint32_t n = std::min<uint32_t>(size - done, static_cast<uint32_t>(self->unread_));
    // The unread part is the tail of the row: with 300 bytes a row and 100 unread, copying starts
    // at byte 200.
    std::memcpy(out + done, self->stored_ + (self->bytesPerRow - self->unread_), n);
    self->unread_ -= static_cast<int32_t>(n);
    done += n;
  }
  return done == 0 ? -1 : static_cast<int32_t>(done);
}

// Rewrites stored_ from a stored row to the delivered one, which fills its first bytesPerRow
// bytes. Depth is 8 or 16 here, as PSImageGeometry refuses alpha at other depths.
void ImageSource::StripRow() {
  const int32_t n = colourComponents_;
  const int32_t bytes = bitsPerComponent / 8;
  const uint32_t top = bytes == 2 ? 65535u : 255u;
  auto sample = [&](const uint8_t* p) -> uint32_t {
    // 16-bit samples have their high byte first, and put writes them back the same way.
    return bytes == 2 ? (uint32_t{p[0]} << 8) | p[1] : p[0];
  };
  auto put = [&](uint8_t* p, uint32_t v) {
    if (bytes == 2) {
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
    } else {
      p[0] = static_cast<uint8_t>(v);
    }
  };
  if (alphaOnly_) {
    // Ascending order matters: sample i is written at or before the place it is read from, so no
    // later alpha is overwritten.
    for (int32_t i = 0; i < width; ++i)
      put(stored_ + int64_t{i} * bytes, sample(stored_ + int64_t{i} * (n + 1) * bytes));
    return;
  }
  // In place: each pixel's colour samples move down over the alpha samples before them.
  for (int32_t i = 0; i < width; ++i) {
    const uint8_t* in = stored_ + int64_t{i} * (n + 1) * bytes;
    uint8_t* out = stored_ + int64_t{i} * n * bytes;
    // Read before the inner loop, because the first pixel's first colour sample is written over
    // its alpha sample.
    const float a = alphaDecode_[0] + (alphaDecode_[1] - alphaDecode_[0]) *
                                          static_cast<float>(sample(in)) / static_cast<float>(top);
    for (int32_t j = 0; j < n; ++j) {
      uint32_t v = sample(in + (j + 1) * bytes);
      // Premultiplied c = m + a (C - m) gives back C where alpha leaves anything to divide.
      if (premultiplied_ && a > 0 && a < 1) {
        // With a matte of 0 and an alpha of 0.5, a stored 64 is c = 0.251, which gives C = 0.502
        // and a sample of 128. The clamp holds rounding excess in range and the added 0.5 rounds
        // to the nearest code.
        const float c = static_cast<float>(v) / static_cast<float>(top);
        const float C = std::clamp(matte_[j] + (c - matte_[j]) / a, 0.0f, 1.0f);
        v = static_cast<uint32_t>(C * static_cast<float>(top) + 0.5f);
      }
      put(out + j * bytes, v);
    }
  }
}

// remaining_ and usedBytesPerRow_ count stored bytes, alpha included, since Read hands rows to
// ReadColour when there is alpha.
NonvirtualImageSource::NonvirtualImageSource(const CTesselContainerRef& image, int32_t rows,
                                             const ImageGeometry& geometry)
    : ImageSource(image, rows, geometry),
      remaining_(int64_t{geometry.height} * PSStoredGeometry(geometry).bytesPerRow),
      contiguous_(geometry.contiguous != 0),
      rowStride_(geometry.rowStride),
      usedBytesPerRow_(PSStoredGeometry(geometry).bytesPerRow),
      address_(BaseAddress(image.Get())) {
  // Rows that overlap in memory would be read twice; such an image is read as a copy of
  // contiguous rows only when its stride covers them.
  if (!contiguous_ && rowStride_ < usedBytesPerRow_ && geometry.height > 1) ASRaise(kASErrBadParm);
  if (address_)
    CheckMemory(image.Get(), geometry.height, contiguous_ ? usedBytesPerRow_ : rowStride_,
                usedBytesPerRow_);
  OpenRows(&Read, this);
}

// Copies from the image's memory, or delivers zeros when it has no base address. Returns -1 once
// every stored byte has been given out.
int32_t NonvirtualImageSource::Read(void* buffer, uint32_t size, void* clientData) {
  auto* self = static_cast<NonvirtualImageSource*>(clientData);
  if (self->remaining_ <= 0) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  // Without gaps between rows a request may run across row ends in a single copy.
  if (self->contiguous_) {
    const int64_t n = std::min<int64_t>(size, self->remaining_);
    if (self->address_) {
      std::memcpy(out, self->address_, static_cast<size_t>(n));
      self->address_ += n;
    } else {
      std::memset(out, 0, static_cast<size_t>(n));
    }
    self->remaining_ -= n;
    return static_cast<int32_t>(n);
  }
  uint32_t done = 0;
  while (done < size && self->remaining_ > 0) {
    const int32_t left = self->usedBytesPerRow_ - self->offset_;
    const uint32_t n = std::min<uint32_t>(size - done, static_cast<uint32_t>(left));
    if (self->address_)
      std::memcpy(out + done, self->address_ + self->offset_, n);
    else
      std::memset(out + done, 0, n);
    done += n;
    self->offset_ += static_cast<int32_t>(n);
    if (self->offset_ == self->usedBytesPerRow_) {
      if (self->address_) self->address_ += self->rowStride_;
      self->offset_ = 0;
      // Falls by whole rows only, so the loop keeps going until the last row is finished. With
      // rows of 10 bytes, a read of 15 takes row 0 and half of row 1, leaving offset_ at 5 and
      // remaining_ 10 lower.
      self->remaining_ -= self->usedBytesPerRow_;
    }
  }
  return static_cast<int32_t>(done);
}

VirtualImageSource::VirtualImageSource(const CTesselContainerRef& image, int32_t rows,
                                       const ImageGeometry& geometry)
    : ImageSource(image, rows, geometry), geometry_(PSStoredGeometry(geometry)) {
  rowBuffer_ = static_cast<uint8_t*>(ASCallocOrRaise(std::max(geometry_.bytesPerRow, 1), 1));
  // The destructor does not run for a constructor that raises.
  try {
    auto instantiate =
        ImageMember<GrafonImageInstantiateImageProc>(GrafonImageSlot::InstantiateImage);
    TesselContainer memory = nullptr;
    TesselErr error = instantiate ? instantiate(image.Get(), &memory) : nullptr;
    // The error itself is not passed on; success is judged by whether memory was returned.
    if (error) TesselErrorRelease(error);
    if (!memory) ASRaise(kASErrNoMemory);
    // address_ points into this memory, so iterator_ has to hold it for as long as rows are read.
    iterator_.InitWithTable(memory, true, GetGrafonImageProcs());
    int32_t own[4] = {}, it[4] = {};
    Bounds(image.Get(), own);
    Bounds(memory, it);
    // The memory may be larger than the image but must cover it, or the row and byte offsets below
    // would point outside.
    if (own[0] < it[0] || own[1] < it[1] || own[2] > it[2] || own[3] > it[3])
      ASRaise(kASErrNoMemory);
    // For 1-bit gray whose image starts 11 pixels right of the memory, the offset is 11 bits:
    // byteOffset_ 1 and shift_ 3.
    const int64_t bitOffset =
        (int64_t{own[0]} - it[0]) * geometry_.bitsPerComponent * geometry_.components;
    shift_ = static_cast<int32_t>(bitOffset % 8);
    byteOffset_ = static_cast<int32_t>(bitOffset / 8);
    // Rows are counted from the top of the memory, not of the image; endRow_ is one past the last.
    nextRow_ = own[1] - it[1];
    endRow_ = own[3] - it[1];
    rowStride_ = ImageInt(memory, GrafonImageSlot::GetByteWidth);
    address_ = BaseAddress(memory);
    // Every byte of a row read lies inside the memory's row.
    if (!address_ || rowStride_ <= 0 || int64_t{byteOffset_} + geometry_.bytesPerRow > rowStride_)
      ASRaise(kASErrNoMemory);
    CheckMemory(memory, int64_t{it[3]} - it[1], rowStride_, rowStride_);
    OpenRows(&Read, this);
  } catch (...) {
    // Only the plain buffer needs freeing by hand: iterator_ and the finished ImageSource part are
    // destroyed as the exception leaves.
    ASFree(rowBuffer_);
    throw;
  }
}

VirtualImageSource::~VirtualImageSource() { ASFree(rowBuffer_); }

// The caller must have checked nextRow_ against endRow_. Leaves a byte-aligned row in rowBuffer_
// and marks it all unread.
void VirtualImageSource::TakeRow() {
  const int32_t n = geometry_.bytesPerRow;
  const int64_t start = int64_t{nextRow_} * rowStride_ + byteOffset_;
  const uint8_t* row = address_ + start;
  ++nextRow_;
  unread_ = n;
  if (shift_ == 0) {
    std::memcpy(rowBuffer_, row, static_cast<size_t>(n));
    return;
  }
  // The last byte takes the next one's bits only when that byte is still in the memory.
  for (int32_t i = 0; i < n; ++i) {
    const bool further = byteOffset_ + i + 1 < rowStride_;
    const uint8_t next = further ? row[i + 1] : 0;
    // With shift_ 3, the byte 10110101 followed by 11000000 gives 10101000 | 110 = 10101110.
    rowBuffer_[i] = static_cast<uint8_t>((row[i] << shift_) | (next >> (8 - shift_)));
  }
}

// Refills rowBuffer_ whenever it runs empty and may cross several rows in one call. It returns -1
// only when no byte was copied, so a short last read is still delivered.
int32_t VirtualImageSource::Read(void* buffer, uint32_t size, void* clientData) {
  auto* self = static_cast<VirtualImageSource*>(clientData);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    if (self->unread_ == 0) {
      if (self->nextRow_ >= self->endRow_) break;
      self->TakeRow();
    }
    const uint32_t n = std::min<uint32_t>(size - done, static_cast<uint32_t>(self->unread_));
    std::memcpy(out + done, self->rowBuffer_ + (self->geometry_.bytesPerRow - self->unread_), n);
    self->unread_ -= static_cast<int32_t>(n);
    done += n;
  }
  return done == 0 ? -1 : static_cast<int32_t>(done);
}
