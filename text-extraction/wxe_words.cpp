// Word records of versions 3 and 4: the line's glyphs cut into words at the decided breaks, each
// glyph turned into output bytes, the word's box, pieces and style transitions, its map back to
// the page's content bytes, and the words kept on the page stored in the finder's list.
#include <algorithm>
#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Word buffers hold 256 entries, but a word stops at 255 bytes because its length field is one
// byte wide.
constexpr ASInt32 kWordCapacity = 256;
constexpr ASInt32 kMaxWordBytes = 255;

bool Same(const WXEGlyphCursor& a, const WXEGlyphCursor& b) {
  return a.run == b.run && a.index == b.index;
}

// Takes the minimum and maximum over all four corners, so the result is upright and ordered even
// for a rotated quad, where tl need not be the leftmost or highest corner.
ASFixedRect QuadBox(const ASFixedQuad& q) {
  const ASFixedPoint p[4] = {q.tl, q.tr, q.bl, q.br};
  ASFixedRect r{p[0].h, p[0].v, p[0].h, p[0].v};
  for (const ASFixedPoint& c : p) {
    r.left = std::min(r.left, c.h);
    r.right = std::max(r.right, c.h);
    r.bottom = std::min(r.bottom, c.v);
    r.top = std::max(r.top, c.v);
  }
  return r;
}

}  // namespace

// Keeps ranges of content bytes, both ends inclusive. The first node that the new range touches is
// widened: with 10 to 12 stored, adding byte 13 gives 10 to 13, and adding bytes 8 and 9 gives 8
// to 12. Nodes are not joined with each other afterwards, so a reader must accept ranges that
// touch or overlap.
void WXEWordAddMergedRange(PDWordRec* word, ASInt32 first, ASInt32 length) {
  if (length < 1) return;
  const auto a = static_cast<ASUns16>(first);
  // Nodes hold 16-bit offsets, so the inclusive end is capped at 0xFFFF.
  const auto b = static_cast<ASUns16>(std::min(first + length - 1, 0xFFFF));
  for (WXERangeNode* n = word->mergedRanges; n; n = n->next) {
    if (a >= n->first && a <= n->last + 1) {
      n->last = std::max(n->last, b);
      return;
    }
    if (b + 1 >= n->first && b <= n->last) {
      n->first = std::min(n->first, a);
      return;
    }
  }
  // The new node goes to the head, so the list is not in content order.
  auto* node = static_cast<WXERangeNode*>(ASMallocOrRaise(sizeof(WXERangeNode)));
  *node = {a, b, word->mergedRanges};
  word->mergedRanges = node;
}

namespace {

// A piece being built: its box, and whether it is the word's first.
struct Piece {
  ASFixedRect box;
  ASUns16 charIndex;
  bool open = false;
};

// Opens the box with no extent along the baseline: both edges sit at the glyph's origin, and
// ClosePiece later moves the one on the far side. Across the baseline it takes the run's extent,
// sorted first because bottom and top may come in either order. A run without a direction flag
// gets its whole quad's box, which ClosePiece leaves alone.
void StartPiece(Piece& p, const WXERunRec* run, const WXEGlyphRec& g, ASUns16 charIndex) {
  p.open = true;
  p.charIndex = charIndex;
  const ASFixed lo = std::min(run->crossExtent.bottom, run->crossExtent.top);
  const ASFixed hi = std::max(run->crossExtent.bottom, run->crossExtent.top);
  if (run->flags & (kWXERunUp | kWXERunDown)) {
    p.box = {lo, g.y, hi, g.y};
  } else if (run->flags & (kWXERunLeftToRight | kWXERunRightToLeft)) {
    p.box = {g.x, hi, g.x, lo};
  } else {
    p.box = QuadBox(run->quad);
  }
}

// Widens the open piece only across the baseline when the word runs on into another run. The edge
// along the baseline waits for ClosePiece, which takes it from the last glyph.
void GrowPieceCross(Piece& p, const WXERunRec* run) {
  const ASFixed lo = std::min(run->crossExtent.bottom, run->crossExtent.top);
  const ASFixed hi = std::max(run->crossExtent.bottom, run->crossExtent.top);
  if (run->flags & (kWXERunUp | kWXERunDown)) {
    p.box.left = std::min(p.box.left, lo);
    p.box.right = std::max(p.box.right, hi);
  } else if (run->flags & (kWXERunLeftToRight | kWXERunRightToLeft)) {
    p.box.bottom = std::min(p.box.bottom, lo);
    p.box.top = std::max(p.box.top, hi);
  }
}

// Adds in 64 bits and saturates, so a glyph placed near the coordinate limit gives an edge at the
// limit and does not wrap to the other side.
ASFixed Plus(ASFixed a, ASFixed b) {
  const ASInt64 s = static_cast<ASInt64>(a) + b;
  return static_cast<ASFixed>(std::clamp<ASInt64>(s, INT32_MIN, INT32_MAX));
}

// Closes the piece at glyph g of run: its end edge is the glyph's end.
void ClosePiece(Piece& p, const WXERunRec* run, const WXEGlyphRec& g, PDWordRec* word,
                bool first, ASFixedRect* firstBox) {
  // With no piece open this does nothing and leaves firstBox as it was.
  if (!p.open) return;
  p.open = false;
  if (run->flags & kWXERunLeftToRight) p.box.right = Plus(g.x, g.advance);
  if (run->flags & kWXERunRightToLeft) p.box.left = Plus(g.x, -g.advance);
  if (run->flags & kWXERunUp) p.box.top = Plus(g.y, g.advance);
  if (run->flags & kWXERunDown) p.box.bottom = Plus(g.y, -g.advance);
  // The first piece gets no node: its box is handed back and later becomes word->box. Nodes
  // therefore describe the second piece onwards, each with the output byte it starts at.
  if (first) {
    *firstBox = p.box;
    return;
  }
  auto* node = static_cast<WXEPieceNode*>(ASCallocOrRaise(1, sizeof(WXEPieceNode)));
  node->box = p.box;
  ASFixedRectToQuad(&p.box, &node->quad);
  node->charIndex = p.charIndex;
  // Appending at the tail keeps the nodes in character order.
  WXEPieceNode** tail = &word->pieces;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

void AppendQuad(PDWordRec* word, const ASFixedQuad& quad, ASInt32 charIndex) {
  auto* node = static_cast<WXEPieceNode*>(ASCallocOrRaise(1, sizeof(WXEPieceNode)));
  node->quad = quad;
  node->box = QuadBox(quad);
  node->charIndex = static_cast<ASUns16>(charIndex);
  WXEPieceNode** tail = &word->pieces;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

void FreeNodes(WXEPieceNode* p) {
  while (p) {
    WXEPieceNode* next = p->next;
    ASFree(p);
    p = next;
  }
}

// A word of boxes turns into a word of quads: each of its first bytes that starts a glyph gets
// the quad of its character cut from its box, and the box nodes go.
void SwitchToQuads(PDWordRec* word, const ASFixedRect& firstBox, ASInt32 bytes) {
  // The box nodes are detached first because AppendQuad adds to word->pieces. The quads are cut
  // from a copy of the record that still has the boxes, so old and new nodes never share a list.
  WXEPieceNode* boxes = word->pieces;
  word->pieces = nullptr;
  PDWordRec view = *word;
  view.pieces = boxes;
  view.box = firstBox;
  // The word's own length is still zero while it is being built, so the copy gets the byte count
  // reached so far.
  view.length = static_cast<ASUns8>(std::min(bytes, kMaxWordBytes));
  view.flags2 |= 0x10;
  // A raise while quads are being made must not leak the detached boxes, so it is caught, the
  // boxes are freed and the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; i < bytes; ++i) {
      ASFixedQuad q{};
      if (word->charInfo[i].advance != 0 && PDWordGetCharQuad(&view, i, &q))
        AppendQuad(word, q, i);
    }
  });
  FreeNodes(boxes);
  word->flags |= 0x1000;
  if (code) ASRaise(code);
}

// Regular offsets follow from the first; a word whose offsets do not keeps its arrays.
void CheckOffsets(PDWordRec* w) {
  // Decides whether the offset arrays can be dropped. Clearing 0x800 means every offset follows
  // from the first one and the code length, and WXEWordStore then keeps no arrays.
  const ASInt32 n = w->length;
  if (n < 1) return;
  const ASInt32 c = w->codeLengths[0];
  const ASInt32 first = w->contentOffsets[0];
  // Other code lengths leave 0x800 set, so the arrays stay.
  if (c != 1 && c != 2) return;
  bool regular = true;
  // Chooses between one output byte per code and two. Offsets 10, 11, 12 with lengths 1, 1, 1 are
  // regular per byte; offsets 10, 10, 12, 12 with lengths 2, 0, 2, 0 are regular in pairs, since
  // the second byte of a pair has length 0 and repeats the offset.
  const bool perByte = (n % 2) == 1 || n < 2 || w->codeLengths[1] != 0;
  if (perByte) {
    for (ASInt32 i = 0; i < n && regular; ++i)
      regular = w->codeLengths[i] == c && w->contentOffsets[i] == first + i * c;
  } else {
    w->flags2 |= 0x2000;
    for (ASInt32 i = 0; i < n && regular; i += 2)
      regular = w->codeLengths[i] == c && w->contentOffsets[i] == first + (i / 2) * c &&
                w->codeLengths[i + 1] == 0 && w->contentOffsets[i + 1] == w->contentOffsets[i];
    // The pair flag was set before the test and is taken back when some pair breaks the pattern.
    if (!regular) w->flags2 &= static_cast<ASUns16>(~0x2000);
  }
  if (c == 2) w->flags2 |= 0x1000;
  if (regular) w->flags2 &= static_cast<ASUns16>(~0x800);
}

// Drops the runs the cursor has left behind from the head of the line.
void ReleaseConsumedRuns(PDWordFinder f) {
  WXELineState* line = f->lineState;
  while (line->firstRun && line->firstRun != line->cursorRun) {
    WXERunRec* run = line->firstRun;
    // The run that starts a bidi span stays on the line, and so do the runs after it, even when
    // the cursor has passed them.
    if (line->bidiSpanStart == run) break;
    line->firstRun = run->next;
    if (line->firstRun) line->firstRun->previous = nullptr;
    if (line->lastRun == run) line->lastRun = nullptr;
    --line->runCount;
    // The hook is called before the release, while the run still belongs to the finder's line.
    WXELineHookCall(f, 2, run);
    WXERunRelease(f, run);
  }
  // The next pass of WXEWordBuild starts reading at this index of firstRun.
  line->firstGlyph = line->cursorGlyph;
}

// Records the region's word count, unless it is zero or no list is kept. Resetting the count also
// makes the next word start a new regionBox.
void CloseRegion(PDWordFinder f) {
  WXELineState* line = f->lineState;
  if (line->regionWords > 0 && f->regionCounts) ASArrayAppend(f->regionCounts, &line->regionWords);
  line->regionWords = 0;
  line->flags &= static_cast<ASUns16>(~kWXELineBoundary);
}

}  // namespace

// Stores transitions only. The word's own styleIndex is the starting style, so a word whose runs
// have styles 3, 3, 5, 3 gets two nodes, for 5 and for the return to 3.
void WXEWordAddStyle(PDWordFinder f, PDWordRec* word, ASInt32 styleIndex, ASInt32 charIndex) {
  ASInt32 last = word->styleIndex;
  PDWordStyleRunRec** tail = &word->styleRuns;
  while (*tail) {
    last = (*tail)->styleIndex;
    tail = &(*tail)->next;
  }
  if (styleIndex == last) return;
  auto* node = static_cast<PDWordStyleRunRec*>(ASMallocOrRaise(sizeof(PDWordStyleRunRec)));
  *node = {nullptr, styleIndex, charIndex, f};
  *tail = node;
}

// A borrowed word does not own its lists, so they are left alone. The heads are cleared after
// freeing, which makes a second call harmless. The record and its character arrays are not freed
// here.
void WXEWordFreeLists(PDWordRec* word) {
  if (!word || word->borrowed) return;
  for (PDWordStyleRunRec* s = word->styleRuns; s;) {
    PDWordStyleRunRec* next = s->next;
    ASFree(s);
    s = next;
  }
  FreeNodes(word->pieces);
  for (WXERangeNode* r = word->mergedRanges; r;) {
    WXERangeNode* next = r->next;
    ASFree(r);
    r = next;
  }
  word->styleRuns = nullptr;
  word->pieces = nullptr;
  word->mergedRanges = nullptr;
}

void WXEWordFree(PDWordFinder, PDWord word) { WXEWordFreeLists(word); }

// Returns true with the next word that has bytes and is kept on the page; candidates without
// either are dropped and the loop tries again. The record points into the caller's three buffers
// until WXEWordStore moves them, so they must outlive it. On true the caller owns the word's
// lists; on false there is nothing to free.
ASBool WXEWordBuild(PDWordFinder f, PDWordRec* word, PDWordCharInfo* info, ASUns16* offsets,
                    ASUns8* codeLengths, ASInt32 capacity, ASBool final) {
  WXELineState* line = f->lineState;
  for (;;) {
    WXEGlyphCursor end{};
    if (!WXELineScan(f, final, &end)) return false;
    std::memset(word, 0, sizeof *word);
    // Offsets count as irregular until CheckOffsets proves otherwise.
    word->flags2 = 0x800;
    word->charInfo = info;
    word->contentOffsets = offsets;
    word->codeLengths = codeLengths;
    word->wordNumber = static_cast<ASUns16>(f->wordCounter);
    word->annotSubtype = static_cast<ASAtom>(-1);
    word->structTag = -1;

    WXEGlyphCursor c{line->firstRun, line->firstGlyph};
    // The previous word may have left the position one past its run's last glyph, because no run
    // followed at that time. If one has been added since, reading starts there.
    if (c.run && c.index >= c.run->count) {
      WXEGlyphCursor t{c.run, c.run->count - 1};
      if (WXECursorNext(&t)) c = t;
    }
    ASInt32 bytes = 0;
    WXERunRec* inRun = nullptr;
    WXERunRec* lastRun = nullptr;
    WXEGlyphCursor lastGlyph = c;
    Piece piece;
    bool firstPieceDone = false;
    ASFixedRect firstBox{};
    bool haveBox = false;
    bool stopped = false;  // ended before end: the glyph at c did not fit
    WXEGlyphCursor resume{};
    const ASErrorCode code = ASCatchToCode([&] {
      for (;;) {
        WXEGlyphRec& g = WXECursorGlyph(c);
        if (g.flags & kWXEGlyphAfterBoundary) word->flags2 |= 0x1;
        // White space is dropped only ahead of the first output byte. A merged glyph gives no
        // output anywhere, but the next line records its content bytes with the word.
        const bool skip = (g.flags & kWXEGlyphMerged) || ((g.flags & kWXEGlyphWhite) && bytes == 0);
        if (g.flags & kWXEGlyphMerged) WXEWordAddMergedRange(word, g.contentOffset, g.codeLength);
        if (!skip) {
          WXERunRec* run = c.run;
          if (run != inRun) {
            const bool turned = (run->flags & (kWXERunSkewed | kWXERunRotated)) &&
                                !(run->flags & kWXERunNoGeometry);
            // A word that began with boxes changes to quads when it enters a turned run or when
            // its last glyph marks a change of geometry. With no bytes yet there is nothing to
            // convert.
            const bool toQuads =
                !(word->flags & 0x1000) && bytes > 0 &&
                (turned ||
                 (inRun && (WXECursorGlyph(lastGlyph).flags & kWXEGlyphGeometryChange)));
            if (toQuads) {
              // The open piece must be closed before the switch, as the quads are cut from
              // finished boxes.
              if (piece.open) {
                ClosePiece(piece, lastGlyph.run, WXECursorGlyph(lastGlyph), word,
                           !firstPieceDone, &firstBox);
                firstPieceDone = true;
              }
              SwitchToQuads(word, firstPieceDone ? firstBox : word->box, bytes);
            } else if (inRun && piece.open && !(word->flags & 0x1000)) {
              const ASUns16 boundary = WXECursorGlyph(lastGlyph).flags;
              // When both runs have geometry and no boundary bit is set, one box spans both runs.
              // Otherwise it ends at the last glyph, and a new piece opens further down for the
              // current one.
              const bool continues = !((inRun->flags | run->flags) & kWXERunNoGeometry) &&
                                     !(boundary & 0x94);
              if (continues) {
                GrowPieceCross(piece, run);
              } else {
                ClosePiece(piece, lastGlyph.run, WXECursorGlyph(lastGlyph), word, !firstPieceDone,
                           &firstBox);
                firstPieceDone = true;
              }
            }
            if (!(run->flags & kWXERunNoGeometry)) {
              // The first run's style goes into the word itself, so only later runs can add a
              // transition.
              if (bytes > 0) WXEWordAddStyle(f, word, run->styleIndex, bytes);
              if (run->flags & (kWXERunSkewed | kWXERunRotated)) word->flags |= 0x1000;
              const ASFixedRect box = QuadBox(run->quad);
              if (!haveBox) {
                // This box is provisional: the first piece, or the union of the quads, replaces it
                // at the end if there is one.
                word->box = box;
                haveBox = true;
              } else if (!(word->flags & 0x40)) {
                ASFixedRectUnion(&word->box, &word->box, &box);
              }
            }
            inRun = run;
          }
          // The word takes its style, marked content and direction from the run of its first
          // output byte, not from runs that were skipped before it.
          if (bytes == 0) {
            word->markedContent = run->markedContent;
            word->structTag = run->structTag;
            word->annotSubtype = run->annotSubtype;
            word->styleIndex = run->styleIndex;
            if (run->hintFlags & (kWXEHintInRect | kWXEHintActualText)) word->flags2 |= 0x4000;
            if (run->flags & (kWXERunDown | kWXERunUp)) word->flags |= 0x2000;
            if (run->flags & (kWXERunDown | kWXERunRightToLeft)) word->flags2 |= 0x4;
            if (run->flags & kWXERunVerticalMode) word->flags3 |= 0x4000;
            if (WXERunIsRightToLeft(run)) word->flags3 |= 0x8000;
            if (run->embeddingLevel > 0) word->flags3 |= 0x1000;
          }
          const bool quads = (word->flags & 0x1000) != 0;
          if (!quads && !piece.open && !(run->flags & kWXERunNoGeometry))
            StartPiece(piece, run, g, static_cast<ASUns16>(bytes));
          const ASInt32 before = bytes;
          // On failure the word ends before this glyph, and the next word resumes at it.
          if (!WXEGlyphEncode(&c, &bytes, f, word, capacity)) {
            stopped = true;
            resume = c;
            return;
          }
          // A word of quads has one quad per character, cut from its run's quad.
          if (quads && bytes > before && !(run->flags & kWXERunNoGeometry) &&
              (g.codeLength != 0 || !word->pieces))
            AppendQuad(word, WXERunCharQuad(run, c.index, nullptr), before);
          // Each byte of a glyph maps to the same content offset, but only the first carries the
          // code length. Two output bytes from a two-byte code at offset 40 give offsets 40, 40
          // and lengths 2, 0, the pattern CheckOffsets looks for.
          for (ASInt32 k = before; k < bytes; ++k) {
            offsets[k] = g.contentOffset;
            codeLengths[k] = k == before ? g.codeLength : 0;
          }
          lastGlyph = c;
          lastRun = run;
        }
        // The end glyph belongs to the word. Testing for it before the size limit means that a
        // word of exactly 255 bytes that ends here does not count as cut short.
        if (Same(c, end)) return;
        if (bytes >= kMaxWordBytes) {
          stopped = true;
          resume = c;
          WXECursorNext(&resume);
          return;
        }
        if (!WXECursorNext(&c)) return;
      }
    });
    // The lists built so far belong to this word alone, so they are freed before the error goes
    // on.
    if (code) {
      WXEWordFreeLists(word);
      ASRaise(code);
    }
    if (bytes > 0 && lastRun) {
      if (piece.open) {
        ClosePiece(piece, lastGlyph.run, WXECursorGlyph(lastGlyph), word, !firstPieceDone,
                   &firstBox);
        firstPieceDone = true;
      }
      // A word of boxes is its first piece; the others follow as nodes. A word of quads has
      // the bounding box of its quads (of its runs when none of them has geometry).
      if (firstPieceDone && !(word->flags & 0x1000)) word->box = firstBox;
      if ((word->flags & 0x1000) && word->pieces) {
        word->box = word->pieces->box;
        for (const WXEPieceNode* n = word->pieces->next; n; n = n->next)
          ASFixedRectUnion(&word->box, &word->box, &n->box);
      }
      ASFixedRectNormalize(&word->box);
      word->length = static_cast<ASUns8>(std::min(bytes, kMaxWordBytes));
      // The flags at the end: the ending glyph and what is skipped after it.
      ASUns16 tail = WXECursorGlyph(stopped ? lastGlyph : end).flags;
      // White and merged glyphs after the end also carry flags about the gap or line end, so these
      // are gathered too. A word cut for size looks only at its own last glyph.
      if (!stopped) {
        WXEGlyphCursor t = end;
        while (WXECursorNext(&t) &&
               (WXECursorGlyph(t).flags & (kWXEGlyphWhite | kWXEGlyphMerged)))
          tail |= WXECursorGlyph(t).flags;
      }
      if (tail & kWXEGlyphGapBreak) word->flags |= 0x800;
      if (tail & 0x802) word->flags3 |= 0x2000;
      if (!(tail & kWXEGlyphSpaceFollows)) word->flags2 |= 0x100;
      if (f->outputMode == kWXEOutputUnicode) word->flags2 |= 0x8;
      if (!f->config.noOffsetCopies) word->flags2 |= 0x10;
      // At a line end flags2 gets 0x8000 in either case, while flags gets it only if plain holds,
      // which outside structure mode it does.
      if ((word->flags & 0x40) || (tail & kWXEGlyphLineBreak)) {
        const bool plain = !f->structureMode ||
                           (lastRun->hintFlags & (kWXEHintPlainContent | kWXEHintBeforePlain)) ||
                           (tail & kWXEGlyphLineEndFollows);
        word->flags2 |= 0x8000;
        if (plain) {
          word->flags |= 0x8000;
          if (WXEIsCJK(WXECursorGlyph(lastGlyph).unit)) word->flags2 |= 0x400;
        }
        line->flags |= kWXELineBoundary;
      }
      if (tail & kWXEGlyphRegionEnd) line->flags |= kWXELineBoundary;
      if (info[word->length - 1].type & 0x10) word->flags |= 0x200;
      word->firstContentOffset = offsets[0];
      // Needs the final length and the filled offset arrays, so it comes after both.
      CheckOffsets(word);
    }
    // The runs may go back to the pool (or be freed) below: what is needed of the last one is
    // read now.
    const bool lastWithoutGeometry = lastRun && (lastRun->flags & kWXERunNoGeometry);
    // Past the word's end; consumed runs leave the line.
    if (stopped) {
      line->cursorRun = resume.run;
      line->cursorGlyph = resume.index;
      // Glyphs are left over, so the line is not finished even if the scan said it was.
      line->flags &= static_cast<ASUns16>(~kWXELineConsumed);
    } else if (!(line->flags & kWXELineConsumed)) {
      WXEGlyphCursor next = end;
      if (WXECursorNext(&next)) {
        line->cursorRun = next.run;
        line->cursorGlyph = next.index;
      } else {
        // With nothing after the end, the cursor rests one past the last glyph, where the start of
        // the next build can pick up a run added later.
        line->cursorRun = end.run;
        line->cursorGlyph = end.index + 1;
      }
    }
    if (!(line->flags & kWXELineConsumed)) ReleaseConsumedRuns(f);
    if (bytes == 0) {
      WXEWordFreeLists(word);
      if (line->flags & kWXELineConsumed) {
        CloseRegion(f);
        return false;
      }
      continue;
    }
    // A word whose last run has no geometry cannot be tested against the page, so it is kept;
    // others must overlap the page box.
    const bool kept = lastWithoutGeometry || ASFixedRectsOverlap(&word->box, &f->pageBox);
    if (!kept) {
      WXEWordFreeLists(word);
      if (line->flags & kWXELineConsumed) {
        CloseRegion(f);
        return false;
      }
      continue;
    }
    // Counting only here keeps dropped words from using up numbers.
    ++f->wordCounter;
    if (line->regionWords == 0)
      line->regionBox = word->box;
    else
      ASFixedRectUnion(&line->regionBox, &line->regionBox, &word->box);
    ++line->regionWords;
    // The region is closed after the word has been added, so the word that ends a region is
    // counted in it.
    if (line->flags & (kWXELineBoundary | kWXELineConsumed)) CloseRegion(f);
    return true;
  }
}

// Moves the word's arrays from the caller's buffers into the finder's stores and lists the word.
// On false it is not listed, and its lists are still the caller's to free.
ASBool WXEWordStore(PDWordFinder f, PDWordRec* word) {
  const ASUns32 n = word->length;
  // Visible-word views filter only lists with optional content in them.
  if (word->markedContent) f->hasMarkedContent = 1;
  const ASSegRef info = ASSegStoreAppend(f->charStore, word->charInfo, n * sizeof(PDWordCharInfo));
  if (!info) return false;
  word->charInfo = static_cast<PDWordCharInfo*>(ASSegStoreAddress(f->charStore, info));
  // Only irregular offsets are worth storing, at three bytes per output byte.
  if (!f->config.noOffsetCopies && (word->flags2 & 0x800)) {
    const ASSegRef offsets = ASSegStoreAppend(f->offsetStore, word->contentOffsets, n * 2);
    const ASSegRef lengths = ASSegStoreAppend(f->offsetStore, word->codeLengths, n);
    if (!offsets || !lengths) return false;
    word->contentOffsets = static_cast<ASUns16*>(ASSegStoreAddress(f->offsetStore, offsets));
    word->codeLengths = static_cast<ASUns8*>(ASSegStoreAddress(f->offsetStore, lengths));
  } else {
    // The flag must go together with the pointers, since it says that the arrays exist.
    word->flags2 &= static_cast<ASUns16>(~0x800);
    word->contentOffsets = nullptr;
    word->codeLengths = nullptr;
  }
  word->viewIndex = -1;
  ASPtrArrayAddNew(f->words, word);
  return true;
}

// Stores words until WXEWordBuild has no more, reusing one set of buffers. Returns true if at
// least one was stored; a failed store loses that word only, and the loop goes on.
ASBool WXEWordsCut(PDWordFinder f, ASBool final) {
  PDWordCharInfo info[kWordCapacity];
  ASUns16 offsets[kWordCapacity];
  ASUns8 lengths[kWordCapacity];
  ASBool any = false;
  PDWordRec word;
  while (WXEWordBuild(f, &word, info, offsets, lengths, kWordCapacity - 1, final)) {
    if (WXEWordStore(f, &word))
      any = true;
    else
      WXEWordFreeLists(&word);
  }
  return any;
}
