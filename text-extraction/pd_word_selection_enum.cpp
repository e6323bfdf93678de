// Enumerating a selection chain: the quads of the selected characters and the selected text with
// its word and line separators.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/text/as_text.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_selection_private.h"

namespace {

// Walks a selection chain page by page and hands a client procedure either quads or runs of text.
// Both public walks take one finder from the head selection and use it for the whole chain. On
// each page the range ends are resolved first, then the page's words are held in a list while the
// ranges are read. Quads go out range by range, while text first marks the selected characters and
// then goes through the marked words once. TextWalk carries style and line-end state from page to
// page.
PDWordSelectionRange RangeOf(PDWordSelection s, ASUns32 i) {
  return *static_cast<PDWordSelectionRange*>(ASArrayAt(s->ranges, i));
}

ASInt32 PageOf(PDWordSelection s) { return PDDocGetPageNumFromCosObj(s->page); }

// A procedure answering 0 unwinds the walk with this code, which never reaches the caller.
constexpr ASErrorCode kStopped = static_cast<ASErrorCode>(-1);

template <class Body>
void RunStoppable(Body&& body) {
  const ASErrorCode code = ASCatchToCode(body);
  if (code && code != kStopped) ASRaise(code);
}

// ---- Quads ------------------------------------------------------------------------------------

void Exchange(ASFixedQuad* q) {
  // Swapping both diagonals turns the quad by half a turn: it covers the same area, but the corner
  // named top left is now the former bottom right.
  std::swap(q->tl, q->br);
  std::swap(q->tr, q->bl);
}

// Not every character need have a quad, so the search goes on towards the word's start. An empty
// word, or one without any character quad, gives false.
bool LastCharQuad(PDWord w, ASFixedQuad* q) {
  for (ASInt32 i = PDWordGetLength(w) - 1; i >= 0; --i)
    if (PDWordGetCharQuad(w, i, q)) return true;
  return false;
}
bool FirstCharQuad(PDWord w, ASFixedQuad* q) {
  const ASInt32 n = PDWordGetLength(w);
  for (ASInt32 i = 0; i < n; ++i)
    if (PDWordGetCharQuad(w, i, q)) return true;
  return false;
}

// The lowest fixed value has no positive counterpart, so it saturates to 0x7FFFFFFF instead of
// overflowing on negation.
ASFixed Abs(ASFixed v) { return v < 0 ? (v == static_cast<ASFixed>(0x80000000u) ? 0x7FFFFFFF : -v) : v; }
ASFixed Dist(ASFixed a, ASFixed b) {
  // The difference of two 32-bit values may need 33 bits, so it is taken in 64 bits and then
  // clamped to the largest fixed value.
  const ASInt64 d = std::llabs(static_cast<ASInt64>(a) - b);
  return static_cast<ASFixed>(std::min<ASInt64>(d, 0x7FFFFFFF));
}

// The quad covering the gap after word w (index), toward the next word of the list.
bool GapQuad(const WXEHeldWordList& list, ASInt32 index, ASFixedQuad* gap) {
  PDWord w = list.at(index);
  // Flag 0x800 decides here whether a word has a gap after it, as it decides on a space in the
  // separator functions below.
  if (!w || !(PDWordGetFlags(w) & 0x800)) return false;
  ASFixedQuad q;
  if (!LastCharQuad(w, &q)) return false;
  PDWord next = list.at(index + 1);
  ASFixedQuad r;
  // A collapsed gap has no width: both its sides are the trailing edge of the word's last
  // character. That is the answer when there is no next quad to reach to, or when the word carries
  // 0x8000 in either flag word.
  bool collapse = !next || !FirstCharQuad(next, &r) || (PDWordGetFlags(w) & 0x8000) ||
                  (PDWordGetFlags2(w) & 0x8000);
  if (!collapse) {
    // The length of the trailing edge limits how far a gap may reach. With an edge of 12, a next
    // word 10 away stays within it (100 against 144) and the gap is spanned, while one 15 away
    // (225) collapses it.
    const ASFixed l = Abs(q.tr.h - q.br.h) + Abs(q.tr.v - q.br.v);
    const ASFixed dh = Dist(q.tr.h, r.tl.h), dv = Dist(q.tr.v, r.tl.v);
    const ASFixed l2 = ASFixedMul(l, l);
    collapse = ASFixedMul(dh, dh) > l2 || ASFixedMul(dv, dv) > l2;
  }
  if (collapse) {
    *gap = {q.tr, q.tr, q.br, q.br};
  } else {
    *gap = {q.tr, r.tl, q.br, r.bl};
  }
  return true;
}

// The quad comes by value, so a client that writes to it changes nothing in the walk.
void Hand(PDWordSelectionQuadProc proc, void* data, ASFixedQuad q) {
  if (!proc(data, 0, &q)) ASRaise(kStopped);
}

void QuadsOfPage(PDWordSelection s, PDWordFinder finder, PDWordSelectionQuadProc proc,
                 void* data) {
  WXESelectionResolveEnds(s);
  WXEHeldWordList list(finder, PageOf(s));
  for (ASUns32 i = 0; i < s->ranges->count; ++i) {
    const PDWordSelectionRange r = RangeOf(s, i);
    ASFixedQuad gap;
    PDWord first = list.at(r.firstWord);
    // A range may start behind the last character of its first word, such as startChar 5 in a word
    // of length 5. No character of that word is selected then, only the gap after it.
    if (first && r.startChar > 0 && r.startChar == PDWordGetLength(first) &&
        GapQuad(list, r.firstWord, &gap))
      Hand(proc, data, gap);
    WXERangeForEachWord(r, list, [&](ASInt32, PDWord word, ASInt32 from, ASInt32 to) {
      const bool exchange = (PDWordGetFlagWord(word, 2) & 0xC000) != 0;
      ASFixedQuad q;
      // A word selected whole is reported by its own quads. A partly selected one is reported
      // character by character, skipping characters without a quad.
      if (from == 0 && to >= PDWordGetLength(word)) {
        const ASInt32 n = PDWordGetNumQuads(word);
        for (ASInt32 k = 0; k < n; ++k) {
          if (!PDWordGetNthQuad(word, static_cast<ASInt16>(k), &q)) continue;
          if (exchange) Exchange(&q);
          Hand(proc, data, q);
        }
      } else {
        for (ASInt32 c = from; c < to; ++c) {
          if (!PDWordGetCharQuad(word, c, &q)) continue;
          if (exchange) Exchange(&q);
          Hand(proc, data, q);
        }
      }
      return true;
    });
    // With endChars 0 the word endWord is left out, so the selection runs through the gap before
    // it. For firstWord 3 and endWord 6, words 3 to 5 are handed over and then the gap after word
    // 5.
    if (r.endChars <= 0 && r.endWord > 0 && r.endWord <= list.count() &&
        GapQuad(list, r.endWord - 1, &gap))
      Hand(proc, data, gap);
  }
}

// ---- Text -------------------------------------------------------------------------------------

struct Separators {
  // Separators are kept in the finder's encoding and appended before conversion. Explicit lengths
  // are needed because the UTF-16 forms contain zero bytes.
  char space[2];
  ASInt32 spaceLength;
  char lineEnd[4];
  ASInt32 lineEndLength;
};

struct TextWalk {
  PDWordSelectionTextProc proc;
  void* data;
  bool wantUnicode;
  bool finderUnicode;
  ASInt32 level;
  Separators sep;
  // Set when a page's text ends in a character of type 0x40. The line end is then held back until
  // after the first marked word of the following page, so the two parts of the text stay joined.
  bool holdLineEnd = false;
  // The style of the last call.
  PDFontRec* font = nullptr;
  ASFixed textScale = 0;
  PDStyleColorRec colour{};
  // Null or the address of colour above, which the next style overwrites; a client that wants to
  // keep the colour must copy it during the call.
  const void* colourPtr = nullptr;
};

void Call(TextWalk& t, const char* bytes, ASInt32 length) {
  char converted[512];
  if (t.wantUnicode != t.finderUnicode) {
    CoreThreadGlobals* globals = CoreGetThreadGlobals();
    const ASInt32 charSet = globals ? globals->hostScript : 0;
    ASInt32 status = 0;
    if (t.finderUnicode) {
      // The copy gives the units the alignment that a byte buffer does not promise. 260 units are
      // 520 bytes, more than the 262-byte buffer TextOfPage fills.
      ASUns16 units[260];
      std::memcpy(units, bytes, static_cast<size_t>(length));
      length = ASUCS2ToHostEncoding(charSet, units, length & ~1, converted, sizeof converted,
                                    &status);
    } else {
      length = ASHostEncodingToUCS2(charSet, bytes, length, reinterpret_cast<ASUns16*>(converted),
                                    sizeof converted, &status);
    }
    // A negative or too large result must not reach the client as a length.
    length = std::clamp<ASInt32>(length, 0, sizeof converted);
    bytes = converted;
  }
  if (!t.proc(t.data, t.font, t.textScale, t.colourPtr, bytes, length)) ASRaise(kStopped);
}

// Both words written downwards (flag 0x2000): their lines are columns, so the boxes' horizontal
// extents stand where the vertical ones do for horizontal text.
bool Columns(PDWord a, PDWord b) { return (PDWordGetFlags(a) & PDWordGetFlags(b) & 0x2000) != 0; }
ASFixedRect LineFrame(PDWord w, bool columns) {
  const ASFixedRect& r = w->box;
  return columns ? ASFixedRect{r.bottom, r.right, r.top, r.left} : r;
}

// Two words share a line when the middle of the shorter one lies within the taller one's extent.
// Against a word from 700 to 712, a raised one from 708 to 714 has its middle at 711 and shares
// the line; one from 680 to 692, with 686, does not. The 64-bit sums cannot overflow.
bool DifferentLines(PDWord a, PDWord b) {
  const bool columns = Columns(a, b);
  const ASFixedRect ra = LineFrame(a, columns);
  const ASFixedRect rb = LineFrame(b, columns);
  const ASInt64 ha = static_cast<ASInt64>(ra.top) - ra.bottom;
  const ASInt64 hb = static_cast<ASInt64>(rb.top) - rb.bottom;
  const ASFixedRect& taller = ha >= hb ? ra : rb;
  const ASFixedRect& shorter = ha >= hb ? rb : ra;
  const ASInt64 mid = (static_cast<ASInt64>(shorter.top) + shorter.bottom) / 2;
  return mid < taller.bottom || mid > taller.top;
}

enum class Sep { kNone, kSpace, kLineEnd };

// Here n is the next marked word, which need not be the neighbour of w. The order of the tests
// matters: the 0x8000 line end comes first unless flags2 has 0x200, then skipped words, then
// geometry, and last the plain 0x800 flag.
Sep SeparatorLevel34(PDWord w, PDWord n) {
  const ASUns16 flags = PDWordGetFlags(w), flags2 = PDWordGetFlags2(w);
  if ((flags & 0x8000) && !(flags2 & 0x200)) return Sep::kLineEnd;
  // Unselected words lie between the two, so the flags of w say nothing about n. Position decides,
  // and the parts are separated by a space at least.
  if (n->wordNumber != w->wordNumber + 1) return DifferentLines(w, n) ? Sep::kLineEnd : Sep::kSpace;
  if (flags2 & 0x200) {
    if (DifferentLines(w, n)) return Sep::kLineEnd;
    if (flags & 0x800) return Sep::kSpace;
    ASFixedQuad q, r;
    ASFixedRect a{}, b{};
    // Without flag 0x800 the two words are joined only if the boxes of their facing characters
    // overlap; a missing quad counts as a space.
    if (LastCharQuad(w, &q) && FirstCharQuad(n, &r)) {
      a = {std::min({q.tl.h, q.tr.h, q.bl.h, q.br.h}), std::max({q.tl.v, q.tr.v, q.bl.v, q.br.v}),
           std::max({q.tl.h, q.tr.h, q.bl.h, q.br.h}), std::min({q.tl.v, q.tr.v, q.bl.v, q.br.v})};
      b = {std::min({r.tl.h, r.tr.h, r.bl.h, r.br.h}), std::max({r.tl.v, r.tr.v, r.bl.v, r.br.v}),
           std::max({r.tl.h, r.tr.h, r.bl.h, r.br.h}), std::min({r.tl.v, r.tr.v, r.bl.v, r.br.v})};
      return ASFixedRectsOverlap(&a, &b) ? Sep::kNone : Sep::kSpace;
    }
    return Sep::kSpace;
  }
  return (flags & 0x800) ? Sep::kSpace : Sep::kNone;
}

Sep SeparatorLevel12(PDWord w, PDWord n, bool pageHasType0) {
  const ASUns16 flags = PDWordGetFlags(w);
  const bool columns = Columns(w, n);
  const ASFixedRect wb = LineFrame(w, columns), nb = LineFrame(n, columns);
  const ASFixed hw = Abs(wb.top - wb.bottom), hn = Abs(nb.top - nb.bottom);
  const ASFixed g = std::min(hw, hn);
  const ASFixed d = Dist(nb.bottom, wb.bottom);
  // 0x4000 is a quarter in 16.16 fixed point, so the limit is three quarters of the smaller
  // height. For heights 12 and 10 it is 7.5: bottoms at 700 and 688 are far apart, 700 and 696 are
  // not.
  const bool far = d > g - ASFixedMul(g, 0x4000);
  if (!(flags & 0x200)) {
    // On a page with a Type 0 font, a far word with exactly the same left and right edges does not
    // start a new line.
    if (far && !(pageHasType0 && w->box.left == n->box.left && w->box.right == n->box.right))
      return Sep::kLineEnd;
    return (flags & 0x800) ? Sep::kSpace : Sep::kNone;
  }
  if (flags & 0x8800) return far ? Sep::kLineEnd : Sep::kSpace;
  if (far) return Sep::kLineEnd;
  // A word that sits lower by more than half the height of w gets a space. With height 12 and
  // bottom 700, that is a bottom below 694.
  return static_cast<ASInt64>(nb.bottom) < static_cast<ASInt64>(wb.bottom) - ASFixedMul(hw, 0x8000)
             ? Sep::kSpace
             : Sep::kNone;
}

// Returns the type of the last byte of the page's last marked word (0 when none).
ASUns16 TextOfPage(TextWalk& t, PDWordSelection s, PDWordFinder finder) {
  WXESelectionResolveEnds(s);
  WXEHeldWordList list(finder, PageOf(s), true);
  // Marking characters first makes overlapping ranges give their text once, in the order of the
  // word list.
  WXECharMarks marks(list.count());
  marks.MarkRanges(s, list);
  std::vector<ASInt32> marked;
  for (ASInt32 w = 0; w < marks.wordCount(); ++w)
    if (marks.IsMarked(w)) marked.push_back(w);
  bool type0Known = false, type0 = false;
  ASUns16 lastType = 0;
  // Room for 256 bytes of word text and a separator, the longest of which is 4 bytes.
  char bytes[256 + 6];
  ASUns16 types[256 + 6];
  char out[256 + 6];
  for (size_t k = 0; k < marked.size(); ++k) {
    const ASInt32 index = marked[k];
    PDWord w = list.at(index);
    if (!w) continue;
    const ASInt32 length = PDWordGetLength(w);
    for (ASInt32 i = 0; i < length; ++i) {
      bytes[i] = static_cast<char>(w->charInfo[i].byte);
      types[i] = w->charInfo[i].type;
    }
    if (length > 0) lastType = types[length - 1];
    const bool whole = marks.IsWhole(index);
    // Style starts (even on a UTF-16 finder, so no unit is split).
    std::vector<std::pair<PDWordStyleRunRec*, ASInt32>> nodes;
    // The first node lives in the finder and is rewritten by the next PDWordFirstStyle call, so
    // the nodes have to be used up before the next word is reached.
    for (PDWordStyleRunRec* node = PDWordFirstStyle(finder, w); node; node = node->next) {
      ASInt32 start = node->charIndex;
      if (t.finderUnicode && (start & 1)) --start;
      nodes.emplace_back(node, std::clamp(start, 0, length));
      if (nodes.size() > 256) break;
    }
    // A word without styles still needs one run, or its text would be lost. The null node leaves
    // the last style in force.
    if (nodes.empty()) nodes.emplace_back(nullptr, 0);
    std::vector<bool> kept(static_cast<size_t>(length), false);
    for (size_t j = 0; j < nodes.size(); ++j) {
      const ASInt32 from = nodes[j].second;
      // A run ends where the next one starts. If the starts do not rise, the maximum makes the run
      // empty instead of negative.
      const ASInt32 to = j + 1 < nodes.size() ? std::max(nodes[j + 1].second, from) : length;
      ASInt32 n = 0;
      for (ASInt32 i = from; i < to; ++i) {
        if (types[i] & 0x40) continue;
        bool keep = whole || marks.CharMarked(index, i);
        // Bytes that share a content offset with a kept predecessor and have almost no advance
        // belong to the same content character, so a partial selection takes them along.
        if (!keep && i > 0 && w->charInfo[i].advance <= 1 && w->charInfo[i].advance >= 0 &&
            kept[i - 1] &&
            PDWordGetCharContentOffset(w, i, nullptr, nullptr) ==
                PDWordGetCharContentOffset(w, i - 1, nullptr, nullptr))
          keep = true;
        if (!keep) continue;
        kept[i] = true;
        out[n++] = bytes[i];
      }
      // The separator goes out with the word's last run. The page's last marked word gets none
      // here, since EnumText supplies the line end between pages.
      if (j + 1 == nodes.size() && k + 1 < marked.size()) {
        Sep sep = Sep::kNone;
        if (t.holdLineEnd) {
          sep = Sep::kLineEnd;
          t.holdLineEnd = false;
        } else if (PDWord next = list.at(marked[k + 1]); next && t.level >= 3) {
          // Levels 3 and up compare with the next marked word; lower levels compare with the next
          // word of the page, whether selected or not.
          sep = SeparatorLevel34(w, next);
        } else if (PDWord after = list.at(index + 1); after) {
          if (!type0Known) {
            PDPageRef page(s->doc, PageOf(s));
            type0 = PDPageHasType0Font(page.Get());
            type0Known = true;
          }
          sep = SeparatorLevel12(w, after, type0);
        }
        if (sep == Sep::kSpace) {
          std::memcpy(out + n, t.sep.space, static_cast<size_t>(t.sep.spaceLength));
          n += t.sep.spaceLength;
        } else if (sep == Sep::kLineEnd) {
          std::memcpy(out + n, t.sep.lineEnd, static_cast<size_t>(t.sep.lineEndLength));
          n += t.sep.lineEndLength;
        }
      }
      if (n == 0) continue;
      if (PDWordStyleRunRec* node = nodes[j].first) {
        t.font = PDStyleGetFont(node);
        t.textScale = PDStyleGetTextScale(node);
        t.colourPtr = PDStyleGetColor(node, &t.colour) ? &t.colour : nullptr;
      }
      Call(t, out, n);
    }
  }
  return lastType;
}

void EnumText(PDWordSelection s, PDWordSelectionTextProc proc, void* data, bool wantUnicode) {
  if (!proc) ASRaise(kASErrBadParm);
  if (!s) return;
  // Level 3 holds when there is no finder or its version is 0; otherwise the version is a 1-based
  // index into the finder's table.
  TextWalk t{proc, data, wantUnicode, s->unicode != 0, 3, {}};
  PDWordFinder finder = WXESelectionFinder(s->doc, t.finderUnicode, static_cast<ASInt16>(s->version));
  if (finder && finder->version >= 1) t.level = finder->versionTable[finder->version - 1].level;
  if (t.finderUnicode)
    t.sep = {{0, ' '}, 2, {0, '\r', 0, '\n'}, 4};
  else
    t.sep = {{' ', 0}, 1, {'\n', 0, 0, 0}, 1};
  RunStoppable([&] {
    for (PDWordSelection sel = s; sel; sel = sel->next) {
      const ASUns16 lastType = TextOfPage(t, sel, finder);
      if (sel->chainEnd || !sel->next) break;
      if (lastType & 0x40)
        t.holdLineEnd = true;
      else
        Call(t, t.sep.lineEnd, t.sep.lineEndLength);
    }
  });
}

}  // namespace

void PDWordSelectionEnumQuads(PDWordSelection s, PDWordSelectionQuadProc proc, void* data) {
  // Checked ahead of the selection, so a null procedure raises even when there is nothing to walk.
  if (!proc) ASRaise(kASErrBadParm);
  if (!s) return;
  PDWordFinder finder = WXESelectionFinder(s->doc, s->unicode != 0, static_cast<ASInt16>(s->version));
  RunStoppable([&] {
    for (PDWordSelection sel = s; sel; sel = sel->next) {
      QuadsOfPage(sel, finder, proc, data);
      if (sel->chainEnd) break;
    }
  });
}

void PDWordSelectionEnumTextUCS2(PDWordSelection s, PDWordSelectionTextProc proc, void* data) {
  EnumText(s, proc, data, true);
}

void PDWordSelectionEnumTextHost(PDWordSelection s, PDWordSelectionTextProc proc, void* data) {
  EnumText(s, proc, data, false);
}
