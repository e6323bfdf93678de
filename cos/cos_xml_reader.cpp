// The XML dispatcher (parser events to handler chains, element and frame stacks, pending text)
// and the handlers that build objects from the XML form.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_streams.h"
#include "cos/cos_xml_helpers.h"
#include "cos/cos_xml_private.h"
#include "frame/xml/zep16_expat.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/text/as_text.h"

namespace {

constexpr ASErrorCode kCosErrXMLSyntax = 0x40010003;
// Counts bytes, so 256 UTF-16 units reach it.
constexpr size_t kPendingLimit = 512;  // bytes of character text held before delivery
constexpr uint32_t kReadBlock = 256;

template <class Proc>
using ProcList = std::vector<std::pair<Proc, void*>>;

struct TextHolder {
  ASText text = nullptr;
  explicit TextHolder(const ASUns16* units) : text(ASTextFromUnicode(units, kUTF16HostEndian)) {}
  ~TextHolder() { ASTextDestroy(text); }
  TextHolder(const TextHolder&) = delete;
  TextHolder& operator=(const TextHolder&) = delete;
};

}  // namespace

// Everything one reader holds between parser events. The five chains are kept in the order their
// procs were added and walked backwards. The element stack follows the open tags and owns its
// texts; the frame stack is for callers and handlers that track containers, and the
// object-building handlers here keep their own stack in CosReaderState instead.
struct CosXMLReaderRec {
  ProcList<CosXMLStartProc> start;
  ProcList<CosXMLTextProc> text;
  ProcList<CosXMLObjectProc> object;
  ProcList<CosXMLDocumentProc> document;
  ProcList<CosXMLDestroyProc> destroy;
  struct Frame {
    // A dictionary key or array index chosen by whoever pushes the frame; -1 for the container
    // given to CosXMLReaderReadObject.
    ASInt32 key;
    CosObj obj;
  };
  std::vector<Frame> frames;
  std::vector<ASText> elements;
  std::u16string pending;
  ASInt32 readMode = 0;
  ASErrorCode failure = 0;  // the first error a handler raised during the read in progress
  // The same pointer is the client data of the built-in handlers. CosDestroy frees it through the
  // destroy chain; deleting the record does not.
  void* cosState = nullptr;  // the object-building handlers' state
};

namespace {

// ---- The dispatcher ----------------------------------------------------------------------------

const ASUns16* Units(const ZEP16Char* text) { return reinterpret_cast<const ASUns16*>(text); }

// Hands the pending text to the text chain on behalf of the innermost open element. With atEnd set
// it runs even when there is no text, because CosText finishes elements on that call.
void Deliver(CosXMLReader r, ASBool atEnd) {
  const ASUns16* element =
      r->elements.empty() ? nullptr : ASTextGetUnicode(r->elements.back());
  std::u16string text;
  // Swapped out before the procs run, so the text is not delivered again if one of them raises.
  text.swap(r->pending);
  const ASUns16* units = text.empty() && atEnd ? nullptr : Units(text.c_str());
  // Procs get a length in bytes: five units count 10.
  const auto length = static_cast<ASInt32>(text.size() * 2);
  for (auto it = r->text.rbegin(); it != r->text.rend(); ++it)
    if (it->first(element, units, length, atEnd, it->second)) return;
}

// Handlers run inside the parser: nothing may unwind through it, so the first error is kept
// and every later event ignored until the read raises it.
template <class Body>
void Guarded(CosXMLReader r, Body&& body) {
  if (r->failure) return;
  r->failure = ASCatchToCode(std::forward<Body>(body));
}

void OnStart(void* data, const ZEP16Char* name, const ZEP16Char** attributes) {
  auto* r = static_cast<CosXMLReader>(data);
  Guarded(r, [&] {
    // Text before a child's start tag belongs to the parent, which is still the top of the element
    // stack here.
    if (!r->pending.empty()) Deliver(r, 0);
    auto** list = reinterpret_cast<const ASUns16**>(attributes);
    for (auto it = r->start.rbegin(); it != r->start.rend(); ++it)
      if (it->first(Units(name), list, it->second)) break;
    // Pushed after the start chain has run, so a start proc that asks for the innermost element
    // gets the parent of the new one.
    r->elements.push_back(ASTextFromUnicode(Units(name), kUTF16HostEndian));
  });
}

void OnEnd(void* data, const ZEP16Char*) {
  auto* r = static_cast<CosXMLReader>(data);
  Guarded(r, [&] {
    // Must come before the pop, since Deliver takes the element's name from the top of the stack.
    Deliver(r, 1);
    if (!r->elements.empty()) {
      ASTextDestroy(r->elements.back());
      r->elements.pop_back();
    }
  });
}

void OnCharacters(void* data, const ZEP16Char* text, int length) {
  auto* r = static_cast<CosXMLReader>(data);
  Guarded(r, [&] {
    if (length <= 0) return;
    r->pending.append(text, static_cast<size_t>(length));
    // Long text reaches the procs in several pieces, so a text proc has to collect them until
    // atEnd is set.
    if (r->pending.size() * 2 >= kPendingLimit) Deliver(r, 0);
  });
}

std::mutex gParserStartLock;
bool gParserStarted = false;

// A read that stops early leaves elements open and text pending; both are dropped so that the next
// read starts with empty stacks.
void ClearElements(CosXMLReader r) {
  for (ASText t : r->elements) ASTextDestroy(t);
  r->elements.clear();
  r->pending.clear();
}

// Feeds the input to a fresh parser; raises what a handler raised, or the syntax error when the
// parser refused the XML or the input failed, once the parser is freed.
void Run(CosXMLReader r, ASStm input) {
  XMLParserStartOnce();
  ZEP16Parser parser = ZEP16ExpatParserCreateNS(nullptr, 0);
  if (!parser) return;
  ZEP16ExpatSetUserData(parser, r);
  ZEP16ExpatSetElementHandler(parser, OnStart, OnEnd);
  ZEP16ExpatSetCharacterDataHandler(parser, OnCharacters);
  r->failure = 0;
  ASErrorCode failure = ASCatchToCode([&] {
    char block[kReadBlock];
    for (;;) {
      const uint32_t n = ASStmRead(block, 1, kReadBlock, input);
      // A read of no bytes means either the end or a failure, and the stream's error flag tells
      // which.
      if (n == 0 && (input->flags & kASStmError)) ASRaise(kCosErrXMLSyntax);
      // The empty last block tells the parser that the input is over, which lets it refuse XML
      // with elements still open.
      const int last = n == 0 ? 1 : 0;
      if (!ZEP16ExpatParse(parser, block, static_cast<int>(n), last)) {
        // A handler's own error is more exact than the syntax error, so it is left to be raised
        // below.
        if (!r->failure) ASRaise(kCosErrXMLSyntax);
        break;
      }
      // After a handler has failed, the parser may finish the current block with its events
      // ignored, but no further block is read.
      if (r->failure || last) break;
    }
  });
  ZEP16ExpatParserFree(parser);
  // The handler's error wins over one caught around the loop. It is then cleared, and the stacks
  // are emptied, before anything is raised.
  if (r->failure) failure = r->failure;
  r->failure = 0;
  ClearElements(r);
  if (failure) ASRaise(failure);
}

// ---- The object-building handlers --------------------------------------------------------------

enum Keyword {
  kNULL, kBOOL, kINT, kFIXED, kNAME, kSTRING, kDICT, kARRAY, kSTREAM, kDEFINE, kREF, kHEX,
  kASCII, kUnicode, kVAL, kMODE, kENCODING, kKEY, kCATALOG, kINFO, ktrue, kFILTERED, kUNFILTERED,
  kRAW, kDATA, kPDF, kKeywordCount, kOther = kKeywordCount
};
// In the order of the enum, since KeywordOf turns a position in this table into the enum value.
// kKeywordCount doubles as kOther, the answer for anything not listed.
constexpr const char16_t* kKeywords[kKeywordCount] = {
    u"NULL", u"BOOL", u"INT", u"FIXED", u"NAME", u"STRING", u"DICT", u"ARRAY", u"STREAM",
    u"DEFINE", u"REF", u"HEX", u"ASCII", u"Unicode", u"VAL", u"MODE", u"ENCODING", u"KEY",
    u"CATALOG", u"INFO", u"true", u"FILTERED", u"UNFILTERED", u"RAW", u"DATA", u"PDF"};

Keyword KeywordOf(const ASUns16* text) {
  if (!text) return kOther;
  const std::u16string_view view(reinterpret_cast<const char16_t*>(text));
  // The match is exact and case matters, so "Dict" is not DICT.
  for (int i = 0; i < kKeywordCount; ++i)
    if (view == kKeywords[i]) return static_cast<Keyword>(i);
  return kOther;
}

// Encoding and mode codes of STRING and DATA.
ASInt32 EncodingCode(const std::u16string* value) {
  // No attribute gives 0 and an unknown word -1; StringBytes and DataBytes answer no bytes for
  // either.
  if (!value) return 0;
  const Keyword k = KeywordOf(reinterpret_cast<const ASUns16*>(value->c_str()));
  return k == kUnicode ? 1 : k == kHEX ? 2 : k == kASCII ? 3 : -1;
}
ASInt32 ModeCode(const std::u16string* value) {
  if (!value) return 0;
  // EndData tells only FILTERED apart from the rest.
  const Keyword k = KeywordOf(reinterpret_cast<const ASUns16*>(value->c_str()));
  return k == kFILTERED ? 1 : k == kUNFILTERED ? 2 : k == kRAW ? 3 : -1;
}

// Text in the host's Roman encoding.
std::string Host(const std::u16string& text) {
  TextHolder holder(reinterpret_cast<const ASUns16*>(text.c_str()));
  const char* host = ASTextGetScriptText(holder.text, 0);
  return host ? host : "";
}

// A percent sign and the two characters after it give one byte; a character that is no digit
// counts 0, and a percent sign too near the end stays as it is.
std::string PercentDecoded(const std::string& text) {
  // Built from c_str(), so a NUL inside the text ends it; the length answered by the unescaping
  // then cuts off what the escapes no longer need.
  std::string out(text.c_str());
  out.resize(static_cast<size_t>(CosXMLUnescapeName(out.data())));
  return out;
}

// Pairs of consecutive hexadecimal digits, each one byte; anything else is skipped.
std::string HexDecoded(const std::string& text) {
  // The extra byte is for the NUL the decoder writes; the second resize drops it.
  std::string out(static_cast<size_t>(CosXMLCountHexPairs(text.c_str())) + 1, '\0');
  out.resize(static_cast<size_t>(CosXMLDecodeHexPairs(text.c_str(), out.data())));
  return out;
}

// Reads leading blanks, one sign and digits, and stops at the first other character: "12abc" gives
// 12 and a text without digits 0. The running value is held at 2^32, so long digit strings cannot
// overflow 64 bits. "-5000000000" is held at 4294967296, negated and clamped to INT32_MIN.
ASInt32 DecimalValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  ASInt64 value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<ASInt64>(value * 10 + (text[i] - '0'), ASInt64{1} << 32);
  value = negative ? -value : value;
  return static_cast<ASInt32>(std::clamp<ASInt64>(value, INT32_MIN, INT32_MAX));
}

// What the object-building handlers carry from one event to the next. CosStart makes objects and
// opens containers; CosText completes STRING and DATA and closes containers. A STREAM is first an
// indirect placeholder dictionary, and its entries collect in a separate dictionary until DATA
// allows the real stream to be made.
struct CosReaderState {
  CosDoc doc = nullptr;
  CosObj target{};
  // Innermost last; new objects go into the last one.
  std::vector<CosObj> containers;
  // Kept in step with the open elements: CosStart adds one entry and the end call of CosText
  // removes it.
  std::vector<bool> pushed;  // per open element: whether it pushed a container
  std::map<std::string, CosObj> definitions;
  bool documentMode = false, inCatalog = false, inInfo = false;
  // The open STRING or DATA element.
  std::u16string content;
  std::u16string key;
  bool hasKey = false, indirect = false;
  ASInt32 encoding = 0, mode = 0;
  // Stream placeholders: to their stream (null until the data came) and their attributes.
  std::map<CosObj, CosObj, CosObjLess> streams, attributes;

  // Leaves the stacks and maps alone; just what describes one STRING or DATA is reset.
  void ClearElement() {
    content.clear();
    key.clear();
    hasKey = indirect = false;
    encoding = mode = 0;
  }
};

bool IsPlaceholder(CosReaderState& s, CosObj obj) {
  // Keys of the attributes map are the dictionaries made for STREAM elements, so membership there
  // is what marks a placeholder.
  return CosObjIsIndirect(obj) && s.attributes.count(obj) != 0;
}

// An array takes the object at its end and ignores the key; a dictionary needs the key, and
// without one the object is not stored. Any other parent takes nothing. That includes a finished
// stream, so a STREAM's entries have to come before its DATA.
void PutIntoParent(CosReaderState& s, CosObj obj, bool hasKey, const std::u16string& key) {
  if (s.containers.empty()) return;
  CosObj parent = s.containers.back();
  const CosType kind = CosObjGetType(parent);
  if (kind == CosArray) {
    CosArrayPut(parent, CosArrayLength(parent), obj);
  } else if (kind == CosDict && hasKey) {
    const ASAtom atom = ASAtomFromString(PercentDecoded(Host(key)).c_str());
    // The placeholder itself stays empty; its entries go into the dictionary that CosNewStream
    // will get.
    if (IsPlaceholder(s, parent)) parent = s.attributes[parent];
    CosDictPut(parent, atom, obj);
  }
}

void Push(CosReaderState& s, CosObj obj) {
  s.containers.push_back(obj);
  // Marks the innermost open element, so that its end tag removes the container again.
  if (!s.pushed.empty()) s.pushed.back() = true;
}

ASBool CosStart(const ASUns16* name, const ASUns16** attributes, void* clientData) {
  auto& s = *static_cast<CosReaderState*>(clientData);
  // Comes before every return, because the end of any element removes one entry.
  s.pushed.push_back(false);
  const Keyword element = KeywordOf(name);
  if (s.documentMode && element == kCATALOG) return s.inCatalog = true, 1;
  if (s.documentMode && element == kINFO) return s.inInfo = true, 1;
  if (!s.doc) return 1;
  const std::u16string* found[kKeywordCount] = {};
  std::vector<std::u16string> values;
  // The pointers in found look into this vector, so it must not reallocate. Six names are accepted
  // and XML allows an attribute once per tag, so 16 places are enough.
  values.reserve(16);
  for (size_t i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
    const Keyword k = KeywordOf(attributes[i]);
    if (k != kDEFINE && k != kREF && k != kVAL && k != kENCODING && k != kMODE && k != kKEY)
      continue;
    values.emplace_back(reinterpret_cast<const char16_t*>(attributes[i + 1]));
    found[k] = &values.back();
  }
  const std::u16string* define = found[kDEFINE];
  const std::u16string* ref = found[kREF];
  if (ref && ref->empty()) ASRaise(kASErrBadParm);
  // Either attribute asks for an indirect object, since a direct one could not be shared by
  // reference.
  const bool indirect = define || ref;
  const bool hasKey = found[kKEY] != nullptr;
  const std::u16string key = hasKey ? *found[kKEY] : std::u16string();
  const std::string value = found[kVAL] ? Host(*found[kVAL]) : std::string();
  CosObj obj = CosNewNull();
  bool made = true;
  if (ref && !define) {
    // An unknown name is entered with null, and that null goes into the parent. A later DEFINE
    // changes the map but not the place already filled, so a definition has to come before its
    // references.
    auto [it, added] = s.definitions.try_emplace(Host(*ref), CosNewNull());
    obj = it->second;
  } else {
    switch (element) {
      case kARRAY: obj = CosNewArray(s.doc, indirect, 1); break;
      // Keeps the direct null that obj started with.
      case kNULL: break;
      case kNAME:
        obj = CosNewName(s.doc, indirect, ASAtomFromString(PercentDecoded(value).c_str()));
        break;
      case kBOOL: obj = CosNewBoolean(s.doc, indirect, value == "true"); break;
      case kINT: obj = CosNewInteger(s.doc, indirect, DecimalValue(value)); break;
      case kFIXED: obj = CosNewFixed(s.doc, indirect, ASCStringToFixed(value.c_str())); break;
      // The value is the element's text, which has not arrived yet. The attributes are saved here
      // and CosText makes the string at the end tag.
      case kSTRING:
        s.ClearElement();
        s.hasKey = hasKey;
        s.key = key;
        s.indirect = indirect;
        s.encoding = EncodingCode(found[kENCODING]);
        return 1;
      // Just the fields that EndData reads are set; the stream is made at the end tag.
      case kDATA:
        s.content.clear();
        s.mode = ModeCode(found[kMODE]);
        s.encoding = EncodingCode(found[kENCODING]);
        return 1;
      case kDICT:
        // Inside CATALOG or INFO the document's own dictionary is filled instead of a new one.
        if (s.inCatalog) {
          obj = CosDocGetRoot(s.doc);
          made = false;
        } else if (s.inInfo) {
          obj = CosDocGetInfoDict(s.doc);
          made = false;
        } else {
          obj = CosNewDict(s.doc, indirect);
        }
        break;
      case kSTREAM: {
        // Indirect, so that it has an identity by which it can be found again in its parents. The
        // null entry in streams stays if no DATA follows.
        obj = CosNewDict(s.doc, 1);
        s.streams[obj] = CosNewNull();
        s.attributes[obj] = CosNewDict(s.doc, 0);
        break;
      }
      default:
        return 1;
    }
  }
  if (define && made) s.definitions[Host(*define)] = obj;
  // Only the DICT of a CATALOG or INFO element stands for the document's dictionary; anything
  // else there is an object of its own, which must not become its own container.
  if (!made) {
    s.inCatalog = s.inInfo = false;
    Push(s, obj);
    return 1;
  }
  // A container goes into its parent while still empty and is filled afterwards through the stack.
  // An element with REF to a dictionary or array is pushed too, so its children go into the shared
  // object.
  PutIntoParent(s, obj, hasKey, key);
  const CosType kind = CosObjGetType(obj);
  if (kind == CosDict || kind == CosArray) Push(s, obj);
  return 1;
}

std::string StringBytes(CosReaderState& s) {
  switch (s.encoding) {
    case 3: return Host(s.content);
    case 2: return HexDecoded(Host(s.content));
    case 1: {
      // Converted to PDF text form, in contrast to DATA. The copy belongs to this function and is
      // freed once its bytes are in the string.
      TextHolder holder(reinterpret_cast<const ASUns16*>(s.content.c_str()));
      ASInt32 length = 0;
      char* copy = ASTextGetPDFTextCopy(holder.text, &length);
      std::string bytes(copy ? copy : "", copy ? static_cast<size_t>(length) : 0);
      ASFree(copy);
      return bytes;
    }
    default: return {};
  }
}

std::string DataBytes(CosReaderState& s) {
  switch (s.encoding) {
    // The UTF-16 units as they lie in memory, two bytes each: "AB" gives four bytes.
    case 1: return std::string(reinterpret_cast<const char*>(s.content.data()), s.content.size() * 2);
    case 2: return HexDecoded(Host(s.content));
    case 3: return Host(s.content);
    default: return {};
  }
}

// Builds the stream for the innermost placeholder from the collected data and entries, then puts
// it on the stack in the placeholder's position.
void EndData(CosReaderState& s) {
  if (s.containers.empty()) return;
  const CosObj placeholder = s.containers.back();
  s.containers.pop_back();
  if (!IsPlaceholder(s, placeholder)) {
    // DATA outside a STREAM is ignored and the stack is left as it was.
    s.containers.push_back(placeholder);
    return;
  }
  const std::string bytes = DataBytes(s);
  ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (!source) ASRaise(kASErrNoMemory);
  CosObj stream{};
  // The error is caught so that the source is closed before it goes on to the caller.
  const ASErrorCode code = ASCatchToCode([&] {
    stream = CosNewStream(s.doc, 1, source, 0, s.mode == 1, s.attributes[placeholder],
                          CosNewNull(), static_cast<ASInt32>(bytes.size()));
  });
  ASStmClose(source);
  if (code) ASRaise(code);
  s.streams[placeholder] = stream;
  // Pushed directly and not through Push, which would mark DATA as the owner. The STREAM element
  // already owns this position and removes it at its end tag.
  s.containers.push_back(stream);
}

// Changes are noted first and made after the search, so no container is altered while CosObjEnum
// walks it.
struct Replacement {
  CosObj container;
  CosObj key;  // the key name of a dictionary, the placeholder of an array
  CosObj value;
};

struct ReplaceSearch {
  CosReaderState* state;
  std::set<ASUns64>* visited;
  std::vector<Replacement>* found;
  CosObj container;
};

bool FirstVisit(std::set<ASUns64>& visited, CosObj obj) {
  ASUns64 key = 0;
  std::memcpy(&key, &obj, sizeof key);
  // The object's handle bytes serve as its identity. A second visit answers false, which ends the
  // search on cycles and shared objects.
  return visited.insert(key).second;
}

void Search(ReplaceSearch search, CosObj obj);

ASBool SearchChild(CosObj obj, CosObj value, void* clientData) {
  auto* search = static_cast<ReplaceSearch*>(clientData);
  const bool array = CosObjGetType(search->container) == CosArray;
  // An array enumerates its elements as the first argument, a dictionary its keys first and values
  // second.
  const CosObj child = array ? obj : value;
  for (const auto& [placeholder, stream] : search->state->streams) {
    if (CosObjEqual(child, placeholder)) {
      search->found->push_back({search->container, array ? placeholder : obj, stream});
      // A placeholder is recorded but not entered; the next round reaches the entries through the
      // stream that replaces it.
      return 1;
    }
  }
  Search(*search, child);
  return 1;
}

void Search(ReplaceSearch search, CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && kind != CosArray && kind != CosStream) return;
  if (!FirstVisit(*search.visited, obj)) return;
  // search is this call's own copy, so setting the container does not disturb the caller's walk;
  // visited and found are shared through pointers.
  search.container = kind == CosStream ? CosStreamDict(obj) : obj;
  CosObjEnum(search.container, SearchChild, &search);
}

// Puts each stream where its placeholder stands, in everything reachable from root.
void ReplacePlaceholders(CosReaderState& s, CosObj root) {
  if (s.streams.empty()) return;
  // Replacing a stream can bring further placeholders into reach. If stream A has placeholder B
  // among its entries, the first round replaces A, the second finds B in A's dictionary and the
  // third finds nothing and returns.
  for (;;) {
    std::set<ASUns64> visited;
    std::vector<Replacement> found;
    Search({&s, &visited, &found, CosNewNull()}, root);
    if (found.empty()) return;
    for (const Replacement& r : found) {
      if (CosObjGetType(r.container) == CosArray) {
        const ASInt32 n = CosArrayLength(r.container);
        for (ASInt32 i = 0; i < n; ++i) {
          // The position is looked up at this point, one per record. An array holding the same
          // placeholder twice has two records: the first replaces index 0 and the second then
          // finds index 1.
          if (CosObjEqual(CosArrayGet(r.container, i), r.key)) {
            CosArrayPut(r.container, i, r.value);
            break;
          }
        }
      } else {
        const ASAtom key = CosNameValue(r.key);
        CosDictRemove(r.container, key);
        // A STREAM without DATA still maps to null, so its key simply disappears.
        if (CosObjGetType(r.value) != CosNull) CosDictPut(r.container, key, r.value);
      }
    }
  }
}

ASBool CosText(const ASUns16* name, const ASUns16* text, ASInt32 length, ASBool atEnd,
               void* clientData) {
  auto& s = *static_cast<CosReaderState*>(clientData);
  const Keyword element = KeywordOf(name);
  // The length is in bytes and the string counts units, so 10 bytes append 5 units.
  if ((element == kSTRING || element == kDATA) && text && length > 0)
    s.content.append(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length / 2));
  // Earlier pieces are just collected; what follows runs once, at the end tag.
  if (!atEnd) return 1;
  if (s.doc && element == kSTRING) {
    const std::string bytes = StringBytes(s);
    const CosObj string =
        CosNewString(s.doc, s.indirect, bytes.data(), static_cast<ASInt32>(bytes.size()));
    PutIntoParent(s, string, s.hasKey, s.key);
    s.ClearElement();
  } else if (s.doc && element == kDATA) {
    EndData(s);
    s.content.clear();
  } else if (s.doc && element == kPDF && s.documentMode) {
    // The whole tree under the Root exists once the outermost element ends, so the streams can
    // take their places.
    ReplacePlaceholders(s, CosDocGetRoot(s.doc));
  }
  // Undoes what CosStart did for this element: one entry of pushed, and a container if the element
  // opened one.
  const bool pushed = !s.pushed.empty() && s.pushed.back();
  if (!s.pushed.empty()) s.pushed.pop_back();
  if (pushed && !s.containers.empty()) s.containers.pop_back();
  return 1;
}

ASBool CosObjectBegin(ASStm, CosObj container, void* clientData) {
  auto& s = *static_cast<CosReaderState*>(clientData);
  s.target = container;
  // Objects go into the container's own document.
  s.doc = CosObjGetDoc(container);
  // The caller's container lies at the bottom of the stack. No element is marked as having pushed
  // it, so no end tag removes it.
  s.containers.assign(1, container);
  s.pushed.clear();
  s.documentMode = s.inCatalog = s.inInfo = false;
  s.ClearElement();
  return 1;
}

ASBool CosDocumentBegin(ASStm, CosDoc doc, void* clientData) {
  auto& s = *static_cast<CosReaderState*>(clientData);
  s.doc = doc;
  s.target = CosNewNull();
  // Starts without a container: until the DICT of CATALOG or INFO pushes one, an object made has
  // no parent to go into.
  s.containers.clear();
  s.pushed.clear();
  s.documentMode = true;
  s.inCatalog = s.inInfo = false;
  s.ClearElement();
  return 1;
}

ASBool CosDestroy(void* clientData) {
  delete static_cast<CosReaderState*>(clientData);
  return 1;
}

// The member pointer chooses the chain, so the five public functions share one check for null
// arguments.
template <class Proc>
void Add(CosXMLReader reader, ProcList<Proc> CosXMLReaderRec::*list, Proc proc, void* data) {
  if (!reader || !proc) ASRaise(kASErrBadParm);
  (reader->*list).emplace_back(proc, data);
}

}  // namespace

CosXMLReader CosXMLReaderNew() {
  auto* r = new CosXMLReaderRec();
  auto* state = new CosReaderState();
  r->cosState = state;
  // Added first, so the built-in handlers run last: a client's proc sees an event before them and
  // keeps it from them by answering non-zero.
  CosXMLReaderAddStartProc(r, CosStart, state);
  CosXMLReaderAddTextProc(r, CosText, state);
  CosXMLReaderAddObjectProc(r, CosObjectBegin, state);
  CosXMLReaderAddDocumentProc(r, CosDocumentBegin, state);
  CosXMLReaderAddDestroyProc(r, CosDestroy, state);
  return r;
}

void CosXMLReaderDestroy(CosXMLReader reader) {
  if (!reader) return;
  // CosDestroy is the last in this chain, so a client's destroy proc must answer 0 for the
  // built-in state to be freed.
  for (auto it = reader->destroy.rbegin(); it != reader->destroy.rend(); ++it)
    if (it->first(it->second)) break;
  ClearElements(reader);
  delete reader;
}

void CosXMLReaderReadObject(CosXMLReader reader, ASStm input, CosObj container) {
  if (!reader || !input) ASRaise(kASErrBadParm);
  reader->readMode = 1;
  for (auto it = reader->object.rbegin(); it != reader->object.rend(); ++it)
    if (it->first(input, container, it->second)) break;
  reader->frames.push_back({-1, container});
  // Caught so that the frame pushed above is taken off again on failure too.
  const ASErrorCode code = ASCatchToCode([&] { Run(reader, input); });
  if (!reader->frames.empty()) reader->frames.pop_back();
  if (code) ASRaise(code);
  // Streams read here would otherwise stay placeholders: there is no end of a document form.
  if (reader->cosState)
    ReplacePlaceholders(*static_cast<CosReaderState*>(reader->cosState), container);
}

// Needs no replacing step of its own, because CosText does that at the end of the PDF element.
void CosXMLReaderReadDocument(CosXMLReader reader, ASStm input, CosDoc doc) {
  if (!reader || !input || !doc) ASRaise(kASErrBadParm);
  reader->readMode = 0;
  for (auto it = reader->document.rbegin(); it != reader->document.rend(); ++it)
    if (it->first(input, doc, it->second)) break;
  Run(reader, input);
}

void CosXMLReaderAddStartProc(CosXMLReader r, CosXMLStartProc proc, void* data) {
  Add(r, &CosXMLReaderRec::start, proc, data);
}
void CosXMLReaderAddTextProc(CosXMLReader r, CosXMLTextProc proc, void* data) {
  Add(r, &CosXMLReaderRec::text, proc, data);
}
void CosXMLReaderAddObjectProc(CosXMLReader r, CosXMLObjectProc proc, void* data) {
  Add(r, &CosXMLReaderRec::object, proc, data);
}
void CosXMLReaderAddDocumentProc(CosXMLReader r, CosXMLDocumentProc proc, void* data) {
  Add(r, &CosXMLReaderRec::document, proc, data);
}
void CosXMLReaderAddDestroyProc(CosXMLReader r, CosXMLDestroyProc proc, void* data) {
  Add(r, &CosXMLReaderRec::destroy, proc, data);
}

ASInt32 CosXMLReaderElementDepth(CosXMLReader reader) {
  // An index rather than a count: one open element gives 0.
  return reader ? static_cast<ASInt32>(reader->elements.size()) - 1 : -1;
}

ASText CosXMLReaderElementAt(CosXMLReader reader, ASInt32 level) {
  if (!reader || level < 0 || level >= static_cast<ASInt32>(reader->elements.size())) return nullptr;
  return reader->elements[static_cast<size_t>(level)];
}

ASInt32 CosXMLReaderFrameDepth(CosXMLReader reader) {
  return reader ? static_cast<ASInt32>(reader->frames.size()) - 1 : -1;
}

ASInt32 CosXMLReaderFrameKeyAt(CosXMLReader reader, ASInt32 level) {
  // -1 is also the key of the container frame, so it does not by itself prove that the level is
  // outside the stack.
  if (!reader || level < 0 || level >= static_cast<ASInt32>(reader->frames.size())) return -1;
  return reader->frames[static_cast<size_t>(level)].key;
}

CosObj CosXMLReaderFrameObjAt(CosXMLReader reader, ASInt32 level) {
  if (!reader || level < 0 || level >= static_cast<ASInt32>(reader->frames.size()))
    return CosNewNull();
  return reader->frames[static_cast<size_t>(level)].obj;
}

// Handlers that push during CosXMLReaderReadObject must pop as many, since that function removes
// just one frame, whichever is on top.
void CosXMLReaderPushFrame(CosXMLReader reader, CosObj obj, ASInt32 key) {
  if (!reader) ASRaise(kASErrBadParm);
  reader->frames.push_back({key, obj});
}

ASInt32 CosXMLReaderPopFrame(CosXMLReader reader) {
  if (!reader) return 0;
  const auto before = static_cast<ASInt32>(reader->frames.size());
  if (before > 0) reader->frames.pop_back();
  return before;
}

void XMLParserStartOnce() {
  std::lock_guard<std::mutex> hold(gParserStartLock);
  // A failed start leaves the flag false, so the next call tries again.
  if (!gParserStarted) gParserStarted = ZEP16ExpatStart() != 0;
}

void CosXMLReaderTerminate() {
  std::lock_guard<std::mutex> hold(gParserStartLock);
  if (gParserStarted) ZEP16ExpatStop();
  // Lets a later XMLParserStartOnce start the library anew.
  gParserStarted = false;
}
