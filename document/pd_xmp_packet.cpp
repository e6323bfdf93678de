// The Info reader's properties read from a Metadata packet with the XML parser alone. Loading the
// XMP toolkit costs a conversion more memory than the rest of its metadata work, so packets of
// the plain shape most producers write are read here; anything whose reading by the toolkit
// could differ (aliases, repaired forms, refused RDF) makes the reader give up.
#include "document/pd_xmp_packet_private.h"

#include <cstring>
#include <set>
#include <vector>

#include "cos/cos_xml.h"
#include "frame/xml/zep16_expat.h"

namespace pdxmp {

namespace {

constexpr size_t kMaxPlainPacket = 1u << 20;
constexpr char16_t kSeparator = 0x01;

const std::u16string kRDF = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::u16string kXMLNamespace = u"http://www.w3.org/XML/1998/namespace";
const std::u16string kMeta = u"adobe:ns:meta/";
const std::u16string kDC = u"http://purl.org/dc/elements/1.1/";
const std::u16string kXMP = u"http://ns.adobe.com/xap/1.0/";
const std::u16string kPDF = u"http://ns.adobe.com/pdf/1.3/";

// Namespaces whose properties the toolkit moves, merges or repairs as it reads them.
const char16_t* const kRewrittenNamespaces[] = {
    u"http://purl.org/dc/1.1/",  // the old Dublin Core, renamed on reading
    u"http://ns.adobe.com/photoshop/1.0/",
    u"http://ns.adobe.com/tiff/1.0/",
    u"http://ns.adobe.com/exif/1.0/",
    u"http://ns.adobe.com/png/1.0/",
    u"http://ns.adobe.com/xmp/1.0/DynamicMedia/",
};

// The xmp and pdf properties that are no aliases of other properties.
bool PlainXMPOrPDFProperty(const std::u16string& ns, const std::u16string& local) {
  if (ns == kXMP)
    return local == u"CreateDate" || local == u"ModifyDate" || local == u"MetadataDate" ||
           local == u"CreatorTool";
  if (ns == kPDF)
    return local == u"Keywords" || local == u"Producer" || local == u"PDFVersion" ||
           local == u"Trapped";
  return true;
}

// The container the toolkit makes of a top-level Dublin Core property: 'A' alternative text,
// 'S' ordered, 'B' unordered, 0 for none.
char DublinCoreForm(const std::u16string& local) {
  if (local == u"title" || local == u"description" || local == u"rights") return 'A';
  if (local == u"creator" || local == u"date") return 'S';
  for (const char16_t* bag :
       {u"contributor", u"language", u"publisher", u"relation", u"subject", u"type"})
    if (local == bag) return 'B';
  return 0;
}

bool IsXMLSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool AllSpace(const std::u16string& text) {
  for (char16_t c : text)
    if (!IsXMLSpace(c)) return false;
  return true;
}

std::string UTF8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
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

bool EqualsIgnoringASCIICase(const std::u16string& a, const char16_t* b) {
  const std::u16string other = b;
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = other[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Byte-level conditions: the toolkit rewrites control characters and bytes that are no UTF-8
// before the XML parser sees them, tells the encoding from a leading byte-order mark, and
// refuses or treats apart declarations and default namespaces.
bool PlainBytes(const std::string& packet) {
  if (packet.empty() || packet.size() > kMaxPlainPacket) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
  const size_t n = packet.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t value = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value < 0xE000))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) || (value == 0xFEFF && i == 0))
      return false;
    i += extra + 1;
  }
  if (packet.find("<!") != std::string::npos) return false;  // DOCTYPE, CDATA, comments
  for (size_t at = packet.find("<?"); at != std::string::npos; at = packet.find("<?", at + 2))
    if (packet.compare(at, 10, "<?xpacket ") != 0) return false;
  for (size_t at = packet.find("xmlns"); at != std::string::npos;
       at = packet.find("xmlns", at + 5)) {
    size_t k = at + 5;
    while (k < n && IsXMLSpace(static_cast<char16_t>(p[k]))) ++k;
    if (k < n && p[k] == '=') return false;
  }
  return true;
}

enum class Frame { Root, Meta, RDF, Description, Property, Struct, Container, Item };

struct Node {
  Frame frame;
  std::u16string ns, local;
  std::set<std::u16string> names;  // properties or fields met in a description or a structure
  std::u16string text;
  bool hasChild = false;
  bool hasLang = false;
  std::u16string lang;
  char form = 0;       // of a container: 'A', 'S' or 'B'
  int topLevel = 0;    // 1 when this property sits right in a top-level description
  int items = 0;       // of a container
  int defaults = 0;    // x-default items of a container
};

struct Reader {
  std::vector<Node> stack;
  std::set<std::u16string> topNames;
  bool failed = false;
  bool sawMeta = false, sawRDF = false;
  bool haveAbout = false;
  std::u16string about;
  PacketAnswers* answers = nullptr;
  // The top-level property a container or item belongs to.
  std::u16string ownerNs, ownerLocal;
};

bool Split(const ZEP16Char* name, std::u16string* ns, std::u16string* local) {
  const std::u16string full = name ? name : u"";
  const size_t at = full.find(kSeparator);
  if (at == std::u16string::npos || at == 0 || at + 1 >= full.size()) return false;
  *ns = full.substr(0, at);
  *local = full.substr(at + 1);
  // The toolkit splits qualified names at '@'.
  if (ns->find(u'@') != std::u16string::npos) return false;
  for (const char16_t* rewritten : kRewrittenNamespaces)
    if (*ns == rewritten) return false;
  return true;
}

// A property element or attribute's name is usable: namespaced, not RDF or XML.
bool PropertyName(const std::u16string& ns) { return ns != kRDF && ns != kXMLNamespace; }

// Starts a property named ns:local under the node `parent` (a description or a structure).
bool StartProperty(Reader& r, Node& parent, const std::u16string& ns, const std::u16string& local,
                   const ZEP16Char** attributes) {
  if (!PropertyName(ns)) return false;
  const bool top = parent.frame == Frame::Description;
  std::set<std::u16string>& scope = top ? r.topNames : parent.names;
  if (!scope.insert(ns + kSeparator + local).second) return false;  // the toolkit refuses twins
  if (top && !PlainXMPOrPDFProperty(ns, local)) return false;
  Node node{Frame::Property, ns, local};
  node.topLevel = top ? 1 : 0;
  bool resource = false;
  for (size_t i = 0; attributes && attributes[i]; i += 2) {
    std::u16string ans, alocal;
    if (!Split(attributes[i], &ans, &alocal)) return false;
    const std::u16string value = attributes[i + 1] ? attributes[i + 1] : u"";
    if (ans == kXMLNamespace && alocal == u"lang" && !node.hasLang) {
      node.hasLang = true;
      node.lang = value;
    } else if (ans == kRDF && alocal == u"parseType" && value == u"Resource" && !resource) {
      resource = true;
    } else {
      return false;
    }
  }
  if (resource) {
    if (node.hasLang) return false;
    node.frame = Frame::Struct;
  }
  if (top && ns == kDC && DublinCoreForm(local) && resource) return false;
  if (top && ns == kXMP && local == u"MetadataDate" && (resource || node.hasLang)) return false;
  r.stack.push_back(std::move(node));
  return true;
}

bool Start(Reader& r, const ZEP16Char* name, const ZEP16Char** attributes) {
  std::u16string ns, local;
  if (!Split(name, &ns, &local)) return false;
  Node& parent = r.stack.back();
  parent.hasChild = true;
  if (!AllSpace(parent.text)) return false;
  switch (parent.frame) {
    case Frame::Root:
      if (r.sawMeta || ns != kMeta || local != u"xmpmeta") return false;
      r.sawMeta = true;
      for (size_t i = 0; attributes && attributes[i]; i += 2) {
        std::u16string ans, alocal;
        if (!Split(attributes[i], &ans, &alocal) || ans != kMeta) return false;
      }
      r.stack.push_back(Node{Frame::Meta});
      return true;
    case Frame::Meta:
      if (r.sawRDF || ns != kRDF || local != u"RDF" || (attributes && attributes[0])) return false;
      r.sawRDF = true;
      r.stack.push_back(Node{Frame::RDF});
      return true;
    case Frame::RDF: {
      if (ns != kRDF || local != u"Description") return false;
      Node node{Frame::Description};
      bool about = false;
      std::vector<std::pair<std::u16string, std::u16string>> simple;
      for (size_t i = 0; attributes && attributes[i]; i += 2) {
        std::u16string ans, alocal;
        if (!Split(attributes[i], &ans, &alocal)) return false;
        const std::u16string value = attributes[i + 1] ? attributes[i + 1] : u"";
        if (ans == kRDF && alocal == u"about" && !about) {
          about = true;
          if (r.haveAbout && value != r.about) return false;
          r.haveAbout = true;
          r.about = value;
        } else if (PropertyName(ans)) {
          // A simple property written as an attribute.
          if (!r.topNames.insert(ans + kSeparator + alocal).second) return false;
          if (!PlainXMPOrPDFProperty(ans, alocal)) return false;
          if (ans == kDC && DublinCoreForm(alocal)) return false;
          if (ans == kXMP && alocal == u"MetadataDate") r.answers->metadataDate = UTF8(value);
        } else {
          return false;
        }
      }
      if (!about) return false;
      r.stack.push_back(std::move(node));
      return true;
    }
    case Frame::Description:
    case Frame::Struct:
      return StartProperty(r, parent, ns, local, attributes);
    case Frame::Property: {
      // The one container of an array property.
      if (ns != kRDF || (attributes && attributes[0]) || parent.hasLang || parent.form)
        return false;
      char form = local == u"Alt" ? 'A' : local == u"Seq" ? 'S' : local == u"Bag" ? 'B' : 0;
      if (!form) return false;
      if (parent.topLevel && parent.ns == kDC && DublinCoreForm(parent.local) &&
          DublinCoreForm(parent.local) != form)
        return false;
      if (parent.topLevel && parent.ns == kXMP && parent.local == u"MetadataDate") return false;
      Node node{Frame::Container};
      node.form = form;
      node.topLevel = parent.topLevel;
      node.ns = parent.ns;
      node.local = parent.local;
      parent.form = form;  // marks the property's one container as met
      r.stack.push_back(std::move(node));
      return true;
    }
    case Frame::Container: {
      if (ns != kRDF || local != u"li") return false;
      Node node{Frame::Item};
      bool resource = false;
      for (size_t i = 0; attributes && attributes[i]; i += 2) {
        std::u16string ans, alocal;
        if (!Split(attributes[i], &ans, &alocal)) return false;
        const std::u16string value = attributes[i + 1] ? attributes[i + 1] : u"";
        if (ans == kXMLNamespace && alocal == u"lang" && !node.hasLang) {
          node.hasLang = true;
          node.lang = value;
        } else if (ans == kRDF && alocal == u"parseType" && value == u"Resource" && !resource) {
          resource = true;
        } else {
          return false;
        }
      }
      if (resource && node.hasLang) return false;
      // Dublin Core arrays hold simple items; their alternatives carry languages.
      const bool dublinCore = parent.topLevel && parent.ns == kDC;
      if (dublinCore && (resource || (parent.form == 'A' && !node.hasLang))) return false;
      if (parent.form == 'A' && node.hasLang && EqualsIgnoringASCIICase(node.lang, u"x-default")) {
        if (node.lang != u"x-default") return false;
        ++parent.defaults;
      }
      ++parent.items;
      node.topLevel = parent.topLevel;
      node.ns = parent.ns;
      node.local = parent.local;
      node.form = parent.form;
      node.items = parent.items;
      if (resource) node.frame = Frame::Struct, node.topLevel = 0;
      r.stack.push_back(std::move(node));
      return true;
    }
    case Frame::Item:
      return false;
  }
  return false;
}

bool End(Reader& r) {
  Node node = std::move(r.stack.back());
  r.stack.pop_back();
  switch (node.frame) {
    case Frame::Property:
      if (node.hasChild) {
        if (!node.form || !AllSpace(node.text)) return false;
      } else if (node.topLevel && node.ns == kDC && DublinCoreForm(node.local)) {
        return false;  // a simple value the toolkit turns into an array
      } else if (node.topLevel && node.ns == kXMP && node.local == u"MetadataDate") {
        r.answers->metadataDate = UTF8(node.text);
      }
      return true;
    case Frame::Item:
      if (node.hasChild) return false;
      if (node.topLevel && node.ns == kDC) {
        if (node.local == u"title" && node.hasLang && node.lang == u"x-default")
          r.answers->title = UTF8(node.text);
        else if (node.local == u"creator" && node.items == 1)
          r.answers->author = UTF8(node.text);
      }
      return true;
    case Frame::Container:
      if (!AllSpace(node.text)) return false;
      // Which item the toolkit takes for the default without an x-default is its own affair.
      if (node.topLevel && node.ns == kDC && node.form == 'A' && node.defaults != 1) return false;
      return true;
    case Frame::Struct:
    case Frame::Description:
    case Frame::RDF:
    case Frame::Meta:
      return AllSpace(node.text);
    case Frame::Root:
      return false;
  }
  return false;
}

void OnStart(void* data, const ZEP16Char* name, const ZEP16Char** attributes) {
  auto* r = static_cast<Reader*>(data);
  if (r->failed) return;
  try {
    if (!Start(*r, name, attributes)) r->failed = true;
  } catch (...) {
    r->failed = true;
  }
}

void OnEnd(void* data, const ZEP16Char*) {
  auto* r = static_cast<Reader*>(data);
  if (r->failed) return;
  try {
    if (r->stack.size() < 2 || !End(*r)) r->failed = true;
  } catch (...) {
    r->failed = true;
  }
}

void OnText(void* data, const ZEP16Char* text, int length) {
  auto* r = static_cast<Reader*>(data);
  if (r->failed || length <= 0) return;
  try {
    Node& node = r->stack.back();
    node.text.append(text, static_cast<size_t>(length));
    if (node.text.size() > kMaxPlainPacket) r->failed = true;
  } catch (...) {
    r->failed = true;
  }
}

bool Digits(const std::string& text, size_t at, size_t count, int32_t* value) {
  if (at + count > text.size()) return false;
  int32_t v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool ParsePlainXMPDate(const std::string& text, MorvaDateTime* date) {
  MorvaDateTime d{};
  if (!Digits(text, 0, 4, &d.year) || text.size() < 10 || text[4] != '-' ||
      !Digits(text, 5, 2, &d.month) || text[7] != '-' || !Digits(text, 8, 2, &d.day))
    return false;
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
  size_t at = 10;
  if (at < text.size()) {
    if (text[at] != 'T' || !Digits(text, at + 1, 2, &d.hour) || at + 3 >= text.size() ||
        text[at + 3] != ':' || !Digits(text, at + 4, 2, &d.minute))
      return false;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2, &d.second)) return false;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        size_t digits = 0;
        int32_t micro = 0;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
          if (digits < 6) micro = micro * 10 + (text[at] - '0');
        if (digits == 0 || digits > 9) return false;
        for (size_t k = digits; k < 6; ++k) micro *= 10;
        d.subSecond = micro;
      }
    }
    if (d.hour > 23 || d.minute > 59 || d.second > 59) return false;
    if (at < text.size()) {
      if (text[at] == 'Z') {
        ++at;
      } else if (text[at] == '+' || text[at] == '-') {
        d.tzSign = text[at] == '+' ? 1 : -1;
        if (!Digits(text, at + 1, 2, &d.tzHour) || at + 3 >= text.size() ||
            text[at + 3] != ':' || !Digits(text, at + 4, 2, &d.tzMinute))
          return false;
        if (d.tzHour > 23 || d.tzMinute > 59) return false;
        at += 6;
      } else {
        return false;
      }
    }
  }
  if (at != text.size()) return false;
  if (date) *date = d;
  return true;
}

bool ReadPacketAnswers(const std::string& packet, PacketAnswers* answers) {
  if (!answers || !PlainBytes(packet)) return false;
  PacketAnswers found;
  Reader reader;
  reader.answers = &found;
  reader.stack.push_back(Node{Frame::Root});
  XMLParserStartOnce();
  ZEP16Parser parser = ZEP16ExpatParserCreateNS(nullptr, kSeparator);
  if (!parser) return false;
  ZEP16ExpatSetUserData(parser, &reader);
  ZEP16ExpatSetElementHandler(parser, &OnStart, &OnEnd);
  ZEP16ExpatSetCharacterDataHandler(parser, &OnText);
  const int parsed =
      ZEP16ExpatParse(parser, packet.data(), static_cast<int>(packet.size()), 1);
  ZEP16ExpatParserFree(parser);
  if (!parsed || reader.failed || !reader.sawRDF || reader.stack.size() != 1) return false;
  *answers = std::move(found);
  return true;
}

}  // namespace pdxmp
