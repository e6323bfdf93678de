// Groups that carry metadata to the port: the bookkeeping record of one group end and the POS
// values that group dictionaries hold (stream data, the document's file identifiers).
#pragma once

#include "cos/cos.h"
#include "frame/binder/pos_interfaces.h"
#include "support/text/as_text.h"

// A port holder and a new POS dictionary of entries for the port's group.
class BeginEndGroupInfo {
 public:
  // Adds a reference to the port.
  explicit BeginEndGroupInfo(const CTesselContainerRef& port);
  virtual ~BeginEndGroupInfo() = default;
  // Puts the value under the key when it is not empty; the value holder is released.
  void PutEntry(const char* key, Tessel_NT_MT::CPOSObject& value);
  // Ends the port's group named "Qorl_MCMETA"; errors are noted, an empty port does nothing.
  void EndGroup();
  const Tessel_NT_MT::CPOSObject& Dict() const { return dict_; }

 private:
  CTesselContainerRef port_;
  Tessel_NT_MT::CPOSObject dict_;
};

// What a transparency group dictionary asks for: isolation and knockout (read only when its S is
// Transparency) and the graphics-manager colour space of its CS entry (hasSpace false without one).
struct IPGroupAttributes {
  bool isolated = false;
  bool knockout = false;
  bool hasSpace = false;
  CTesselContainerRef space;
};
IPGroupAttributes IPReadGroupAttributes(CosObj group);

// A POS dictionary whose "StreamData" is binary data of type "CosStreamData" holding the text
// as PDF text bytes; empty when a POS interface is missing.
Tessel_NT_MT::CPOSObject MakeStreamDataValue(ASText text);
// The stream-data value of the XML text of the object's Metadata stream; empty when it has none
// or the text is longer than kIPMetadataMaxBytes.
constexpr ASInt32 kIPMetadataMaxBytes = 1 << 26;
Tessel_NT_MT::CPOSObject MakeObjectMetadataValue(CosObj object);
// The document's file identifiers as two "CosString" binary data in trailer order (element 0,
// then element 1); empty when the document has none.
Tessel_NT_MT::CPOSObject MakeDocumentIDValue(CosDoc doc);
