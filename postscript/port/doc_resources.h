// The document's record of fonts, encodings and font caches, made with the document and freed
// with it. The font model fills and reads it; the PostScript side reaches fonts by list index.
#pragma once

#include <map>
#include <vector>

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/files/as_file_classes.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;

// The Type 3 font cache's entries; the cache's owner (the content interpreter) derives its fonts
// from this.
struct Type3Font {
  virtual ~Type3Font() = default;
  // Frees the parsed glyph procedures the entry holds and clears its busy count; whether it held
  // any.
  virtual ASBool FreeParsedContent() { return 0; }
};

struct DocResourcesRec {
  explicit DocResourcesRec(PDDoc doc);
  virtual ~DocResourcesRec();
  DocResourcesRec(const DocResourcesRec&) = delete;
  DocResourcesRec& operator=(const DocResourcesRec&) = delete;

  // Copies the record (of the font list's object size) into the list; returns its index.
  ASUns16 AddFont(const void* record, CosObj fontDict);
  // List index of a font dictionary, or -1.
  ASInt32 FindFontIndex(CosObj fontDict) const;
  ASInt32 FontCount() const { return fontList ? static_cast<ASInt32>(fontList->count) : 0; }
  // Borrowed; null out of range.
  void* FontAt(ASInt32 index) const;

  // In the record's own order: the document, the font list and map, the small records, the
  // encoding tables, the metric records, the Type 3 cache, the hash table, three 16-bit indexes
  // and one 32-bit index. The font model names the middle members by their use.
  PDDoc document;
  ASArray* fontList = nullptr;  // object-pointer array of font records
  std::map<CosObj, ASInt32, CosObjLess> fontMap;
  ASArray* encodingRegistry =
      nullptr;                        // 8-byte records: CosObj per registered encoding (index + 5)
  ASArray* encodingTables = nullptr;  // object-pointer array of encoding tables
  ASArray* decoderCache = nullptr;    // object-pointer array of text decoders
  std::vector<ASFileClasses::SmartPointer<Type3Font>> type3Fonts;
  ASStringPool* aliasPool = nullptr;  // 53 buckets
  ASUns16 lastDecoderName = 0xFFFF;
  ASUns16 lastDecoderSubtype = 0xFFFF;
  ASUns16 lastDecoderEncoding = 0xFFFF;
  ASInt32 lastDecoderIndex = -1;
  // Kept by the font model beside the record's own members.
  ASInt32 lastEncodingIndex = -1;
  void* lastEncodingTable = nullptr;
  // Font warnings of the document: 0x1 one recorded, 0x100 and 0x200 the CJK notes, 0x55 a
  // missing CMap.
  ASUns32 warningFlags = 0;
};

// Raises 0x40000002 without memory. fontRecordSize: the byte size of one font record.
DocResourcesRec* DocResourcesRecNew(PDDoc doc, ASUns32 fontRecordSize);
void DocResourcesRecDestroy(DocResourcesRec* resources);
ASUns16 DocResourcesAddFont(DocResourcesRec* resources, const void* record, CosObj fontDict);
ASInt32 DocResourcesFindFont(DocResourcesRec* resources, CosObj fontDict);

// Releases cached resources from the last entry back until the budget is spent.
void DocResourcesRecTrim(ASInt32 budget, DocResourcesRec* resources);

// The purge of a record's cached objects (the font model's text decoders), which the font model
// installs when it starts: it frees what nothing but the cache holds, from the last entry back,
// until `amount` bytes are counted, and answers whether it freed anything. The record's memory
// purge and DocResourcesRecTrim go through it; until it is installed they free nothing.
using DocResourcesCachePurgeProc = ASInt32 (*)(ASSize amount, void* resources);
// Process-wide; null uninstalls it.
void DocResourcesSetCachePurge(DocResourcesCachePurgeProc proc);
// The record's memory purge (registered with the record at priority 190).
ASInt32 DocResourcesPurgeCache(ASSize amount, void* resources);
