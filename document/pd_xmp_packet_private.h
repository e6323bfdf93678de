// Reading the few properties the Info reader asks of a Metadata packet straight from its XML,
// for packets whose reading by the XMP toolkit holds no surprise; the toolkit answers the rest.
#pragma once

#include <optional>
#include <string>

#include "frame/xmp/morva_xmp.h"

namespace pdxmp {

// What the toolkit would give for the packet (UTF-8, before unescaping); nullopt for absent.
struct PacketAnswers {
  std::optional<std::string> title;         // dc:title, the x-default item
  std::optional<std::string> author;        // dc:creator, the first item
  std::optional<std::string> metadataDate;  // xmp:MetadataDate
};

// False when the toolkit might read the packet otherwise than this reader does (or refuse it),
// or when the XML parser is not at hand.
bool ReadPacketAnswers(const std::string& packet, PacketAnswers* answers);

// An XMP date in the forms whose reading by the toolkit is plain (a calendar date with a time,
// seconds and zone optional, or a calendar date alone); false for any other text.
bool ParsePlainXMPDate(const std::string& text, MorvaDateTime* date);

}  // namespace pdxmp
