// The fonts of a page range, each reported once, with a note of the fonts that also serve the
// interactive form.
#include "fonts/model/pd_doc_walk_fonts.h"

#include <cstddef>
#include <set>

#include "document/pd_catalog.h"
#include "document/pd_doc_walk.h"
#include "document/pd_outline_private.h"
#include "document/pd_page.h"
#include "fonts/model/pd_font.h"
#include "postscript/port/doc_resources.h"
#include "support/text/as_progress.h"

using pd_outline::Atom;

namespace {

// Reports the fonts of a document to a client procedure, either those used on a page range or
// those in its font records. The range walk first gathers the form's font dictionaries and clears
// the visited flag on the document's font records, then has the installed page procedure feed each
// page's fonts to Visit. Visit drops fonts already flagged and passes on the rest with the form
// note. PDDocSetFontWalkProcs must have supplied the page procedure before a range walk; the
// record walk does not need it.
constexpr ASUns32 kFontVisited = 0x10;

PDDocFontWalkProcs gProcs{};

using FontSet = std::set<CosObj, CosObjLess>;

void AddFontsOf(CosObj holder, FontSet& fonts) {
  CosObj dr = CosObjGetType(holder) == CosDict ? CosDictGet(holder, Atom("DR")) : CosNewNull();
  CosObj fontDict = CosObjGetType(dr) == CosDict ? CosDictGet(dr, Atom("Font")) : CosNewNull();
  if (CosObjGetType(fontDict) != CosDict) return;
  CosObjEnum(
      fontDict,
      [](CosObj, CosObj value, void* data) -> ASBool {
        if (CosObjGetType(value) == CosDict) static_cast<FontSet*>(data)->insert(value);
        return true;
      },
      &fonts);
}

// Fields and their Kids, each once.
void AddFieldFonts(CosObj fields, FontSet& fonts, pd_outline::VisitedSet& seen) {
  // Both arrays and fields go into seen, so Kids that are shared or lead back to a parent are
  // entered once and the recursion ends.
  if (CosObjGetType(fields) != CosArray || !seen.Insert(fields)) return;
  for (ASInt32 i = 0; i < CosArrayLength(fields); ++i) {
    CosObj field = CosArrayGet(fields, i);
    if (CosObjGetType(field) != CosDict || !seen.Insert(field)) continue;
    AddFontsOf(field, fonts);
    AddFieldFonts(CosDictGet(field, Atom("Kids")), fonts, seen);
  }
}

FontSet FormFonts(PDDoc doc) {
  FontSet fonts;
  CosObj form = PDDocGetFormDict(doc);
  if (CosObjGetType(form) != CosDict) return fonts;
  AddFontsOf(form, fonts);
  pd_outline::VisitedSet seen;
  AddFieldFonts(CosDictGet(form, Atom("Fields")), fonts, seen);
  return fonts;
}

// A monitor member is called only when the client's record reaches it.
bool Reaches(const ASProgressMonitorRec* monitor, size_t offset) {
  return monitor && monitor->size >= offset + sizeof(void*);
}
// The size test must come first: it keeps the member from being read beyond the end of a shorter
// client record.
#define LARK_MONITOR_HAS(m, member) \
  (Reaches(m, offsetof(ASProgressMonitorRec, member)) && (m)->member)

struct Walk {
  PDDocRangeFontProc proc;
  void* clientData;
  const FontSet* formFonts;
  bool stopped;
};

ASBool Visit(PDFont font, void* data) {
  auto* walk = static_cast<Walk*>(data);
  // Keeps the client from being called again should the page procedure go on after a false answer.
  // The page loop tests the same member.
  if (walk->stopped) return false;
  if (!font || (font->flags & kFontVisited)) return true;
  // The form's fonts are matched by font dictionary, not by name.
  PDFontEnumInfoRec info{0, static_cast<ASBool>(walk->formFonts->count(font->fontDict) != 0)};
  if (!walk->proc(font, &info, walk->clientData)) {
    walk->stopped = true;
    return false;
  }
  font->flags |= kFontVisited;
  return true;
}

}  // namespace

void PDDocSetFontWalkProcs(const PDDocFontWalkProcs* procs) {
  // The table is copied, so the caller's record need not outlive the call.
  gProcs = procs ? *procs : PDDocFontWalkProcs{};
}

void PDDocEnumFontsInRange(PDDoc doc, ASInt32 first, ASInt32 last, PDDocRangeFontProc proc,
                           void* clientData, const ASProgressMonitorRec* monitor,
                           void* monitorData) {
  const FontSet formFonts = FormFonts(PDDocValidate(doc));
  ASInt32 count = 0;
  PDDocNormalizePageRange(doc, &first, &last, &count);
  // A single page is walked without any monitor calls.
  const bool monitored = first < last && monitor;
  if (monitored && LARK_MONITOR_HAS(monitor, beginOperation)) monitor->beginOperation(monitorData);
  // Pages 3 to 7 give a duration of 5, with progress values 0 to 4.
  if (monitored && LARK_MONITOR_HAS(monitor, setDuration))
    monitor->setDuration(last - first + 1, monitorData);
  // Errors, including a null procedure or an unfilled table, are held until endOperation has been
  // called, so a begun operation is also ended on failure.
  const ASErrorCode error = ASCatchToCode([&] {
    if (!proc) ASRaise(kASErrBadParm);
    DocResourcesRec* resources = PDDocGetResourcesRec(doc);
    // The flags stay on the font records after a walk; without this reset, fonts reported last
    // time would be skipped.
    for (ASInt32 i = 0; i < resources->FontCount(); ++i)
      if (PDFont font = DocResourcesRecGetFont(resources, i)) font->flags &= ~kFontVisited;
    if (!gProcs.pageEnumFonts) ASRaise(kASErrGeneral);
    Walk walk{proc, clientData, &formFonts, false};
    for (ASInt32 index = first; index <= last && !walk.stopped; ++index) {
      if (monitored && LARK_MONITOR_HAS(monitor, setCurrValue))
        monitor->setCurrValue(index - first, monitorData);
      PDPageRef page(doc, index);
      gProcs.pageEnumFonts(page.Get(), &Visit, &walk);
    }
  });
  if (monitored && LARK_MONITOR_HAS(monitor, endOperation)) monitor->endOperation(monitorData);
  if (error) ASRaise(error);
}

void PDDocEnumFontsInPageRange(PDDoc doc, ASInt32 first, ASInt32 last, PDDocRangeFontProc proc,
                               void* clientData, const ASProgressMonitorRec* monitor,
                               void* monitorData) {
  PDDocEnumFontsInRange(doc, first, last, proc, clientData, monitor, monitorData);
}

void PDDocEnumFontsRange(PDDoc doc, ASInt32 first, ASInt32 last,
                         ASBool (*proc)(PDFontRec* font, void* clientData), void* clientData,
                         ASUns32) {
  struct Plain {
    ASBool (*proc)(PDFontRec*, void*);
    void* clientData;
  } plain{proc, clientData};
  // Checked here because the range walk sees only the forwarding procedure, which is never null.
  if (!proc) ASRaise(kASErrBadParm);
  auto forward = [](PDFontRec* font, PDFontEnumInfoRec*, void* data) -> ASBool {
    auto* p = static_cast<Plain*>(data);
    return p->proc(font, p->clientData);
  };
  PDDocEnumFontsInRange(doc, first, last, forward, &plain, nullptr, nullptr);
}

void PDDocEnumFonts(PDDoc doc, PDDocFontEnumProc proc, void* clientData) {
  DocResourcesRec* resources = PDDocGetResourcesRec(PDDocValidate(doc));
  // Goes through the records without looking at pages, so a font that no page uses is reported
  // too. The count is read anew each time round, since the procedure may change it.
  for (ASInt32 i = 0; i < resources->FontCount(); ++i) {
    PDFont font = DocResourcesRecGetFont(resources, i);
    if (!font) continue;
    const ASAtom subtype = PDFontGetSubtype(font);
    if (subtype == Atom("CIDFontType0") || subtype == Atom("CIDFontType2")) continue;
    if (!proc(font, 0, clientData)) return;
  }
}

void PDDocEnumFontRecords(PDDoc doc, PDDocFontEnumProc proc, void* clientData) {
  PDDocEnumFonts(doc, proc, clientData);
}
