// The XML of plain packets, read without an XML parser library: a strict subset (ASCII names,
// no declarations, no CDATA, no comments, only xpacket processing instructions and the line-end
// note) whose reading
// agrees with the toolkit's parser; whatever lies outside it, or is not well formed, refuses.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "document/pd_xmp_packet_private.h"
#include "support/text/as_utf8_append.h"

namespace pdxmp {

namespace {

constexpr size_t kMaxDepth = 256;
const char* const kXMLNamespaceURI = "http://www.w3.org/XML/1998/namespace";
const char* const kRDFNamespaceURI = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsXMLChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

class Scanner {
 public:
  Scanner(const std::string& text, const PlainXMLHandlers& handlers) : s_(text), h_(handlers) {}

  // The reading stopped at a character reference to a character XML does not allow.
  bool BadReference() const { return badReference_; }

  bool Run() {
    if (!Misc()) return false;
    if (!At('<')) return false;
    if (!StartTag()) return false;
    while (!open_.empty()) {
      if (i_ >= s_.size()) return false;
      if (s_[i_] != '<') {
        if (!Text()) return false;
      } else if (i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        if (!EndTag()) return false;
      } else if (!StartTag()) {
        return false;
      }
    }
    return Misc() && i_ == s_.size();
  }

 private:
  struct Element {
    std::string qname;
    std::vector<std::string> bound;  // prefixes declared here
  };

  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool Starts(const char* text) const { return s_.compare(i_, std::strlen(text), text) == 0; }
  void Spaces() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  // Spaces, xpacket processing instructions and the line-end note outside the root element.
  bool Misc() {
    for (;;) {
      Spaces();
      if (Starts(kLineEndFilterInstruction)) {
        i_ += std::strlen(kLineEndFilterInstruction);
        continue;
      }
      if (!Starts("<?xpacket ")) return true;
      const size_t close = s_.find("?>", i_);
      if (close == std::string::npos) return false;
      i_ = close + 2;
    }
  }

  // A name of ASCII name characters with at most one colon, neither first nor last.
  bool QName(std::string* name) {
    const size_t start = i_;
    if (!At(':') && i_ < s_.size() && IsNameStart(s_[i_])) ++i_;
    else return false;
    bool colon = false;
    while (i_ < s_.size() && (IsNameChar(s_[i_]) || s_[i_] == ':')) {
      if (s_[i_] == ':') {
        if (colon || i_ + 1 >= s_.size() || !IsNameStart(s_[i_ + 1])) return false;
        colon = true;
      }
      ++i_;
    }
    name->assign(s_, start, i_ - start);
    return true;
  }

  // A reference after '&', appended as UTF-8.
  bool Reference(std::string& out) {
    const size_t semicolon = s_.find(';', i_);
    if (semicolon == std::string::npos || semicolon - i_ > 12) return false;
    const std::string name = s_.substr(i_ + 1, semicolon - i_ - 1);
    i_ = semicolon + 1;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const size_t first = hex ? 2 : 1;
      if (first >= name.size()) return false;
      uint32_t value = 0;
      for (size_t k = first; k < name.size(); ++k) {
        const char c = name[k];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) return false;
      }
      if (!IsXMLChar(value)) {
        badReference_ = true;
        return false;
      }
      ASAppendUTF8(out, value);
    } else {
      return false;
    }
    return true;
  }

  bool AttributeValue(std::string* value) {
    if (!At('"') && !At('\'')) return false;
    const char quote = s_[i_++];
    value->clear();
    while (i_ < s_.size() && s_[i_] != quote) {
      const char c = s_[i_];
      if (c == '<') return false;
      if (c == '&') {
        if (!Reference(*value)) return false;
      } else if (IsSpace(c)) {
        // Line ends count once; each white space character becomes a space.
        if (c == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
        value->push_back(' ');
        ++i_;
      } else {
        value->push_back(c);
        ++i_;
      }
    }
    if (!At(quote)) return false;
    ++i_;
    return true;
  }

  bool Resolve(const std::string& qname, bool attribute, std::string* expanded) {
    const size_t colon = qname.find(':');
    if (colon == std::string::npos) return false;  // no default namespace in this subset
    const std::string prefix = qname.substr(0, colon);
    std::string uri;
    if (prefix == "xml") {
      if (!attribute) return false;
      uri = kXMLNamespaceURI;
    } else {
      const auto found = bindings_.find(prefix);
      if (found == bindings_.end() || found->second.empty()) return false;
      uri = found->second.back();
    }
    *expanded = uri + '\x01' + qname.substr(colon + 1);
    return true;
  }

  bool StartTag() {
    ++i_;
    if (open_.size() >= kMaxDepth) return false;
    Element element;
    if (!QName(&element.qname)) return false;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool empty = false;
    for (;;) {
      const size_t before = i_;
      Spaces();
      if (Starts("/>")) {
        i_ += 2;
        empty = true;
        break;
      }
      if (At('>')) {
        ++i_;
        break;
      }
      if (i_ == before) return false;  // attributes are set apart by white space
      std::string name, value;
      if (!QName(&name)) return false;
      Spaces();
      if (!At('=')) return false;
      ++i_;
      Spaces();
      if (!AttributeValue(&value)) {
        // A parser reports the declarations of a start tag as it meets them, up to its fault.
        if (badReference_) Declare(attributes, nullptr);
        return false;
      }
      for (const auto& a : attributes)
        if (a.first == name) return false;
      attributes.emplace_back(std::move(name), std::move(value));
    }
    // Declarations first, in their order, as the toolkit's parser reports them.
    if (!Declare(attributes, &element)) return false;
    std::string expandedName;
    if (!Resolve(element.qname, false, &expandedName)) return false;
    std::vector<std::string> texts;
    std::vector<std::string> seen;
    for (const auto& [name, value] : attributes) {
      if (name.compare(0, 6, "xmlns:") == 0 || name == "xmlns") continue;
      std::string expanded;
      // An unqualified about, which packets of old wrote, is the RDF's to the toolkit.
      if (name == "about")
        expanded = std::string(kRDFNamespaceURI) + '\x01' + name;
      else if (!Resolve(name, true, &expanded))
        return false;
      for (const std::string& other : seen)
        if (other == expanded) return false;
      seen.push_back(expanded);
      texts.push_back(expanded);
      texts.push_back(value);
    }
    std::vector<const char*> list;
    for (const std::string& t : texts) list.push_back(t.c_str());
    list.push_back(nullptr);
    h_.start(h_.data, expandedName.c_str(), list.data());
    open_.push_back(std::move(element));
    if (empty) Close();
    return true;
  }

  // Reports the declarations among the attributes and binds them for the element (when given);
  // false at the first that XML refuses.
  bool Declare(const std::vector<std::pair<std::string, std::string>>& attributes,
               Element* element) {
    for (const auto& [name, value] : attributes) {
      if (name == "xmlns") {
        // A default namespace binds no name this subset reads (those without a prefix refuse);
        // it is reported with an empty prefix.
        if (value.empty()) return false;
        h_.ns(h_.data, "", value.c_str());
        continue;
      }
      if (name.compare(0, 6, "xmlns:") != 0) continue;
      const std::string prefix = name.substr(6);
      if (prefix == "xml" || prefix == "xmlns" || value.empty()) return false;
      if (element) {
        bindings_[prefix].push_back(value);
        element->bound.push_back(prefix);
      }
      h_.ns(h_.data, prefix.c_str(), value.c_str());
    }
    return true;
  }

  void Close() {
    for (const std::string& prefix : open_.back().bound) bindings_[prefix].pop_back();
    open_.pop_back();
    h_.end(h_.data, nullptr);
  }

  bool EndTag() {
    i_ += 2;
    std::string name;
    if (!QName(&name) || name != open_.back().qname) return false;
    Spaces();
    if (!At('>')) return false;
    ++i_;
    Close();
    return true;
  }

  bool Text() {
    std::string text;
    while (i_ < s_.size() && s_[i_] != '<') {
      const char c = s_[i_];
      if (c == '&') {
        if (!Reference(text)) return false;
        continue;
      }
      if (c == ']' && Starts("]]>")) return false;
      if (c == '\r') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
        text.push_back('\n');
      } else {
        text.push_back(c);
      }
      ++i_;
    }
    if (!text.empty()) h_.text(h_.data, text.c_str(), static_cast<int>(text.size()));
    return true;
  }

  const std::string& s_;
  const PlainXMLHandlers& h_;
  size_t i_ = 0;
  bool badReference_ = false;
  std::vector<Element> open_;
  std::map<std::string, std::vector<std::string>> bindings_;
};

}  // namespace

bool ParsePlainXML(const std::string& text, const PlainXMLHandlers& handlers, bool* notWellFormed) {
  Scanner scanner(text, handlers);
  const bool read = scanner.Run();
  if (notWellFormed) *notWellFormed = !read && scanner.BadReference();
  return read;
}

}  // namespace pdxmp
