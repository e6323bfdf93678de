// Targets over documents read into the editing layer: the binder (document metadata), the object
// layer, the core record and notifications start once; the layer itself starts and ends with each input, so what it keeps is
// freed before the leak check.
#pragma once

#include "editing/pde_services.h"
#include "fuzz/doc_harness.h"

inline void FuzzStartEditingDocuments() { FuzzStartDocumentsWithBinder(); }

// Inputs over 1 MiB are skipped.
template <class Body>
void FuzzWithEditedDocument(const uint8_t* data, size_t size, Body&& body) {
  if (size > 1 << 20) return;
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  FuzzCheckCode(FuzzWithDocument(data, size, body), "the document opens or fails");
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
}
