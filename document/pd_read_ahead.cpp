// The document model's face of the object layer's read-ahead planner: a counted handle per
// document.
#include "document/pd_read_ahead.h"

#include "cos/cos_read_ahead.h"

// Wraps the object layer's planner in plain functions whose handle is shared by reference count.
// Holders pair SmartGuyAddRef with SmartGuyRelease, and the release that brings the count to zero
// deletes the engine. Queries accept a null engine and give a neutral answer, while the read-ahead
// requests need a live one. A buffer size of zero or less becomes 4096.
SmartGuy* SmartGuyNew(CosDoc doc, ASFile file, ASInt32 bufferSize, ASUns16 settingA,
                      ASUns16 settingB) {
  return new SmartGuy(doc, file, bufferSize > 0 ? static_cast<ASUns32>(bufferSize) : 4096,
                      static_cast<ASInt16>(settingA), static_cast<ASInt16>(settingB));
}
SmartGuy* SmartGuyAddRef(SmartGuy* engine) {
  if (engine) ++engine->refs;
  return engine;
}
void SmartGuyRelease(SmartGuy* engine) {
  // The pointer must not be used after the last release.
  if (engine && --engine->refs == 0) delete engine;
}
ASBool SmartGuyIsLinearized(SmartGuy* engine) { return engine && engine->IsLinearized(); }
ASInt64 SmartGuyFirstXRefOffset(SmartGuy* engine) { return engine ? engine->FirstXrefOffset() : 0; }
void SmartGuyReadAheadEmbeddedFile(SmartGuy* engine, CosObj fileSpec) {
  engine->ReadAheadEmbeddedFile(fileSpec);
}
void SmartGuyReadAheadItems(SmartGuy* engine, ASUns32 items, ASInt32) { engine->ReadAhead(items); }
void SmartGuyReadAheadOutlines(SmartGuy* engine) { engine->ReadAheadBookmarks(); }
void SmartGuyReadAheadDests(SmartGuy* engine) { engine->ReadAheadDests(); }
void SmartGuyReadAheadInfoDict(SmartGuy* engine) { engine->ReadAheadInfoDict(); }
void SmartGuyReadAheadObject(SmartGuy* engine, CosObj obj) { engine->ReadAheadObject(obj); }
void SmartGuyReadAheadPages(SmartGuy* engine, ASInt32 first, ASInt32 count) {
  // Checked before the casts, since a negative `first` such as -1 would become 4294967295; an
  // empty range requests nothing.
  if (first >= 0 && count > 0)
    engine->ReadAheadPages(static_cast<ASUns32>(first), static_cast<ASUns32>(count));
}
ASInt32 SmartGuyGetNumPages(SmartGuy* engine) { return engine ? engine->GetNumPages() : -1; }
ASInt32 SmartGuyGetPageNum(SmartGuy* engine, CosObj page) {
  return engine ? engine->GetPageNum(page) : -1;
}
CosObj SmartGuyGetPageObj(SmartGuy* engine, ASInt32 index) {
  // A null engine or negative index gives the null object.
  return engine && index >= 0 ? engine->GetPageObj(static_cast<ASUns32>(index)) : CosNewNull();
}
CosObj SmartGuyGetPageData(SmartGuy* engine, ASInt32 index, ASUns16 flag) {
  return engine && index >= 0
             ? engine->GetThumbnail(static_cast<ASUns32>(index), static_cast<ASInt16>(flag))
             : CosNewNull();
}
