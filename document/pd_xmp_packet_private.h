// Reading the few properties the Info reader asks of a Metadata packet straight from its XML,
// for packets whose reading by the XMP toolkit holds no surprise; the toolkit answers the rest.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/pd_xmp_plain.h"
#include "frame/xmp/morva_xmp.h"

namespace pdxmp {

// What the toolkit would give for the packet (UTF-8, before unescaping); nullopt for absent.
struct PacketAnswers {
  std::optional<std::string> title;         // dc:title, the x-default item
  std::optional<std::string> author;        // dc:creator, the first item
  std::optional<std::string> metadataDate;  // xmp:MetadataDate
};

inline constexpr const char* kXMPNamespaceDC = "http://purl.org/dc/elements/1.1/";

// The tree the toolkit would make of the packet. False when it might read the packet otherwise
// than this reader does (or refuse it), when it has been started in this process, or when the
// packet's XML lies outside what ParsePlainXML reads. When the toolkit's parse surely fails on
// the packet, *refused (if given) is set and xmp holds only the namespaces the toolkit takes
// from the packet before it fails.
bool ParsePlainPacket(const std::string& packet, PDPlainXMP* xmp, bool* refused = nullptr);
// The answers a tree gives.
PacketAnswers AnswersOf(const PDPlainXMP& xmp);
// The same, with the answers taken from the tree (and the tree when xmp is given).
bool ReadPacketAnswers(const std::string& packet, PacketAnswers* answers, PDPlainXMP* xmp = nullptr,
                       bool* refused = nullptr);
// Keeps the namespaces a packet read without the toolkit brings, for the toolkit's start.
void NotePlainNamespaces(const PDPlainXMP& xmp);
// The one processing instruction besides the packet wrapper's that the toolkit is known to pass
// over: the line-end escaping note some distillers put before the root element.
inline constexpr char kLineEndFilterInstruction[] = "<?adobe-xap-filters esc=\"CRLF\"?>";
// What the XML reader reports, in UTF-8: expanded names are the namespace URI, U+0001 and the
// local name; attributes come as a null-terminated list of name and value.
struct PlainXMLHandlers {
  void* data;
  void (*start)(void* data, const char* name, const char** attributes);
  void (*end)(void* data, const char* name);
  void (*text)(void* data, const char* text, int length);
  void (*ns)(void* data, const char* prefix, const char* uri);
};
// Reads XML of a strict subset (ASCII names, every name in a declared namespace, no
// declarations, CDATA or comments, only xpacket processing instructions and the line-end note)
// whose reading agrees with the toolkit's parser; false for anything outside it or not well formed.
// The text must be UTF-8 without control characters but tab, line feed and carriage return.
// *notWellFormed (if given) is set when the reading stopped at a fault that XML forbids and that
// any parser meets where this one did: all before it lay within the subset.
bool ParsePlainXML(const std::string& text, const PlainXMLHandlers& handlers,
                   bool* notWellFormed = nullptr);
// The table of namespaces the toolkit would hold, by URI and by prefix.
struct PlainRegistry {
  std::map<std::string, std::string> prefixOf;  // by URI
  std::set<std::string> prefixes;
  // Adds a URI unless known; false when its prefix belongs to another URI already (the toolkit
  // would make one up).
  bool Add(const std::string& uri, const std::string& prefix);
};
// The toolkit's own entries, the noted ones, then `extra`.
PlainRegistry CurrentPlainRegistry(const std::vector<std::pair<std::string, std::string>>& extra);
// The prefix the toolkit writes for a namespace; empty when it has none.
const std::string& PlainPrefixOf(const PlainRegistry& registry, const std::string& uri);
// The toolkit's own table of namespaces as this reader knows it (URI, prefix).
std::vector<std::pair<std::string, std::string>> StandardXMPNamespaces();

// An XMP date in the forms whose reading by the toolkit is plain (a calendar date with a time,
// seconds and zone optional, or a calendar date alone); false for any other text.
bool ParsePlainXMPDate(const std::string& text, MorvaDateTime* date);

}  // namespace pdxmp
