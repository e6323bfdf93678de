// What the page layer asks of the drawing front end: acquiring and releasing a page's record
// through the page, the record's use count and machine, the release of a dropped record, the
// page drops, purges and tear-down the memory purges are built from, and thumbnail drawing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "document/pd_doc_walk.h"
#include "document/pd_page_purges.h"
#include "document/pd_page_utils.h"
#include "document/pd_thumb.h"
#include "fonts/model/pd_doc_walk_fonts.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/draw/pd_draw_services.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/draw/pd_page_render.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_drawing_purges.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/page_content_cache.h"
#include "optional-content/pd_oc_records.h"
#include "support/core/as_errors.h"

namespace {

// Records acquired through the page layer, newest last: a page whose record was busy got a
// fresh one, which its release must free rather than the page's own.
thread_local std::vector<std::pair<PDPage, PDDrawRec*>> tAcquired;

void* AcquireForPage(PDPage page, ASInt32 wantMachine) {
  tAcquired.reserve(tAcquired.size() + 1);
  PDDrawRec* record = PDPageAcquireDrawRec(page, wantMachine ? 1 : 0);
  tAcquired.emplace_back(page, record);
  return record;
}

void ReleaseForPage(PDPage page) {
  for (auto it = tAcquired.end(); it != tAcquired.begin();) {
    --it;
    if (it->first != page) continue;
    PDDrawRec* record = it->second;
    tAcquired.erase(it);
    return PDPageReleaseDrawRec(record);
  }
  // The page's own reference is the page layer's to drop, never a release's.
  ASRaise(kPDErrUnlockedRelease);
}

ASInt32 UseCount(void* record) { return static_cast<PDDrawRec*>(record)->useCount; }
void* MachineOf(void* record) { return static_cast<PDDrawRec*>(record)->machine; }

void* NewMachine(PDPage page, void* raw) {
  auto* record = static_cast<PDDrawRec*>(raw);
  if (!record->machine) {
    SmartPointer<DrawingContext> drawing(new DrawingContext());
    record->machine = new IPMachine(record->parser, drawing, PDPageGetCosObj(page), CosNewNull(),
                                    SmartPointer<PageFontInfo>(), nullptr, 0, 0);
  }
  return record->machine;
}

void ReleaseDropped(void* record) { PDPageReleaseDrawRec(static_cast<PDDrawRec*>(record)); }

// ---- Thumbnails ----

constexpr ASErrorCode kThumbBadParm = 0x40000003;
constexpr ASErrorCode kThumbNoOffscreen = 0x40090002;
constexpr ASErrorCode kThumbNoMemory = 0x40000002;

// The client's cancel procedure, asked until it first answers true.
struct ThumbCancel {
  PDThumbCancelProc proc;
  void* data;
  bool cancelled;
};

ASInt32 PollThumbCancel(void* raw) {
  auto* cancel = static_cast<ThumbCancel*>(raw);
  if (!cancel->cancelled && cancel->proc && cancel->proc(cancel->data)) cancel->cancelled = true;
  return cancel->cancelled ? 1 : 0;
}

// Writes a sample of bits bits (1 to 16) at bit position at of a row cleared beforehand.
void PutSample(ASUns8* row, size_t at, ASInt32 bits, unsigned value) {
  if (bits == 16) {
    row[at / 8] = static_cast<ASUns8>(value >> 8);
    row[at / 8 + 1] = static_cast<ASUns8>(value);
    return;
  }
  row[at / 8] |= static_cast<ASUns8>(value << (8 - bits - static_cast<ASInt32>(at % 8)));
}

// The palette entry nearest to an 8-bit pixel of the table's base space.
unsigned NearestEntry(const ASUns8* table, ASInt32 entries, ASInt32 components,
                      const ASUns8* pixel) {
  unsigned best = 0;
  long bestDistance = -1;
  for (ASInt32 e = 0; e < entries; ++e) {
    long distance = 0;
    for (ASInt32 c = 0; c < components; ++c) {
      const long d = static_cast<long>(table[e * components + c]) - pixel[c];
      distance += d * d;
    }
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<unsigned>(e);
    }
  }
  return best;
}

// From 8-bit samples of the colour family to the thumbnail's rows: xRGB for 24-bit RGB, palette
// indexes for an indexed record, otherwise samples scaled to the record's depth.
void ConvertThumbRows(const ASUns8* from, size_t fromRow, ASUns8* to, ASInt32 rowBytes,
                      ASInt32 width, ASInt32 height, ASInt32 bitsPerPixel,
                      const PDThumbColor& color) {
  const ASInt32 components = color.components, bits = color.bitsPerComponent;
  const auto* table = reinterpret_cast<const ASUns8*>(&color + 1);
  const ASInt32 entries = color.indexed ? color.tableSize / components : 0;
  const unsigned top = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
  for (ASInt32 y = 0; y < height; ++y) {
    const ASUns8* in = from + static_cast<size_t>(y) * fromRow;
    ASUns8* out = to + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    if (components == 3 && bitsPerPixel == 32 && !color.indexed) {
      for (ASInt32 x = 0; x < width; ++x) {
        out[4 * x] = 0;
        std::memcpy(out + 4 * x + 1, in + 3 * x, 3);
      }
      continue;
    }
    std::memset(out, 0, static_cast<size_t>(rowBytes));
    for (ASInt32 x = 0; x < width; ++x) {
      const ASUns8* pixel = in + static_cast<size_t>(x) * components;
      if (color.indexed) {
        PutSample(out, static_cast<size_t>(x) * bits, bits,
                  NearestEntry(table, entries, components, pixel));
        continue;
      }
      for (ASInt32 c = 0; c < components; ++c)
        PutSample(out, (static_cast<size_t>(x) * components + c) * bits, bits,
                  (pixel[c] * top + 127) / 255);
    }
  }
}

// The page rendered into 8-bit rows of the colour family (0 gray, 1 RGB, 2 CMYK) at target. An
// image port hands its pixels to the buffer under it only when it goes, so the port and every
// holder are released before this returns and the rows are read.
void DrawIntoRaster(PDPage page, ASUns8* target, int64_t size, int64_t drawRow, ASInt32 drawBits,
                    ASInt32 family, ASInt32 width, ASInt32 height, const ASFixedMatrix& matrix,
                    ASFixed scale, ASInt32 flags, ThumbCancel* polled) {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(family, false, true, false, false, false);
  if (space.Empty()) ASRaise(kThumbNoOffscreen);
  CTesselSharedBuffer shared(TesselSharedBuffNew(static_cast<size_t>(size), target, nullptr, 0));
  if (!shared.Get() || !shared.Data()) ASRaise(kThumbNoMemory);
  const int32_t bounds[4] = {0, 0, width, height};
  CTesselContainerRef image;
  image.InitNewGrafonImage(space.Get(), reinterpret_cast<intptr_t>(bounds), drawBits, shared.Get(),
                           static_cast<intptr_t>(drawRow), 0, 0, 0, nullptr, 0);
  if (image.Empty()) ASRaise(kThumbNoOffscreen);
  CTesselContainerRef port;
  port.Attach(GrafonNewImagePort(image.Get()), true);
  if (port.Empty() || !BindGrafonPortProcs(port)) ASRaise(kThumbNoOffscreen);
  const float m[6] = {ASFixedToFloat(matrix.a), ASFixedToFloat(matrix.b), ASFixedToFloat(matrix.c),
                      ASFixedToFloat(matrix.d), ASFixedToFloat(matrix.h), ASFixedToFloat(matrix.v)};
  if (auto concat = TesselSlot<GrafonPortMatrixProc>(port.Procs(), GrafonPortMethod::Concat))
    if (TesselErr error = concat(port.Get(), m)) TesselErrorNote(error);
  const PDPreDrawList pageList = PDNewPreDrawList();
  const PDPreDrawList annotList = PDNewPreDrawList();
  PDPageRenderToPort(page, port, nullptr, scale, static_cast<ASUns32>(flags), nullptr,
                     &PollThumbCancel, polled, nullptr, 0, 0, &pageList, &annotList);
}

// The thumbnail's page drawn into its rows through a raster port of the graphics manager. The
// manager draws 8-bit samples: those rows are drawn into at once; other depths, palettes and the
// xRGB rows of 24-bit RGB are drawn into a white 8-bit raster and converted.
ASBool DrawThumbPage(PDPage page, ASUns8* pixels, ASInt32 rowBytes, ASInt32 width, ASInt32 height,
                     ASInt32 bitsPerPixel, const PDThumbColor* color, const ASFixedMatrix* matrix,
                     ASFixed scale, ASInt32 flags, PDThumbCancelProc cancel, void* cancelData) {
  if (!page || !pixels || !color || !matrix || width <= 0 || height <= 0 || bitsPerPixel <= 0)
    ASRaise(kThumbBadParm);
  const ASInt32 components = color->components;
  const ASInt32 family = components == 1 ? 0 : components == 3 ? 1 : components == 4 ? 2 : -1;
  if (family < 0 || color->bitsPerComponent < 1 || color->bitsPerComponent > 16)
    ASRaise(kThumbBadParm);
  const int64_t needed = (static_cast<int64_t>(bitsPerPixel) * width + 7) / 8;
  if (rowBytes < needed) ASRaise(kThumbBadParm);
  const ASInt32 drawBits = 8 * components;
  const bool direct = !color->indexed && color->bitsPerComponent == 8 && bitsPerPixel == drawBits;
  const int64_t drawRow =
      direct ? rowBytes : (static_cast<int64_t>(drawBits) * width + 31) / 32 * 4;
  const int64_t size = drawRow * height;
  if (size > INT32_MAX) ASRaise(kThumbBadParm);
  std::vector<ASUns8> scratch;
  ASUns8* target = pixels;
  if (!direct) {
    scratch.assign(static_cast<size_t>(size), family == 2 ? 0x00 : 0xFF);
    target = scratch.data();
  }

  ThumbCancel polled{cancel, cancelData, false};
  DrawIntoRaster(page, target, size, drawRow, drawBits, family, width, height, *matrix, scale,
                 flags, &polled);
  if (polled.cancelled) return 0;
  if (!direct)
    ConvertThumbRows(target, static_cast<size_t>(drawRow), pixels, rowBytes, width, height,
                     bitsPerPixel, *color);
  return 1;
}

}  // namespace

namespace {

// The document's font walk visits each page's fonts as the page font enumeration finds them.
struct PageFontVisit {
  PDPageFontVisitProc proc;
  void* clientData;
};
ASBool VisitPageFont(PDFont font, ASInt32, void* data) {
  auto* visit = static_cast<PageFontVisit*>(data);
  return visit->proc(font, visit->clientData);
}
void WalkPageFonts(PDPage page, PDPageFontVisitProc proc, void* clientData) {
  PageFontVisit visit{proc, clientData};
  PDPageEnumFonts(page, VisitPageFont, &visit, 0);
}

}  // namespace

namespace {
void CollectPageSections(PDPage page) { PDPageWalkElements(page, nullptr, nullptr, 0, 0, nullptr); }
}  // namespace

void PDPageDrawInstall() {
  PDPageContentProcs content = PDPageGetContentProcs();
  content.acquireDrawRec = AcquireForPage;
  content.releaseDrawRec = ReleaseForPage;
  content.drawRecUseCount = UseCount;
  content.drawRecGetMachine = MachineOf;
  content.newMachine = NewMachine;
  content.dropContentCache = PDPageDropContentCache;
  PDPageSetContentProcs(&content);
  PDPageDrawingProcs drawing{};
  drawing.releaseDrawRec = ReleaseDropped;
  drawing.purgeDocResources = IEResCachePurgeDoc;
  PDPageSetDrawingProcs(&drawing);
  static const PDPagePurgeProcs kPurges = {PDPageDropDrawing, PDDocPurgePages,
                                           PDDocFreePageRecords};
  PDPageSetPurgeProcs(&kPurges);
  PDPageDrawAnnotsInstall();
  static const PDThumbDrawProcsRec kThumbDrawing = {&DrawThumbPage};
  PDThumbSetDrawProcs(&kThumbDrawing);
  static const PDDocFontWalkProcs kFontWalk = {&WalkPageFonts};
  PDDocSetFontWalkProcs(&kFontWalk);
  OCSetPageCollectProc(&CollectPageSections);
}
