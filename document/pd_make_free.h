// What a document's making and freeing asks of other subsystems. Entries whose subsystem is not
// built yet are not_yet entries in that subsystem's folder: they succeed and do nothing.
#pragma once

#include "support/notify/as_notify.h"

// Font model: the thread's count of documents using the font binding; stream cache; merged fonts.
void PDFontNameCacheRetain();
void PDFontNameCacheRelease();
void PDDocPurgeStreamCache(PDDoc doc);
void PDDocMergedFontDataFree(PDDoc doc);
// Font model: frees the document's resources record (fonts, encodings and their caches), which
// the font records make on first use.
void PDDocResourcesFree(PDDoc doc);
// Editing layer: what it hears of a document's closing and saving, filled when that layer
// starts on the first thread and emptied when it ends on the last; until filled nothing is told.
struct PDEditingDocProcs {
  void (*willClose)(PDDoc doc);  // after the will-close notification
  void (*didClose)(PDDoc doc);   // after the did-close notification and at the end of a save
  void (*willSave)(PDDoc doc, PDDocSaveParams params);  // after the will-save notifications
};
// Process-wide; null empties the table.
void PDSetEditingDocProcs(const PDEditingDocProcs* procs);
// The installed table, or null.
const PDEditingDocProcs* PDGetEditingDocProcs();
// Text extraction: encoding record and the word finders.
void PDDocEncodingRecordRelease(PDDoc doc);
struct PDWordFinderRec;
void PDWordFinderDispose(PDWordFinderRec* finder);
// Optional content: the document's properties object, made once the catalog can be read.
void PDDocCreateOCProperties(PDDoc doc);
void PDDocFreeOCProperties(PDDoc doc);

// Makes, and frees in the destruction order, what those subsystems keep per document.
void PDDocMakeSubsystemState(PDDoc doc);
void PDDocFreeSubsystemState(PDDoc doc);
