// Font programs handed to the engine in blocks: the embedded program of a PDF font, loaded on the
// first request into memory, a temporary file or a temporary host font resource, and served 512
// bytes at a time.
#pragma once

#include "cos/cos.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_names.h"
#include "frame/binder/tessel_holders.h"
#include "support/files/as_files.h"

enum : ASInt32 {
  kFontProgramMemory = 1,
  kFontProgramHostResource = 3,
  kFontProgramHostData = 4,
  kFontProgramTempFile = 6,
};
enum : ASInt32 { kFontProgramNotLoaded = 0, kFontProgramLoaded = 1, kFontProgramFailed = 2 };

constexpr ASInt32 kFontProgramBlockSize = 512;
constexpr ASInt32 kFontProgramPrefixLimit = 4096;

struct FontProgramRecord {
  ASInt32 kind = 0;
  ASInt32 state = kFontProgramNotLoaded;
  PDFont font = nullptr;
  ASErrorCode error = 0;
  // Memory.
  ASUns32 used = 0;
  ASUns8* buffer = nullptr;  // ASMalloc
  ASUns32 capacity = 0;
  ASUns32 clearText = 0, binary = 0, trailer = 0;
  // Temporary file.
  ASUns32 programLength = 0;
  ASUns32 position = 0;
  ASFile file = nullptr;
  ASUns8* prefix = nullptr;  // ASMalloc
  ASInt32 prefixLength = 0;  // -1: no prefix is used
  bool prefixTried = false;
  // Host resource.
  HostFontResource host{};
  ASUns32 hostSize = 0;
  ASUns32 hostPosition = 0;
  void* hostFont = nullptr;
  ASUns8 block[kFontProgramBlockSize];
};

// The kind a font's program is loaded as: 6 for Type0, for TrueType 3 unless the thread's GDI
// context is active (then 1), 1 otherwise.
ASInt32 FontProgramKindFor(PDFont font);
// Loads the program; raises on failure (the state is then failed).
void FontProgramRecordLoad(FontProgramRecord* record);
// The block at a position: its bytes in the record's block buffer, their count returned.
ASInt32 FontProgramGetBlock(FontProgramRecord* record, ASUns32 position, const ASUns8** data);
// Frees what the load made: the buffer, the prefix, the temporary file and the host resource.
void FontProgramRecordRelease(FontProgramRecord* record);

struct EmbeddedFontCacheEntry;

// One program served to the engine 512 bytes at a time; it owns the record.
class FontStmDataStoreAdaptor : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  explicit FontStmDataStoreAdaptor(FontProgramRecord* record)
      : record_(record), font_(record->font) {}
  ~FontStmDataStoreAdaptor() override;
  FontStmDataStoreAdaptor(const FontStmDataStoreAdaptor&) = delete;
  FontStmDataStoreAdaptor& operator=(const FontStmDataStoreAdaptor&) = delete;
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override;
  uint64_t GetSize() override;
  // For an engine that keeps the store and reads it again while its font lives: a program held
  // in memory is given back, with its record, each time it has been read to its end, and loaded
  // again through its font on the next read.
  void GiveBackWhenRead() { giveBack_ = true; }
  // The error that ended the last load; 0 once a program was read to its end and given back.
  ASErrorCode LoadError() const { return record_ ? record_->error : 0; }
  // Ties the store to the cache entry of its font's descriptor, which tells it when the last
  // font goes (Orphan); either end unties the other when it ends first.
  void Tie(EmbeddedFontCacheEntry* entry);
  // No font is left to load the program through. With keep, a program given back is loaded
  // once more and kept for the engine's later reads; without (the thread's fonts all going at
  // its end), later reads find nothing.
  void Orphan(bool keep);

 private:
  FontProgramRecord* record_;  // null while given back
  PDFont font_;                // loads the program again; null once orphaned
  EmbeddedFontCacheEntry* entry_ = nullptr;
  bool giveBack_ = false;
};

// The adaptor over the record, which it takes (and frees when there is no memory).
FontStmDataStoreAdaptor* FontProgramAdaptorNew(FontProgramRecord* record);

// The thread's engine fonts made from embedded programs, most recently added first, keyed by the
// document's serial number and the font descriptor object.
struct EmbeddedFontCacheEntry {
  ~EmbeddedFontCacheEntry() {
    if (adaptor) adaptor->Orphan(false);
  }
  ASInt32 serial;
  ASUns32 hash;
  CosObj descriptor;
  ASInt32 useCount;
  Tessel_NT_MT::CKVFontDict font;
  // The store the engine reads the program from again, while it lives (see Tie).
  FontStmDataStoreAdaptor* adaptor = nullptr;
};
// The entry of the descriptor in the document of that serial, or null (borrowed).
EmbeddedFontCacheEntry* EmbeddedFontCacheFind(ASInt32 serial, CosObj descriptor);
// A new entry with use count 1 at the front.
EmbeddedFontCacheEntry* EmbeddedFontCacheAdd(ASInt32 serial, CosObj descriptor,
                                             const Tessel_NT_MT::CKVFontDict& font);
// Lowers the use count; at zero the entry's font is released and the entry removed.
void PDFontReleaseCachedEngineFont(EmbeddedFontCacheEntry* entry);

// An engine font read from a client data store in the thread's font set; the binder owns the
// store from the call on. Raises what the engine raises.
Tessel_NT_MT::CKVFontDict EngineFontFromStore(Tessel_NT_MT::TesselDataStoreImpl* store,
                                              KVObject values);

// ---- Device fonts: font files of the host's resource folders ----

// The stream procedures a host gives for its resource folders. open answers 0 on success; read
// answers the bytes read and sets *error on failure.
struct DeviceFontStreamProcs {
  ASInt32 (*open)(const char* path, const char* mode, void** handle);
  void (*close)(void* handle);
  ASInt32 (*seek)(void* handle, ASUns32 position);
  ASInt32 (*read)(void* buffer, ASInt32 size, ASInt32 count, void* handle, ASInt32* error);
};
// The procedures that a font's client data carries, or null. The PostScript job installs the
// provider; until then device fonts are absent.
using DeviceFontProvider = const DeviceFontStreamProcs* (*)(void* clientData);
void PDFontSetDeviceFontProvider(DeviceFontProvider provider);

constexpr size_t kDeviceFontPathSize = kFontResourcePathSize;  // a resource path, cut there
struct DeviceFontRecord;
struct DeviceFontEntry {
  char path[kDeviceFontPathSize];
  ASInt32 useCount;
  DeviceFontRecord* record;  // owned
};
// The engine font of the file at the font's resource path for name (null: the font's own name),
// shared by the fonts naming one path (one use each); empty when absent. A name that could leave
// the resource folder ("/", "\", ":", ".", "..") gets none.
Tessel_NT_MT::CKVFontDict PDFontOpenDeviceFont(PDFont font, const char* name);
// The thread's entry of a resource path, or null (borrowed).
DeviceFontEntry* DeviceFontListFind(const char* path);
// The engine font an entry serves.
Tessel_NT_MT::CKVFontDict DeviceFontEntryFont(const DeviceFontEntry* entry);
// Lowers the use count; at zero the stream is closed and the entry removed.
void PDFontReleaseDeviceFont(DeviceFontEntry* entry);
// Closes every device font of the thread (thread stop).
void DeviceFontsFree();
