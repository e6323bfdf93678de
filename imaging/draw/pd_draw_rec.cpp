// Draw records: making one over a content owner, a page's acquisition and release of its record,
// the record's boxes, the rotation matrix and the reset of a page's drawing.
#include <algorithm>

#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "frame/core/core_globals.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ip_drawing_purges.h"
#include "imaging/machine/ip_drawing_context.h"
#include "support/core/as_errors.h"

namespace {

// Page boxes may have their corners in either order, so each axis is sorted while converting from
// 16.16. A box with left 612 and right 0 comes out with 0 as its low x and 612 as its high x.
ASRealRect RealBox(const ASFixedRect& box) {
  const float l = ASFixedToFloat(box.left), r = ASFixedToFloat(box.right);
  const float t = ASFixedToFloat(box.top), b = ASFixedToFloat(box.bottom);
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// The machine a record keeps: a default drawing context and the colour set-up done.
IPMachine* NewRecordMachine(const SmartPointer<IPParser>& parser, CosObj contentOwner,
                            CosObj resourceOwner) {
  SmartPointer<DrawingContext> drawing(new DrawingContext());
  return new IPMachine(parser, drawing, contentOwner, resourceOwner, SmartPointer<PageFontInfo>(),
                       nullptr, 0, 0);
}

// Also used for a half-built record, whose machine may still be null. The field is cleared first,
// so the record never points to a machine being destroyed.
void FreeRecord(PDDrawRec* record) {
  IPMachine* machine = record->machine;
  record->machine = nullptr;
  delete machine;
  delete record;
}

// Only null or an array of length 0 counts as empty. A stream counts as content whatever its
// length, and so does an array of empty streams.
bool ContentsEmpty(CosObj pageDict) {
  const CosObj contents = CosDictGet(pageDict, ASAtomFromString("Contents"));
  const CosType type = CosObjGetType(contents);
  return type == CosNull || (type == CosArray && CosArrayLength(contents) == 0);
}

// The flags are set before reporting, so the page stays marked even if the report raises. Such a
// raise is caught here, which lets the caller raise the original code afterwards.
void BuildFailed(PDPage page, ASErrorCode code) {
  page->flags |= kPDPageDrawFailed | kPDPageNoContent;
  char text[256] = {};
  if (ASGetErrorString(code, text, sizeof text) <= 0) text[0] = 0;
  ASCatchToCode([&] { PDDocReportDrawWarning(page->doc, code, text); });
}

}  // namespace

PDDrawRec* PDDrawRecNew(PDDoc doc, CosObj contentOwner, CosObj resourceOwner,
                        const ASRealRect* cropBox, const ASRealRect* mediaBox, ASUns16 failed,
                        ASUns16 wantMachine) {
  auto* record = new PDDrawRec();
  try {
    ASExceptionScope frame;
    record->parser = SmartPointer<IPParser>(
        new IPParser(PDDocGetCosDoc(doc), PDDocGetResourcesRec(doc), contentOwner));
    if (wantMachine) record->machine = NewRecordMachine(record->parser, contentOwner, resourceOwner);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    // The use count is still 0 here, so PDPageReleaseDrawRec would raise instead of freeing. The
    // error code is read first and raised only once the record is gone.
    FreeRecord(record);
    ASRaise(code);
  }
  record->doc = doc;
  record->resourceOwner = resourceOwner;
  record->cropBox = cropBox ? *cropBox : kIPUnboundedRect;
  record->mediaBox = mediaBox ? *mediaBox : kIPUnboundedRect;
  record->contentBounds = record->cropBox;
  record->failed = failed;
  // This single use belongs to the caller.
  record->useCount = 1;
  return record;
}

void PDPageReleaseDrawRec(PDDrawRec* record) {
  if (!record) return;
  // Tested before the decrement so that the count never goes below zero. A page's record goes from
  // 2 to 1 when a drawing ends and is freed at 0. The page's pointer is not cleared here, so
  // whoever drops the page's own use must clear it.
  if (record->useCount < 1) ASRaise(kPDErrUnlockedRelease);
  if (--record->useCount == 0) FreeRecord(record);
}

PDDrawRec* PDPageAcquireDrawRec(PDPage page, ASUns16 wantMachine) {
  const CosObj pageDict = PDPageGetCosObj(page);
  try {
    ASExceptionScope frame;
    if (ContentsEmpty(pageDict)) page->flags |= kPDPageNoContent;
  } catch (...) {
    // Unreadable contents normally just mark the page as failed, and acquisition goes on. The
    // thread's raiseCaughtErrors setting passes the error to the caller instead.
    if (const CoreThreadGlobals* g = CoreGetThreadGlobals(); g && g->raiseCaughtErrors) throw;
    page->flags |= kPDPageDrawFailed | kPDPageNoContent;
  }
  auto* own = static_cast<PDDrawRec*>(page->drawRec);
  // A failure left on the record by an earlier drawing is carried to the page's flags, and from
  // there to whichever record is returned.
  if (own && own->failed) page->flags |= kPDPageDrawFailed;
  const ASUns16 noContent = (page->flags & (kPDPageDrawFailed | kPDPageNoContent)) != 0;

  PDDrawRec* record = nullptr;
  // A count of 1 means that only the page holds the record, so it can be lent out. A machine is
  // added only when first wanted and then stays with the record for later drawings.
  if (own && own->useCount == 1) {
    if (wantMachine && !own->machine)
      own->machine = NewRecordMachine(own->parser, pageDict, CosNewNull());
    ++own->useCount;
    record = own;
  } else {
    ASFixedRect crop, media;
    PDPageGetCropBox(page, &crop);
    PDPageGetMediaBox(page, &media);
    const ASRealRect cropBox = RealBox(crop), mediaBox = RealBox(media);
    try {
      ASExceptionScope frame;
      record = PDDrawRecNew(page->doc, pageDict, CosNewNull(), &cropBox, &mediaBox, noContent,
                            wantMachine);
    } catch (...) {
      const ASErrorCode code = ASErrorFromCurrentException();
      BuildFailed(page, code);
      ASRaise(code);
    }
    // The page's first record gets two uses, one for the page and one for the caller. When the
    // page's own record was busy, the fresh one keeps its count of 1 and is not stored, so the
    // caller's release frees it.
    if (!own) {
      page->drawRec = record;
      record->useCount = 2;
    }
  }
  // This replaces the value given to PDDrawRecNew: a page that merely has no content ends with 0,
  // and only kPDPageDrawFailed leaves 1.
  record->failed = (page->flags & kPDPageDrawFailed) ? 1 : 0;
  record->pageWord = page->drawWord;
  return record;
}

void PDPageUpdateDrawRecBoxes(PDPage page) {
  PDPageLoadBoxes(page);
  auto* record = static_cast<PDDrawRec*>(page->drawRec);
  if (!record) return;
  ASFixedRect crop, media;
  PDPageGetCropBox(page, &crop);
  PDPageGetMediaBox(page, &media);
  record->cropBox = RealBox(crop);
  record->mediaBox = RealBox(media);
  // Bounds measured by an earlier drawing do not fit the new boxes, so they start again from the
  // crop box.
  record->contentBounds = record->cropBox;
}

// Entries are in the order a, b, c, d, h, v. For 90 degrees, the point (1, 0) goes to (0, 1) and
// (0, 1) goes to (-1, 0). Callers should set the matrix beforehand if the rotation may be
// something else.
void PDPageGetRotationMatrix(PDPage page, ASFixedMatrix* matrix) {
  constexpr ASFixed one = 0x10000;
  switch (PDPageGetRotate(page)) {
    case 0: *matrix = {one, 0, 0, one, 0, 0}; break;
    case 90: *matrix = {0, one, -one, 0, 0, 0}; break;
    case 180: *matrix = {-one, 0, 0, -one, 0, 0}; break;
    case 270: *matrix = {0, -one, one, 0, 0, 0}; break;
    default: break;
  }
}

void PDPageResetDrawRec(PDPage page) {
  const auto* record = static_cast<PDDrawRec*>(page->drawRec);
  // Any count other than 1 means a drawing still uses the record, so it must not be dropped under
  // it. A page without a record takes the dropping path too.
  if (record && record->useCount != 1)
    PDPageUpdateDrawRecBoxes(page);
  else
    PDPageDropDrawing(page);
}
