// The print client's font callbacks of one job: download a PDF font (simple fonts through a font
// record of their font dicts), release it, stream its procsets, and the page-end undefinition of
// the page's fonts; the font records of the job's download state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fonts/model/pd_font.h"
#include "postscript/job/ps_font_download.h"

struct PSFontRecordEntry {
  CKVObjectRef font;
  CKVObjectRef encoding;
  CKVObjectRef generator;  // kept for later glyphs; empty when none
  ASUns16 genericFailure = 0;
  ASUns16 flag = 0;  // 1: the entry's glyphs are downloaded as they are used
  ASInt32 kind = 0;  // 2: an entry without font dict whose codes are CIDs
};

class PSGidMap;
struct PSCJKItems;

// The CMap of a composite font's record: turns codes of the font into the codes of one entry.
class PSRecordCMap {
 public:
  virtual ~PSRecordCMap() = default;
  // Converts the leading codes of in that map to one entry into out; false when nothing maps.
  virtual bool Map(const ASUns8* in, ASInt32 inLength, ASUns8* out, ASInt32 outCapacity,
                   ASInt32* outLength, ASInt32* consumed, ASInt32* entry) = 0;
  // Bytes of the code that starts at in (at least 1, at most length).
  virtual ASInt32 CodeLength(const ASUns8* in, ASInt32 length) = 0;
  virtual const char* Name() const = 0;
};

// A PDF font whose download needs its own record: the font dicts it was sent as.
struct PSFontRecord {
  PSFontRecord();
  ~PSFontRecord();
  PSFontRecord(const PSFontRecord&) = delete;
  PSFontRecord& operator=(const PSFontRecord&) = delete;

  std::vector<PSFontRecordEntry> entries;
  CKVObjectRef wholeFont;
  ASUns16 writingMode = 0;  // 1 vertical
  // 4 entries of CIDs; 8 simple font; 0x10 standard Latin or a standard encoding; 0x80 one item
  // from the font's own encoding; 0x100 split into pieces
  ASUns32 flags = 0;
  ASInt32 extraUses = 0;  // the record is freed only when this is 0
  // Split fonts: the font's glyph count, its name, each piece's font name and the glyph-to-code
  // map of the pieces.
  ASInt32 glyphCount = 0;
  std::string baseName;
  std::vector<std::string> pieceNames;
  std::unique_ptr<PSGidMap> gidMap;
  // The PDF font's encoding table with one use, released through its deleter.
  std::unique_ptr<PDFontEncodingTable, void (*)(PDFontEncodingTable*)> encodingTable{
      nullptr, &PDFontReleaseEncodingTable};
  // Composite fonts: the CMap of the font's codes (none: two-byte codes of entry 0).
  std::unique_ptr<PSRecordCMap> cmap;
  // Type 0 fonts: the composite font names, CMap names and base names they are known by.
  std::unique_ptr<PSCJKItems> cjk;
};

// What the callbacks read of a PDF font.
struct PSFontView {
  ASBool type0 = false;
  ASBool type3 = false;
  KVObject fontDict = nullptr;      // borrowed; the engine font's dict
  const void* engineKey = nullptr;  // key of the font record table
  ASUns16 charSetKind = 0;
  ASInt32 encodingIndex = -1;  // -1: none
  ASUns16 writingMode = 0;
  PSFontDownloadSource source;
  // 2 or 3: the font dict is an instance whose shadow font is sent in its place.
  ASUns8 infoKind = 0;
  PDFont pdFont = nullptr;  // renamed after the font dict sent; null: nothing to rename
};
// False when the font has no engine font.
ASBool PSFontViewOf(PDFont font, PSFontView* view);

ASBool PSFontDownloadView(const PSFontView& font, PSFontDownloadState* state, ASStm stream,
                          ASBool wholeFont);
ASBool PSFontDownloadPDFont(PDFont font, PSFontDownloadState* state, ASStm stream,
                            ASBool wholeFont);
ASBool PSFontDownloadSimpleFont(const PSFontView& font, ASBool wholeFont,
                                PSFontDownloadState* state);
ASBool PSFontReleaseView(ASStm stream, const PSFontView& font, ASBool emit, PDPrintClient* client);
ASBool PSFontReleasePDFont(ASStm stream, PDFont font, ASBool emit, PDPrintClient* client);
ASBool PSFontEmitViewProcSets(ASStm stream, const PSFontView& font, PDPrintClient* client);
ASBool PSFontEmitPDFontProcSets(ASStm stream, PDFont font, PDPrintClient* client);
// Drops the record's extra use, or frees it and forgets it in the state.
void PSFontRecordRelease(const void* engineKey, PSFontDownloadState* state, PSFontRecord* record);
// Borrowed: the record of an engine font, or null.
PSFontRecord* PSFontRecordFind(PSFontDownloadState* state, const void* engineKey);
// True for the twelve standard Latin fonts and Symbol, by the font's base-font name atom or by its
// PostScript name.
ASBool PSFontIsStandard13ByAtom(PDFont font);
ASBool PSFontIsStandard13ByName(PDFont font);
// Undefines the font resources a PDF font was requested under (language level 2 and above): for
// a Type 0 font whose CJK items name composite fonts, the resource name for item 0 and the name
// followed by "Component" and the item's decimal number for the others; else the resource name.
void PSFontUndefineDownloaded(ASStm stream, PDFont font, const char* resourceName,
                              PDPrintClient* client);
// Undefines the page's glyph-run fonts and split-font records and forgets them.
void PSFontUndefinePageFonts(ASStm stream, ASBool emit, PDPrintClient* client);
// Frees what the state holds of the callbacks (records, page fonts); the state's free calls it.
void PSFontCallbacksFree(PSFontDownloadState* state);
