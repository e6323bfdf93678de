// The "Text" content server. A context remembers the document's first ID string so that a later
// check can tell a document that was changed (dirty, or given another ID) from one that was only
// touched; page, contents and appearance changes mark the context so the next check looks.
#include "text-extraction/pd_text_server.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/notify/as_notify.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_selection.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

constexpr Notify_Type kTextServerDocDidChangePages = 24;
constexpr Notify_Type kTextServerPageContentsDidChange = 34;
constexpr Notify_Type kTextServerAnnotDidChange = 41;

// Only an idle finder lets its list go; a list held by a walk stays until it is released.
void TextServerDropFinderWords(PDWordFinder finder) {
  // A finder with useCount above 0 is left alone, since freeing its list would pull the words from
  // under the code holding them.
  if (finder->useCount == 0 && (finder->words || finder->filteredView))
    PDWordFinderFreePageList(finder);
}

// Equal size is all this checks. The cast below also needs the two structs to have the same fields
// in the same order, so change them together.
static_assert(sizeof(TextServerWordSpan) == sizeof(PDWordSelectionSpan));
PDTextSelect TextServerSelectSpans(PDPage page, const TextServerWordSpan* spans, ASInt32 count) {
  // Items with negative or reversed ranges are left out before spans are made.
  return PDWordSelectionNewFromWordSpans(
      page, reinterpret_cast<const PDWordSelectionSpan*>(spans), count);
}

// Filled by position, so the order must follow the struct. A replacement table may leave
// dropWords, selectSpans and destroySelection null, as those are tested before use; acquire,
// release, wordAt and merge are called unchecked.
const TextServerWordOps kTextServerFinderOps = {
    &PDWordFinderAcquirePageWords, &PDWordFinderReleasePageWords, &PDWordFinderGetWordAt,
    &TextServerDropFinderWords,    &TextServerSelectSpans,        &PDWordSelectionMerge,
    &PDWordSelectionDestroy,
};
const TextServerWordOps* gTextServerOps = &kTextServerFinderOps;

ASAtom TextServerTypeAtom() { return ASAtomFromString("Text"); }

// The document's first ID string, at most kTextServerIDMax bytes of it.
ASInt32 TextServerReadID(PDDoc doc, ASUns8 (&buffer)[kTextServerIDMax]) {
  const ASInt32 length = PDDocGetID(doc, 1, buffer, kTextServerIDMax);
  // A negative result becomes 0 and one above the maximum is cut to it, so later compares and
  // copies stay within the buffer.
  return std::clamp<ASInt32>(length, 0, kTextServerIDMax);
}

// A document with no ID differs by definition, because the length must be above 0 to match. The
// same holds when no ID was stored.
bool TextServerDocIDDiffers(TextServerContext c) {
  ASUns8 id[kTextServerIDMax] = {};
  const ASInt32 length = TextServerReadID(c->doc, id);
  return !(length > 0 && length == c->storedIDLength && c->storedID &&
           std::memcmp(id, c->storedID, static_cast<size_t>(length)) == 0);
}

void TextServerStoreDocID(TextServerContext c) {
  ASFree(c->storedID);
  c->storedID = nullptr;
  c->storedIDLength = 0;
  ASUns8 id[kTextServerIDMax] = {};
  const ASInt32 length = TextServerReadID(c->doc, id);
  if (length <= 0) return;
  auto* copy = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(length)));
  // Without memory the context is left with no stored ID, so the next comparison reports a
  // difference; failing here costs an extra refresh and not a missed change.
  if (!copy) return;
  std::memcpy(copy, id, static_cast<size_t>(length));
  c->storedID = copy;
  c->storedIDLength = length;
}

// Drops the finder's words, which may no longer fit the page, and sets the mark that
// TextServerHasChanged later tests and clears.
void TextServerMarkChanged(TextServerContext c) {
  TextServerReleaseWords(c);
  c->changed = 1;
}

void TextServerPagesChanged(PDDoc doc, ASInt32 kind, ASInt32, ASInt32, ASErrorCode, void* data) {
  auto* c = static_cast<TextServerContext>(data);
  // The procs are registered without naming a document, so each compares the document itself.
  // Kinds 4, 6 and 7 do not mark the context.
  if (doc == c->doc && kind != 4 && kind != 6 && kind != 7) TextServerMarkChanged(c);
}

void TextServerContentsChanged(PDPage page, void* data) {
  auto* c = static_cast<TextServerContext>(data);
  if (page && PDPageGetDoc(page) == c->doc) TextServerMarkChanged(c);
}

void TextServerAnnotChanged(CosObj annot, ASAtom key, ASErrorCode, void* data) {
  auto* c = static_cast<TextServerContext>(data);
  // Changes to annotation keys other than "AP" are ignored. The annotation is matched through its
  // Cos document because the notification carries no PDDoc.
  if (key == ASAtomFromString("AP") && CosObjGetDoc(annot) == PDDocGetCosDoc(c->doc))
    TextServerMarkChanged(c);
}

struct TextServerNotification {
  Notify_Type type;
  Notify_Proc proc;
};
// Registration and removal both walk this table, so a notification added here is handled in both
// places.
const TextServerNotification kTextServerNotifications[] = {
    {kTextServerDocDidChangePages, NotifyProcOf(&TextServerPagesChanged)},
    {kTextServerPageContentsDidChange, NotifyProcOf(&TextServerContentsChanged)},
    {kTextServerAnnotDidChange, NotifyProcOf(&TextServerAnnotChanged)},
};

// Must pass the same type, proc and context as the registration did, because these identify the
// entry to remove.
void TextServerUnregister(TextServerContext c) {
  for (const TextServerNotification& n : kTextServerNotifications)
    Notify_UnregisterProc(n.type, nullptr, n.proc, c);
}

bool TextServerPageInRange(TextServerContext c, ASInt32 page) {
  return page >= 0 && page < PDDocGetNumPages(c->doc);
}

// One selection of a run of items of one page: their word spans, the page held while it is made.
PDTextSelect TextServerSelectRun(TextServerContext c, const TextServerWordRangeItem* run,
                                 ASInt32 n) {
  std::vector<TextServerWordSpan> spans;
  spans.reserve(static_cast<size_t>(n));
  for (ASInt32 i = 0; i < n; ++i) {
    // A span before the first word or of no words would be read outside the page's list.
    if (run[i].first < 0 || run[i].last < run[i].first) continue;
    // Both ends of an item's range are included: first 3 and last 5 give the span {3, 3}, which
    // covers words 3, 4 and 5.
    spans.push_back({run[i].first, static_cast<ASInt16>(run[i].last - run[i].first + 1)});
  }
  // Returns before the page is acquired when no item survived the check; the caller takes null as
  // nothing to add.
  if (spans.empty() || !gTextServerOps->selectSpans) return nullptr;
  PDPageRef page(c->doc, run[0].page);
  return gTextServerOps->selectSpans(page.Get(), spans.data(),
                                     static_cast<ASInt32>(spans.size()));
}

// The page held while the test asks about it; true when the arguments allow no test.
template <class Test>
ASBool TextServerItemTest(TextServerContext c, ASInt32 page, const void* oc, Test&& test) {
  if (!c || !oc || !TextServerPageInRange(c, page)) return true;
  PDPageRef held(c->doc, page);
  return test(held.Get());
}

}  // namespace

// Returns null, without raising, if the finder is in use or the owner, finder and document do not
// belong together. The registry then keeps a null instance and skips this handler.
TextServerContext TextServerCreate(PDTextServerOwner owner, PDDoc doc, ASUns32) {
  if (!owner || !owner->finder || !doc) return nullptr;
  PDWordFinder finder = owner->finder;
  if (finder->useCount != 0 || owner->doc != doc || PDWordFinderGetDoc(finder) != doc)
    return nullptr;
  auto* c = static_cast<TextServerContext>(ASMallocOrRaise(sizeof(TextServerContextRec)));
  *c = TextServerContextRec{owner, doc, 1, nullptr, 0, finder};
  const ASErrorCode code = ASCatchToCode([&] {
    for (const TextServerNotification& n : kTextServerNotifications)
      Notify_RegisterProc(n.type, nullptr, n.proc, c);
  });
  // If one registration fails the earlier ones are withdrawn before the record is freed; otherwise
  // a notification would arrive with a dangling context.
  if (code) {
    TextServerUnregister(c);
    ASFree(c);
    ASRaise(code);
  }
  // This ID is the baseline that later checks compare against.
  TextServerStoreDocID(c);
  return c;
}

void TextServerDestroy(TextServerContext c) {
  if (!c) return;
  // An error while dropping the words is swallowed so that the unregistering and freeing below
  // still happen. Unregistering must come before the frees, since the procs use the context.
  ASCatchToCode([&] { TextServerReleaseWords(c); });
  TextServerUnregister(c);
  ASFree(c->storedID);
  ASFree(c);
}

ASInt32 TextServerReleaseWords(TextServerContext c) {
  if (c && c->finder && gTextServerOps->dropWords) gTextServerOps->dropWords(c->finder);
  return 0;
}

ASBool TextServerIsValidPage(TextServerContext c, ASInt32 page) {
  return c && TextServerPageInRange(c, page);
}

// Acquires the page's words, passes them to proc one at a time and returns true only if proc
// accepted them all. With 3 words and a stop at the second, visited is 1 and the result is false;
// a page without words gives 0 == 0, so true.
ASBool TextServerEnumWords(TextServerContext c, ASUns32 flags, ASInt32 page, ASInt16 busy,
                           TextServerEnumProc proc, void* clientData) {
  if (!c || busy != 0 || !proc || !c->finder || !TextServerPageInRange(c, page)) return false;
  PDWordFinder finder = c->finder;
  PDWord first = nullptr;
  PDWord* ordered = nullptr;
  ASInt32 count = 0;
  gTextServerOps->acquire(finder, page, &first, &ordered, nullptr, &count);
  ASInt32 visited = 0;
  // An error from proc is held back until release has run, so the page's word list does not stay
  // acquired.
  const ASErrorCode code = ASCatchToCode([&] {
    for (; visited < count; ++visited) {
      // Bit 1 of flags asks for the ordered table; if the finder supplied none, the words come in
      // wordAt order instead.
      PDWord word = (flags & 1) && ordered ? ordered[visited]
                                           : gTextServerOps->wordAt(finder, visited);
      TextServerWordInfo info{};
      info.size = sizeof info;
      info.wordValue =
          word ? static_cast<ASUns32>(reinterpret_cast<uintptr_t>(word->markedContent)) : 0;
      info.wordValueZero = info.wordValue == 0 ? 1 : 0;
      // These values stay in place for a null word, so proc then sees charValue -1 and charFlag 0.
      PDWordStructPair pair{-1, 0};
      if (word) PDWordGetStructInfo(word, 0, &pair);
      info.charValue = pair.structTag;
      info.reserved = -1;
      info.object = CosNewNull();
      info.charFlag = static_cast<ASInt16>(pair.fromBlock);
      if (!proc(finder, word, &info, clientData)) break;
    }
  });
  gTextServerOps->release(finder, page);
  if (code) ASRaise(code);
  return visited == count;
}

// Splits the items into runs of neighbours with equal page and part, makes a selection for each
// usable run and merges them into the first. Pages 2, 2, 3 give two runs, but 2, 3, 2 give three,
// because only adjacent items are grouped. Null means that no run yielded a selection.
PDTextSelect TextServerSelectWordRanges(TextServerContext c, const TextServerWordRangeItem* items,
                                        ASInt32 count, ASAtom* type) {
  // Set before the arguments are checked, so the caller gets the type even when the result is
  // null.
  if (type) *type = TextServerTypeAtom();
  if (!c || !items || count < 1) return nullptr;
  PDTextSelect result = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 start = 0; start < count;) {
      ASInt32 end = start + 1;
      while (end < count && items[end].page == items[start].page &&
             items[end].part == items[start].part)
        ++end;
      const TextServerWordRangeItem& head = items[start];
      // A run on a page outside the document, or with part 1 or above, is skipped and the
      // remaining runs still count.
      if (TextServerPageInRange(c, head.page) && head.part < 1) {
        if (PDTextSelect made = TextServerSelectRun(c, items + start, end - start)) {
          if (!result)
            result = made;
          else
            gTextServerOps->merge(result, made);
        }
      }
      start = end;
    }
  });
  if (code) {
    // A partly made result would be lost to the caller.
    if (result && gTextServerOps->destroySelection) gTextServerOps->destroySelection(result);
    ASRaise(code);
  }
  return result;
}

// Returning true claims the selection and ends PDTextItemBroadcast's search, so a selection of
// another type must be refused here. A null selection of this type still returns true.
ASBool TextServerFreeSelection(TextServerContext, PDTextSelect selection, ASAtom type) {
  if (type != TextServerTypeAtom()) return false;
  if (selection && gTextServerOps->destroySelection) gTextServerOps->destroySelection(selection);
  return true;
}

// Reading clears the mark, so one change is reported once. A marked document that is not dirty and
// still has its stored ID gives false. Otherwise the current ID becomes the new baseline and the
// result is true.
ASBool TextServerHasChanged(TextServerContext c) {
  if (!c || !c->changed) return false;
  c->changed = 0;
  if (!CosDocIsDirty(PDDocGetCosDoc(c->doc)) && !TextServerDocIDDiffers(c)) return false;
  TextServerStoreDocID(c);
  return true;
}

CosObj TextServerGetPageObj(TextServerContext c, ASInt32 page, ASInt32) {
  if (!c || !TextServerPageInRange(c, page)) return CosNewNull();
  PDPageRef held(c->doc, page);
  return PDPageGetCosObj(held.Get());
}

// A null oc or a page out of range gives true, in line with AskVisible's default of visible.
ASBool TextServerIsItemVisible(TextServerContext c, ASInt32 page, ASInt32, ASUns32 node,
                               PDOCContext oc) {
  return TextServerItemTest(
      c, page, oc, [&](PDPage p) { return PDOCContextVisCacheIsVisible(p, oc, node); });
}

ASBool TextServerIsItemInOC(TextServerContext c, ASInt32 page, ASInt32, ASUns32 node,
                            PDOCContext membership) {
  return TextServerItemTest(c, page, membership, [&](PDPage p) {
    return PDOCContextIsMembershipVisible(p, membership, node);
  });
}

// Filled by position, so entries must follow the struct's order, and null marks a callback this
// server does not provide. The size entry tells PDTextItemRegisterHandler how many bytes to copy.
const PDTextServerRec* PDTextServerGetRec() {
  static const PDTextServerRec rec = {
      sizeof(PDTextServerRec),     "Text",
      1,                           1,
      2,
      &TextServerCreate,           &TextServerDestroy,
      &TextServerReleaseWords,     &TextServerIsValidPage,
      nullptr,                     &TextServerEnumWords,
      &TextServerSelectWordRanges, &TextServerFreeSelection,
      &TextServerHasChanged,       &TextServerGetPageObj,
      &TextServerIsItemVisible,    &TextServerIsItemInOC,
      nullptr,
  };
  return &rec;
}

// Null restores the finder's own table. The pointer is stored, not the contents, so a replacement
// must outlive its use. It applies to all contexts at once and is read afresh at each call, so do
// not switch while an enumeration is between acquire and release.
void TextServerSetWordOps(const TextServerWordOps* ops) {
  gTextServerOps = ops ? ops : &kTextServerFinderOps;
}
