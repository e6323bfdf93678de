// What the document layer asks of text extraction, through its slots of
// document/pd_neighbours.h: the document's encoding record and word finders.
#pragma once

#include "document/pd_doc.h"

// The word-finding encoding module's per-document record (the document's encoding record): its
// uses, the first its maker's.
struct PDDocEncodingRecord {
  virtual ~PDDocEncodingRecord() = default;
  ASInt32 useCount = 1;
};
// Drops one use of the document's record; the last frees it and empties the document's slot.
// Raises 0x40000003 for a null document or one without a record.
void PDDocEncodingRecordRelease(PDDoc doc);
// A change of kind to pages first..last (error set when it failed) for the remembered pages of
// the document's word finders.
void PDDocWordFindersUpdate(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                            ASInt32 reserved);

// Fills the text-extraction slots of the document layer's neighbours; the core start calls it.
void TextExtractionFillDocNeighbours();
