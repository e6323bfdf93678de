// Thumbnail creation: each page of a range without a Thumb is drawn into an offscreen raster,
// reduced to the thumbnail size and stored as its Thumb stream.
#include <algorithm>
#include <cstring>
#include <memory>

#include "cos/cos_streams.h"
#include "document/pd_perm.h"
#include "document/pd_thumb.h"
#include "document/pd_utils.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

constexpr ASInt32 kMaxThumbSide = 106;
constexpr ASFixed kEighth = 0x2000;
constexpr ASInt32 kDrawFlags = 65;

// Drawing lives in the imaging layer above this one; without it nothing can be drawn.
ASBool NoDrawingInstalled(PDPage, ASUns8*, ASInt32, ASInt32, ASInt32, ASInt32, const PDThumbColor*,
                          const ASFixedMatrix*, ASFixed, ASInt32, PDThumbCancelProc, void*) {
  ASRaise(kASErrGeneral);
}

// The table used until PDThumbSetDrawProcs installs another. gDrawProcs points here or at a table
// with a non-null drawPage, so callers use it without a null check.
const PDThumbDrawProcsRec kDefaultDrawProcs = {&NoDrawingInstalled};
const PDThumbDrawProcsRec* gDrawProcs = &kDefaultDrawProcs;

// Reads a client procedure only if the client's size word says its record reaches past the end of
// that field. With an 8-byte size word and 8-byte pointers, a record of size 16 holds
// continueCheck, while render and didCreate come back null.
template <class Proc>
Proc ServerProc(const PDThumbCreationServerRec* server, Proc PDThumbCreationServerRec::*field,
                size_t offset) {
  if (!server || server->size < offset + sizeof(Proc)) return nullptr;
  return server->*field;
}
#define SERVER_PROC(server, name) \
  ServerProc(server, &PDThumbCreationServerRec::name, offsetof(PDThumbCreationServerRec, name))

// The client's cancel procedure and whether it has answered 1.
struct CancelRec {
  PDThumbCancelProc proc;
  void* clientData;
  bool cancelled;
};

// Only an answer of exactly 1 cancels. The flag is never cleared here, so after one such answer
// every later poll reports cancellation, and the batch loop reads the same flag once drawing
// returns.
ASBool PollCancel(void* data) {
  auto* rec = static_cast<CancelRec*>(data);
  if (rec->proc && rec->proc(rec->clientData) == 1) rec->cancelled = true;
  return rec->cancelled ? 1 : 0;
}

// The batch's offscreen: pixel rows at the depth the colour record asks, 32-bit xRGB for RGB.
struct Offscreen {
  ASInt32 width;
  ASInt32 height;
  ASInt32 bitsPerPixel;
  ASInt32 rowBytes;
  ASUns8* pixels;
  ~Offscreen() { ASFree(pixels); }
};

// One square buffer serves the whole batch, because PDThumbSizeForPage keeps both sides within
// kMaxThumbSide. Answers null when the pixels cannot be allocated; the caller turns that into an
// error.
std::unique_ptr<Offscreen> MakeOffscreen(const PDThumbColor* color, ASInt32 factor) {
  const ASInt32 bits = color->bitsPerPixel == 24 ? 32 : color->bitsPerPixel;
  const ASInt32 side = factor * kMaxThumbSide;
  auto off = std::make_unique<Offscreen>();
  off->width = off->height = side;
  off->bitsPerPixel = bits;
  // Rows are rounded up to whole 32-bit words. At 8 bits and side 106, 848 bits take 27 words, or
  // 108 bytes; at 32 bits and side 424, a row is 1696 bytes.
  off->rowBytes = 4 * ((bits * side + 31) / 32);
  off->pixels = static_cast<ASUns8*>(
      ASMalloc(static_cast<size_t>(off->rowBytes) * static_cast<size_t>(side)));
  if (!off->pixels) return nullptr;
  return off;
}

// White over the whole area the reduction reads.
void FillWhite(Offscreen* off, const PDThumbColor* color, ASInt32 width, ASInt32 height) {
  // Four direct components are inks, where zero means no ink and so white. Other pixels are filled
  // with 0xFF.
  const ASUns8 white = color->components == 4 && !color->indexed ? 0x00 : 0xFF;
  const size_t bytes = (static_cast<size_t>(width) * off->bitsPerPixel + 7) / 8;
  for (ASInt32 y = 0; y < height; ++y)
    std::memset(off->pixels + static_cast<size_t>(y) * off->rowBytes, white, bytes);
}

// Draws the page at factor times the thumbnail size, then copies or averages it into the raster.
// Answers false on cancellation, before the raster's rows are touched.
bool DrawIntoOffscreen(PDPage page, Offscreen* off, const PDThumbColor* color, ASInt32 factor,
                       ASFixed scale, PDThumbRaster* raster, CancelRec* cancel) {
  const ASInt32 w = raster->width, h = raster->height;
  // With scale 1/8 and factor 4 the page is drawn at 1/2, so a 612 x 792 page with a 76 x 99
  // thumbnail uses 304 x 396 offscreen pixels.
  const ASFixed effective = scale * factor;
  FillWhite(off, color, factor * w, factor * h);
  // Thumbnail rows run top down, as every image's do.
  ASFixedMatrix m;
  PDPageGetFlippedMatrix(page, &m);
  // The offsets h and v are scaled along with the other entries; otherwise the page would be
  // shifted out of the smaller area.
  for (ASFixed* entry : {&m.a, &m.b, &m.c, &m.d, &m.h, &m.v})
    *entry = ASFixedMul(*entry, effective);
  const ASBool done = gDrawProcs->drawPage(page, off->pixels, off->rowBytes, off->width,
                                           off->height, off->bitsPerPixel, color, &m, effective,
                                           kDrawFlags, &PollCancel, cancel);
  if (!done || cancel->cancelled) return false;
  ASUns8* out = raster->Rows();
  if (color->bitsPerPixel != 24) {
    // These depths are drawn with factor 1, so rows match one to one. The offscreen's rows have
    // their own length, hence the copy row by row with separate strides.
    for (ASInt32 y = 0; y < h; ++y)
      std::memcpy(out + static_cast<size_t>(y) * raster->rowBytes,
                  off->pixels + static_cast<size_t>(y) * off->rowBytes, raster->rowBytes);
    return true;
  }
  for (ASInt32 y = 0; y < h; ++y) {
    ASUns8* row = out + static_cast<size_t>(y) * raster->rowBytes;
    for (ASInt32 x = 0; x < w; ++x) {
      // Byte 0 of each 32-bit pixel is unused, so channels 1 to 3 land in output bytes 0 to 2.
      // With factor 4, x 2, i 1 and channel 3, the source index is 4 * 9 + 3 = 39.
      for (ASInt32 channel = 1; channel <= 3; ++channel) {
        unsigned sum = 0;
        for (ASInt32 j = 0; j < factor; ++j) {
          const ASUns8* src = off->pixels + static_cast<size_t>(factor * y + j) * off->rowBytes;
          for (ASInt32 i = 0; i < factor; ++i) sum += src[4 * (factor * x + i) + channel];
        }
        // The mean of factor x factor samples, rounded down. For factor 4 the sum is at most 16 *
        // 255 = 4080, which gives 255 and fits the byte.
        row[3 * x + channel - 1] = static_cast<ASUns8>(sum / (factor * factor));
      }
    }
  }
  return true;
}

// Encodes the record's raster into a new stream, then links that stream from both the record and
// the page dictionary. The raster must already be filled, and the links are made only after
// encoding succeeds.
void WriteThumb(PDThumb thumb, PDPage page, const PDThumbColor* color) {
  CosDoc doc = PDDocGetCosDoc(thumb->doc);
  const PDThumbRaster* raster = thumb->raster;
  const CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, Atom("Width"), CosNewInteger(doc, 0, raster->width));
  CosDictPut(dict, Atom("Height"), CosNewInteger(doc, 0, raster->height));
  CosDictPut(dict, Atom("ColorSpace"), color->colorSpace);
  CosDictPut(dict, Atom("BitsPerComponent"), CosNewInteger(doc, 0, color->bitsPerComponent));
  const bool rgb = color->bitsPerPixel == 24;
  // Filters are listed in decoding order: ASCII85 comes off first, then DCT for 24-bit RGB or
  // Flate for everything else.
  const CosObj filters = CosNewArray(doc, 0, 2);
  CosArrayPut(filters, 0, CosNewName(doc, 0, Atom("ASCII85Decode")));
  CosArrayPut(filters, 1, CosNewName(doc, 0, Atom(rgb ? "DCTDecode" : "FlateDecode")));
  CosDictPut(dict, Atom("Filter"), filters);
  CosObj params = CosNewNull();
  if (rgb) {
    // The encoder's parameters are used for encoding only, not stored.
    params = CosNewArray(doc, 0, 2);
    const CosObj dct = CosNewDict(doc, 0);
    CosDictPut(dct, Atom("Columns"), CosNewInteger(doc, 0, raster->width));
    CosDictPut(dct, Atom("Rows"), CosNewInteger(doc, 0, raster->height));
    CosDictPut(dct, Atom("Colors"), CosNewInteger(doc, 0, 3));
    // The parameter array runs parallel to the filter array; ASCII85 takes none, so its slot is
    // null.
    CosArrayPut(params, 0, CosNewNull());
    CosArrayPut(params, 1, dct);
  }
  const ASInt32 length = raster->rowBytes * raster->height;
  std::unique_ptr<_t_ASStmRec, ASStmCloser> source(
      ASMemStmOpenRead(const_cast<PDThumbRaster*>(raster)->Rows(), length));
  CosObj stream = CosNewNull();
  // The error is held back so that the temporary parameters are destroyed on failure as well as on
  // success.
  const ASErrorCode code =
      ASCatchToCode([&] { stream = CosNewStream(doc, 1, source.get(), 0, 1, dict, params, -1); });
  if (!CosObjIsNull(params)) ASCatchToCode([&] { CosObjDestroy(params); });
  if (code) ASRaise(code);
  thumb->thumb = stream;
  CosDictPut(PDPageGetCosObj(page), Atom("Thumb"), stream);
  ASCatchToCode([&] { CosObjPurge(stream); });
}

}  // namespace

// The pointer is kept, not a copy, so the caller's table must stay alive while installed. A table
// without drawPage also restores the default.
void PDThumbSetDrawProcs(const PDThumbDrawProcsRec* procs) {
  gDrawProcs = procs && procs->drawPage ? procs : &kDefaultDrawProcs;
}

// A 612 x 792 page stays at 1/8 and gives 76 x 99, fractions dropped. A 1696 x 848 page would be
// 212 wide, so the smaller ratio, 106/1696 = 1/16, is taken and gives 106 x 53.
void PDThumbSizeForPage(ASFixed pageWidth, ASFixed pageHeight, ASFixed* scale, ASInt32* width,
                        ASInt32* height) {
  ASFixed s = kEighth;
  ASInt32 w = ASFixedMul(pageWidth, s) >> 16;
  ASInt32 h = ASFixedMul(pageHeight, s) >> 16;
  if (w > kMaxThumbSide || h > kMaxThumbSide) {
    // At least one whole point, so the divisions below never divide by zero.
    const ASInt32 pw = std::max<ASInt32>(pageWidth >> 16, 1);
    const ASInt32 ph = std::max<ASInt32>(pageHeight >> 16, 1);
    s = std::min(ASFixedDiv(kMaxThumbSide << 16, pw << 16),
                 ASFixedDiv(kMaxThumbSide << 16, ph << 16));
    w = ASFixedMul(pageWidth, s) >> 16;
    h = ASFixedMul(pageHeight, s) >> 16;
  }
  *scale = s;
  *width = std::clamp<ASInt32>(w, 0, kMaxThumbSide);
  *height = std::clamp<ASInt32>(h, 0, kMaxThumbSide);
}

// Works page by page: look up the record, give it a fresh colour record and raster, fill the
// raster through the client's render or the offscreen, then store it. Errors are caught so that
// cleanup and the monitor's end call still happen, and are raised again last.
void PDDocCreateThumbnails(PDDoc doc, ASInt32 first, ASInt32 last,
                           const PDThumbCreationServerRec* server, void* serverData,
                           ASAtom colorSpace, ASInt32 bitsPerComponent, ASInt32 hival,
                           const ASUns8* lookup, const ASProgressMonitorRec* monitor,
                           void* monitorData, PDThumbCancelProc cancel, void* cancelData) {
  PDDocValidate(doc);
  PDDocCheckPermOrRaise(doc, kPermObjThumbnail, kPermOpCreate);
  PDDocClearThumbnailState(doc);
  PDDocNormalizePageRange(doc, &first, &last, nullptr);
  hival = std::min<ASInt32>(hival, 255);
  const bool reporting = first < last;
  if (reporting) {
    if (auto begin = AS_MONITOR_PROC(monitor, beginOperation)) begin(monitorData);
    if (auto duration = AS_MONITOR_PROC(monitor, setDuration))
      duration(last - first + 1, monitorData);
    PDDocPurgeThumbnails(doc, 0);
  }
  const auto continueCheck = SERVER_PROC(server, continueCheck);
  const auto render = SERVER_PROC(server, render);
  const auto didCreate = SERVER_PROC(server, didCreate);
  CancelRec cancelRec{cancel, cancelData, false};
  PDThumbColor* color = nullptr;
  std::unique_ptr<Offscreen> offscreen;
  PDPage held = nullptr;
  ASInt32 written = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = first; i <= last; ++i) {
      if (continueCheck && !continueCheck(i, serverData)) break;
      // Pages that already have a Thumb are left as they are.
      if (CosDictKnown(PDDocGetPageObjByNum(doc, i), Atom("Thumb"))) continue;
      if (held) PDPageRelease(std::exchange(held, nullptr));
      held = PDDocAcquirePage(doc, i);
      // Made at the first page that needs a thumbnail and shared by the rest, so a range with
      // nothing to do creates no colour space.
      if (!color)
        color = PDThumbColorNew(PDDocGetCosDoc(doc), colorSpace, bitsPerComponent, hival, lookup);
      const ASInt32 factor = color->bitsPerPixel == 24 ? 4 : 1;
      if (!render && !offscreen) {
        offscreen = MakeOffscreen(color, factor);
        if (!offscreen) ASRaise(kPDErrNoOffscreen);
      }
      PDThumb thumb = PDDocLookupThumb(doc, held, i);
      // Purging frees only unused records, so this count protects the record while client
      // procedures run.
      ++thumb->useCount;
      ASErrorCode pageCode = ASCatchToCode([&] {
        PDThumbColorFree(std::exchange(thumb->color, nullptr));
        thumb->color = PDThumbColorCopy(color);
        ASFixed pageWidth = 0, pageHeight = 0, scale = 0;
        ASInt32 w = 0, h = 0;
        PDPageGetSize(held, &pageWidth, &pageHeight);
        PDThumbSizeForPage(pageWidth, pageHeight, &scale, &w, &h);
        // The old raster must go first, because PDThumbRasterNew answers null for a record that
        // still has one.
        ASFree(std::exchange(thumb->raster, nullptr));
        PDThumbRaster* raster = PDThumbRasterNew(thumb, w, h, color);
        if (!raster) ASRaise(kASErrNoMemory);
        const bool drawn = render ? render(held, scale, w, h, raster->Rows(), serverData) != 0
                                  : DrawIntoOffscreen(held, offscreen.get(), color, factor, scale,
                                                      raster, &cancelRec);
        if (!drawn) {
          // A render procedure that answers 0 ends the whole batch, not just this page.
          cancelRec.cancelled = true;
          return;
        }
        WriteThumb(thumb, held, color);
        ++written;
        if (didCreate) didCreate(thumb, serverData);
      });
      // The count drops before the purge below; otherwise a failed or cancelled page's record
      // would still be in use and survive it.
      --thumb->useCount;
      if (pageCode || cancelRec.cancelled) PDDocPurgeThumbnails(doc, 0);
      if (pageCode) ASRaise(pageCode);
      PDPageRelease(std::exchange(held, nullptr));
      if (cancelRec.cancelled) break;
      if (reporting)
        if (auto value = AS_MONITOR_PROC(monitor, setCurrValue)) value(i, monitorData);
    }
  });
  PDDocPurgeThumbnails(doc, 0);
  if (held) ASCatchToCode([&] { PDPageRelease(held); });
  if (color) {
    ASCatchToCode([&] {
      // Once a thumbnail is written, its dictionary refers to this colour space, so it must be
      // kept. With none written nothing uses it, and it is destroyed.
      if (written > 0) {
        CosObjPurge(color->colorSpace);
      } else {
        if (CosObjGetType(color->colorSpace) == CosArray) {
          // Element 3 of an Indexed colour space array is its lookup table. A table held as a
          // stream is fetched and destroyed before the array that leads to it.
          const CosObj table = CosArrayGet(color->colorSpace, 3);
          if (CosObjGetType(table) == CosStream) CosObjDestroy(table);
        }
        CosObjDestroy(color->colorSpace);
      }
    });
    PDThumbColorFree(color);
  }
  if (reporting)
    if (auto end = AS_MONITOR_PROC(monitor, endOperation)) end(monitorData);
  Notify_DocModified(doc);
  if (code) ASRaise(code);
}
