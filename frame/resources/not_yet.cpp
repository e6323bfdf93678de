// The font model's folder registration is not built yet: registering a folder tells the unbuilt
// font model of a change and returns nothing, so it does nothing.
#include "frame/resources/resource_layer.h"

void PDFontFolderAdd(ASFileSys, ASPathName, ASFileSys, ASPathName, ASInt32) {}
void PDFontFolderAddList(ASFileSys, ASInt32, const ASPathName*, const ASPathName*, ASInt32,
                         ASInt32) {}
