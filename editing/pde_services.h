// What the library frame calls in the content editing layer.
#pragma once

// Start and end of the layer on the calling thread.
void PDEInit();
void PDETerm();
// Closes the layer's scratch document when it has one.
void PDECloseScratchDoc();
// Registers the thread's font set (null: none, a reference is taken) with the system-font
// catalogue; 1 while the catalogue is busy and nothing changed, else 0.
#include "support/core/as_types.h"
ASInt16 PDESysFontSetFontSet(void* fontSet);

// Marked-content containers: the property dictionary (null object when none) and whether it is
// written inline; true when it is a dictionary.  The setter keeps or makes the object wrapper.
#include "cos/cos.h"
using PDEContainer = struct PDEContainerRec*;
ASBool PDEContainerGetDict(PDEContainer container, CosObj* dict, ASBool* isInline);
void PDEContainerSetDict(PDEContainer container, CosDoc doc, CosObj dict, ASBool isInline);

// Fills the editing layer's slots in the tables of the layers below (the document layer's
// neighbours, the font attribute records, the page content cache); the core start calls it.
void PDEFillLowerTables();
