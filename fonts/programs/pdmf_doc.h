// The merged-font data of a document: what its font consolidation has seen, kept between passes
// so that inserted pages share the programs of the fonts already there.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "document/pd_doc.h"
#include "fonts/programs/pdmf_records.h"
#include "support/text/as_progress.h"

// One of a document's two sets of records: the fonts of the interactive form's default
// resources, or all others.
class PDDocMergedFontData : public LarkStdBase {
 public:
  template <class T>
  using Lists = std::map<std::string, std::unique_ptr<PDMFSubsetList<T>>>;

  PDDocMergedFontData() : encodings("Encoding") {}

  // Points the font dictionary at earlier equal or mergeable objects, or records it.
  void AddFontDict(CosObj font);

  Lists<PDMFFont> trueTypeFonts;
  Lists<PDMFDesc> trueTypeDescs;
  Lists<PDMFFont> type1Fonts;
  Lists<PDMFDesc> type1Descs;
  PDMFSubsetList<PDMFEncoding> encodings;

 private:
  PDMFSubsetList<PDMFFont>* FontList(ASAtom subtype, const std::string& baseName, bool make);
  PDMFSubsetList<PDMFDesc>* DescList(ASAtom subtype, const std::string& baseName, bool make);
  void RecordFont(const PDMFFont& record);
  void RecordDesc(const PDMFDesc& record);
  void MergeDescriptor(CosObj font);
};

// The document's slot: null until the first pass.
struct PDDocMergedFontSlot {
  ASUns16 useCount;
  PDDocMergedFontData* pageFonts;
  PDDocMergedFontData* formFonts;
};

constexpr ASErrorCode kPDMsgConsolidatingFonts = 0x3003005F;

// Merges the fonts of pages first .. first + count - 1 (count -3: to the last page); false when
// the cancel procedure stopped it (the data is then discarded). Asks for the page-insertion
// permission; 0x40000002 when memory stays short.
ASBool PDDocMergeFonts(PDDoc doc, ASInt32 first, ASInt32 count, const ASProgressMonitorRec* monitor,
                       void* monitorData, ASCancelProc cancel, void* cancelData);
// A fresh pass over every page, skipped when memory is short.
void PDDocMergeAllFonts(PDDoc doc, const ASProgressMonitorRec* monitor, void* monitorData,
                        ASCancelProc cancel, void* cancelData);
// True when there was data to discard.
ASBool PDDocDiscardMergedFontData(PDDoc doc);

// Gives the font model these three for the document layer; the core start calls it.
void PDDocFillMergedFontProcs();
