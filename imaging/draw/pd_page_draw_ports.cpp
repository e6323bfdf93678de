// Drawing entries over device, image, window and bitmap ports.
#include "imaging/draw/pd_page_draw_ports.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/ip_grafon_wrappers.h"
#include "support/core/as_errors.h"

namespace {

// Draws a page, or for memory also a bare content object, by wrapping the caller's target in a
// port, applying the matrix and handing both to the renderer. A device port is used as the caller
// set it up, while the memory and window routes create their own port and must bind its procs
// before the matrix can take effect. The memory route first works out the raster's geometry, which
// also answers a size query, and changes two drawing preferences for the length of the call. The
// simpler window entries only fill in arguments for PDPageDrawToWindowPort.
constexpr ASErrorCode kErrBadParm = 0x40000003;
constexpr ASErrorCode kErrNoMemory = 0x40000002;
constexpr ASErrorCode kErrNoColorSpace = 0x40090002;
constexpr ASErrorCode kErrNoWindowPort = 0x40040005;
constexpr int64_t kMaxSize = 0x7FFFFFFF;

void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// Does nothing on an empty port or one without procs, so callers bind the port first; otherwise
// the drawing would go on without the matrix.
void PortConcatReals(const CTesselContainerRef& port, const float* m) {
  if (port.Empty() || !port.Procs()) return;
  if (auto concat = TesselSlot<GrafonPortMatrixProc>(port.Procs(), GrafonPortMethod::Concat))
    Note(concat(port.Get(), m));
}

using RasterProc = TesselErr (*)(TesselContainer port);
// Looks the slot up in the shared raster table, not in the port's own procs; a missing table or
// slot makes the call a no-op.
void CallRaster(const CTesselContainerRef& port, uint32_t slot) {
  TesselProcs table = GetGrafonRasterPortProcs();
  if (port.Empty() || !table) return;
  if (auto proc = TesselSlot<RasterProc>(table, slot)) Note(proc(port.Get()));
}

// Pixel bounds rounded outwards, with the row length padded to whole 32-bit words; size is
// rowBytes times the height.
struct Geometry {
  ASInt32 x0, y0, x1, y1;
  ASInt32 family;
  ASInt32 bitsPerPixel;
  int64_t rowBytes;
  int64_t size;
};

// Raises 0x40000003 for anything that does not give a raster of at most 2^31 - 1 bytes.
Geometry RasterGeometry(const PDPageDrawToMemoryParams& p) {
  // Edges move outwards so that partly covered pixels are kept: left 10.2 and right 20.1 become 10
  // and 21, a width of 11. Index 3 is the bottom, which must be numerically below the top at index
  // 1.
  const double left = std::floor(static_cast<double>(p.destRect[0]));
  const double bottom = std::floor(static_cast<double>(p.destRect[3]));
  const double right = std::ceil(static_cast<double>(p.destRect[2]));
  const double top = std::ceil(static_cast<double>(p.destRect[1]));
  // Checked before the casts below, because converting a NaN or an out-of-range double to an
  // integer is undefined.
  for (double v : {left, bottom, right, top})
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(kMaxSize)) ASRaise(kErrBadParm);
  const double width = right - left, height = top - bottom;
  // Edges that fit can still be too far apart: -2000000000 to 2000000000 is 4000000000 wide. Empty
  // and inverted rectangles stop here too.
  if (!(width > 0) || !(height > 0) || width > kMaxSize || height > kMaxSize) ASRaise(kErrBadParm);
  Geometry g{};
  g.x0 = static_cast<ASInt32>(left);
  g.y0 = static_cast<ASInt32>(bottom);
  g.x1 = static_cast<ASInt32>(right);
  g.y1 = static_cast<ASInt32>(top);
  ASInt32 components = 0;
  if (p.colorSpace == ASAtomFromString("DeviceGray")) {
    g.family = 0, components = 1;
  } else if (p.colorSpace == ASAtomFromString("DeviceRGB")) {
    g.family = 1, components = 3;
  } else if (p.colorSpace == ASAtomFromString("DeviceCMYK")) {
    g.family = 2, components = 4;
  } else {
    ASRaise(kErrBadParm);
  }
  const ASInt32 bpc = p.bitsPerComponent;
  if (bpc != 8 && !(g.family == 0 && (bpc == 1 || bpc == 24))) ASRaise(kErrBadParm);
  g.bitsPerPixel = components * bpc;
  const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
  // Rounds the row up to a multiple of 4 bytes: 10 RGB pixels are 240 bits, (240 + 31) / 32 = 8
  // words, so 32 bytes.
  g.rowBytes = (g.bitsPerPixel * w + 31) / 32 * 4;
  g.size = g.rowBytes * h;
  if (g.rowBytes > kMaxSize || g.size > kMaxSize) ASRaise(kErrBadParm);
  return g;
}

// Keeps bits 0x1 and 0x2, moves 0x4 to 0x10 and drops the rest: 0x7 becomes 0x13.
ASUns16 MapNumberB(ASUns32 bits) {
  return static_cast<ASUns16>((bits & 0x1) | (bits & 0x2) | (bits & 0x4 ? 0x10 : 0));
}

// The preferences the drawing changes, back when it leaves.
class PrefsKeeper {
 public:
  // Captures the values at construction, so it has to exist before either preference is set.
  PrefsKeeper() : numberA_(CorePrefDrawNumberA()), numberB_(CorePrefDrawNumberB()) {}
  ~PrefsKeeper() {
    CoreSetPrefDrawNumberB(numberB_);
    CoreSetPrefDrawNumberA(numberA_);
  }
  PrefsKeeper(const PrefsKeeper&) = delete;
  PrefsKeeper& operator=(const PrefsKeeper&) = delete;

 private:
  ASUns16 numberA_;
  ASUns16 numberB_;
};

// Expects a geometry and buffer size already checked by PDPageDrawToMemory. Builds colour space,
// shared buffer, image and port in that order, each needed by the next stages; a null page means
// content is drawn instead.
void DrawIntoMemory(PDPage page, CosObj content, const PDPageDrawToMemoryParams& p,
                    const Geometry& g, IPMachineProgressProc cancelProc, void* cancelData) {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(g.family, false, true, false, false, false);
  if (space.Empty()) ASRaise(kErrNoColorSpace);
  if (p.iccProfile) {
    intptr_t context = 0;
    if (p.colorEngineContext) context = *static_cast<const intptr_t*>(p.colorEngineContext);
    CTesselContainerRef profile;
    profile.InitNewGrafonICCColorProfile(0, p.iccProfile, context, false);
    CTesselContainerRef fromProfile;
    // If the profile could not be made, fromProfile stays empty, so the one check below covers
    // both failures. A bad profile raises; it does not fall back to the base space.
    if (!profile.Empty())
      fromProfile.InitNewGrafonColorSpace(profile, false, false, false, false, false);
    if (fromProfile.Empty()) ASRaise(kErrNoColorSpace);
    space = fromProfile;
  }
  // Uses the computed size, not bufferSize, which may be larger.
  CTesselSharedBuffer shared(
      TesselSharedBuffNew(static_cast<size_t>(g.size), p.buffer, nullptr, 0));
  if (!shared.Get() || !shared.Data()) ASRaise(kErrNoMemory);
  const int32_t bounds[4] = {g.x0, g.y0, g.x1, g.y1};
  const intptr_t option = g.family == 1 && (p.drawFlags & kPDDrawMemoryImageOption) ? 0x100 : 0;
  CTesselContainerRef image;
  image.InitNewGrafonImage(space.Get(), reinterpret_cast<intptr_t>(bounds), g.bitsPerPixel,
                           shared.Get(), static_cast<intptr_t>(g.rowBytes), option, 0, 0, nullptr,
                           0);
  if (image.Empty()) ASRaise(kErrNoColorSpace);
  CTesselContainerRef port;
  port.Attach(GrafonNewImagePort(image.Get()), true);
  if (port.Empty() || !BindGrafonPortProcs(port)) ASRaise(kErrNoColorSpace);
  const float m[6] = {p.matrix.a, p.matrix.b, p.matrix.c, p.matrix.d, p.matrix.h, p.matrix.v};
  PortConcatReals(port, m);
  const PDPreDrawList pageList = PDNewPreDrawList();
  const PDPreDrawList annotList = PDNewPreDrawList();
  const bool hasUpdate =
      p.updateRect[0] != 0 || p.updateRect[1] != 0 || p.updateRect[2] != 0 || p.updateRect[3] != 0;
  if (page) {
    ASFixedRect update{};
    // Converts to 16.16 fixed point, 1.5 becoming 98304, and raises for values of about 32768 and
    // beyond before the cast could overflow.
    const auto fixed = [](ASReal v) {
      const double scaled = static_cast<double>(v) * 65536.0;
      if (!std::isfinite(scaled) || std::fabs(scaled) >= 2147483647.0) ASRaise(kErrBadParm);
      return static_cast<ASFixed>(scaled);
    };
    if (hasUpdate)
      update = ASFixedRect{fixed(p.updateRect[0]), fixed(p.updateRect[1]), fixed(p.updateRect[2]),
                           fixed(p.updateRect[3])};
    PDPageRenderToPort(page, port, nullptr, 0, p.drawFlags, hasUpdate ? &update : nullptr,
                       cancelProc, cancelData, p.ocContext, 0, 0, &pageList, &annotList);
  } else {
    // Indices 3 and 1 trade places because the record holds left, top, right, bottom, while this
    // rectangle is filled left, bottom, right, top. The values stay real, so the fixed-point limit
    // of the page branch does not apply.
    const ASRealRect update{p.updateRect[0], p.updateRect[3], p.updateRect[2], p.updateRect[1]};
    PDDrawCosContentToPort(content, port, p.drawFlags, hasUpdate ? &update : nullptr, cancelProc,
                           cancelData, p.ocContext);
  }
}

}  // namespace

void PDPageDrawToDevicePort(PDPage page, TesselContainer portObject,
                            const CTesselContainerRef* group, ASFixed valueC, ASUns32 drawFlags,
                            const ASFixedRect* updateRect, IPMachineProgressProc cancelProc,
                            void* cancelData, PDOCContext ocContext) {
  CTesselContainerRef port;
  port.InitGrafonPort(portObject);
  PDDocCheckPermOrRaise(PDPageGetDoc(page), 1, 21);
  const PDPreDrawList pageList = PDNewPreDrawList();
  const PDPreDrawList annotList = PDNewPreDrawList();
  PDPageRenderToPort(page, port, group, valueC, drawFlags, updateRect, cancelProc, cancelData,
                     ocContext, 0, 0, &pageList, &annotList);
}

ASUns32 PDPageDrawToMemory(PDPage page, CosObj content, const PDPageDrawToMemoryParams* params,
                           const PDPageDrawCancelRec* cancel) {
  if (!page && CosObjIsNull(content)) ASRaise(kErrBadParm);
  if (!params || params->size == 0) ASRaise(kErrBadParm);
  // The permission check needs a document, taken from the page when there is one and otherwise
  // from the content object.
  const PDDoc doc = page ? PDPageGetDoc(page) : PDDocFromCosDoc(CosObjGetDoc(content));
  PDDocCheckPermOrRaise(doc, 1, 21);
  const Geometry g = RasterGeometry(*params);
  // A size query still has to pass the permission and geometry checks, but bufferSize is not
  // looked at and no preference is touched.
  if (!params->buffer) return static_cast<ASUns32>(g.size);
  if (params->bufferSize < g.size) ASRaise(kErrBadParm);
  PrefsKeeper keep;
  CoreSetPrefDrawNumberB(MapNumberB(params->numberBBits));
  CoreSetPrefDrawNumberA(static_cast<ASUns16>(params->numberA));
  DrawIntoMemory(page, content, *params, g, cancel ? cancel->cancelProc : nullptr,
                 cancel ? cancel->cancelData : nullptr);
  return static_cast<ASUns32>(g.size);
}

void PDPageDrawToWindowPort(void* window, PDPage page, void* bitmap, const ASFixedMatrix* matrix,
                            ASUns32 drawFlags, const ASFixedRect* updateRect,
                            IPMachineProgressProc cancelProc, void* cancelData,
                            PDOCContext ocContext) {
  PDPageValidate(page);
  if (!window && !bitmap) ASRaise(kErrNoWindowPort);
  CTesselContainerRef port;
  // The window wins when both targets are given.
  if (!window) {
    port.Attach(GrafonNewBitmapPort(0, reinterpret_cast<intptr_t>(bitmap)), true);
  } else {
    port.Attach(GrafonNewWindowPort(reinterpret_cast<intptr_t>(window), 0), true);
  }
  if (port.Empty() || !BindGrafonPortProcs(port)) ASRaise(kErrNoWindowPort);
  // The window is painted between StartPainting and EndPainting, whatever happens inside.
  struct Painting {
    // A reference is enough: painting is declared after port, so it is destroyed first, while the
    // port still exists.
    const CTesselContainerRef& port;
    bool window;
    ~Painting() {
      if (window) CallRaster(port, GrafonRasterPortSlot::EndPainting);
    }
  } painting{port, window != nullptr};
  if (window) CallRaster(port, GrafonRasterPortSlot::StartPainting);
  if (auto options = TesselSlot<GrafonPortOptionsProc>(port.Procs(), GrafonPortMethod::PortOptions))
    options(port.Get(), 1, static_cast<int16_t>(CorePrefDrawNumberB()));
  // Without a matrix the identity is used; 0x10000 is 1.0 in 16.16.
  ASFixedMatrix m = matrix ? *matrix : ASFixedMatrix{0x10000, 0, 0, 0x10000, 0, 0};
  const float reals[6] = {ASFixedToFloat(m.a), ASFixedToFloat(m.b), ASFixedToFloat(m.c),
                          ASFixedToFloat(m.d), ASFixedToFloat(m.h), ASFixedToFloat(m.v)};
  PortConcatReals(port, reals);
  // In a quarter turn d is 0 and the scale sits in b: with b = 0x20000 and d = 0 this gives
  // 0x20000. The absolute value makes a flipped axis, d = -0x18000, give 0x18000.
  const ASFixed valueC = m.d != 0 ? std::abs(m.d) : std::abs(m.b);
  const PDPreDrawList pageList = PDNewPreDrawList();
  const PDPreDrawList annotList = PDNewPreDrawList();
  PDPageRenderToPort(page, port, nullptr, valueC, drawFlags, updateRect, cancelProc, cancelData,
                     ocContext, 0, 0, &pageList, &annotList);
}

void PDPageDrawToWindow(PDPage page, void* window, void* bitmap, void*, const ASFixedMatrix* matrix,
                        const ASFixedRect* updateRect, IPMachineProgressProc cancelProc,
                        void* cancelData) {
  PDPageDrawToWindowPort(window, page, bitmap, matrix, 0x41, updateRect, cancelProc, cancelData,
                         nullptr);
}

void PDPageDrawToWindowWithFlags(PDPage page, void* window, void* bitmap, void*,
                                 const ASFixedMatrix* matrix, ASUns32 drawFlags,
                                 const ASFixedRect* updateRect, IPMachineProgressProc cancelProc,
                                 void* cancelData) {
  PDPageDrawToWindowPort(window, page, bitmap, matrix, drawFlags, updateRect, cancelProc,
                         cancelData, nullptr);
}

// The matrix and update rectangle are embedded in the record, so their addresses are never null:
// the identity default does not apply and the caller must fill in the matrix.
void PDPageDrawToWindowWithParams(PDPage page, const PDPageDrawToWindowParams* params) {
  if (!params) ASRaise(kErrBadParm);
  PDPageDrawToWindowPort(params->window, page, params->bitmap, &params->matrix, params->drawFlags,
                         &params->updateRect, params->cancelProc, params->cancelData,
                         params->ocContext);
}
