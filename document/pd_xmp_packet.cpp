// Metadata packets of the plain shape read into the tree the XMP toolkit would make of them,
// without the toolkit or an XML parser library; anything whose reading by the toolkit could
// differ (aliases, repaired forms, renamed namespaces, refused RDF) makes the reader give up.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "document/pd_metadata_private.h"
#include "document/pd_xmp_packet_private.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/text/as_utf8_append.h"

namespace pdxmp {

namespace {

constexpr size_t kMaxPlainPacket = 1u << 20;
constexpr char kSeparator = 0x01;

constexpr std::string_view kRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kMeta = "adobe:ns:meta/";
constexpr std::string_view kDC = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXMP = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kPDF = "http://ns.adobe.com/pdf/1.3/";

// The old Dublin Core, renamed wherever it is declared, so that even a declaration alone
// leaves the toolkit's namespace table other than the packet's.
constexpr std::string_view kOldDublinCore = "http://purl.org/dc/1.1/";

// Namespaces whose properties the toolkit moves, merges or repairs as it reads them. Declared
// and not used, as packets that name every schema of a profile do, they change nothing.
const char* const kRewrittenNamespaces[] = {
    kOldDublinCore.data(),  // renamed on reading
    "http://ns.adobe.com/photoshop/1.0/",
    "http://ns.adobe.com/tiff/1.0/",
    "http://ns.adobe.com/exif/1.0/",
    "http://ns.adobe.com/png/1.0/",
    "http://ns.adobe.com/xmp/1.0/DynamicMedia/",
};

// The xmp and pdf properties that are no aliases of other properties.
bool PlainXMPOrPDFProperty(const std::string& ns, const std::string& local) {
  if (ns == kXMP)
    return local == "CreateDate" || local == "ModifyDate" || local == "MetadataDate" ||
           local == "CreatorTool";
  if (ns == kPDF)
    return local == "Keywords" || local == "Producer" || local == "PDFVersion" ||
           local == "Trapped";
  return true;
}

// Properties the toolkit takes for others (aliases): after reading a packet it moves each, in the
// order of its schemas and their properties, to the property it stands for when that is missing
// (appended to its schema, made an item of its array), and drops it otherwise.
struct AliasRule {
  std::string_view ns, local, baseNs, baseLocal;
  char form;  // of the base: 0 simple, 'A' an alternative's default, 'S' ordered, 'B' unordered
};
constexpr AliasRule kAliases[] = {
    {kPDF, "Author", kDC, "creator", 'S'},          {kPDF, "Title", kDC, "title", 'A'},
    {kPDF, "Subject", kDC, "description", 'A'},     {kPDF, "Creator", kXMP, "CreatorTool", 0},
    {kPDF, "CreationDate", kXMP, "CreateDate", 0},  {kPDF, "ModDate", kXMP, "ModifyDate", 0},
    {kXMP, "Author", kDC, "creator", 'S'},          {kXMP, "Title", kDC, "title", 'A'},
    {kXMP, "Description", kDC, "description", 'A'}, {kXMP, "Format", kDC, "format", 0},
    {kXMP, "Keywords", kDC, "subject", 'B'},
};

// The alias rule of a property, or -1.
int AliasOf(const std::string& ns, const std::string& local) {
  for (size_t i = 0; i < std::size(kAliases); ++i)
    if (kAliases[i].ns == ns && kAliases[i].local == local) return static_cast<int>(i);
  return -1;
}

// A subject the toolkit takes for the instance identifier: "uuid:" and letters, digits and
// hyphens, or a bare UUID in lower case.
bool UUIDSubject(const std::string& about) {
  if (about.size() > 5 && about.compare(0, 5, "uuid:") == 0)
    return std::all_of(about.begin() + 5, about.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
  if (about.size() != 36) return false;
  for (size_t i = 0; i < about.size(); ++i) {
    const char c = about[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The container the toolkit makes of a top-level Dublin Core property: 'A' alternative text,
// 'S' ordered, 'B' unordered, 0 for none.
char DublinCoreForm(const std::string& local) {
  if (local == "title" || local == "description" || local == "rights") return 'A';
  if (local == "creator" || local == "date") return 'S';
  for (const char* bag :
       {"contributor", "language", "publisher", "relation", "subject", "type"})
    if (local == bag) return 'B';
  return 0;
}

bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool AllSpace(const std::string& text) {
  for (char c : text)
    if (!IsXMLSpace(c)) return false;
  return true;
}

// Whether the hexadecimal character reference whose digits start at `at` is one the toolkit
// leaves as it stands: one to six digits naming a character of XML that is no control character,
// and of two digits only a tab, line feed or carriage return (it reads the others as spaces).
bool KeptHexReference(const std::string& packet, size_t at) {
  uint32_t value = 0;
  size_t digits = 0;
  for (; at + digits < packet.size() && digits <= 6; ++digits) {
    const char c = packet[at + digits];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    value = value * 16 + digit;
  }
  if (digits == 0 || digits > 6 || at + digits >= packet.size() || packet[at + digits] != ';')
    return false;
  if (value < 0x20 || digits == 2) return value == 0x9 || value == 0xA || value == 0xD;
  return !(value >= 0x7F && value < 0xA0) && value <= 0x10FFFF &&
         !(value >= 0xD800 && value < 0xE000) && value != 0xFFFE && value != 0xFFFF;
}

// Byte-level conditions: the toolkit rewrites control characters and bytes that are no UTF-8
// before the XML parser sees them, tells the encoding from a leading byte-order mark, and
// refuses or treats apart declarations.
bool PlainBytes(const std::string& packet) {
  if (packet.empty() || packet.size() > kMaxPlainPacket) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
  const size_t n = packet.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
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
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) || (value == 0xFEFF && i == 0) ||
        value == 0xFFFE || value == 0xFFFF ||  // no characters of XML: the toolkit's parse fails
        value < 0xA0)                          // the second set of control characters
      return false;
    i += extra + 1;
  }
  if (packet.find("<!") != std::string::npos) return false;  // DOCTYPE, CDATA, comments
  // The toolkit rewrites hexadecimal character references to control characters as spaces before
  // parsing; others it leaves to its parser.
  for (size_t at = packet.find("&#x"); at != std::string::npos; at = packet.find("&#x", at + 3))
    if (!KeptHexReference(packet, at + 3)) return false;
  for (size_t at = packet.find("<?"); at != std::string::npos; at = packet.find("<?", at + 2))
    if (packet.compare(at, 10, "<?xpacket ") != 0 &&
        packet.compare(at, std::strlen(kLineEndFilterInstruction), kLineEndFilterInstruction) != 0)
      return false;
  return true;
}

// The characters of the Windows Latin code page's bytes 0x80 to 0x9F; the five it leaves out
// are read as spaces.
constexpr uint16_t kWindowsLatinHigh[32] = {
    0x20AC, 0x20,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x20,   0x017D, 0x20,   0x20,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x20,   0x017E, 0x0178};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The packet as the toolkit gives it to its XML parser, where it holds bytes that are no UTF-8:
// each byte that starts no sequence (a continuation byte alone, a first byte cut short by a byte
// of another kind or by the end) is read as the Windows Latin character of that byte. False for
// sequences of the right shape whose values are out of range (overlong forms, surrogates, beyond
// the last character, first bytes no sequence has): the toolkit's parse fails on those. Sets
// *repaired only when a byte was read so.
bool RepairedBytes(const std::string& packet, std::string* repaired) {
  const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
  const size_t n = packet.size();
  std::string out;  // begun at the first byte read so: most packets need no copy
  bool changed = false;
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t extra = 0;
    if (c < 0x80) {
      if (changed) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3;
    size_t whole = 0;  // continuation bytes that follow, up to extra
    while (whole < extra && i + 1 + whole < n && IsContinuation(p[i + 1 + whole])) ++whole;
    const bool follows = i + 1 < n && IsContinuation(p[i + 1]);
    if (extra == 0) {
      // A first byte no sequence has, followed as if it started one.
      if (c >= 0xC0 && follows) return false;
    } else if (follows) {
      const unsigned char second = p[i + 1];
      if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) ||
          (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90))
        return false;
    }
    if (extra > 0 && whole == extra) {
      if (changed) out.append(packet, i, extra + 1);
      i += extra + 1;
      continue;
    }
    if (!changed) out.assign(packet, 0, i);
    changed = true;
    ASAppendUTF8(out, c < 0xA0 ? kWindowsLatinHigh[c - 0x80] : c);
    ++i;
  }
  if (changed) *repaired = std::move(out);
  return true;
}

enum class Frame { Root, Meta, RDF, Description, Property, Struct, Container, Item };

struct Node {
  explicit Node(Frame f) : frame(f) {}
  Frame frame;
  std::string ns, local;
  std::set<std::string> names;  // fields met in a structure
  std::string text;
  bool hasChild = false;
  bool hasLang = false;
  std::string lang;
  char form = 0;     // of a container: 'A', 'S' or 'B'
  int topLevel = 0;  // 1 when this property sits right in a top-level description
  int items = 0;     // of a container
  bool item = false;
  // Of a Dublin Core alternative written as another kind of array, and of its items: the
  // toolkit makes it an alternative and gives its items without a language "x-repair".
  bool repaired = false;
  int alias = -1;  // of a top-level property that is an alias: its rule
  PDPlainXMPNode built;
};

// An alias read, in its schema's order: its rule, and its value when it is a simple one.
struct ReadAlias {
  int rule;
  bool simple;
  std::string value;
};

struct Reader {
  std::vector<Node> stack;
  // Every namespace declared so far, as the toolkit's parser registers them even where the
  // reading goes no further; unknown once one of them is a namespace the toolkit would take
  // otherwise than this reader tells.
  PlainRegistry declaredRegistry;
  std::vector<std::pair<std::string, std::string>> declared;
  bool declaredUnknown = false;
  std::set<std::string> topNames;
  bool failed = false;
  bool sawMeta = false, sawRDF = false;
  bool haveAbout = false;
  std::string about;
  // The aliases read, by the namespace of their schema (whose place among the schemas the alias
  // made, as the toolkit's tree has it until the aliases move).
  std::map<std::string, std::vector<ReadAlias>> aliases;
  PlainRegistry registry;
  PDPlainXMP* xmp = nullptr;
};

// The language as the toolkit keeps it: the first subtag in lower case, a two-letter second
// one in upper case, the rest in lower case.
std::string NormalLang(const std::string& lang) {
  std::string out = lang;
  size_t subtag = 0, start = 0;
  for (size_t i = 0; i <= out.size(); ++i) {
    if (i == out.size() || out[i] == '-') {
      const bool upper = subtag == 1 && i - start == 2;
      for (size_t k = start; k < i; ++k) {
        char& c = out[k];
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      ++subtag;
      start = i + 1;
    }
  }
  return out;
}

bool PlainLang(const std::string& lang) {
  if (lang.empty() || lang.front() == '-' || lang.back() == '-') return false;
  for (char c : lang)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '-'))
      return false;
  return NormalLang(lang) == lang;
}

bool Split(const char* name, std::string* ns, std::string* local) {
  const std::string full = name ? name : "";
  const size_t at = full.find(kSeparator);
  if (at == std::string::npos || at == 0 || at + 1 >= full.size()) return false;
  *ns = full.substr(0, at);
  *local = full.substr(at + 1);
  // The toolkit splits qualified names at '@'.
  if (ns->find('@') != std::string::npos) return false;
  for (const char* rewritten : kRewrittenNamespaces)
    if (*ns == rewritten) return false;
  return true;
}

// A property element or attribute's name is usable: namespaced, not RDF or XML.
bool PropertyName(const std::string& ns) { return ns != kRDF && ns != kXMLNamespace; }

// Reads the attributes of a property element or an item: xml:lang, or rdf:parseType
// "Resource" (then *resource).
bool PropertyAttributes(const char** attributes, Node* node, bool* resource) {
  *resource = false;
  for (size_t i = 0; attributes && attributes[i]; i += 2) {
    std::string ans, alocal;
    if (!Split(attributes[i], &ans, &alocal)) return false;
    const std::string value = attributes[i + 1] ? attributes[i + 1] : "";
    if (ans == kXMLNamespace && alocal == "lang" && !node->hasLang) {
      if (!PlainLang(value)) return false;
      node->hasLang = true;
      node->lang = value;
    } else if (ans == kRDF && alocal == "parseType" && value == "Resource" && !*resource) {
      *resource = true;
    } else {
      return false;
    }
  }
  return !(*resource && node->hasLang);
}

// Starts a property named ns:local under the node `parent` (a description or a structure).
bool StartProperty(Reader& r, Node& parent, const std::string& ns, const std::string& local,
                   const char** attributes) {
  if (!PropertyName(ns)) return false;
  const bool top = parent.frame == Frame::Description;
  std::set<std::string>& scope = top ? r.topNames : parent.names;
  if (!scope.insert(ns + kSeparator + local).second) return false;  // the toolkit refuses twins
  const int alias = top ? AliasOf(ns, local) : -1;
  if (top && alias < 0 && !PlainXMPOrPDFProperty(ns, local)) return false;
  Node node(Frame::Property);
  node.ns = ns;
  node.local = local;
  node.topLevel = top ? 1 : 0;
  node.alias = alias;
  bool resource = false;
  if (!PropertyAttributes(attributes, &node, &resource)) return false;
  if (resource) node.frame = Frame::Struct;
  if (top && ns == kDC && DublinCoreForm(local) && resource) return false;
  if (top && ns == kXMP && local == "MetadataDate" && (resource || node.hasLang)) return false;
  node.built.ns = ns;
  node.built.name = local;
  r.stack.push_back(std::move(node));
  return true;
}

// The schema of a namespace, made last when there is none.
PDPlainXMPSchema& SchemaOf(Reader& r, const std::string& ns) {
  for (PDPlainXMPSchema& schema : r.xmp->schemas)
    if (schema.ns == ns) return schema;
  r.xmp->schemas.push_back(PDPlainXMPSchema{ns, {}});
  return r.xmp->schemas.back();
}

void NoteAlias(Reader& r, int rule, bool simple, std::string value) {
  SchemaOf(r, std::string(kAliases[rule].ns));
  r.aliases[std::string(kAliases[rule].ns)].push_back(ReadAlias{rule, simple, std::move(value)});
}

void AddTopLevel(Reader& r, PDPlainXMPNode&& property) {
  SchemaOf(r, property.ns).properties.push_back(std::move(property));
}

bool Start(Reader& r, const char* name, const char** attributes) {
  std::string ns, local;
  if (!Split(name, &ns, &local)) return false;
  Node& parent = r.stack.back();
  parent.hasChild = true;
  if (!AllSpace(parent.text)) return false;
  switch (parent.frame) {
    case Frame::Root:
      // Packets of old take the RDF for their root.
      if (!r.sawMeta && !r.sawRDF && ns == kRDF && local == "RDF" &&
          !(attributes && attributes[0])) {
        r.sawRDF = true;
        r.stack.push_back(Node(Frame::RDF));
        return true;
      }
      if (r.sawMeta || r.sawRDF || ns != kMeta || local != "xmpmeta") return false;
      r.sawMeta = true;
      for (size_t i = 0; attributes && attributes[i]; i += 2) {
        std::string ans, alocal;
        if (!Split(attributes[i], &ans, &alocal) || ans != kMeta) return false;
      }
      r.stack.push_back(Node(Frame::Meta));
      return true;
    case Frame::Meta:
      if (r.sawRDF || ns != kRDF || local != "RDF" || (attributes && attributes[0])) return false;
      r.sawRDF = true;
      r.stack.push_back(Node(Frame::RDF));
      return true;
    case Frame::RDF: {
      if (ns != kRDF || local != "Description") return false;
      bool about = false;
      // Simple properties written as attributes, and aliases (rule >= 0), in their order.
      std::vector<std::pair<int, PDPlainXMPNode>> simple;
      for (size_t i = 0; attributes && attributes[i]; i += 2) {
        std::string ans, alocal;
        if (!Split(attributes[i], &ans, &alocal)) return false;
        const std::string value = attributes[i + 1] ? attributes[i + 1] : "";
        if (ans == kRDF && alocal == "about" && !about) {
          about = true;
          // The toolkit leaves the empty subject alone and turns a "uuid:" one into the
          // instance identifier; others it may keep or treat otherwise.
          if (!value.empty() && !UUIDSubject(value)) return false;
          if (r.haveAbout && value != r.about) return false;
          r.haveAbout = true;
          r.about = value;
        } else if (PropertyName(ans)) {
          // A simple property written as an attribute.
          if (!r.topNames.insert(ans + kSeparator + alocal).second) return false;
          const int alias = AliasOf(ans, alocal);
          if (alias < 0 && !PlainXMPOrPDFProperty(ans, alocal)) return false;
          PDPlainXMPNode property;
          property.ns = ans;
          property.name = alocal;
          if (alias < 0 && ans == kDC && DublinCoreForm(alocal)) {
            // An array of Dublin Core's as a simple value: the toolkit makes it the one item of
            // the array (an alternative's default), and an empty one an empty array.
            if (!value.empty() && AllSpace(value)) return false;
            property.kind = PDPlainXMPNode::Kind::Array;
            property.form = DublinCoreForm(alocal);
            if (!value.empty()) {
              PDPlainXMPNode item;
              item.value = value;
              if (property.form == 'A') item.lang = "x-default";
              property.children.push_back(std::move(item));
            }
          } else {
            property.value = value;
          }
          simple.emplace_back(alias, std::move(property));
        } else {
          return false;
        }
      }
      if (!about) return false;
      for (auto& [alias, property] : simple) {
        if (alias >= 0)
          NoteAlias(r, alias, true, std::move(property.value));
        else
          AddTopLevel(r, std::move(property));
      }
      r.stack.push_back(Node(Frame::Description));
      return true;
    }
    case Frame::Description:
    case Frame::Struct:
      return StartProperty(r, parent, ns, local, attributes);
    case Frame::Property: {
      // The one container of an array property.
      if (ns != kRDF || (attributes && attributes[0]) || parent.hasLang || parent.form)
        return false;
      char form = local == "Alt" ? 'A' : local == "Seq" ? 'S' : local == "Bag" ? 'B' : 0;
      if (!form) return false;
      bool repaired = false;
      if (parent.topLevel && parent.ns == kDC && DublinCoreForm(parent.local) &&
          DublinCoreForm(parent.local) != form) {
        // Only a description or rights written as a list is repaired here: a title so written
        // leaves the toolkit's answer for the document's title to its own choice.
        if (parent.local != "description" && parent.local != "rights") return false;
        form = 'A';
        repaired = true;
      }
      if (parent.topLevel && parent.ns == kXMP && parent.local == "MetadataDate") return false;
      Node node{Frame::Container};
      node.form = form;
      node.repaired = repaired;
      node.topLevel = parent.topLevel;
      node.ns = parent.ns;
      node.local = parent.local;
      parent.form = form;  // marks the property's one container as met
      r.stack.push_back(std::move(node));
      return true;
    }
    case Frame::Container: {
      if (ns != kRDF || local != "li") return false;
      Node node{Frame::Item};
      bool resource = false;
      if (!PropertyAttributes(attributes, &node, &resource)) return false;
      // Dublin Core arrays hold simple items; their alternatives carry languages.
      const bool dublinCore = parent.topLevel && parent.ns == kDC;
      if (dublinCore && (resource || (parent.form == 'A' && !node.hasLang && !parent.repaired)))
        return false;
      // The toolkit sorts the items of an alternative around its default, and not soundly: it
      // may give them the default's value. Only single items stay as they are, and a Dublin Core
      // alternative whose items all hold one value (see End).
      if (parent.form == 'A' && parent.items > 0 && (!dublinCore || parent.repaired)) return false;
      ++parent.items;
      node.topLevel = parent.topLevel;
      node.ns = parent.ns;
      node.local = parent.local;
      node.items = parent.items;
      node.item = true;
      node.repaired = parent.repaired;
      if (resource) node.frame = Frame::Struct;
      r.stack.push_back(std::move(node));
      return true;
    }
    case Frame::Item:
      return false;
  }
  return false;
}

// Items of an alternative in several languages, one the default, all of one value: the toolkit
// swaps the default with the first item. False for any other.
bool SortedDefaultFirst(std::vector<PDPlainXMPNode>& items) {
  std::set<std::string> langs;
  size_t defaults = 0, at = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const PDPlainXMPNode& item = items[i];
    if (item.kind != PDPlainXMPNode::Kind::Simple || item.lang.empty() ||
        item.value != items.front().value || !langs.insert(item.lang).second)
      return false;
    if (item.lang == "x-default") ++defaults, at = i;
  }
  if (defaults != 1) return false;
  std::swap(items.front(), items[at]);
  return true;
}

bool End(Reader& r) {
  Node node = std::move(r.stack.back());
  r.stack.pop_back();
  Node& parent = r.stack.back();
  PDPlainXMPNode& built = node.built;
  switch (node.frame) {
    case Frame::Property:
      if (node.hasChild) {
        if (!node.form || !AllSpace(node.text)) return false;
        built.kind = PDPlainXMPNode::Kind::Array;
        built.form = node.form;
      } else if (node.topLevel && node.ns == kDC && DublinCoreForm(node.local)) {
        // The toolkit makes a simple value the one item of an array, the default of an
        // alternative, and an empty one an empty array; a language of its own or a value of
        // spaces it may take otherwise.
        if (node.hasLang || (!node.text.empty() && AllSpace(node.text))) return false;
        built.kind = PDPlainXMPNode::Kind::Array;
        built.form = DublinCoreForm(node.local);
        if (!node.text.empty()) {
          PDPlainXMPNode item;
          item.value = node.text;
          if (built.form == 'A') item.lang = "x-default";
          built.children.push_back(std::move(item));
        }
      } else {
        built.value = node.text;
        if (node.hasLang) built.lang = node.lang;
      }
      break;
    case Frame::Item:
      if (node.hasChild) return false;
      built.value = node.text;
      if (node.hasLang) {
        built.lang = node.lang;
      } else if (node.repaired) {
        // The toolkit drops an empty item of a repaired alternative.
        if (node.text.empty()) return false;
        built.lang = "x-repair";
      }
      break;
    case Frame::Struct:
      if (!AllSpace(node.text)) return false;
      built.kind = PDPlainXMPNode::Kind::Struct;
      break;
    case Frame::Container:
      if (!AllSpace(node.text)) return false;
      // An alternative of one item in another language has no default for the toolkit either.
      if (node.topLevel && node.ns == kDC && node.form == 'A' && built.children.empty())
        return false;
      if (node.form == 'A' && built.children.size() > 1 && !SortedDefaultFirst(built.children))
        return false;
      // The container's items go to its property.
      parent.built.children = std::move(built.children);
      return true;
    case Frame::Description:
    case Frame::RDF:
    case Frame::Meta:
      return AllSpace(node.text);
    case Frame::Root:
      return false;
  }
  if (!node.item && node.topLevel) {
    if (node.alias >= 0) {
      const bool simple = built.kind == PDPlainXMPNode::Kind::Simple && built.lang.empty();
      NoteAlias(r, node.alias, simple, std::move(built.value));
      return true;
    }
    AddTopLevel(r, std::move(built));
    return true;
  }
  // Items of a structure list: a structured item is an item, not a field.
  parent.built.children.push_back(std::move(built));
  return true;
}

void OnStart(void* data, const char* name, const char** attributes) {
  auto* r = static_cast<Reader*>(data);
  if (r->failed) return;
  try {
    if (!Start(*r, name, attributes)) r->failed = true;
  } catch (...) {
    r->failed = true;
  }
}

void OnEnd(void* data, const char*) {
  auto* r = static_cast<Reader*>(data);
  if (r->failed) return;
  try {
    if (r->stack.size() < 2 || !End(*r)) r->failed = true;
  } catch (...) {
    r->failed = true;
  }
}

void OnText(void* data, const char* text, int length) {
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

// The toolkit registers every namespace declared, in order, keeping the first prefix of a URI.
void OnNamespace(void* data, const char* prefix, const char* uri) {
  auto* r = static_cast<Reader*>(data);
  try {
    const std::string p = prefix ? prefix : "";
    const std::string u = uri ? uri : "";
    // A default namespace: the toolkit registers it under a prefix of its own making, which
    // changes nothing for a namespace it holds already.
    if (p.empty() && !u.empty() && r->registry.prefixOf.count(u)) return;
    // The toolkit writes a namespace as it is, marks included, and splits names at '@'.
    const bool plain = !(p.empty() || u.empty() || p == "xml" ||
                         u.find_first_of("@<>&\"") != std::string::npos || u == kOldDublinCore);
    if (!r->declaredUnknown && (!plain || !r->declaredRegistry.prefixOf.count(u))) {
      if (!plain || !r->declaredRegistry.Add(u, p))
        r->declaredUnknown = true;
      else
        r->declared.emplace_back(u, p);
    }
    if (r->failed) return;
    if (!plain) {
      r->failed = true;
      return;
    }
    const std::string uri8 = u, prefix8 = p;
    if (r->registry.prefixOf.count(uri8)) return;
    if (!r->registry.Add(uri8, prefix8)) {
      r->failed = true;
      return;
    }
    r->xmp->registered.emplace_back(uri8, prefix8);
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

// The aliases moved as the toolkit moves them once it has read the packet: schema by schema, in
// their order, each to the property it stands for when that is missing, and dropped otherwise.
// False for one that would move and holds no simple value, or an empty one, and for one whose
// property another alias made (the toolkit may refuse the packet then).
bool MoveAliases(Reader& r, PDPlainXMP& xmp) {
  if (r.aliases.empty()) return true;
  std::set<std::pair<std::string, std::string>> moved;
  for (size_t at = 0; at < xmp.schemas.size(); ++at) {
    const auto found = r.aliases.find(xmp.schemas[at].ns);
    if (found == r.aliases.end()) continue;
    for (ReadAlias& alias : found->second) {
      const AliasRule& rule = kAliases[alias.rule];
      const std::string baseNs(rule.baseNs), baseLocal(rule.baseLocal);
      if (xmp.Find(baseNs.c_str(), baseLocal.c_str())) {
        if (moved.count({baseNs, baseLocal})) return false;
        continue;
      }
      if (!alias.simple || alias.value.empty()) return false;
      moved.insert({baseNs, baseLocal});
      PDPlainXMPNode base;
      base.ns = baseNs;
      base.name = baseLocal;
      if (rule.form == 0) {
        base.value = std::move(alias.value);
      } else {
        base.kind = PDPlainXMPNode::Kind::Array;
        base.form = rule.form;
        PDPlainXMPNode item;
        item.value = std::move(alias.value);
        if (rule.form == 'A') item.lang = "x-default";
        base.children.push_back(std::move(item));
      }
      AddTopLevel(r, std::move(base));
    }
  }
  // A schema that held only aliases goes with them.
  std::erase_if(xmp.schemas,
                [](const PDPlainXMPSchema& schema) { return schema.properties.empty(); });
  return true;
}

bool ParsePlainPacket(const std::string& given, PDPlainXMP* xmp, bool* refused) {
  if (refused) *refused = false;
  // Once started, the toolkit's table holds what this reader does not know of.
  if (!xmp || PDMetadataToolkitStarted()) return false;
  std::string repaired;
  if (!RepairedBytes(given, &repaired)) return false;
  const std::string& packet = repaired.empty() ? given : repaired;
  if (!PlainBytes(packet)) return false;
  PDPlainXMP fresh;
  Reader reader;
  reader.xmp = &fresh;
  reader.registry = CurrentPlainRegistry({});
  reader.declaredRegistry = reader.registry;
  reader.stack.push_back(Node(Frame::Root));
  const PlainXMLHandlers handlers{&reader, &OnStart, &OnEnd, &OnText, &OnNamespace};
  bool notWellFormed = false;
  const bool parsed = ParsePlainXML(packet, handlers, &notWellFormed);
  if (notWellFormed && !reader.declaredUnknown && refused) {
    *refused = true;
    *xmp = PDPlainXMP{};
    xmp->registered = std::move(reader.declared);
    return false;
  }
  if (!parsed || reader.failed || !reader.sawRDF || reader.stack.size() != 1) return false;
  if (!MoveAliases(reader, fresh)) return false;
  fresh.about = reader.about;
  if (!fresh.about.empty()) {
    // Whatever the packet said of it before.
    if (!fresh.SetText(kXMPNamespaceMM, "InstanceID", fresh.about)) return false;
    fresh.about.clear();
  }
  *xmp = std::move(fresh);
  return true;
}

PacketAnswers AnswersOf(const PDPlainXMP& xmp) {
  PacketAnswers found;
  if (const PDPlainXMPNode* title = xmp.Find(kXMPNamespaceDC, "title"))
    if (!title->children.empty() && title->children.front().lang == "x-default")
      found.title = title->children.front().value;
  if (const PDPlainXMPNode* creator = xmp.Find(kXMPNamespaceDC, "creator"))
    if (!creator->children.empty()) found.author = creator->children.front().value;
  if (const PDPlainXMPNode* date = xmp.Find(kXMPNamespaceXMP, "MetadataDate"))
    found.metadataDate = date->value;
  return found;
}

bool ReadPacketAnswers(const std::string& packet, PacketAnswers* answers, PDPlainXMP* xmp,
                       bool* refused) {
  PDPlainXMP read;
  if (!answers) return false;
  if (!ParsePlainPacket(packet, &read, refused)) {
    if (refused && *refused && xmp) *xmp = std::move(read);
    return false;
  }
  *answers = AnswersOf(read);
  if (xmp) *xmp = std::move(read);
  return true;
}

}  // namespace pdxmp
