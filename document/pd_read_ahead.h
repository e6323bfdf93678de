// The read-ahead engine of a partially available linearized file, as the document model reaches
// it. The engine is counted: each holder adds one and releases one.
#pragma once

#include "cos/cos.h"

struct SmartGuy;

SmartGuy* SmartGuyNew(CosDoc doc, ASFile file, ASInt32 bufferSize, ASUns16 settingA,
                      ASUns16 settingB);
SmartGuy* SmartGuyAddRef(SmartGuy* engine);
void SmartGuyRelease(SmartGuy* engine);
ASBool SmartGuyIsLinearized(SmartGuy* engine);
// Offset of the first cross-reference section of a linearized file, 0 otherwise.
ASInt64 SmartGuyFirstXRefOffset(SmartGuy* engine);
// Requests block until the data are present or raise.
void SmartGuyReadAheadEmbeddedFile(SmartGuy* engine, CosObj fileSpec);
void SmartGuyReadAheadItems(SmartGuy* engine, ASUns32 items, ASInt32 option);
void SmartGuyReadAheadOutlines(SmartGuy* engine);
void SmartGuyReadAheadDests(SmartGuy* engine);
void SmartGuyReadAheadInfoDict(SmartGuy* engine);
void SmartGuyReadAheadObject(SmartGuy* engine, CosObj obj);
void SmartGuyReadAheadPages(SmartGuy* engine, ASInt32 first, ASInt32 count);
// Hint-table answers: the page count (negative when unknown), a page's index, an index's page
// dictionary and the object hinted for a page.
ASInt32 SmartGuyGetNumPages(SmartGuy* engine);
ASInt32 SmartGuyGetPageNum(SmartGuy* engine, CosObj page);
CosObj SmartGuyGetPageObj(SmartGuy* engine, ASInt32 index);
CosObj SmartGuyGetPageData(SmartGuy* engine, ASInt32 index, ASUns16 flag);
