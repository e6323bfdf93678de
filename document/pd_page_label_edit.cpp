// Page labels: setting and removing ranges so the tree stays minimal, and shifting ranges when
// pages are inserted, deleted or moved.
#include <cstring>
#include <limits>

#include "cos/cos_copy.h"
#include "document/pd_page_label.h"
#include "document/pd_perm.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

CosObj Catalog(PDDoc doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }

ASInt32 ToInt32(ASInt64 v) {
  if (v < std::numeric_limits<ASInt32>::min() || v > std::numeric_limits<ASInt32>::max())
    ASRaise(kASErrOverflow);
  return static_cast<ASInt32>(v);
}

// A direct label of the document (not permission-checked: it only ever lands in the tree).
PDPageLabel MakeLabel(PDDoc doc, ASAtom style, const char* prefix, ASInt32 length, ASInt64 start) {
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj label = CosNewDict(cos, 0);
  // An entry is written only where it departs from the PDF default: no S means no numeral, no St
  // means 1, no P means no prefix.
  if (style != Atom("None")) CosDictPut(label, Atom("S"), CosNewName(cos, 0, style));
  if (start > 1) CosDictPut(label, Atom("St"), CosNewInteger(cos, 0, ToInt32(start)));
  if (prefix && length > 0) CosDictPut(label, Atom("P"), CosNewString(cos, 0, prefix, length));
  return label;
}

PDPageLabel WithStart(PDDoc doc, PDPageLabel label, ASInt64 start) {
  ASInt32 length = 0;
  const char* prefix = PDPageLabelGetPrefix(label, &length);
  return MakeLabel(doc, PDPageLabelGetStyle(label), prefix, length, start);
}

bool SameStyleAndPrefix(PDPageLabel a, PDPageLabel b) {
  if (PDPageLabelGetStyle(a) != PDPageLabelGetStyle(b)) return false;
  ASInt32 la = 0, lb = 0;
  const char* pa = PDPageLabelGetPrefix(a, &la);
  const char* pb = PDPageLabelGetPrefix(b, &lb);
  return la == lb && (la == 0 || std::memcmp(pa, pb, static_cast<size_t>(la)) == 0);
}

// Whether label b at key kb merely continues label a at key ka.
bool Continues(PDPageLabel b, ASInt32 kb, PDPageLabel a, ASInt32 ka) {
  if (!SameStyleAndPrefix(a, b)) return false;
  // Without a numeral the start number shows nowhere, so it cannot tell two ranges apart.
  if (PDPageLabelGetStyle(a) == Atom("None")) return true;
  // Start 1 at key 0 and start 5 at key 4 are one run, since 1 + 4 - 0 = 5.
  return static_cast<ASInt64>(PDPageLabelGetStart(b)) ==
         static_cast<ASInt64>(PDPageLabelGetStart(a)) + kb - ka;
}

// `tree` is a reference because the first key may create it, and SetLabel then stores that new
// tree in the catalog. A direct label is copied before it goes in.
void PutKey(PDDoc doc, PDNumTree& tree, ASInt32 key, PDPageLabel label) {
  CosDoc cos = PDDocGetCosDoc(doc);
  if (CosObjGetType(tree) != CosDict) tree = PDNumTreeNew(doc);
  if (!CosObjIsIndirect(label)) label = CosObjCopy(label, cos, false);
  PDTreePut(tree, CosNewInteger(cos, 0, key), label, kPDTreeReplace);
}

bool RemoveKey(PDDoc doc, PDNumTree tree, ASInt32 key) {
  if (CosObjGetType(tree) != CosDict) return false;
  return PDTreeRemove(tree, CosNewInteger(PDDocGetCosDoc(doc), 0, key), kPDTreeRemoveIfPresent);
}

// The range holding the page as if the document had `count` pages.
PDPageLabel RangeOf(PDNumTree tree, ASInt32 page, ASInt32 count, ASInt32* first, ASInt32* last) {
  *first = *last = -1;
  if (page < 0 || page >= count) return CosNewNull();
  PDPageLabel label = PDPageLabelTreeFind(tree, page, first, true);
  if (*first < 0) return CosNewNull();
  // With keys 0, 4 and 10 and a count of 8, page 5 gives first 4 and last 7, as key 10 lies past
  // the end. The test below keeps page + 1 from overflowing.
  ASInt32 next = -1;
  if (page < std::numeric_limits<ASInt32>::max()) PDPageLabelTreeFind(tree, page + 1, &next, false);
  *last = next > 0 && next <= count ? next - 1 : count - 1;
  return label;
}

// Keeps the tree minimal: a following range that now merely continues this label goes, and the
// label itself is not stored when it continues the range before. A page outside 0 to count - 1 is
// ignored, so the shifting code may aim past the end.
void SetLabel(PDDoc doc, ASInt32 page, PDPageLabel label, ASInt32 count) {
  if (page < 0 || page >= count) return;
  if (!PDPageLabelIsValid(label)) ASRaise(kASErrBadParm);
  PDNumTree tree = PDDocGetPageLabelTree(doc);
  ASInt32 nextKey = -1;
  PDPageLabel next = PDPageLabelTreeFind(tree, page + 1, &nextKey, false);
  if (nextKey >= 0 && Continues(next, nextKey, label, page)) RemoveKey(doc, tree, nextKey);
  ASInt32 prevKey = -1;
  PDPageLabel prev = PDPageLabelTreeFind(tree, page > 0 ? page - 1 : 0, &prevKey, true);
  if (prevKey < 0) {
    // No range starts earlier, so the pages before count as plain decimal from 1. Unless the label
    // continues that, key 0 is written too, since a PDF label tree has to cover page 0.
    PDPageLabel plain = MakeLabel(doc, Atom("D"), nullptr, 0, 1);
    if (Continues(label, page, plain, 0)) {
      // An older range at the page would otherwise outlive the plain numbering it gives way to.
      RemoveKey(doc, tree, page);
    } else {
      if (page != 0) PutKey(doc, tree, 0, plain);
      PutKey(doc, tree, page, label);
    }
  } else if (Continues(label, page, prev, prevKey)) {
    if (page != prevKey) RemoveKey(doc, tree, page);
  } else {
    PutKey(doc, tree, page, label);
  }
  PDDocStorePageLabelTree(doc, tree);
  Notify_DocDidChangePageLabels(doc, page, nextKey >= 0 ? nextKey : count - 1);
}

// Lets the page continue the range before it: SetLabel gets that range's label renumbered for the
// page and drops the key. With start 1 at key 0, page 4 gets start 5.
void RemoveLabel(PDDoc doc, ASInt32 page, ASInt32 count) {
  PDNumTree tree = PDDocGetPageLabelTree(doc);
  if (CosObjGetType(tree) != CosDict || page < 0 || page >= count) return;
  ASInt32 prevKey = -1;
  PDPageLabel prev = CosNewNull();
  if (page > 0) prev = PDPageLabelTreeFind(tree, page - 1, &prevKey, true);
  if (prevKey >= 0)
    SetLabel(doc, page,
             WithStart(doc, prev, static_cast<ASInt64>(PDPageLabelGetStart(prev)) + page - prevKey),
             count);
  else
    SetLabel(doc, page, MakeLabel(doc, Atom("D"), nullptr, 0, 1), count);
}

// Ranges after `after` move up by `count` pages, reading the tree over `pages` pages.
void ShiftUp(PDDoc doc, ASInt32 after, ASInt32 count, ASInt32 pages) {
  if (!PDDocHasPageLabels(doc)) return;
  // Works from the last range down, so a range lands where those above have already moved away.
  // Inserting 2 pages after page 3 puts key 4 at 6, then clears 4.
  for (ASInt32 c = pages - 1; c >= 0;) {
    ASInt32 first = -1, last = -1;
    PDPageLabel label = RangeOf(PDDocGetPageLabelTree(doc), c, pages, &first, &last);
    if (first < 0) break;
    // A range at key 0 stays even when pages go in front, so the new pages take its label.
    if (first > (after > 0 ? after : 0)) {
      PDPageLabel moved = WithStart(doc, label, PDPageLabelGetStart(label));
      SetLabel(doc, ToInt32(static_cast<ASInt64>(first) + count), moved, pages);
      RemoveLabel(doc, first, pages);
    }
    c = first - 1;
  }
}

}  // namespace

// Useful means saying more than a document without labels would. A tree with Kids counts as useful
// unread. An error while reading answers false, and PDDocStorePageLabelTree then drops the entry
// from the catalog.
ASBool PDPageLabelTreeIsUseful(PDNumTree tree) {
  ASBool useful = false;
  ASErrorCode error = ASCatchToCode([&] {
    if (CosObjGetType(tree) != CosDict) return;
    if (CosDictKnown(tree, Atom("Kids"))) {
      useful = true;
      return;
    }
    CosObj nums = CosDictGet(tree, Atom("Nums"));
    if (CosObjGetType(nums) != CosArray) return;
    if (CosArrayLength(nums) > 2) {
      useful = true;
      return;
    }
    if (CosArrayLength(nums) < 2 || CosIntegerValue(CosArrayGet(nums, 0)) != 0) return;
    PDPageLabel label = CosArrayGet(nums, 1);
    ASInt32 length = 0;
    PDPageLabelGetPrefix(label, &length);
    useful =
        PDPageLabelGetStart(label) != 1 || PDPageLabelGetStyle(label) != Atom("D") || length != 0;
  });
  return error == 0 && useful;
}

void PDDocStorePageLabelTree(PDDoc doc, PDNumTree tree) {
  CosObj catalog = Catalog(doc);
  if (PDPageLabelTreeIsUseful(tree)) {
    if (!(CosDictGet(catalog, Atom("PageLabels")) == tree))
      CosDictPut(catalog, Atom("PageLabels"), tree);
  } else if (CosDictKnown(catalog, Atom("PageLabels"))) {
    CosDictRemove(catalog, Atom("PageLabels"));
  }
}

void PDDocNormalizePageLabels(PDDoc doc) {
  ASCatchToCode([&] {
    if (!PDDocHasPageLabels(doc)) return;
    PDNumTree tree = PDDocGetPageLabelTree(doc);
    if (PDPageLabelTreeIsUseful(tree)) return;
    PDDocStorePageLabelTree(doc, tree);
    Notify_DocDidChangePageLabels(doc, 0, PDDocGetNumPages(doc) - 1);
  });
}

// A negative page is ignored before the label is looked at; a page past the end is ignored only
// after an invalid label has raised.
void PDDocSetPageLabel(PDDoc doc, ASInt32 page, PDPageLabel label) {
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify);
  if (page < 0) return;
  if (!PDPageLabelIsValid(label)) ASRaise(kASErrBadParm);
  SetLabel(doc, page, label, PDDocGetNumPages(doc));
}

void PDDocRemovePageLabel(PDDoc doc, ASInt32 page) {
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify);
  RemoveLabel(doc, page, PDDocGetNumPages(doc));
}

// With `rebase` the label is what a range starting at this very page would need: a range at 4 with
// start 1 gives page 7 the start 1 + 3 = 4.
PDPageLabel PDDocGetPageLabelRebased(PDDoc doc, ASInt32 page, ASBool rebase) {
  ASInt32 first = -1, last = -1;
  PDPageLabel label = PDDocGetPageLabel(doc, page, &first, &last);
  if (first < 0) return CosNewNull();
  ASInt64 start = PDPageLabelGetStart(label);
  if (rebase) start += page - first;
  return WithStart(doc, label, start);
}

void PDDocShiftPageLabels(PDDoc doc, PDPageLabelShiftMode mode, ASInt32 first, ASInt32 count) {
  if (!PDDocHasPageLabels(doc) || count <= 0 || first < 0) return;
  ASInt64 pages64 = PDDocGetNumPages(doc);
  // The deleted pages have already left the document but the tree still numbers them, so their
  // count is put back to read it.
  if (mode == kPDLabelShiftDelete) pages64 += count;
  ASInt32 pages = ToInt32(pages64);
  ASInt32 spanLast = ToInt32(static_cast<ASInt64>(first) + count - 1);
  for (ASInt32 c = first; c < pages;) {
    ASInt32 e = -1, l = -1;
    PDPageLabel label = RangeOf(PDDocGetPageLabelTree(doc), c, pages, &e, &l);
    if (e < 0) break;
    if (e >= first && l <= spanLast) {
      RemoveLabel(doc, e, pages);
    } else if (e > spanLast) {
      SetLabel(doc, e - count, WithStart(doc, label, PDPageLabelGetStart(label)), pages);
      RemoveLabel(doc, e, pages);
    } else if (e >= first) {
      // The range begins in the span and outlasts it. Taking pages 2 to 4 out of a range at 3 with
      // start 5 gives 5 + 5 - 3 = 7 at key 2; a start of 1 stays 1.
      ASInt64 start = PDPageLabelGetStart(label);
      // The first page after the span keeps the number it had.
      if (PDPageLabelGetStyle(label) != Atom("None") && start != 1)
        start += static_cast<ASInt64>(spanLast) + 1 - e;
      SetLabel(doc, first, WithStart(doc, label, start), pages);
      if (e != first) RemoveLabel(doc, e, pages);
    }
    // A damaged tree could give an end before c and send the walk round for ever.
    if (l < c) break;
    c = l + 1;
  }
}

void PDDocTrimPageLabels(PDDoc doc) {
  ASInt32 count = PDDocGetNumPages(doc);
  PDNumTree tree = PDDocGetPageLabelTree(doc);
  for (;;) {
    ASInt32 key = -1;
    PDPageLabelTreeFind(tree, std::numeric_limits<ASInt32>::max(), &key, true);
    // A damaged tree may show a key that its removal cannot reach.
    if (key < 0 || key < count || !RemoveKey(doc, tree, key)) break;
  }
  PDDocStorePageLabelTree(doc, tree);
}

// To be called once the pages are gone, as the shift adds `count` back to the page count it reads.
void PDDocPageLabelsPagesDeleted(PDDoc doc, ASInt32 first, ASInt32 count) {
  PDDocNormalizePageLabels(doc);
  PDDocShiftPageLabels(doc, kPDLabelShiftDelete, first, count);
  if (PDDocHasPageLabels(doc)) PDDocTrimPageLabels(doc);
}

// To be called once the pages are in the document: with the old count SetLabel would ignore ranges
// pushed past the old end.
void PDDocPageLabelsPagesInserted(PDDoc doc, ASInt32 after, ASInt32 count) {
  if (count <= 0) return;
  ShiftUp(doc, after, count, PDDocGetNumPages(doc));
}

// `page` and `after` are numbered as before the move. The gap is closed, then opened at the new
// place, where the page joins a neighbouring range of equal style and prefix or gets its own.
void PDDocPageLabelsPageMoved(PDDoc doc, ASInt32 page, ASInt32 after) {
  PDDocNormalizePageLabels(doc);
  ASInt32 pages = PDDocGetNumPages(doc);
  if (page < 0 || page >= pages || after < -1 || after >= pages) return;
  if (page == after || page == after + 1 || !PDDocHasPageLabels(doc)) return;
  PDPageLabel moved = PDDocGetPageLabelRebased(doc, page, true);
  PDDocShiftPageLabels(doc, kPDLabelShiftMove, page, 1);
  // With page 2 taken out, the old page 5 is page 4.
  if (page < after) --after;
  PDPageLabel before = PDDocGetPageLabelRebased(doc, after, true);
  PDPageLabel following = PDDocGetPageLabelRebased(doc, after + 1, true);
  if (PDPageLabelIsValid(moved) && PDPageLabelIsValid(before) &&
      SameStyleAndPrefix(moved, before)) {
    ShiftUp(doc, after, 1, pages);
    return;
  }
  if (PDPageLabelIsValid(moved) && PDPageLabelIsValid(following) &&
      SameStyleAndPrefix(moved, following)) {
    // The range at after + 1 stays put, so the moved page becomes its first. A start of 5 becomes
    // 4, which leaves the page behind it at 5.
    ShiftUp(doc, after + 1, 1, pages);
    ASInt32 start = PDPageLabelGetStart(following);
    if (PDPageLabelGetStyle(following) != Atom("None") && start != 1)
      SetLabel(doc, after + 1, WithStart(doc, following, start - 1), pages);
    return;
  }
  ShiftUp(doc, after, 1, pages);
  if (PDPageLabelIsValid(moved)) SetLabel(doc, after + 1, moved, pages);
  // When the page splits a range, the rest of that range needs a key of its own to keep its
  // numbers.
  if (PDPageLabelIsValid(following)) SetLabel(doc, after + 2, following, pages);
  PDDocTrimPageLabels(doc);
}
