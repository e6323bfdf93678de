// A document's per-subsystem state. What making and freeing it asks of the subsystems above the
// document layer goes through their slots of document/pd_neighbours.h, and what the editing
// layer hears of closing and saving through the table below.
#pragma once

#include "support/notify/as_notify.h"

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

// Makes, and frees in the destruction order, what those subsystems keep per document.
void PDDocMakeSubsystemState(PDDoc doc);
void PDDocFreeSubsystemState(PDDoc doc);
