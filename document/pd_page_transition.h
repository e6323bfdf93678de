// Presentation attributes of a page: its transition dictionary (style and duration) and its
// display duration.
#pragma once

#include "document/pd_page.h"

// A transition is the handle of its dictionary; valid when that is a dictionary with S.
using PDTrans = CosObj;

constexpr ASErrorCode kPDErrBadTrans = 0x20030004;
// The transition duration when D is absent.
constexpr ASFixed kPDTransDefaultDuration = 0x10000;
// The page display duration meaning "none".
constexpr ASFixed kPDPageNoDuration = static_cast<ASFixed>(0xFFFF0000u);

ASBool PDTransIsValid(PDTrans trans);
// obj when it is a valid transition, else the null handle.
PDTrans PDTransFromCosObj(CosObj obj);
// Raises 0x20030004 for a transition that is not valid.
CosObj PDTransGetCosObj(PDTrans trans);
// True when both are null, or both valid and the same object.
ASBool PDTransEqual(PDTrans a, PDTrans b);
// A new indirect dictionary with S; D only when the duration is not 1.0.
PDTrans PDTransNewFromCosDoc(CosDoc cosDoc, ASAtom style, ASFixed duration);
PDTrans PDTransNew(PDDoc doc, ASAtom style, ASFixed duration);

// The getters answer their default on a failure ("Unknown", 1.0, false, null, -1.0) unless the
// thread asks for caught errors to be raised again.
ASAtom PDTransGetSubtype(PDTrans trans);
ASFixed PDTransGetDuration(PDTrans trans);
ASBool PDPageHasTransition(PDPage page);
PDTrans PDPageGetTransition(PDPage page);
ASFixed PDPageGetDuration(PDPage page);

// Nothing happens when the value is the current one; an invalid transition or a duration of
// -1.0 removes the entry.
void PDPageSetTransition(PDPage page, PDTrans trans);
void PDPageSetDuration(PDPage page, ASFixed duration);
