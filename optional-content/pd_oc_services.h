// What the library frame calls in optional content and page artwork.
#pragma once

void PDPageArtworkInit();
void PDOCTerminate();
void POSBindStatics();

// ---- What page insertion asks of optional content and logical structure ----
#include "cos/cos.h"
struct _t_PDDoc;
// Copies the source's optional-content groups (those the proc has a copy of), their states and
// configurations into the target; proc answers the target's copy of a source object.
void PDDocCopyOC(_t_PDDoc* target, _t_PDDoc* source,
                 ASBool (*proc)(CosObj source, CosObj* copy, void* clientData), void* clientData,
                 ASBool nesting);

// The document's optional-content properties object, made once the catalog can be read and
// freed with the document.
void PDDocCreateOCProperties(_t_PDDoc* doc);
void PDDocFreeOCProperties(_t_PDDoc* doc);
// Page insertion's copy of the source's logical structure into the target.
struct InsertPagesContext;
void PDInsertCopyStructure(InsertPagesContext* context, _t_PDDoc* source);

// Fills the optional-content and structure slots of the document layer's neighbours and the
// object layer's structure procedures; the core start calls it.
void OCFillDocNeighbours();
