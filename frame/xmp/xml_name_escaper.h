// Information-dictionary keys as XML names and values as XMP texts: every code unit that cannot
// stand in a name becomes the escape character and four upper-case hexadecimal digits.
#pragma once

#include <string>
#include <vector>

#include "support/core/as_types.h"

constexpr ASUns16 kXMLNameEscapeChar = 0x2182;

// The XML 1.0 name classes on single UTF-16 code units (the colon is neither).
bool XMLNameStartChar(ASUns16 unit);
bool XMLNameChar(ASUns16 unit);

class XMLNameEscaper {
 public:
  // From UTF-8 text (through a text object); null gives an empty text.
  explicit XMLNameEscaper(const char* utf8);
  virtual ~XMLNameEscaper() = default;
  // Each result is UTF-8.
  std::string EscapedName() const;
  std::string EscapedValue() const;
  // A text whose escape is followed by fewer than four hexadecimal digits comes back unchanged.
  std::string Unescaped() const;

 private:
  static std::string UTF8(const std::vector<ASUns16>& units);
  std::vector<ASUns16> units_;
};
