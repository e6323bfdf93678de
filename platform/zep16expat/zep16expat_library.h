// Expat, opened the first time a parser is made or the library's version or features are
// asked: a job reads XML only for some documents (tagged content, rich text), and loading
// Expat with the library cost every process its pages and relocations. Every Expat function
// the stand-in calls goes through the table below; the macros keep the call sites as Expat
// spells them.
#pragma once

#include <expat.h>

#define ZEP16_EXPAT_FUNCTIONS(X)         \
  X(XML_DefaultCurrent)                  \
  X(XML_ErrorString)                     \
  X(XML_ExpatVersion)                    \
  X(XML_ExpatVersionInfo)                \
  X(XML_FreeContentModel)                \
  X(XML_GetBuffer)                       \
  X(XML_GetCurrentByteCount)             \
  X(XML_GetCurrentByteIndex)             \
  X(XML_GetCurrentColumnNumber)          \
  X(XML_GetCurrentLineNumber)            \
  X(XML_GetErrorCode)                    \
  X(XML_GetFeatureList)                  \
  X(XML_GetIdAttributeIndex)             \
  X(XML_GetInputContext)                 \
  X(XML_GetSpecifiedAttributeCount)      \
  X(XML_MemFree)                         \
  X(XML_MemMalloc)                       \
  X(XML_MemRealloc)                      \
  X(XML_Parse)                           \
  X(XML_ParseBuffer)                     \
  X(XML_ParserCreate)                    \
  X(XML_ParserCreateNS)                  \
  X(XML_ParserFree)                      \
  X(XML_ParserReset)                     \
  X(XML_SetCdataSectionHandler)          \
  X(XML_SetCharacterDataHandler)         \
  X(XML_SetCommentHandler)               \
  X(XML_SetDefaultHandler)               \
  X(XML_SetDefaultHandlerExpand)         \
  X(XML_SetDoctypeDeclHandler)           \
  X(XML_SetElementHandler)               \
  X(XML_SetEncoding)                     \
  X(XML_SetEndCdataSectionHandler)       \
  X(XML_SetEndDoctypeDeclHandler)        \
  X(XML_SetEndElementHandler)            \
  X(XML_SetEndNamespaceDeclHandler)      \
  X(XML_SetNamespaceDeclHandler)         \
  X(XML_SetNotStandaloneHandler)         \
  X(XML_SetParamEntityParsing)           \
  X(XML_SetProcessingInstructionHandler) \
  X(XML_SetReturnNSTriplet)              \
  X(XML_SetSkippedEntityHandler)         \
  X(XML_SetStartCdataSectionHandler)     \
  X(XML_SetStartDoctypeDeclHandler)      \
  X(XML_SetStartElementHandler)          \
  X(XML_SetStartNamespaceDeclHandler)    \
  X(XML_SetUserData)                     \
  X(XML_SetXmlDeclHandler)               \
  X(XML_StopParser)                      \
  X(XML_UseForeignDTD)                   \
  /* the list ends here */

struct ZEP16ExpatEntries {
#define ZEP16_EXPAT_MEMBER(name) decltype(&::name) fn_##name = nullptr;
  ZEP16_EXPAT_FUNCTIONS(ZEP16_EXPAT_MEMBER)
#undef ZEP16_EXPAT_MEMBER
};

// The table, opened and resolved on the first call; null when Expat cannot be opened.
const ZEP16ExpatEntries* ZEP16Expat();

// The table member of a function (the name is pasted, so a macro of its own does not expand);
// reached only after ZEP16Expat() answered a table: a parser exists only then, and the calls
// without one check first.
#define ZEP16_EXPAT_CALL(name) (ZEP16Expat()->fn_##name)
#define XML_DefaultCurrent ZEP16_EXPAT_CALL(XML_DefaultCurrent)
#define XML_ErrorString ZEP16_EXPAT_CALL(XML_ErrorString)
#define XML_ExpatVersion ZEP16_EXPAT_CALL(XML_ExpatVersion)
#define XML_ExpatVersionInfo ZEP16_EXPAT_CALL(XML_ExpatVersionInfo)
#define XML_FreeContentModel ZEP16_EXPAT_CALL(XML_FreeContentModel)
#define XML_GetBuffer ZEP16_EXPAT_CALL(XML_GetBuffer)
#define XML_GetCurrentByteCount ZEP16_EXPAT_CALL(XML_GetCurrentByteCount)
#define XML_GetCurrentByteIndex ZEP16_EXPAT_CALL(XML_GetCurrentByteIndex)
#define XML_GetCurrentColumnNumber ZEP16_EXPAT_CALL(XML_GetCurrentColumnNumber)
#define XML_GetCurrentLineNumber ZEP16_EXPAT_CALL(XML_GetCurrentLineNumber)
#define XML_GetErrorCode ZEP16_EXPAT_CALL(XML_GetErrorCode)
#define XML_GetFeatureList ZEP16_EXPAT_CALL(XML_GetFeatureList)
#define XML_GetIdAttributeIndex ZEP16_EXPAT_CALL(XML_GetIdAttributeIndex)
#define XML_GetInputContext ZEP16_EXPAT_CALL(XML_GetInputContext)
#define XML_GetSpecifiedAttributeCount ZEP16_EXPAT_CALL(XML_GetSpecifiedAttributeCount)
#define XML_MemFree ZEP16_EXPAT_CALL(XML_MemFree)
#define XML_MemMalloc ZEP16_EXPAT_CALL(XML_MemMalloc)
#define XML_MemRealloc ZEP16_EXPAT_CALL(XML_MemRealloc)
#define XML_Parse ZEP16_EXPAT_CALL(XML_Parse)
#define XML_ParseBuffer ZEP16_EXPAT_CALL(XML_ParseBuffer)
#define XML_ParserCreate ZEP16_EXPAT_CALL(XML_ParserCreate)
#define XML_ParserCreateNS ZEP16_EXPAT_CALL(XML_ParserCreateNS)
#define XML_ParserFree ZEP16_EXPAT_CALL(XML_ParserFree)
#define XML_ParserReset ZEP16_EXPAT_CALL(XML_ParserReset)
#define XML_SetCdataSectionHandler ZEP16_EXPAT_CALL(XML_SetCdataSectionHandler)
#define XML_SetCharacterDataHandler ZEP16_EXPAT_CALL(XML_SetCharacterDataHandler)
#define XML_SetCommentHandler ZEP16_EXPAT_CALL(XML_SetCommentHandler)
#define XML_SetDefaultHandler ZEP16_EXPAT_CALL(XML_SetDefaultHandler)
#define XML_SetDefaultHandlerExpand ZEP16_EXPAT_CALL(XML_SetDefaultHandlerExpand)
#define XML_SetDoctypeDeclHandler ZEP16_EXPAT_CALL(XML_SetDoctypeDeclHandler)
#define XML_SetElementHandler ZEP16_EXPAT_CALL(XML_SetElementHandler)
#define XML_SetEncoding ZEP16_EXPAT_CALL(XML_SetEncoding)
#define XML_SetEndCdataSectionHandler ZEP16_EXPAT_CALL(XML_SetEndCdataSectionHandler)
#define XML_SetEndDoctypeDeclHandler ZEP16_EXPAT_CALL(XML_SetEndDoctypeDeclHandler)
#define XML_SetEndElementHandler ZEP16_EXPAT_CALL(XML_SetEndElementHandler)
#define XML_SetEndNamespaceDeclHandler ZEP16_EXPAT_CALL(XML_SetEndNamespaceDeclHandler)
#define XML_SetNamespaceDeclHandler ZEP16_EXPAT_CALL(XML_SetNamespaceDeclHandler)
#define XML_SetNotStandaloneHandler ZEP16_EXPAT_CALL(XML_SetNotStandaloneHandler)
#define XML_SetParamEntityParsing ZEP16_EXPAT_CALL(XML_SetParamEntityParsing)
#define XML_SetProcessingInstructionHandler ZEP16_EXPAT_CALL(XML_SetProcessingInstructionHandler)
#define XML_SetReturnNSTriplet ZEP16_EXPAT_CALL(XML_SetReturnNSTriplet)
#define XML_SetSkippedEntityHandler ZEP16_EXPAT_CALL(XML_SetSkippedEntityHandler)
#define XML_SetStartCdataSectionHandler ZEP16_EXPAT_CALL(XML_SetStartCdataSectionHandler)
#define XML_SetStartDoctypeDeclHandler ZEP16_EXPAT_CALL(XML_SetStartDoctypeDeclHandler)
#define XML_SetStartElementHandler ZEP16_EXPAT_CALL(XML_SetStartElementHandler)
#define XML_SetStartNamespaceDeclHandler ZEP16_EXPAT_CALL(XML_SetStartNamespaceDeclHandler)
#define XML_SetUserData ZEP16_EXPAT_CALL(XML_SetUserData)
#define XML_SetXmlDeclHandler ZEP16_EXPAT_CALL(XML_SetXmlDeclHandler)
#define XML_StopParser ZEP16_EXPAT_CALL(XML_StopParser)
#define XML_UseForeignDTD ZEP16_EXPAT_CALL(XML_UseForeignDTD)
