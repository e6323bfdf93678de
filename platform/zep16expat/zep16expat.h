// Stand-in for the shared 16-bit XML parser library: the published Expat calls with 16-bit
// characters, served through the binder as the interface "ZZEP16ExpatInterface", Debian's Expat
// inside. Text reaches handlers as zero-terminated UTF-16; the bytes given to Parse are the
// document itself, in whatever encoding it declares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tessel/tessel.h"

using ZEP16Char = char16_t;
struct ZEP16ParserRec;
using ZEP16Parser = ZEP16ParserRec*;

constexpr const char* kZEP16ExpatInterface = "ZZEP16ExpatInterface";
constexpr uint32_t kZEP16ExpatMemberCount = 76;
// The member at a slot (null past the last); each is served under the proc type
// "ZEP16Expat_" + member.
const char* ZEP16ExpatMemberName(uint32_t slot);

// Registers the interface with the binder behind getProc; non-zero on success. Counted: the
// interface goes away after as many stops as starts.
int32_t ZEP16SharedExpatStart(TesselGetProcFn getProc);
int32_t ZEP16SharedExpatStop();

// Handler and proc signatures of the members the stand-in answers with Expat behind them; every
// other member does nothing and returns 0.
using ZEP16StartElementHandler = void (*)(void* userData, const ZEP16Char* name,
                                          const ZEP16Char** attributes);
using ZEP16EndElementHandler = void (*)(void* userData, const ZEP16Char* name);
using ZEP16CharacterDataHandler = void (*)(void* userData, const ZEP16Char* text, int length);
using ZEP16CommentHandler = void (*)(void* userData, const ZEP16Char* text);
using ZEP16ProcessingInstructionHandler = void (*)(void* userData, const ZEP16Char* target,
                                                   const ZEP16Char* data);
using ZEP16StartCdataSectionHandler = void (*)(void* userData);
using ZEP16EndCdataSectionHandler = void (*)(void* userData);
using ZEP16DefaultHandler = void (*)(void* userData, const ZEP16Char* text, int length);
using ZEP16StartNamespaceDeclHandler = void (*)(void* userData, const ZEP16Char* prefix,
                                                const ZEP16Char* uri);
using ZEP16EndNamespaceDeclHandler = void (*)(void* userData, const ZEP16Char* prefix);
using ZEP16XmlDeclHandler = void (*)(void* userData, const ZEP16Char* version,
                                     const ZEP16Char* encoding, int standalone);
using ZEP16StartDoctypeDeclHandler = void (*)(void* userData, const ZEP16Char* name,
                                              const ZEP16Char* systemId,
                                              const ZEP16Char* publicId, int hasInternalSubset);
using ZEP16EndDoctypeDeclHandler = void (*)(void* userData);
using ZEP16SkippedEntityHandler = void (*)(void* userData, const ZEP16Char* name,
                                           int isParameterEntity);
using ZEP16NotStandaloneHandler = int (*)(void* userData);

using ZEP16Expat_ParserCreate = ZEP16Parser (*)(const ZEP16Char* encoding);
using ZEP16Expat_ParserCreateNS = ZEP16Parser (*)(const ZEP16Char* encoding,
                                                  ZEP16Char separator);
using ZEP16Expat_ParserFree = void (*)(ZEP16Parser parser);
using ZEP16Expat_ParserReset = int (*)(ZEP16Parser parser, const ZEP16Char* encoding);
using ZEP16Expat_Parse = int (*)(ZEP16Parser parser, const char* text, int length, int isFinal);
using ZEP16Expat_GetBuffer = void* (*)(ZEP16Parser parser, int length);
using ZEP16Expat_ParseBuffer = int (*)(ZEP16Parser parser, int length, int isFinal);
using ZEP16Expat_SetUserData = void (*)(ZEP16Parser parser, void* userData);
using ZEP16Expat_GetUserData = void* (*)(ZEP16Parser parser);
using ZEP16Expat_UseParserAsHandlerArg = void (*)(ZEP16Parser parser);
using ZEP16Expat_GetErrorCode = int (*)(ZEP16Parser parser);
using ZEP16Expat_ErrorString = const char* (*)(int code);
using ZEP16Expat_ExpatVersion = const char* (*)();
using ZEP16Expat_GetLong = long (*)(ZEP16Parser parser);
using ZEP16Expat_GetInt = int (*)(ZEP16Parser parser);
using ZEP16Expat_SetEncoding = int (*)(ZEP16Parser parser, const ZEP16Char* encoding);
using ZEP16Expat_SetBase = int (*)(ZEP16Parser parser, const ZEP16Char* base);
using ZEP16Expat_GetBase = const ZEP16Char* (*)(ZEP16Parser parser);
using ZEP16Expat_SetFlag = void (*)(ZEP16Parser parser, int flag);
using ZEP16Expat_SetParamEntityParsing = int (*)(ZEP16Parser parser, int parsing);
using ZEP16Expat_DefaultCurrent = void (*)(ZEP16Parser parser);
using ZEP16Expat_SetElementHandler = void (*)(ZEP16Parser parser, ZEP16StartElementHandler start,
                                              ZEP16EndElementHandler end);
using ZEP16Expat_SetStartElementHandler = void (*)(ZEP16Parser parser,
                                                   ZEP16StartElementHandler start);
using ZEP16Expat_SetEndElementHandler = void (*)(ZEP16Parser parser, ZEP16EndElementHandler end);
using ZEP16Expat_SetCharacterDataHandler = void (*)(ZEP16Parser parser,
                                                    ZEP16CharacterDataHandler handler);
using ZEP16Expat_SetCharHandler = void (*)(ZEP16Parser parser, void* handler);
