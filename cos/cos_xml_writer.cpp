// The XML walker: frames and visited set, visitor chains, and the visitors that write the XML form.
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "cos/cos_streams.h"
#include "cos/cos_xml_private.h"
#include "support/core/as_errors.h"

// Writes a graph of objects as XML text by walking it depth first. A walk runs the walk procs,
// pushes a root frame and hands the object to Visit, which recurses through CosObjEnum and
// VisitChild. Every event goes through Call to a list of procs, where those added last come first;
// the built-in writers are registered at creation, so later procs can replace them. The frame
// stack tells procs where they are in the graph. The visited set lasts as long as the writer, so
// an object defined in one walk is only referred to in the next.
struct CosXMLWriterRec {
  std::set<ASUns64> visited;  // every byte of an indirect object's handle
  std::vector<std::pair<CosXMLVisitProc, void*>> begin, end, scalar, data, walk, destroy;
  // One open container. While a child is visited, key holds its array index or the atom of its
  // dictionary key; between children it is -1.
  struct Frame {
    ASInt32 key;
    CosObj obj;
  };
  std::vector<Frame> frames;
  void* output = nullptr;
};

namespace {

ASUns64 HandleKey(const CosObj& obj) {
  ASUns64 key = 0;
  // The handle must fill the 64-bit key exactly, or the copy would leave bytes out or read past
  // the object.
  static_assert(sizeof key == sizeof obj);
  std::memcpy(&key, &obj, sizeof key);
  return key;
}

void Call(const std::vector<std::pair<CosXMLVisitProc, void*>>& list, CosObj obj, bool reference,
          void* output) {
  // Runs from the newest proc to the oldest and stops at the first nonzero return: with A added
  // before B, B runs first and A only if B returns 0. A proc must not add to the list it is being
  // called from, since growth can invalidate these iterators.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->first(obj, reference ? 1 : 0, output, it->second)) return;
}

void Visit(CosXMLWriter w, CosObj obj);

struct ChildWalk {
  CosXMLWriter writer;
  bool array;
  ASInt32 index = 0;
};

// For an array the element arrives in obj; for a dictionary obj is the key name and value the
// entry.
ASBool VisitChild(CosObj obj, CosObj value, void* clientData) {
  auto* walk = static_cast<ChildWalk*>(clientData);
  CosXMLWriterRec::Frame& frame = walk->writer->frames.back();
  if (walk->array) {
    // The element's own position: two equal elements are still two places of the array.
    frame.key = walk->index++;
    Visit(walk->writer, obj);
  } else {
    frame.key = static_cast<ASInt32>(CosNameValue(obj));
    Visit(walk->writer, value);
  }
  // The frame is fetched again because the nested Visit pushes frames and may reallocate the
  // vector, which leaves the earlier reference dangling.
  walk->writer->frames.back().key = -1;
  return 1;
}

void Visit(CosXMLWriter w, CosObj obj) {
  bool reference = false;
  // The object is recorded before its children are visited, so a cycle ends in a reference instead
  // of endless recursion. Direct objects are not recorded and are written in full wherever they
  // occur.
  if (CosObjIsIndirect(obj)) reference = !w->visited.insert(HandleKey(obj)).second;
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && kind != CosArray && kind != CosStream) {
    Call(w->scalar, obj, reference, w->output);
    return;
  }
  Call(w->begin, obj, reference, w->output);
  // A repeated container still gets its begin and end calls, but neither its children nor its data
  // are visited.
  if (reference) {
    Call(w->end, obj, true, w->output);
    return;
  }
  // Pushed after the begin call and popped before data and end, so those procs see the parent's
  // frame on top. AppendKey relies on this to find the key under which the container itself is
  // stored.
  w->frames.push_back({-1, obj});
  ChildWalk walk{w, kind == CosArray};
  // A stream's entries come from its dictionary, while the frame keeps the stream object.
  CosObjEnum(kind == CosStream ? CosStreamDict(obj) : obj, VisitChild, &walk);
  w->frames.pop_back();
  if (kind == CosStream) Call(w->data, obj, false, w->output);
  Call(w->end, obj, false, w->output);
}

// ---- The XML visitors --------------------------------------------------------------------------

void Put(void* output, const std::string& text) {
  // The built-in visitors need an ASStm as output, because the untyped pointer is cast to one
  // here.
  if (!text.empty())
    ASStmWrite(text.data(), 1, static_cast<uint32_t>(text.size()), static_cast<ASStm>(output));
}

void AppendKey(std::string& out, CosXMLWriter w) {
  if (w->frames.empty()) return;
  const CosXMLWriterRec::Frame& frame = w->frames.back();
  const CosType kind = CosObjGetType(frame.obj);
  // Array elements get no KEY, and neither does the root of a walk, whose frame holds a null
  // object.
  if (kind != CosDict && kind != CosStream) return;
  const char* key = frame.key == -1 ? "" : ASAtomGetString(static_cast<ASAtom>(frame.key));
  if (!key) key = "";
  out += " KEY=\"";
  CosXMLAppendNameText(out, key, std::strlen(key));
  out += '"';
}

// The first visit to object 12, generation 0, gives DEFINE="12/0", later ones REF="12/0". Direct
// objects get neither.
void AppendIdentity(std::string& out, CosObj obj, bool reference) {
  if (!CosObjIsIndirect(obj)) return;
  char number[48];
  std::snprintf(number, sizeof number, "=\"%u/%u\"", static_cast<unsigned>(CosObjGetID(obj)),
                static_cast<unsigned>(CosObjGetGeneration(obj)));
  out += reference ? " REF" : " DEFINE";
  out += number;
}

const char* CompositeTag(CosType kind) {
  return kind == CosDict ? "DICT" : kind == CosArray ? "ARRAY" : "STREAM";
}

ASBool WriteBegin(CosObj obj, ASBool reference, void* output, void* clientData) {
  auto* w = static_cast<CosXMLWriter>(clientData);
  std::string out = "<";
  out += CompositeTag(CosObjGetType(obj));
  AppendKey(out, w);
  AppendIdentity(out, obj, reference);
  out += reference ? "/>\n" : ">\n";
  Put(output, out);
  return 1;
}

ASBool WriteEnd(CosObj obj, ASBool reference, void* output, void*) {
  // WriteBegin has already closed a reference's tag with "/>", so there is nothing to end.
  if (reference) return 1;
  Put(output, std::string("</") + CompositeTag(CosObjGetType(obj)) + ">\n");
  return 1;
}

bool AllPlain(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!CosXMLPlainByte(static_cast<unsigned char>(bytes[i]))) return false;
  return true;
}

// A UTF-16 unit that XML can carry, as a character or a character reference.
bool XMLCarries(unsigned unit) {
  if (unit < 0x20) return unit == 0x09 || unit == 0x0A || unit == 0x0D;
  // Surrogates are refused even in valid pairs: U+1F600, stored as D83D DE00, keeps the whole
  // string from being written as Unicode.
  return !(unit >= 0xD800 && unit < 0xE000) && unit != 0xFFFE && unit != 0xFFFF;
}

bool UnicodeWritable(const char* bytes, size_t length) {
  // Requires the FE FF mark and an even length. The mark alone passes and gives an empty element.
  if (length < 2 || length % 2 || static_cast<unsigned char>(bytes[0]) != 0xFE ||
      static_cast<unsigned char>(bytes[1]) != 0xFF)
    return false;
  for (size_t i = 2; i < length; i += 2) {
    const unsigned unit = (static_cast<unsigned char>(bytes[i]) << 8) |
                          static_cast<unsigned char>(bytes[i + 1]);
    if (!XMLCarries(unit)) return false;
  }
  return true;
}

void AppendHex(std::string& out, const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
}

// Expects an open STRING tag in out. Each branch adds the closing ">" of that tag, then the
// content in the first form that can hold it: Unicode, ASCII, then HEX.
void AppendString(std::string& out, CosObj obj) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(obj, &length);
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  if (n == 0) {
    out += ">";
  } else if (UnicodeWritable(bytes, n)) {
    out += " ENCODING=\"Unicode\">";
    for (size_t i = 2; i < n; i += 2) {
      const unsigned unit = (static_cast<unsigned char>(bytes[i]) << 8) |
                            static_cast<unsigned char>(bytes[i + 1]);
      if (unit < 0x80 && CosXMLPlainByte(static_cast<unsigned char>(unit))) {
        const char c = static_cast<char>(unit);
        CosXMLAppendEntityEscaped(out, &c, 1);
      } else {
        // Units that can't stand as plain characters become decimal references: bytes 20 AC give
        // &#8364;.
        out += "&#" + std::to_string(unit) + ";";
      }
    }
  } else if (AllPlain(bytes, n)) {
    out += " ENCODING=\"ASCII\">";
    CosXMLAppendEntityEscaped(out, bytes, n);
  } else {
    out += " ENCODING=\"HEX\">";
    AppendHex(out, reinterpret_cast<const unsigned char*>(bytes), n);
  }
  out += "</STRING>\n";
}

ASBool WriteScalar(CosObj obj, ASBool reference, void* output, void* clientData) {
  auto* w = static_cast<CosXMLWriter>(clientData);
  const CosType kind = CosObjGetType(obj);
  static const char* const kTags[] = {"NULL", "INT", "FIXED", "BOOL", "NAME", "STRING"};
  std::string out = "<";
  // The tag table is indexed by the type's value, so its order must match CosType from CosNull to
  // CosString. Other values are written as NULL.
  out += kind >= CosNull && kind <= CosString ? kTags[kind] : "NULL";
  AppendKey(out, w);
  AppendIdentity(out, obj, reference);
  if (reference) {
    Put(output, out + "/>\n");
    return 1;
  }
  switch (kind) {
    case CosInteger:
      out += " VAL=\"" + std::to_string(CosIntegerValue(obj)) + "\"/>\n";
      break;
    case CosReal: {
      char number[40];
      ASFixedToCString(CosFixedValue(obj), number, sizeof number, 6);
      out += std::string(" VAL=\"") + number + "\"/>\n";
      break;
    }
    case CosBoolean:
      out += CosBooleanValue(obj) ? " VAL=\"true\"/>\n" : " VAL=\"false\"/>\n";
      break;
    case CosName: {
      const char* text = ASAtomGetString(CosNameValue(obj));
      if (!text) text = "";
      out += " VAL=\"";
      CosXMLAppendNameText(out, text, std::strlen(text));
      out += "\"/>\n";
      break;
    }
    case CosString:
      AppendString(out, obj);
      break;
    default:
      out += "/>\n";
      break;
  }
  Put(output, out);
  return 1;
}

// Reads a stream in one mode to its end, handing each block on; false when a read fails.
template <class Sink>
bool ReadStream(CosObj stream, ASUns16 mode, Sink&& sink) {
  ASStm in = CosStreamOpenStm(stream, mode);
  bool ok = true;
  try {
    unsigned char block[256];
    for (;;) {
      const uint32_t n = ASStmRead(block, 1, sizeof block, in);
      if (n == 0) break;
      // A sink that returns false ends the reading early and makes the result false. Exceptions
      // travel on to the caller once the stream is closed.
      if (!sink(block, n)) {
        ok = false;
        break;
      }
    }
  } catch (...) {
    ASStmClose(in);
    throw;
  }
  ASStmClose(in);
  return ok;
}

constexpr ASInt32 kFilteredLimit = 4096;

ASBool WriteData(CosObj obj, ASBool, void* output, void*) {
  bool plain = false;
  // Only streams of at most 4096 by CosStreamLength are tried as text; longer ones go straight to
  // hex without being decoded.
  if (CosStreamLength(obj) <= kFilteredLimit) {
    // The content is decoded once to test it and again to write it, because the opening tag names
    // the encoding before any data. Content that decodes to nothing counts as plain.
    plain = ReadStream(obj, kCosOpenDecoded, [](const unsigned char* b, uint32_t n) {
      return AllPlain(reinterpret_cast<const char*>(b), n);
    });
  }
  if (plain) {
    Put(output, "<DATA MODE=\"FILTERED\" ENCODING=\"ASCII\">");
    ReadStream(obj, kCosOpenDecoded, [&](const unsigned char* b, uint32_t n) {
      std::string text;
      CosXMLAppendEntityEscaped(text, reinterpret_cast<const char*>(b), n);
      Put(output, text);
      return true;
    });
  } else {
    Put(output, "<DATA MODE=\"RAW\" ENCODING=\"HEX\">");
    // The opening tag counts toward the first line, so lines stay within 80 characters.
    size_t column = 32;
    ReadStream(obj, kCosOpenRaw, [&](const unsigned char* b, uint32_t n) {
      std::string text;
      for (uint32_t i = 0; i < n; ++i) {
        AppendHex(text, b + i, 1);
        column += 2;
        if (column >= 80) {
          text += '\n';
          column = 0;
        }
      }
      Put(output, text);
      return true;
    });
  }
  Put(output, "</DATA>\n");
  return 1;
}

}  // namespace

// Other bytes are copied unchanged, so callers check beforehand that they are plain. Both quote
// characters are escaped, which lets the result stand in attribute values as well as in content.
void CosXMLAppendEntityEscaped(std::string& out, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    switch (bytes[i]) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += bytes[i]; break;
    }
  }
}

void CosXMLAppendNameText(std::string& out, const char* bytes, size_t length) {
  // One percent sign or byte that isn't plain switches the whole name to percent escapes. An
  // ampersand is then %26 instead of &amp;, and a literal percent sign is %25, so each percent
  // sign in the output starts an escape.
  if (AllPlain(bytes, length) && !std::memchr(bytes, '%', length)) {
    CosXMLAppendEntityEscaped(out, bytes, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!CosXMLPlainByte(b) || b == 0x09 || b == 0x0A || b == 0x0D || b == '"' || b == '%' ||
        b == '&' || b == '\'' || b == '<') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", b);
      out += escaped;
    } else {
      out += static_cast<char>(b);
    }
  }
}

CosXMLWriter CosXMLWriterNew() {
  auto* w = new CosXMLWriterRec();
  // The writer is its own client data, which gives the visitors access to the frames.
  CosXMLWriterAddBeginProc(w, WriteBegin, w);
  CosXMLWriterAddEndProc(w, WriteEnd, w);
  CosXMLWriterAddDataProc(w, WriteData, w);
  CosXMLWriterAddScalarProc(w, WriteScalar, w);
  return w;
}

void CosXMLWriterDestroy(CosXMLWriter writer) {
  if (!writer) return;
  // Destroy procs run while the writer still exists. One that returns nonzero keeps those added
  // before it from running.
  Call(writer->destroy, CosNewNull(), false, writer->output);
  delete writer;
}

void CosXMLWriterSetOutput(CosXMLWriter writer, void* output) {
  if (!writer) ASRaise(kASErrBadParm);
  writer->output = output;
}

void CosXMLWriterWalk(CosXMLWriter writer, CosObj obj) {
  if (!writer) ASRaise(kASErrBadParm);
  // A nonzero return here only skips the remaining walk procs; the walk itself goes on.
  Call(writer->walk, obj, false, writer->output);
  // This base frame gives the root object a parent level, so the lookups at the top of the stack
  // work for it too.
  writer->frames.push_back({-1, CosNewNull()});
  try {
    Visit(writer, obj);
  } catch (...) {
    // A failed write leaves the walker usable: its frames follow the walk, not the failure.
    writer->frames.clear();
    throw;
  }
  writer->frames.pop_back();
}

void CosXMLWriteDocument(CosXMLWriter writer, CosDoc doc) {
  if (!writer || !doc) ASRaise(kASErrBadParm);
  Put(writer->output, "<PDF>\n<CATALOG>\n");
  // Both walks share the visited set, so an indirect object defined under CATALOG appears under
  // INFO as a REF.
  CosXMLWriterWalk(writer, CosDocGetRoot(doc));
  Put(writer->output, "</CATALOG>\n<INFO>\n");
  const CosObj info = CosDocGetInfoDict(doc);
  if (CosObjGetType(info) == CosNull)
    Put(writer->output, "<NULL/>\n");
  else
    CosXMLWriterWalk(writer, info);
  Put(writer->output, "</INFO>\n</PDF>\n");
}

ASInt32 CosXMLWriterDepth(CosXMLWriter writer) {
  // The root object is at depth 0 and its children at 1. Outside a walk the result is -1, as for a
  // null writer.
  return writer ? static_cast<ASInt32>(writer->frames.size()) - 1 : -1;
}

ASInt32 CosXMLWriterKeyAt(CosXMLWriter writer, ASInt32 level) {
  if (!writer || level < 0 || level >= static_cast<ASInt32>(writer->frames.size())) return -1;
  // Level 0 is the base frame, whose key stays -1. While a child of the root is visited, level 1
  // holds the root and that child's key.
  return writer->frames[static_cast<size_t>(level)].key;
}

CosObj CosXMLWriterObjAt(CosXMLWriter writer, ASInt32 level) {
  if (!writer || level < 0 || level >= static_cast<ASInt32>(writer->frames.size()))
    return CosNewNull();
  return writer->frames[static_cast<size_t>(level)].obj;
}

ASInt32 CosXMLParentLevel(void*, ASInt32 level) { return level > 0 ? level - 1 : 0; }

// Adding appends to the list, and Call reads it backwards, so the newest proc takes precedence.
#define COS_XML_ADDER(Name, list)                                                     \
  void Name(CosXMLWriter writer, CosXMLVisitProc proc, void* clientData) {            \
    if (!writer || !proc) ASRaise(kASErrBadParm);                                     \
    writer->list.emplace_back(proc, clientData);                                      \
  }
COS_XML_ADDER(CosXMLWriterAddBeginProc, begin)
COS_XML_ADDER(CosXMLWriterAddEndProc, end)
COS_XML_ADDER(CosXMLWriterAddDataProc, data)
COS_XML_ADDER(CosXMLWriterAddScalarProc, scalar)
COS_XML_ADDER(CosXMLWriterAddWalkProc, walk)
COS_XML_ADDER(CosXMLWriterAddDestroyProc, destroy)
#undef COS_XML_ADDER
