// The page-level resource walk over the object layer's walker, and the choice of an image's
// printing alternate.
#include "document/pd_page_resources.h"

#include <atomic>

#include "document/pd_neighbours.h"
#include "document/pd_page_resources_private.h"
#include "document/pd_transparency.h"
#include "support/core/as_thread.h"

namespace {

// Unset, the annotation calls go to the annotation layer's slots of the document's neighbours.
const PDResourceWalkProcs kDefaultProcs = {
    [](PDAnnot annot) { return PDAnnots().handlerAllowsPrint(annot); },
    [](PDAnnot annot, ASInt32 mode, CosObj* appearance) {
      return PDAnnots().getDrawAppearance(annot, mode, appearance);
    },
    [](PDAnnot annot, CosObj* stream, ASAtom key) {
      return PDAnnots().getAppearanceStream(annot, stream, key);
    },
    nullptr, nullptr};
// Holds the caller's pointer, not a copy, so a table given to PDResourceWalkSetProcs must stay
// alive and unchanged for as long as it is in force.
std::atomic<const PDResourceWalkProcs*> gProcs{&kDefaultProcs};

}  // namespace

void PDResourceWalkSetProcs(const PDResourceWalkProcs* procs) {
  gProcs.store(procs ? procs : &kDefaultProcs);
}

const PDResourceWalkProcs& PDResourceWalkGetProcs() { return *gProcs.load(); }

// ---- Small readers shared by the walks ----

bool PDResIsDictLike(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  return kind == CosDict || kind == CosStream;
}

CosObj PDResGet(CosObj dict, const char* key) {
  return PDResIsDictLike(dict) ? CosDictGetByString(dict, key) : CosNewNull();
}

bool PDResNameIs(CosObj obj, const char* text) {
  return CosObjGetType(obj) == CosName && CosNameValueAsString(obj) == text;
}

// Only an integer object counts: a real such as 4.0 gives the fallback, so annotation flags
// written that way read as 0 in OnAnnot.
ASInt32 PDResIntOr(CosObj obj, ASInt32 fallback) {
  const CosType kind = CosObjGetType(obj);
  return kind == CosInteger ? CosIntegerValue(obj) : fallback;
}

// ---- ResourceEnumerator ----

ResourceEnumerator::ResourceEnumerator(ASBool all, ASBool printable, ASUns32 opts)
    : allAnnots(all ? 1 : 0), printableOnly(printable ? 1 : 0), options(opts) {}

// For example, bits 6 (binary 0110) gives all annotations off, printable only on and options 1,
// which is kPDResEnumWidgetsOnly.
ResourceEnumerator::ResourceEnumerator(ASUns32 bits)
    : ResourceEnumerator(bits & 1, (bits >> 1) & 1, (bits >> 2) & 3) {}

// The list is rebuilt on each call because xobjects and options are public and may change between
// calls. At its longest it holds four fixed names, XObject, Font and Properties, which exactly
// fills the seven slots of categories_; a further category needs a larger array.
const ASAtom* ResourceEnumerator::GetCategories(ASInt32* count) {
  ASInt32 n = 0;
  for (const char* name : {"ExtGState", "ColorSpace", "Pattern", "Shading"})
    categories_[n++] = ASAtomFromString(name);
  // Fonts depend on this flag too: with XObjects off, Font is left out whatever the options say.
  if (xobjects) {
    categories_[n++] = ASAtomFromString("XObject");
    if (!(options & kPDResEnumNoFonts)) categories_[n++] = ASAtomFromString("Font");
  }
  categories_[n++] = ASAtomFromString("Properties");
  if (count) *count = n;
  return categories_;
}

ASBool ResourceEnumerator::OnResourceEntry(CosObj key, CosObj value, ASAtom category,
                                           CosObj container) {
  // With XObjects off the entry is passed over without ending the walk: 1 goes on to the next
  // entry, and 0 is returned only when stop is already set.
  if (!xobjects && category == ASAtomFromString("XObject")) return stop ? 0 : 1;
  return CosResourceEnumerator::OnResourceEntry(key, value, category, container);
}

bool ResourceEnumerator::TakeImage(CosObj image) {
  if (!xobjects || WasVisited(image)) return false;
  if (printableOnly) {
    CosObj alternate;
    if (PDImageHasPrintAlternate(image, &alternate)) {
      // Marked by hand, since returning false keeps the caller from visiting this image. It must
      // happen before the alternate is walked, so that alternates leading back to this image end
      // at the WasVisited test above.
      MarkVisited(image);
      // A virtual call, so a derived class's OnImage sees the alternate as well, and the alternate
      // passes through TakeImage with its own visited check.
      OnImage(alternate);
      return false;
    }
  }
  return true;
}

void ResourceEnumerator::OnImage(CosObj image) {
  if (TakeImage(image)) CosResourceEnumerator::OnImage(image);
}

void ResourceEnumerator::OnForm(CosObj form) {
  if (xobjects) CosResourceEnumerator::OnForm(form);
}

// Filters the annotation first, then hands its appearance streams to OnForm. Printing takes the
// one appearance that would be drawn; otherwise the normal, rollover and down appearances are each
// walked.
void ResourceEnumerator::OnAnnot(CosObj annot) {
  if (!allAnnots && !printableOnly) return;
  if (!Enter(annot)) return;
  if (CosObjGetType(annot) != CosDict) return;  // a null or broken entry of Annots
  const ASInt32 flags = PDResIntOr(PDResGet(annot, "F"), 0);
  if (flags & kPDAnnotHidden) return;
  const CosObj subtype = PDResGet(annot, "Subtype");
  const bool widget = PDResNameIs(subtype, "Widget");
  // Reached with allAnnots off only when printableOnly is on, and then just form fields' widgets
  // are walked.
  if (!allAnnots && !widget) return;
  const PDResourceWalkProcs& procs = PDResourceWalkGetProcs();
  if (printableOnly) {
    ASInt32 mode;
    if (options & kPDResEnumWidgetsOnly) {
      // Here the Print flag is required without exception, unlike the branch below, which lets a
      // Popup through without it.
      if (!widget || !procs.annotHandlerAllowsPrint(annot) || !(flags & kPDAnnotPrint)) return;
      mode = 2;
    } else {
      if (!procs.annotHandlerAllowsPrint(annot)) return;
      // Flags are a bit set: a value of 4 has Print and passes, while 0 passes only for a Popup.
      if (!(flags & kPDAnnotPrint) && !PDResNameIs(subtype, "Popup")) return;
      mode = 1;
    }
    CosObj appearance = CosNewNull();
    if (procs.annotGetDrawAppearance(annot, mode, &appearance) && !CosObjIsNull(appearance))
      OnForm(appearance);
    return;
  }
  // NoView is tested only on this path, so an annotation hidden on screen can still be walked for
  // printing.
  if (flags & kPDAnnotNoView) return;
  for (const char* key : {"N", "R", "D"}) {
    CosObj stream = CosNewNull();
    if (procs.annotGetAppearanceStream(annot, &stream, ASAtomFromString(key)) &&
        !CosObjIsNull(stream)) {
      OnForm(stream);
      // OnForm may have set stop, and the remaining appearances must then not be walked.
      if (stop) return;
    }
  }
}

// ---- Printing alternates ----

namespace {

constexpr ASUns32 kSelectAlternateSelector = 345;

// The replacement of the PDModel entry, looked up once per thread context.
struct ReplacementCache {
  const ASThreadContext* context = nullptr;
  ASUns32 serial = 0;
  PDImageSelectAlternateProc proc = nullptr;
};
// One cache per thread, so no lock is needed. The serial is kept beside the pointer because a new
// context could have the address of an earlier one.
thread_local ReplacementCache tReplacement;

PDImageSelectAlternateProc Replacement() {
  const ASThreadContext* context = ASGetThreadContext();
  if (tReplacement.context != context || (context && tReplacement.serial != context->serial)) {
    // The cache is filled with a null entry before the lookup. If the lookup fails, ASCatchToCode
    // keeps the error from the caller and the built-in choice stays in use for this context
    // without another try.
    tReplacement = ReplacementCache{context, context ? context->serial : 0, nullptr};
    ASCatchToCode([] {
      ASFuncTable table = ASFuncTableGet(ASAtomFromString("PDModel"), 0);
      // An entry that was not replaced is left as null, which lets PDSelectXObjectToDrawReplaced
      // tell a client's choice from the built-in one.
      if (table && ASFuncTableWasReplaced(table, kSelectAlternateSelector))
        tReplacement.proc = reinterpret_cast<PDImageSelectAlternateProc>(
            ASFuncTableGetEntry(table, kSelectAlternateSelector));
    });
  }
  return tReplacement.proc;
}

// The built-in choice, published at the selector, so a replacement that calls on the entry it
// replaced does not come back to itself.
CosObj SelectAlternateBuiltIn(CosObj image, ASBool forPrinting, ASInt32, void*, ASBool* sameImage) {
  if (sameImage) *sameImage = 1;
  if (!forPrinting) return image;
  const CosObj alternates = PDResGet(image, "Alternates");
  if (CosObjGetType(alternates) != CosArray) return image;
  const ASInt32 count = CosArrayLength(alternates);
  // Unmarked elements and those marked false are skipped, but a malformed one ends the search with
  // the original image. Given three dictionaries, the first without DefaultForPrinting, the second
  // false and the third true, the third one's Image is chosen; were the first not a dictionary,
  // the original would be returned at once.
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj element = CosArrayGet(alternates, i);
    if (CosObjGetType(element) != CosDict) return image;
    const CosObj marked = CosDictGetByString(element, "DefaultForPrinting");
    if (CosObjIsNull(marked)) continue;
    if (CosObjGetType(marked) != CosBoolean) return image;
    if (!CosBooleanValue(marked)) continue;
    const CosObj chosen = CosDictGetByString(element, "Image");
    if (CosObjGetType(chosen) != CosStream) return image;
    if (CosObjGetType(CosDictGetByString(chosen, "Subtype")) != CosName) return image;
    // Cleared only after every check on the chosen stream has passed, so each earlier return
    // leaves it at 1.
    if (sameImage) *sameImage = 0;
    return chosen;
  }
  return image;
}

}  // namespace

CosObj PDImageSelectAlternate(CosObj image, ASBool forPrinting, ASInt32 arg3, void* arg4,
                              ASBool* sameImage) {
  // Set before a replacement runs, so one that never writes the flag still reports the image as
  // unchanged.
  if (sameImage) *sameImage = 1;
  if (PDImageSelectAlternateProc replaced = Replacement())
    return replaced(image, forPrinting, arg3, arg4, sameImage);
  return SelectAlternateBuiltIn(image, forPrinting, arg3, arg4, sameImage);
}

CosObj PDSelectXObjectToDraw(CosObj xobject, ASBool printMode, void* machine, ASBool* flag) {
  return PDImageSelectAlternate(xobject, printMode, 0, machine, flag);
}

ASBool PDSelectXObjectToDrawReplaced() { return Replacement() != nullptr; }

ASBool PDImageHasPrintAlternate(CosObj image, CosObj* alternate) {
  ASBool same = 1;
  const CosObj chosen = PDImageSelectAlternate(image, 1, 0, nullptr, &same);
  // Either sign is enough to mean no alternate: the flag still at 1, or the same object handed
  // back. *alternate is not written in that case.
  if (same || chosen == image) return 0;
  if (alternate) *alternate = chosen;
  return 1;
}

namespace {
std::atomic<PDResTreeWalkPageRangeProc> gResTreeWalk{nullptr};
}  // namespace

void PDSetResTreeWalkPageRange(PDResTreeWalkPageRangeProc proc) { gResTreeWalk.store(proc); }

ASFuncTableProc PDPageResourcesPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case kSelectAlternateSelector:
      return ASFuncTableProcOf(&SelectAlternateBuiltIn);
    case 377:
      return ASFuncTableProcOf(&PDPageHasTransparency);
    case 312:
      // Read at the time of the call, so the answer is null until PDSetResTreeWalkPageRange has
      // been given a function.
      return reinterpret_cast<ASFuncTableProc>(gResTreeWalk.load());
    default:
      return nullptr;
  }
}
