// The plain XMP tree changed and written out as the toolkit changes and writes it: canonical
// RDF in one description, one space of indent a level, namespaces declared in the order the
// tree first uses them, the writable packet trailer without padding.
#include <cstdio>
#include <set>

#include "document/pd_xmp_packet_private.h"
#include "platform/morvaxmp/morvaxmp_identity.h"

namespace pdxmp {

namespace {

// Works byte by byte: the cast to unsigned keeps UTF-8 bytes of 0x80 and above out of the control
// character branch, so they pass through unchanged. Quotes are escaped just in attribute values,
// which are written between double quotes.
void AppendEscaped(std::string& out, const std::string& value, bool attribute) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (c < 0x20) {
      out += "&#x";
      // The high digit is left out when zero: a line feed (0x0A) gives "&#xA;", while 0x1F gives
      // "&#x1F;".
      if (c >= 0x10) out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += ';';
    } else {
      out += ch;
    }
  }
}

void Indent(std::string& out, int level) { out.append(static_cast<size_t>(level), ' '); }

// Walks the tree parent first and writes into the start tag that Serialize leaves open. The
// caller's `declared` set is carried through the calls, so a URI met again adds nothing. Array
// items have no namespace of their own, but their children are still visited.
void DeclareNamespaces(const PlainRegistry& registry, const PDPlainXMPNode& node,
                       std::set<std::string>& declared, std::string& out) {
  if (!node.ns.empty() && declared.insert(node.ns).second) {
    out += "\n    xmlns:" + PlainPrefixOf(registry, node.ns) + "=\"" + node.ns + '"';
  }
  for (const PDPlainXMPNode& child : node.children) DeclareNamespaces(registry, child, declared, out);
}

// Writes a node and, by recursion, what lies under it. A node without a namespace is an array item
// and becomes rdf:li. An array property at level 3 puts its container at level 4 and its items at
// level 5.
void SerializeNode(const PlainRegistry& registry, const PDPlainXMPNode& node, int level,
                   std::string& out) {
  const std::string element =
      node.ns.empty() ? std::string("rdf:li") : PlainPrefixOf(registry, node.ns) + ":" + node.name;
  Indent(out, level);
  out += '<' + element;
  if (!node.lang.empty()) {
    out += " xml:lang=\"";
    AppendEscaped(out, node.lang, true);
    out += '"';
  }
  switch (node.kind) {
    case PDPlainXMPNode::Kind::Simple:
      if (node.value.empty()) {
        out += "/>\n";
      } else {
        out += '>';
        AppendEscaped(out, node.value, false);
        out += "</" + element + ">\n";
      }
      // A simple node ends here because its closing tag stands on the same line as its value;
      // indenting a closing tag below would add white space to the text.
      return;
    case PDPlainXMPNode::Kind::Struct:
      if (node.children.empty()) {
        out += " rdf:parseType=\"Resource\"/>\n";
        return;
      }
      out += " rdf:parseType=\"Resource\">\n";
      for (const PDPlainXMPNode& field : node.children) SerializeNode(registry, field, level + 1, out);
      break;
    case PDPlainXMPNode::Kind::Array: {
      // Any form but 'A' and 'S', the default 0 included, comes out as an unordered rdf:Bag.
      const char* container = node.form == 'A' ? "rdf:Alt" : node.form == 'S' ? "rdf:Seq" : "rdf:Bag";
      out += ">\n";
      Indent(out, level + 1);
      // An empty array keeps its container, as in "<rdf:Seq/>", so the property still reads as an
      // array of its form.
      if (node.children.empty()) {
        out += std::string("<") + container + "/>\n";
      } else {
        out += std::string("<") + container + ">\n";
        for (const PDPlainXMPNode& item : node.children) SerializeNode(registry, item, level + 2, out);
        Indent(out, level + 1);
        out += std::string("</") + container + ">\n";
      }
      break;
    }
  }
  Indent(out, level);
  out += "</" + element + ">\n";
}

// When the schema exists but the property does not, the result is null while *schemaOut is set,
// which lets the setters add to that schema instead of making a second one. Both pointers lead
// into vectors and hold only until these grow or shrink.
PDPlainXMPNode* FindMutable(std::vector<PDPlainXMPSchema>& schemas, const char* ns, const char* name,
                            PDPlainXMPSchema** schemaOut) {
  for (PDPlainXMPSchema& schema : schemas) {
    if (schema.ns != ns) continue;
    if (schemaOut) *schemaOut = &schema;
    for (PDPlainXMPNode& property : schema.properties)
      if (property.name == name) return &property;
    return nullptr;
  }
  if (schemaOut) *schemaOut = nullptr;
  return nullptr;
}

}  // namespace

}  // namespace pdxmp

using namespace pdxmp;

const PDPlainXMPNode* PDPlainXMP::Find(const char* ns, const char* name) const {
  for (const PDPlainXMPSchema& schema : schemas) {
    if (schema.ns != ns) continue;
    for (const PDPlainXMPNode& property : schema.properties)
      if (property.name == name) return &property;
  }
  return nullptr;
}

bool PDPlainXMP::SetText(const char* ns, const char* name, const std::string& value) {
  PDPlainXMPSchema* schema = nullptr;
  if (PDPlainXMPNode* found = FindMutable(schemas, ns, name, &schema)) {
    // The refusal comes before any change, so the caller finds the tree as it was.
    if (found->kind != PDPlainXMPNode::Kind::Simple || !found->lang.empty()) return false;
    found->value = value;
    return true;
  }
  PDPlainXMPNode property;
  property.value = value;
  return Add(schema, ns, name, std::move(property));
}

bool PDPlainXMP::SetItem(const char* ns, const char* name, char form, const std::string& value) {
  if (form != 'A' && form != 'S') return false;
  PDPlainXMPNode item;
  item.value = value;
  if (form == 'A') item.lang = "x-default";
  PDPlainXMPSchema* schema = nullptr;
  if (PDPlainXMPNode* found = FindMutable(schemas, ns, name, &schema)) {
    if (found->kind != PDPlainXMPNode::Kind::Array || found->form != form) return false;
    if (found->children.empty()) {
      found->children.push_back(std::move(item));
      return true;
    }
    PDPlainXMPNode& first = found->children.front();
    // An alternative the reader repaired holds one item and no default: the toolkit puts the
    // default first and gives the lone item the same value.
    if (form == 'A' && found->children.size() == 1 && first.kind == PDPlainXMPNode::Kind::Simple &&
        first.lang == "x-repair") {
      // The old item gets its value before the insertion, which moves the elements and leaves
      // `first` unusable as a reference to it. A lone x-repair item "Old" set to "New" ends as
      // x-default "New" followed by x-repair "New"; with two items there, a further call for this
      // alternative returns false.
      first.value = value;
      found->children.insert(found->children.begin(), std::move(item));
      return true;
    }
    // An alternative's default found elsewhere than first, or made before the others, and an
    // alternative of several languages, are left to the toolkit.
    if (first.kind != PDPlainXMPNode::Kind::Simple ||
        (form == 'A' && (first.lang != "x-default" || found->children.size() > 1)))
      return false;
    // Later items of an ordered array stay: "A", "B" set to "C" becomes "C", "B".
    first.value = value;
    return true;
  }
  PDPlainXMPNode property;
  property.kind = PDPlainXMPNode::Kind::Array;
  property.form = form;
  property.children.push_back(std::move(item));
  return Add(schema, ns, name, std::move(property));
}

bool PDPlainXMP::Add(PDPlainXMPSchema* schema, const char* ns, const char* name,
                     PDPlainXMPNode property) {
  // Checked before the tree is touched, so a failed call leaves no empty schema behind. The
  // registry includes the namespaces this packet brought itself.
  if (PlainPrefixOf(CurrentPlainRegistry(registered), ns).empty()) return false;
  property.ns = ns;
  property.name = name;
  if (!schema) {
    schemas.push_back(PDPlainXMPSchema{ns, {}});
    // Taken after the push, since growing the vector may move its elements.
    schema = &schemas.back();
  }
  schema->properties.push_back(std::move(property));
  return true;
}

bool PDPlainXMP::SetDate(const char* ns, const char* name, const MorvaDateTime& d) {
  // The structure has no flag for a missing time, so all zeros count as none: midnight without a
  // zone is written as a bare date, and midnight with a zone is refused below.
  const bool hasTime = d.hour || d.minute || d.second || d.subSecond;
  // These ranges also bound the text: the longest, "9999-12-31T23:59:59.999999+23:59", has 32
  // characters, so the buffer suffices and `sizeof text - n` cannot wrap.
  if (d.year < 0 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 ||
      d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 ||
      d.second > 59 || d.subSecond < 0 || d.subSecond > 999999 || d.tzHour < 0 ||
      d.tzHour > 23 || d.tzMinute < 0 || d.tzMinute > 59 || (d.tzSign && !hasTime))
    return false;
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  if (hasTime) {
    n += std::snprintf(text + n, sizeof text - n, "T%02d:%02d", d.hour, d.minute);
    // A fraction needs seconds before it, so zero seconds are written too: 12:30 with a subSecond
    // of 500000 gives "12:30:00.5".
    if (d.second || d.subSecond) n += std::snprintf(text + n, sizeof text - n, ":%02d", d.second);
    if (d.subSecond) {
      char fraction[16];
      // Millionths are padded to nine digits to keep the leading zeros, then trailing zeros go:
      // 1500 becomes "001500000" and then "0015". As subSecond is not zero here, at least one
      // digit remains.
      std::snprintf(fraction, sizeof fraction, "%09d", d.subSecond * 1000);
      std::string digits = fraction;
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      n += std::snprintf(text + n, sizeof text - n, ".%s", digits.c_str());
    }
    if (d.tzSign)
      std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", d.tzSign < 0 ? '-' : '+', d.tzHour,
                    d.tzMinute);
  }
  return SetText(ns, name, text);
}

void PDPlainXMP::Delete(const char* ns, const char* name) {
  for (auto schema = schemas.begin(); schema != schemas.end(); ++schema) {
    if (schema->ns != ns) continue;
    auto& properties = schema->properties;
    for (auto property = properties.begin(); property != properties.end(); ++property)
      if (property->name == name) {
        // Erasing invalidates the iterator, so the loop must stop here; the return after the
        // schema's erasure serves the same end.
        properties.erase(property);
        break;
      }
    // The toolkit drops a schema that lost its last property.
    if (properties.empty()) schemas.erase(schema);
    return;
  }
}

// Goes over the schemas twice, because the namespaces must all stand in the description's start
// tag before the first property is written. The result is empty when there are no schemas or a
// top-level property's namespace has no prefix.
std::string PDPlainXMP::Serialize() const {
  if (schemas.empty()) return {};
  const PlainRegistry registry = CurrentPlainRegistry(registered);
  std::string out =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"" +
      std::string(kMorvaXMPToolkitIdentity) +
      "\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"" +
      about + "\"";
  std::set<std::string> declared;
  for (const PDPlainXMPSchema& schema : schemas) {
    for (const PDPlainXMPNode& property : schema.properties)
      if (PlainPrefixOf(registry, property.ns).empty()) return {};
    // A temporary node with the schema's namespace and a copy of its properties lets one walk
    // declare the schema's own namespace first, then those used deeper.
    PDPlainXMPNode root;
    root.ns = schema.ns;
    root.children = schema.properties;
    DeclareNamespaces(registry, root, declared, out);
  }
  // Ends the rdf:Description start tag, open since the about attribute; no declaration can follow.
  out += ">\n";
  for (const PDPlainXMPSchema& schema : schemas)
    for (const PDPlainXMPNode& property : schema.properties) SerializeNode(registry, property, 3, out);
  out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return out;
}
