// The document resources record.
#include "postscript/port/doc_resources.h"

#include <atomic>
#include <new>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

constexpr ASInt32 kAliasBuckets = 53;
constexpr ASUns32 kPurgePriority = 190;

std::atomic<DocResourcesCachePurgeProc> gCachePurge{nullptr};

// An indirect object's handle carries its kind only once the object is loaded; the map keys on
// the identity alone.
CosObj MapKey(CosObj obj) {
  if (obj.indirect) obj.kind = 0;
  return obj;
}

}  // namespace

void DocResourcesSetCachePurge(DocResourcesCachePurgeProc proc) { gCachePurge.store(proc); }

ASInt32 DocResourcesPurgeCache(ASSize amount, void* resources) {
  const DocResourcesCachePurgeProc proc = gCachePurge.load();
  return proc && resources ? proc(amount, resources) : 0;
}

DocResourcesRec::DocResourcesRec(PDDoc doc) : document(doc) {}

DocResourcesRec::~DocResourcesRec() {
  ASMemUnregisterPurgeProc(&DocResourcesPurgeCache, this);
  type3Fonts.clear();
  ASPtrArrayDestroy(fontList);
  ASPtrArrayDestroy(encodingTables);
  ASPtrArrayDestroy(decoderCache);
  ASArrayDestroy(encodingRegistry);
  if (aliasPool) ASStringPoolDestroy(aliasPool);
}

ASUns16 DocResourcesRec::AddFont(const void* record, CosObj fontDict) {
  if (fontList->count >= 0xFFFF) ASRaise(kASErrTooBig);
  const ASUns32 index = ASPtrArrayAddNew(fontList, record);
  if (!CosObjIsNull(fontDict)) {
    try {
      fontMap[MapKey(fontDict)] = static_cast<ASInt32>(index);
    } catch (const std::bad_alloc&) {
      ASPtrArrayRemoveAt(fontList, index);
      ASRaise(kASErrNoMemory);
    }
  }
  return static_cast<ASUns16>(index);
}

ASInt32 DocResourcesRec::FindFontIndex(CosObj fontDict) const {
  auto it = fontMap.find(MapKey(fontDict));
  return it == fontMap.end() ? -1 : it->second;
}

void* DocResourcesRec::FontAt(ASInt32 index) const {
  return index < 0 ? nullptr : ASPtrArrayGet(fontList, static_cast<ASUns32>(index));
}

DocResourcesRec* DocResourcesRecNew(PDDoc doc, ASUns32 fontRecordSize) {
  auto* rec = new (std::nothrow) DocResourcesRec(doc);
  if (!rec) ASRaise(kASErrNoMemory);
  const ASErrorCode code = ASCatchToCode([&] {
    rec->fontList = ASPtrArrayNew(fontRecordSize, 0);
    rec->encodingRegistry = ASArrayNew(sizeof(CosObj));
    rec->aliasPool = ASStringPoolNew(kAliasBuckets, 8, 256, 256);
    if (!rec->aliasPool) ASRaise(kASErrNoMemory);
    ASMemRegisterPurgeProc(&DocResourcesPurgeCache, rec, kPurgePriority);
  });
  if (code != 0) {
    delete rec;
    ASRaise(code);
  }
  return rec;
}

void DocResourcesRecDestroy(DocResourcesRec* resources) { delete resources; }

ASUns16 DocResourcesAddFont(DocResourcesRec* resources, const void* record, CosObj fontDict) {
  return resources->AddFont(record, fontDict);
}

ASInt32 DocResourcesFindFont(DocResourcesRec* resources, CosObj fontDict) {
  return resources->FindFontIndex(fontDict);
}
