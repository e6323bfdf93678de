// Type 0 and CJK fonts for PostScript: composite fonts downloaded by component through the font
// engine, or named as fonts a CJK printer holds (with the standard CMaps of their collection);
// either way a font record lists the composite font names, CMap names and base names that the
// resource comments and font references use, and the print client's CJK resource callback
// reports them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_font_callbacks.h"

constexpr ASErrorCode kPSErrCJKCMapMissing = 0x2003003C;

// What the Type 0 paths read of a PDF font.
struct PSType0Font {
  const void* engineKey = nullptr;
  bool type3 = false;
  bool type0 = false;
  bool embedded = false;
  std::string registryOrdering;  // "Registry-Ordering" of the character collection
  std::string name;              // the font's name, style suffix removed
  ASUns8 style = 0;              // from the name's style suffix
  std::string baseName;          // the descendant's name, style suffix removed
  std::string encodingName;      // the Type 0 encoding's name
  ASUns16 writingMode = 0;
  ASUns16 classification[2] = {0, 0};
  ASInt32 supplement = 0;
  ASUns32 infoFlags = 0;            // flags 2, 0x10 and 0x40 of the font model's info record
  KVObject fontDict = nullptr;      // the engine font's dict (borrowed), or null
  KVObject fallbackDict = nullptr;  // the font model's fallback font dict (borrowed), or null
  // The CMap of a name, or null when it cannot be had.
  std::function<std::unique_ptr<PSRecordCMap>(const char* name)> loadCMap;
  // The substitute CJK font name of the collection for a classification; empty when none.
  std::function<std::string(ASUns16 classification)> substituteName;
  KVObject fontSet = nullptr;  // borrowed; null: the thread's font set
};
PSType0Font PSType0FontOf(PDFont font);
// A CMap of the library's CMap folders by name: codes to CIDs of the entry of the first code;
// null when it cannot be had.
std::unique_ptr<PSRecordCMap> PSRecordCMapLoad(const char* name);

// The items of a record and the texts they point into.
struct PSCJKItems {
  std::vector<PSCJKFontItem> items;
  std::deque<std::string> texts;
  const char* Keep(std::string text);
};

// Builds (once per engine font, again when the record carries flag 2) the record of a Type 0 font
// that is named rather than downloaded; with downloadSubstitute also downloads the font's own or
// fallback font dict as the download item and, for Japan1, the collection's substitute font
// under a fresh subset-tagged name as the record's one entry. A one-item font whose CMap is
// ETenms-B5-H or -V writes that CMap's data into the stream. Raises 0x2003003C when a Japan1
// font's "-PS-" CMap is missing (the record is freed).
ASBool PSFontBuildCJKResource(const PSType0Font& font, PSFontDownloadState* state, ASStm stream,
                              ASBool downloadSubstitute);
// A font named rather than sent: one item, the font's name shown with its own codes through its
// own CMap (a CJK font neither the document nor the host holds).
ASBool PSFontNameCJKFont(const PSType0Font& font, PSFontDownloadState* state, ASStm stream);
// The download by components.
ASBool PSFontDownloadType0(PSFontDownloadState* state, const PSType0Font& font);
// The composite-font names the downloads of a Type 0 font supplied; null when none did.
const std::vector<std::string>* PSFontSuppliedComposites(const PSFontDownloadState* state,
                                                          PDFont font);
// The CJK resource callback; Type 3 fonts and fonts without a record give count 0.
void PSFontGetCJKResourceView(const PSType0Font& font, PSCJKFontResource* out,
                              PDPrintClient* client);
void PSFontGetCJKResource(PDFont font, PSCJKFontResource* out, PDPrintClient* client);
// The font set's font of a name, tried with the kinds 1, 2, 0 and 3 in that order.
KVObject PSFontFindFontRetry(KVObject fontSet, const char* name);
// The download callback's way for Type 0 fonts: split CFF fonts under an Identity encoding, the
// component download, or the named CJK resource, by the job's CJK font policy.
ASBool PSFontDownloadComposite(PDFont font, const PSFontView& view, PSFontDownloadState* state,
                               ASStm stream);
