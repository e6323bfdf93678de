// The optional-content walker: a page resource walk that reports every optional-content entry it
// meets (OC entries of images, forms and annotations, OCG and OCMD property lists).
#pragma once

#include "document/pd_page_resources.h"
#include "optional-content/pd_oc_context.h"

class OCEnumerator : public ResourceEnumerator {
 public:
  // With newPass set the thread's pass serial moves on.
  OCEnumerator(OCEntryProc proc, void* clientData, ASInt32 newPass);
  ~OCEnumerator() override;

  void OnImage(CosObj image) override;
  void OnForm(CosObj form) override;
  void OnAnnot(CosObj annot) override;
  void OnProperties(CosObj key, CosObj properties, CosObj container) override;

  OCEntryProc entryProc;
  void* clientData;
  ASInt32 newPass;
};

// Whether the document has optional content (groups in its catalog's OCProperties).
ASBool PDDocHasOC(PDDoc doc);
