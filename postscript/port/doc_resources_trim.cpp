// Trimming the document's resource cache. The cache keeps no releasable entries yet (fonts stay
// listed by index for the PostScript side), so a trim has nothing to release.
#include "postscript/port/doc_resources.h"

void DocResourcesRecTrim(ASInt32, DocResourcesRec*) {}
