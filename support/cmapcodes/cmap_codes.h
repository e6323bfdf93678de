// Character-map code readers, block arrays, shared converters and CMap code tokens.
#pragma once

#include "cos/cos_lexer.h"
#include "support/core/as_memory.h"
#include "support/core/as_types.h"

// What a reader learned of one code.
struct ASCodeInfo {
  ASUns32 code;
  ASUns16 codeLength;
  ASUns16 flag;  // always 0 here
  const void* value;
  ASUns32 valueLength;
  ASInt32 valueKind;  // kASCodeValueName or kASCodeValueCode
};
enum : ASInt32 { kASCodeValueCode = 1, kASCodeValueName = 3 };

struct ASCodeReader;
struct ASCodeReaderProcs {
  ASBool (*codeInfo)(ASCodeReader* reader, const ASUns8** cursor, ASInt32* remaining, void* unused,
                     ASCodeInfo* info);
  // Bytes per code, whether or not anything was copied.
  ASInt32 (*copyCode)(ASCodeReader* reader, const ASUns8** cursor, ASInt32* remaining, ASUns8* out,
                      ASInt32 outSize, ASInt32* status);
  ASUns32 (*readCode)(ASCodeReader* reader, const ASUns8** cursor, ASInt32* remaining);
  ASInt32 (*bytesPerCode)();
  void (*release)(ASCodeReader* reader);
};
struct ASCodeReader {
  const ASCodeReaderProcs* procs;
};

// One byte per code, named through a table of 256 strings (or none). Released with its procs.
struct ASOneByteCodeReader {
  ASCodeReader base;
  const char* const* names;  // borrowed
};
// Null without memory.
ASOneByteCodeReader* ASOneByteCodeReaderNew(const char* const* names);

// A shared converter: two bytes per code, reference counted, freed through its allocator when
// uncached, else by the thread's converter cache.
struct ASSharedConverter {
  ASCodeReader base;
  ASInt32 refCount;
  ASUns32 key;  // the map's name
  ASAllocatorObj* allocator;
  ASUns16 noCache;
};
// A converter with one reference from the allocator object; null without memory.
ASSharedConverter* ASSharedConverterNew(ASAllocatorObj* allocator, ASUns32 key, ASUns16 noCache);
const ASCodeReaderProcs* ASTwoByteCodeReaderProcs();

// The thread's cache of shared converters: it holds each added converter and frees it when it
// leaves. Raises 0x40000002 without memory.
void ASCMapConverterCacheAdd(ASSharedConverter* converter);
ASInt32 ASCMapConverterCacheCount();
// Names of the thread's converters (ASMalloc blocks the cache takes over).
void ASCMapConverterNameAdd(char* name);
// Core termination: frees every cached converter and the name list.
void ASCMapConverterCacheTeardown();

// A numbered array of blocks.
struct ASBlockArray;
struct ASBlockArrayProcs {
  ASInt32 (*init)(ASBlockArray* array, ASInt32 count);  // 0, or 2 when the table cannot be made
  void* (*alloc)(ASBlockArray* array, ASSize size, ASInt32 index);
  void* (*get)(ASBlockArray* array, ASInt32 index);
  void (*free)(ASBlockArray* array);  // null allowed
};
struct ASBlockArray {
  const ASBlockArrayProcs* procs;
  void** blocks;
  ASInt32 count;
};
// Null without memory.
ASBlockArray* ASBlockArrayNew();

// A CMap code written as a hexadecimal string of 1 to 4 bytes, read big-endian; other lengths
// raise 0x2003003C.
constexpr ASErrorCode kASErrCMapBadCode = 0x2003003C;
ASUns32 ASCMapTokenCode(const CosToken& token);

// The font model's sink of CMap codes: its second and third slots take byte strings and numbers.
struct ASCMapCodeSink {
  void* first;
  void (*bytes)(void* a, void* a2, void* p, const char* bytes, ASUns32 length, ASInt32 kind);
  void (*number)(void* a, void* a2, void* p, ASUns32 value, ASUns32 length, ASInt32 kind);
};
// Longer strings go to the sink as bytes (kind 5), others as their code (kind 0).
void ASCMapEmitCode(const CosToken& token, void* a, const ASCMapCodeSink* sink, void* p);
