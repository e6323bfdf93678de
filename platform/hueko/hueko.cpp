// The colour-engine stand-in: registration of its interfaces and counted profiles over Little CMS.
#include "platform/hueko/hueko.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/hueko/hueko_colour_memo.h"

namespace {

// A serialised profile, shared by the profile and the transforms made and kept from it rather
// than copied into each (the built-in CMYK profile is 80 KB), and read where it lies when it is
// built-in data.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<uint8_t> own)
      : own_(std::make_shared<const std::vector<uint8_t>>(std::move(own))),
        data_(own_->data()),
        size_(own_->size()) {}
  // Data that lives as long as the process.
  static Bytes Lasting(const void* data, size_t size) {
    Bytes b;
    b.data_ = static_cast<const uint8_t*>(data);
    b.size_ = size;
    return b;
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator==(const Bytes& o) const {
    return size_ == o.size_ &&
           (size_ == 0 || data_ == o.data_ || std::memcmp(data_, o.data_, size_) == 0);
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> own_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

struct Profile {
  int32_t refs = 1;
  Bytes bytes;                 // the serialised profile
  // Of bytes, taken when a transform is first asked for: where transforms made before are looked
  // for. Every process adds the built-in CMYK profile, and hashing its 80 KB read them all in.
  std::optional<size_t> digest;
  std::string description;
  uint32_t space = 0;
  // The PostScript colour-space array by intent, made on first request: a page of thousands of
  // shadings in one profile's space asked for it twice for every shading.
  std::array<std::optional<std::string>, 4> csa;
};

struct Value {
  enum Kind { Profile, String, Unsigned } kind;
  uint32_t value;
};

struct Settings {
  int32_t refs = 1;
  std::map<uint32_t, Value> values;
};

struct Text {
  int32_t refs = 1;
  std::string text;
};

struct List {
  int32_t refs = 1;
  std::vector<std::string> descriptions;
  std::vector<uint32_t> codes;
};

// A transform's form over native 16-bit samples (the general apply), made when first used: most
// transforms never need it, and making one costs as much as the transform itself.
struct Wide {
  Bytes from, to;  // the two profiles' bytes
  uint32_t intent = 0;
  bool tried = false;
  std::shared_ptr<void> handle;
};

// A transform between the built-in profiles over 8-bit samples, made when a colour that the memo
// does not hold first needs it.
struct Lazy {
  int32_t from = 0, to = 0;  // the built-in profiles (BuiltinData)
  uint32_t intent = 0;
  uint32_t memoKey = 0;
  bool tried = false;
  std::shared_ptr<void> handle;
};

struct Transform {
  int32_t refs = 1;
  std::shared_ptr<void> handle;    // the Little CMS transform, or empty with lazy
  std::shared_ptr<Lazy> lazy;      // shared by the copies
  std::shared_ptr<Wide> wide;      // its 16-bit form, shared by the copies
  int32_t channels16 = 0;          // channels of each side of the 16-bit form
  int32_t outChannels16 = 0;
  int32_t inChannels = 0;  // of the 8-bit layouts
  int32_t outChannels = 0;
};

// A transform made before, with the bytes of the two profiles it was made from: profiles come
// from documents, so two whose digests agree are compared before the transform is shared.
struct MadeTransform {
  Bytes from;
  Bytes to;
  Transform transform;
};

struct State {
  std::mutex lock;
  int32_t depth = 0;
  TesselGetProcFn getProc = nullptr;
  uint32_t next = 1;
  std::map<uint32_t, Profile> profiles;
  std::map<uint32_t, Settings> settings;
  std::map<uint32_t, Text> strings;
  std::map<uint32_t, List> lists;
  std::map<uint32_t, Transform> transforms;
  // Transforms made before, found by the digests and sizes of both profiles and the intent: making
  // one costs milliseconds, and callers converting colour by colour ask for the same pair again
  // and again.
  std::multimap<std::string, MadeTransform> made;
  bool oneDigest = false;  // every profile's digest taken as 0, for tests
  std::string folder;  // ICC files of the profile database; empty: none
  bool folderSet = false;
  bool absent = false;
  std::set<std::string> failing;
  std::vector<uint32_t> askedCodes;  // ProfileFromCode, for tests
  HuekoTestWorkRec work;  // transforms asked for and made, colours taken through them, for tests
  HuekoColourMemo memo;
  std::map<uint32_t, int32_t> options;  // GetOption and SetOption
};

State& TheState() {
  static State* state = new State;  // lives for the process
  return *state;
}

bool Failing(State& s, const char* member) { return s.failing.count(member) != 0; }

std::string DescriptionOf(cmsHPROFILE p) {
  char text[256] = {};
  cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
  return text;
}

// Adds a profile of these serialised bytes, description and colour space; 0 without bytes.
uint32_t AddProfileEntry(State& s, Bytes bytes, std::string description, uint32_t space) {
  if (bytes.empty()) return 0;
  Profile entry;
  entry.bytes = std::move(bytes);
  entry.description = std::move(description);
  entry.space = space;
  const uint32_t handle = s.next++;
  s.profiles.emplace(handle, std::move(entry));
  return handle;
}

// Adds a profile made from a Little CMS handle, which it closes; 0 when it cannot be serialised.
// Given its serialised bytes (built-in data that Little CMS writes back as it is), it keeps them
// instead of writing the profile out again.
uint32_t AddProfile(State& s, cmsHPROFILE p, Bytes serialised = {}) {
  if (!p) return 0;
  cmsUInt32Number size = 0;
  if (serialised.empty() && cmsSaveProfileToMem(p, nullptr, &size) && size) {
    std::vector<uint8_t> bytes(size);
    if (cmsSaveProfileToMem(p, bytes.data(), &size)) serialised = Bytes(std::move(bytes));
  }
  std::string description = DescriptionOf(p);
  const auto space = static_cast<uint32_t>(cmsGetColorSpace(p));
  cmsCloseProfile(p);
  return AddProfileEntry(s, std::move(serialised), std::move(description), space);
}

// Opens built-in data, whose first four bytes give its size.
cmsHPROFILE OpenBuiltin(const void* data) {
  return cmsOpenProfileFromMem(data, HuekoProfileDataSize(data));
}

cmsHPROFILE MakeSRGB() { return OpenBuiltin(HuekoBuiltinSRGBData()); }

constexpr uint32_t FourCC(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// The built-in profiles' serialised bytes: 0 sRGB, 1 CMYK.
const void* BuiltinData(int32_t i) {
  return i == 0 ? HuekoBuiltinSRGBData() : HuekoBuiltinCMYKData();
}

// Adds the built-in profile, its bytes kept where they lie, with the colour space of its header
// and the text of its version 2 description, read here rather than by Little CMS: a document that
// converts no colour then never runs it (its code took a quarter of a megabyte of every process).
uint32_t AddBuiltinProfile(State& s, int32_t index) {
  const void* data = BuiltinData(index);
  const uint32_t size = HuekoProfileDataSize(data);
  const auto* b = static_cast<const uint8_t*>(data);
  // A big-endian word, read as the data's leading size is.
  const auto word = [b](size_t at) { return HuekoProfileDataSize(b + at); };
  const uint32_t tags = word(128);
  for (uint32_t k = 0; k < tags && 144 + 12 * size_t{k} <= size; ++k) {
    const size_t at = 132 + 12 * size_t{k};
    if (word(at) != FourCC("desc")) continue;
    const uint32_t offset = word(at + 4), length = word(at + 8);
    if (offset > size || length > size - offset || length < 12 || word(offset) != FourCC("desc"))
      break;
    const uint32_t count = word(offset + 8);
    if (count == 0 || count > length - 12) break;
    const auto* text = reinterpret_cast<const char*>(b + offset + 12);
    // As Little CMS gives it: up to its terminator, at most 255 characters.
    std::string description(text, strnlen(text, std::min<uint32_t>(count, 255)));
    return AddProfileEntry(s, Bytes::Lasting(data, size), std::move(description), word(16));
  }
  return AddProfile(s, cmsOpenProfileFromMem(data, size), Bytes::Lasting(data, size));
}

int32_t MainMonitorProfile(HuekoProfileRef* result) {
  if (!result) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  if (Failing(s, "MainMonitorProfile")) return kHuekoErrTestFail;
  // Little CMS writes the built-in sRGB data back byte for byte: it is its own serialisation.
  *result = AddBuiltinProfile(s, 0);
  return *result ? 0 : kHuekoErrNotFound;
}

// The sRGB curve, as parametric curve type 4.
cmsToneCurve* SRGBCurve() {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}

void Describe(cmsHPROFILE p, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  if (!mlu) return;
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// Gray with the sRGB curve and the D65 white point.
cmsHPROFILE MakeSGray() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  cmsToneCurve* curve = SRGBCurve();
  cmsHPROFILE p = curve ? cmsCreateGrayProfile(&white, curve) : nullptr;
  if (curve) cmsFreeToneCurve(curve);
  if (p) Describe(p, "sGray");
  return p;
}

// ROMM RGB: its primaries, the D50 white point and gamma 1.8.
cmsHPROFILE MakeROMMRGB() {
  const cmsCIExyY white = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  if (!gamma) return nullptr;
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  if (p) Describe(p, "ROMM RGB");
  return p;
}

double SRGBToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// One grid point of the YCbCr input table: BT.601 YCbCr of sRGB values (chroma centred on 128
// of 255) to sRGB, linear light, D50 XYZ (Bradford-adapted sRGB matrix) and Lab.
cmsInt32Number SampleYCC(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double y = in[0] / 65535.0;
  const double cb = (in[1] / 257.0 - 128.0) / 255.0;
  const double cr = (in[2] / 257.0 - 128.0) / 255.0;
  double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
  for (double& v : rgb) v = SRGBToLinear(std::clamp(v, 0.0, 1.0));
  cmsCIEXYZ xyz = {0.4360747 * rgb[0] + 0.3850649 * rgb[1] + 0.1430804 * rgb[2],
                   0.2225045 * rgb[0] + 0.7168786 * rgb[1] + 0.0606169 * rgb[2],
                   0.0139322 * rgb[0] + 0.0971045 * rgb[1] + 0.7141733 * rgb[2]};
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  cmsFloat2LabEncoded(out, &lab);
  return TRUE;
}

// A YCbCr input profile over sRGB: identity curves around a 33-point table to Lab.
cmsHPROFILE MakeYCC(const char* description) {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  if (!p) return nullptr;
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigInputClass);
  cmsSetColorSpace(p, cmsSigYCbCrData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
  bool ok = lut && table && cmsStageSampleCLut16bit(table, SampleYCC, nullptr, 0);
  if (ok) {
    ok = cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
         cmsPipelineInsertStage(lut, cmsAT_END, table) &&
         cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    table = nullptr;  // the pipeline holds it
    ok = ok && cmsWriteTag(p, cmsSigAToB0Tag, lut) &&
         cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  }
  if (table) cmsStageFree(table);
  if (lut) cmsPipelineFree(lut);
  if (!ok) {
    cmsCloseProfile(p);
    return nullptr;
  }
  Describe(p, description);
  return p;
}

// The profiles named by code: sRGB and its extended form, sGray, ROMM RGB and YCbCr of sRGB.
cmsHPROFILE MakeForCode(uint32_t code) {
  if (code == kHuekoMonitorRGBCode || code == FourCC("sRGB") || code == FourCC("esRG"))
    return MakeSRGB();
  if (code == FourCC("sGra") || code == FourCC("sGry")) return MakeSGray();
  if (code == FourCC("rRGB")) return MakeROMMRGB();
  if (code == FourCC("sYC8") || code == FourCC("sYCC") || code == FourCC("esY8") ||
      code == FourCC("esYC"))
    return MakeYCC("sYCC");
  return nullptr;
}

bool KnownCode(uint32_t code) {
  for (uint32_t c : {FourCC("sRGB"), FourCC("esRG"), FourCC("sGra"), FourCC("sGry"),
                     FourCC("rRGB"), FourCC("sYC8"), FourCC("sYCC"), FourCC("esY8"),
                     FourCC("esYC"), kHuekoMonitorRGBCode})
    if (code == c) return true;
  return false;
}

int32_t ProfileFromCode(HuekoProfileRef* result, uint32_t code) {
  if (!result) return kHuekoErrParam;
  *result = 0;
  if (!KnownCode(code)) return kHuekoErrNotFound;
  {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.askedCodes.push_back(code);
    if (Failing(s, "ProfileFromCode")) return kHuekoErrTestFail;
    if (code != kHuekoMonitorRGBCode) {
      *result = AddProfile(s, MakeForCode(code));
      return *result ? 0 : kHuekoErrNotFound;
    }
  }
  return MainMonitorProfile(result);
}

// One profile of the database: the built-in profiles, then the ICC files of the folder.
struct Entry {
  std::string description;
  uint32_t space = 0;
  uint32_t code = 0;
  std::vector<uint8_t> bytes;
};

constexpr uintmax_t kMaxProfileFile = 16u << 20;

std::string Folder(State& s) {
  if (s.folderSet) return s.folder;
  const char* env = std::getenv("LARK_HUEKO_PROFILES");
  return env ? env : "";
}

bool IsProfileFileName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".icc" || ext == ".icm";
}

bool ReadEntry(const std::vector<uint8_t>& bytes, Entry& entry) {
  cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!p) return false;
  entry.description = DescriptionOf(p);
  entry.space = static_cast<uint32_t>(cmsGetColorSpace(p));
  entry.bytes = bytes;
  cmsCloseProfile(p);
  return true;
}

std::vector<uint8_t> BuiltinBytes(const void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(b, b + HuekoProfileDataSize(data));
}

// Which built-in profile these bytes are, or -1.
int32_t BuiltinIndex(const Bytes& bytes) {
  for (int32_t i = 0; i < 2; ++i)
    if (bytes == Bytes::Lasting(BuiltinData(i), HuekoProfileDataSize(BuiltinData(i)))) return i;
  return -1;
}

// The database in a fixed order: sRGB (the monitor's code), the built-in CMYK profile, then the
// folder's files in name order.  Files that are not readable ICC profiles are left out.
std::vector<Entry> Database(State& s) {
  std::vector<Entry> entries(2);
  ReadEntry(BuiltinBytes(HuekoBuiltinSRGBData()), entries[0]);
  entries[0].code = kHuekoMonitorRGBCode;
  ReadEntry(BuiltinBytes(HuekoBuiltinCMYKData()), entries[1]);
  const std::string folder = Folder(s);
  if (folder.empty()) return entries;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    std::error_code itemError;
    if (item.is_regular_file(itemError) && IsProfileFileName(item.path()) &&
        item.file_size(itemError) <= kMaxProfileFile && !itemError)
      files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    Entry entry;
    if (bytes.size() <= kMaxProfileFile && ReadEntry(bytes, entry))
      entries.push_back(std::move(entry));
  }
  return entries;
}

int32_t ProfileFromDescription(HuekoProfileRef* result, const char* text) {
  if (!result || !text) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  if (Failing(s, "ProfileFromDescription")) return kHuekoErrTestFail;
  for (const Entry& entry : Database(s)) {
    if (entry.description != text) continue;
    *result =
        AddProfile(s, cmsOpenProfileFromMem(entry.bytes.data(),
                                            static_cast<cmsUInt32Number>(entry.bytes.size())));
    return *result ? 0 : kHuekoErrNotFound;
  }
  return kHuekoErrNotFound;
}

int32_t MakeBufferProfile(HuekoProfileRef* result, const void* data, uint32_t size) {
  if (!result || !data || size < 128) return kHuekoErrParam;
  *result = 0;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "MakeBufferProfile")) return kHuekoErrTestFail;
  *result = AddProfile(s, cmsOpenProfileFromMem(data, size));
  return *result ? 0 : kHuekoErrParam;
}

int32_t MakeROMProfile(HuekoProfileRef* result, const void* data) {
  if (!result || !data) return kHuekoErrParam;
  const uint32_t size = HuekoProfileDataSize(data);
  // Built-in data is small; a wild size is refused rather than read.
  if (size < 128 || size > (1u << 24)) return *result = 0, kHuekoErrParam;
  // The engine's own built-in profiles live as long as the process: every process made them and
  // held a copy of each. Other data may be gone once the call returns.
  if (data != BuiltinData(0) && data != BuiltinData(1))
    return MakeBufferProfile(result, data, size);
  *result = 0;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "MakeBufferProfile")) return kHuekoErrTestFail;
  *result = AddBuiltinProfile(s, data == BuiltinData(0) ? 0 : 1);
  return *result ? 0 : kHuekoErrParam;
}

Profile* Find(State& s, HuekoProfileRef profile) {
  auto it = s.profiles.find(profile);
  return it == s.profiles.end() ? nullptr : &it->second;
}

int32_t ProfilesMatch(HuekoProfileRef a, HuekoProfileRef b, int32_t* result) {
  if (!result) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  if (Failing(s, "ProfilesMatch")) return kHuekoErrTestFail;
  Profile* pa = Find(s, a);
  Profile* pb = Find(s, b);
  if (!pa || !pb) return kHuekoErrParam;
  // The header's creation date differs between otherwise equal profiles: compare past it.
  *result = pa->description == pb->description && pa->space == pb->space &&
            pa->bytes.size() == pb->bytes.size();
  return 0;
}

int32_t ProfileColorSpace(HuekoProfileRef profile, uint32_t* space) {
  if (!space) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  Profile* p = Find(s, profile);
  if (!p) return kHuekoErrParam;
  *space = p->space;
  return 0;
}

// Non-zero when some rendering intent of the profile can be used for output.
int32_t ProfileOutputCapable(HuekoProfileRef profile, int32_t* result) {
  if (!result) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "ProfileOutputCapable")) return kHuekoErrTestFail;
  Profile* p = Find(s, profile);
  if (!p) return kHuekoErrParam;
  cmsHPROFILE opened =
      cmsOpenProfileFromMem(p->bytes.data(), static_cast<cmsUInt32Number>(p->bytes.size()));
  if (!opened) return kHuekoErrParam;
  *result = 0;
  for (cmsUInt32Number intent = 0; intent < 4 && !*result; ++intent)
    if (cmsIsIntentSupported(opened, intent, LCMS_USED_AS_OUTPUT)) *result = 1;
  cmsCloseProfile(opened);
  return 0;
}

int32_t ProfileSize(HuekoProfileRef profile, uint32_t* size) {
  if (!size) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  Profile* p = Find(s, profile);
  if (!p) return kHuekoErrParam;
  *size = static_cast<uint32_t>(p->bytes.size());
  return 0;
}

int32_t ProfileData(HuekoProfileRef profile, void* data, uint32_t* size) {
  if (!size || (*size && !data)) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  Profile* p = Find(s, profile);
  if (!p) return kHuekoErrParam;
  const uint32_t n = static_cast<uint32_t>(p->bytes.size());
  if (*size) std::memcpy(data, p->bytes.data(), *size < n ? *size : n);
  *size = n;
  return 0;
}

// Little CMS writes no procedure for a linear curve, yet names it: an equal curve after it loads
// it, and the decode array loads every curve. A profile with a linear curve (a linear-light RGB,
// a gray of gamma 1) gave an array that stops the job with /undefined. Each curve used and never
// defined is the identity, defined where the curves' procedures begin.
void DefineLinearCurves(std::string& csa) {
  static constexpr std::string_view kCurve = "/lcms2gammaproc";
  const auto nameAt = [&](size_t at) {
    size_t end = at + kCurve.size();
    while (end < csa.size() && csa[end] >= '0' && csa[end] <= '9') ++end;
    return csa.substr(at + 1, end - at - 1);
  };
  std::set<std::string> used, defined;
  size_t first = std::string::npos;
  for (size_t line = 0; line < csa.size();) {
    size_t end = csa.find('\n', line);
    if (end == std::string::npos) end = csa.size();
    const std::string_view text(csa.data() + line, end - line);
    // Comments, and the guards that keep and give back names the job had before.
    const bool guard =
        text.starts_with("%") || text.starts_with("currentdict ") || text.starts_with("3 -1 roll");
    if (!guard && text.find(kCurve) != std::string_view::npos) {
      if (first == std::string::npos) first = line;
      if (text.starts_with(kCurve)) defined.insert(nameAt(line));
      for (size_t at = text.find(kCurve); at != std::string_view::npos;
           at = text.find(kCurve, at + 1)) {
        const std::string name = nameAt(line + at);
        if (text.substr(at + 1 + name.size()).starts_with(" load")) used.insert(name);
      }
    }
    line = end + 1;
  }
  std::string identities;
  for (const std::string& name : used)
    if (!defined.count(name)) identities += "/" + name + " {} def\n";
  if (!identities.empty()) csa.insert(first, identities);
}

// The PostScript colour-space array of a profile for an intent: with no buffer only its length;
// else at most *size bytes of it, *size becoming the count written.
int32_t ExtractCSA(HuekoProfileRef profile, int32_t intent, void* buffer, uint32_t* size) {
  if (!size || (buffer && !*size) || intent < 0 || intent > 3) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "ExtractCSA")) return kHuekoErrTestFail;
  Profile* p = Find(s, profile);
  if (!p || p->bytes.empty()) return kHuekoErrParam;
  // PostScript's CIE-based spaces take at most four components, and Little CMS leaks what it
  // built when asked for the array of a profile of more colours: only gray, RGB, CMYK and Lab.
  if (p->space != 0x47524159 && p->space != 0x52474220 && p->space != 0x434D594B &&
      p->space != 0x4C616220)
    return kHuekoErrUnsupported;
  std::optional<std::string>& made = p->csa[static_cast<size_t>(intent)];
  if (!made) {
    cmsHPROFILE opened =
        cmsOpenProfileFromMem(p->bytes.data(), static_cast<cmsUInt32Number>(p->bytes.size()));
    if (!opened) return kHuekoErrUnsupported;
    const auto lcmsIntent = static_cast<cmsUInt32Number>(intent);
    std::string text(cmsGetPostScriptCSA(nullptr, opened, lcmsIntent, 0, nullptr, 0), '\0');
    const cmsUInt32Number n = text.empty()
                                  ? 0
                                  : cmsGetPostScriptCSA(nullptr, opened, lcmsIntent, 0, text.data(),
                                                        static_cast<cmsUInt32Number>(text.size()));
    cmsCloseProfile(opened);
    text.resize(n);
    // The count includes a terminating zero, which stays last.
    const bool terminated = !text.empty() && text.back() == '\0';
    if (terminated) text.pop_back();
    DefineLinearCurves(text);
    if (terminated) text.push_back('\0');
    made = std::move(text);
  }
  // As the engine answers: nothing for a profile it makes no array of, or a buffer too small.
  const auto n = static_cast<uint32_t>(made->size());
  if (n == 0 || (buffer && *size < n)) return kHuekoErrUnsupported;
  if (buffer) std::memcpy(buffer, made->data(), n);
  *size = n;
  return 0;
}

uint32_t AddString(State& s, std::string text) {
  const uint32_t handle = s.next++;
  s.strings.emplace(handle, Text{1, std::move(text)});
  return handle;
}

// Drops one reference on whatever a settings value holds.
void DropValue(State& s, const Value& v) {
  if (v.kind == Value::Profile) {
    auto it = s.profiles.find(v.value);
    if (it != s.profiles.end() && --it->second.refs == 0) s.profiles.erase(it);
  } else if (v.kind == Value::String) {
    auto it = s.strings.find(v.value);
    if (it != s.strings.end() && --it->second.refs == 0) s.strings.erase(it);
  }
}

// Adds (+1) or drops (-1) a reference on an object of one of the counted maps; the last drop
// lets the object go, with what a settings object holds.
template <class T>
int32_t Count(std::map<uint32_t, T> State::*objects, uint32_t handle, int32_t delta) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  auto& map = s.*objects;
  auto it = map.find(handle);
  if (it == map.end()) return kHuekoErrParam;
  if ((it->second.refs += delta) > 0) return 0;
  if constexpr (std::is_same_v<T, Settings>)
    for (const auto& kv : it->second.values) DropValue(s, kv.second);
  map.erase(it);
  return 0;
}
int32_t ReferenceProfile(HuekoProfileRef h) { return Count(&State::profiles, h, 1); }
int32_t UnReferenceProfile(HuekoProfileRef h) { return Count(&State::profiles, h, -1); }
int32_t ReferenceSettings(HuekoHandle h) { return Count(&State::settings, h, 1); }
int32_t UnReferenceSettings(HuekoHandle h) { return Count(&State::settings, h, -1); }
int32_t ReferenceString(HuekoHandle h) { return Count(&State::strings, h, 1); }
int32_t UnReferenceString(HuekoHandle h) { return Count(&State::strings, h, -1); }

int32_t MakeSettings(HuekoHandle* result, uint32_t) {
  if (!result) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  if (Failing(s, "MakeSettings")) return kHuekoErrTestFail;
  *result = s.next++;
  s.settings.emplace(*result, Settings{});
  return 0;
}

// Stores a value under a key after taking a reference on what it names.
int32_t SetValue(const char* member, HuekoHandle handle, uint32_t key, Value v) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, member)) return kHuekoErrTestFail;
  auto it = s.settings.find(handle);
  if (it == s.settings.end()) return kHuekoErrParam;
  if (v.kind == Value::Profile) {
    Profile* p = Find(s, v.value);
    if (!p) return kHuekoErrParam;
    ++p->refs;
  } else if (v.kind == Value::String) {
    auto t = s.strings.find(v.value);
    if (t == s.strings.end()) return kHuekoErrParam;
    ++t->second.refs;
  }
  auto old = it->second.values.find(key);
  if (old != it->second.values.end()) {
    const Value previous = old->second;
    it->second.values.erase(old);
    DropValue(s, previous);
  }
  it->second.values[key] = v;
  return 0;
}

int32_t SetSettingsProfile(HuekoHandle handle, uint32_t key, HuekoProfileRef profile) {
  return SetValue("SetSettingsProfile", handle, key, Value{Value::Profile, profile});
}
int32_t SetSettingsString(HuekoHandle handle, uint32_t key, HuekoHandle string) {
  return SetValue("SetSettingsString", handle, key, Value{Value::String, string});
}
int32_t SetSettingsUnsigned32(HuekoHandle handle, uint32_t key, uint32_t value) {
  return SetValue("SetSettingsUnsigned32", handle, key, Value{Value::Unsigned, value});
}

// Reads the value of a key when it has the kind asked; profiles and strings get a reference.
int32_t GetValue(HuekoHandle handle, uint32_t key, Value::Kind kind, uint32_t* out) {
  if (!out) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *out = 0;
  auto it = s.settings.find(handle);
  if (it == s.settings.end()) return kHuekoErrParam;
  auto v = it->second.values.find(key);
  if (v == it->second.values.end() || v->second.kind != kind) return kHuekoErrNotFound;
  if (kind == Value::Profile) {
    Profile* p = Find(s, v->second.value);
    if (!p) return kHuekoErrNotFound;
    ++p->refs;
  } else if (kind == Value::String) {
    auto t = s.strings.find(v->second.value);
    if (t == s.strings.end()) return kHuekoErrNotFound;
    ++t->second.refs;
  }
  *out = v->second.value;
  return 0;
}

int32_t GetSettingsProfile(HuekoHandle handle, uint32_t key, HuekoProfileRef* result) {
  return GetValue(handle, key, Value::Profile, result);
}
int32_t GetSettingsString(HuekoHandle handle, uint32_t key, HuekoHandle* result) {
  return GetValue(handle, key, Value::String, result);
}
int32_t GetSettingsUnsigned32(HuekoHandle handle, uint32_t key, uint32_t* result) {
  return GetValue(handle, key, Value::Unsigned, result);
}

int32_t MakeString(HuekoHandle* result, const char* text, uint32_t) {
  if (!result || !text) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  if (Failing(s, "MakeString")) return kHuekoErrTestFail;
  *result = AddString(s, text);
  return 0;
}

int32_t StringASCII(HuekoHandle handle, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.strings.find(handle);
  if (it == s.strings.end()) return kHuekoErrParam;
  const size_t n = std::min<size_t>(it->second.text.size(), size - 1);
  std::memcpy(buffer, it->second.text.data(), n);
  buffer[n] = 0;
  return 0;
}

// A Lab input profile for JPEG 2000 Lab samples: component i of n bits is
// (sample - offset) x range / (2^n - 1), with ranges and offsets of L, a and b in params (the
// seventh value, the illuminant, is taken as D50).  Identity curves around a matrix to Lab.
cmsHPROFILE MakeJPXLab(const uint8_t* depths, const float* params) {
  double scale[3], shift[3];
  for (int i = 0; i < 3; ++i) {
    const int bits = depths && depths[i] >= 1 && depths[i] <= 16 ? depths[i] : 8;
    const double max = double((1u << bits) - 1);
    const double range = params[2 * i], offset = params[2 * i + 1];
    // On normalised samples v = sample / max: value = range x v - offset x range / max.
    scale[i] = range;
    shift[i] = -offset * range / max;
  }
  // Normalised Lab of the pipelines: L / 100, (a + 128) / 255, (b + 128) / 255.
  const cmsFloat64Number matrix[9] = {scale[0] / 100, 0, 0, 0, scale[1] / 255, 0,
                                      0, 0, scale[2] / 255};
  const cmsFloat64Number offset[3] = {shift[0] / 100, (shift[1] + 128) / 255,
                                      (shift[2] + 128) / 255};
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  if (!p) return nullptr;
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigInputClass);
  cmsSetColorSpace(p, cmsSigLabData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  bool ok = lut &&
            cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
            cmsPipelineInsertStage(lut, cmsAT_END,
                                   cmsStageAllocMatrix(nullptr, 3, 3, matrix, offset)) &&
            cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
            cmsWriteTag(p, cmsSigAToB0Tag, lut) &&
            cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  if (lut) cmsPipelineFree(lut);
  if (!ok) {
    cmsCloseProfile(p);
    return nullptr;
  }
  Describe(p, "JPEG 2000 Lab");
  return p;
}

int32_t ProfileFromJPXLabParams(HuekoProfileRef* result, const uint8_t* depths,
                                const float* params) {
  if (!result || !params) return kHuekoErrParam;
  *result = 0;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "ProfileFromJPXLabParams")) return kHuekoErrTestFail;
  *result = AddProfile(s, MakeJPXLab(depths, params));
  return *result ? 0 : kHuekoErrUnsupported;
}

// ---- Calibrated profiles ----

bool Finite(const float* values, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// The chromaticity of a white point given in XYZ; false when it is no colour.
bool WhiteOf(const float* xyz, cmsCIExyY* white) {
  if (xyz[0] <= 0 || xyz[1] <= 0 || xyz[2] <= 0) return false;
  const cmsCIEXYZ point = {xyz[0], xyz[1], xyz[2]};
  cmsXYZ2xyY(white, &point);
  white->Y = 1.0;
  return true;
}

// Gray: white point, black point (not used), gamma.
cmsHPROFILE MakeCalGrayProfile(const float* p) {
  cmsCIExyY white;
  if (!Finite(p, 7) || !WhiteOf(p, &white) || p[6] <= 0) return nullptr;
  cmsToneCurve* curve = cmsBuildGamma(nullptr, p[6]);
  if (!curve) return nullptr;
  cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
  cmsFreeToneCurve(curve);
  if (profile) Describe(profile, "CalGray");
  return profile;
}

// RGB: white point, black point (not used), three gammas and the matrix whose rows are the XYZ
// of the three primaries.
cmsHPROFILE MakeCalRGBProfile(const float* p) {
  cmsCIExyY white;
  if (!Finite(p, 18) || !WhiteOf(p, &white)) return nullptr;
  cmsCIExyYTRIPLE primaries;
  cmsCIExyY* corners[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
  for (int i = 0; i < 3; ++i) {
    const float* m = p + 9 + 3 * i;
    if (m[0] + m[1] + m[2] <= 0) return nullptr;
    const cmsCIEXYZ point = {m[0], m[1], m[2]};
    cmsXYZ2xyY(corners[i], &point);
    corners[i]->Y = 1.0;
  }
  cmsToneCurve* curves[3] = {};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    curves[i] = p[6 + i] > 0 ? cmsBuildGamma(nullptr, p[6 + i]) : nullptr;
    ok = ok && curves[i];
  }
  cmsHPROFILE profile = ok ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
  for (cmsToneCurve* curve : curves)
    if (curve) cmsFreeToneCurve(curve);
  if (profile) Describe(profile, "CalRGB");
  return profile;
}

// Lab: white point, black point (not used) and the a, b range (which callers apply to their
// samples: the profile's 8-bit samples are L over 0..100 and a, b over -128..127).
cmsHPROFILE MakeCalLabProfile(const float* p) {
  cmsCIExyY white;
  if (!Finite(p, 10) || !WhiteOf(p, &white)) return nullptr;
  return cmsCreateLab2Profile(&white);
}

template <cmsHPROFILE (*Make)(const float*)>
int32_t MakeCalibrated(HuekoProfileRef* result, const float* params, const char* member) {
  if (!result || !params) return kHuekoErrParam;
  *result = 0;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, member)) return kHuekoErrTestFail;
  *result = AddProfile(s, Make(params));
  return *result ? 0 : kHuekoErrParam;
}

int32_t MakeCalGray(HuekoProfileRef* result, const float* params) {
  return MakeCalibrated<MakeCalGrayProfile>(result, params, "MakeCalGray");
}
int32_t MakeCalRGB(HuekoProfileRef* result, const float* params) {
  return MakeCalibrated<MakeCalRGBProfile>(result, params, "MakeCalRGB");
}
int32_t MakeCalLab(HuekoProfileRef* result, const float* params) {
  return MakeCalibrated<MakeCalLabProfile>(result, params, "MakeCalLab");
}

int32_t ProfileDescription(HuekoProfileRef profile, HuekoHandle* result) {
  if (!result) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  if (Failing(s, "ProfileDescription")) return kHuekoErrTestFail;
  Profile* p = Find(s, profile);
  if (!p) return kHuekoErrParam;
  if (p->description.empty()) return kHuekoErrNotFound;
  *result = AddString(s, p->description);
  return 0;
}

int32_t MakeProfileList(HuekoHandle* result, uint32_t space, uint32_t) {
  if (!result) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  if (Failing(s, "MakeProfileList")) return kHuekoErrTestFail;
  List list;
  for (const Entry& entry : Database(s)) {
    if (space != 0 && entry.space != space) continue;
    list.descriptions.push_back(entry.description);
    list.codes.push_back(entry.code);
  }
  *result = s.next++;
  s.lists.emplace(*result, std::move(list));
  return 0;
}

// The list; with an index, only when the list has that item.
List* FindList(State& s, HuekoHandle list, int32_t index = 0, bool item = false) {
  auto it = s.lists.find(list);
  if (it == s.lists.end()) return nullptr;
  if (item && (index < 0 || static_cast<size_t>(index) >= it->second.descriptions.size()))
    return nullptr;
  return &it->second;
}

int32_t ProfileListCount(HuekoHandle list, int32_t* count) {
  if (!count) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  List* l = FindList(s, list);
  if (!l) return kHuekoErrParam;
  *count = static_cast<int32_t>(l->descriptions.size());
  return 0;
}

int32_t ProfileListItemDescription(HuekoHandle list, int32_t index, HuekoHandle* string) {
  if (!string) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *string = 0;
  List* l = FindList(s, list, index, true);
  if (!l) return kHuekoErrParam;
  *string = AddString(s, l->descriptions[static_cast<size_t>(index)]);
  return 0;
}

int32_t ProfileListItemCode(HuekoHandle list, int32_t index, uint32_t* code) {
  if (!code) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  List* l = FindList(s, list, index, true);
  if (!l) return kHuekoErrParam;
  *code = l->codes[static_cast<size_t>(index)];
  return 0;
}

int32_t ReferenceProfileList(HuekoHandle h) { return Count(&State::lists, h, 1); }
int32_t UnReferenceProfileList(HuekoHandle h) { return Count(&State::lists, h, -1); }

cmsHPROFILE OpenProfile(Profile& p) {
  return cmsOpenProfileFromMem(p.bytes.data(), static_cast<cmsUInt32Number>(p.bytes.size()));
}

// Transforms take and give 8-bit interleaved samples in the spaces of their two profiles.
int32_t MakeColorTransform(HuekoHandle* result, HuekoProfileRef source, HuekoProfileRef destination,
                           uint32_t intent, uint32_t) {
  if (!result) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  *result = 0;
  ++s.work.transforms;
  if (Failing(s, "MakeColorTransform")) return kHuekoErrTestFail;
  Profile* from = Find(s, source);
  Profile* to = Find(s, destination);
  if (!from || !to || intent > 3) return kHuekoErrParam;
  const auto digest = [&s](Profile& p) -> size_t {
    if (s.oneDigest) return 0;
    if (!p.digest)
      p.digest = std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
    return *p.digest;
  };
  const size_t fromDigest = digest(*from);
  const size_t toDigest = digest(*to);
  std::string key = std::to_string(fromDigest) + ':' + std::to_string(from->bytes.size()) + ':' +
                    std::to_string(intent) + ':' + std::to_string(toDigest) + ':' +
                    std::to_string(to->bytes.size());
  for (auto [it, end] = s.made.equal_range(key); it != end; ++it) {
    if (it->second.from != from->bytes || it->second.to != to->bytes) continue;
    *result = s.next++;
    s.transforms.emplace(*result, it->second.transform);
    return 0;
  }
  cmsHPROFILE in = OpenProfile(*from);
  cmsHPROFILE out = OpenProfile(*to);
  cmsHTRANSFORM t = nullptr;
  Transform entry;
  if (in && out) {
    const cmsUInt32Number inFormat = cmsFormatterForColorspaceOfProfile(in, 1, FALSE);
    const cmsUInt32Number outFormat = cmsFormatterForColorspaceOfProfile(out, 1, FALSE);
    entry.inChannels = static_cast<int32_t>(T_CHANNELS(inFormat));
    entry.outChannels = static_cast<int32_t>(T_CHANNELS(outFormat));
    const int32_t fromBuiltin = BuiltinIndex(from->bytes), toBuiltin = BuiltinIndex(to->bytes);
    if (inFormat && outFormat && fromBuiltin >= 0 && toBuiltin >= 0) {
      entry.lazy =
          std::make_shared<Lazy>(Lazy{fromBuiltin, toBuiltin, intent,
                                      HuekoColourMemo::KeyOf(fromBuiltin, toBuiltin, intent,
                                                             entry.inChannels, entry.outChannels),
                                      false, nullptr});
    } else if (inFormat && outFormat) {
      t = cmsCreateTransform(in, inFormat, out, outFormat, intent, 0);
      if (t) ++s.work.made;
    }
    const cmsUInt32Number in16 = cmsFormatterForColorspaceOfProfile(in, 2, FALSE);
    const cmsUInt32Number out16 = cmsFormatterForColorspaceOfProfile(out, 2, FALSE);
    if ((t || entry.lazy) && in16 && out16) {
      entry.wide = std::make_shared<Wide>(Wide{from->bytes, to->bytes, intent, false, nullptr});
      entry.channels16 = static_cast<int32_t>(T_CHANNELS(in16));
      entry.outChannels16 = static_cast<int32_t>(T_CHANNELS(out16));
    }
  }
  if (in) cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  if (!t && !entry.lazy) return kHuekoErrUnsupported;
  *result = s.next++;
  if (t) entry.handle = std::shared_ptr<void>(t, cmsDeleteTransform);
  constexpr size_t kMadeKept = 32;
  if (s.made.size() >= kMadeKept) s.made.clear();
  s.made.emplace(std::move(key), MadeTransform{from->bytes, to->bytes, entry});
  s.transforms.emplace(*result, std::move(entry));
  return 0;
}

// A transform between two serialised profiles over interleaved samples of that many bytes; empty
// when Little CMS makes none.
std::shared_ptr<void> TransformOfBytes(const void* fromBytes, size_t fromSize, const void* toBytes,
                                       size_t toSize, uint32_t intent, cmsUInt32Number bytes) {
  cmsHPROFILE from = cmsOpenProfileFromMem(fromBytes, static_cast<cmsUInt32Number>(fromSize));
  cmsHPROFILE to = cmsOpenProfileFromMem(toBytes, static_cast<cmsUInt32Number>(toSize));
  std::shared_ptr<void> made;
  if (from && to)
    if (cmsHTRANSFORM t =
            cmsCreateTransform(from, cmsFormatterForColorspaceOfProfile(from, bytes, FALSE), to,
                               cmsFormatterForColorspaceOfProfile(to, bytes, FALSE), intent, 0))
      made = std::shared_ptr<void>(t, cmsDeleteTransform);
  if (from) cmsCloseProfile(from);
  if (to) cmsCloseProfile(to);
  return made;
}

bool OwnLayout(uint32_t format) {
  return format == 0 || format == kHuekoLayoutABC || format == kHuekoLayoutRGB;
}

// The pixel layouts named by their space ("g8k0" gray, "cmyw" CMYK, "lab " Lab, all 8-bit
// interleaved): the transform's own layout when the channel counts agree; -1 for other codes.
int32_t NamedLayoutChannels(uint32_t format) {
  if (format == FourCC("g8k0")) return 1;
  if (format == FourCC("cmyw")) return 4;
  if (format == FourCC("lab ")) return 3;
  return -1;
}

bool LayoutFits(uint32_t format, int32_t channels) {
  if (OwnLayout(format)) return true;
  const int32_t named = NamedLayoutChannels(format);
  return named > 0 && named == channels;
}

// Only the transform's own 8-bit layouts are understood: format 0, the "abc " and "rgb " codes,
// and "g8k0", "cmyw" and "lab " where the transform's side has that many channels.
int32_t ApplyTransform(HuekoHandle transform, const void* source, void* destination, int32_t count,
                       uint32_t sourceFormat, uint32_t destinationFormat, uint32_t) {
  if (count < 0 || (count > 0 && (!source || !destination))) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "ApplyTransform")) return kHuekoErrTestFail;
  s.work.colours += count;
  auto it = s.transforms.find(transform);
  if (it == s.transforms.end()) return kHuekoErrParam;
  if (!LayoutFits(sourceFormat, it->second.inChannels) ||
      !LayoutFits(destinationFormat, it->second.outChannels))
    return kHuekoErrUnsupported;
  const Transform& t = it->second;
  if (!t.lazy) {
    cmsDoTransform(t.handle.get(), source, destination, static_cast<cmsUInt32Number>(count));
    return 0;
  }
  if (count == 0) return 0;
  Lazy& lazy = *t.lazy;
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  if (s.memo.Find(lazy.memoKey, in, t.inChannels, out, t.outChannels, count)) return 0;
  // The colours are put aside first: a caller may convert in place.
  std::vector<uint8_t> colours;
  if (count <= HuekoColourMemo::kMaxCallColours)
    colours.assign(in, in + static_cast<size_t>(count) * static_cast<size_t>(t.inChannels));
  if (!lazy.tried) {
    lazy.tried = true;
    const void* from = BuiltinData(lazy.from);
    const void* to = BuiltinData(lazy.to);
    lazy.handle = TransformOfBytes(from, HuekoProfileDataSize(from), to, HuekoProfileDataSize(to),
                                   lazy.intent, 1);
    if (lazy.handle) ++s.work.made;
  }
  if (!lazy.handle) return kHuekoErrUnsupported;
  cmsDoTransform(lazy.handle.get(), source, destination, static_cast<cmsUInt32Number>(count));
  if (!colours.empty())
    s.memo.Keep(lazy.memoKey, colours.data(), t.inChannels, out, t.outChannels, count);
  return 0;
}

// The first channel's address when the layout is interleaved native 16-bit samples of n channels.
const void* Interleaved16(const HuekoBufferLayout* layout, int32_t n) {
  if (!layout || layout->bytesPerSample != 2 || layout->channels != n) return nullptr;
  const auto* base = static_cast<const char*>(layout->channel[0].data);
  for (int32_t i = 0; i < n; ++i)
    if (layout->channel[i].data != base + 2 * i || layout->channel[i].stride != 2 * n ||
        layout->channel[i].offset != 0)
      return nullptr;
  return base;
}

// Interleaved native 16-bit samples through the transform's 16-bit form.
int32_t ApplyGeneral(HuekoHandle transform, const HuekoBufferLayout* source,
                     const HuekoBufferLayout* destination, int32_t, int32_t count, uint32_t) {
  if (count < 0 || !source || !destination) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "ApplyGeneral")) return kHuekoErrTestFail;
  auto it = s.transforms.find(transform);
  if (it == s.transforms.end()) return kHuekoErrParam;
  const Transform& t = it->second;
  const void* in = Interleaved16(source, t.channels16);
  const void* out = Interleaved16(destination, t.outChannels16);
  if (!t.wide || !in || !out) return kHuekoErrUnsupported;
  Wide& wide = *t.wide;
  if (!wide.tried) {
    wide.tried = true;
    wide.handle = TransformOfBytes(wide.from.data(), wide.from.size(), wide.to.data(),
                                   wide.to.size(), wide.intent, 2);
  }
  if (!wide.handle) return kHuekoErrUnsupported;
  cmsDoTransform(wide.handle.get(), in, const_cast<void*>(out),
                 static_cast<cmsUInt32Number>(count));
  return 0;
}

// Bit-depth converters: binder containers over a transform from native 16-bit samples of the
// source profile to 8-bit samples of the destination profile.
struct BitDepthConverter {
  std::shared_ptr<void> transform;
};
void DeleteBitDepthConverter(void* object) { delete static_cast<BitDepthConverter*>(object); }

template <class Proc>
Proc BinderProc(TesselGetProcFn g, const char* i, const char* m, const char* type) {
  return g ? reinterpret_cast<Proc>(g(i, m, type)) : nullptr;
}

int32_t NewBitDepthConverter(TesselContainer* out, cmsHPROFILE in, cmsHPROFILE to,
                             TesselGetProcFn g) {
  cmsHTRANSFORM t = nullptr;
  if (in && to) {
    const cmsUInt32Number in16 = cmsFormatterForColorspaceOfProfile(in, 2, FALSE);
    const cmsUInt32Number out8 = cmsFormatterForColorspaceOfProfile(to, 1, FALSE);
    if (in16 && out8) t = cmsCreateTransform(in, in16, to, out8, INTENT_RELATIVE_COLORIMETRIC, 0);
  }
  if (in) cmsCloseProfile(in);
  if (to) cmsCloseProfile(to);
  if (!t) return kHuekoErrUnsupported;
  auto* converter = new (std::nothrow) BitDepthConverter{std::shared_ptr<void>(t, cmsDeleteTransform)};
  auto make = BinderProc<TesselNewFullContainerV5Proc>(g, "TesselContainerInterface",
                                                       "NewFullContainer",
                                                       "TesselNewFullContainerV5Proc");
  if (!converter || !make) {
    delete converter;
    return kHuekoErrUnsupported;
  }
  TesselAtom name = TesselStringAtomNew("HuekoBitDepthConverter");
  TesselErr error = make(out, converter, name, &DeleteBitDepthConverter, name, 0, 0, 0);
  TesselStringAtomDelete(name);
  if (error) {
    if (auto release = BinderProc<TesselErrorReleaseProc>(g, "TesselErrorInterface", "Release",
                                                          "TesselErrorReleaseProc"))
      release(error);
  }
  if (!*out) {
    DeleteBitDepthConverter(converter);
    return kHuekoErrUnsupported;
  }
  return 0;
}

// Opens the destination and (by handle or code) the source, under the lock.
int32_t OpenPair(uint32_t code, HuekoProfileRef source, HuekoProfileRef destination,
                 const char* member, cmsHPROFILE* in, cmsHPROFILE* to, TesselGetProcFn* g) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, member)) return kHuekoErrTestFail;
  Profile* d = Find(s, destination);
  Profile* p = code ? nullptr : Find(s, source);
  if (!d || (!code && !p) || (code && !KnownCode(code))) return kHuekoErrParam;
  if (code) s.askedCodes.push_back(code);
  *in = code ? MakeForCode(code) : OpenProfile(*p);
  *to = OpenProfile(*d);
  *g = s.getProc;
  return 0;
}

int32_t NewColorSpaceConverter(TesselContainer* out, uint32_t code, HuekoProfileRef destination,
                               const uint8_t*, int32_t, int32_t) {
  if (!out) return kHuekoErrParam;
  *out = nullptr;
  cmsHPROFILE in = nullptr, to = nullptr;
  TesselGetProcFn g = nullptr;
  if (const int32_t status =
          OpenPair(code, 0, destination, "NewColorSpaceConverter", &in, &to, &g))
    return status;
  return NewBitDepthConverter(out, in, to, g);
}

int32_t NewProfileConverter(TesselContainer* out, HuekoProfileRef source,
                            HuekoProfileRef destination, const uint8_t*, int32_t, int32_t) {
  if (!out) return kHuekoErrParam;
  *out = nullptr;
  cmsHPROFILE in = nullptr, to = nullptr;
  TesselGetProcFn g = nullptr;
  if (const int32_t status = OpenPair(0, source, destination, "NewProfileConverter", &in, &to, &g))
    return status;
  return NewBitDepthConverter(out, in, to, g);
}

int32_t ConvertBitDepth(TesselContainer converter, const void* source, void* destination,
                        int32_t pixels) {
  if (!converter || pixels < 0 || (pixels > 0 && (!source || !destination)))
    return kHuekoErrParam;
  TesselGetProcFn g = nullptr;
  {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (Failing(s, "Convert")) return kHuekoErrTestFail;
    g = s.getProc;
  }
  auto offset = BinderProc<TesselGetOffsetToPrimaryInstProc>(
      g, "TesselContainerInterface", "GetOffsetToPrimaryInstance",
      "TesselGetOffsetToPrimaryInstProc");
  if (!offset) return kHuekoErrParam;
  const auto* header = reinterpret_cast<const TesselPrimaryInstance*>(
      static_cast<const char*>(converter) + offset());
  if (!header->interfaceName || std::strcmp(header->interfaceName, "HuekoBitDepthConverter") != 0)
    return kHuekoErrParam;
  const auto* c = static_cast<const BitDepthConverter*>(header->instance);
  cmsDoTransform(c->transform.get(), source, destination, static_cast<cmsUInt32Number>(pixels));
  return 0;
}

int32_t ReferenceTransform(HuekoHandle h) { return Count(&State::transforms, h, 1); }
int32_t UnReferenceTransform(HuekoHandle h) { return Count(&State::transforms, h, -1); }

int32_t Unsupported() { return kHuekoErrUnsupported; }

// The unsupported answer under a member's own type.
template <class Proc>
struct UnansweredMember;
template <class... Args>
struct UnansweredMember<int32_t (*)(Args...)> {
  static int32_t Call(Args...) { return kHuekoErrUnsupported; }
};
template <class Proc>
void* Unanswered() {
  return reinterpret_cast<void*>(&UnansweredMember<Proc>::Call);
}

int32_t GetOption(uint32_t code, int32_t* value) {
  if (!value) return kHuekoErrParam;
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "GetOption")) return kHuekoErrTestFail;
  const auto it = s.options.find(code);
  *value = it == s.options.end() ? 0 : it->second;
  return 0;
}
int32_t SetOption(uint32_t code, int32_t value) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Failing(s, "SetOption")) return kHuekoErrTestFail;
  s.options[code] = value;
  return 0;
}

constexpr std::string_view kMembers[] = {"DefaultCallbacks",
                                         "Initialize",
                                         "Terminate",
                                         "GetOption",
                                         "SetOption",
                                         "PurgeCaches",
                                         "BuildDatabase",
                                         "MakeProfileList",
                                         "ReferenceProfileList",
                                         "UnReferenceProfileList",
                                         "ProfileListCount",
                                         "ProfileListItemDescription",
                                         "ProfileListItemCode",
                                         "ProfileFromDescription",
                                         "ProfileFromCode",
                                         "OutputToInputCode",
                                         "EngineCount",
                                         "EngineInfo",
                                         "SetEngine",
                                         "ProfilesMatch",
                                         "QueryProfile",
                                         "MonitorProfile",
                                         "MainMonitorProfile",
                                         "MakeBufferProfile",
                                         "MakeRAMProfile",
                                         "MakeROMProfile",
                                         "ReferenceProfile",
                                         "UnReferenceProfile",
                                         "ProfileSize",
                                         "ProfileData",
                                         "ProfileInputCapable",
                                         "ProfileOutputCapable",
                                         "ProfileColorSpace",
                                         "ProfileIntent",
                                         "SetProfileIntent",
                                         "ProfileDescription",
                                         "ProfilesEqual",
                                         "ProfileFileName",
                                         "ProfileCopyright",
                                         "ProfileHeader",
                                         "ProfileTagInfo",
                                         "ProfileCopyData",
                                         "SetProfileTag",
                                         "MakeString",
                                         "ReferenceString",
                                         "UnReferenceString",
                                         "StringASCII",
                                         "StringUnicode",
                                         "MakeColorTransform",
                                         "MakeGamutTest",
                                         "ReferenceTransform",
                                         "UnReferenceTransform",
                                         "LoadTransform",
                                         "UnloadTransform",
                                         "TransformColorSpaces",
                                         "TransformComponents",
                                         "ApplyTransform",
                                         "ApplyGeneral",
                                         "ConcatTransforms",
                                         "MergeTransforms",
                                         "OptimizeTransform",
                                         "MakeCompressXYZ",
                                         "MakeExtractChannel",
                                         "MakeSubsetChannels",
                                         "MakeSpotMixerXYZ",
                                         "MakeAlphaMixerXYZ",
                                         "MakeCheckerMixerXYZ",
                                         "MakeNOPTransform",
                                         "MakeTableTransform",
                                         "MakeCalRGB",
                                         "ExtractCalRGB",
                                         "MakeSimpleRGB",
                                         "ExtractSimpleRGB",
                                         "MakeCalGray",
                                         "ExtractCalGray",
                                         "MakeCalBlack",
                                         "ExtractCalBlack",
                                         "MakeCalLab",
                                         "ExtractCalLab",
                                         "MakeCalCMYK",
                                         "MakeCallbackCMYK",
                                         "MakeCalCSA",
                                         "ExtractCSA",
                                         "ExtractCRD",
                                         "MakeSettings",
                                         "ReferenceSettings",
                                         "UnReferenceSettings",
                                         "GetSettingsProfile",
                                         "SetSettingsProfile",
                                         "GetSettingsString",
                                         "SetSettingsString",
                                         "GetSettingsUnsigned32",
                                         "SetSettingsUnsigned32",
                                         "LoadSettings",
                                         "SaveSettings",
                                         "MakePresetList",
                                         "ReferencePresetList",
                                         "UnReferencePresetList",
                                         "PresetListCount",
                                         "PresetListItemFile",
                                         "PresetFileToName",
                                         "PresetDirectory",
                                         "GetHuekoGlobals",
                                         "MakeNullWhiteXYZ",
                                         "MakeTintMixerXYZ",
                                         "ProfilesEquivalent",
                                         "SetProfileHeader",
                                         "StringLocalized",
                                         "FindDirectory",
                                         "QueryTransform",
                                         "ProfileID",
                                         "ProfileFromID",
                                         "RestrictJPEG2000",
                                         "RestrictV2Profile",
                                         "ProfileFromJPXLabParams",
                                         "ProfileColorants",
                                         "RegisterApplication",
                                         "UnRegisterApplication",
                                         "GetCentralConfigState",
                                         "SetColorWorkflow",
                                         "GetColorWorkflow",
                                         "ApplicationCount"};
static_assert(sizeof kMembers / sizeof kMembers[0] == 122);

void* Answered(std::string_view member) {
  static const std::map<std::string, void*, std::less<>> answered = {
      {"MainMonitorProfile", reinterpret_cast<void*>(&MainMonitorProfile)},
      {"ProfileFromCode", reinterpret_cast<void*>(&ProfileFromCode)},
      {"ProfileFromDescription", reinterpret_cast<void*>(&ProfileFromDescription)},
      {"MakeROMProfile", reinterpret_cast<void*>(&MakeROMProfile)},
      {"MakeBufferProfile", reinterpret_cast<void*>(&MakeBufferProfile)},
      {"ReferenceProfile", reinterpret_cast<void*>(&ReferenceProfile)},
      {"UnReferenceProfile", reinterpret_cast<void*>(&UnReferenceProfile)},
      {"ProfilesMatch", reinterpret_cast<void*>(&ProfilesMatch)},
      {"ProfileColorSpace", reinterpret_cast<void*>(&ProfileColorSpace)},
      {"ProfileOutputCapable", reinterpret_cast<void*>(&ProfileOutputCapable)},
      {"ProfileSize", reinterpret_cast<void*>(&ProfileSize)},
      {"ProfileData", reinterpret_cast<void*>(&ProfileData)},
      {"ExtractCSA", reinterpret_cast<void*>(&ExtractCSA)},
      {"GetSettingsProfile", reinterpret_cast<void*>(&GetSettingsProfile)},
      {"MakeSettings", reinterpret_cast<void*>(&MakeSettings)},
      {"ReferenceSettings", reinterpret_cast<void*>(&ReferenceSettings)},
      {"UnReferenceSettings", reinterpret_cast<void*>(&UnReferenceSettings)},
      {"SetSettingsProfile", reinterpret_cast<void*>(&SetSettingsProfile)},
      {"SetSettingsString", reinterpret_cast<void*>(&SetSettingsString)},
      {"SetSettingsUnsigned32", reinterpret_cast<void*>(&SetSettingsUnsigned32)},
      {"GetSettingsString", reinterpret_cast<void*>(&GetSettingsString)},
      {"GetSettingsUnsigned32", reinterpret_cast<void*>(&GetSettingsUnsigned32)},
      {"MakeString", reinterpret_cast<void*>(&MakeString)},
      {"ReferenceString", reinterpret_cast<void*>(&ReferenceString)},
      {"UnReferenceString", reinterpret_cast<void*>(&UnReferenceString)},
      {"StringASCII", reinterpret_cast<void*>(&StringASCII)},
      {"ProfileDescription", reinterpret_cast<void*>(&ProfileDescription)},
      {"MakeProfileList", reinterpret_cast<void*>(&MakeProfileList)},
      {"ReferenceProfileList", reinterpret_cast<void*>(&ReferenceProfileList)},
      {"UnReferenceProfileList", reinterpret_cast<void*>(&UnReferenceProfileList)},
      {"ProfileListCount", reinterpret_cast<void*>(&ProfileListCount)},
      {"ProfileListItemDescription", reinterpret_cast<void*>(&ProfileListItemDescription)},
      {"ProfileListItemCode", reinterpret_cast<void*>(&ProfileListItemCode)},
      {"MakeColorTransform", reinterpret_cast<void*>(&MakeColorTransform)},
      {"ReferenceTransform", reinterpret_cast<void*>(&ReferenceTransform)},
      {"UnReferenceTransform", reinterpret_cast<void*>(&UnReferenceTransform)},
      {"ApplyTransform", reinterpret_cast<void*>(&ApplyTransform)},
      {"ApplyGeneral", reinterpret_cast<void*>(&ApplyGeneral)},
      {"MakeCalRGB", reinterpret_cast<void*>(&MakeCalRGB)},
      {"MakeCalGray", reinterpret_cast<void*>(&MakeCalGray)},
      {"MakeCalLab", reinterpret_cast<void*>(&MakeCalLab)},
      {"ProfileFromJPXLabParams", reinterpret_cast<void*>(&ProfileFromJPXLabParams)},
      {"GetOption", reinterpret_cast<void*>(&GetOption)},
      {"SetOption", reinterpret_cast<void*>(&SetOption)},
      // Members with a declared type that the stand-in does not answer come back with that type,
      // so a caller's call through its typed pointer is well defined.
      {"EngineCount", Unanswered<Hueko_EngineCountProc2>()},
      {"EngineInfo", Unanswered<Hueko_EngineInfoProc2>()},
      {"SetEngine", Unanswered<Hueko_SetEngineProc2>()},
      {"MonitorProfile", Unanswered<Hueko_MonitorProfileProc2>()},
      {"StringUnicode", Unanswered<Hueko_StringUnicodeProc2>()},
      {"LoadSettings", Unanswered<Hueko_LoadSettingsProc2>()},
      {"MakePresetList", Unanswered<Hueko_MakePresetListProc2>()},
      {"UnReferencePresetList", Unanswered<Hueko_UnReferencePresetListProc2>()},
      {"PresetListCount", Unanswered<Hueko_PresetListCountProc2>()},
      {"PresetListItemFile", Unanswered<Hueko_PresetListItemFileProc2>()},
      {"PresetFileToName", Unanswered<Hueko_PresetFileToNameProc2>()},
      {"StringLocalized", Unanswered<Hueko_StringLocalizedProc2>()},
  };
  auto it = answered.find(member);
  return it == answered.end() ? reinterpret_cast<void*>(&Unsupported) : it->second;
}

template <class Proc>
Proc Get(TesselGetProcFn g, const char* i, const char* m) {
  return reinterpret_cast<Proc>(g(i, m, m));
}

// A member's proc type is "Hueko_", its name and this; the last six's end in "Proc".
const char* TypeSuffix(size_t i) { return i < 116 ? "Proc2" : "Proc"; }

// The registry's answer for the main interface: a job asks for a few of its members.
void* ResolveMember(const char*, const char* member, const char* procType) {
  const std::string_view wanted(member);
  for (size_t i = 0; i < std::size(kMembers); ++i)
    if (kMembers[i] == wanted && TesselIsProcTypeOf(procType, "Hueko_", wanted, TypeSuffix(i)))
      return Answered(kMembers[i]);
  return nullptr;
}

bool Register(TesselGetProcFn g) {
  auto reg = Get<TesselRegisterProcAddressProc>(g, "Tessel", "TesselRegisterProcAddress");
  if (!reg) return false;
  auto registerResolver =
      Get<TesselRegisterInterfaceResolverProc>(g, "Tessel", "TesselRegisterInterfaceResolver");
  if (registerResolver) {
    if (!registerResolver("HuekoInterface2", &ResolveMember)) return false;
  } else {
    for (size_t i = 0; i < std::size(kMembers); ++i) {
      const std::string type = std::string("Hueko_").append(kMembers[i]).append(TypeSuffix(i));
      // The names are literals: their views end where the literals' null does.
      if (!reg("HuekoInterface2", kMembers[i].data(), type.c_str(), Answered(kMembers[i])))
        return false;
    }
  }
  const struct {
    const char* member;
    const char* type;
    void* proc;
  } converter[3] = {{"NewColorSpaceConverter", "HuekoNewBitDepthConverterColorSpaceProc",
                     reinterpret_cast<void*>(&NewColorSpaceConverter)},
                    {"NewProfileConverter", "HuekoNewBitDepthConverterProfileProc",
                     reinterpret_cast<void*>(&NewProfileConverter)},
                    {"Convert", "HuekoBitDepthConverterConvertProc",
                     reinterpret_cast<void*>(&ConvertBitDepth)}};
  for (const auto& c : converter)
    if (!reg("HuekoBitDepthConverterInterface", c.member, c.type, c.proc)) return false;
  return true;
}

void Unregister(TesselGetProcFn g) {
  auto unreg = Get<TesselUnregisterInterfaceProc>(g, "Tessel", "TesselUnregisterInterface");
  if (!unreg) return;
  unreg("HuekoInterface2");
  unreg("HuekoBitDepthConverterInterface");
}

}  // namespace

uint32_t HuekoProfileDataSize(const void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

int32_t HuekoStart(TesselGetProcFn getProc, int32_t) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.depth++ > 0) return 1;
  s.getProc = getProc;
  // An absent engine still starts: it only has nothing to offer.
  if (!s.absent && getProc && !Register(getProc)) Unregister(getProc);
  return 1;
}

int32_t HuekoStop() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.depth == 0) return 1;
  if (--s.depth > 0) return 1;
  if (s.getProc) Unregister(s.getProc);
  s.getProc = nullptr;
  s.profiles.clear();
  s.settings.clear();
  s.strings.clear();
  s.lists.clear();
  s.transforms.clear();
  s.made.clear();
  s.memo.Save();
  return 1;
}

void HuekoTestSetAbsent(bool absent) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.absent = absent;
}

void HuekoTestFailMember(const char* member) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.failing.insert(member);
}

void HuekoTestClearHooks() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.absent = false;
  s.failing.clear();
  s.oneDigest = false;
}

void HuekoTestOneDigest(bool on) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.oneDigest = on;
  s.made.clear();
}

int32_t HuekoTestProfileRefs(HuekoProfileRef profile) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  Profile* p = Find(s, profile);
  return p ? p->refs : 0;
}

std::vector<uint32_t> HuekoTestTakeAskedCodes() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  std::vector<uint32_t> codes;
  codes.swap(s.askedCodes);
  return codes;
}

HuekoTestWorkRec HuekoTestWork() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.work;
}

int32_t HuekoTestLiveProfiles() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int32_t>(s.profiles.size());
}

int32_t HuekoTestLiveObjects() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int32_t>(s.settings.size() + s.strings.size() + s.lists.size() +
                              s.transforms.size());
}

void HuekoSetProfileFolder(const char* folder) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.folderSet = folder != nullptr;
  s.folder = folder ? folder : "";
}
