// What the selection's makers, box, quads and text share: the held word list, the ranges walk
// and the character mark table. Only this module includes it.
#pragma once

#include <vector>

#include "support/core/as_containers.h"
#include "text-extraction/pd_word_selection.h"
#include "text-extraction/wxe_finder_private.h"

// A page's visible word list, held from construction to destruction. A null finder holds nothing
// (count 0).
class WXEHeldWordList {
 public:
  WXEHeldWordList(PDWordFinder finder, ASInt32 pageNum, bool contentOrder = false);
  ~WXEHeldWordList();
  WXEHeldWordList(const WXEHeldWordList&) = delete;
  WXEHeldWordList& operator=(const WXEHeldWordList&) = delete;
  ASInt32 count() const { return count_; }
  PDWordFinder finder() const { return finder_; }
  // Null outside the list.
  PDWord at(ASInt32 index) const;

 private:
  PDWordFinder finder_;
  ASInt32 page_;
  ASInt32 count_ = 0;
  bool held_ = false;
};

// The shared finder a selection's indexes refer to: UTF-16 or 8-bit, of the version.
PDWordFinder WXESelectionFinder(PDDoc doc, bool unicode, ASInt16 version);
// A new empty selection of page pageNum (0x40000002 without memory).
PDWordSelection WXESelectionMake(PDDoc doc, ASInt32 pageNum, bool unicode, ASInt16 version);
// Replaces open end words by the page's word count (once per range).
void WXESelectionResolveEnds(PDWordSelection selection);
// The bytes of word w selected by the range: [*from, *to); false when none.
bool WXERangeWordChars(const PDWordSelectionRange& range, ASInt32 w, PDWord word, ASInt32* from,
                       ASInt32* to);
// Calls visit(index, word, from, to) for every selected word of the range within the list.
template <class Visit>
void WXERangeForEachWord(const PDWordSelectionRange& range, const WXEHeldWordList& list,
                         Visit&& visit) {
  const ASInt32 first = range.firstWord < 0 ? 0 : range.firstWord;
  ASInt32 last = range.endWord >= list.count() ? list.count() - 1 : range.endWord;
  for (ASInt32 w = first; w <= last; ++w) {
    PDWord word = list.at(w);
    ASInt32 from = 0, to = 0;
    if (!word || !WXERangeWordChars(range, w, word, &from, &to)) continue;
    if (!visit(w, word, from, to)) return;
  }
}

// Marks of selected characters per word of a page: none, the whole word, or one 16-bit mark per
// output byte kept in a segmented store.
class WXECharMarks {
 public:
  explicit WXECharMarks(ASInt32 wordCount);
  ~WXECharMarks();
  WXECharMarks(const WXECharMarks&) = delete;
  WXECharMarks& operator=(const WXECharMarks&) = delete;
  void MarkWhole(ASInt32 w);
  // Bytes from..to-1 of a word of length bytes.
  void MarkChars(ASInt32 w, ASInt32 length, ASInt32 from, ASInt32 to);
  bool IsWhole(ASInt32 w) const { return slots_[w] == kWhole; }
  bool IsMarked(ASInt32 w) const { return slots_[w] != kEmpty; }
  bool CharMarked(ASInt32 w, ASInt32 index) const;
  ASInt32 wordCount() const { return static_cast<ASInt32>(slots_.size()); }
  ASInt32 markedWords() const { return marked_; }
  // Marks the ranges of a selection over the list.
  void MarkRanges(PDWordSelection selection, const WXEHeldWordList& list);

 private:
  static constexpr ASUns32 kEmpty = 0;
  static constexpr ASUns32 kWhole = 0xFFFFFFFF;
  ASUns16* Array(ASInt32 w) const;
  std::vector<ASUns32> slots_;  // ASSegRef + 1 of the mark array, or kEmpty / kWhole
  std::vector<ASUns16> lengths_;
  ASSegStore* store_;
  ASInt32 marked_ = 0;
};

// Widens box to the bounding box of the quad's corners.
void WXEQuadAddToBox(const ASFixedQuad& quad, ASFixedRect* box);
