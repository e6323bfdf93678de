// Colour of JPEG 2000 images without a ColorSpace entry: the colour specification, palette and
// component depths of the code stream become a colour space and, where the samples need it, a
// data converter.
#include "images/model/image_jpx_colour.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cos/cos_streams.h"
#include "frame/colour/colour_state.h"
#include "frame/hueko/hueko_binding.h"
#include "images/model/image_xobject.h"
#include "images/model/image_xobject_private.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_special_cs.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

constexpr uint32_t kHuekoProfileFromJPXLabParams = 114;

// Packs four characters with the first in the highest byte, so "sRGB" gives 0x73524742. The array
// of five leaves room for the terminator, and the casts to uint8_t keep a character with its top
// bit set from smearing ones over the higher bytes.
constexpr uint32_t Code(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// Profile codes of the enumerated spaces: (space, code for 8-bit data, code for 16-bit data,
// components).  A zero 8-bit code marks the spaces whose 8-bit data goes through a YCC converter.
struct EnumeratedSpace {
  int32_t space;
  // Read only for data of up to 8 bits, and only when `ycc` is zero.
  uint32_t code8;
  uint32_t code16;
  // Passed to the 16-bit converter as its source component count; the 8-bit path doesn't read it.
  int32_t components;
  // Nonzero sends 8-bit data through a YCCtoRGBConverter built with this code, and the working
  // space is then kept as the image's space.
  uint32_t ycc;
};
constexpr EnumeratedSpace kEnumerated[] = {
    {16, Code("sRGB"), Code("sRGB"), 3, 0},  {17, Code("sGra"), Code("sGry"), 1, 0},
    {18, 0, Code("sYCC"), 3, Code("sYC8")},  {20, Code("esRG"), Code("esRG"), 3, 0},
    {21, Code("rRGB"), Code("rRGB"), 3, 0},  {24, 0, Code("esYC"), 3, Code("esY8")},
};

// Null for a number that is not in the table. Spaces 12 and 14 are absent because the callers test
// for them first; any other miss ends in kIEErrInvalidColorSpace.
const EnumeratedSpace* FindEnumerated(int32_t space) {
  for (const EnumeratedSpace& e : kEnumerated)
    if (e.space == space) return &e;
  return nullptr;
}

// A new engine reference, 0 when the engine gives none.
HuekoProfileRef LabProfile(const SorvexJPXDecoderState* info, const SorvexJPXColorSpec* spec) {
  uint8_t depths[3] = {8, 8, 8};
  JPXHeaderDepths(info, depths, 3);
  // The engine call takes one flat array: the six Lab parameters first, then the illuminant at
  // index 6.
  float params[7];
  for (int i = 0; i < 6; ++i) params[i] = static_cast<float>(spec->labParams[i]);
  params[6] = static_cast<float>(spec->illuminant);
  auto make = HuekoEngineAvailable()
                  ? HuekoProc<Hueko_ProfileFromJPXLabParamsProc2>(kHuekoProfileFromJPXLabParams)
                  : nullptr;
  HuekoProfileRef lab = 0;
  // A missing procedure, a nonzero result and a null profile all count as failure, so a caller
  // that gets a value back holds a usable reference.
  if (!make || make(&lab, depths, params) != 0 || !lab) ASRaise(kIEErrInvalidColorSpace);
  return lab;
}

// A new engine reference for an embedded ICC profile.
HuekoProfileRef EmbeddedProfile(const SorvexJPXColorSpec* spec) {
  if (!spec->profile || !HuekoEngineAvailable()) ASRaise(kIEErrInvalidColorSpace);
  const uint32_t size = HuekoProfileDataSize(spec->profile);
  // An ICC header alone takes 128 bytes, so anything shorter cannot be a profile.
  if (size < 128) ASRaise(kIEErrInvalidColorSpace);
  auto make = HuekoProc<Hueko_MakeBufferProfileProc2>(kHuekoMakeBufferProfile);
  HuekoProfileRef profile = 0;
  if (!make || make(&profile, spec->profile, size) != 0 || !profile)
    ASRaise(kIEErrInvalidColorSpace);
  return profile;
}

// The palette's entries, entries × channels, each value (depth, stored big-endian in its whole
// bytes) reduced by `reduce`.
template <class T, class Reduce>
std::unique_ptr<T[]> PaletteValues(const SorvexJPXPalette* p, Reduce reduce) {
  const size_t n = size_t(p->entries) * size_t(p->channels);
  // At least one element is allocated, so an empty palette still yields a valid pointer.
  std::unique_ptr<T[]> out(new T[std::max<size_t>(n, 1)]);
  const uint8_t* src = p->packed;
  size_t at = 0;
  for (int32_t e = 0; e < p->entries; ++e)
    for (int32_t c = 0; c < p->channels; ++c) {
      // The clamp bounds the bytes read per value to between 1 and 5, which fits the 64-bit
      // accumulator. A 12-bit channel takes (12 + 7) / 8 = 2 bytes. Values follow each other
      // without padding, so `src` must advance by exactly this count to stay in step.
      const int32_t depth = std::clamp(p->channelDepths[c], 1, 38);
      uint64_t value = 0;
      for (int32_t b = 0; b < (depth + 7) / 8; ++b) value = (value << 8) | *src++;
      out[at++] = static_cast<T>(reduce(value, depth));
    }
  return out;
}

// As 8-bit values.
std::unique_ptr<uint8_t[]> PaletteBytes(const SorvexJPXPalette* p) {
  return PaletteValues<uint8_t>(p, [](uint64_t v, int32_t d) {
    // Deep values keep their top eight bits and shallow ones move up to the top: 12-bit 0xABC
    // becomes 0xAB, and 4-bit 0x9 becomes 0x90.
    return d >= 8 ? v >> (d - 8) : v << (8 - d);
  });
}

// As 16-bit host-order values.
std::unique_ptr<uint16_t[]> PaletteWords(const SorvexJPXPalette* p) {
  return PaletteValues<uint16_t>(p, [](uint64_t v, int32_t d) {
    // The same scaling towards 16 bits: 12-bit 0xABC becomes 0xABC0, while a 38-bit value drops
    // its low 22 bits.
    return d <= 16 ? v << (16 - d) : v >> (d - 16);
  });
}

// The key of a colour space that no object names: it matches nothing in the cache.
CacheKey AnonymousColorSpaceKey() {
  CacheKey key;
  key.category = ASAtomFromString("ColorSpace");
  return key;
}

}  // namespace

// Works in two steps: the colour specification first picks a profile or a converter, then a
// palette, if there is one, is run through that choice. Data of up to 8 bits may keep its own
// profile; deeper data is converted to the working space.
bool JPXAnalyzeColorOf(const SorvexJPXDecoderState* info, HuekoProfileRef working,
                       bool* keepWorking, HuekoProfileRef* profile,
                       ImageDataConverterPtr& converter, int32_t* entries, uint8_t** table) {
  const SorvexJPXColorSpec* spec = JPXHeaderColorSpec(info);
  // This return leaves the output arguments untouched, so a caller must initialise them itself.
  if (!spec || spec->kind == 0) return false;
  *keepWorking = false;
  *profile = 0;
  converter = ImageDataConverterPtr();
  *entries = 0;
  *table = nullptr;
  // Raises inside the lambda come back as a code, so that everything acquired so far can be
  // released in one place below.
  const ASErrorCode code = ASCatchToCode([&] {
    const SorvexJPXPalette* palette = info->palette;
    const int32_t depth = JPXHeaderMaxDepth(info);
    // With a palette the samples are indices, so the colour channels are those of the palette and
    // not of the code stream.
    const int32_t channels = palette ? palette->channels : info->colorComponents;
    if (depth <= 8) {
      if (spec->kind == 1) {
        const int32_t space = spec->enumeratedSpace;
        if (space == 12) {
          *keepWorking = true;
        } else if (space == 14) {
          const CHuekoProfile lab(LabProfile(info, spec));
          uint8_t depths[3] = {8, 8, 8};
          JPXHeaderDepths(info, depths, 3);
          converter = ImageDataConverterPtr(new LabImageConverter(lab.Get(), working, depths));
          *keepWorking = true;
        } else if (const EnumeratedSpace* e = FindEnumerated(space)) {
          if (e->ycc) {
            *keepWorking = true;
            converter = ImageDataConverterPtr(new YCCtoRGBConverter(e->ycc, working));
          } else {
            CHuekoProfile made = CHuekoProfile::FromCode(e->code8);
            if (!made.Get()) ASRaise(kIEErrInvalidColorSpace);
            *profile = made.Get();
            // `made` drops its own reference at the end of this scope; the extra one taken here is
            // what the caller receives.
            if (auto ref = HuekoProc<Hueko_ReferenceProfileProc2>(kHuekoReferenceProfile))
              ref(*profile);
          }
        } else {
          ASRaise(kIEErrInvalidColorSpace);
        }
      } else if (spec->kind == 2) {
        *profile = EmbeddedProfile(spec);
      } else {
        ASRaise(kIEErrInvalidColorSpace);
      }
      if (palette) {
        std::unique_ptr<uint8_t[]> bytes = PaletteBytes(palette);
        // Converting the palette once replaces converting each pixel. The entries are treated as a
        // single row of `entries` pixels and are rewritten in place, which works because source
        // and destination both use 8 bits per channel.
        if (converter.get()) {
          const uint8_t eight[4] = {8, 8, 8, 8};
          converter->SetDestinationDepths(eight);
          if (converter->Convert(bytes.get(), bytes.get(), palette->entries, 1) != 0)
            ASRaise(kIEErrInvalidColorSpace);
        }
        // Up to 256 entries can be addressed by an 8-bit index, so they become the table of an
        // indexed space and no converter is left over. Larger palettes are looked up by a
        // converter instead.
        if (palette->entries <= 256) {
          converter = ImageDataConverterPtr();
          *entries = palette->entries;
          *table = bytes.release();
        } else {
          converter = ImageDataConverterPtr(
              new LargePaletteConverter(bytes.get(), palette->entries, channels));
        }
      }
      return;
    }
    // Sixteen-bit data: always into the working space through a converter.
    *keepWorking = true;
    // The decoding stream rescales every sample of deep data to 16 bits.
    const uint8_t depths[4] = {16, 16, 16, 16};
    if (spec->kind == 1) {
      const int32_t space = spec->enumeratedSpace;
      if (space == 12) {
        IEColorSettingsRefreshCMYK();
        converter = ImageDataConverterPtr(new MetaImageConverter(working, working, depths, 4, 16));
      } else if (space == 14) {
        const CHuekoProfile lab(LabProfile(info, spec));
        converter = ImageDataConverterPtr(new MetaImageConverter(lab.Get(), working, depths, 3, 16));
      } else if (const EnumeratedSpace* e = FindEnumerated(space)) {
        // No YCC case is needed here: each table row has a 16-bit profile code, and the general
        // converter handles them all.
        converter = ImageDataConverterPtr(new MetaImageConverter(
            HuekoProfileCode{e->code16}, working, depths, e->components, 16));
      } else {
        ASRaise(kIEErrInvalidColorSpace);
      }
    } else if (spec->kind == 2) {
      const CHuekoProfile embedded(EmbeddedProfile(spec));
      converter = ImageDataConverterPtr(
          new MetaImageConverter(embedded.Get(), working, depths, channels, 16));
    } else {
      ASRaise(kIEErrInvalidColorSpace);
    }
    if (palette) {
      std::unique_ptr<uint16_t[]> words = PaletteWords(palette);
      const size_t n = size_t(palette->entries) * size_t(palette->channels);
      // One byte per channel value is enough, since the conversion goes from 16-bit words to 8-bit
      // results: 200 entries of 3 channels are 600 words in and 600 bytes out. A separate buffer
      // is used because the two widths differ.
      std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<size_t>(n, 1)]);
      const uint8_t eight[4] = {8, 8, 8, 8};
      converter->SetDestinationDepths(eight);
      if (converter->Convert(reinterpret_cast<uint8_t*>(words.get()), bytes.get(),
                             palette->entries, 1) != 0)
        ASRaise(kIEErrInvalidColorSpace);
      if (palette->entries <= 256) {
        converter = ImageDataConverterPtr();
        *entries = palette->entries;
        *table = bytes.release();
      } else {
        converter = ImageDataConverterPtr(
            new LargePaletteConverter(bytes.get(), palette->entries, channels));
      }
    }
  });
  // On failure the outputs are returned to their empty state, so the caller has nothing to free.
  // The temporary wrapper takes over the profile reference and releases it.
  if (code != 0) {
    if (*profile) {
      const CHuekoProfile drop(*profile);
      *profile = 0;
    }
    delete[] *table;
    *table = nullptr;
    *entries = 0;
    converter = ImageDataConverterPtr();
    return false;
  }
  return true;
}

bool JPXAnalyzeColor(ASStm stm, HuekoProfileRef working, bool* keepWorking,
                     HuekoProfileRef* profile, ImageDataConverterPtr& converter, int32_t* entries,
                     uint8_t** table) {
  return JPXAnalyzeColorOf(JPXImageInfo(stm), working, keepWorking, profile, converter, entries,
                           table);
}

CTesselContainerRef GrafonColorSpaceFromHuekoProfile(HuekoProfileRef profile) {
  // The reference is taken over before anything else, so every return below releases it, including
  // those with an empty result.
  const CHuekoProfile owned(profile);
  CTesselContainerRef space;
  if (!owned.Get()) return space;
  CTesselContainerRef grafonProfile;
  grafonProfile.InitNewGrafonICCColorProfile(CoreGetProfileOptionValue(),
                                             HuekoProfileAsPointer(owned.Get()), 0, true);
  if (grafonProfile.Empty()) return space;
  space.InitNewGrafonColorSpace(grafonProfile, false, false, false, false, false);
  return space;
}

Resource<ColorSpace> MakeICCBasedColorSpace(HuekoProfileRef profile,
                                            const Resource<ColorSpace>& alternate) {
  const CTesselContainerRef space = GrafonColorSpaceFromHuekoProfile(profile);
  if (space.Empty()) ASRaise(kASErrNoMemory);
  // Room for 32 components, each with a minimum and a maximum.
  float ranges[64];
  int32_t count = GrafonColorSpaceGetRange(space, ranges);
  // A space that reports no ranges gets 0 to 1 for each component. The clamp to 32 keeps the loop
  // inside `ranges`.
  if (count == 0) {
    count = std::clamp(GrafonColorSpaceNumComponents(space), 0, 32);
    for (int32_t i = 0; i < count; ++i) {
      ranges[2 * i] = 0.0f;
      ranges[2 * i + 1] = 1.0f;
    }
  }
  auto* made = new ICCBasedCS(AnonymousColorSpaceKey(), space, alternate, ranges, count);
  Resource<ColorSpace> handle(made);
  // The handle holds its own reference by now, so the one from creation is given up and the handle
  // alone keeps the object alive.
  made->Release();
  return handle;
}

bool OpenJPXImageStream(CosObj stream, ASStm* out) {
  *out = nullptr;
  const CosObj dict = CosStreamDict(stream);
  // An "FFilter" entry takes precedence over "Filter", as it describes data kept in an external
  // file.
  const bool external = CosDictKnownByString(dict, "FFilter") != 0;
  const CosObj filter = CosDictGetByString(dict, external ? "FFilter" : "Filter");
  auto isJPX = [](CosObj name) {
    return CosObjGetType(name) == CosName && CosNameValue(name) == ASAtomFromString("JPXDecode");
  };
  // Accepts the bare name or an array holding just that name. A chain such as [FlateDecode
  // JPXDecode] has length 2 and is refused.
  const bool jpx = isJPX(filter) || (CosObjGetType(filter) == CosArray &&
                                     CosArrayLength(filter) == 1 && isJPX(CosArrayGet(filter, 0)));
  if (!jpx) return false;
  ASStm source = CosStreamOpenStm(stream, kCosOpenDecrypted);
  if (!source) return false;
  // Stays 0 when "Length" is missing, not an integer or not positive.
  uint32_t length = 0;
  const CosObj lengthObj = CosDictGetByString(dict, "Length");
  if (CosObjGetType(lengthObj) == CosInteger && CosIntegerValue(lengthObj) > 0)
    length = static_cast<uint32_t>(CosIntegerValue(lengthObj));
  ASStm decoding = JPXDecodeStmOpen(source, length);
  // `source` is closed here only when no decoding stream came of it; the later exits close
  // `decoding` alone.
  if (!decoding) {
    ASStmClose(source);
    return false;
  }
  try {
    JPXDecodeStmReadHeader(decoding);
  } catch (...) {
    ASStmClose(decoding);
    throw;
  }
  // A bad header can also show up without an exception, as the error flag or as absent image
  // information. `*out` is set only once these checks have passed.
  if ((decoding->flags & kASStmError) != 0 || !JPXImageInfo(decoding)) {
    ASStmClose(decoding);
    return false;
  }
  *out = decoding;
  return true;
}

void ImageJPXColorSpace(ImageXObject* image) {
  ImageJPXColorSpaceOf(image, JPXImageInfo(image->jpxStream));
}

// Finds the working space for the channel count, lets the analysis choose between it and a profile
// of the image's own, and wraps the result in an indexed space when a palette table came back.
void ImageJPXColorSpaceOf(ImageXObject* image, const SorvexJPXDecoderState* info) {
  if (!info) ASRaise(kIEErrInvalidColorSpace);
  const int32_t channels = info->palette ? info->palette->channels : info->colorComponents;
  static const char* const kWorking[] = {"__WorkingGray", nullptr, "__WorkingRGB",
                                         "__WorkingCMYK"};
  static const char* const kAlternates[] = {"DeviceGray", nullptr, "DeviceRGB", "DeviceCMYK"};
  // Both name arrays are indexed by channels - 1 and have a null in the slot for two channels, so
  // this check must come before either lookup.
  if (channels != 1 && channels != 3 && channels != 4) ASRaise(kIEErrInvalidColorSpace);
  // Must precede the lookup of the working space, so that the lookup sees the refreshed CMYK
  // settings.
  if (channels == 4) IEColorSettingsRefreshCMYK();
  const Resource<ColorSpace> working(IEThreadColorSpaceName(kWorking[channels - 1]));
  const ColorSpace* workingSpace = ColorSpace::Of(working);
  if (!workingSpace) ASRaise(kIEErrInvalidColorSpace);
  // This profile is borrowed, so `working` has to stay alive while it is in use.
  const HuekoProfileRef workingProfile = JPXEngineProfileOfSpace(workingSpace->grafonSpace);

  bool keepWorking = false;
  HuekoProfileRef profile = 0;
  int32_t entries = 0;
  uint8_t* table = nullptr;
  if (!JPXAnalyzeColorOf(info, workingProfile, &keepWorking, &profile, image->converter, &entries,
                         &table))
    ASRaise(kIEErrInvalidColorSpace);
  // Frees the table on every way out, including a raise; `table` itself stays valid while the
  // indexed space is built.
  const std::unique_ptr<uint8_t[]> tableOwner(table);

  Resource<ColorSpace> made;
  if (keepWorking) {
    // The ICC path, which would have consumed the profile reference, is not taken here, so it is
    // released by hand.
    if (profile) const CHuekoProfile drop(profile);
    made = working;
  } else {
    const Resource<ColorSpace> alternate(IEThreadColorSpaceName(kAlternates[channels - 1]));
    made = MakeICCBasedColorSpace(profile, alternate);
    ColorSpace::Of(made)->UnbindContainer();
  }
  if (entries >= 1) {
    const ColorSpace* base = ColorSpace::Of(made);
    CTesselContainerRef indexed;
    // The space takes the highest index and not the count: 256 entries are passed as 255.
    indexed.InitNewGrafonColorSpaceFrom(base->grafonSpace, table, entries - 1,
                                        base->NumComponents(), 0);
    if (indexed.Empty()) ASRaise(kIEErrInvalidColorSpace);
    auto* space = new IndexedCS(AnonymousColorSpaceKey(), indexed, made, entries - 1);
    made = Resource<ColorSpace>(space);
    space->Release();
    ColorSpace::Of(made)->UnbindContainer();
  }
  // Assigned last, so a raise above leaves the image's previous colour space in place.
  image->colorSpace = made;
}
