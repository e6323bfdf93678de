// Streaming reader and writer objects: a reader hands out the elements of a content stream one
// at a time, parsing only as far as needed; a writer emits each element it is given at once into
// a content stream being built. Both are editing objects (types 28 and 29) reached through the
// private editing table.
#pragma once

#include "editing/pde_content.h"
#include "editing/pde_object.h"

using PDEReader = PDEObject;
using PDEWriter = PDEObject;

// States of both objects.
enum : ASInt32 { kPDEStreamOpen = 0, kPDEStreamDone = 1, kPDEStreamFailed = -1 };

// ---- Reader (type 28) ----
// The page's dictionary as contents, its inherited resources.
PDEReader PDEReaderCreateFromPage(PDPage page);
// Contents null, a dictionary, an array or a stream (else 0x40000003); editing must be
// permitted in their document (0x40030028).
PDEReader PDEReaderCreate(CosObj contents, CosObj resources);
// The next element with one reference for the caller, or null at the end.
PDEObject PDEReaderGetNextElem(PDEReader reader);
ASBool PDEReaderHasMore(PDEReader reader);
void PDEReaderDestroy(PDEReader reader);

// ---- Writer (type 29) ----
// Writes into the page's document; closing an open writer stores the page's new Contents and
// Resources.
PDEWriter PDEWriterCreateForPage(PDPage page);
PDEWriter PDEWriterCreate(CosDoc doc);
// The block is the content writer's attribute record, copied up to its size and zero-padded.
PDEWriter PDEWriterCreateWithParams(CosDoc doc, const void* params, ASUns32 size);
// The writer keeps no reference once the element is written.
void PDEWriterAddElem(PDEWriter writer, PDEObject element);
// Finishes the stream with the flags (0x2: as a form) and filters; 0x40000003 unless open.
void PDEWriterWriteOut(PDEWriter writer, ASUns32 flags, void* ignored,
                       const PDEFilterArray* filters, CosObj* contents, CosObj* resources);
// Ends and releases the writer; an open page writer stores the page first.
void PDEWriterClose(PDEWriter writer);
