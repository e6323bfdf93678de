// Host separation plates at the print port: the per-plate colour states a colour space sets, the
// decision each plate takes for a marking operation, and fills, strokes, texts and images written
// plate by plate.
#include "postscript/port/ps_plates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "platform/grafon/grafon_mem_image.h"
#include "platform/grafon/grafon_patterns.h"
#include "postscript/job/ps_glyph_run_fonts.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_image_slot.h"
#include "postscript/port/ps_image_source.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/ps_pattern_paint.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_text_slots.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

constexpr ASErrorCode kPSErrRangeCheck = 0x20070014;  // "A number value is out of range."
// Pattern parameters whose knockouts are left unpainted.
constexpr intptr_t kPSPatternNoKnockout = 0x1000;
constexpr intptr_t kPSFirstPaintNoKnockout = 0x40000000;

int32_t PlateCount(const PSPlateList* plates) {
  return plates ? std::clamp(plates->count, 0, kPSMaxPlates) : 0;
}

bool IsProcessPlate(const PSPlateEntry& plate) { return plate.kind != -1; }

void Mark(PrintGStateRec& g, int32_t* decisions, int32_t i, int32_t decision) {
  g.plates[i] = 1;
  decisions[i] = decision;
}

// Every printed process plate marks the colour.
void MarkProcessPlates(const PSPlateList* plates, PrintGStateRec& g, int32_t* decisions) {
  for (int32_t i = 0; i < PlateCount(plates); ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (IsProcessPlate(plate) && plate.status == kPSPlatePrinted) Mark(g, decisions, i, 1);
  }
}

// The plate of one colorant; a converted colorant marks every printed process plate instead.
void MarkColorant(const char* name, const PSPlateList* plates, PrintGStateRec& g,
                  int32_t* decisions) {
  if (!name) return;
  if (std::strcmp(name, "All") == 0) {
    // The registration colorant marks every printed plate.
    for (int32_t i = 0; i < PlateCount(plates); ++i)
      if (plates->entries[i].status == kPSPlatePrinted) Mark(g, decisions, i, 1);
    return;
  }
  const ASAtom atom = ASAtomFromString(name);
  for (int32_t i = 0; i < PlateCount(plates); ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (plate.colorant != atom) continue;
    if (plate.status == kPSPlateConverted)
      MarkProcessPlates(plates, g, decisions);
    else if (plate.status == kPSPlatePrinted)
      Mark(g, decisions, i, 1);
  }
}

CTesselContainerRef WithoutIndex(const CTesselContainerRef& space) {
  CTesselContainerRef s = space;
  // A base that is itself Indexed is not valid; stop after a few steps all the same.
  for (int32_t step = 0; step < 4 && PSColorSpaceFamily(s) == kPSFamilyIndexed; ++step)
    s = PSColorSpaceBase(s);
  return s;
}

// The pattern-parameter flags of a paint server, 0 when it reports none.
intptr_t PaintFlags(const CTesselContainerRef& server) {
  if (server.Empty()) return 0;
  TesselProcs procs = server.Procs() ? server.Procs() : GetGrafonPaintProcs();
  auto get = procs ? TesselSlot<GrafonPaintGetPatternParametersProc>(
                         procs, GrafonPaintSlot::GetPatternParameters)
                   : nullptr;
  if (!get) return 0;
  TesselContainer space = nullptr, list = nullptr, paint = nullptr, function = nullptr;
  float matrix[6];
  GrafonPatternGeometry geometry{};
  if (TesselErr error = get(server.Get(), &space, &list, &paint, &function, matrix, &geometry)) {
    TesselErrorRelease(error);
    return 0;
  }
  return geometry.flags;
}

// Whether the current paint leaves its knockouts unpainted.
bool KnockoutsUnpainted(PDPSPrintPortImpl* port, int32_t type) {
  const PrintGStateRec& g = *port->gstate.get();
  if (type == kPSPaintPattern) return (PaintFlags(g.paint.server) & kPSPatternNoKnockout) != 0;
  if (type >= 4 && type <= 8)
    return (PaintFlags(g.firstPaint.server) & kPSFirstPaintNoKnockout) != 0;
  return false;
}

// The plate states of the current paint's space, unless it is a constant colour (whose writer
// set them).
void StatesOfPaint(PDPSPrintPortImpl* port, int32_t type) {
  if (type == kPSPaintConstant) return;
  int32_t decisions[kPSMaxPlates] = {};
  SetPlateStates(PSPaintSpace(port->gstate->paint.server), port, decisions);
}

void FlushMain(PDPSPrintPortImpl* port) {
  if (port->stream && ASStmFlush(port->stream) != 0) ASRaise(kASErrStmWrite);
}

// ---- Images ----

template <class Proc>
Proc ImageMember(uint32_t slot) {
  TesselProcs procs = GetGrafonImageProcs();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

CTesselContainerRef ImageSpace(TesselContainer image) {
  CTesselContainerRef held, space;
  held.InitWithTable(image, false, GetGrafonImageProcs());
  return held.GrafonImageGetColorSpace(space);
}

// An image's samples row by row, with its decode pairs (the defaults when it gives none). An
// image that carries alpha is read through its sources: its colour rows are a copy without the
// alpha (premultiplied colour given back), and opaque holds one byte a pixel, 255 where its alpha
// reaches one half and 0 where it does not.
struct Samples {
  ImageGeometry geometry{};
  bool notPageLevel = false;
  bool writeOperator = true;
  const uint8_t* base = nullptr;
  float decode[2 * kPSMaxImageComponents] = {};
  int32_t bounds[4] = {};
  std::vector<uint8_t> colour;
  std::vector<uint8_t> opaque;
};

// All rows of a source, whose rows are bytesPerRow long.
std::vector<uint8_t> ReadRows(Source& source, int32_t height) {
  const int64_t size = int64_t{source.bytesPerRow} * std::max(height, 0);
  if (size > INT32_MAX) ASRaise(kASErrNoMemory);
  std::vector<uint8_t> rows(static_cast<size_t>(size));
  const uint32_t got =
      size > 0 ? ASStmRead(rows.data(), 1, static_cast<uint32_t>(size), source.stream) : 0;
  if (source.failure) ASRaise(source.failure);
  if (got != static_cast<uint32_t>(size)) ASRaise(kPSErrInsufficientImageData);
  return rows;
}

void ReadAlphaImage(const CTesselContainerRef& image, Samples& s) {
  ImageGeometry& g = s.geometry;
  auto isVirtual = ImageMember<GrafonImageIsVirtualProc>(GrafonImageSlot::IsVirtual);
  const bool virtualImage = isVirtual && isVirtual(image.Get());
  auto open = [&]() -> ImageSource* {
    if (virtualImage) return new VirtualImageSource(image, g.height, g);
    return new NonvirtualImageSource(image, g.height, g);
  };
  SourcePtr colour(open());
  s.colour = ReadRows(*colour.get(), g.height);
  std::copy(colour->decode, colour->decode + 2 * g.components, s.decode);
  ImageSource* alphaSource = open();
  SourcePtr alpha(alphaSource);
  alphaSource->DeliverAlpha();
  const std::vector<uint8_t> samples = ReadRows(*alpha.get(), g.height);
  // The same threshold as the composite path's mask: below one half is clear.
  const int32_t bytes = g.bitsPerComponent / 8;
  const float top = bytes == 2 ? 65535.0f : 255.0f;
  s.opaque.resize(static_cast<size_t>(g.width) * std::max(g.height, 0));
  for (size_t i = 0; i < s.opaque.size(); ++i) {
    const uint8_t* p = samples.data() + i * bytes;
    const float v = static_cast<float>(bytes == 2 ? (p[0] << 8) | p[1] : p[0]) / top;
    s.opaque[i] = alpha->decode[0] + (alpha->decode[1] - alpha->decode[0]) * v < 0.5f ? 0 : 255;
  }
  s.base = s.colour.data();
  g.rowStride = g.bytesPerRow;
  g.contiguous = 1;
  g.alpha = 0;
  g.premultiplied = 0;
  g.storedBytesPerRow = 0;
}

void ImageBounds(TesselContainer image, int32_t* out) {
  auto bounds = ImageMember<GrafonImageGetBoundsProc>(GrafonImageSlot::GetBounds);
  if (!bounds) ASRaise(kASErrNoMemory);
  if (TesselErr error = bounds(image, out)) {
    TesselErrorNote(error);
    ASRaise(kASErrNoMemory);
  }
}

Samples ReadSamples(TesselContainer image, const CTesselContainerRef& space) {
  Samples s;
  CTesselContainerRef held;
  held.InitWithTable(image, false, GetGrafonImageProcs());
  s.geometry = PSImageGeometry(held);
  ImageBounds(image, s.bounds);
  auto peek = ImageMember<GrafonImagePeekBaseAddrProc>(GrafonImageSlot::PeekBaseAddr);
  s.base = peek ? static_cast<const uint8_t*>(peek(image)) : nullptr;
  ImageGeometry& g = s.geometry;
  if (g.alpha) {
    ReadAlphaImage(held, s);
    return s;
  }
  // A virtual image has no samples of its own in memory (the graphics manager serves larger
  // images that way): its rows are read once through the memory instantiated for it.
  auto isVirtual = ImageMember<GrafonImageIsVirtualProc>(GrafonImageSlot::IsVirtual);
  const bool copied = !s.base && isVirtual && isVirtual(image);
  if (copied && g.components <= kPSMaxImageComponents) {
    SourcePtr rows(new VirtualImageSource(held, g.height, g));
    s.colour = ReadRows(*rows.get(), g.height);
    s.base = s.colour.data();
    g.rowStride = g.bytesPerRow;
    g.contiguous = 1;
  }
  if (!s.base || g.components > kPSMaxImageComponents ||
      (g.bitsPerComponent != 1 && g.bitsPerComponent != 2 && g.bitsPerComponent != 4 &&
       g.bitsPerComponent != 8) ||
      (g.height > 1 && g.rowStride < g.bytesPerRow))
    ASRaise(kPSErrInsufficientImageData);
  // The rows read must lie inside the image's memory when it tells its size.
  auto sizeOf = ImageMember<GrafonImageGetBufferSizeProc>(GrafonImageSlot::GetBufferSize);
  const size_t size = sizeOf && !copied ? sizeOf(image) : 0;
  const int64_t need =
      g.height > 0 ? int64_t{g.rowStride} * (g.height - 1) + g.bytesPerRow : int64_t{0};
  if (size != 0 && need > static_cast<int64_t>(size)) ASRaise(kASErrBadParm);
  PSDefaultDecodePairs(s.decode, space);
  // Index values are read as they stand.
  if (PSColorSpaceFamily(space) == kPSFamilyIndexed) {
    s.decode[0] = 0;
    s.decode[1] = static_cast<float>((1u << g.bitsPerComponent) - 1);
  }
  auto decode = ImageMember<GrafonImageGetFloatsProc>(GrafonImageSlot::GetDecode);
  if (const float* given = decode ? decode(image) : nullptr)
    std::copy(given, given + 2 * g.components, s.decode);
  return s;
}

void FreeBlock(void* data) { std::free(data); }

// A DeviceGray image of the bounds over a copy of bytes (rows of bytesPerRow).
CTesselContainerRef GrayImage(const int32_t* bounds, const std::vector<uint8_t>& bytes,
                              int32_t bits, int32_t bytesPerRow, const float* decode) {
  void* block = std::malloc(std::max<size_t>(bytes.size(), 1));
  if (!block) ASRaise(kASErrNoMemory);
  std::memcpy(block, bytes.data(), bytes.size());
  CTesselSharedBuffer buffer(bytes.size(), block, &FreeBlock, 0);
  if (!buffer.Get()) ASRaise(kASErrNoMemory);
  CTesselContainerRef gray;
  gray.InitNewGrafonBaseColorSpace(kPSFamilyGray, false, false, false, false, false);
  if (gray.Empty()) ASRaise(kASErrNoMemory);
  CTesselContainerRef image;
  image.InitNewGrafonImage(gray.Get(), reinterpret_cast<intptr_t>(bounds), bits, buffer.Get(),
                           bytesPerRow, 0, reinterpret_cast<intptr_t>(decode), 0, nullptr, 0);
  if (image.Empty()) ASRaise(kASErrNoMemory);
  return image;
}

// What write puts on the port's stream goes to one plate's stream.
template <class Write>
void OnPlate(ASStm plate, PDPSPrintPortImpl* port, Write write) {
  ASStm main = port->stream;
  port->stream = plate;
  const ASErrorCode code = ASCatchToCode(write);
  port->stream = main;
  if (code) ASRaise(code);
}

const float kUnitDecode[2] = {0, 1};

// The mask a plate's image and knockout are painted through; its matrix maps user space to the
// mask's image space.
struct PlateMask {
  CTesselContainerRef image;
  const float* matrix = nullptr;
  int32_t flags = 0;
};

// An image on one plate's stream: through the image slot, or through the mask. A locked colour
// paints no image, and so no masked one.
void DrawOnPlate(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                 const PlateMask* mask, bool notPageLevel, bool writeOperator, ASStm plate,
                 PDPSPrintPortImpl* port) {
  OnPlate(plate, port, [&] {
    if (!mask) {
      PSDrawImage(image, matrix, flags, notPageLevel, writeOperator, port);
    } else if (!port->gstate->colorLocked) {
      PSWriteImageThroughMask(image, matrix, flags, mask->image, mask->matrix, mask->flags,
                              notPageLevel, writeOperator, port);
    }
  });
}

// A DeviceGray image over a copy of bytes, drawn on one plate's stream.
void DrawGrayImage(const Samples& s, const std::vector<uint8_t>& bytes, int32_t bits,
                   int32_t bytesPerRow, const float* decode, const float* matrix, int32_t flags,
                   const PlateMask* mask, ASStm plate, PDPSPrintPortImpl* port) {
  DrawOnPlate(GrayImage(s.bounds, bytes, bits, bytesPerRow, decode), matrix, flags, mask,
              s.notPageLevel, s.writeOperator, plate, port);
}

// The same samples as DeviceGray: a Separation's tint reversed, so that full tint is black.
void DrawSingleColorant(const Samples& s, bool separation, const float* matrix, int32_t flags,
                        const PlateMask* mask, ASStm plate, PDPSPrintPortImpl* port) {
  const ImageGeometry& g = s.geometry;
  std::vector<uint8_t> bytes(static_cast<size_t>(g.bytesPerRow) * g.height);
  for (int32_t y = 0; y < g.height; ++y)
    std::memcpy(bytes.data() + static_cast<size_t>(y) * g.bytesPerRow,
                s.base + static_cast<size_t>(y) * g.rowStride, g.bytesPerRow);
  const float decode[2] = {separation ? 1 - s.decode[0] : s.decode[0],
                           separation ? 1 - s.decode[1] : s.decode[1]};
  DrawGrayImage(s, bytes, g.bitsPerComponent, g.bytesPerRow, decode, matrix, flags, mask, plate,
                port);
}

// 255 × (1 − ink), the gray a plate page shows for an ink.
uint8_t GrayOfInk(float ink) {
  return static_cast<uint8_t>(std::clamp(1.0f - ink, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// The colour of every pixel converted into the process space, as the grays of cyan, magenta,
// yellow and black (four bytes a pixel). Each distinct colour is converted once for all process
// plates: a conversion through the graphics manager costs far more than a look-up, and an
// image has many pixels but mostly few colours.
std::vector<uint8_t> ProcessGrays(const Samples& s, const CTesselContainerRef& space,
                                  PDPSPrintPortImpl* port) {
  const ImageGeometry& g = s.geometry;
  CTesselContainerRef cmyk;
  cmyk.InitNewGrafonBaseColorSpace(kPSFamilyCMYK, false, false, false, false, false);
  if (cmyk.Empty()) ASRaise(kASErrNoMemory);
  const int64_t pixels = int64_t{std::max(g.width, 0)} * std::max(g.height, 0);
  if (pixels > INT32_MAX / 4) ASRaise(kASErrNoMemory);
  std::vector<uint8_t> grays(static_cast<size_t>(pixels) * 4);
  std::unordered_map<std::string, std::array<uint8_t, 4>> converted;
  const uint32_t maxSample = (1u << g.bitsPerComponent) - 1;
  std::string key;
  float values[kPSMaxImageComponents], out[4];
  for (int32_t y = 0; y < g.height; ++y) {
    const uint8_t* row = s.base + static_cast<size_t>(y) * g.rowStride;
    for (int32_t x = 0; x < g.width; ++x) {
      key.clear();
      for (int32_t c = 0; c < g.components; ++c) {
        const uint32_t sample = PSGetSample(x, g.bitsPerComponent, row, c, g.components);
        key.append(reinterpret_cast<const char*>(&sample), sizeof sample);
      }
      auto [entry, fresh] = converted.try_emplace(key);
      if (fresh) {
        for (int32_t c = 0; c < g.components; ++c) {
          uint32_t sample;
          std::memcpy(&sample, key.data() + c * sizeof sample, sizeof sample);
          values[c] = s.decode[2 * c] + (s.decode[2 * c + 1] - s.decode[2 * c]) *
                                            static_cast<float>(sample) /
                                            static_cast<float>(maxSample);
        }
        PSConvertOneColor(space, values, cmyk, out, port);
        for (int32_t k = 0; k < 4; ++k) entry->second[k] = GrayOfInk(out[k]);
      }
      std::memcpy(grays.data() + (static_cast<size_t>(y) * g.width + x) * 4, entry->second.data(),
                  4);
    }
  }
  return grays;
}

// One plate's channel of the image as 8-bit gray, 255 × (1 − ink): a colorant of a spot space
// read as it stands, a process plate from the colour converted into the process space (made
// into processGrays by the first process plate that needs it).
void DrawChannel(const Samples& s, const CTesselContainerRef& space, const PSPlateEntry& plate,
                 const float* matrix, int32_t flags, const PlateMask* mask,
                 std::vector<uint8_t>& processGrays, PDPSPrintPortImpl* port) {
  const ImageGeometry& g = s.geometry;
  const int32_t family = PSColorSpaceFamily(space);
  int32_t channel = -1;
  if (family == kPSFamilySeparation || family == kPSFamilyDeviceN) {
    const char* wanted = ASAtomGetString(plate.colorant);
    for (int32_t c = 0; c < g.components && wanted; ++c) {
      const char* name = PSColorSpaceColorant(space, c);
      if (name && std::strcmp(name, wanted) == 0) channel = c;
    }
  }
  if (channel < 0 && (plate.kind < 0 || plate.kind > 3)) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(g.width) * g.height);
  if (channel < 0) {
    if (processGrays.empty()) processGrays = ProcessGrays(s, space, port);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = processGrays[i * 4 + plate.kind];
  } else {
    const uint32_t maxSample = (1u << g.bitsPerComponent) - 1;
    const float low = s.decode[2 * channel], high = s.decode[2 * channel + 1];
    for (int32_t y = 0; y < g.height; ++y) {
      const uint8_t* row = s.base + static_cast<size_t>(y) * g.rowStride;
      for (int32_t x = 0; x < g.width; ++x) {
        const uint32_t sample = PSGetSample(x, g.bitsPerComponent, row, channel, g.components);
        bytes[static_cast<size_t>(y) * g.width + x] = GrayOfInk(
            low + (high - low) * static_cast<float>(sample) / static_cast<float>(maxSample));
      }
    }
  }
  DrawGrayImage(s, bytes, 8, g.width, kUnitDecode, matrix, flags, mask, plate.stream, port);
}

bool Identity(const float* m) {
  static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
  return !m || std::equal(m, m + 6, kIdentity);
}

// The image's rectangle painted white; matrix maps user space to image space.
void WriteKnockout(const ImageGeometry& g, const float* imageMatrix, ASStm stm,
                   PDPSPrintPortImpl* port) {
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  if (imageMatrix && !PSInvertMatrix(imageMatrix, matrix)) return;  // a flat image covers nothing
  port->printf(stm, port->gstate->colorLocked ? "q\n" : "q 1 sg\n");
  if (!Identity(matrix))
    port->printf(stm, "[%F %F %F %F %F %F] concat ", double(matrix[0]), double(matrix[1]),
                 double(matrix[2]), double(matrix[3]), double(matrix[4]), double(matrix[5]));
  port->printf(stm, "0 0 %d %d rectfill Q\n", g.width, g.height);
}

// A white image of the image's size: a masked image knocks out what its mask lets through.
CTesselContainerRef WhiteImage(TesselContainer image, const ImageGeometry& g) {
  int32_t bounds[4] = {};
  ImageBounds(image, bounds);
  const int32_t bytesPerRow = PSCheckedBytesPerRow(1, 1, g.width);
  const int64_t size = int64_t{bytesPerRow} * std::max(g.height, 0);
  if (size > INT32_MAX) ASRaise(kASErrNoMemory);
  const std::vector<uint8_t> white(static_cast<size_t>(size), 0xFF);
  return GrayImage(bounds, white, 1, bytesPerRow, kUnitDecode);
}

void WritePlateImages(TesselContainer image, const CTesselContainerRef& given,
                      const float* givenMatrix, int32_t flags, const PlateMask* givenMask,
                      bool notPageLevel, bool writeOperator, PSPlateList* plates,
                      const int32_t* decisions, PDPSPrintPortImpl* port) {
  static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
  const float* matrix = givenMatrix ? givenMatrix : kIdentity;
  const CTesselContainerRef space = WithoutIndex(given);
  const int32_t family = PSColorSpaceFamily(space);
  const bool gray = family == kPSFamilyGray;
  const char* colorant = family == kPSFamilySeparation ? PSColorSpaceColorant(space, 0) : nullptr;
  const bool single =
      gray || (colorant && std::strcmp(colorant, "All") != 0 && std::strcmp(colorant, "None") != 0);
  // The samples are read only when some plate draws the image.
  Samples s;
  bool read = false;
  auto samples = [&]() -> const Samples& {
    if (!read) {
      s = ReadSamples(image, given);
      s.notPageLevel = notPageLevel;
      s.writeOperator = writeOperator;
    }
    read = true;
    return s;
  };
  CTesselContainerRef held;
  held.InitWithTable(image, false, GetGrafonImageProcs());
  const ImageGeometry geometry = PSImageGeometry(held);
  // An image that carries alpha is masked by its opaque pixels, as 8-bit gray that the mask
  // writers threshold at one half.
  PlateMask own;
  const PlateMask* mask = givenMask;
  if (!mask && geometry.alpha) {
    const Samples& read = samples();
    own.image = GrayImage(read.bounds, read.opaque, 8, read.geometry.width, kUnitDecode);
    own.matrix = matrix;
    mask = &own;
  }
  CTesselContainerRef white;
  for (int32_t i = 0; i < PlateCount(plates); ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (!plate.stream) continue;
    const bool knockout = decisions[i] == 2 || (gray && decisions[i] == 1 && plate.kind != 3);
    if (!knockout) continue;
    if (!mask) {
      WriteKnockout(geometry, givenMatrix, plate.stream, port);
      continue;
    }
    if (white.Empty()) white = WhiteImage(image, geometry);
    DrawOnPlate(white, matrix, 0, mask, notPageLevel, true, plate.stream, port);
  }
  // An Indexed image's channels come from its base colours.
  if (single && PSColorSpaceFamily(given) != kPSFamilyIndexed) {
    const ASAtom wanted = gray ? ASAtom(0) : ASAtomFromString(colorant);
    for (int32_t i = 0; i < PlateCount(plates); ++i) {
      const PSPlateEntry& plate = plates->entries[i];
      const bool its = gray ? plate.kind == 3 : plate.colorant == wanted;
      if (its && decisions[i] == 1 && plate.stream)
        DrawSingleColorant(samples(), !gray, matrix, flags, mask, plate.stream, port);
    }
    return;
  }
  std::vector<uint8_t> processGrays;
  for (int32_t i = 0; i < PlateCount(plates); ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (decisions[i] == 1 && plate.stream)
      DrawChannel(samples(), given, plate, matrix, flags, mask, processGrays, port);
  }
}

// ---- Texts shown through the font layer ----

// The glyph run a text object was made of, read back through the object's own methods; false
// when it does not answer them or gives no font.
bool ReadGlyphRun(TesselContainer text, IEGlyphRun* run) {
  static constexpr TesselMemberName kMethods[] = {{"GetFont", "KVTextGetFont"},
                                                  {"GetCharMatrix", "KVTextGetCharMatrix"},
                                                  {"GetGlyphs", "KVTextGetGlyphsV2"},
                                                  {"GetEncoding", "KVTextGetEncoding"}};
  std::atomic<void*> methods[4];
  if (!text || !TesselResolveObjectMethods(kMethods, 4, text, false, methods)) return false;
  auto noted = [](TesselErr error) {
    if (error) TesselErrorNote(error);
    return error != nullptr;
  };
  KVObject font = nullptr, encoding = nullptr;
  TesselSharedBuff glyphs = nullptr;
  int32_t count = 0;
  if (noted(reinterpret_cast<KVTextGetFontProc>(methods[0].load())(text, &font)) || !font)
    return false;
  if (noted(reinterpret_cast<KVTextGetCharMatrixProc>(methods[1].load())(text, run->matrix)) ||
      noted(reinterpret_cast<KVTextGetGlyphsProc>(methods[2].load())(text, &glyphs, &count)) ||
      noted(reinterpret_cast<KVTextGetEncodingProc>(methods[3].load())(text, &encoding)))
    return false;
  run->fontDict = Tessel_NT_MT::CKVFontDict(font, false);
  run->encoding = CKVObjectRef(encoding, false);
  const CTesselSharedBuffer held(glyphs);  // the text's reference for its caller
  run->glyphs = held;
  // No more glyphs than the buffer holds.
  const size_t whole = held.Size() / sizeof(IEGlyphRecord);
  run->glyphCount = static_cast<int32_t>(std::min(whole, static_cast<size_t>(std::max(count, 0))));
  return run->fontDict.IsSet();
}

// The font layer writes every glyph with show. Other render modes take the glyphs' outlines
// instead: a show of their own, in a dictionary pushed for the text (bind takes the real show
// before the name is defined).
const char* ShowProcedure(int32_t render) {
  if (render & kPSRenderClip) return "{true charpath}";
  if ((render & kPSRenderStroke) && (render & kPSRenderFill))
    return "{dup gsave show grestore false charpath stroke}";
  if (render & kPSRenderStroke) return "{false charpath stroke}";
  return nullptr;
}

void ShowRun(ASStm stream, const IEGlyphRun& run, int32_t render, PDPSPrintPortImpl* port) {
  const char* procedure = ShowProcedure(render);
  if (procedure) port->printf(stream, "1 dict begin /show %s bind def\n", procedure);
  PSFontShowGlyphRunOnly(stream, run, port->job);
  if (procedure) port->printf(stream, "end\n");
}

}  // namespace

int32_t WriteSeparatedShow(PDPSPrintPortImpl* port, TesselContainer text, int32_t renderFlags) {
  IEGlyphRun run;
  if (!ReadGlyphRun(text, &run)) ASRaise(kPSErrNoTextInstance);
  // The font goes out first, on the main stream (and so to every plate); a font the engine could
  // not download shows nothing, its error left pending.
  if (!PSFontPrepareGlyphRun(port->stream, run, port->job)) return 0;
  PSPlateList* plates = port->plates;
  if (!plates) {
    ShowRun(port->stream, run, renderFlags, port);
    return run.glyphCount;
  }
  FlushMain(port);
  if (!(renderFlags & (kPSRenderFill | kPSRenderStroke))) {
    // A clip holds on every plate that prints.
    for (int32_t i = 0; i < PlateCount(plates); ++i) {
      const PSPlateEntry& plate = plates->entries[i];
      if (plate.status == kPSPlatePrinted && plate.stream)
        ShowRun(plate.stream, run, renderFlags, port);
    }
    return run.glyphCount;
  }
  StatesOfPaint(port, PSPaintType(port->gstate->paint.server));
  const bool white = !port->gstate->colorLocked;
  for (int32_t i = 0; i < PlateCount(plates); ++i) {
    PSPlateEntry& plate = plates->entries[i];
    const int32_t decision = PlateDecision(&plate, i, port);
    if (decision != 1 && decision != 2) continue;
    const bool knockout = decision == 2 && white;
    if (knockout) port->printf(plate.stream, "currentgray\n1 sg\n");
    ShowRun(plate.stream, run, renderFlags, port);
    if (knockout) port->printf(plate.stream, "sg\n");
  }
  return run.glyphCount;
}

void SetPlateStates(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                    int32_t* decisions) {
  const PSPlateList* plates = port ? port->plates : nullptr;
  if (!plates) return;
  PrintGStateRec& g = *port->gstate.get();
  const int32_t count = PlateCount(plates);
  for (int32_t i = 0; i < count; ++i) {
    const bool left = g.overprint != 0 || plates->entries[i].status != kPSPlatePrinted;
    g.plates[i] = left ? 0 : 1;
    decisions[i] = left ? 3 : 2;
  }
  const CTesselContainerRef space = WithoutIndex(colorSpace);
  int32_t family = PSColorSpaceFamily(space);
  if (family == kPSFamilyDeviceN) {
    const int32_t n = std::clamp(PSColorSpaceComponents(space), 0, kPSMaxComponents);
    for (int32_t c = 0; c < n; ++c) {
      const char* name = PSColorSpaceColorant(space, c);
      const PSPlateEntry* plate = name ? PSFindPlate(plates, ASAtomFromString(name)) : nullptr;
      if (plate && plate->status == kPSPlateConverted) family = kPSFamilyRGB;
    }
  }
  switch (family) {
    case kPSFamilyGray:
      if (!PSColorSpaceHasProfile(space)) {
        for (int32_t i = 0; i < count; ++i) {
          const PSPlateEntry& plate = plates->entries[i];
          if (IsProcessPlate(plate) && plate.status == kPSPlatePrinted)
            Mark(g, decisions, i, plate.kind == 3 ? 1 : 2);
        }
        return;
      }
      MarkProcessPlates(plates, g, decisions);
      return;
    case kPSFamilyRGB:
    case kPSFamilyCMYK:
    case kPSFamilyLab:
      MarkProcessPlates(plates, g, decisions);
      return;
    case kPSFamilySeparation:
      MarkColorant(PSColorSpaceColorant(space, 0), plates, g, decisions);
      return;
    case kPSFamilyDeviceN: {
      const int32_t n = std::clamp(PSColorSpaceComponents(space), 0, kPSMaxComponents);
      for (int32_t c = 0; c < n; ++c)
        MarkColorant(PSColorSpaceColorant(space, c), plates, g, decisions);
      return;
    }
    default:
      return;
  }
}

int32_t PlateDecision(PSPlateEntry* plate, int32_t index, PDPSPrintPortImpl* port) {
  if (index < 0 || index >= kPSMaxPlates) ASRaise(kPSErrRangeCheck);
  if (!plate || plate->status != kPSPlatePrinted || !plate->stream) return 0;
  const PrintGStateRec& g = *port->gstate.get();
  const int32_t s = g.plates[index];
  if (!g.overprint) return s == 0 ? 2 : 1;
  if (g.overprintMode == 1) return s == 1 ? 1 : 3;
  return s == 1 || s == 2 ? 1 : 3;
}

void WriteSeparatedOperation(PDPSPrintPortImpl* port, const char* text, const char* leftText) {
  FlushMain(port);
  PSPlateList* plates = port->plates;
  if (!plates) return;
  const int32_t type = PSPaintType(port->gstate->paint.server);
  StatesOfPaint(port, type);
  const bool white = !KnockoutsUnpainted(port, type) && !port->gstate->colorLocked;
  for (int32_t i = 0; i < plates->count; ++i) {
    PSPlateEntry& plate = plates->entries[i];
    switch (PlateDecision(&plate, i, port)) {
      case 1:
        port->printf(plate.stream, "%s\n", text);
        break;
      case 2:
        if (white) port->printf(plate.stream, "1 sg\n");
        port->printf(plate.stream, "%s\n", text);
        break;
      case 3:
        port->printf(plate.stream, "%s\n", leftText);
        break;
      default:
        break;
    }
  }
}

namespace {

void WriteSeparated(TesselContainer image, const float* matrix, int32_t flags,
                    const PlateMask* mask, bool notPageLevel, bool writeOperator,
                    PDPSPrintPortImpl* port) {
  PSPlateList* plates = port->plates;
  if (!plates) return;
  const CTesselContainerRef space = ImageSpace(image);
  int32_t decisions[kPSMaxPlates] = {};
  SetPlateStates(WithoutIndex(space), port, decisions);
  FlushMain(port);
  // While the plates' images are written the port is a plain one; what it was comes back on
  // every way out.
  PDPrintParams* params = port->job ? port->job->params : nullptr;
  const ASInt16 conversion = params ? params->hostColorConversion : 0;
  const uint8_t inProgress = port->imageInProgress;
  port->plates = nullptr;
  port->imageInProgress = 1;
  if (params) params->hostColorConversion = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    WritePlateImages(image, space, matrix, flags, mask, notPageLevel, writeOperator, plates,
                     decisions, port);
  });
  port->plates = plates;
  port->imageInProgress = inProgress;
  if (params) params->hostColorConversion = conversion;
  if (code) ASRaise(code);
}

}  // namespace

void WriteSeparatedImage(TesselContainer image, const float* matrix, int32_t flags,
                         bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  WriteSeparated(image, matrix, flags, nullptr, notPageLevel, writeOperator, port);
}

void WriteSeparatedMaskedImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                               const CTesselContainerRef& mask, const float* maskMatrix,
                               int32_t maskFlags, bool notPageLevel, bool writeOperator,
                               PDPSPrintPortImpl* port) {
  PlateMask plateMask;
  plateMask.image = mask;
  plateMask.matrix = maskMatrix;
  plateMask.flags = maskFlags;
  WriteSeparated(image.Get(), matrix, flags, &plateMask, notPageLevel, writeOperator, port);
}
