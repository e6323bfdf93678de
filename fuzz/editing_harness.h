// Set-up shared by the fuzz targets of the editing layer.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "editing/pde_doc_records.h"
#include "editing/pde_services.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "support/notify/as_notify.h"

// Targets over the editing layer's contents: a temporary folder of the target's own (each
// document made and closed leaves a reserved temporary name behind, so the shared folder's names
// never run out), the document layer started once, and per input the editing layer started and a
// document with its editing record made, both ended before the leak check.
inline std::string gFuzzEditingTempFolder;

inline void FuzzRemoveEditingTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFuzzEditingTempFolder, ignored);
}

// The pattern ends in XXXXXX, as mkdtemp wants it.
inline void FuzzStartEditingTarget(const char* folderPattern) {
  std::string pattern = folderPattern;
  FuzzCheck(mkdtemp(pattern.data()) != nullptr, "a temporary folder is made");
  gFuzzEditingTempFolder = pattern;
  setenv("TMPDIR", pattern.c_str(), 1);
  std::atexit(FuzzRemoveEditingTempFolder);
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
}

// Runs the body on a new document of the started editing layer; its errors must be codes.
template <class Body>
void FuzzWithEditingDoc(Body body, const char* what) {
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  CosDoc doc = nullptr;
  FuzzCheck(ASCatchToCode([&] {
              doc = CosDocCreate(1);
              PDEDocRecordNew(doc);
            }) == 0,
            "a document and its editing record are made");
  FuzzCheckCode(ASCatchToCode([&] { body(doc); }), what);
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
  FuzzCheck(ASCatchToCode([&] { CosDocClose(doc); }) == 0, "the document closes");
}

// Targets over documents read into the editing layer: the binder (document metadata), the object
// layer, the core record and notifications start once; the layer itself starts and ends with each input, so what it keeps is
// freed before the leak check.
inline void FuzzStartEditingDocuments() { FuzzStartDocumentsWithBinder(); }

// Inputs above the whole-document limit are skipped.
template <class Body>
void FuzzWithEditedDocument(const uint8_t* data, size_t size, Body&& body) {
  if (size > kFuzzMaxDocumentSize) return;
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  FuzzCheckCode(FuzzWithDocument(data, size, body), "the document opens or fails");
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
}
