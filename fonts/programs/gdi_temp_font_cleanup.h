// Whether a document's temporary GDI fonts may be deleted when released (not while the print
// queues hold a recent PDF job of the current user, which may still need them), and the sweep of
// temporary font files left in the temporary folder.
#pragma once

#include <string>

#include "document/pd_doc.h"
#include "platform/win32/win32_spooler.h"
#include "support/core/as_types.h"

// Deletion is permitted when the document made no temporary fonts, else as the print queues
// allow (the document-will-close notification and the end of a font merge call it).
void PDDocSetGDITempFontDeletion(PDDoc doc);
// False when a local printer holds a recent job of the current user whose document name holds
// ".PDF", or when no temporary font file exists; true when the user or printers are unknown.
ASBool GDITempFontDeletionAllowed();
// Whether a "ZTS" or "ZTR" file lies in the temporary folder.
ASBool GDITempFontFilesExist();
// Whether a job submitted then is older than 1400 x 2^32 x 100 ns (about 6.96 days).
ASBool GDIJobIsStale(const win32::SYSTEMTIME& submitted);
// Unregisters and deletes the hidden "ZTS" files and deletes the hidden "ZTR" files of the
// temporary folder, except those a font resource of this process still uses.
void GDITempFontSweep();
// The temporary folder with its final "/", or "" when there is none.
std::string GDITempFontFolder();
