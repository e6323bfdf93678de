// What the document layer asks of text extraction, through its slots of
// document/pd_neighbours.h: the document's encoding record and word finders.
#pragma once

#include "document/pd_doc.h"

void PDDocEncodingRecordRelease(PDDoc doc);
// A change of kind to pages first..last (error set when it failed) for the remembered pages of
// the document's word finders.
void PDDocWordFindersUpdate(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                            ASInt32 reserved);

// Fills the text-extraction slots of the document layer's neighbours; the core start calls it.
void TextExtractionFillDocNeighbours();
