// New empty documents and new empty pages.
#pragma once

#include "document/pd_doc.h"
#include "document/pd_page.h"

// Creation option bit 0: the library never changes the new document's Info or XMP metadata.
constexpr ASUns32 kPDDocCreateKeepInfo = 0x1;

struct PDDocCreateOptionsRec {
  ASUns32 size;
  ASUns32 options;  // bit 0: the library never changes the Info dictionary or the XMP metadata
};

PDDoc PDDocCreate();
PDDoc PDDocCreateWithOptions(const PDDocCreateOptionsRec* options);
// A page of the given media box inserted after page `after` (-1: first); returned acquired.
PDPage PDDocCreatePage(PDDoc doc, ASInt32 after, ASFixedRect mediaBox);
