// The "Cos" function table through which other modules reach the object layer by name: 103
// numbered entries, version 0x70000, one table per thread made on the first request. Also the
// permission-checked entries of the page-content table, which ask the document layer first.
#pragma once

#include "cos/cos.h"
#include "support/core/as_functable.h"

constexpr ASUns32 kCosFunctionTableVersion = 0x70000;
constexpr ASUns32 kCosFunctionTableCount = 103;

// Server procedures: null for a version above 0x70000 or with the top bit set; else the thread's
// table, built on the first request.
ASFuncTable CosFunctionTableProvide(ASFuncTableServer server, ASUns32 version, void* clientValue);
void CosFunctionTableDestroy(ASFuncTableServer server, void* clientValue);
// Makes the thread's table and sets entries 1 to 103.
ASFuncTable CosFunctionTable_Build(ASFuncTableServer server);

// Compression marks of indirect objects, read and set through the table.
ASBool CosObjIsCompressed(CosObj obj);
void CosObjSetCompressible(CosObj obj, ASUns16 flag);
ASBool CosObjIsCompressible(CosObj obj);

// ---- Permission-checked page-content entries ------------------------------------------------

struct _t_PDDoc;
struct _t_PDPage;
struct _t_PDEContent;
using PDDoc = _t_PDDoc*;
using PDPage = _t_PDPage*;
using PDEContent = _t_PDEContent*;

// Calls up into the document and page-content layers, filled by them when they start. Until
// then the getter answers null and the commit raises 0x40000001.
struct CosPageContentProcs {
  ASInt16 (*permRequest)(PDDoc doc, ASInt32 objectType, ASInt32 operation, void* data);
  PDDoc (*pageGetDoc)(PDPage page);
  PDEContent (*getContent)(PDPage page, void* client);
  void (*commitContent)(PDPage page, void* client);
};
// Process-wide; null restores the unfilled table.
void CosSetPageContentProcs(const CosPageContentProcs* procs);

// The page's editable content when its document grants (document, 21); else null.
PDEContent DODareZovuzudIDURidezevChecked(PDPage page, void* client);
// Writes the page's editable content back when its document grants (document, modify); else
// raises 0x40030028 before anything is written.
void PDPageCommitPDEContentChecked(PDPage page, void* client);
// The same two without asking: the page-content layer's own acquire and store. Until that layer
// fills its procedures, the getter answers null and the store raises 0x40000001.
PDEContent DODareZovuzudIDURidezev(PDPage page, void* client);
void PDPageCommitPDEContent(PDPage page, void* client);
