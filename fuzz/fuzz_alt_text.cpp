// Any bytes opened as a document (repair on): alternate text asked at a few points of the first
// pages, the structure (StructTreeRoot, ParentTree, StructParents, K, P, Pg, Alt, MCRs) coming
// from the input and the page content a stand-in of eight marked-content containers, MCIDs 0 to
// 7, each holding an image and one holding a form that holds itself. Every failure must be an
// error code; a K that loops must not hang; nothing leaks.
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "text-extraction/wxe_alt_text.h"

namespace {

constexpr ASInt32 kPages = 4;

struct AltFuzzElement {
  ASInt16 type;
  ASInt32 mcid;
  const void* content;
};
struct AltFuzzContent {
  const AltFuzzElement* elements;
  ASInt32 count;
};

extern const AltFuzzContent kAltFuzzForm;
const AltFuzzElement kAltFuzzFormKids[] = {{kPDSEditImage, -1, nullptr},
                                           {kPDSEditForm, -1, &kAltFuzzForm}};
const AltFuzzContent kAltFuzzForm = {kAltFuzzFormKids, 2};
const AltFuzzElement kAltFuzzImage[] = {{kPDSEditImage, -1, nullptr}};
const AltFuzzContent kAltFuzzImageContent = {kAltFuzzImage, 1};
const AltFuzzElement kAltFuzzFormWrap[] = {{kPDSEditForm, -1, &kAltFuzzForm}};
const AltFuzzContent kAltFuzzFormContent = {kAltFuzzFormWrap, 1};
const AltFuzzElement kAltFuzzPage[] = {
    {kPDSEditContainer, 0, &kAltFuzzImageContent}, {kPDSEditContainer, 1, &kAltFuzzImageContent},
    {kPDSEditContainer, 2, &kAltFuzzFormContent},  {kPDSEditContainer, 3, &kAltFuzzImageContent},
    {kPDSEditContainer, 4, &kAltFuzzImageContent}, {kPDSEditContainer, 5, &kAltFuzzImageContent},
    {kPDSEditContainer, 6, &kAltFuzzImageContent}, {kPDSEditContainer, 7, &kAltFuzzImageContent},
};
const AltFuzzContent kAltFuzzPageContent = {kAltFuzzPage, 8};

const AltFuzzElement* AltFuzzOf(_t_PDEObject* o) {
  return reinterpret_cast<const AltFuzzElement*>(o);
}
const AltFuzzContent* AltFuzzOf(_t_PDEContent* c) {
  return reinterpret_cast<const AltFuzzContent*>(c);
}
CosDoc gAltFuzzCos = nullptr;

const PDSEditingProcs kAltFuzzEditing = {
    [](_t_PDEObject* o) -> ASInt16 { return AltFuzzOf(o)->type; },
    [](_t_PDEObject* o, CosObj* dict, ASBool*) -> ASBool {
      if (AltFuzzOf(o)->mcid < 0) return 0;
      *dict = CosNewDict(gAltFuzzCos, 0);
      CosDictPut(*dict, ASAtomFromString("MCID"), CosNewInteger(gAltFuzzCos, 0, AltFuzzOf(o)->mcid));
      return 1;
    },
    nullptr, nullptr, nullptr, nullptr,
    [](_t_PDPage*, void*) {
      return reinterpret_cast<_t_PDEContent*>(const_cast<AltFuzzContent*>(&kAltFuzzPageContent));
    },
    [](_t_PDPage*, void*) {},
    nullptr,
    [](_t_PDEContent* c) { return AltFuzzOf(c)->count; },
    [](_t_PDEContent* c, ASInt32 i) {
      return reinterpret_cast<_t_PDEObject*>(
          const_cast<AltFuzzElement*>(&AltFuzzOf(c)->elements[i]));
    },
    [](_t_PDEObject* o) {
      return reinterpret_cast<_t_PDEContent*>(const_cast<void*>(AltFuzzOf(o)->content));
    },
    nullptr,
    nullptr,
    nullptr,
};
// The page's own image and the form's overlap.
const WXEAltTextProcs kAltFuzzBoxes = {[](_t_PDEObject* o, ASFixedRect* box) {
  const ASFixed at = AltFuzzOf(o) == kAltFuzzImage ? 0 : 30 * fixedOne;
  *box = ASFixedRect{at, at + 40 * fixedOne, at + 40 * fixedOne, at};
}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  PDSSetEditingProcs(&kAltFuzzEditing);
  WXESetAltTextProcs(&kAltFuzzBoxes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    gAltFuzzCos = PDDocGetCosDoc(doc);
    for (ASInt32 i = 0; i < PDDocGetNumPages(doc) && i < kPages; ++i) {
      FuzzCheckCode(ASCatchToCode([&] {
                      PDPageRef page(doc, i);
                      if (!page.Get()) return;
                      for (int p = 0; p < 90; p += 15) {
                        ASText text = PDPageGetAltTextAtPoint(page.Get(), p * fixedOne,
                                                              p * fixedOne);
                        if (text) ASTextDestroy(text);
                      }
                    }),
                    "alternate text");
    }
    // Tables of a closed document must not answer for the next one.
    WXEAltTextDocPagesChanged(doc);
  });
  FuzzCheckCode(code, "open");
  return 0;
}
