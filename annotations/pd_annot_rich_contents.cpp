// Rich contents: an annotation's RC markup read into runs and written from them, kept in step
// with its plain Contents.
#include <cstring>
#include <memory>
#include <string>

#include "annotations/pd_annot_entries.h"
#include "annotations/rich_text_private.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Reads an annotation's RC markup into a cabinet of text runs, compares it with Contents, and
// writes both entries back from one set of runs. When the two disagree on reading, Contents wins
// and the formatting is dropped. Writing takes the plain text from the same cleaned runs as the
// markup, which keeps the entries in agreement. The public functions work on whatever
// PDAnnotResolvePopupParent answers, so a pop-up and its parent share one text.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

struct TextDestroyer {
  void operator()(ASText text) const { ASTextDestroy(text); }
};
using TextHolder = std::unique_ptr<ASTextRec, TextDestroyer>;
struct BlockFree {
  void operator()(void* block) const { ASFree(block); }
};
using BlockHolder = std::unique_ptr<char, BlockFree>;
struct CabDestroyer {
  // Runs from a holder's destructor, possibly while another error is unwinding, so an error here
  // must not escape.
  void operator()(ASCab cab) const {
    ASCatchToCode([&] { ASCab_Destroy(cab); });
  }
};
using CabOwner = std::unique_ptr<std::remove_pointer_t<ASCab>, CabDestroyer>;
using StmHolder = std::unique_ptr<std::remove_pointer_t<ASStm>, ASStmCloser>;

// Contents as a text object, or null when absent or unreadable.
TextHolder ContentsText(PDAnnot annot) {
  TextHolder text;
  ASCatchToCode([&] {
    const ASInt32 length = PDAnnotGetContents(annot, nullptr, 0);
    // Tells an absent entry from an empty one: absent gives null, while an empty Contents gives an
    // empty text object.
    if (!CosDictKnown(annot, Key("Contents"))) return;
    // One byte more than the length is allocated and offered to the second call: a 5-byte value
    // gets a 6-byte buffer.
    BlockHolder buffer(static_cast<char*>(ASMallocOrRaise(static_cast<size_t>(length) + 1)));
    PDAnnotGetContents(annot, buffer.get(), length + 1);
    text.reset(ASTextFromPDFText(buffer.get(), length));
  });
  return text;
}

// Drops the UTF-16 units below U+0020 other than TAB, LF and CR from every run's text.
void CleanRuns(ASCab runs) {
  RichTextEnumRuns(runs, [](ASCab run, bool) {
    ASText text = ASCab_GetText(run, "text");
    if (!text) return;
    const std::u16string_view units = RichTextUnits(text);
    std::u16string kept;
    kept.reserve(units.size());
    for (char16_t u : units)
      if (u >= 0x20 || u == u'\t' || u == u'\n' || u == u'\r') kept.push_back(u);
    // Nothing was dropped, so the run keeps its text object.
    if (kept.size() == units.size()) return;
    // The size is passed in bytes, two per unit: the units a, U+0007, b leave two units, passed as
    // 4.
    ASCab_PutText(run, "text",
                  ASTextFromSizedUnicode(kept.data(), static_cast<ASInt32>(kept.size() * 2),
                                         kUTF16HostEndian));
  });
}

}  // namespace

// Answers null when RC is missing, is no string or fails before parsing starts. The caller owns
// the cabinet.
ASCab PDAnnotGetRichTextRuns(PDAnnot annot) {
  CabOwner runs;
  ASCatchToCode([&] {
    const PDAnnot target = PDAnnotResolvePopupParent(annot);
    const CosObj rc = CosDictGet(target, Key("RC"));
    if (CosObjGetType(rc) != CosString) return;
    ASInt32 length = 0;
    const char* bytes = CosStringValue(rc, &length);
    TextHolder text(ASTextFromPDFText(bytes, length));
    BlockHolder utf8(static_cast<char*>(ASTextGetUnicodeCopy(text.get(), kUTF8)));
    if (!utf8) ASRaise(kASErrNoMemory);
    // The stream holder is declared after the buffer's, so the stream is closed before the buffer
    // is freed.
    StmHolder stm(ASMemStmOpenRead(utf8.get(), static_cast<int32_t>(std::strlen(utf8.get()))));
    if (!stm) ASRaise(kASErrNoMemory);
    // Parsing fills the held cabinet directly, so even an error raised midway leaves the earlier
    // runs to be returned.
    runs.reset(ASCab_New());
    // Bad markup leaves the runs read before it.
    RichTextParseStream(stm.get(), runs.get(), nullptr);
  });
  return runs.release();
}

// If both entries are readable and their texts agree, the formatted runs are returned. If RC says
// "Hello" and Contents says "Hi", the result is runs made from "Hi". With only one entry readable,
// that one is used, and with neither the answer is null. The caller owns the result.
ASCab PDAnnotGetRichContents(PDAnnot annot) {
  PDAnnotCheck(annot);
  const PDAnnot target = PDAnnotResolvePopupParent(annot);
  CabOwner runs(PDAnnotGetRichTextRuns(target));
  // Markup that held no run says nothing about the text.
  if (runs && ASCabNumEntries(runs.get()) == 0) runs.reset();
  TextHolder plain(runs ? RichTextRunsToText(runs.get()) : nullptr);
  TextHolder contents = ContentsText(target);
  if (contents && plain) {
    if (ASTextCompare(contents.get(), plain.get()) != 0) return RichTextRunsFromText(contents.release());
    return runs.release();
  }
  if (runs) return runs.release();
  return contents ? RichTextRunsFromText(contents.release()) : nullptr;
}

// Null runs remove RC, while an empty cabinet still writes markup. No notices are sent from here;
// PDAnnotSetRichContents sends them around its call.
void PDAnnotWriteRichText(ASCab runs, PDAnnot annot) {
  const PDAnnot target = PDAnnotResolvePopupParent(annot);
  PDAnnotCheck(target);
  const ASAtom key = Key("RC");
  if (runs) {
    CRichTextOutput output(nullptr, false);
    output.WriteRuns(runs);
    const std::string markup = output.Finish();
    CosDictPut(target, key,
               CosNewString(CosObjGetDoc(target), 0, markup.data(),
                            static_cast<ASInt32>(markup.size())));
  } else if (CosDictKnown(target, key)) {
    CosDictRemove(target, key);
  }
}

void PDAnnotSetRichContents(PDAnnot annot, ASCab runs) {
  PDAnnotCheck(annot);
  const PDAnnot target = PDAnnotResolvePopupParent(annot);
  PDAnnotCheck(target);
  const ASAtom rcKey = Key("RC");
  const ASAtom contentsKey = Key("Contents");
  if (runs && ASCabNumEntries(runs) > 0) {
    // Changes the caller's cabinet in place, before either entry is derived from it.
    CleanRuns(runs);
    ASInt32 length = 0;
    BlockHolder pdf;
    {
      // The plain text is made before the first notice, so an error here cannot leave a
      // will-change notice without its did-change.
      TextHolder plain(RichTextRunsToText(runs));
      pdf.reset(ASTextGetPDFTextCopy(plain.get(), &length));
    }
    Notify_AnnotWillChange(target, rcKey);
    ASErrorCode code = ASCatchToCode([&] {
      if (pdf) PDAnnotWriteContents(target, pdf.get(), length);
    });
    pdf.reset();
    // RC is written only if Contents succeeded. The did-change notice goes out with the code in
    // either case, and only then is the error raised again.
    if (!code) code = ASCatchToCode([&] { PDAnnotWriteRichText(runs, target); });
    Notify_AnnotDidChange(target, rcKey, code);
    if (code) ASRaise(code);
    return;
  }
  // Null or empty runs mean that both entries are to be removed.
  const bool hasRC = CosDictKnown(target, rcKey);
  const bool hasContents = CosDictKnown(target, contentsKey);
  if (!hasRC && !hasContents) return;
  // The notices name RC when both go, and are sent before either goes.
  const ASAtom key = hasRC ? rcKey : contentsKey;
  Notify_AnnotWillChange(target, key);
  // Each removal has its own catch, so a failure of one does not stop the other. If both fail,
  // RC's error is the one reported.
  const ASErrorCode contentsCode =
      hasContents ? ASCatchToCode([&] { CosDictRemove(target, contentsKey); }) : 0;
  const ASErrorCode rcCode = hasRC ? ASCatchToCode([&] { CosDictRemove(target, rcKey); }) : 0;
  const ASErrorCode code = rcCode ? rcCode : contentsCode;
  Notify_AnnotDidChange(target, key, code);
  if (code) ASRaise(code);
}
