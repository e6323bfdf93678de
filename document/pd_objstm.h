// Sorting the document-structure objects into object streams before a full save, by the kind of
// structure they belong to, so that objects read together are stored together.
#pragma once

#include "cos/cos.h"

class ASProgressMonitorC;

// Categories 0 to 2 (logical structure) always; 3 to 9 (outlines, threads, annotations,
// destinations, fonts, page tree, resources) only with `all`. `monitor` may be null.
void CompressDocumentObjects(ASBool all, CosDoc doc, ASProgressMonitorC* monitor);
