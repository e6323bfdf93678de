// The font consolidation pass of a document and the merged-font data it keeps between passes.
#include "fonts/programs/pdmf_doc.h"

#include <cstddef>

#include "cos/cos_copy.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_services.h"
#include "fonts/model/pd_doc_walk_fonts.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/programs/gdi_temp_font_cleanup.h"
#include "support/core/as_errors.h"

namespace {

// Walks the fonts of a page range and points each font dictionary at an earlier matching encoding,
// descriptor or descendant font, or records it for later fonts to match. Both public merge calls
// go through RunPass and MergeRange, which enumerates fonts into AddFontDict. The records hang on
// the document's mergedFontData slot, made on first use and kept until a cancel, an error, a purge
// or a fresh full pass discards them. The slot's useCount keeps the purge procedure from freeing
// records that a running pass still uses.
constexpr ASSize kMemoryFloor = 0x80000;
constexpr ASInt32 kReclaimBytes = 544288;
constexpr ASSize kMergeAllFloor = 0x7FFFF;
constexpr ASUns32 kPurgePriority = 145;
constexpr ASInt32 kBatchPages = 100;
constexpr ASInt32 kPermInsertPages = 16;


// FontList and DescList choose their map by these two tests; a subtype in neither family gets a
// null list and is not recorded.
bool IsTrueTypeFamily(ASAtom subtype) {
  return subtype == PDMFAtom("TrueType") || subtype == PDMFAtom("CIDFontType2");
}
bool IsType1Family(ASAtom subtype) {
  return subtype == PDMFAtom("Type1") || subtype == PDMFAtom("CIDFontType0");
}

PDDocMergedFontSlot* SlotOf(PDDoc doc) {
  return static_cast<PDDocMergedFontSlot*>(doc->mergedFontData);
}

// With make false a missing name gives null and leaves the map unchanged. The returned pointer
// stays good while the map grows, because each list is held through its own unique_ptr.
template <class T>
PDMFSubsetList<T>* ListIn(PDDocMergedFontData::Lists<T>& lists, const std::string& name,
                          bool make) {
  auto at = lists.find(name);
  if (at != lists.end()) return at->second.get();
  if (!make) return nullptr;
  auto list = std::make_unique<PDMFSubsetList<T>>(name);
  PDMFSubsetList<T>* raw = list.get();
  lists.emplace(name, std::move(list));
  return raw;
}

// An entry that Find matches is removed first, so the new record takes its place instead of
// standing beside it.
template <class T>
void Record(PDMFSubsetList<T>* list, const T& record) {
  auto at = list->Find(record);
  if (at != list->End()) list->Remove(at);
  list->Add(record);
}

// The replacement as F may hold it: objects of another document, and direct objects that would
// otherwise be shared between two parents, arrive as copies.
CosObj ForDocumentOf(CosObj font, CosObj replacement) {
  CosDoc doc = CosObjGetDoc(font);
  if (CosObjGetDoc(replacement) != doc || !CosObjIsIndirect(replacement))
    return CosObjCopy(replacement, doc, 1);
  return replacement;
}

// Memory can run short in the middle of a pass, so a slot in use is refused with 0; 1 reports that
// the records were freed.
ASInt32 PurgeMergedFonts(ASSize, void* clientData) {
  auto doc = static_cast<PDDoc>(clientData);
  const PDDocMergedFontSlot* slot = SlotOf(doc);
  if (slot == nullptr || slot->useCount != 0) return 0;
  PDDocDiscardMergedFontData(doc);
  return 1;
}

// The purge procedure is registered before the two sets are allocated, so useCount is held at 1
// meanwhile: a purge set off by those allocations then cannot free the slot being filled. It
// returns to 0 because DataUse adds its own use. The slot starts zeroed, so after a failure the
// discard deletes null for a set that was not made.
void CreateData(PDDoc doc) {
  auto* slot = static_cast<PDDocMergedFontSlot*>(ASCalloc(1, sizeof(PDDocMergedFontSlot)));
  if (slot == nullptr) ASRaise(kASErrNoMemory);
  doc->mergedFontData = slot;
  const ASErrorCode err = ASCatchToCode([&] {
    ASMemRegisterPurgeProc(PurgeMergedFonts, doc, kPurgePriority);
    slot->useCount = 1;
    slot->pageFonts = new PDDocMergedFontData;
    slot->formFonts = new PDDocMergedFontData;
    slot->useCount = 0;
  });
  if (err != 0) {
    PDDocDiscardMergedFontData(doc);
    ASRaise(err);
  }
}

// One use of the document's data for a scope, the data made first when there is none. The data
// may be discarded inside the scope; the use then goes with it.
class DataUse {
 public:
  explicit DataUse(PDDoc doc) : doc_(doc) {
    if (SlotOf(doc) == nullptr) CreateData(doc);
    slot_ = SlotOf(doc);
    if (slot_ == nullptr) ASRaise(kASErrNoMemory);
    ++slot_->useCount;
  }
  ~DataUse() {
    // The pointers are compared before slot_ is read, because a discard inside the scope has freed
    // it. The test for a positive count keeps the unsigned 16-bit value from wrapping to 65535.
    if (SlotOf(doc_) == slot_ && slot_->useCount > 0) --slot_->useCount;
  }
  DataUse(const DataUse&) = delete;
  DataUse& operator=(const DataUse&) = delete;

 private:
  PDDoc doc_;
  PDDocMergedFontSlot* slot_ = nullptr;
};

ASBool AddRangeFont(PDFontRec* font, PDFontEnumInfoRec* info, void* clientData) {
  auto* slot = static_cast<PDDocMergedFontSlot*>(clientData);
  // A font that comes without info counts as a page font.
  PDDocMergedFontData* data = info != nullptr && info->inForm ? slot->formFonts : slot->pageFonts;
  data->AddFontDict(PDFontGetCosObj(font));
  return 1;
}

// Called from RunPass, this takes a second use on top of the pass's own. A raise during the
// enumeration throws away all the document's records, including those of earlier ranges and
// passes, before it goes on to the caller.
void MergeRange(PDDoc doc, ASInt32 first, ASInt32 last) {
  DataUse use(doc);
  const ASErrorCode err = ASCatchToCode(
      [&] { PDDocEnumFontsInRange(doc, first, last, AddRangeFont, SlotOf(doc), nullptr, nullptr); });
  if (err != 0) {
    PDDocDiscardMergedFontData(doc);
    ASRaise(err);
  }
}

// Descendant CID fonts are passed over; returning 1 keeps the enumeration going.
ASBool ReloadFont(PDFont font, ASInt32, void*) {
  const ASAtom subtype = PDFontGetSubtype(font);
  if (subtype != PDMFAtom("CIDFontType0") && subtype != PDMFAtom("CIDFontType2")) PDFontReload(font);
  return 1;
}

// The document's font records read their dictionaries again, which the pass may have rewritten.
void RefreshFonts(PDDoc doc) {
  PDDocSetGDITempFontDeletion(doc);
  PDDocEnumFonts(doc, ReloadFont, nullptr);
}

// The client's monitor: each procedure only when the client's record reaches it.
class Monitor {
 public:
  Monitor(const ASProgressMonitorRec* procs, void* data) : procs_(procs), data_(data) {}
  // Only what the client's record reaches is called.
  bool Reaches(size_t offset) const {
    // The whole pointer must lie inside the record: with 8-byte pointers, a procedure at offset 16
    // needs a size of at least 24. Callers test this before they read the field, so a shorter
    // record is not read past its end.
    return procs_ != nullptr && procs_->size >= offset + sizeof(void*);
  }
  void Begin() {
    if (Reaches(offsetof(ASProgressMonitorRec, beginOperation)) && procs_->beginOperation) procs_->beginOperation(data_);
  }
  void End() {
    if (Reaches(offsetof(ASProgressMonitorRec, endOperation)) && procs_->endOperation) procs_->endOperation(data_);
  }
  void Duration(ASInt32 n) {
    if (Reaches(offsetof(ASProgressMonitorRec, setDuration)) && procs_->setDuration) procs_->setDuration(n, data_);
  }
  void Value(ASInt32 v) {
    if (Reaches(offsetof(ASProgressMonitorRec, setCurrValue)) && procs_->setCurrValue) procs_->setCurrValue(v, data_);
  }
  void Text(ASErrorCode code) {
    if (!Reaches(offsetof(ASProgressMonitorRec, setText)) || !procs_->setText) return;
    char message[200] = {};
    ASGetErrorString(code, message, sizeof message);
    ASTextWrapper text(ASTextFromEncoded(message, 0));
    procs_->setText(text.text(), data_);
  }

 private:
  const ASProgressMonitorRec* procs_;
  void* data_;
};

ASBool RunPass(PDDoc doc, ASInt32 first, ASInt32 last, const ASProgressMonitorRec* monitorProcs,
               void* monitorData, ASCancelProc cancel, void* cancelData) {
  Monitor monitor(monitorProcs, monitorData);
  bool cancelled = false;
  bool begun = false;
  const ASErrorCode err = ASCatchToCode([&] {
    // This outer use spans all batches. Without it the count would fall to 0 between two
    // MergeRange calls, and a purge there could drop the records that later batches should match.
    DataUse use(doc);
    if (PDDocGetNumPages(doc) <= 0) return;
    PDDocNormalizePageRange(doc, &first, &last, nullptr);
    // Without a monitor the range is merged in one go and the cancel procedure is not asked.
    if (monitorProcs == nullptr) {
      MergeRange(doc, first, last);
      return;
    }
    monitor.Begin();
    begun = true;
    monitor.Text(kPDMsgConsolidatingFonts);
    // Only full batches are counted: pages 0 to 249 give 250 / 100 = 2, and the last 50 pages are
    // merged after the loop. A range under 100 pages gives 0 and skips the loop.
    const ASInt32 batches = (last - first + 1) / kBatchPages;
    monitor.Duration(batches);
    for (ASInt32 i = 0; i < batches; ++i) {
      const ASInt32 from = first + kBatchPages * i;
      MergeRange(doc, from, from + kBatchPages - 1);
      monitor.Value(i);
      // Asked after each full batch, so a cancel takes effect only between batches. The return
      // leaves just the lambda; the cleanup below still runs.
      if (cancel != nullptr && cancel(cancelData)) {
        cancelled = true;
        return;
      }
    }
    // For pages 0 to 249 this merges 200 to 249; for 0 to 199 the start would be 200, past last,
    // and nothing is left to do.
    if (first + kBatchPages * batches <= last) MergeRange(doc, first + kBatchPages * batches, last);
  });
  // The pass's own use has ended by now. Only the records go; font dictionaries already rewritten
  // keep their new entries.
  if (cancelled) PDDocDiscardMergedFontData(doc);
  // An error from the client's end procedure is swallowed, so it can neither skip the refresh nor
  // hide the pass's own error.
  if (begun) ASCatchToCode([&] { monitor.End(); });
  // The refresh also follows a failure or a cancel, since earlier batches may have changed
  // dictionaries. If both fail, the error of the pass is the one raised.
  const ASErrorCode refreshed = ASCatchToCode([&] { RefreshFonts(doc); });
  if (err != 0) ASRaise(err);
  if (refreshed != 0) ASRaise(refreshed);
  return cancelled ? 0 : 1;
}

}  // namespace

PDMFSubsetList<PDMFFont>* PDDocMergedFontData::FontList(ASAtom subtype,
                                                        const std::string& baseName, bool make) {
  if (IsTrueTypeFamily(subtype)) return ListIn(trueTypeFonts, baseName, make);
  if (IsType1Family(subtype)) return ListIn(type1Fonts, baseName, make);
  return nullptr;
}

PDMFSubsetList<PDMFDesc>* PDDocMergedFontData::DescList(ASAtom subtype,
                                                        const std::string& baseName, bool make) {
  if (IsTrueTypeFamily(subtype)) return ListIn(trueTypeDescs, baseName, make);
  if (IsType1Family(subtype)) return ListIn(type1Descs, baseName, make);
  return nullptr;
}

void PDDocMergedFontData::RecordFont(const PDMFFont& record) {
  if (!record.valid) return;
  if (PDMFSubsetList<PDMFFont>* list = FontList(record.subtype, record.baseName, true))
    Record(list, record);
}

void PDDocMergedFontData::RecordDesc(const PDMFDesc& record) {
  if (!record.valid) return;
  if (PDMFSubsetList<PDMFDesc>* list = DescList(record.ownerSubtype, record.baseName, true))
    Record(list, record);
}

// The list is looked up without being made, as a new one would have nothing to match. A descriptor
// that Find already knows, or that merges with none, goes on to RecordDesc; a merged one returns
// early, because the record it joined is already listed.
void PDDocMergedFontData::MergeDescriptor(CosObj font) {
  CosObj descriptor = CosDictGet(font, PDMFAtom("FontDescriptor"));
  if (CosObjIsNull(descriptor)) return;
  const PDMFDesc d(descriptor, font);
  PDMFSubsetList<PDMFDesc>* list = DescList(d.ownerSubtype, d.baseName, false);
  if (list != nullptr && d.valid && list->Find(d) == list->End()) {
    if (const PDMFDesc* r = list->FindMergeable(d, PDMFDesc::MergeWith)) {
      CosObj shared = ForDocumentOf(font, r->object);
      CosDictPut(font, PDMFAtom("FontDescriptor"), shared);
      // BaseFont follows the FontName of the descriptor now used: a font named ABCDEF+Sample that
      // joins a descriptor named GHIJKL+Sample takes the second name.
      CosObj name = CosDictGet(shared, PDMFAtom("FontName"));
      const CosType t = CosObjGetType(name);
      if (t == CosName || t == CosString)
        CosDictPut(font, PDMFAtom("BaseFont"), CosObjCopy(name, CosObjGetDoc(font), 0));
      return;
    }
  }
  RecordDesc(d);
}

// Works in a fixed order: the encoding is shared first, then the descriptor, and then the font is
// recorded or, for Type0, its descendants are handled. Direct objects and dictionaries without a
// Subtype are left untouched.
void PDDocMergedFontData::AddFontDict(CosObj font) {
  if (!CosObjIsIndirect(font) || CosObjGetType(font) != CosDict) return;
  if (!CosDictKnown(font, PDMFAtom("Subtype"))) return;
  CosObj encoding = CosDictGet(font, PDMFAtom("Encoding"));
  if (!CosObjIsNull(encoding)) {
    const PDMFEncoding e(encoding);
    if (e.valid && encodings.Find(e) == encodings.End()) {
      if (const PDMFEncoding* r = encodings.FindMergeable(
              e, [](const PDMFEncoding& a, const PDMFEncoding& b) { return a.SameAs(b); }))
        CosDictPut(font, PDMFAtom("Encoding"), r->object);
      else
        encodings.Add(e);
    }
  }
  CosObj sub = CosDictGet(font, PDMFAtom("Subtype"));
  // Type3 fonts stop here, after their encoding has had its chance to be shared.
  if (CosObjGetType(sub) != CosName || CosNameValue(sub) == PDMFAtom("Type3")) return;
  if (!PDMFFont(font).valid) return;
  MergeDescriptor(font);
  if (CosNameValue(sub) != PDMFAtom("Type0")) {
    // The record is built anew after MergeDescriptor, which may just have rewritten FontDescriptor
    // and BaseFont; the one tested above could be out of date.
    RecordFont(PDMFFont(font));
    return;
  }
  CosObj kids = CosDictGet(font, PDMFAtom("DescendantFonts"));
  if (CosObjGetType(kids) != CosArray) return;
  const ASInt32 n = CosArrayLength(kids);
  for (ASInt32 i = 0; i < n; ++i) {
    CosObj kid = CosArrayGet(kids, i);
    const PDMFFont d(kid);
    PDMFSubsetList<PDMFFont>* list = FontList(d.subtype, d.baseName, false);
    if (list != nullptr && d.valid && list->Find(d) == list->End()) {
      if (const PDMFFont* r = list->FindMergeable(d, PDMFFont::MergeWith)) {
        CosObj shared = r->object;
        if (CosObjGetDoc(shared) != CosObjGetDoc(font))
          shared = CosObjCopy(shared, CosObjGetDoc(font), 1);
        // Removing and inserting at the same index keeps the array's order and length, so i and n
        // stay right for the next round.
        CosArrayRemoveAt(kids, i);
        CosArrayInsert(kids, i, shared);
        continue;
      }
    }
    if (CosObjGetType(kid) == CosDict) MergeDescriptor(kid);
    RecordFont(d);
  }
}

// The document's pointer is cleared before anything is freed, so a lookup or purge that comes in
// meanwhile finds no slot. useCount is not consulted: a DataUse still in scope notices the change
// by comparing pointers.
ASBool PDDocDiscardMergedFontData(PDDoc doc) {
  PDDocMergedFontSlot* slot = SlotOf(doc);
  if (slot == nullptr) return 0;
  doc->mergedFontData = nullptr;
  delete slot->pageFonts;
  delete slot->formFonts;
  ASFree(slot);
  ASMemUnregisterPurgeProc(PurgeMergedFonts, doc);
  return 1;
}

ASBool PDDocMergeFonts(PDDoc doc, ASInt32 first, ASInt32 count,
                       const ASProgressMonitorRec* monitor, void* monitorData, ASCancelProc cancel,
                       void* cancelData) {
  PDDocCheckPermOrRaise(doc, kPermObjPage, kPermInsertPages);
  // One reclaim is tried before giving up with the memory error.
  if (ASMemAvailable() < kMemoryFloor) {
    PDMemoryReclaim(kReclaimBytes);
    if (ASMemAvailable() < kMemoryFloor) ASRaise(kASErrNoMemory);
  }
  ASInt32 last = kPDLastPage;
  if (first != kPDAllPages && count != kPDAllPages) {
    // The sum is made in 64 bits so that it cannot overflow; first 5 and count 3 give last 7.
    const ASInt64 end = static_cast<ASInt64>(first) + count - 1;
    // A range past what 32 bits hold is as bad as any other bad range.
    last = end > INT32_MAX || end < INT32_MIN ? -1 : static_cast<ASInt32>(end);
  }
  return RunPass(doc, first, last, monitor, monitorData, cancel, cancelData);
}

void PDDocMergeAllFonts(PDDoc doc, const ASProgressMonitorRec* monitor, void* monitorData,
                        ASCancelProc cancel, void* cancelData) {
  // At most 0x7FFFF is the same bound as below 0x80000 in PDDocMergeFonts, but here a shortage
  // means a silent return instead of an error.
  if (ASMemAvailable() <= kMergeAllFloor) return;
  // Old records go first, so this pass matches fonts only against those it meets itself.
  PDDocDiscardMergedFontData(doc);
  RunPass(doc, kPDAllPages, kPDLastPage, monitor, monitorData, cancel, cancelData);
}

void PDDocFillMergedFontProcs() {
  // Static storage keeps the table alive after this call, as only its address is handed over.
  static const PDDocMergedFontProcs kProcs = {PDDocMergeFonts, PDDocMergeAllFonts,
                                              PDDocDiscardMergedFontData};
  PDDocSetMergedFontProcs(&kProcs);
}
