// Shared state of the graphics-manager stand-in's files: its objects and the binder procs it uses.
#pragma once

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/grafon/grafon.h"

namespace grafon {

// Colour families: 0 gray, 1 RGB, 2 CMYK, 3 Lab; the stand-in's further families follow.
enum Family : int32_t {
  kGray,
  kRGB,
  kCMYK,
  kLab,
  kSeparation,
  kDeviceN,
  kIndexed,
  kNChannel,
  kUcrBg,  // no longer a family of its own; kept so the families after it keep their numbers
  kICCBased
};
// The colour-space flag (the first of a space maker's flag bits) that, on an image with a matte
// colour, says its pixels carry their alpha ahead of their colour.
constexpr int32_t kSpaceAlphaFirst = 1;

enum class Kind : int32_t {
  Profile,
  ColorSpace,
  List,
  DataSource,
  Function,
  Halftone,
  Image,
  Paint,
  Dictionary,
  OPI,
  Port,
  GStatePort,
  FlatSettings,
  FlatManager,
  Producer,
  Iterator,
  Tile,
  BezierPath,
  kCount
};

struct Entry {
  TesselAtom key;
  intptr_t value;
};
// Dictionaries hold this many entries: a DeviceN space names its colourants in one.
constexpr int32_t kMaxDictionaryEntries = 4096;

// A graphics-manager object: what it was made from, and the references it keeps.
struct Object {
  Kind kind;
  GrafonObjectInfo info;
  TesselSharedBuff buffer = nullptr;
  void* client = nullptr;
  GrafonClientReleaseProc release = nullptr;
  void* callbacks[3] = {};
  // Flattener settings: the events record their handler was set with (one page's settings have
  // it, the thousands of other objects of a page do not).
  std::unique_ptr<GrafonFlattenerEventsRec> events;
  void* eventsObject = nullptr;
  // An image's own copies of its decode and matte arrays, which its maker's words point at:
  // the detail record took ten times their room for each glyph of a font of pictures.
  std::unique_ptr<float[]> imageArrays;
  // A dictionary's entries (entryCount of them), at most kMaxDictionaryEntries.
  std::vector<Entry> entries;
  int32_t entryCount = 0;
  int32_t tile = 0;
  TesselAtom name = nullptr;  // a Separation space's colourant (one reference)
  // A constant server's components; an exponential function's values at 0.
  std::vector<float> c0;
  // What only functions, data sources, OPI objects and ports keep, apart: a page makes thousands
  // of colour servers, which need none of it.
  struct Detail {
    // Functions: copies of domain, range, exponential ends (the first end is kept with the
    // object) and sample table.
    std::vector<float> domain, range, c1;
    std::vector<int32_t> size;
    int32_t bitsPerSample = 0;
    float exponent = 1.0f;
    std::vector<uint8_t> samples;  // also a data source's bytes
    std::vector<float> encode, decode, bounds;
    // A stitching function's bounds and encode pointers as its maker passed them (the maker's
    // record itself is gone once the maker returns).
    const float* makerBounds = nullptr;
    const float* makerEncode = nullptr;
    // A function list's members (one reference each).
    std::vector<TesselContainer> members;
    // A calculator program flattened: procedure i is calcProcs[i] = (first element, count) of
    // calcCode; nested procedures are kind 3 with the procedure's index as integer.
    std::vector<GrafonCalcElement> calcCode;
    std::vector<std::pair<int32_t, int32_t>> calcProcs;
    // Exponential functions: whether C0 and C1 were given. Calculator functions: the program as a
    // procedure tree again, made on the first GetPCFunctionData over a copy of calcCode.
    bool hasC0 = false, hasC1 = false;
    int32_t order = 1;  // a sampled function's interpolation order
    std::vector<GrafonCalcProcedure> calcTree;
    std::vector<GrafonCalcElement> calcTreeCode;
    // OPI objects: the TIFF fields appended to them.
    GrafonOPIRecord opi;
    // Raster ports: the current matrix of their graphics state.
    float portMatrix[6] = {1, 0, 0, 1, 0, 0};
    // GState ports: overprint mode, rendering intent and colour options (borrowed) in force, and
    // the states their saves keep.
    struct PortState {
      int32_t overprintMode = 0;
      int32_t renderIntent = 0;
      TesselContainer colorOptions = nullptr;
      float matrix[6] = {1, 0, 0, 1, 0, 0};
    };
    PortState portState;
    std::vector<PortState> savedStates;
  };
  // The detail, made on first use; read from an object without one, the defaults.
  Detail& D() {
    if (!detail) detail = std::make_unique<Detail>();
    return *detail;
  }
  const Detail& D() const { return detail ? *detail : kNoDetail; }
  std::unique_ptr<Detail> detail;
  static const Detail kNoDetail;
};

// The container's object, or null for a container the stand-in did not make.
Object* ObjectOf(TesselContainer container);
// A container over a new object of the kind, holding a reference on each of held; null when the
// binder refuses.
TesselContainer NewObject(Kind kind, const char* maker,
                          std::initializer_list<TesselContainer> held);
// Container AddRef and Release.
void Retain(TesselContainer container);
void Release(TesselContainer container);
TesselErr NewError(const char* message, int32_t id);
void ReleaseError(TesselErr error);
// The hook's error when the member is set to fail, else null.
TesselErr HookError(const char* member);
// The atom of the text, held until the stand-in stops and lent to the caller; null while it is
// stopped.
TesselAtom HeldAtom(const char* text);

// A member's proc by interface (or method set) name.
struct ProcEntry {
  const char* interfaceName;
  const char* member;
  void* proc;
};
struct ProcTable {
  const ProcEntry* entries;
  size_t count;
};
// A member's proc in the first of some tables that names it, through an index made once: the
// start asks for every member, and searching the tables name by name for each took most of it.
class ProcIndex {
 public:
  explicit ProcIndex(std::initializer_list<ProcTable> tables);
  ~ProcIndex();
  ProcIndex(const ProcIndex&) = delete;
  ProcIndex& operator=(const ProcIndex&) = delete;
  void* Find(const char* interfaceName, const char* member) const;

 private:
  struct Map;
  std::unique_ptr<Map> map_;
};
// The members of the colour file (grafon_colour.cpp), looked up after the others.
const ProcEntry* ColourProcs(size_t* count);
// The members of the makers' companions (grafon_makers.cpp), looked up last.
const ProcEntry* MakerProcs(size_t* count);
// Keeps what a function's evaluation needs: ends of exponential functions, samples of sampled
// ones.
void KeepFunctionData(Object& o, int32_t type, int32_t dimIn, const float* domain, int32_t dimOut,
                      const float* range, const void* params);

// The function file (grafon_functions.cpp): what stitching and calculator functions keep,
// their evaluation, and the function lists' members.
void KeepStitchOrCalcData(Object& o, int32_t type, const void* params);
TesselErr ApplyStitchOrCalc(const Object& o, const float* in, float* out);
const ProcEntry* FunctionProcs(size_t* count);

// The colour-space file (grafon_colour_spaces.cpp): component counts and ranges, colour-space
// and image lists, image buffers; and the family and component count of an engine profile.
const ProcEntry* ColourSpaceProcs(size_t* count);
bool EngineProfileFamily(intptr_t engineProfile, int32_t* family, int32_t* components);
// Lists of functions, colour spaces or images: a member of the kind added with a reference (the
// hook's member name can make it fail), the count, and the member at an index (borrowed).
TesselErr ListAddMember(TesselContainer list, TesselContainer member, const char* hook, Kind kind);
int32_t ListMemberCount(TesselContainer list);
TesselContainer ListMemberAt(TesselContainer list, int32_t index);

// The shared bezier path's members (grafon_bezier_path.cpp).
void* BezierPathProcFor(const char* interfaceName, const char* member);
// The stand-in's procs by interface (or method set) and member; null for members not built.
void* ProcFor(const char* interfaceName, const char* member);

// Binder procs, looked up at start.
bool BindBinderProcs(TesselGetProcFn getProc);
TesselGetProcFn BinderGetProc();
// A binder procedure by interface, member and proc type; null while no binder is bound.
template <class Proc>
Proc BinderProc(const char* interfaceName, const char* member, const char* procType) {
  TesselGetProcFn get = BinderGetProc();
  return get ? reinterpret_cast<Proc>(get(interfaceName, member, procType)) : nullptr;
}
// The binder's GetMethod, bound when the stand-in started (else looked up), or null.
TesselGetMethodV3Proc BinderGetMethod();
// A binder container's method of the member and proc type, or null (grafon_object_calls.cpp).
void* ObjectMethod(TesselContainer object, const char* member, const char* procType);
// Visits a font-engine text object, or each text of a text list (borrowed), until a visit answers
// false; false then, or when the list cannot be read.
bool ForEachText(TesselContainer text, const std::function<bool(TesselContainer)>& visit);
// The glyph outlines of a text object or text list (its space, operations and x, y pairs as in the
// shared bezier path) handed to use; false when the engine refuses them or use answers false.
bool WithTextOutlines(
    TesselContainer text,
    const std::function<bool(const int32_t* op, const int32_t* end, const float* points)>& use);
// Every byte of a binder stream from where it stands, through its Read method; false when it has
// none, a read fails or the data passes limit bytes.
bool ReadWholeStream(TesselContainer stream, size_t limit, std::vector<uint8_t>& bytes);

// A colour-engine procedure by its member name, or null when no engine is bound.
template <class Proc>
Proc Engine(const char* member) {
  TesselGetProcFn get = BinderGetProc();
  if (!get) return nullptr;
  const std::string type = std::string("Hueko_") + member + "Proc2";
  return reinterpret_cast<Proc>(get("HuekoInterface2", member, type.c_str()));
}

// The interface names that the objects' containers answer to (method sets).
extern const char* const kPortImpl;
extern const char* const kGStatePortImpl;
extern const char* const kVirtualImageImpl;
extern const char* const kIteratorImpl;
extern const char* const kDictionaryImpl;

// Whether the object was made by the named maker member.
inline bool MadeBy(const Object* o, const char* maker) {
  return o && o->info.maker && std::strcmp(o->info.maker, maker) == 0;
}
// The image object behind a container; null for any other kind.
inline Object* ImageOf(TesselContainer c) {
  Object* o = ObjectOf(c);
  return o && o->kind == Kind::Image ? o : nullptr;
}
// Images over a shared buffer: made by NewImage, or resampled.
inline bool OverBuffer(const Object* o) { return MadeBy(o, "NewImage") || MadeBy(o, "Resample"); }
// Turns the decode pairs and matte colour that image o was made with (pointers in its value
// words decodeWord and matteWord) into copies of its own, so that the caller's arrays need not
// outlive the image.
void KeepImageArrays(Object& o, int64_t bitsPerPixel, int decodeWord, int matteWord);

// A port's option word after PortOptions: verb 1 replaces it, 2 sets the bits, 3 clears them, any
// other verb (0) only reads it.
inline int32_t ApplyPortOptions(int32_t& word, int32_t verb, int32_t bits) {
  if (verb == 1)
    word = bits;
  else if (verb == 2)
    word |= bits;
  else if (verb == 3)
    word &= ~bits;
  return word;
}

}  // namespace grafon

namespace grafon {
// The shading file (grafon_shadings.cpp): shading servers, the stream mesh data source and
// their readers, looked up before the others.
const ProcEntry* ShadingProcs(size_t* count);
// Flattening ports and their tile managers (grafon_flattener.cpp).
const ProcEntry* FlattenerProcs(size_t* count);
}  // namespace grafon

namespace grafon {
// The GState-port file (grafon_gstate_port.cpp): saves and restores of ports, their overprint
// mode, intent and colour options, dictionary copies and colour-space equality.
const ProcEntry* GStatePortProcs(size_t* count);
}  // namespace grafon

namespace grafon {
// The halftone file (grafon_halftone.cpp) and the display-list file (grafon_display_list.cpp):
// looked up before every other table, so their members replace older ones of the same name.
const ProcEntry* HalftoneProcs(size_t* count);
const ProcEntry* DisplayListProcs(size_t* count);
}  // namespace grafon

namespace grafon {
// The pattern file (grafon_patterns.cpp): pattern servers and their parameters, looked up first.
const ProcEntry* PatternProcs(size_t* count);
}  // namespace grafon

namespace grafon {
// The image-query file (grafon_image_queries.cpp): image geometry and attributes, virtual
// images' producers and resampling, looked up before the general table.
const ProcEntry* ImageQueryProcs(size_t* count);
}  // namespace grafon

namespace grafon {
// The paint and colour-data file (grafon_paint_colour.cpp): calibration data, indexed entry sizes,
// conversions of many colours, constant components, paint lists and the paint type; looked up
// before every other table.
const ProcEntry* PaintColourProcs(size_t* count);
// Keeps a copy of a calibrated profile's parameters (what GetCalData answers).
void KeepCalData(Object& o, int32_t family, const void* params);
}  // namespace grafon

namespace grafon {
// The calibrated-profile file (grafon_colour_cal.cpp). A calibrated gray or RGB profile's colour-
// engine profile, made from its parameters on first use and kept with the object (released with
// it): *engine is that profile, or 0 for other profiles and when no engine can make one (the
// profile then converts as its device family). False when the parameters cannot describe a space
// (a white point whose Y is not 1, a gamma not above 0, a value that is not a number).
bool CalEngineProfile(Object& profile, uint32_t* engine);

// The colour file (grafon_colour.cpp). Components of 8-bit samples of a space: Lab's over L 0 to
// 100 and its a, b range, an Indexed space's as the index itself, others over 0 to 1.
void DecodeSamples(TesselContainer space, const uint8_t* samples, int32_t count, float* values);
// One colour of a space (spot, Indexed and Lab included) into a gray, RGB or CMYK family, with
// the engine profile it is wanted in (0: the family without one, sRGB standing for RGB).
TesselErr ConvertToFamily(TesselContainer source, const float* values, int32_t family,
                          uint32_t engine, float* out);
// count colours of n 8-bit samples each (decoded as DecodeSamples does) into the destination's m
// components at 8 bits, as ConvertOneColor converts them; engine transforms are made once for all.
TesselErr ConvertSamples(TesselContainer source, const uint8_t* in, int32_t n,
                         TesselContainer destination, uint8_t* out, int32_t m, int32_t count);
// Converts as ConvertSamples does, keeping the engine's profiles and transforms from one call to
// the next: for a caller that keeps its two spaces (and so their engine profiles) alive meanwhile.
class Session;
class SampleConverter {
 public:
  SampleConverter();
  ~SampleConverter();
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;
  TesselErr Convert(TesselContainer source, const uint8_t* in, int32_t n,
                    TesselContainer destination, uint8_t* out, int32_t m, int32_t count);

 private:
  std::unique_ptr<Session> session_;
};
// Whether a space, through its spot alternates and Indexed bases, ends in Lab.
bool EndsInLab(TesselContainer space);
// The (minimum, maximum) pairs of L, a and b of a Lab space or profile; false for other objects.
bool LabRangesOf(TesselContainer space, float ranges[6]);
}  // namespace grafon

namespace grafon {
// The memory-image file (grafon_mem_image.cpp): sample addresses and instantiation of images.
const ProcEntry* MemImageProcs(size_t* count);
}  // namespace grafon

namespace grafon {
// The ICC data file (grafon_colour_data.cpp): profiles made from data read their stream and take
// their family from its header; GetICCProfileData gives a profile's bytes. Looked up first.
void* ColourDataProcFor(const char* interfaceName, const char* member);
}  // namespace grafon
