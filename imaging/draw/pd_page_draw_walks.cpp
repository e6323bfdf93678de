// Walks of a page and its annotation appearances through null ports, for callers that only want
// the content machine's callbacks (text extraction, font collection, hit testing), and the page
// layer's drawing into display lists.
#include <algorithm>
#include <cmath>

#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_annot_entries.h"
#include "document/pd_page_blending_cs.h"
#include "document/pd_page_utils.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/draw/pd_page_draw_annots_private.h"
#include "imaging/ie_res_cache.h"
#include "support/core/as_errors.h"

namespace {

using pd_page_draw::AnnotVisible;
using pd_page_draw::HeldOCContext;

ASAtom Key(const char* text) { return ASAtomFromString(text); }
// Bit value 2 in an annotation's flags is Hidden in PDF, so one test with this mask tells whether
// the annotation is left out.
constexpr ASInt32 kAnnotHidden = 0x2;
// 1.0 in 16.16 fixed point, passed as the neutral value wherever a draw call takes a fixed factor.
constexpr ASFixed kOne = 0x10000;

// The page and its annotations into a new null port with fresh pre-draw lists.
void WalkIntoNullPort(PDPage page, ASUns32 drawFlags, IPMachineClientProc operatorProc,
                      void* operatorData, PDOCContext context, ASInt32 keep, ASUns16 byLayer) {
  // Both lists are locals handed over by address, so they last for exactly this one draw call and
  // are not shared between walks.
  const PDPreDrawList pageList = PDNewPreDrawList();
  const PDPreDrawList annotList = PDNewPreDrawList();
  // The null arguments stand for no group, no update rectangle, no cancel procedure and no element
  // callback, so only operatorProc can report anything. The two closing zeros are the page width
  // and height.
  PDPageDrawWithAnnots(page, PDNewNullPort(), nullptr, kOne, nullptr, drawFlags, nullptr, nullptr,
                       nullptr, nullptr, operatorProc, operatorData, context, keep, byLayer,
                       &pageList, &annotList, 1, 0, 0);
}

// Gate for the content half of PDPageWalkElements. A page whose resources name neither fonts nor
// XObjects, for example one that only paints paths, is passed over there. The type is tested
// first, so the key lookups only run on a real dictionary.
bool HasFontsOrXObjects(PDPage page) {
  const CosObj resources = PDPageGetResources(page);
  return CosObjGetType(resources) == CosDict &&
         (CosDictKnown(resources, Key("Font")) || CosDictKnown(resources, Key("XObject")));
}

// Takes the machine as an untyped pointer because it is registered as a callback in
// PDPageDrawAnnotsInstall. A null machine, or one without a current graphics state, yields an
// empty reference, so callers must test the result.
void ReadBlendingSpace(void* machine, CTesselContainerRef* out) {
  auto* m = static_cast<IPMachine*>(machine);
  *out = m && m->current ? m->current->blendingSpace : CTesselContainerRef();
}

}  // namespace

// Builds a list over a fresh in-memory stream. Failure is not raised: if the stream or its
// container comes out empty, the default-constructed list is returned, so a caller cannot tell
// from the call itself that set-up was incomplete.
PDPreDrawList PDNewPreDrawList() {
  PDPreDrawList list;
  TesselStreamRef stream = TesselNewMemoryStreamRef();
  if (stream.Empty()) return list;
  CTesselContainerRef over;
  over.Attach(stream.Get(), false);
  if (!over.Empty()) list.InitNew(over, false, false);
  return list;
}

void PDPageWalkWithOC(PDPage page, PDOCContext ocContext) {
  WalkIntoNullPort(page, 0, nullptr, nullptr, ocContext, 0, 1);
}

// The holder outlives the walk below, so the show-all context stays held until the drawing has
// returned.
void PDPageDrawToDisplayListPort(PDPage page) {
  HeldOCContext context(PDDocNewOCContextShowAll(PDPageGetDoc(page)));
  PDPageWalkWithOC(page, context.Get());
}

// Passes keep 0 and byLayer 1, the reverse of PDPageWalkWithClientOpsKeepOC; otherwise the two are
// the same. A null context is replaced by the document's own, so here null does not mean that
// everything is shown.
void PDPageWalkWithClientOps(PDPage page, ASUns32 drawFlags, IPMachineClientProc operatorProc,
                             void* operatorData, PDOCContext ocContext) {
  if (!ocContext) ocContext = PDDocGetOCContext(PDPageGetDoc(page));
  WalkIntoNullPort(page, drawFlags, operatorProc, operatorData, ocContext, 0, 1);
}

void PDPageWalkWithClientOpsKeepOC(PDPage page, ASUns32 drawFlags, IPMachineClientProc operatorProc,
                                   void* operatorData, PDOCContext ocContext) {
  if (!ocContext) ocContext = PDDocGetOCContext(PDPageGetDoc(page));
  WalkIntoNullPort(page, drawFlags, operatorProc, operatorData, ocContext, 1, 0);
}

// Walks page content first, then each annotation appearance. A what of 0 selects both halves; any
// other value is read as bits, so kPDWalkAppearances alone skips the content. Both halves share
// one show-all context, and both callbacks receive the same elementData.
void PDPageWalkElements(PDPage page, PDDrawElementProc elementProc, PDWalkElementData* elementData,
                        ASInt32 what, ASUns16 reportWarnings, IPMachineClientProc operatorProc,
                        ASUns32 drawFlags) {
  const PDDoc doc = PDPageGetDoc(page);
  HeldOCContext context(PDDocNewOCContextShowAll(doc));
  void* operatorData = operatorProc ? elementData : nullptr;
  // Without callbacks the walk only collects: the tree of the page's optional sections, kept
  // for the page in the document's optional-content record.
  const bool collecting = !elementProc && !operatorProc;
  // A walk for client operators numbers the sections too, so a client can name the one it is in.
  if (collecting || operatorProc) PDOCContextStartVisCache(context.Get());
  // Errors are turned into a code here so that the visibility cache below is saved only after a
  // walk that ran to its end.
  const ASErrorCode code = ASCatchToCode([&] {
    if ((what == 0 || (what & kPDWalkPageContent)) && HasFontsOrXObjects(page)) {
      const PDPreDrawList pageList = PDNewPreDrawList();
      const PDPreDrawList annotList = PDNewPreDrawList();
      // Page content is reported under the identity matrix. The annotation loop later overwrites
      // this field, so a client must read it during the callback and not keep it for afterwards.
      if (elementData) elementData->matrix = {1, 0, 0, 1, 0, 0};
      PDPageDrawWithAnnots(page, PDNewNullPort(), nullptr, kOne, nullptr, drawFlags, nullptr,
                           nullptr, elementProc, elementData, operatorProc, operatorData,
                           context.Get(), 1, 0, &pageList, &annotList, reportWarnings, 0, 0);
    }
    // This leaves only the lambda; the error check and the cache save after it still run for a
    // walk of page content alone.
    if (what != 0 && !(what & kPDWalkAppearances)) return;
    ASFixedRect media{};
    PDPageGetMediaBox(page, &media);
    // The clamp comes before the unsigned cast because a box with its edges swapped gives a
    // negative width, which would wrap to a huge number. A box from 0 to 595.28 gives 595, and one
    // from 612 to 0 gives 0.
    const auto width = static_cast<ASUns32>(
        std::max(0L, std::lround(ASFixedToFloat(media.right) - ASFixedToFloat(media.left))));
    const auto height = static_cast<ASUns32>(
        std::max(0L, std::lround(ASFixedToFloat(media.top) - ASFixedToFloat(media.bottom))));
    const auto rotation = static_cast<ASInt16>(PDPageGetRotate(page));
    const ASInt32 count = PDPageAnnotCount(page);
    for (ASInt32 i = 0; i < count; ++i) {
      const PDAnnot annot = PDPageAnnotAt(page, i);
      if (PDAnnotGetFlags(annot) & kAnnotHidden) continue;
      CosObj appearance = CosNewNull();
      // Annotations without a normal appearance have nothing to walk and are skipped without an
      // error.
      if (!PDAnnotGetNormalAppearance(annot, &appearance)) continue;
      if (!AnnotVisible(annot, context.Get())) continue;
      ASFixedRect rect{};
      PDAnnotGetPrintRect(annot, &rect, width, height);
      // A rectangle with no width or no height gives the appearance no area to be mapped onto, so
      // it is skipped before the matrix is computed.
      if (rect.left == rect.right || rect.top == rect.bottom) continue;
      ASRealMatrix matrix{};
      PDAnnotGetAppearanceMatrix(annot, appearance, 1.0f, rotation, &matrix, nullptr);
      // Has to be in place before the draw below, since the callbacks run during it and get this
      // same elementData.
      if (elementData) elementData->matrix = matrix;
      PDDrawRec* record = PDDrawRecNew(doc, appearance, CosDictGet(appearance, Key("Resources")),
                                       nullptr, nullptr, 0, 1);
      // The draw's error is held back so the record is released first. An error from the release
      // itself is swallowed, so the one that goes on is the draw's.
      const ASErrorCode drawn = ASCatchToCode([&] {
        PDDrawArgs args;
        args.port = PDNewNullPort();
        args.valueC = kOne;
        args.elementProc = elementProc;
        args.elementData = elementData;
        args.clientProc = operatorProc;
        args.clientData = operatorData;
        args.ocContext = context.Get();
        args.keepOCContext = 1;
        PDDrawResult result{};
        PDDrawRecDraw(record, &result, drawFlags, args, annot, 1);
      });
      ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
      // Raises into the outer catch, so the first failing appearance ends the walk and the later
      // annotations are not visited.
      if (drawn) ASRaise(drawn);
    }
  });
  if (code) ASRaise(code);
  if (collecting) PDOCContextSaveVisCacheForPage(context.Get(), page);
}

// With no operator callback, a null elementProc turns this into the collecting walk, which saves
// the section tree for the page.
void PDPageWalkElementsNoOps(PDPage page, PDDrawElementProc elementProc,
                             PDWalkElementData* elementData, ASInt32 what, ASUns16 reportWarnings) {
  PDPageWalkElements(page, elementProc, elementData, what, reportWarnings, nullptr);
}

// The current table is read, one entry replaced and the whole written back, so the other content
// procedures keep their values. Must run before anything relies on the display-list drawing or the
// blending-space reader.
void PDPageDrawAnnotsInstall() {
  PDPageContentProcs content = PDPageGetContentProcs();
  content.drawToDisplayListPort = PDPageDrawToDisplayListPort;
  PDPageSetContentProcs(&content);
  PDPageSetBlendingSpaceReader(ReadBlendingSpace);
  // A changed appearance must not be drawn from the resource cache.
  PDAnnotSetResCachePurgeProc(IEResCachePurgeDoc);
}
