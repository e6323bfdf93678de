// The XML parser binding: the lazy getter of "ZZEP16ExpatInterface" and the wrappers the library
// parses XML through. Each wrapper does nothing (answering 0) while the parser library is absent.
#pragma once

#include "frame/binder/tessel_binding.h"
#include "platform/zep16expat/zep16expat.h"

// The interface's table, or null when it cannot be bound.
TesselProcs GetZEP16ExpatProcs();

ZEP16Parser ZEP16ExpatParserCreateNS(const ZEP16Char* encoding, ZEP16Char separator);
void ZEP16ExpatSetElementHandler(ZEP16Parser parser, ZEP16StartElementHandler start,
                                 ZEP16EndElementHandler end);
void ZEP16ExpatSetCharacterDataHandler(ZEP16Parser parser, ZEP16CharacterDataHandler handler);
void ZEP16ExpatSetUserData(ZEP16Parser parser, void* userData);
// Any non-zero final flag is passed on as 1.
int ZEP16ExpatParse(ZEP16Parser parser, const char* text, int length, int isFinal);
int ZEP16ExpatGetErrorCode(ZEP16Parser parser);
void ZEP16ExpatParserFree(ZEP16Parser parser);

// Starts the shared XML parser library on the bound binder (1 on success, 0 when no binder is
// bound); counted, so each successful start needs one stop.  Both go through the two below.
int32_t ZEP16ExpatStart();
void ZEP16ExpatStop();

// The parser library's start entry (ordinal 1) with the client value, version 0x03020192 and an
// out word set to 0, and its stop entry (ordinal 2); each returns the entry's result.
int32_t XMLParserLibraryStart(TesselGetProcFn clientValue);
int32_t XMLParserLibraryStop();
// The library's two entries; tests put recording ones in place (null: the library's own).
struct XMLParserLibraryEntries {
  int32_t (*start)(TesselGetProcFn clientValue, int32_t version, int32_t* outWord);
  int32_t (*stop)();
};
void XMLParserLibrarySetEntries(const XMLParserLibraryEntries* entries);
