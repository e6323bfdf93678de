// The "PagePDEContent" function table through which extensions reach the editable content of
// pages, in two editions (the first asks the document's permissions at acquire and store), and
// the page helpers the content writer calls.
#pragma once

#include "support/core/as_functable.h"

struct _t_PDPage;
using PDPage = _t_PDPage*;

constexpr ASUns32 kPageContentTableCount = 15;
constexpr ASUns32 kPageContentTableVersion = 0x60000;

// True when the page dictionary has a "PieceInfo" key.
bool PDPageHasPieceInfo(PDPage page);
// Writes the local time as a PDF date under "LastModified", the document's modified flag kept.
void PDPageStampLastModified(PDPage page);

// Makes the thread's "PagePDEContent" server (once) and returns it; Unregister destroys it and
// both editions.
ASFuncTableServer PagePDEContentRegisterServer();
void PagePDEContentUnregisterServer();
