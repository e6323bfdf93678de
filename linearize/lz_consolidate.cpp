// Page content consolidation: content streams used by several pages share one record, every
// content stream that is not Flate-encoded is replaced by one holding its decoded bytes, and each
// page's Contents is written again from its records.
#include <algorithm>
#include <memory>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "linearize/lz_optimize.h"
#include "linearize/lz_private.h"
#include "support/core/as_thread.h"
#include "support/streams/as_stm_record.h"

using lz::Atom;

namespace {

// Lower bound for the sharing threshold: a requested length of 200 still gives 1024, while 5000 is
// kept as it is.
constexpr ASUns32 kLeastThreshold = 1024;
constexpr size_t kBuckets = 311;

// One entry of a page's content list. Records are freed by the count in uses, so each container
// that stores the pointer must add one and later drop it through Release.
struct PageContentRec {
  CosObj stream;
  ASInt64 start = 0;  // -1 once finalised
  // A negative length means not measured, which makes Short read the stream to find out.
  ASInt64 length = -1;
  std::vector<ASInt32> pages;
  ASInt32 uses = 1;
};

bool IsFlate(CosObj stream) {
  return lz::NamesFilter(CosDictGet(stream, Atom("Filter")), "FlateDecode");
}

// Looks at the last annotation alone. A page that passes this test adds no records, so its list
// stays empty and Rewrite leaves its Contents as they were.
bool LastAnnotIsTrapNet(CosObj page) {
  const CosObj annots = CosDictGet(page, Atom("Annots"));
  if (CosObjGetType(annots) != CosArray || CosArrayLength(annots) == 0) return false;
  const CosObj last = CosArrayGet(annots, CosArrayLength(annots) - 1);
  return CosObjGetType(last) == CosDict && lz::IsName(CosDictGet(last, Atom("Subtype")), "TrapNet");
}

class Consolidation {
 public:
  Consolidation(ASInt32 pages, ASUns32 threshold)
      : lists_(static_cast<size_t>(pages)), threshold_(threshold) {}
  // Each list, the table and the short list hold one use of a record.
  ~Consolidation() {
    for (std::vector<PageContentRec*>& list : lists_)
      for (PageContentRec* rec : list) Release(rec);
    for (std::vector<PageContentRec*>& bucket : table_)
      for (PageContentRec* rec : bucket) Release(rec);
    for (PageContentRec* rec : short_) Release(rec);
  }
  Consolidation(const Consolidation&) = delete;
  Consolidation& operator=(const Consolidation&) = delete;

  // Adds one stream to the page's list in drawing order. Anything but a stream raises, and since
  // pages are rewritten only after the last Add, such a raise leaves their Contents untouched.
  void Add(ASInt32 page, CosObj stream) {
    if (CosObjGetType(stream) != CosStream) ASRaise(kASErrBadParm);
    std::vector<PageContentRec*>& list = lists_[static_cast<size_t>(page)];
    auto* rec = new PageContentRec{stream, 0, -1, {page}, 1};
    list.push_back(rec);
    try {
      Insert(page, rec);
    } catch (...) {
      // If Insert fails before the swap, rec is still last with the list's single use, so Release
      // deletes it here. After the swap the last entry is the registered record, which must stay.
      if (!list.empty() && list.back() == rec) {
        list.pop_back();
        Release(rec);
      }
      throw;
    }
  }

  void Finalise(CosDoc doc) {
    for (std::vector<PageContentRec*>& list : lists_)
      for (PageContentRec* rec : list) {
        // A record shared by several lists is met several times. The mark set after the first
        // visit keeps it from being replaced again, so the pages go on sharing one stream.
        if (rec->start < 0) continue;
        if (!IsFlate(rec->stream)) {
          ASStm decoded = CosStreamOpenStm(rec->stream, kCosOpenDecoded);
          CosObj fresh;
          try {
            // The new stream starts from an empty dictionary, so nothing of the old one, such as
            // its Filter, is carried over to the decoded bytes.
            fresh = CosNewStream(doc, 1, decoded, 0, 0, CosNewDict(doc, 0), CosNewNull(), -1);
          } catch (...) {
            ASStmClose(decoded);
            throw;
          }
          ASStmClose(decoded);
          rec->stream = fresh;
        }
        rec->start = -1;
      }
  }

  void Rewrite(PDDoc doc, CosDoc cos) {
    for (size_t i = 0; i < lists_.size(); ++i) {
      const std::vector<PageContentRec*>& list = lists_[i];
      // Empty lists belong to pages that were skipped or had no content streams. Writing them
      // would wipe the Contents of the skipped ones.
      if (list.empty()) continue;
      PDPageRef page(doc, static_cast<ASInt32>(i));
      const CosObj dict = PDPageGetCosObj(page.Get());
      // One record is stored directly, so a Contents array with a single stream turns into that
      // stream. Two or more go into a new array made for this page.
      if (list.size() == 1) {
        CosDictPut(dict, Atom("Contents"), list[0]->stream);
        continue;
      }
      const CosObj array = CosNewArray(cos, 1, static_cast<ASInt32>(list.size()));
      for (PageContentRec* rec : list) CosArrayInsert(array, CosArrayLength(array), rec->stream);
      CosDictPut(dict, Atom("Contents"), array);
    }
  }

 private:
  static void Release(PageContentRec* rec) {
    if (--rec->uses <= 0) delete rec;
  }

  static size_t Bucket(CosObj stream) {
    // Must give equal objects the same bucket, as Insert searches only one. Object 12 gives 12 ^
    // 0x100000 = 1048588, and modulo 311 that is bucket 207.
    ASUns32 word = CosObjIsIndirect(stream) ? CosObjGetID(stream) ^ 0x100000u : stream.value;
    return word % kBuckets;
  }

  bool Short(const PageContentRec* rec) const {
    if (rec->length >= 0) return rec->length <= static_cast<ASInt64>(threshold_);
    ASStm stm = CosStreamOpenStm(rec->stream, kCosOpenDecoded);
    std::unique_ptr<_t_ASStmRec, ASStmCloser> hold(stm);
    // Reading one byte past the threshold is enough to decide without decoding the whole stream.
    // With 1024, a stream of exactly 1024 bytes ends at got = 1024 and is short, while one of 5000
    // stops at 1025 and is not.
    std::vector<ASUns8> buffer(threshold_ + 1);
    ASUns32 got = 0;
    while (got < threshold_ + 1) {
      const ASUns32 n = ASStmRead(buffer.data() + got, 1, threshold_ + 1 - got, stm);
      if (n == 0) break;
      got += n;
    }
    return got <= threshold_;
  }

  // Short streams keep a record per use and are not shared. Longer ones are looked up by object
  // identity, not by content, and a repeat gives up its new record for the registered one. Uses
  // are raised only after a container has stored the pointer, so a failed insertion leaves the
  // count right.
  void Insert(ASInt32 page, PageContentRec* rec) {
    if (Short(rec)) {
      // The short list takes over the page list's use.
      short_.insert(short_.begin(), rec);
      ++rec->uses;
      return;
    }
    std::vector<PageContentRec*>& bucket = table_[Bucket(rec->stream)];
    PageContentRec* registered = nullptr;
    for (PageContentRec* other : bucket)
      if (CosObjEqual(other->stream, rec->stream)) registered = other;
    if (!registered) {
      bucket.push_back(rec);
      ++rec->uses;
      return;
    }
    std::vector<PageContentRec*>& list = lists_[static_cast<size_t>(page)];
    // The swap keeps the position in the list, and with it the drawing order. The list's use moves
    // along: registered gains one, and rec loses its only one and is deleted.
    std::replace(list.begin(), list.end(), rec, registered);
    ++registered->uses;
    registered->pages.insert(registered->pages.end(), rec->pages.begin(), rec->pages.end());
    Release(rec);
  }

  std::vector<std::vector<PageContentRec*>> lists_;
  std::vector<PageContentRec*> table_[kBuckets];
  std::vector<PageContentRec*> short_;
  ASUns32 threshold_;
};

}  // namespace

void PDDocConsolidatePageContents(PDDoc doc, ASInt32 minLength, ASInt32,
                                  const ASProgressMonitorRec* progress, void* progressData,
                                  ASCancelProc cancel, void* cancelData) {
  if (!doc) ASRaise(kASErrBadParm);
  const ASInt32 pages = PDDocGetNumPages(doc);
  // The monitor only reports; cancelling is asked page by page below.
  ASProgressMonitorC monitor(progress, progressData, nullptr, nullptr, kPDErrSaveCancelled);
  monitor.SetDuration(pages);
  monitor.SetCurrentValue(0);
  monitor.BeginOperation();
  struct End {
    ASProgressMonitorC& m;
    // Ends the operation on normal return and on a raise alike. The catch keeps an exception from
    // leaving the destructor, which would end the program during unwinding.
    ~End() {
      ASCatchToCode([&] { m.EndOperation(); });
    }
  } end{monitor};
  monitor.SetTextFromCode(kOptMsgDuplicateBackgrounds);

  ASThreadContext& context = ASThreadContextOrRaise();
  context.optimizeSize =
      std::max<ASUns32>(minLength > 0 ? static_cast<ASUns32>(minLength) : 0, kLeastThreshold);
  Consolidation pass(pages, context.optimizeSize);
  for (ASInt32 i = 0; i < pages; ++i) {
    monitor.SetCurrentValue(i);
    // Cancelling is possible only while records are collected. Once Finalise starts, the changes
    // run through without asking again.
    if (cancel && cancel(cancelData)) ASRaise(kPDErrSaveCancelled);
    PDPageRef page(doc, i);
    const CosObj dict = PDPageGetCosObj(page.Get());
    if (LastAnnotIsTrapNet(dict)) continue;
    const CosObj contents = CosDictGet(dict, Atom("Contents"));
    if (CosObjGetType(contents) == CosArray) {
      for (ASInt32 k = 0; k < CosArrayLength(contents); ++k) pass.Add(i, CosArrayGet(contents, k));
    } else if (!CosObjIsNull(contents)) {
      pass.Add(i, contents);
    }
  }
  CosDoc cos = PDDocGetCosDoc(doc);
  pass.Finalise(cos);
  pass.Rewrite(doc, cos);
}
