// Walks over a whole document: rewriting every web address in outlines and annotations, and
// the catalog's search-index entry.
#pragma once

#include "document/pd_doc.h"

// Where the URL walk stands; every member is null when not inside that kind of object.
struct PDURLWalkState {
  PDDoc doc;
  PDPage page;
  CosObj action;
  CosObj annot;
  CosObj bookmark;
};

constexpr ASInt32 kPDURLBufferSize = 2048;

// Writes the new URL into `out` (size bytes) and sets *changed to replace the old one; returns
// the new length (taken as 0 to size).
using PDURLRewriteProc = ASInt32 (*)(const char* url, char* out, ASInt32 size, ASBool* changed,
                                     void* clientData);
using PDURLRewriteExProc = ASInt32 (*)(const char* url, char* out, ASInt32 size, ASBool* changed,
                                       PDURLWalkState* state, void* clientData);

void PDDocRewriteURLs(PDDoc doc, PDURLRewriteProc proc, void* clientData);
// With a null state the walk uses its own.
void PDDocRewriteURLsEx(PDDoc doc, PDURLRewriteExProc proc, PDURLWalkState* state,
                        void* clientData);

// The catalog's Search Indexes entry whose Name is PDX, or the null object.
CosObj PDDocGetPDXIndex(PDDoc doc);
// Length of the index file's device-independent path (0 when none); at most size - 1 bytes and
// a NUL are copied.
ASInt32 PDDocGetSearchIndexPath(PDDoc doc, char* buffer, ASInt32 size);
// A null or empty path removes the index; a path not starting with '/' is relative to the
// document's file. Raises the bare code 3 when the path has no file specification.
void PDDocSetSearchIndexPath(PDDoc doc, const char* path);

// Removes every signature field from the form's Fields, their widgets from every page, and clears
// SigFlags bits 1 and 2.
void PDDocRemoveSignatureFields(PDDoc doc);
// Removes every page's Annots entry that is this annotation dictionary.
void PDDocRemoveAnnotEverywhere(PDDoc doc, CosObj annot);
