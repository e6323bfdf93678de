// The entries of an annotation dictionary that the library reads and changes: colour, title,
// contents, dates, open state, border, highlight mode, destination or action, flags and
// rectangle; the change notifications around every write; and the annotations of a page.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "support/cabinets/as_cabinet.h"
#include "support/core/as_dates.h"
#include "support/core/as_fixed.h"
#include "support/notify/as_notify.h"

constexpr ASErrorCode kPDErrAnnotColorSpace = 0x20030033;

enum : ASInt16 { kPDAnnotColorGray = 0, kPDAnnotColorRGB = 1, kPDAnnotColorCMYK = 2 };
struct PDAnnotColor {
  ASInt16 space;
  ASFixed value[4];  // gray uses the first, RGB three, CMYK four
};

struct PDAnnotBorder {
  ASInt32 hCornerRadius;  // always 0
  ASInt32 vCornerRadius;  // always 0
  ASInt32 width;
  ASInt32 dashCount;  // 0 to 10
  ASFixed dashes[10];
};

// The border record of PDAnnotSetBorderStyle; its size word is read first, and only as much of
// the record as it covers.
struct PDAnnotBorderStyleRec {
  ASUns32 size;  // 56
  ASInt32 width;
  ASAtom style;  // S or D
  ASUns32 dashCount;
  ASFixed dashes[10];
};

// ---- Change notifications ----
// Each broadcasts inside its own frame and swallows what a notified procedure raises. A changed
// AP of a valid annotation also drops the document's cached imaging resources.
void PDAnnotNotifyWillChange(PDAnnot annot, ASAtom key);
void PDAnnotNotifyDidChange(PDAnnot annot, ASAtom key, ASErrorCode error);
// How a changed appearance reaches the imaging resource cache, filled by the drawing layer.
void PDAnnotSetResCachePurgeProc(void (*purge)(CosDoc doc));

// ---- Readers ----
// A Popup with a dictionary Parent stands for its parent; anything else for itself. Colour,
// title, contents and dates are read from the annotation this answers.
PDAnnot PDAnnotResolvePopupParent(PDAnnot annot);
// True with C as RGB; false with the subtype's default (Text and Popup pale yellow, else black).
ASBool PDAnnotGetColor(PDAnnot annot, PDAnnotColor* color);
// Without a buffer, the full length (0 when absent). With one of size n, at most n - 1 bytes
// copied and terminated; the count copied. A size below 1 writes nothing and answers 0.
ASInt32 PDAnnotGetTitle(PDAnnot annot, char* buffer, ASInt32 size);
ASInt32 PDAnnotGetContents(PDAnnot annot, char* buffer, ASInt32 size);
// False when the entry is absent, else whether the date parses; a non-string raises 0x20030009.
ASBool PDAnnotGetModDate(PDAnnot annot, ASTimeRec* date);
ASBool PDAnnotGetCreationDate(PDAnnot annot, ASTimeRec* date);
ASBool PDAnnotIsOpen(PDAnnot annot);
// Width and dashes from BS (which wins) or Border; width 1 and no dashes without either.
void PDAnnotGetBorder(PDAnnot annot, PDAnnotBorder* border);
// H, else the legacy "InvisibleRect", as an atom; I (invert) when neither is a name.
ASAtom PDAnnotGetHighlightMode(PDAnnot annot);
// Dest when present, else A, else the null object.
CosObj PDAnnotGetDestOrAction(PDAnnot annot);

// ---- Setters: will-change, the write, did-change with its error, then the error raised ----
void PDAnnotSetFlags(PDAnnot annot, ASInt32 flags);  // 0 removes F
void PDAnnotSetRect(PDAnnot annot, const ASFixedRect* rect);
// RGB only (else 0x20030033; a null record 0x40000003). Nothing is written for a colour within
// 1/256 of the current one; the default colour removes C.
void PDAnnotSetColor(PDAnnot annot, const PDAnnotColor* color);
// Writes only a change; the document's modified flag stays as it was.
void PDAnnotSetOpen(PDAnnot annot, ASBool open);
// Stores H and removes "InvisibleRect" inside one change of H.
void PDAnnotSetHighlightMode(PDAnnot annot, ASAtom mode);

// Title, dates and contents are written into the annotation PDAnnotResolvePopupParent answers.
// A title of no bytes removes T.
void PDAnnotSetTitle(PDAnnot annot, const char* bytes, ASInt32 length);
// A null date removes the key.
void PDAnnotSetDate(PDAnnot annot, const ASTimeRec* date, ASAtom key);
void PDAnnotSetModDate(PDAnnot annot, const ASTimeRec* date);
// Contents and the modification date (now), with no notice of its own for Contents.
void PDAnnotWriteContents(PDAnnot annot, const char* bytes, ASInt32 length);
// Notices name the annotation given; a failure is reported in the did-change notice only.
void PDAnnotSetContents(PDAnnot annot, const char* bytes, ASInt32 length);
// Border [0 0 w] or [0 0 w [dashes]] and BS (S, or D with dashes when the count is not 0).
void PDAnnotSetBorder(PDAnnot annot, const PDAnnotBorder* border);
void PDAnnotSetBorderStyle(PDAnnot annot, const PDAnnotBorderStyleRec* style);
// A dictionary becomes A, a name, string or array Dest, the null object removes both; any other
// kind raises 0x2003002E (after the did-change notice).
void PDAnnotSetAction(PDAnnot annot, CosObj action);
void PDAnnotRemoveAction(PDAnnot annot);

// ---- Rich contents: RC markup kept in step with Contents ----
// RC parsed into a new run list; null when RC is no string. Bad markup gives the runs read.
ASCab PDAnnotGetRichTextRuns(PDAnnot annot);
// The RC runs when their text agrees with Contents, else Contents as one run; null with neither.
// The caller owns the result.
ASCab PDAnnotGetRichContents(PDAnnot annot);
// RC written from the runs, or removed for null; no notices.
void PDAnnotWriteRichText(ASCab runs, PDAnnot annot);
// Contents and RC from the runs (control characters other than TAB, LF and CR are dropped from
// the caller's runs first); a null or empty list removes both.
void PDAnnotSetRichContents(PDAnnot annot, ASCab runs);

// ---- The annotations of a page (its Annots array) ----
ASInt32 PDPageDictCountAnnots(CosObj pageDict);
CosObj PDPageDictGetAnnotAt(CosObj pageDict, ASInt32 index);
ASInt32 PDPageCountAnnots(PDPage page);
PDAnnot PDPageGetAnnotAt(PDPage page, ASInt32 index);
// The index in Annots, -1 without Annots or a match.
ASInt32 PDPageGetAnnotIndex(PDPage page, PDAnnot annot);
