// The document-level metadata value that group dictionaries carry.
#pragma once

#include "frame/binder/pos_interfaces.h"

struct _t_PDDoc;

// The stream-data value of the document's serialised XMP metadata; empty without a document or
// when a POS interface is missing.
Tessel_NT_MT::CPOSObject MakeDocumentMetadataValue(_t_PDDoc* doc);
