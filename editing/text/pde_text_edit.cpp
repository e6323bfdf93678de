// Editing text elements: inserting runs with a cut, splitting, removing, and adding text or
// glyphs by the kind of font. Every change that inserts goes through one edit record, which puts
// the run list back as it was when a later step fails.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "editing/fonts/pde_sys_encoding.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/text/pde_text.h"
#include "support/core/as_containers.h"

namespace {

using TextBytes = std::basic_string<ASUns8>;

bool EditFontIsComposed(PDEFont font) {
  return PDEFontGetSubtype(font) == ASAtomFromString("ComposedFont");
}
bool EditFontIsType0(PDEFont font) { return PDEFontGetSubtype(font) == ASAtomFromString("Type0"); }

// The run leaves the list before its reference is dropped, since the release may destroy it and
// the list must not point at a dead run.
void EditRemoveRunAt(PDETextRec* rec, ASInt32 position) {
  PDETextItem run = static_cast<PDETextItem>(ASListGetItem(rec->runs, position));
  ASListRemoveAt(rec->runs, position);
  PDERelease(run);
}

// Looks the run up by pointer, because its position may have shifted since it was inserted. A run
// no longer in the list is passed over.
void EditRemoveRun(PDETextRec* rec, PDETextItem run) {
  const ASInt32 at = ASListIndexOf(rec->runs, run);
  if (at >= 0) EditRemoveRunAt(rec, at);
}

// Insertions at (flags, index), the index moving on past each inserted run. A character index
// inside a run cuts that run first; Rollback removes what was inserted and puts the cut run
// back from the copy kept of it.
class TextEdit {
 public:
  TextEdit(PDEText text, ASUns32 flags, ASInt32 index)
      : text_(text), rec_(PDETextCheck(text)), flags_(flags), index_(index) {
    // Only the flags are checked here. The index is judged at the first insertion, where the two
    // kinds of index are treated differently.
    if (!(flags & (kPDETextRun | kPDETextChar))) ASRaise(kASErrBadParm);
  }
  // Not copyable: two records of the same edit would both roll it back and release the same kept
  // run.
  TextEdit(const TextEdit&) = delete;
  TextEdit& operator=(const TextEdit&) = delete;
  ~TextEdit() {
    // Without Commit the edit is undone. The catch keeps a raise inside the destructor, which
    // often runs while another error is already unwinding the stack.
    if (!done_) ASCatchToCode([&] { Rollback(); });
    // After a commit the copy of the cut run is still held and goes here. After a rollback
    // RestoreCut has already released and cleared it.
    if (keep_) PDERelease(keep_);
  }

  // Takes the caller's run with one more reference.
  void Insert(PDETextItem run) {
    if (flags_ & kPDETextRun) {
      // A run index past the end appends (the reader appends with 0x7FFFFFFE).
      if (index_ < 0) ASRaise(kASErrBadParm);
      index_ = std::min(index_, ASListCount(rec_->runs));
      PDETextInsertRunAt(text_, index_, run);
      inserted_.push_back(run);
      ++index_;
      return;
    }
    // The cut waits for the first insertion, so an edit that fails before inserting leaves the
    // runs uncut.
    if (!cutChecked_) Cut();
    // The list position is looked up afresh for each insertion, as the list has grown since the
    // last one.
    PDETextInsertRunAt(text_, CharPosition(), run);
    inserted_.push_back(run);
    index_ += PDETextItemGetNumChars(run);
  }
  // Moves the index without touching the list, for callers that count an inserted run differently
  // from Insert.
  void Advance(ASInt32 runs, ASInt32 chars) { index_ += flags_ & kPDETextRun ? runs : chars; }
  ASInt32 Index() const { return index_; }
  void Commit() { done_ = true; }

 private:
  // The run holding the index is cut there, once, before anything is inserted.
  void Cut() {
    cutChecked_ = true;
    const ASInt32 total = PDETextGetNumChars(text_);
    // At the start, at the end or outside the text the insertion falls between runs, so there is
    // nothing to cut.
    if (index_ < 1 || index_ >= total) return;
    PDETextItem located = nullptr;
    ASInt32 at = -1, offset = -1;
    PDETextLocate(text_, kPDETextChar, index_, &located, &at, &offset);
    // Offset 0 is already a run boundary.
    if (offset <= 0) return;
    // The copy must come before the split, which shortens the located run in place; the rollback
    // has no other source for the whole run.
    keep_ = PDETextItemCopy(located, 0);
    keepAt_ = at;
    PDETextItem tail = PDETextItemSplit(located, offset);
    try {
      PDETextInsertRunAt(text_, at + 1, tail);
    } catch (...) {
      PDERelease(tail);
      // The located run has already lost its tail here, so the kept copy takes its place before
      // the error goes on.
      RestoreCut();
      throw;
    }
    tail_ = tail;
    PDERelease(tail);  // the element holds it
  }
  // Turns the character index into a list position: the first run that starts at or after it. With
  // runs of 3 and 4 characters, index 3 gives position 1. After Cut a boundary lies exactly at an
  // index inside the text.
  ASInt32 CharPosition() {
    const ASInt32 count = ASListCount(rec_->runs);
    // A negative character index inserts at the front, where a negative run index raises.
    if (index_ < 1) return 0;
    ASInt32 first = 0;
    for (ASInt32 i = 0; i < count; ++i) {
      if (first >= index_) return i;
      first += PDETextItemGetNumChars(static_cast<PDETextItem>(ASListGetItem(rec_->runs, i)));
    }
    // An index past the last run's start appends.
    return count;
  }
  void RestoreCut() {
    if (!keep_) return;
    // PDETextReplaceRun takes its own reference to the copy and hands back the shortened run with
    // the list's reference, so both that run and our hold on the copy are released. The position
    // still fits, since the tail and the insertions came after it.
    PDETextItem old = PDETextReplaceRun(keep_, keepAt_, text_);
    if (old) PDERelease(old);
    PDERelease(keep_);
    keep_ = nullptr;
  }
  void Rollback() {
    // The inserted runs go first, newest first, then the tail, and last the whole run returns to
    // its place. What remains is the list from before the edit.
    for (auto it = inserted_.rbegin(); it != inserted_.rend(); ++it) EditRemoveRun(rec_, *it);
    inserted_.clear();
    if (tail_) EditRemoveRun(rec_, tail_);
    tail_ = nullptr;
    RestoreCut();
  }

  PDEText text_;
  PDETextRec* rec_;
  ASUns32 flags_;
  ASInt32 index_;
  // Borrowed pointers; the references in the element's list keep these runs alive until Rollback
  // takes them out.
  std::vector<PDETextItem> inserted_;
  // Owned, unlike the other run pointers here: a copy of the cut run from before the split, null
  // when nothing was cut.
  PDETextItem keep_ = nullptr;
  ASInt32 keepAt_ = -1;
  PDETextItem tail_ = nullptr;
  bool cutChecked_ = false;
  bool done_ = false;
};

// A run made of the arguments, inserted by the edit; the edit's reference is the element's.
void EditAddRun(TextEdit* edit, const PDETextItemParams& params) {
  PDETextItem run = PDETextItemNew(params);
  try {
    edit->Insert(run);
  } catch (...) {
    PDERelease(run);
    throw;
  }
  PDERelease(run);
}

// Maps a distance, not a point: e and f are left out. With {2, 0, 0, 2, 10, 10}, (3, 1) becomes
// (6, 2).
PDEDoublePoint EditLinear(const PDEDoubleMatrix& m, const PDEDoublePoint& p) {
  return {m.a * p.x + m.c * p.y, m.b * p.x + m.d * p.y};
}

// The result points at the caller's bytes and matrix without copying them, so both must outlive
// the PDETextItemNew call that reads it.
PDETextItemParams EditParams(const TextBytes& bytes, PDEFont font, const PDEGraphicState* gs,
                             ASUns32 gsSize, const PDETextState* ts, ASUns32 tsSize,
                             const PDEDoubleMatrix* matrix) {
  PDETextItemParams p;
  p.bytes = bytes.data();
  p.length = static_cast<ASInt32>(bytes.size());
  p.font = font;
  p.gstate = gs;
  p.gstateSize = gsSize;
  p.textState = ts;
  p.textStateSize = tsSize;
  p.matrix = matrix;
  return p;
}

struct EditArgs {
  const PDEGraphicState* gstate;
  ASUns32 gstateSize;
  const PDETextState* textState;
  ASUns32 textStateSize;
};

// After each run its advance, mapped by the matrix, moves the matrix on.
void EditMoveOn(PDEDoubleMatrix* t, const PDEDoublePoint& advance) {
  // With t = {12, 0, 0, 12, 100, 700} and an advance of (0.5, 0), e goes from 100 to 106 and f
  // stays. Scale and slant do not change.
  const PDEDoublePoint moved = EditLinear(*t, advance);
  t->e += moved.x;
  t->f += moved.y;
}

// One code of a composed font: the member font it belongs to, and the bytes that go into that
// member's run.
struct ComposedCode {
  ASInt32 member;
  TextBytes bytes;
};

std::vector<ComposedCode> EditComposedCodes(PDEFont font, const ASUns8* bytes, ASInt32 length) {
  const ASInt32 members = font->memberCount;
  // An index the font has no member for falls back to member 0: with 3 members, 5 becomes 0.
  const auto member = [&](ASUns32 value) {
    return value >= static_cast<ASUns32>(members) ? 0 : static_cast<ASInt32>(value);
  };
  std::vector<ComposedCode> codes;
  PDESysEncoding encoding = PDEFontGetEncodingObj(font);
  if (encoding && PDESysEncodingIsIdentity(encoding)) {
    // A 16-bit member index, then a 16-bit code.
    if (length % 4) ASRaise(kASErrBadParm);
    // The bytes 00 01 00 41 give member 1 with the code 00 41; the member index itself does not go
    // into the run.
    for (ASInt32 at = 0; at < length; at += 4)
      codes.push_back({member(static_cast<ASUns32>(bytes[at] << 8 | bytes[at + 1])),
                       TextBytes(bytes + at + 2, 2)});
    return codes;
  }
  // The encoding's CMap gives each code and a value whose high half is the member index; a byte
  // it cannot read is a one-byte code of the member before it.
  CMapRec* cmap = encoding ? PDESysEncodingGetCMap(encoding) : nullptr;
  ASInt32 previous = 0;
  for (ASInt32 at = 0; at < length;) {
    ASInt32 consumed = 0;
    ASUns32 value = 0;
    if (cmap) value = PDEFontDecodeNextCID(cmap, bytes + at, length - at, &consumed);
    // Also taken when there is no CMap. Using up one byte keeps the loop moving, and the length
    // test keeps the copy below from reading past the input.
    if (consumed <= 0 || consumed > length - at) {
      codes.push_back({previous, TextBytes(bytes + at, 1)});
      ++at;
      continue;
    }
    // A value of 0x00020041 names member 2. It is remembered for unreadable bytes that follow.
    previous = member(value >> 16);
    codes.push_back({previous, TextBytes(bytes + at, static_cast<size_t>(consumed))});
    at += consumed;
  }
  return codes;
}

void EditAddComposed(TextEdit* edit, const ASUns8* bytes, ASInt32 length, PDEFont font,
                     const EditArgs& args, PDEDoubleMatrix t) {
  const std::vector<ComposedCode> codes = EditComposedCodes(font, bytes, length);
  PDESysFont sys = font->sysFont;
  const ASInt16 wMode = PDEFontGetWMode(font);
  // Without a system font the header and the entries stay 0, so codes are joined into runs and no
  // shift is made.
  const ASUns16 header = sys ? PDESysFontGetCFMAHeader(sys) : 0;
  for (size_t i = 0; i < codes.size();) {
    const ASInt32 m = codes[i].member;
    ASUns16 entry[4] = {0, 0, 0, 0};
    if (sys) PDESysFontGetCFMARange(sys, m, entry);
    // The entry word depends on the writing mode: word 0 for horizontal, word 2 otherwise. Its
    // lowest bit asks for one run per character.
    const bool perChar = (entry[wMode == 0 ? 0 : 2] & 1) != 0;
    TextBytes work;
    size_t j = i;
    // Takes at least one code, then joins its neighbours of the same member. Members 0, 0, 1, 0
    // make three runs, or four when every character needs its own.
    do {
      work += codes[j].bytes;
      ++j;
    } while (!perChar && j < codes.size() && codes[j].member == m);
    i = j;
    PDEDoubleMatrix component = {1, 0, 0, 1, 0, 0};
    if (const double* c = sys ? PDESysFontGetComponentMatrix(sys, m) : nullptr)
      component = {c[0], c[1], c[2], c[3], c[4], c[5]};
    if (wMode == 1 && (header & 1)) std::swap(component.e, component.f);
    // The component matrix goes into this run's matrix only. t stays free of it, so one member's
    // scaling does not reach the next run.
    PDEDoubleMatrix runMatrix = PDEDoubleMatrixConcat(component, t);
    PDEFont member = PDEFontGetSubFont(font, m);
    PDETextItemParams p = EditParams(work, member, args.gstate, args.gstateSize, args.textState,
                                     args.textStateSize, &runMatrix);
    // The run is made with a provisional matrix, because the shift below depends on its advance.
    // The final matrix is set before the run is inserted.
    PDETextItem run = PDETextItemNew(p);
    try {
      PDEDoublePoint advance;
      PDETextItemGetAdvance(run, 0, -1, &advance);
      PDEDoublePoint shift{0, 0};
      // Centres a scaled glyph in its unscaled width: an advance of 1 under a scale of 0.8 gives
      // (1 - 0.8) / 2 = 0.1.
      if (wMode == 0 && entry[1] == 1) shift.x = (advance.x - EditLinear(component, advance).x) / 2;
      if (entry[3] == 1) {
        const double c = wMode == 0 ? 0.38 : -0.5;
        shift.y = c - (component.c * c + component.f);
      }
      // The shift is measured before t applies, so it goes through t's linear part before it is
      // added to the position.
      const PDEDoublePoint mapped = EditLinear(t, shift);
      runMatrix.e += mapped.x;
      runMatrix.f += mapped.y;
      PDETextItemSetMatrixD(run, &runMatrix);
      edit->Insert(run);
      // Joined runs move on by the scaled advance, single characters by the full one. With a scale
      // of 0.8 and an advance of 1 that is 0.8 against 1, which matches the centring above.
      if (!perChar) advance = EditLinear(component, advance);
      EditMoveOn(&t, advance);
    } catch (...) {
      PDERelease(run);
      throw;
    }
    PDERelease(run);
  }
}

// The horizontal width of one code in thousandths.
ASInt32 EditHorizontalWidth(PDEFont font, const TextBytes& code) {
  // A Type0 font is measured by CID, other fonts by the first byte of the code.
  if (EditFontIsType0(font)) {
    ASUns32 cid = 0;
    PDESysEncoding encoding = PDEFontGetEncodingObj(font);
    if (encoding && !PDESysEncodingIsIdentity(encoding)) {
      ASInt32 consumed = 0;
      if (CMapRec* cmap = PDESysEncodingGetCMap(encoding))
        cid = PDEFontDecodeNextCID(cmap, code.data(), static_cast<ASInt32>(code.size()), &consumed);
    } else {
      // With Identity, or with no encoding, the bytes are the CID, high byte first: 01 02 gives
      // 258.
      for (ASUns8 b : code) cid = cid << 8 | b;
    }
    return PDEFontGetCIDWidth(font, static_cast<ASUns16>(cid));
  }
  ASInt16 widths[256];
  PDEFontGetCodeWidths(font, widths);
  return code.empty() ? 0 : widths[code[0]];
}

// Sets each character as a run of its own, centred on the vertical line that t follows. A single
// run could not do this, since the sideways offset depends on each character's width.
void EditAddVertical(TextEdit* edit, const ASUns8* bytes, ASInt32 length, PDEFont font,
                     const EditArgs& args, PDEDoubleMatrix t) {
  PDESysEncoding encoding = PDEFontGetEncodingObj(font);
  const bool identity = encoding && PDESysEncodingIsIdentity(encoding);
  // Identity codes are two bytes. An odd length is refused before a run is made, so the reads
  // below stay in range.
  if (identity && length % 2) ASRaise(kASErrBadParm);
  CMapRec* cmap = !identity && encoding ? PDESysEncodingGetCMap(encoding) : nullptr;
  const double v = PDEFontGetVerticalOriginY(font);
  for (ASInt32 at = 0; at < length;) {
    TextBytes code;
    if (identity) {
      code.assign({bytes[at], bytes[at + 1]});
      at += 2;
    } else {
      ASInt32 consumed = 0;
      if (cmap) PDEFontDecodeNextCID(cmap, bytes + at, length - at, &consumed);
      if (consumed <= 0 || consumed > length - at) {
        // An unreadable byte is set as a one-byte code 0, where EditComposedCodes keeps the byte.
        // It still uses up one byte, so the loop goes on.
        code.assign(1, 0);
        at += 1;
      } else {
        code.assign(bytes + at, static_cast<size_t>(consumed));
        at += consumed;
      }
    }
    const double w = EditHorizontalWidth(font, code);
    PDEDoubleMatrix runMatrix = t;
    // Half the width, from thousandths to text units, to the left, and v along y. A width of 1000
    // gives -0.5, which a matrix of scale 10 turns into -5.
    const PDEDoublePoint offset = EditLinear(t, {-w / 2000, v});
    runMatrix.e += offset.x;
    runMatrix.f += offset.y;
    PDETextItem run = PDETextItemNew(EditParams(code, font, args.gstate, args.gstateSize,
                                                args.textState, args.textStateSize, &runMatrix));
    try {
      PDEDoublePoint advance;
      PDETextItemGetAdvance(run, 0, -1, &advance);
      edit->Insert(run);
      // Moves t and not runMatrix, so the centring offset of one character does not add up into
      // the next.
      EditMoveOn(&t, advance);
    } catch (...) {
      PDERelease(run);
      throw;
    }
    PDERelease(run);
  }
}

}  // namespace

// ---- Run list ----

PDETextItem PDETextReplaceRun(PDETextItem run, ASInt32 position, PDEText text) {
  PDETextRec* rec = PDETextCheck(text);
  PDETextItemCheck(run);
  if (position < 0 || position >= ASListCount(rec->runs)) ASRaise(kASErrBadParm);
  PDETextItem old = static_cast<PDETextItem>(ASListGetItem(rec->runs, position));
  // Putting a run in its own place changes no reference, and the null tells the caller there is
  // nothing to release.
  if (old == run) return nullptr;
  PDEAddRef(run);
  // Written straight into the slot, so no list call can fail between taking the new reference and
  // storing the run. The old run goes out with the list's reference, which the caller must
  // release.
  rec->runs->items[position] = run;
  return old;
}

void PDETextInsertRunAtIndex(PDEText text, ASUns32 flags, ASInt32 index, PDETextItem run) {
  PDETextItemCheck(run);
  // If Insert raises, the destructor of the edit undoes a cut already made.
  TextEdit edit(text, flags, index);
  edit.Insert(run);
  edit.Commit();
}

void PDETextSplitRun(PDEText text, ASInt32 charIndex) {
  PDETextItem located = nullptr;
  ASInt32 at = -1, offset = -1;
  PDETextLocate(text, kPDETextChar, charIndex, &located, &at, &offset);
  // A character that starts a run needs no split. With runs of 4 and 4, index 6 has offset 2 and
  // leaves runs of 4, 2 and 2.
  if (offset <= 0) return;
  PDETextItem keep = PDETextItemCopy(located, 0);
  PDETextItem tail = nullptr;
  try {
    tail = PDETextItemSplit(located, offset);
    PDETextInsertRunAt(text, at + 1, tail);
  } catch (...) {
    // Null when the split itself raised.
    if (tail) PDERelease(tail);
    // A second error while putting the whole run back is caught, so that the first one reaches the
    // caller.
    ASCatchToCode([&] {
      if (PDETextItem old = PDETextReplaceRun(keep, at, text)) PDERelease(old);
    });
    PDERelease(keep);
    throw;
  }
  PDERelease(tail);
  PDERelease(keep);
}

void PDETextRemoveRuns(PDEText text, ASInt32 runIndex, ASInt32 count) {
  PDETextRec* rec = PDETextCheck(text);
  const ASInt32 runs = ASListCount(rec->runs);
  if (count < 0 || runIndex < 0 || runIndex > runs) ASRaise(kASErrBadParm);
  // The count is cut to what is there: with 5 runs, 10 from index 3 removes two. The index stays
  // put because later runs move down into it. An index equal to the number of runs removes
  // nothing.
  for (ASInt32 n = std::min(count, runs - runIndex); n > 0; --n) EditRemoveRunAt(rec, runIndex);
}

void PDETextRemove(PDEText text, ASUns32 flags, ASInt32 index, ASInt32 count) {
  PDETextRec* rec = PDETextCheck(text);
  if (flags & kPDETextRun) {
    PDETextRemoveRuns(text, index, count);
    return;
  }
  if (!(flags & kPDETextChar) || count < 0) ASRaise(kASErrBadParm);
  // Nothing to remove returns before the index is checked.
  if (count == 0) return;
  PDETextItem first = nullptr, last = nullptr;
  ASInt32 firstAt = -1, firstOffset = -1, lastAt = -1, lastOffset = -1;
  // Checked in 64 bits, as the sum passed to the second PDETextLocate call would overflow an
  // ASInt32.
  if (static_cast<ASInt64>(index) + count - 1 > 0x7FFFFFFF) ASRaise(kASErrBadParm);
  PDETextLocate(text, kPDETextChar, index, &first, &firstAt, &firstOffset);
  // Both ends are located before anything changes, so a range that runs past the text raises with
  // the element untouched.
  PDETextLocate(text, kPDETextChar, index + count - 1, &last, &lastAt, &lastOffset);
  if (firstAt == lastAt) {
    // A range that covers the whole run takes the run out of the list.
    if (firstOffset == 0 && count == PDETextItemGetNumChars(first))
      EditRemoveRunAt(rec, firstAt);
    else
      PDETextItemRemoveChars(first, firstOffset, count);
    return;
  }
  // With runs of 4, 3 and 5, removing 7 characters from index 2 ends at run 2, offset 1: two go
  // from the first run, two from the last and the middle run goes whole, which leaves 2 and 3.
  PDETextItemRemoveChars(first, firstOffset, PDETextItemGetNumChars(first) - firstOffset);
  PDETextItemRemoveChars(last, 0, lastOffset + 1);
  // Backwards, so the positions still to be removed do not shift.
  for (ASInt32 at = lastAt - 1; at > firstAt; --at) EditRemoveRunAt(rec, at);
}

// ---- Adding text ----

void PDETextAdd(PDEText text, ASUns32 flags, ASInt32 index, const ASUns8* bytes, ASInt32 length,
                PDEFont font, const PDEGraphicState* gstate, ASUns32 gstateSize,
                const PDETextState* textState, ASUns32 textStateSize,
                const PDEDoubleMatrix* textMatrix, const PDEDoubleMatrix*) {
  PDETextCheck(text);
  PDECheckFont(font);
  if (!bytes || length <= 0 || !textMatrix) ASRaise(kASErrBadParm);
  const EditArgs args{gstate, gstateSize, textState, textStateSize};
  TextEdit edit(text, flags, index);
  PDESysEncoding encoding = PDEFontGetEncodingObj(font);
  // Composed fonts are tested first, so they take their own path in either writing mode, which
  // EditAddComposed handles itself.
  if (EditFontIsComposed(font)) {
    EditAddComposed(&edit, bytes, length, font, args, *textMatrix);
  } else if (PDEFontGetWMode(font) == 1 && (!encoding || PDESysEncodingGetWMode(encoding) == 0)) {
    EditAddVertical(&edit, bytes, length, font, args, *textMatrix);
  } else {
    // The temporary bytes live until this whole call ends, long enough for the run to be made from
    // them.
    EditAddRun(&edit, EditParams(TextBytes(bytes, static_cast<size_t>(length)), font, gstate,
                                 gstateSize, textState, textStateSize, textMatrix));
  }
  // Reached only once every run is in. A raise before this line makes the edit's destructor take
  // out the runs already inserted.
  edit.Commit();
}

void PDETextAddFixed(PDEText text, ASUns32 flags, ASInt32 index, const ASUns8* bytes,
                     ASInt32 length, PDEFont font, const PDEGraphicState* gstate,
                     ASUns32 gstateSize, const PDETextState* textState, ASUns32 textStateSize,
                     const ASFixedMatrix* textMatrix, const ASFixedMatrix*) {
  if (!textMatrix) ASRaise(kASErrBadParm);
  const ASFixedMatrix& m = *textMatrix;
  // The fixed matrix keeps its translation in h and v, which become e and f.
  const PDEDoubleMatrix t = {ASFixedToDouble(m.a), ASFixedToDouble(m.b), ASFixedToDouble(m.c),
                             ASFixedToDouble(m.d), ASFixedToDouble(m.h), ASFixedToDouble(m.v)};
  PDETextAdd(text, flags, index, bytes, length, font, gstate, gstateSize, textState, textStateSize,
             &t, nullptr);
}

// ---- Adding glyphs ----

namespace {

struct GlyphCodeRules {
  ASUns32 limit;     // codes above it are refused
  bool oneByte;      // every code is one byte
  bool twoByteOnly;  // Identity or a Unicode CMap: every code is two bytes
};

GlyphCodeRules EditGlyphRules(PDEFont font) {
  PDESysEncoding encoding = PDEFontGetEncodingObj(font);
  const bool composite = EditFontIsComposed(font) || EditFontIsType0(font);
  const bool oneByte = !composite && encoding && !PDESysEncodingGetCIDFlag(encoding);
  const bool twoByteOnly =
      encoding && (PDESysEncodingIsIdentity(encoding) || PDESysEncodingIsUnicodeCMap(encoding));
  // 0xFFFFFF leaves a composite font 16 bits of code and 8 bits above them, where a composed font
  // has its member index.
  return {oneByte ? 0xFFu : composite ? 0xFFFFFFu : 0xFFFFu, oneByte, twoByteOnly};
}

void EditCheckGlyphs(PDEFont font, const PDEGlyphList& list) {
  if (list.glyphCount < 0 || list.valueCount < 0 || list.positionRunCount < 0 ||
      (list.valueCount > 0 && !list.values) || (list.glyphCount > 0 && !list.glyphs) ||
      (list.positionRunCount > 0 && !list.positionRuns))
    ASRaise(kASErrBadParm);
  // The whole list is checked before PDETextAddGlyphs makes its first run, so a bad glyph at the
  // end does not cost a rollback.
  const GlyphCodeRules rules = EditGlyphRules(font);
  for (ASInt32 i = 0; i < list.glyphCount; ++i) {
    const PDEGlyphRecord& g = list.glyphs[i];
    if ((g.word3 != 0 && g.word2 == 0) || g.code > rules.limit) ASRaise(kASErrBadParm);
  }
  for (ASInt32 i = 0; i < list.valueCount; ++i)
    if (list.values[i] >= 0x200000) ASRaise(kASErrBadParm);
  for (ASInt32 i = 0; i < list.positionRunCount; ++i) {
    const PDEGlyphPositionRun& r = list.positionRuns[i];
    // Written as a subtraction because start + count could overflow. With 10 glyphs, a count of 4
    // may start at 6 at the latest.
    if (r.start < 0 || r.count <= 0 || r.start > list.glyphCount - r.count || r.offset < 0 ||
        r.offset > list.valueCount)
      ASRaise(kASErrBadParm);
  }
}

const PDEGlyphPositionRun* EditPositionRunAt(const PDEGlyphList& list, ASInt32 glyph) {
  for (ASInt32 i = 0; i < list.positionRunCount; ++i)
    if (list.positionRuns[i].start == glyph) return &list.positionRuns[i];
  return nullptr;
}

// The nearest start after the given glyph, or the glyph count when there is none. It looks through
// all entries, so they need not be sorted.
ASInt32 EditNextPositionRun(const PDEGlyphList& list, ASInt32 after) {
  ASInt32 next = list.glyphCount;
  for (ASInt32 i = 0; i < list.positionRunCount; ++i)
    if (list.positionRuns[i].start > after) next = std::min(next, list.positionRuns[i].start);
  return next;
}

}  // namespace

void PDETextAddGlyphs(PDEText text, ASUns32 flags, ASInt32 index, PDEFont font,
                      const PDEGlyphList* glyphs, const PDEGraphicState* gstate, ASUns32 gstateSize,
                      const PDETextState* textState, ASUns32 textStateSize,
                      const PDEDoubleMatrix* textMatrix) {
  PDETextCheck(text);
  PDECheckFont(font);
  if (!glyphs || !textMatrix || !(flags & (kPDETextRun | kPDETextChar))) ASRaise(kASErrBadParm);
  const PDEGlyphList& list = *glyphs;
  EditCheckGlyphs(font, list);
  const ASInt32 limit = flags & kPDETextRun ? PDETextGetNumRuns(text) : PDETextGetNumChars(text);
  // Out-of-range indexes are moved to the nearest end, so here a negative run index inserts at the
  // front, where PDETextAdd raises.
  index = std::clamp(index, 0, limit);
  const GlyphCodeRules rules = EditGlyphRules(font);
  const bool composed = EditFontIsComposed(font);
  const auto bytesOf = [&](ASUns32 code) {
    const ASUns32 low = code & 0xFFFF;
    // A code below 0x100 takes one byte unless the encoding wants two: 0x41 becomes 41, or 00 41
    // under Identity, and 0x8140 becomes 81 40.
    if (rules.oneByte || (!rules.twoByteOnly && (low & 0xFF00) == 0))
      return TextBytes(1, static_cast<ASUns8>(low));
    return TextBytes{static_cast<ASUns8>(low >> 8), static_cast<ASUns8>(low)};
  };
  const auto memberOf = [&](ASInt32 i) {
    // Code 0x00020041 belongs to member 2. Other fonts give 0 throughout, so their runs are not
    // split by member.
    return composed ? static_cast<ASInt32>(list.glyphs[i].code >> 16) : 0;
  };
  TextEdit edit(text, flags, index);
  PDEDoubleMatrix t = *textMatrix;
  for (ASInt32 i = 0; i < list.glyphCount;) {
    ASInt32 end;
    const PDEGlyphPositionRun* positioned = EditPositionRunAt(list, i);
    if (positioned) {
      // A positioned stretch becomes one run, with the member font of its first glyph.
      end = i + positioned->count;
    } else {
      // Unpositioned glyphs run up to the next positioned stretch or the next change of member,
      // since a run has a single font.
      end = EditNextPositionRun(list, i);
      for (ASInt32 j = i + 1; j < end; ++j)
        if (memberOf(j) != memberOf(i)) {
          end = j;
          break;
        }
    }
    TextBytes bytes;
    std::vector<ASInt32> offsets;
    std::vector<PDEDoublePoint> positions;
    for (ASInt32 j = i; j < end; ++j) {
      offsets.push_back(static_cast<ASInt32>(bytes.size()));
      bytes += bytesOf(list.glyphs[j].code);
      positions.push_back({list.glyphs[j].x, list.glyphs[j].y});
    }
    // One closing offset past the last glyph marks where its bytes end: codes 0x41 and 0x8140 give
    // 0, 1, 3.
    offsets.push_back(static_cast<ASInt32>(bytes.size()));
    PDEFont runFont = composed ? PDEFontGetSubFont(font, memberOf(i)) : font;
    PDETextItemParams p =
        EditParams(bytes, runFont, gstate, gstateSize, textState, textStateSize, &t);
    // Positions are gathered for all glyphs but passed on only here; other runs are made without
    // explicit ones.
    if (positioned) {
      p.glyphCount = end - i;
      p.glyphOffsets = offsets.data();
      p.glyphPositions = positions.data();
    }
    PDETextItem run = PDETextItemNew(p);
    try {
      PDEDoublePoint advance;
      PDETextItemGetAdvance(run, 0, -1, &advance);
      if (flags & kPDETextRun) {
        edit.Insert(run);
      } else {
        // Glyphs count as characters here, whatever the font makes of their bytes.
        edit.Insert(run);
        // Insert has already added the run's own count, so only the difference is added: 3 glyphs
        // read as 2 characters add 2 and then 1.
        edit.Advance(0, (end - i) - PDETextItemGetNumChars(run));
      }
      EditMoveOn(&t, advance);
    } catch (...) {
      PDERelease(run);
      throw;
    }
    PDERelease(run);
    i = end;
  }
  // An empty glyph list comes straight here with nothing inserted or cut.
  edit.Commit();
}
