// The optional-content walker: a page resource walk that reports every optional-content entry it
// meets (OC entries of images, forms and annotations, OCG and OCMD property lists), either per
// group (each group once per pass) or per entry (with the object and key that hold it).
#pragma once

#include "document/pd_page_resources.h"
#include "optional-content/pd_oc_context.h"

// Called once per group and pass; false ends the walk.
using OCGEntryProc = ASBool (*)(PDOCG ocg, void* clientData);

class OCEnumerator : public ResourceEnumerator {
 public:
  // With newPass set the thread's pass serial moves on; a walk without it continues the pass
  // before, so groups reported then are not reported again.
  OCEnumerator(OCGEntryProc proc, void* clientData, ASInt32 newPass);
  OCEnumerator(OCEntryProc proc, void* clientData, ASInt32 newPass);
  ~OCEnumerator() override;

  void OnImage(CosObj image) override;
  void OnForm(CosObj form) override;
  void OnAnnot(CosObj annot) override;
  void OnProperties(CosObj key, CosObj properties, CosObj container) override;

  // Reports the dictionary's OC entry, if any; false once the walk is to end.
  ASBool ReportOC(CosObj dict);
  ASBool ReportEntry(CosObj container, ASAtom key, CosObj entry);

  OCGEntryProc ocgProc = nullptr;
  OCEntryProc entryProc = nullptr;
  void* clientData;
  ASInt32 newPass;
  ASUns32 passSerial;
};

// Whether the document has optional content (groups in its catalog's OCProperties).
ASBool PDDocHasOC(PDDoc doc);
