// Per-thread registries of the font binding: font-engine objects by document and font dictionary,
// font-stream records, named font records whose cached data memory pressure can take back, and
// the writer that collects a font program into a temporary in-memory file. The binding decides
// what goes in; the registries live in the thread context's document-font member.
#pragma once

#include "cos/cos.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_holders.h"
#include "support/core/as_containers.h"
#include "support/files/as_files.h"

constexpr ASUns16 kFontObjTableBuckets = 53;
constexpr ASInt32 kNamedFontNameMax = 127;
constexpr ASUns32 kNamedFontPurgePriority = 180;

struct FontObjKey {
  ASInt32 serial;  // of the font's document
  ASUns32 hash;    // of the font dictionary
  CosObj fontDict;
};
struct FontObjValue {
  ASInt32 useCount;
  void* object;
};

// A font-stream record of the binding; deleted through its destructor when freed.
class PDFontStreamRec : public ASAlloc {};

// Cached data of a named font: given back through procs->release(handle).
struct NamedFontDataProcs {
  void (*release)(void* handle);
};
class NamedFontData : public ASAlloc {
 public:
  const NamedFontDataProcs* procs = nullptr;
  void* handle = nullptr;
  CTesselContainerRef container;
};

struct NamedFontRec : public ASAllocNoVD {
  char name[kNamedFontNameMax + 1];
  ASInt32 useCount;
  NamedFontData* data;  // owned, or null
};

struct DocFontEmitterThreadState {
  ASHashTable* objects = nullptr;
  ASList* streamRecs = nullptr;
  ASList* namedRecs = nullptr;  // newest first
  ASInt32 purgeRegistrations = 0;
  // The temporary-file writer.
  ASInt32 written = 0;
  ASFile file = nullptr;
};

// Makes the calling thread's registries (once); the thread's stop frees whatever is left.
DocFontEmitterThreadState& PDFontBindingThreadStart();
// Frees the registries: every record, its data and the writer's file.
void PDFontBindingThreadStop();

// ---- Object table ----
void FontObjKeyMake(FontObjKey* key, PDFont font);
// (hash + 8 * serial) mod bucket count.
ASUns16 FontObjKeyBucket(const FontObjKey& key, ASUns16 bucketCount);
// Borrowed: valid until the entry is removed.
FontObjValue* FontObjTableAdd(const FontObjKey& key, void* object);
FontObjValue* FontObjTableFind(const FontObjKey& key);
void FontObjTableRemove(const FontObjKey& key);

// ---- Font-stream records ----
void FontStreamRecAdd(PDFontStreamRec* record);  // takes ownership
ASInt32 FontStreamRecCount();
// Takes the record at index out, deleting it when freeRecord is set (else the caller owns it).
void FontStreamRecRemove(ASInt32 index, ASBool freeRecord);

// ---- Named font records ----
// Borrowed: the first record with that name, or null.
NamedFontRec* NamedFontRecFind(const char* name);
// A new record at the front (name cut to 127 characters, use count 1) taking the data; the first
// record registers the purge procedure.
NamedFontRec* NamedFontRecAdd(const char* name, NamedFontData* data);
ASInt32 NamedFontRecCount();
// Takes the record at index out, freeing it and its data when freeRecord is set; the last one
// unregisters the purge procedure.
void NamedFontRecRemove(ASInt32 index, ASBool freeRecord);
void NamedFontRecFree(NamedFontRec* record);
// Gives back the cached data of the oldest record that has some, never the newest's; true when
// it did.
ASInt32 NamedFontRecPurge(ASSize amount, void* clientData);

// ---- The temporary-file writer ----
ASBool FontTempWriterOpen();
// All length bytes or false.
ASBool FontTempWriterWrite(const void* data, ASInt32 length);
// A failed run closes and deletes the file; a good one leaves it open for its reader.
ASBool FontTempWriterClose(ASBool success);
struct FontTempWriterProcs {
  ASBool (*open)();
  ASBool (*write)(const void* data, ASInt32 length);
  ASBool (*close)(ASBool success);
};
const FontTempWriterProcs& FontTempWriterGetProcs();
// The file a good run left open, handed to its reader (who closes it); null when none.
ASFile FontTempWriterTakeFile();
ASInt32 FontTempWriterBytes();
