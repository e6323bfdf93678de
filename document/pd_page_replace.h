// Replacing the appearance of a range of pages with other pages' and moving a page within its
// document; and the inherited page attributes that must follow a page to a new place.
#pragma once

#include "document/pd_page.h"
#include "support/text/as_progress.h"

// Gives target pages firstTargetPage .. + count - 1 (count -3: to the end) the contents,
// resources and thumbnails of source pages from firstSourcePage; the target page dictionaries,
// their annotations and labels stay. With mergeTextNotes the source pages' text notes are added
// where the target page has no note of the same text.
void PDDocReplacePages(PDDoc target, ASInt32 firstTargetPage, PDDoc source, ASInt32 firstSourcePage,
                       ASInt32 count, ASUns16 mergeTextNotes, const ASProgressMonitorRec* monitor,
                       void* monitorData, ASCancelProc cancelProc, void* cancelData);

// Moves page pageIndex so that it follows the page now at insertAfter (-1: to the front).
void PDDocMovePage(PDDoc doc, ASInt32 insertAfter, ASInt32 pageIndex);

// What a page inherits that decides how it looks: Rotate (0 when none), MediaBox and CropBox
// (the MediaBox when none).
struct PDPageInheritedAttrs {
  ASInt32 rotate;
  ASBool hasMediaBox;
  ASFixedRect mediaBox;
  ASBool hasCropBox;  // a CropBox or a MediaBox was inherited
  ASFixedRect cropBox;
};
void PDPageSaveInheritedAttrs(CosObj page, PDPageInheritedAttrs* attrs);
// Stores on the page each saved attribute that it would now inherit differently.
void PDPageKeepInheritedAttrs(CosObj page, const PDPageInheritedAttrs& attrs);
