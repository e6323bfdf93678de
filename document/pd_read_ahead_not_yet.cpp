// The read-ahead engine until the object layer's hint reader lands: one shared engine that
// answers as for a fully present file that is not linearized; requests do nothing. A file of its
// own so that a test can link a recording engine instead.
#include "document/pd_read_ahead.h"

struct SmartGuy {};

namespace {

SmartGuy gEngine;

}  // namespace

SmartGuy* SmartGuyNew(CosDoc, ASFile, ASInt32, ASUns16, ASUns16) { return &gEngine; }
SmartGuy* SmartGuyAddRef(SmartGuy* engine) { return engine; }
void SmartGuyRelease(SmartGuy*) {}
ASBool SmartGuyIsLinearized(SmartGuy*) { return false; }
ASInt64 SmartGuyFirstXRefOffset(SmartGuy*) { return 0; }
void SmartGuyReadAheadEmbeddedFile(SmartGuy*, CosObj) {}
void SmartGuyReadAheadItems(SmartGuy*, ASUns32, ASInt32) {}
void SmartGuyReadAheadOutlines(SmartGuy*) {}
void SmartGuyReadAheadDests(SmartGuy*) {}
void SmartGuyReadAheadInfoDict(SmartGuy*) {}
void SmartGuyReadAheadObject(SmartGuy*, CosObj) {}
void SmartGuyReadAheadPages(SmartGuy*, ASInt32, ASInt32) {}
ASInt32 SmartGuyGetNumPages(SmartGuy*) { return -1; }
ASInt32 SmartGuyGetPageNum(SmartGuy*, CosObj) { return -1; }
CosObj SmartGuyGetPageObj(SmartGuy*, ASInt32) { return CosNewNull(); }
CosObj SmartGuyGetPageData(SmartGuy*, ASInt32, ASUns16) { return CosNewNull(); }
