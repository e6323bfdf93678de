// The font model's folder registration, which the resource folders call. It lives in a library of
// its own (`frame_resources_font_folders`, over the thread font set) so a test can link a
// recording fake instead.
#pragma once

#include "support/files/as_files.h"

// One folder (and its second path, or null) of a file system.
void PDFontFolderAdd(ASFileSys fileSys, ASPathName path, ASFileSys secondFileSys,
                     ASPathName secondPath, ASInt32 flag);
// count folders of a file system at once; secondPaths may be null.
void PDFontFolderAddList(ASFileSys fileSys, ASInt32 count, const ASPathName* paths,
                         const ASPathName* secondPaths, ASInt32 flag, ASInt32 kind);
