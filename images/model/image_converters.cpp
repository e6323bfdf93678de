// Image data converters over the colour engine.
#include "images/model/image_converters.h"

#include <algorithm>
#include <cstring>

#include "frame/binder/tessel_error.h"
#include "frame/hueko/hueko_binding.h"
#include "support/core/as_errors.h"

namespace {

// Converts runs of pixels by colour-engine transforms, by the engine's bit-depth converters or by
// a palette lookup. Engine procedures are looked up by slot at the point of use, and the lookup
// gives null when the engine or the interface is absent. The YCC and CIELab converters prepare
// their engine object in the constructor, while the 16-bit one makes it on the first Convert and
// reuses it, so later blocks cost just the call. Statuses of bit-depth calls are also noted as the
// thread's pending error; those of applying a transform go back to the caller alone.
constexpr uint32_t kSlotApplyGeneral = 57;
constexpr uint32_t kCodeRRGB = 0x72524742;  // "rRGB"
constexpr uint32_t kCodeSGry = 0x73477279;  // "sGry"
constexpr uint32_t kCodeSGra = 0x73477261;  // "sGra"
constexpr uint32_t kCodeSRGB = 0x73524742;  // "sRGB"
constexpr uint32_t kCodeEsRG = 0x65735247;  // "esRG"

// The values index the procedure table of the bit-depth interface, so their order is the table's
// order: 0, 1, 2.
enum BitDepthSlot : uint32_t { kNewColorSpaceConverter, kNewProfileConverter, kConvert };

// Keeps an engine status as the thread's pending binder error.
void NoteEngineError(int32_t status) {
  // Success returns before the store, so it leaves an error already pending as it was.
  if (status == 0) return;
  Tessel_NT_MT::CTesselError error("Colour engine error.", "Hueko", status, 0, 0);
  TesselErrorStore(error);
}

// Swaps in place through memcpy, since a byte pointer need not be aligned for uint16_t. A second
// pass over the same samples would undo the first.
void SwapSamples(uint8_t* samples, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    uint16_t v;
    std::memcpy(&v, samples + 2 * i, 2);
    v = __builtin_bswap16(v);
    std::memcpy(samples + 2 * i, &v, 2);
  }
}

template <class Proc>
Proc EngineProc(uint32_t slot) {
  return HuekoEngineAvailable() ? HuekoProc<Proc>(slot) : nullptr;
}

// The bit-depth interface has a table of its own, which may be null even when the engine is there,
// so both are tested.
template <class Proc>
Proc BitDepthProc(uint32_t slot) {
  TesselProcs procs = HuekoEngineAvailable() ? GetHuekoBitDepthConverterProcs() : nullptr;
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

// A zero handle is skipped, so a destructor can pass a member that was never set.
void UnReferenceProfile(HuekoProfileRef profile) {
  if (!profile) return;
  if (auto unref = EngineProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile))
    unref(profile);
}

void UnReferenceTransform(HuekoHandle transform) {
  if (!transform) return;
  if (auto unref = EngineProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform))
    unref(transform);
}

// Keeps the maker's converter in the holder; its status is noted as the pending binder error.
template <class Maker, class... Args>
int32_t MakeBitDepthConverter(CTesselContainerRef& holder, uint32_t slot, Args... args) {
  auto make = BitDepthProc<Maker>(slot);
  if (!make) return kImageConverterNoEngine;
  TesselContainer converter = nullptr;
  const int32_t status = make(&converter, args..., 1, 0);
  // Whatever the maker returned is attached, even beside a non-zero status, so a filled holder
  // does not prove success and a caller has to look at the status too.
  if (converter) holder.Attach(converter, true);
  NoteEngineError(status);
  return status;
}

int32_t RunBitDepthConverter(const CTesselContainerRef& holder, const void* source,
                             void* destination, int32_t pixels) {
  auto convert = BitDepthProc<HuekoBitDepthConverterConvertProc>(kConvert);
  if (!convert) return kImageConverterNoEngine;
  const int32_t status = convert(holder.Get(), source, destination, pixels);
  NoteEngineError(status);
  return status;
}

// A layout record of interleaved 16-bit samples in the profile's space.
int32_t FillLayout(HuekoBufferLayout& layout, HuekoProfileRef profile, int32_t channels) {
  auto space = EngineProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace);
  if (!space) return kImageConverterNoEngine;
  layout = HuekoBufferLayout{};
  if (const int32_t status = space(profile, &layout.space)) return status;
  layout.channels = channels;
  layout.bytesPerSample = 2;
  layout.one = 1;
  // Samples are interleaved, so a channel's next sample lies one whole pixel on: 6 bytes for 3
  // channels. The data pointers are left for ConvertTo16 to set on each call.
  for (int32_t i = 0; i < channels; ++i) layout.channel[i].stride = 2 * channels;
  return 0;
}

}  // namespace

// ---- YCC to RGB ----

YCCtoRGBConverter::YCCtoRGBConverter(uint32_t sourceCode, HuekoProfileRef destination) {
  auto fromCode = EngineProc<Hueko_ProfileFromCodeProc2>(kHuekoProfileFromCode);
  auto make = EngineProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform);
  if (!fromCode || !make) return;
  HuekoProfileRef source = 0;
  // The source profile is needed just while the transform is made; its reference is dropped below
  // and transform_ alone is kept.
  if (fromCode(&source, sourceCode) == 0 && source) make(&transform_, source, destination, 1, 0);
  UnReferenceProfile(source);
}

YCCtoRGBConverter::~YCCtoRGBConverter() { UnReferenceTransform(transform_); }

int32_t YCCtoRGBConverter::Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                                   int32_t) {
  if (pixels <= 0) return 0;
  auto apply = EngineProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform);
  if (!apply) return 0;
  return apply(transform_, source, destination, pixels, kHuekoLayoutABC, kHuekoLayoutRGB, 0);
}

// ---- 16-bit samples ----

MetaImageConverter::MetaImageConverter(HuekoProfileCode sourceCode, HuekoProfileRef destination,
                                       const uint8_t* depths, int32_t components,
                                       int32_t sourceDepth) {
  Init(destination, depths, components, sourceDepth);
  // A non-zero code is what ConvertTo8 and ConvertTo16 test to work from a code rather than from a
  // profile handle.
  sourceCode_ = sourceCode.value;
}

MetaImageConverter::MetaImageConverter(HuekoProfileRef source, HuekoProfileRef destination,
                                       const uint8_t* depths, int32_t components,
                                       int32_t sourceDepth) {
  Init(destination, depths, components, sourceDepth);
  // The converter takes a reference of its own, dropped in the destructor, so the caller may
  // release its handle after construction.
  if (source) {
    if (auto ref = EngineProc<Hueko_ReferenceProfileProc2>(kHuekoReferenceProfile)) ref(source);
    sourceProfile_ = source;
  }
}

void MetaImageConverter::Init(HuekoProfileRef destination, const uint8_t* depths,
                              int32_t components, int32_t sourceDepth) {
  // Tested before any reference is taken: after a raise in a constructor the destructor does not
  // run, so nothing would drop them. The bound also keeps the copies into the four-entry depth
  // arrays in range.
  if (components < 1 || components > kMaxComponents) ASRaise(kASErrBadParm);
  components_ = components;
  sourceDepthValue_ = sourceDepth;
  if (depths) std::memcpy(sourceDepths_, depths, static_cast<size_t>(components));
  if (destination) {
    if (auto ref = EngineProc<Hueko_ReferenceProfileProc2>(kHuekoReferenceProfile))
      ref(destination);
    destinationProfile_ = destination;
  }
}

MetaImageConverter::~MetaImageConverter() {
  // This is either the caller's profile, referenced in the constructor, or the one ConvertTo16
  // made from a code; both are owed one release.
  UnReferenceProfile(sourceProfile_);
  UnReferenceProfile(destinationProfile_);
  bitDepthConverter_.Release();
  UnReferenceTransform(transform_);
}

void MetaImageConverter::SetDestinationDepths(const uint8_t* depths) {
  // Just the first entry is read later: it picks the 8-bit or 16-bit route and sets the size
  // ratio.
  if (depths) std::memcpy(destinationDepths_, depths, static_cast<size_t>(components_));
}

int64_t MetaImageConverter::DestinationSize(int64_t n) {
  // For 8-bit output two source bytes become one, so 6000 give 3000; SourceSize goes the other
  // way.
  return destinationDepths_[0] == 16 ? n : n / 2;
}

int64_t MetaImageConverter::SourceSize(int64_t n) {
  return destinationDepths_[0] == 16 ? n : 2 * n;
}

int32_t MetaImageConverter::Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                                    int32_t nativeOrder) {
  if (pixels <= 0 || !HuekoEngineAvailable()) return 0;
  // The swap changes the caller's buffer, so the same buffer must not be passed twice as
  // big-endian. The count is widened first, as pixels times components may pass 32 bits.
  if (nativeOrder == 0) SwapSamples(source, int64_t{pixels} * components_);
  return destinationDepths_[0] <= 8 ? ConvertTo8(source, destination, pixels)
                                    : ConvertTo16(source, destination, pixels);
}

int32_t HuekoBitDepthConverterNew(CTesselContainerRef& holder, HuekoProfileRef source,
                                  HuekoProfileRef destination, int32_t sourceDepth,
                                  int32_t destinationDepth, int32_t channels) {
  // The channel limit also guards the local depth array filled below.
  if (sourceDepth != 16 || destinationDepth != 8 || channels < 1 ||
      channels > kHuekoLayoutMaxChannels) {
    NoteEngineError(kHuekoErrParam);
    return kHuekoErrParam;
  }
  uint8_t depths[kHuekoLayoutMaxChannels];
  std::fill(depths, depths + channels, static_cast<uint8_t>(sourceDepth));
  return MakeBitDepthConverter<HuekoNewBitDepthConverterProfileProc>(
      holder, kNewProfileConverter, source, destination, static_cast<const uint8_t*>(depths));
}

int32_t MetaImageConverter::ConvertTo8(uint8_t* source, uint8_t* destination, int32_t pixels) {
  // Made once and kept for later blocks; an empty holder after a failure means the next call tries
  // again.
  if (bitDepthConverter_.Empty()) {
    const int32_t status =
        sourceCode_ ? MakeBitDepthConverter<HuekoNewBitDepthConverterColorSpaceProc>(
                          bitDepthConverter_, kNewColorSpaceConverter, sourceCode_,
                          destinationProfile_, static_cast<const uint8_t*>(sourceDepths_))
                    : MakeBitDepthConverter<HuekoNewBitDepthConverterProfileProc>(
                          bitDepthConverter_, kNewProfileConverter, sourceProfile_,
                          destinationProfile_, static_cast<const uint8_t*>(sourceDepths_));
    // A zero status with no converter would look like success, so it is turned into an error.
    if (status != 0 || bitDepthConverter_.Empty())
      return status ? status : kImageConverterNoEngine;
  }
  return RunBitDepthConverter(bitDepthConverter_, source, destination, pixels);
}

int32_t MetaImageConverter::ConvertTo16(uint8_t* source, uint8_t* destination, int32_t pixels) {
  if (!HuekoEngineAvailable()) return 0;
  if (!transform_) {
    if (sourceCode_ && !sourceProfile_) {
      // The engine is asked for a profile that may differ from the given code: sGry becomes sGra,
      // rRGB and sRGB stay, and other codes become esRG.
      uint32_t code = kCodeEsRG;
      if (sourceCode_ == kCodeRRGB) code = kCodeRRGB;
      else if (sourceCode_ == kCodeSGry) code = kCodeSGra;
      else if (sourceCode_ == kCodeSRGB) code = kCodeSRGB;
      auto fromCode = EngineProc<Hueko_ProfileFromCodeProc2>(kHuekoProfileFromCode);
      // Stored in the member so that the destructor releases it, and so that a retry after a later
      // failure does not make it again.
      if (const int32_t status = fromCode(&sourceProfile_, code)) return status;
    }
    if (const int32_t status = FillLayout(sourceLayout_, sourceProfile_, components_))
      return status;
    // Both layouts get the same channel count, so this route cannot change the number of
    // components.
    if (const int32_t status = FillLayout(destinationLayout_, destinationProfile_, components_))
      return status;
    auto make = EngineProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform);
    if (const int32_t status = make(&transform_, sourceProfile_, destinationProfile_, 1, 0))
      return status;
  }
  // Channel i starts 2 * i bytes into the pixel. With 3 channels, channel 1 of pixel 2 is at byte
  // 2 + 2 * 6 = 14.
  for (int32_t i = 0; i < components_; ++i) {
    sourceLayout_.channel[i].data = source + 2 * i;
    destinationLayout_.channel[i].data = destination + 2 * i;
  }
  auto apply = EngineProc<Hueko_ApplyGeneralProc2>(kSlotApplyGeneral);
  return apply(transform_, &sourceLayout_, &destinationLayout_, 1, pixels, 0);
}

// ---- CIELab ----

LabImageConverter::LabImageConverter(HuekoProfileRef lab, HuekoProfileRef destination,
                                     const uint8_t* depths) {
  MakeBitDepthConverter<HuekoNewBitDepthConverterProfileProc>(bitDepthConverter_,
                                                              kNewProfileConverter, lab,
                                                              destination, depths);
}

int32_t LabImageConverter::Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                                   int32_t) {
  if (pixels <= 0 || !HuekoEngineAvailable()) return 0;
  // Tested ahead of the loop so that a missing procedure is reported once, before any round is
  // prepared.
  if (!BitDepthProc<HuekoBitDepthConverterConvertProc>(kConvert))
    return kImageConverterNoEngine;
  int32_t result = 0;
  while (pixels > 0) {
    // The scratch array holds 1024 pixels, so 2500 pixels go in rounds of 1024, 1024 and 452.
    const int32_t round = std::min(pixels, kRoundPixels);
    // The converter takes 16-bit input, so the byte becomes the high half: 0x80 turns into 0x8000.
    for (int32_t i = 0; i < 3 * round; ++i) scratch_[i] = static_cast<uint16_t>(source[i] << 8);
    // A failed round is noted; the rest still convert.
    if (const int32_t status =
            RunBitDepthConverter(bitDepthConverter_, scratch_, destination, round))
      result = status;
    source += 3 * round;
    destination += 3 * round;
    pixels -= round;
  }
  return result;
}

// ---- Palettes above 256 entries ----

LargePaletteConverter::LargePaletteConverter(const uint8_t* table, int32_t entries,
                                             int32_t components)
    : entries_(std::max(entries, 0)), components_(std::max(components, 0)) {
  // Negative counts were raised to 0 above, so the widened product cannot overflow 64 bits.
  const uint64_t bytes = uint64_t(entries_) * uint64_t(components_);
  if (bytes > SIZE_MAX / 2) ASRaise(kASErrNoMemory);
  table_ = static_cast<uint8_t*>(ASCallocOrRaise(bytes ? bytes : 1, 1));
  if (table && bytes) std::memcpy(table_, table, bytes);
}

LargePaletteConverter::~LargePaletteConverter() { ASFree(table_); }

int32_t LargePaletteConverter::Convert(uint8_t* source, uint8_t* destination, int32_t pixels,
                                       int32_t nativeOrder) {
  const size_t n = static_cast<size_t>(components_);
  for (int32_t i = 0; i < pixels; ++i) {
    const uint8_t* s = source + 2 * i;
    // Built byte by byte, leaving the source unchanged: 01 2C as stored and 2C 01 in native order
    // both give 300.
    const uint32_t index = nativeOrder ? uint32_t{s[0]} | uint32_t{s[1]} << 8
                                       : uint32_t{s[0]} << 8 | s[1];
    uint8_t* d = destination + n * static_cast<size_t>(i);
    // An index past the table gives zeros rather than bytes from beyond it.
    if (index < static_cast<uint32_t>(entries_))
      std::memcpy(d, table_ + n * index, n);
    else
      std::memset(d, 0, n);
  }
  return 0;
}

int64_t LargePaletteConverter::DestinationSize(int64_t n) {
  // Two index bytes make one pixel of components_ bytes: with 3 components, 600 bytes give 900.
  return n * components_ / 2;
}

int64_t LargePaletteConverter::SourceSize(int64_t n) {
  // The inverse, 900 bytes back to 600; the test avoids dividing by zero for a table without
  // components.
  return components_ ? n * 2 / components_ : 0;
}
