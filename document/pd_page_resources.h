// The page-level resource walk: which annotations are walked and with which appearance, whether
// XObjects and fonts are walked, and the image a page prints in place of an image.
#pragma once

#include "cos/cos_resource_enum.h"
#include "document/pd_page.h"
#include "support/core/as_functable.h"

// An annotation is its Cos dictionary.
using PDAnnot = CosObj;

// Annotation flag bits.
constexpr ASInt32 kPDAnnotHidden = 0x2;
constexpr ASInt32 kPDAnnotPrint = 0x4;
constexpr ASInt32 kPDAnnotNoView = 0x20;

// Options of ResourceEnumerator.
constexpr ASUns32 kPDResEnumWidgetsOnly = 0x1;  // only Widgets count as printable
constexpr ASUns32 kPDResEnumNoFonts = 0x2;      // leave out the Font category

class ResourceEnumerator : public CosResourceEnumerator {
 public:
  ResourceEnumerator(ASBool allAnnots, ASBool printableOnly, ASUns32 options);
  // Bit 0 all annotations, bit 1 printable only, bits 2-3 the options.
  explicit ResourceEnumerator(ASUns32 bits);

  void OnImage(CosObj image) override;
  void OnForm(CosObj form) override;
  void OnAnnot(CosObj annot) override;
  ASBool OnResourceEntry(CosObj key, CosObj value, ASAtom category, CosObj container) override;
  // Borrowed until the next call: the list for the current flags.
  const ASAtom* GetCategories(ASInt32* count) override;

  ASUns8 allAnnots;
  ASUns8 printableOnly;
  ASUns8 xobjects = 1;
  ASUns32 options;

 protected:
  // The common head of image visits: true when the caller goes on with the image itself; false
  // when XObjects are off, the image was entered before, or its printing alternate was walked
  // through OnImage in its place.
  bool TakeImage(CosObj image);

 private:
  ASAtom categories_[7];
};

// The image to use: the first alternate marked DefaultForPrinting when printing, else the image;
// *sameImage is 0 only when an alternate was chosen. Another module may replace this entry of
// "PDModel" (selector 345); the replacement is looked up once per thread.
using PDImageSelectAlternateProc = CosObj (*)(CosObj image, ASBool forPrinting, ASInt32 arg3,
                                              void* arg4, ASBool* sameImage);
CosObj PDImageSelectAlternate(CosObj image, ASBool forPrinting, ASInt32 arg3, void* arg4,
                              ASBool* sameImage);
// True when the alternate for printing differs from the image; it goes to *alternate.
ASBool PDImageHasPrintAlternate(CosObj image, CosObj* alternate);
// The XObject to draw, by the same replaceable choice: *flag is 0 only when an alternate was
// chosen. The content machine passes itself as machine.
CosObj PDSelectXObjectToDraw(CosObj xobject, ASBool printMode, void* machine, ASBool* flag);
// True when a client has replaced the choice, so drawn images must be chosen again.
ASBool PDSelectXObjectToDrawReplaced();

// Opens the target of a reference form. Status 0 ok, 1 no F or Page, 2 cannot open, 3 bad page
// type, 4 page out of range; true when *doc is open (the caller closes it and releases *path).
using PDRefXObjectOpenTargetProc = ASBool (*)(CosObj form, ASInt32 mode, ASFileSys baseFileSys,
                                              ASPathName basePath, ASFileSys* fileSys,
                                              ASPathName* path, PDDoc* doc, ASInt32* pageIndex,
                                              ASInt32* status);
// The thread's reference-XObject settings: the mode (0 follows no reference) and a copy of the
// base path, released by the caller.
using PDRefXObjectSettingsProc = void (*)(ASInt32* mode, ASFileSys* fileSys, ASPathName* path);

// What the resource walks ask of the annotation, imaging and core layers. The annotation entries
// default to the functions above; an unfilled reference entry opens nothing and an unfilled
// settings entry gives mode 0, so references are walked as ordinary forms.
struct PDResourceWalkProcs {
  ASBool (*annotHandlerAllowsPrint)(PDAnnot annot);
  ASBool (*annotGetDrawAppearance)(PDAnnot annot, ASInt32 mode, CosObj* appearance);
  ASBool (*annotGetAppearanceStream)(PDAnnot annot, CosObj* stream, ASAtom key);
  PDRefXObjectOpenTargetProc refXObjectOpenTarget;
  PDRefXObjectSettingsProc refXObjectSettings;
};
// Process-wide, set while no walk runs; null restores the defaults.
void PDResourceWalkSetProcs(const PDResourceWalkProcs* procs);
const PDResourceWalkProcs& PDResourceWalkGetProcs();

// The operation at a selector of "PDModel" that the resource walks and detectors provide, or null.
ASFuncTableProc PDPageResourcesPDModelEntry(ASUns32 selector);

// "PDModel" 312: the resources of a range of pages reported by category. The PostScript job's
// resource tree fills it when the library loads; the entry is empty until then.
using PDResTreeWalkPageRangeProc =
    void (*)(PDDoc doc, ASInt32 firstPage, ASInt32 lastPage, ASAtom category,
             ASBool (*proc)(CosObj resource, CosObj unused, void* clientData), void* clientData);
void PDSetResTreeWalkPageRange(PDResTreeWalkPageRangeProc proc);
