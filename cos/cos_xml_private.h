// What the XML writer and reader share: the byte classes and escapes of value texts.
#pragma once

#include <string>

#include "cos/cos_xml.h"

// Bytes written as they are in value texts: tab, LF, CR and 0x20 to 0x7F.
inline bool CosXMLPlainByte(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7F);
}

// The entity escapes of quote, ampersand, apostrophe, less-than and greater-than.
void CosXMLAppendEntityEscaped(std::string& out, const char* bytes, size_t length);
// A key or name text: entity escapes when every byte is plain and none is a percent sign (so that
// the reader's percent decoding gives the text back), else percent escapes.
void CosXMLAppendNameText(std::string& out, const char* bytes, size_t length);
