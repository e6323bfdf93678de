// The document's shared word finders, the word walks over one page or every page, and how the
// finders in a document's slots follow its page changes.
#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "support/core/as_errors.h"
#include "text-extraction/pd_text_services.h"
#include "text-extraction/pd_word_finder.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Keeps a document's shared finders in its slots, making one at the first request and replacing an
// idle one when another version is wanted. Word walks go through WXEWalkPages, which acquires each
// page's list, hands its words to a procedure and releases it; the acquisition is a parameter, so
// one loop can serve different kinds of list. When pages are inserted or deleted, idle finders in
// the slots have their cached page renumbered or dropped, so a later acquisition does not take one
// page's words for another's.
constexpr int kDocFinderSlot8Bit = 1;
constexpr int kDocFinderSlotUnicode = 2;
constexpr ASInt32 kDocFinderAllPages = -3;
enum : ASInt32 { kDocFinderInserted = 0, kDocFinderDeleted = 1, kDocFinderRotated = 4 };

PDWordFinder DocFinderFromSlot(PDDoc doc, int slot, ASInt16 version) {
  if (!doc) return nullptr;
  if (version == 0) version = PDWordFinderDefaultVersion(doc);
  auto* held = static_cast<PDWordFinder>(doc->wordFinders[slot]);
  if (held) {
    if (held->doc != doc) return nullptr;
    if (held->version == version) return held;
    if (held->useCount != 0) return nullptr;
    // Cleared first, because PDWordFinderDispose does nothing for a finder it still finds in a
    // slot. It also leaves the slot empty should making the new one raise.
    doc->wordFinders[slot] = nullptr;
    PDWordFinderDispose(held);
  }
  PDWordFinder made = PDWordFinderNewWithConfig(
      doc, version, slot == kDocFinderSlotUnicode ? 1 : 0, nullptr);
  doc->wordFinders[slot] = made;
  return made;
}

}  // namespace

PDWordFinder PDDocGetSharedWordFinder(PDDoc doc, ASInt16 version) {
  return DocFinderFromSlot(doc, kDocFinderSlot8Bit, version);
}

PDWordFinder PDDocGetSharedUnicodeWordFinder(PDDoc doc, ASInt16 version) {
  return DocFinderFromSlot(doc, kDocFinderSlotUnicode, version);
}

ASBool WXEWalkPages(PDWordFinder finder, ASInt32 pageNum, PDWordFinderWordProc proc,
                    void* clientData, WXEWalkAcquire acquire, void* acquireData) {
  const ASInt32 pages = PDDocGetNumPages(finder->doc);
  if (pageNum != kDocFinderAllPages && (pageNum < 0 || pageNum >= pages))
    ASRaise(kASErrBadParm);
  const ASInt32 from = pageNum == kDocFinderAllPages ? 0 : pageNum;
  // For every page of an empty document this gives -1, so the loop does not run and the answer is
  // true.
  const ASInt32 to = pageNum == kDocFinderAllPages ? pages - 1 : pageNum;
  for (ASInt32 page = from; page <= to; ++page) {
    ASInt32 count = 0;
    // Outside the catch below, so an acquisition that raises must leave nothing held.
    acquire(finder, page, acquireData, &count);
    bool stop = false;
    const ASErrorCode code = ASCatchToCode([&] {
      for (ASInt32 i = 0; i < count && !stop; ++i)
        stop = !proc(finder, PDWordFinderGetWordAt(finder, i), page, clientData);
    });
    // Released before anything the procedure raised goes on, so the finder is not left in use.
    PDWordFinderReleasePageWords(finder, page);
    if (code) ASRaise(code);
    if (stop) return false;
  }
  return true;
}

ASBool PDWordFinderForEachWord(PDWordFinder finder, ASInt32 pageNum, PDWordFinderWordProc proc,
                               void* clientData) {
  if (!finder || !finder->doc || !proc) return false;
  return WXEWalkPages(
      finder, pageNum, proc, clientData,
      [](PDWordFinder f, ASInt32 page, void*, ASInt32* count) {
        PDWord first = nullptr;
        PDWordFinderAcquirePageWords(f, page, &first, nullptr, nullptr, count);
      },
      nullptr);
}

void PDDocWordFindersUpdate(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last,
                            ASErrorCode error, ASInt32) {
  if (error != 0 || !doc) return;
  const ASInt32 span = last - first + 1;
  for (void* slot : doc->wordFinders) {
    auto* f = static_cast<PDWordFinder>(slot);
    if (!f || f->cachedPage < 0 || f->useCount != 0) continue;
    const ASInt32 k = f->cachedPage;
    switch (kind) {
      case kDocFinderInserted:
        // Inserting pages 3 to 4 gives a span of 2: a cached page 5 becomes 7, and page 2 keeps
        // its number.
        if (k >= first) f->cachedPage = k + span;
        break;
      case kDocFinderDeleted:
        // Deleting pages 3 to 4 turns a cached page 5 into 3, while a cached page 4 loses its
        // list.
        if (k > last)
          f->cachedPage = k - span;
        else if (k >= first)
          PDWordFinderFreePageList(f);
        break;
      case kDocFinderRotated:
        break;
      default:
        // Any other kind of change drops the list if its page lies in the range.
        if (k >= first && k <= last) PDWordFinderFreePageList(f);
        break;
    }
  }
}
