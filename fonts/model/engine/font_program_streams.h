// Font programs handed to the engine in blocks: the embedded program of a PDF font, loaded on the
// first request into memory, a temporary file or a temporary host font resource, and served 512
// bytes at a time.
#pragma once

#include "cos/cos.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font.h"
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

// The thread's engine fonts made from embedded programs, most recently added first, keyed by the
// document's serial number and the font descriptor object.
struct EmbeddedFontCacheEntry {
  ASInt32 serial;
  ASUns32 hash;
  CosObj descriptor;
  ASInt32 useCount;
  Tessel_NT_MT::CKVFontDict font;
};
// The entry of the descriptor in the document of that serial, or null (borrowed).
EmbeddedFontCacheEntry* EmbeddedFontCacheFind(ASInt32 serial, CosObj descriptor);
// A new entry with use count 1 at the front.
EmbeddedFontCacheEntry* EmbeddedFontCacheAdd(ASInt32 serial, CosObj descriptor,
                                             const Tessel_NT_MT::CKVFontDict& font);
// Lowers the use count; at zero the entry's font is released and the entry removed.
void PDFontReleaseCachedEngineFont(EmbeddedFontCacheEntry* entry);
