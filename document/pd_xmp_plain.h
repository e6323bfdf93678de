// A document's XMP held without the XMP toolkit, for Metadata packets of the plain shape most
// producers write: read by a small XML reader of this layer, changed and written out exactly as
// the toolkit would. Loading the toolkit (and an XML parser library) costs a conversion more
// memory than the rest of its metadata work.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/pd_doc.h"
#include "frame/xmp/morva_xmp.h"

struct PDPlainXMPNode {
  enum class Kind : uint8_t { Simple, Struct, Array };
  Kind kind = Kind::Simple;
  std::string ns, name;  // UTF-8; empty for array items
  std::string value;     // of a simple node
  std::string lang;      // its xml:lang qualifier, empty for none
  char form = 0;         // of an array: 'A' alternative, 'S' ordered, 'B' unordered
  std::vector<PDPlainXMPNode> children;  // fields or items
};

struct PDPlainXMPSchema {
  std::string ns;
  std::vector<PDPlainXMPNode> properties;
};

class PDPlainXMP {
 public:
  std::string about;
  std::vector<PDPlainXMPSchema> schemas;
  // Namespaces the packet brings that the toolkit's table lacks, as the toolkit would register
  // them (URI, prefix), in order.
  std::vector<std::pair<std::string, std::string>> registered;

  // Borrowed: the top-level property, or null.
  const PDPlainXMPNode* Find(const char* ns, const char* name) const;
  // Sets a simple property as the toolkit does (in place, else last of its schema, the schema
  // last when new); false when the property exists in a form this holder does not change.
  bool SetText(const char* ns, const char* name, const std::string& value);
  bool SetDate(const char* ns, const char* name, const MorvaDateTime& date);
  // Sets what the toolkit sets through an alias of an array property: the x-default item of an
  // alternative (`form` 'A') or the first item of an ordered array ('S'), the array made when
  // missing. False when the property has a shape this holder does not change.
  bool SetItem(const char* ns, const char* name, char form, const std::string& value);
  void Delete(const char* ns, const char* name);
  // The packet the toolkit writes unpadded with "\n" line ends and the writable trailer.
  std::string Serialize() const;

 private:
  // A new top-level property, last of its schema (the schema, null when missing, made last);
  // false when the toolkit has no prefix for the namespace.
  bool Add(PDPlainXMPSchema* schema, const char* ns, const char* name, PDPlainXMPNode property);
};

// The document's XMP as the toolkit would make it, when its Metadata packet has the plain shape,
// the toolkit has not been started in this process (its table of namespaces then holds only
// what this layer knows of) and an Info dictionary newer than the packet holds only entries
// this layer takes in as the toolkit does; else null. A document whose XMP is held already
// gives null too.
std::unique_ptr<PDPlainXMP> PDDocGetPlainXMP(PDDoc doc);
// Starts the XMP toolkit with the namespaces plain packets brought so far registered first,
// so its prefixes are those it would have given had it read those packets itself.
void PDDocStartXMPToolkit();
