// The 16-bit XML parser stand-in: each parser record wraps an Expat parser, keeps the caller's
// handlers and user data, and turns Expat's UTF-8 into zero-terminated UTF-16 before calling them.
#include "platform/zep16expat/zep16expat.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zep16expat/zep16expat_library.h"

// The record's address is what callers hold as the parser and what Expat holds as its user data,
// which is how the callbacks find their way back. It owns the Expat parser from Create to
// ParserFree. A handler field and its Expat thunk are set and cleared together by the setters.
struct ZEP16ParserRec {
  XML_Parser expat = nullptr;
  // The caller's own pointer, kept here because Expat's user data slot is taken by the record.
  void* userData = nullptr;
  bool parserAsArg = false;
  ZEP16Char separator = 0;  // the caller's namespace separator; Expat is given 0x01 instead
  // Kept only for GetBase and never handed to Expat.
  std::u16string base;
  ZEP16StartElementHandler start = nullptr;
  ZEP16EndElementHandler end = nullptr;
  ZEP16CharacterDataHandler characters = nullptr;
  ZEP16CommentHandler comment = nullptr;
  ZEP16ProcessingInstructionHandler instruction = nullptr;
  ZEP16StartCdataSectionHandler startCdata = nullptr;
  ZEP16EndCdataSectionHandler endCdata = nullptr;
  ZEP16DefaultHandler defaultHandler = nullptr;
  ZEP16StartNamespaceDeclHandler startNamespace = nullptr;
  ZEP16EndNamespaceDeclHandler endNamespace = nullptr;
  ZEP16XmlDeclHandler xmlDecl = nullptr;
  ZEP16StartDoctypeDeclHandler startDoctype = nullptr;
  ZEP16EndDoctypeDeclHandler endDoctype = nullptr;
  ZEP16SkippedEntityHandler skippedEntity = nullptr;
  ZEP16NotStandaloneHandler notStandalone = nullptr;
};

namespace {

// Expat never puts this byte into a name, so it can stand for any caller's separator.
constexpr char kInnerSeparator = '\x01';

// Expat hands over well-formed UTF-8; anything else becomes U+FFFD rather than being dropped.
std::u16string Widen(const char* text, size_t length, ZEP16Char separator = 0) {
  std::u16string out;
  out.reserve(length);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    uint32_t c = s[i];
    // The lead byte gives the number of continuation bytes. A stray continuation byte (0x80 to
    // 0xBF) gets 0 and is caught below.
    size_t extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80) {
      // Also catches a sequence cut off by the end of the text. Only one byte is skipped, so
      // decoding picks up again at the very next byte.
      if (extra == 0 || i + extra >= length) {
        out.push_back(0xFFFD);
        ++i;
        continue;
      }
      // Keeps the payload bits of the lead byte: 5, 4 or 3 bits for 1, 2 or 3 continuation bytes.
      // C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      c &= 0x3F >> extra;
      for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    }
    i += extra + 1;
    // Without a caller's separator the byte passes through as an ordinary character.
    if (c == static_cast<unsigned char>(kInnerSeparator) && separator) {
      out.push_back(separator);
    } else if (c >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D
      // and lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<ZEP16Char>(0xD800 + (c >> 10)));
      out.push_back(static_cast<ZEP16Char>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<ZEP16Char>(c));
    }
  }
  return out;
}

std::u16string Widen(const char* text, ZEP16Char separator = 0) {
  // Null becomes an empty string here, so a handler fed this way never sees null. Where null has a
  // meaning of its own, ZOrNull is used instead.
  return text ? Widen(text, std::strlen(text), separator) : std::u16string();
}

// UTF-16 to UTF-8 for the encoding names passed to Expat. Null and empty both give an empty
// string, so callers test the original pointer to tell them apart.
std::string Narrow(const ZEP16Char* text) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; text[i]; ++i) {
    uint32_t c = text[i];
    // Looking one unit ahead stays inside the text, because the terminating zero fails the range
    // test. D83D DE00 joins to 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner has no valid UTF-8 form, so it becomes the replacement
      // character.
      c = 0xFFFD;
    }
    // One to four bytes by size of the code point: U+00E9 takes two (C3 A9), U+1F600 four (F0 9F
    // 98 80).
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

ZEP16ParserRec* Rec(void* expatUserData) { return static_cast<ZEP16ParserRec*>(expatUserData); }

// Nothing may unwind through the C parser: a handler that fails stops the parse, which then
// reports an error.
template <class Body>
void Safely(void* data, Body&& body) {
  ZEP16ParserRec* p = Rec(data);
  try {
    body(p);
  } catch (...) {
    // XML_FALSE makes the stop final: the parse cannot be resumed, and the running XML_Parse call
    // returns an error.
    XML_StopParser(p->expat, XML_FALSE);
  }
}
// The first argument of every caller's handler: the record itself after UseParserAsHandlerArg,
// else the caller's user data.
void* Arg(ZEP16ParserRec* p) { return p->parserAsArg ? static_cast<void*>(p) : p->userData; }
// Points into the string, so when given a temporary it is good only until the end of the full
// expression. That covers the handler call; a handler that wants the text later must copy it.
const ZEP16Char* Z(const std::u16string& s) { return s.c_str(); }
// Keeps an absent value (null) distinct from an empty one. The holder owns the text, so it must
// outlive the handler call, and each argument needs a holder of its own or a second conversion
// would overwrite the first.
const ZEP16Char* ZOrNull(const char* text, std::u16string& holder) {
  if (!text) return nullptr;
  holder = Widen(text);
  return holder.c_str();
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (!p->start) return;
    // All strings are stored before any pointer is taken. Collecting pointers while this vector
    // still grows would leave them dangling, since a reallocation moves the strings.
    std::vector<std::u16string> texts;
    // The array alternates names and values. Both go through the separator swap, which leaves
    // values as they are because XML 1.0 does not allow U+0001 in a document.
    for (size_t i = 0; attributes && attributes[i]; ++i) texts.push_back(Widen(attributes[i], p->separator));
    std::vector<const ZEP16Char*> list;
    for (const auto& t : texts) list.push_back(t.c_str());
    // Expat's own convention: x="1" y="2" arrives as x, 1, y, 2, null, and an element without
    // attributes gets a list holding just the null.
    list.push_back(nullptr);
    p->start(Arg(p), Z(Widen(name, p->separator)), list.data());
  });
}

void XMLCALL OnEnd(void* data, const XML_Char* name) {
  Safely(data, [&](ZEP16ParserRec* p) {
    // Uses the same separator swap as OnStart, so the end name compares equal to the start name.
    if (p->end) p->end(Arg(p), Z(Widen(name, p->separator)));
  });
}

void XMLCALL OnCharacters(void* data, const XML_Char* text, int length) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (!p->characters || length <= 0) return;
    // Expat's text has no terminator here, so the length must be passed on. One run of text may
    // come in several calls.
    std::u16string wide = Widen(text, static_cast<size_t>(length));
    // The length given is in UTF-16 units, not Expat's bytes: a two-byte é counts 1, a four-byte
    // U+1F600 counts 2.
    p->characters(Arg(p), wide.c_str(), static_cast<int>(wide.size()));
  });
}

// Serves both SetDefaultHandler and SetDefaultHandlerExpand, and receives the markup that
// DefaultCurrent passes on.
void XMLCALL OnDefault(void* data, const XML_Char* text, int length) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (!p->defaultHandler || length <= 0) return;
    std::u16string wide = Widen(text, static_cast<size_t>(length));
    p->defaultHandler(Arg(p), wide.c_str(), static_cast<int>(wide.size()));
  });
}

void XMLCALL OnComment(void* data, const XML_Char* text) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (p->comment) p->comment(Arg(p), Z(Widen(text)));
  });
}

void XMLCALL OnInstruction(void* data, const XML_Char* target, const XML_Char* text) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (p->instruction) p->instruction(Arg(p), Z(Widen(target)), Z(Widen(text)));
  });
}

void XMLCALL OnStartCdata(void* data) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (p->startCdata) p->startCdata(Arg(p));
  });
}

void XMLCALL OnEndCdata(void* data) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (p->endCdata) p->endCdata(Arg(p));
  });
}

void XMLCALL OnStartNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (!p->startNamespace) return;
    std::u16string a, b;
    // A null prefix means the default namespace, and a null URI means it is being undeclared, so
    // neither may be turned into an empty string.
    p->startNamespace(Arg(p), ZOrNull(prefix, a), ZOrNull(uri, b));
  });
}

void XMLCALL OnEndNamespace(void* data, const XML_Char* prefix) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (!p->endNamespace) return;
    std::u16string a;
    p->endNamespace(Arg(p), ZOrNull(prefix, a));
  });
}

void XMLCALL OnXmlDecl(void* data, const XML_Char* version, const XML_Char* encoding,
                       int standalone) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (!p->xmlDecl) return;
    std::u16string a, b;
    // standalone goes through unchanged: -1 when the declaration does not mention it, 0 for no, 1
    // for yes.
    p->xmlDecl(Arg(p), ZOrNull(version, a), ZOrNull(encoding, b), standalone);
  });
}

void XMLCALL OnStartDoctype(void* data, const XML_Char* name, const XML_Char* systemId,
                            const XML_Char* publicId, int internalSubset) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (!p->startDoctype) return;
    std::u16string a, b, c;
    // A missing system or public identifier stays null, so the handler can tell a plain DOCTYPE
    // from one with identifiers.
    p->startDoctype(Arg(p), ZOrNull(name, a), ZOrNull(systemId, b), ZOrNull(publicId, c),
                    internalSubset);
  });
}

void XMLCALL OnEndDoctype(void* data) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (p->endDoctype) p->endDoctype(Arg(p));
  });
}

void XMLCALL OnSkippedEntity(void* data, const XML_Char* name, int parameterEntity) {
  Safely(data, [&](ZEP16ParserRec* p) {
    if (p->skippedEntity) p->skippedEntity(Arg(p), Z(Widen(name)), parameterEntity);
  });
}

int XMLCALL OnNotStandalone(void* data) {
  // The answer when no handler is set or the handler throws. In the latter case the stop issued by
  // Safely ends the parse; a zero returned by the handler makes Expat fail with its not-standalone
  // error.
  int result = XML_STATUS_OK;
  Safely(data, [&](ZEP16ParserRec* p) {
    if (p->notStandalone) result = p->notStandalone(Arg(p));
  });
  return result;
}

// Expat calls only the thunks it is given, so each setter installs or removes one thunk.
template <class Setter, class Thunk>
void Install(ZEP16ParserRec* p, Setter set, bool present, Thunk thunk) {
  set(p->expat, present ? thunk : nullptr);
}

// Returns null when memory runs out, the Expat library is not available or Expat refuses, so a
// record that reaches a caller has a live Expat parser. The other functions rely on that and check
// the record alone.
ZEP16Parser Create(const ZEP16Char* encoding, bool namespaces, ZEP16Char separator) {
  auto* p = new (std::nothrow) ZEP16ParserRec();
  if (!p) return nullptr;
  std::string enc = Narrow(encoding);
  // Null lets the document determine its own encoding, which an empty name would not express.
  const char* encodingName = encoding ? enc.c_str() : nullptr;
  p->separator = separator;
  // Expat takes a single byte as separator, too narrow for some 16-bit ones, so 0x01 goes in and
  // Widen swaps it back. With a zero separator Expat joins URI and local name with nothing between
  // them.
  const char inner = separator ? kInnerSeparator : '\0';
  if (ZEP16Expat())
    p->expat = namespaces ? XML_ParserCreateNS(encodingName, inner) : XML_ParserCreate(encodingName);
  if (!p->expat) {
    delete p;
    return nullptr;
  }
  // Must come before any parsing, because each thunk casts this pointer to the record.
  XML_SetUserData(p->expat, p);
  return p;
}

ZEP16Parser ParserCreate(const ZEP16Char* encoding) { return Create(encoding, false, 0); }
ZEP16Parser ParserCreateNS(const ZEP16Char* encoding, ZEP16Char separator) {
  return Create(encoding, true, separator);
}
ZEP16Parser ParserCreateMM(const ZEP16Char* encoding, const void*, const ZEP16Char* separator) {
  // The memory suite argument is ignored. A null separator pointer turns namespace handling off,
  // while a pointer to a zero character turns it on with no separator.
  return separator ? Create(encoding, true, *separator) : Create(encoding, false, 0);
}

void ParserFree(ZEP16Parser p) {
  if (!p) return;
  // The Expat parser goes first, while the record that holds it still exists. Not to be called
  // from inside a handler, as Expat would return into freed memory.
  XML_ParserFree(p->expat);
  delete p;
}

int ParserReset(ZEP16Parser p, const ZEP16Char* encoding) {
  if (!p) return 0;
  std::string enc = Narrow(encoding);
  // On failure the record is left as it was.
  if (!XML_ParserReset(p->expat, encoding ? enc.c_str() : nullptr)) return 0;
  // A reset forgets the handlers and user data; the record's view must match.
  ZEP16ParserRec fresh;
  // Only these two survive, matching Expat, which keeps its namespace mode and separator across a
  // reset. The base, the user data, the handlers and the parser-as-argument choice all go back to
  // their defaults.
  fresh.expat = p->expat;
  fresh.separator = p->separator;
  *p = fresh;
  XML_SetUserData(p->expat, p);
  return 1;
}

// The text is raw bytes in the document's encoding, and length counts bytes. Input may come in
// chunks, with isFinal set on the last one, which may be empty. A null parser gives 0, the same as
// Expat's error status.
int Parse(ZEP16Parser p, const char* text, int length, int isFinal) {
  return p ? XML_Parse(p->expat, text, length, isFinal) : 0;
}
// Pairs with ParseBuffer: fill the returned space, then report how many bytes were written, at
// most the length asked for here.
void* GetBuffer(ZEP16Parser p, int length) { return p ? XML_GetBuffer(p->expat, length) : nullptr; }
int ParseBuffer(ZEP16Parser p, int length, int isFinal) {
  return p ? XML_ParseBuffer(p->expat, length, isFinal) : 0;
}
// Changes the record only. Passing the pointer to XML_SetUserData would make the thunks treat the
// caller's data as a record.
void SetUserData(ZEP16Parser p, void* data) {
  if (p) p->userData = data;
}
void* GetUserData(ZEP16Parser p) { return p ? p->userData : nullptr; }
void UseParserAsHandlerArg(ZEP16Parser p) {
  // Expat's own XML_UseParserAsHandlerArg is not called: it would hand the thunks an XML_Parser
  // where they expect the record.
  if (p) p->parserAsArg = true;
}
int GetErrorCode(ZEP16Parser p) { return p ? XML_GetErrorCode(p->expat) : 0; }
// The calls that take no parser must check for the library themselves, since no record vouches for
// it. The text stays 8-bit.
const char* ErrorString(int code) {
  return ZEP16Expat() ? XML_ErrorString(static_cast<XML_Error>(code)) : nullptr;
}
const char* ExpatVersion() { return ZEP16Expat() ? XML_ExpatVersion() : nullptr; }
XML_Expat_Version ExpatVersionInfo() {
  return ZEP16Expat() ? XML_ExpatVersionInfo() : XML_Expat_Version{};
}
const XML_Feature* GetFeatureList() { return ZEP16Expat() ? XML_GetFeatureList() : nullptr; }
long GetCurrentByteIndex(ZEP16Parser p) { return p ? static_cast<long>(XML_GetCurrentByteIndex(p->expat)) : -1; }
int GetCurrentByteCount(ZEP16Parser p) { return p ? XML_GetCurrentByteCount(p->expat) : 0; }
long GetCurrentLineNumber(ZEP16Parser p) { return p ? static_cast<long>(XML_GetCurrentLineNumber(p->expat)) : 0; }
long GetCurrentColumnNumber(ZEP16Parser p) { return p ? static_cast<long>(XML_GetCurrentColumnNumber(p->expat)) : 0; }
int GetSpecifiedAttributeCount(ZEP16Parser p) { return p ? XML_GetSpecifiedAttributeCount(p->expat) : 0; }
int GetIdAttributeIndex(ZEP16Parser p) { return p ? XML_GetIdAttributeIndex(p->expat) : -1; }
// The result points at raw input bytes in Expat's own buffer, not at UTF-16. With a null parser,
// offset and size are left unset.
const char* GetInputContext(ZEP16Parser p, int* offset, int* size) {
  return p ? XML_GetInputContext(p->expat, offset, size) : nullptr;
}
void DefaultCurrent(ZEP16Parser p) {
  if (p) XML_DefaultCurrent(p->expat);
}
int SetEncoding(ZEP16Parser p, const ZEP16Char* encoding) {
  if (!p) return 0;
  std::string enc = Narrow(encoding);
  // Expat accepts this only before parsing starts and returns 0 afterwards.
  return XML_SetEncoding(p->expat, encoding ? enc.c_str() : nullptr);
}
int SetBase(ZEP16Parser p, const ZEP16Char* base) {
  if (!p) return 0;
  // Replaces the stored text, so a pointer obtained earlier from GetBase must not be used any
  // more.
  p->base = base ? std::u16string(base) : std::u16string();
  return 1;
}
// An empty base is reported as null, the same as one never set.
const ZEP16Char* GetBase(ZEP16Parser p) { return p && !p->base.empty() ? p->base.c_str() : nullptr; }
void SetReturnNSTriplet(ZEP16Parser p, int flag) {
  // With triplets on, a prefixed name arrives as URI, local name and prefix with two separators,
  // and Widen replaces both.
  if (p) XML_SetReturnNSTriplet(p->expat, flag);
}
int UseForeignDTD(ZEP16Parser p, int flag) {
  // The comparison comes before the cast because XML_Bool is one byte wide: a flag of 256 would
  // otherwise be cut to 0.
  return p ? XML_UseForeignDTD(p->expat, static_cast<XML_Bool>(flag != 0)) : 0;
}
int SetParamEntityParsing(ZEP16Parser p, int parsing) {
  return p ? XML_SetParamEntityParsing(p->expat, static_cast<XML_ParamEntityParsing>(parsing)) : 0;
}
// Blocks come from the parser's own allocator, so they must be resized and released through
// MemRealloc and MemFree with the same parser.
void* MemMalloc(ZEP16Parser p, size_t size) { return p ? XML_MemMalloc(p->expat, size) : nullptr; }
void* MemRealloc(ZEP16Parser p, void* block, size_t size) {
  return p ? XML_MemRealloc(p->expat, block, size) : nullptr;
}
void MemFree(ZEP16Parser p, void* block) {
  if (p) XML_MemFree(p->expat, block);
}
void FreeContentModel(ZEP16Parser p, XML_Content* model) {
  if (p && model) XML_FreeContentModel(p->expat, model);
}

// Replaces both halves, so a null argument removes that handler; the single setters below leave
// the other half alone. Thunks are installed only where there is a handler, so that Expat still
// routes unhandled markup to the default handler.
void SetElementHandler(ZEP16Parser p, ZEP16StartElementHandler start, ZEP16EndElementHandler end) {
  if (!p) return;
  p->start = start;
  p->end = end;
  XML_SetElementHandler(p->expat, start ? OnStart : nullptr, end ? OnEnd : nullptr);
}
void SetStartElementHandler(ZEP16Parser p, ZEP16StartElementHandler start) {
  if (!p) return;
  // The pattern of the setters that follow: store the caller's handler in the record, then let
  // Install put the thunk in place or take it out. Setting only one of the two would leave the
  // handler uncalled or the thunk with nothing to call.
  p->start = start;
  Install(p, XML_SetStartElementHandler, start != nullptr, OnStart);
}
void SetEndElementHandler(ZEP16Parser p, ZEP16EndElementHandler end) {
  if (!p) return;
  p->end = end;
  Install(p, XML_SetEndElementHandler, end != nullptr, OnEnd);
}
void SetCharacterDataHandler(ZEP16Parser p, ZEP16CharacterDataHandler handler) {
  if (!p) return;
  p->characters = handler;
  Install(p, XML_SetCharacterDataHandler, handler != nullptr, OnCharacters);
}
void SetCommentHandler(ZEP16Parser p, ZEP16CommentHandler handler) {
  if (!p) return;
  p->comment = handler;
  Install(p, XML_SetCommentHandler, handler != nullptr, OnComment);
}
void SetProcessingInstructionHandler(ZEP16Parser p, ZEP16ProcessingInstructionHandler handler) {
  if (!p) return;
  p->instruction = handler;
  Install(p, XML_SetProcessingInstructionHandler, handler != nullptr, OnInstruction);
}
void SetCdataSectionHandler(ZEP16Parser p, ZEP16StartCdataSectionHandler start,
                            ZEP16EndCdataSectionHandler end) {
  if (!p) return;
  p->startCdata = start;
  p->endCdata = end;
  XML_SetCdataSectionHandler(p->expat, start ? OnStartCdata : nullptr, end ? OnEndCdata : nullptr);
}
void SetStartCdataSectionHandler(ZEP16Parser p, ZEP16StartCdataSectionHandler start) {
  if (!p) return;
  p->startCdata = start;
  Install(p, XML_SetStartCdataSectionHandler, start != nullptr, OnStartCdata);
}
void SetEndCdataSectionHandler(ZEP16Parser p, ZEP16EndCdataSectionHandler end) {
  if (!p) return;
  p->endCdata = end;
  Install(p, XML_SetEndCdataSectionHandler, end != nullptr, OnEndCdata);
}
// Shares its field and thunk with SetDefaultHandlerExpand, so the later call of the two wins. This
// one also stops Expat from expanding internal entities and passes the references to the handler
// instead; the Expand form keeps expansion on.
void SetDefaultHandler(ZEP16Parser p, ZEP16DefaultHandler handler) {
  if (!p) return;
  p->defaultHandler = handler;
  Install(p, XML_SetDefaultHandler, handler != nullptr, OnDefault);
}
void SetDefaultHandlerExpand(ZEP16Parser p, ZEP16DefaultHandler handler) {
  if (!p) return;
  p->defaultHandler = handler;
  Install(p, XML_SetDefaultHandlerExpand, handler != nullptr, OnDefault);
}
void SetNamespaceDeclHandler(ZEP16Parser p, ZEP16StartNamespaceDeclHandler start,
                             ZEP16EndNamespaceDeclHandler end) {
  if (!p) return;
  p->startNamespace = start;
  p->endNamespace = end;
  XML_SetNamespaceDeclHandler(p->expat, start ? OnStartNamespace : nullptr,
                              end ? OnEndNamespace : nullptr);
}
void SetStartNamespaceDeclHandler(ZEP16Parser p, ZEP16StartNamespaceDeclHandler start) {
  if (!p) return;
  p->startNamespace = start;
  Install(p, XML_SetStartNamespaceDeclHandler, start != nullptr, OnStartNamespace);
}
void SetEndNamespaceDeclHandler(ZEP16Parser p, ZEP16EndNamespaceDeclHandler end) {
  if (!p) return;
  p->endNamespace = end;
  Install(p, XML_SetEndNamespaceDeclHandler, end != nullptr, OnEndNamespace);
}
void SetXmlDeclHandler(ZEP16Parser p, ZEP16XmlDeclHandler handler) {
  if (!p) return;
  p->xmlDecl = handler;
  Install(p, XML_SetXmlDeclHandler, handler != nullptr, OnXmlDecl);
}
void SetDoctypeDeclHandler(ZEP16Parser p, ZEP16StartDoctypeDeclHandler start,
                           ZEP16EndDoctypeDeclHandler end) {
  if (!p) return;
  p->startDoctype = start;
  p->endDoctype = end;
  XML_SetDoctypeDeclHandler(p->expat, start ? OnStartDoctype : nullptr,
                            end ? OnEndDoctype : nullptr);
}
void SetStartDoctypeDeclHandler(ZEP16Parser p, ZEP16StartDoctypeDeclHandler start) {
  if (!p) return;
  p->startDoctype = start;
  Install(p, XML_SetStartDoctypeDeclHandler, start != nullptr, OnStartDoctype);
}
void SetEndDoctypeDeclHandler(ZEP16Parser p, ZEP16EndDoctypeDeclHandler end) {
  if (!p) return;
  p->endDoctype = end;
  Install(p, XML_SetEndDoctypeDeclHandler, end != nullptr, OnEndDoctype);
}
void SetSkippedEntityHandler(ZEP16Parser p, ZEP16SkippedEntityHandler handler) {
  if (!p) return;
  p->skippedEntity = handler;
  Install(p, XML_SetSkippedEntityHandler, handler != nullptr, OnSkippedEntity);
}
void SetNotStandaloneHandler(ZEP16Parser p, ZEP16NotStandaloneHandler handler) {
  if (!p) return;
  p->notStandalone = handler;
  Install(p, XML_SetNotStandaloneHandler, handler != nullptr, OnNotStandalone);
}

// Members without an Expat counterpart here (declaration handlers whose 16-bit forms nobody
// calls, external entities, which stay unloaded, and members Expat lacks).
ZEP16Parser ExternalEntityParserCreate(ZEP16Parser, const ZEP16Char*, const ZEP16Char*) {
  return nullptr;
}
// Accepts a registration and drops it, so handlers set through these entries are never called.
void SetOneIgnored(ZEP16Parser, void*) {}
// GetExtendedErrorCode, GetLimit, SetLimit and IsValidXMLName share this, so each reports 0
// whatever it is asked.
int AnswerZero() { return 0; }

// One interface member: the name callers ask for and its function with the type erased. A caller
// has to cast the pointer back to the member's real signature.
struct Served {
  const char* member;
  void* proc;
};

template <class F>
void* P(F f) {
  // Relies on function pointers fitting in void*, as POSIX systems guarantee.
  return reinterpret_cast<void*>(f);
}

// The position in this table is the slot number that ZEP16ExpatMemberName answers for, so
// reordering changes the slots. The row count must equal kZEP16ExpatMemberCount: extra rows do not
// compile, and missing ones would leave null names that ResolveMember passes to strcmp. A few
// public names differ from the functions, such as ExpatMemFree for MemFree.
const Served kServed[kZEP16ExpatMemberCount] = {
    {"DefaultCurrent", P(&DefaultCurrent)},
    {"ErrorString", P(&ErrorString)},
    {"ExpatVersion", P(&ExpatVersion)},
    {"ExpatVersionInfo", P(&ExpatVersionInfo)},
    {"GetBase", P(&GetBase)},
    {"GetBuffer", P(&GetBuffer)},
    {"GetCurrentByteCount", P(&GetCurrentByteCount)},
    {"GetCurrentByteIndex", P(&GetCurrentByteIndex)},
    {"GetCurrentColumnNumber", P(&GetCurrentColumnNumber)},
    {"GetCurrentLineNumber", P(&GetCurrentLineNumber)},
    {"GetErrorCode", P(&GetErrorCode)},
    {"GetExtendedErrorCode", P(&AnswerZero)},
    {"GetFeatureList", P(&GetFeatureList)},
    {"GetIdAttributeIndex", P(&GetIdAttributeIndex)},
    {"GetInputContext", P(&GetInputContext)},
    {"GetSpecifiedAttributeCount", P(&GetSpecifiedAttributeCount)},
    {"GetUserData", P(&GetUserData)},
    {"Parse", P(&Parse)},
    {"ParseBuffer", P(&ParseBuffer)},
    {"ParserCreate", P(&ParserCreate)},
    {"ParserCreateMM", P(&ParserCreateMM)},
    {"ParserCreateNS", P(&ParserCreateNS)},
    {"ExternalEntityParserCreate", P(&ExternalEntityParserCreate)},
    {"FreeContentModel", P(&FreeContentModel)},
    {"ExpatMemMalloc", P(&MemMalloc)},
    {"ExpatMemRealloc", P(&MemRealloc)},
    {"ExpatMemFree", P(&MemFree)},
    {"ParserFree", P(&ParserFree)},
    {"ParserReset", P(&ParserReset)},
    {"SetBase", P(&SetBase)},
    {"SetUserData", P(&SetUserData)},
    {"SetUserHandlerError", P(&SetOneIgnored)},
    {"UseForeignDTD", P(&UseForeignDTD)},
    {"UseParserAsHandlerArg", P(&UseParserAsHandlerArg)},
    {"SetAttlistDeclHandler", P(&SetOneIgnored)},
    {"SetElementDeclHandler", P(&SetOneIgnored)},
    {"SetEntityDeclHandler", P(&SetOneIgnored)},
    {"SetXmlDeclHandler", P(&SetXmlDeclHandler)},
    {"SetCdataSectionHandler", P(&SetCdataSectionHandler)},
    {"SetCharacterDataHandler", P(&SetCharacterDataHandler)},
    {"SetCommentHandler", P(&SetCommentHandler)},
    {"SetDefaultHandler", P(&SetDefaultHandler)},
    {"SetDefaultHandlerExpand", P(&SetDefaultHandlerExpand)},
    {"SetDoctypeDeclHandler", P(&SetDoctypeDeclHandler)},
    {"SetDocTypeNameHandler", P(&SetOneIgnored)},
    {"SetDocTypePublicIDHandler", P(&SetOneIgnored)},
    {"SetDocTypeSystemIDHandler", P(&SetOneIgnored)},
    {"SetElementHandler", P(&SetElementHandler)},
    {"SetEncoding", P(&SetEncoding)},
    {"SetEndCdataSectionHandler", P(&SetEndCdataSectionHandler)},
    {"SetEndDoctypeDeclHandler", P(&SetEndDoctypeDeclHandler)},
    {"SetEndElementHandler", P(&SetEndElementHandler)},
    {"SetEndNamespaceDeclHandler", P(&SetEndNamespaceDeclHandler)},
    {"SetExternalEntityRefHandler", P(&SetOneIgnored)},
    {"SetExternalEntityRefHandlerArg", P(&SetOneIgnored)},
    {"SetExtErrorParmHandler", P(&SetOneIgnored)},
    {"SetInternalEntityDeclHandler", P(&SetOneIgnored)},
    {"SetNamespaceDeclHandler", P(&SetNamespaceDeclHandler)},
    {"SetNotationDeclHandler", P(&SetOneIgnored)},
    {"SetNotStandaloneHandler", P(&SetNotStandaloneHandler)},
    {"SetParamEntityParsing", P(&SetParamEntityParsing)},
    {"SetProcessingInstructionHandler", P(&SetProcessingInstructionHandler)},
    {"SetPrologTokenRoleHandler", P(&SetOneIgnored)},
    {"SetReturnNSTriplet", P(&SetReturnNSTriplet)},
    {"SetSkippedEntityHandler", P(&SetSkippedEntityHandler)},
    {"SetStartCdataSectionHandler", P(&SetStartCdataSectionHandler)},
    {"SetStartDoctypeDeclHandler", P(&SetStartDoctypeDeclHandler)},
    {"SetStartElementHandler", P(&SetStartElementHandler)},
    {"SetStartNamespaceDeclHandler", P(&SetStartNamespaceDeclHandler)},
    {"SetUnknownEncodingHandler", P(&SetOneIgnored)},
    {"SetUnparsedEntityDeclHandler", P(&SetOneIgnored)},
    {"SetNamespaceResolverHandler", P(&SetOneIgnored)},
    {"GetLimit", P(&AnswerZero)},
    {"SetLimit", P(&AnswerZero)},
    {"SetLimitHandler", P(&SetOneIgnored)},
    {"IsValidXMLName", P(&AnswerZero)},
};

// Process-wide start count and the binder the interface was registered with; lock guards both.
struct State {
  std::mutex lock;
  int depth = 0;
  TesselGetProcFn getProc = nullptr;
};

State& TheState() {
  static State s;
  return s;
}

void Unregister(TesselGetProcFn g) {
  // Does nothing when the binder offers no such function.
  auto unregister = reinterpret_cast<TesselUnregisterInterfaceProc>(
      g("Tessel", "TesselUnregisterInterface", "TesselUnregisterInterface"));
  if (unregister) unregister(kZEP16ExpatInterface);
}

// A member's proc type is this prefix and its name.
constexpr std::string_view kTypePrefix = "ZEP16Expat_";

// The interface's members as the binder is asked for them: a job that reads no XML asks for
// none, and the 76 registrations cost every start a string and a table entry each.
void* ResolveMember(const char* interfaceName, const char* member, const char* procType) {
  if (!interfaceName || !member || !procType ||
      std::string_view(interfaceName) != kZEP16ExpatInterface)
    return nullptr;
  const std::string_view type(procType);
  // The type must be the prefix plus this very member: Parse is served only when asked for as
  // ZEP16Expat_Parse. A mismatched pair gets null rather than a function of another signature.
  if (!type.starts_with(kTypePrefix) || type.substr(kTypePrefix.size()) != member) return nullptr;
  for (const Served& s : kServed)
    if (std::strcmp(s.member, member) == 0) return s.proc;
  return nullptr;
}

bool Register(TesselGetProcFn g) {
  auto registerResolver = reinterpret_cast<TesselRegisterInterfaceResolverProc>(
      g("Tessel", "TesselRegisterInterfaceResolver", "TesselRegisterInterfaceResolver"));
  // Where the binder supports resolvers its answer is final; a refusal does not fall back to
  // registering members one by one.
  if (registerResolver) return registerResolver(kZEP16ExpatInterface, &ResolveMember) != 0;
  auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(
      g("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
  if (!reg) return false;
  for (const Served& s : kServed) {
    const std::string type = std::string(kTypePrefix) + s.member;
    // Stops at the first refusal, leaving the earlier members registered; the caller clears them
    // with Unregister.
    if (!reg(kZEP16ExpatInterface, s.member, type.c_str(), s.proc)) return false;
  }
  return true;
}

}  // namespace

const char* ZEP16ExpatMemberName(uint32_t slot) {
  // The range check lets a caller walk the slots from 0 until it gets null.
  return slot < kZEP16ExpatMemberCount ? kServed[slot].member : nullptr;
}

int32_t ZEP16SharedExpatStart(TesselGetProcFn getProc) {
  State& s = TheState();
  // Held during the calls into the binder as well, so a binder must not call start or stop from
  // within a registration: the mutex is not recursive.
  std::lock_guard<std::mutex> hold(s.lock);
  // Only the first start registers; nested ones just count, and their getProc is ignored. After
  // start(A), start(B), the first stop changes only the count and the second unregisters from A.
  if (s.depth++ > 0) return 1;
  s.getProc = getProc;
  // A binder that cannot take the interface leaves XML unreadable, not the library unstarted.
  if (getProc && !Register(getProc)) Unregister(getProc);
  return 1;
}

int32_t ZEP16SharedExpatStop() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  // A stop without a matching start returns here before the decrement, so the count never goes
  // below zero.
  if (s.depth == 0 || --s.depth > 0) return 1;
  if (s.getProc) Unregister(s.getProc);
  // Cleared so that the next first start begins with its own binder.
  s.getProc = nullptr;
  return 1;
}
