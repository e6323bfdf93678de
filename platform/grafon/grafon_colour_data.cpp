// ICC profiles made from data: the profile reads its stream whole, takes its family and component
// count from the ICC header, and gives its bytes back.
#include <lcms2.h>

#include <cstring>
#include <vector>

#include "platform/grafon/grafon_private.h"
#include "platform/hueko/hueko.h"

namespace grafon {
namespace {

// Profiles larger than this are refused rather than read.
constexpr size_t kMaxProfileBytes = size_t{64} << 20;


// The family and component count an ICC header names; false for bytes Little CMS cannot open.
bool HeaderFamily(const std::vector<uint8_t>& bytes, int32_t* family, int32_t* components) {
  // An ICC header takes 128 bytes, so anything shorter is refused before Little CMS opens it.
  if (bytes.size() < 128) return false;
  cmsHPROFILE profile =
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!profile) return false;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  cmsCloseProfile(profile);
  *components = static_cast<int32_t>(cmsChannelsOf(space));
  switch (space) {
    case cmsSigGrayData:
      *family = kGray;
      break;
    case cmsSigRgbData:
      *family = kRGB;
      break;
    case cmsSigCmykData:
      *family = kCMYK;
      break;
    case cmsSigLabData:
      *family = kLab;
      break;
    // Other spaces are still accepted: they become kICCBased with the channel count Little CMS
    // gives the signature, so a six-colour profile passes with 6 components.
    default:
      *family = kICCBased;
      break;
  }
  return true;
}

TesselErr NewICCProfileFromData(TesselContainer* out, intptr_t p1, TesselContainer data,
                                uint8_t flag, intptr_t p2) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  // The output is already null here, so a test hook that makes this member fail leaves the caller
  // no stale container.
  if (TesselErr error = HookError("NewICCProfileFromData")) return error;
  std::vector<uint8_t> bytes;
  if (!ReadWholeStream(data, kMaxProfileBytes, bytes)) return NewError("the profile data cannot be read", 60);
  int32_t family = kICCBased;
  int32_t components = 0;
  if (!HeaderFamily(bytes, &family, &components)) return NewError("not an ICC profile", 61);
  // NewObject takes its own reference to the stream in held[0], and DeleteObject gives it back.
  TesselContainer made = NewObject(Kind::Profile, "NewICCProfileFromData", {data});
  if (!made) return NewError("out of memory", 4);
  Object& o = *ObjectOf(made);
  o.info.kind = family;
  o.info.components = components;
  o.info.flags = flag;
  o.info.values[0] = p1;
  o.info.values[1] = p2;
  o.D().samples = std::move(bytes);
  *out = made;
  return nullptr;
}

// The bytes come from one of two places, chosen by the object's maker: the copy read at creation,
// or the colour engine, asked again on each call. Either way they are copied into a block from the
// binder's allocator, which the profile does not keep.
TesselErr ProfileGetICCProfileData(TesselContainer c, void** data, int32_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  const Object* o = ObjectOf(c);
  if (!o || o->kind != Kind::Profile || !data || !size) return NewError("not a profile", 62);
  std::vector<uint8_t> engineBytes;
  const std::vector<uint8_t>* bytes = nullptr;
  if (MadeBy(o, "NewICCProfileFromData")) {
    bytes = &o->D().samples;
  } else if (MadeBy(o, "NewICCProfileV2")) {
    // For this maker values[1] is read as an engine profile handle. NewICCProfileFromData puts its
    // argument p2 in the same slot, so the maker must be tested before the slot is used.
    const auto profile = static_cast<HuekoProfileRef>(static_cast<uintptr_t>(o->info.values[1]));
    auto sizeOf = Engine<Hueko_ProfileSizeProc2>("ProfileSize");
    auto dataOf = Engine<Hueko_ProfileDataProc2>("ProfileData");
    uint32_t n = 0;
    if (sizeOf && dataOf && sizeOf(profile, &n) == 0 && n > 0) {
      engineBytes.resize(n);
      // n goes in as the buffer's size and may come back changed: a value larger than the buffer
      // is refused, a smaller one trims the vector.
      if (dataOf(profile, engineBytes.data(), &n) == 0 && n <= engineBytes.size()) {
        engineBytes.resize(n);
        // engineBytes is declared outside this branch because bytes points to it until the copy at
        // the end.
        bytes = &engineBytes;
      }
    }
  }
  if (!bytes || bytes->empty()) return NewError("the profile has no ICC data", 63);
  auto alloc = BinderProc<TesselMemAllocProc>("TesselMemoryInterface", "Alloc", "TesselMemAllocProc");
  void* block = alloc ? alloc(bytes->size()) : nullptr;
  if (!block) return NewError("out of memory", 4);
  std::memcpy(block, bytes->data(), bytes->size());
  *data = block;
  *size = static_cast<int32_t>(bytes->size());
  return nullptr;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kColourDataProcs[] = {
    P("GrafonNewColorProfileInterface", "NewICCProfileFromData", NewICCProfileFromData),
    P("GrafonColorProfileInterface", "GetICCProfileData", ProfileGetICCProfileData),
};
#undef P

}  // namespace

// Both names must match; null means the table has no such member.
void* ColourDataProcFor(const char* interfaceName, const char* member) {
  for (const ProcEntry& e : kColourDataProcs)
    if (std::strcmp(e.interfaceName, interfaceName) == 0 && std::strcmp(e.member, member) == 0)
      return e.proc;
  return nullptr;
}

}  // namespace grafon
