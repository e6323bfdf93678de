// The print client of a conversion: output to the host, cancelling, the host's notices and page
// hooks, and the page-size request and page placement lines the library writes itself.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "frame/convert/convert.h"
#include "frame/convert/convert_layer.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "support/streams/as_stm_formatter.h"

namespace {

SorvexPrintHostBlock* Host(PDPrintClient* client) {
  return static_cast<SorvexPrintHostBlock*>(client->clientData);
}

// The host learns of a point in the job only after what precedes it has reached it.
void NewlineAndFlush(ASStm stream) {
  ASStmPutNewline(stream);
  ASStmFlush(stream);
}

// What one page contributes to the hooks, filled by ReadPage. The two float arrays run left, top,
// right, bottom and include the user unit; the fixed rectangles do not. Width and height come from
// box, not media, and ignore the rotation, so PageSetup swaps them for sideways pages.
struct PageFacts {
  ASFixedRect media;
  ASFixedRect box;  // the box of use 1
  float userUnit;
  ASInt32 rotation;
  float mediaFloats[4];
  float boxFloats[4];
  ASInt32 width;  // rounded points times the user unit
  ASInt32 height;
};

void RectFloats(const ASFixedRect& rect, float userUnit, float out[4]) {
  const ASFixed values[4] = {rect.left, rect.top, rect.right, rect.bottom};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(values[i] / 65536.0 * userUnit);
}

// Page data can make sums and products past the 32-bit range: they saturate.
ASInt32 Saturated(double value) {
  // NaN has to be caught first, because it fails both range comparisons below and would reach the
  // cast, which is undefined for a value an int cannot hold.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<ASInt32>(value);
}

ASInt32 RoundedPoints(ASFixed high, ASFixed low, float userUnit) {
  // Subtracting in 64 bits keeps a box with extreme edges from overflowing. Adding 0x8000 before
  // the shift rounds to the nearest point, and only then does the user unit apply, with the
  // fraction cut off: 595.28 points at unit 1.5 becomes 595, then 892.5, then 892.
  const int64_t points = (static_cast<int64_t>(high) - low + 0x8000) >> 16;
  return Saturated(static_cast<double>(points) * userUnit);
}

// Reads what the page hooks need; false when the page could not be read.
bool ReadPage(PDDoc doc, ASInt32 pageIndex, PageFacts* facts) {
  // The page pointer lives outside the guarded block so that a getter that raises still leaves it
  // to be released below. The release has a catch of its own, and its failure does not turn a
  // successful read into a failed one.
  PDPage page = nullptr;
  ASErrorCode code = ASCatchToCode([&] {
    page = PDDocAcquirePage(doc, pageIndex);
    PDPageGetMediaBox(page, &facts->media);
    PDPageGetBoxForUse(page, 1, &facts->box);
    facts->userUnit = PDPageGetUserUnit(page);
    facts->rotation = PDPageGetRotate(page);
  });
  if (page) ASCatchToCode([page] { PDPageRelease(page); });
  if (code) return false;
  RectFloats(facts->media, facts->userUnit, facts->mediaFloats);
  RectFloats(facts->box, facts->userUnit, facts->boxFloats);
  facts->width = RoundedPoints(facts->box.right, facts->box.left, facts->userUnit);
  facts->height = RoundedPoints(facts->box.top, facts->box.bottom, facts->userUnit);
  return true;
}

bool Sideways(ASInt32 rotation) { return rotation == 90 || rotation == 270; }

// ---- Output and cancelling ----

ASInt32 Write(const void* bytes, ASInt32 count, PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  ASInt32 taken = host->write(bytes, count, host->clientData);
  // A count other than the one asked for, short or negative, marks the job stopped. IsCancelled
  // then reports it without consulting the host again, so a later answer of 0 cannot revive the
  // job.
  if (taken != count) host->stopped = 1;
  return taken;
}

ASBool IsCancelled(PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  if (!host->stopped && host->procs.cancel) {
    host->stopped = host->procs.cancel(host->clientData) != 0 ? 1 : 0;
  }
  return host->stopped;
}

ASInt32 Cancelled(PDPrintClient*) { return 1; }
ASInt32 EncodingKind(PDFontRec*, PDPrintClient*) { return 0; }

// ---- Notices ----

void JobStartNotice(ASStm stream, PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  // jobStart needs no null test because ConvertPrintClientInit hooks this function only when the
  // host supplied it. JobEndNotice is hooked unconditionally and so tests notice itself, before
  // writing the newline.
  NewlineAndFlush(stream);
  host->procs.jobStart(host->clientData);
}

void JobEndNotice(ASStm stream, PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  if (!host->procs.notice) return;
  NewlineAndFlush(stream);
  host->procs.notice(host->clientData);
}

// Words 5 and 6 of the host's procedures.
template <void (*SorvexPrintProcs::*Proc)(int32_t, void*)>
void ValueNotice(ASStm stream, ASInt32 value, PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  NewlineAndFlush(stream);
  (host->procs.*Proc)(value, host->clientData);
}

ASInt32 Query7(ASInt32 value, ASStm stream, void* clientData) {
  auto* host = static_cast<SorvexPrintHostBlock*>(clientData);
  NewlineAndFlush(stream);
  return host->procs.query7(value, host->clientData) != 0 ? 1 : 0;
}

ASInt32 Query8(int64_t value, ASInt32 a, ASInt32 b, void* clientData) {
  auto* host = static_cast<SorvexPrintHostBlock*>(clientData);
  return host->procs.query8(value, a, b, host->clientData);
}

// ---- Page set-up ----

void PageSetup(ASStm stream, ASInt32 pageIndex, ASInt32, PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  if (!host->procs.pageSetup && !host->pageSizeSwitch) return;
  PageFacts page{};
  if (!ReadPage(client->doc, pageIndex, &page)) return;
  if (host->procs.pageSetup) {
    NewlineAndFlush(stream);
    // A host with its own pageSetup takes over the page size completely: no setpagedevice line is
    // written, and lastWidth and lastHeight stay untouched.
    host->procs.pageSetup(pageIndex, page.rotation, page.mediaFloats, page.boxFloats,
                          host->clientData);
    return;
  }
  ASInt32 width = page.width;
  ASInt32 height = page.height;
  if (Sideways(page.rotation)) std::swap(width, height);
  // Pages that repeat the last size write nothing. A 612 by 792 box turned 90 degrees asks for 792
  // by 612, so it does count as a change after an upright page with the same box.
  if (width == host->lastWidth && height == host->lastHeight) return;
  // setpagedevice is not permitted in an EPS file, so the request is left out, though the size is
  // still recorded below.
  if (!client->params->eps) {
    ASStmPrintf(stream, "<</PageSize [%d %d]>> setpagedevice\n", width, height);
  }
  host->lastWidth = width;
  host->lastHeight = height;
}

// ---- Page begin and placement ----

void PlacePage(ASStm stream, ASInt32 pageIndex, const PageFacts& page, PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  PDPrintParams* params = client->params;
  double q = 1;
  if (params->scalePercent > 0 && params->scalePercent != 100 && !params->fitFlag) {
    q = params->scalePercent / 100.0;
  }
  // The placement procedure below turns the page by its rotation; an EPS page matrix written
  // before it would turn the page twice.

  bool clipped = params->placementOptionA != 0;
  ASFixedRect inUse = page.box;
  if (ASFixedRect* clip = params->mediaRect) {
    if (host->procs.clip) {
      // Four values of -1 mean the host wants no clip on this page, which is also the outcome when
      // it writes nothing. The page box is then used and clipped keeps its value. Either way the
      // result is stored through params->mediaRect, so it replaces the rectangle left by the
      // previous page.
      float left = -1, bottom = -1, right = -1, top = -1;
      host->procs.clip(pageIndex, &left, &bottom, &right, &top);
      if (left == -1 && bottom == -1 && right == -1 && top == -1) {
        *clip = page.box;
      } else {
        *clip = {ASFloatToFixed(left), ASFloatToFixed(top), ASFloatToFixed(right),
                 ASFloatToFixed(bottom)};
        clipped = true;
      }
    } else {
      clipped = true;
    }
    inUse = *clip;
  }
  // An inverted rectangle puts no placement line in the output, and PageBegin still reports
  // success. The test is strict, so a rectangle of zero width or height goes on.
  if (inUse.right < inUse.left || inUse.top < inUse.bottom) return;

  // An EPS file is placed by its bounding box rather than on a sheet: the box stays where the
  // header puts it (turned about its lower left corner), and it gets no paper, which the
  // placement procedure would otherwise turn sideways boxes to fit.
  const ASFixedRect& placed = host->pageSizeSwitch && !params->eps && !params->fitFlag &&
                                      !params->placementOptionB && !clipped
                                  ? page.media
                                  : inUse;
  const double u = page.userUnit;
  double originX = 0, originY = 0;
  if (params->eps) {
    originX = ASFixedToDouble(placed.left) * u;
    originY = ASFixedToDouble(placed.bottom) * u;
  }
  double paperWidth = 0, paperHeight = 0;
  if (!host->pageSizeSwitch && !params->eps) {
    if (host->lastWidth && host->lastHeight) {
      paperWidth = host->lastWidth;
      paperHeight = host->lastHeight;
    } else {
      paperWidth = ASFixedToDouble(page.media.right) - ASFixedToDouble(page.media.left);
      paperHeight = ASFixedToDouble(page.media.top) - ASFixedToDouble(page.media.bottom);
      if (Sideways(page.rotation)) std::swap(paperWidth, paperHeight);
    }
    // The scale operator written next also acts on the paper, so the size is divided by q to
    // cancel it: 612 points at 50 percent is passed as 1224 and scales back to 612.
    paperWidth /= q;
    paperHeight /= q;
  }
  if (q != 1) ASStmPrintf(stream, "%F %F scale\n", q, q);
  if (params->fitFlag) clipped = true;
  ASStmPrintf(stream,
              "%F %F %F %F %F %F %F %F %d %d %s %s %d PDF begin PDFVars begin PWPASR end end\n",
              originX, originY, paperWidth, paperHeight, ASFixedToDouble(placed.left) * u,
              ASFixedToDouble(placed.bottom) * u, ASFixedToDouble(placed.right) * u,
              ASFixedToDouble(placed.top) * u, params->fitFlag ? 1 : 0, 360 - page.rotation,
              params->placementOptionB ? "true" : "false", clipped ? "true" : "false", 1);
}

ASInt32 PageBegin(ASStm stream, ASInt32 pageIndex, PDPrintClient* client) {
  SorvexPrintHostBlock* host = Host(client);
  PageFacts page{};
  if (!ReadPage(client->doc, pageIndex, &page)) return 0;
  // A raise in either branch ends as a return of 0, the same answer as for a page that cannot be
  // read.
  ASErrorCode code = ASCatchToCode([&] {
    if (host->procs.pageBegin) {
      NewlineAndFlush(stream);
      host->procs.pageBegin(pageIndex, page.rotation, page.mediaFloats, page.boxFloats,
                            host->clientData);
    } else {
      PlacePage(stream, pageIndex, page, client);
    }
  });
  return code == 0 ? 1 : 0;
}

// ---- Resources ----

ASFileSys HostResourceFileSys() {
  const SorvexResourceDirs* dirs = FrameStoredResourceDirs();
  if (!dirs || !dirs->locate) return nullptr;
  void* fileSys = nullptr;
  void* path = nullptr;
  dirs->locate("", &fileSys, &path, dirs->clientData);
  return static_cast<ASFileSys>(fileSys);
}

}  // namespace

void ConvertPrintClientInit(PDPrintClient* client, PDDoc doc, PDPrintParams* params,
                            SorvexPrintHostBlock* host, PSFontDownloadState* fontState) {
  // Clearing the record makes a hook that is not set below read as null. The client only borrows
  // doc, params, host and fontState, so they must outlive it.
  memset(client, 0, sizeof(*client));
  client->size = sizeof(*client);
  client->doc = doc;
  client->params = params;
  const SorvexPrintProcs& procs = host->procs;
  if (procs.jobStart) client->setupEnd = JobStartNotice;
  // The slots and the functions are named one step apart: the pageBegin slot runs PageSetup, which
  // deals with the paper size, and the pagePlacement slot runs PageBegin, which places the page.
  client->pageBegin = PageSetup;
  client->pagePlacement = PageBegin;
  if (procs.notice5) client->pageSetupEnd = ValueNotice<&SorvexPrintProcs::notice5>;
  if (procs.notice6) client->pageEnd = ValueNotice<&SorvexPrintProcs::notice6>;
  client->jobEnd = JobEndNotice;
  client->encodingKind = EncodingKind;
  client->isCancelled = IsCancelled;
  client->cancelled = Cancelled;
  client->writeProc = Write;
  client->fontCheck = ConvertFontCheck;
  client->downloadFont = PSClientDownloadFont;
  client->hostResourceFileSys = HostResourceFileSys;
  client->releaseFont = PSClientReleaseFont;
  client->fontProcSets = PSClientFontProcSets;
  client->mapShowString = PSClientMapShowString;
  client->cjkFontResource = PSClientCJKFontResource;
  client->clearIncrGlyphLists = PSClientClearIncrGlyphLists;
  if (procs.query7) client->opiProc = Query7;
  if (procs.query8) client->hostProc = Query8;
  client->clientData = host;
  client->fontState = fontState;
}
