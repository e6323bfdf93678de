// Words of given text, the word collector, selections from words and content offsets, and the
// region list of the word builder.
#include <algorithm>
#include <cstring>
#include <vector>

#include "document/pd_page.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_collector.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Turns runs of text into words for a callback, turns words or content offsets into page
// selections, and keeps the list of page regions. Text is made into a run, admitted to a word
// finder, then built into words by EmitWords, which hands over one at a time. A collector wraps a
// finder of its own, so text added in several calls can share a line until a hint ends it.
// Selections gather content offsets in a RangeList, which joins touching spans before the
// selection is made.
constexpr ASInt32 kChunkBytes = 1000;
constexpr ASInt32 kWordBytes = 256;

// The version counts from 1 into versionTable; a version below 1 gives level 0, which fails the
// test in PDWordFinderWordsOfText.
ASInt32 Level(PDWordFinder f) {
  return f->version >= 1 ? f->versionTable[f->version - 1].level : 0;
}

// Builds the line's words and hands each to emit (true to go on); 1 when none was built, else
// emit's last answer.
template <class Emit>
ASUns16 EmitWords(PDWordFinder f, ASBool final, Emit&& emit) {
  ASUns16 result = 1;
  // The same stack arrays serve each word, and the word's lists are freed after emit, so emit must
  // copy whatever it wants to keep.
  PDWordCharInfo info[kWordBytes];
  ASUns16 offsets[kWordBytes];
  ASUns8 codeLengths[kWordBytes];
  for (;;) {
    PDWordRec word{};
    if (!WXEWordBuild(f, &word, info, offsets, codeLengths, kWordBytes, final)) break;
    ASUns16 answer = 0;
    // The error is held back so that the word's lists are freed before it goes on to the caller.
    const ASErrorCode code = ASCatchToCode([&] { answer = emit(&word) ? 1 : 0; });
    WXEWordFreeLists(&word);
    if (code) ASRaise(code);
    result = answer;
    if (!answer) break;
  }
  return result;
}

// A chunk of at most kChunkBytes that does not end between the halves of a surrogate pair.
ASInt32 ChunkBytes(const ASUns16* text, ASInt32 remaining) {
  if (remaining <= kChunkBytes) return remaining;
  ASInt32 n = kChunkBytes;
  // For a full chunk this is unit 499. A high surrogate there has its other half in the next
  // chunk, so the chunk shrinks to 998 bytes and the pair stays whole.
  const ASUns16 last = text[n / 2 - 1];
  if (last >= 0xD800 && last <= 0xDBFF) n -= 2;
  return n;
}

// Content-offset spans, merged as they are added.
class RangeList {
 public:
  // Both ends are inclusive, and a range whose last is below its first is ignored.
  void Add(ASInt32 first, ASInt32 last) {
    if (last < first) return;
    // Searches from the newest span, which is the one that consecutive words usually extend.
    for (size_t i = spans_.size(); i-- > 0;) {
      ASInt32& g = spans_[i].first;
      ASInt32& h = spans_[i].last;
      // Adjacent spans count as touching: 10..14 and 15..20 become 10..20, while 16..20 would stay
      // apart.
      if (h + 1 >= first && last >= g - 1) {
        g = std::min(g, first);
        h = std::max(h, last);
        return;
      }
    }
    spans_.push_back({first, last});
  }
  // Converts inclusive ends to a start and a length, so 10..20 becomes 10 and 11, clamped to the
  // 16-bit fields.
  std::vector<PDWordSelectionSpan> Spans() const {
    std::vector<PDWordSelectionSpan> out;
    for (const Span& s : spans_)
      out.push_back({static_cast<ASUns16>(std::clamp(s.first, 0, 0xFFFF)),
                     static_cast<ASUns16>(std::clamp(s.last - s.first + 1, 1, 0xFFFF))});
    return out;
  }
  bool empty() const { return spans_.empty(); }

 private:
  struct Span {
    ASInt32 first;
    ASInt32 last;
  };
  std::vector<Span> spans_;
};

// Carries a collector callback through the single client pointer of the finder's callback.
struct Forward {
  PDWordCollector collector;
  PDWordCollectorProc proc;
  void* clientData;
};

ASUns16 CollectorEmit(PDWordCollector c, PDWord word) {
  // The two spare bytes hold a terminator wide enough for UTF-16. The text lasts only for the
  // callback.
  char text[kWordBytes + 2];
  const ASInt32 length = word->length;
  for (ASInt32 i = 0; i < length; ++i) text[i] = static_cast<char>(word->charInfo[i].byte);
  text[length] = 0;
  text[length + 1] = 0;
  return c->proc(c, text, length, word, c->clientData);
}

ASUns16 AdmitAndEmit(PDWordCollector c, WXERunRec* run, const PDWordAccessControl* hint) {
  PDWordFinder f = c->finder;
  // A null run adds nothing, but words already waiting on the line can still be emitted below.
  if (run) WXERunAdmit(f, run);
  // Break kind 4 ends the line: the builder is told that no more text follows, and the line state
  // is cleared afterwards. Otherwise the state stays for the next call.
  const bool final = hint && hint->breakKind == 4;
  const ASUns16 result =
      EmitWords(f, final, [&](PDWord word) { return CollectorEmit(c, word) != 0; });
  if (final) PDWordFinderClearLineState(f);
  return result;
}

}  // namespace

// ---- Words of given text ----------------------------------------------------------------------

ASUns16 PDWordFinderWordsOfText(PDWordFinder f, const ASUns16* text, ASInt32 length,
                                ASInt32 firstOffset, PDWordFinderWordProc proc, void* clientData) {
  if (!f || !proc || Level(f) < 3) ASRaise(kASErrBadParm);
  if (!text || length <= 0) return 1;
  // A held word list would be freed by the next step, so a finder in use is refused with 0.
  if (f->useCount != 0) return 0;
  if (f->cachedPage != -1 || f->words) PDWordFinderFreePageList(f);
  // The finder's own output mode is put back on success and on error, which is why the work below
  // runs inside a catch.
  const ASUns32 savedMode = f->outputMode;
  f->outputMode = kWXEOutputUnicode;
  f->cachedPage = -1;
  f->wordCounter = 0;
  ASUns16 result = 1;
  const ASErrorCode code = ASCatchToCode([&] {
    // Text left on the line from earlier use would otherwise run into the first word.
    PDWordFinderClearLineState(f);
    ASInt32 offset = firstOffset;
    const ASUns16* at = text;
    // Only whole UTF-16 units are read: a length of 7 bytes is taken as 6.
    for (ASInt32 remaining = length & ~1; remaining >= 2;) {
      const ASInt32 chunk = ChunkBytes(at, remaining);
      if (WXERunRec* run = WXERunFromUnicode(f, at, chunk, offset, nullptr)) {
        WXERunAdmit(f, run);
        WXELineHookCall(f, 0, nullptr);
      }
      // The offset moves in bytes and the pointer in two-byte units: a 1000-byte chunk moves them
      // by 1000 and 500. Both move even when no run was made, so later offsets stay right.
      offset += chunk;
      at += chunk / 2;
      remaining -= chunk;
    }
    // Words are built only after the last chunk is admitted, so a word may cross a chunk boundary.
    // The callback gets page -1 because the text belongs to no page.
    result = EmitWords(f, true, [&](PDWord word) { return proc(f, word, -1, clientData) != 0; });
  });
  PDWordFinderClearLineState(f);
  f->outputMode = savedMode;
  if (code) ASRaise(code);
  return result;
}

// ---- The collector ----------------------------------------------------------------------------

PDWordCollector PDWordCollectorNew(PDPage page, ASInt16 version, PDWordCollectorProc proc,
                                   ASUns32 clientValue, ASUns8* status, void* clientData) {
  if (status) *status = kPDWordCollectorMade;
  if (version >= 2) {
    if (status) *status = kPDWordCollectorBadVersion;
    return nullptr;
  }
  if (!proc) {
    if (status) *status = kPDWordCollectorNoProc;
    return nullptr;
  }
  // Zeroed memory leaves finder null, which the cleanup below tests when the finder could not be
  // made.
  auto* c = static_cast<PDWordCollector>(ASCalloc(1, sizeof(PDWordCollectorRec)));
  if (!c) {
    if (status) *status = kPDWordCollectorFailed;
    return nullptr;
  }
  const ASErrorCode code = ASCatchToCode([&] {
    // Raised inside the catch, so a null page ends as a failed status and a null result, not as an
    // error to the caller.
    if (!page) ASRaise(kASErrBadParm);
    c->finder = PDWordFinderNewUnicode(PDPageGetDoc(page), 0, 0x0E, nullptr);
    PDWordFinder f = c->finder;
    f->currentPage = page;
    f->cachedPage = PDPageGetNumber(page);
    PDPageGetCropBox(page, &f->pageBox);
    f->wordCounter = 0;
  });
  if (code) {
    if (c->finder) {
      // The page was only lent to the finder, so it is detached before the finder is disposed of,
      // as in PDWordCollectorDispose.
      c->finder->currentPage = nullptr;
      PDWordFinderDispose(c->finder);
    }
    ASFree(c);
    if (status) *status = kPDWordCollectorFailed;
    return nullptr;
  }
  c->clientValue = clientValue;
  c->proc = proc;
  c->clientData = clientData;
  return c;
}

void PDWordCollectorDispose(PDWordCollector c) {
  if (!c) return;
  if (c->finder) {
    PDWordFinderClearLineState(c->finder);
    c->finder->currentPage = nullptr;
    PDWordFinderDispose(c->finder);
  }
  ASFree(c);
}

ASUns16 PDWordCollectorAddElement(PDWordCollector c, void* element, ASInt32 runIndex,
                                  const ASFixedMatrix* matrix, PDWordAccessControl* hint) {
  if (!c || !c->finder) return 1;
  // This changes the caller's own hint record, and the bit stays set after the call.
  if (hint) hint->flags |= 0x20;
  c->finder->structureMode = 1;
  WXERunRec* run =
      WXERunFromEditText(c->finder, element, runIndex, matrix, hint, 0, nullptr, nullptr);
  return AdmitAndEmit(c, run, hint);
}

ASUns16 PDWordCollectorAddText(PDWordCollector c, ASTextRec* text, ASUns16 plain, void* element,
                               PDWordAccessControl* hint) {
  if (!c || !c->finder) return 1;
  if (hint) hint->flags |= 0x20;
  c->finder->structureMode = 1;
  WXERunRec* run = nullptr;
  if (plain == 1) {
    if (text) {
      // The units are counted up to their terminator and doubled to give bytes, so five units pass
      // as 10.
      const ASUns16* units = ASTextGetUnicode(text);
      if (units) run = WXERunFromUnicode(c->finder, units, 2 * ASUCS2StrLen(units), 0, hint);
    }
  } else {
    (void)element;
    run = WXERunFromText(c->finder, text, nullptr, hint, 0, nullptr);
  }
  // Runs even when no run was made, so a hint with break kind 4 still flushes the waiting words.
  return AdmitAndEmit(c, run, hint);
}

PDWordStyleRunRec* PDWordCollectorGetStyleAt(PDWordCollector c, PDWord word, ASInt32 index) {
  if (!c) return nullptr;
  return PDWordGetStyleAt(c->finder, word, index);
}

ASUns16 PDWordCollectorWordsOfText(PDWordCollector c, const ASUns16* text, ASInt32 length,
                                   ASInt32 firstOffset, PDWordCollectorProc proc,
                                   void* clientData) {
  if (!c || !c->finder) return 0;
  // Can live on the stack because the callback runs only during the call below. The client's
  // procedure gets null text and length 0 here and must read the word itself; without a procedure
  // the first word stops the walk.
  Forward forward{c, proc, clientData};
  return PDWordFinderWordsOfText(
      c->finder, text, length, firstOffset,
      [](PDWordFinder, PDWord word, ASInt32, void* data) -> ASBool {
        auto* fw = static_cast<Forward*>(data);
        return fw->proc ? fw->proc(fw->collector, nullptr, 0, word, fw->clientData) : 0;
      },
      &forward);
}

// ---- Selections from words and offsets --------------------------------------------------------

PDWordSelection PDWordsToSelection(PDPage page, PDWord* words, ASInt32 count) {
  if (!page || !words || count <= 0) ASRaise(kASErrBadParm);
  RangeList list;
  for (ASInt32 i = 0; i < count; ++i) {
    PDWord w = words[i];
    if (!w) continue;
    // Such a word may have gaps between its codes, so each code is added alone and the content
    // between them stays unselected.
    if ((w->flags2 & 0x800) && w->contentOffsets) {
      for (ASInt32 b = 0; b < w->length; ++b) {
        ASInt32 codeLength = 0;
        const ASInt32 at = PDWordGetCharContentOffset(w, b, nullptr, &codeLength);
        // Bytes that continue a code report length 0 and are skipped, since their first byte
        // already added the whole code.
        if (codeLength > 0) list.Add(at, at + codeLength - 1);
      }
    } else {
      ASInt32 first = 0, last = -1;
      PDWordGetContentRange(w, &first, &last);
      list.Add(first, last);
    }
  }
  if (list.empty()) return nullptr;
  const std::vector<PDWordSelectionSpan> spans = list.Spans();
  return PDWordSelectionNewFromCharOffsetsUnicode(page, spans.data(),
                                                  static_cast<ASInt32>(spans.size()));
}

PDWordSelection PDWordSelectionFromOffsets(PDPage page, PDWordFinder finder,
                                           const ASUns16* offsets, ASInt32 count) {
  if (!offsets || count < 1 || !page) return nullptr;
  // Without a finder from the caller, the document's shared one is used; it is not disposed of
  // here.
  if (!finder) finder = PDDocGetSharedUnicodeWordFinder(PDPageGetDoc(page), 0);
  if (!finder) return nullptr;
  const ASInt32 pageNum = PDPageGetNumber(page);
  PDWord first = nullptr;
  ASInt32 n = 0;
  PDWordFinderAcquirePageWords(finder, pageNum, &first, nullptr, nullptr, &n);
  PDWordSelection result = nullptr;
  // Errors are caught so that the acquired page words are released on each path.
  const ASErrorCode code = ASCatchToCode([&] {
    if (n <= 0) return;
    std::vector<PDWord> found;
    found.reserve(static_cast<size_t>(count));
    auto covers = [&](ASInt32 i, ASInt32 offset) {
      PDWord w = PDWordFinderGetWordAt(finder, i);
      return w && PDWordCoversOffset(w, offset);
    };
    // The cursor remembers the last word matched, so ascending offsets move through the list once.
    // At n it means no such word, and the next search starts at word 0.
    ASInt32 cursor = n;  // past the last word
    for (ASInt32 k = 0; k < count; ++k) {
      const ASInt32 offset = offsets[k];
      // Several offsets may fall in one word, which is then pushed again; the repeated ranges
      // merge in RangeList.
      if (cursor < n && covers(cursor, offset)) {
        found.push_back(PDWordFinderGetWordAt(finder, cursor));
        continue;
      }
      bool hit = false;
      for (ASInt32 i = cursor + 1; i < n && !hit; ++i)
        if (covers(i, offset)) {
          found.push_back(PDWordFinderGetWordAt(finder, i));
          cursor = i;
          hit = true;
        }
      if (hit) continue;
      // Reached when neither the cursor's word nor a later one matched, so the words up to the
      // cursor are tried. An offset that no word covers is dropped.
      for (ASInt32 i = 0; i <= std::min(cursor, n - 1); ++i)
        if (covers(i, offset)) {
          found.push_back(PDWordFinderGetWordAt(finder, i));
          break;
        }
      cursor = n;
    }
    if (!found.empty())
      result = PDWordsToSelection(page, found.data(), static_cast<ASInt32>(found.size()));
  });
  // The release is caught too, so that the selection can be destroyed first. An error from the
  // search takes precedence over one from the release.
  const ASErrorCode release =
      ASCatchToCode([&] { PDWordFinderReleasePageWords(finder, pageNum); });
  if (code) {
    PDWordSelectionDestroy(result);
    ASRaise(code);
  }
  if (release) {
    PDWordSelectionDestroy(result);
    ASRaise(release);
  }
  return result;
}

// ---- Regions ----------------------------------------------------------------------------------

void WXERegionClose(PDWordFinder f, ASFixed left, ASFixed top, ASFixed right, ASFixed bottom,
                    ASInt32 count) {
  if (!f || !f->regions) return;
  WXERegionRec region{};
  region.box = {left, top, right, bottom};
  // The first region starts at word 0, so a count of 5 gives words 0..4. It takes orientation 1
  // without being measured.
  if (f->regions->count == 0) {
    region.firstWord = 0;
    region.lastWord = count < 1 ? 0 : count - 1;
    region.orientation = 1;
    ASPtrArrayAddNew(f->regions, &region);
    return;
  }
  auto* last = static_cast<WXERegionRec*>(ASPtrArrayGet(f->regions, f->regions->count - 1));
  // Word numbers go on from the previous region: after 0..4, a count of 3 gives 5..7. With a count
  // of 0 the last word stays 4.
  region.firstWord = last->lastWord + 1;
  region.lastWord = count > 0 ? last->lastWord + count : last->lastWord;
  if (left >= right || bottom >= top) ASFixedRectNormalize(&region.box);
  // Measured in 64 bits, because the difference of two fixed values may not fit in 32.
  const ASInt64 height = static_cast<ASInt64>(region.box.top) - region.box.bottom;
  const ASInt64 width = static_cast<ASInt64>(region.box.right) - region.box.left;
  // 1 means wider than tall; 2 covers the rest, squares included.
  region.orientation = height < width ? 1 : 2;
  // Only the region just before is compared. On a merge its box grows to hold both, and its word
  // range stretches to the new last word.
  if (ASFixedRectsOverlap(&region.box, &last->box) && region.orientation == last->orientation) {
    ASFixedRectUnion(&last->box, &last->box, &region.box);
    last->lastWord = region.lastWord;
    return;
  }
  ASPtrArrayAddNew(f->regions, &region);
}
