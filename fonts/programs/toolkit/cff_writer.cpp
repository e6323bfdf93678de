// The CFF writer: the context and its operations, glyph registration and order, width defaults,
// the layout fixpoint and the output of a font set.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fonts/programs/toolkit/cff_std_data.h"
#include "fonts/programs/toolkit/cff_writer_private.h"

namespace {

// CFFWriterBeginFont puts a placeholder with this length at index 0, so the first ordinary glyph
// gets index 1 even when .notdef comes last. Being negative, the value differs from the length 0
// of an empty charstring. EndFontBody refuses a font whose slot 0 still has it.
constexpr int32_t kEmptySlot = -1;  // length of slot 0 until .notdef or CID 0 arrives

// These accessors give pointers into growable arrays. A push may move the storage, so fetch the
// pointer again after pushing to the same array.
CFFFont* Font(CFFWriterCtx* w, int32_t i) { return CFFAt<CFFFont>(w->fonts, i); }
CFFFontDict* FD(CFFFont* f, int32_t i) { return CFFAt<CFFFontDict>(f->fds, i); }
CFFSlot* Slot(CFFFont* f, int32_t i) { return CFFAt<CFFSlot>(f->slots, i); }

void FreeFontDict(CFFFontDict* fd) {
  GrowArrayFree(&fd->widths);
  GrowArrayFree(&fd->fdDict);
  GrowArrayFree(&fd->privateDict);
}

// Frees the contents but keeps the storage of fds, so EndFontBody can refill it. The count goes to
// 0 so that a second call frees nothing twice.
void FreeFontDicts(CFFFont* f) {
  for (int32_t i = 0; i < f->fds.count; ++i) FreeFontDict(FD(f, i));
  f->fds.count = 0;
}

void FreeFont(CFFFont* f) {
  FreeFontDicts(f);
  GrowArrayFree(&f->fds);
  GrowArrayFree(&f->slots);
  GrowArrayFree(&f->keyIndex);
  GrowArrayFree(&f->topDict);
}

void FreeFonts(CFFWriterCtx* w) {
  for (int32_t i = 0; i < w->fonts.count; ++i) FreeFont(Font(w, i));
  w->fonts.count = 0;
}

// Bit 30 is set on CID keys to keep them apart from string ids: CID 5 gives 1073741829, while a
// name gives the id of its entered string. Key 0 is therefore .notdef and never CID 0, which is
// why CFFAddGlyph tests the two kinds separately.
int32_t GlyphKey(CFFWriterCtx* w, const GlyphInfo* info) {
  if (info->flags & kGlyphByCID) return int32_t(1) << 30 | info->cid;
  return CFFEnterString(w, info->gname.ptr);
}

struct KeyLookup {
  CFFFont* font;
};

// Elements of keyIndex are slot indices, not keys, so the comparison goes through the slot. The
// index stays valid while slots keep their places, that is until EndFontBody sorts them and frees
// it.
int CompareKey(const void* key, const void* element, void* user) {
  const int32_t k = *static_cast<const int32_t*>(key);
  CFFFont* f = static_cast<KeyLookup*>(user)->font;
  const int32_t other = Slot(f, *static_cast<const int32_t*>(element))->key;
  return k < other ? -1 : (k > other ? 1 : 0);
}

// Copies a font dictionary into the font, its FontName entered as a string.
void AddFontDict(CFFWriterCtx* w, CFFFont* f, const FontDictRec& source) {
  // The limit is tested before anything is allocated. It also keeps dictionary indices within the
  // uint8_t that EndFontBody stores per glyph.
  if (f->fds.count >= kCFFMaxFontDicts) CFFWRaise(w, kCFFWriteBadDict);
  CFFFontDict fd{};
  fd.fd = source;
  fd.fd.FontName.sid = source.FontName.ptr && source.FontName.ptr[0]
                           ? CFFEnterString(w, source.FontName.ptr)
                           : -1;
  // From here the name lives on as an id, so the stored copy does not depend on the client's text.
  fd.fd.FontName.ptr = nullptr;
  GrowArrayInit(w->common.arrays, &fd.widths, 16, 64, false);
  GrowArrayInit(w->common.arrays, &fd.fdDict, 32, 32, false);
  GrowArrayInit(w->common.arrays, &fd.privateDict, 64, 64, false);
  CFFPush(&f->fds, fd);
}

// Matches by FontName text and gives the first hit, or -1. A null name is compared as empty text.
int32_t FindFontDict(CFFWriterCtx* w, CFFFont* f, const char* name) {
  const char* text = name ? name : "";
  for (int32_t i = 0; i < f->fds.count; ++i)
    if (std::strcmp(CFFStringOf(w, FD(f, i)->fd.FontName.sid), text) == 0) return i;
  return -1;
}

bool HasText(const FontString& s) { return s.ptr != nullptr && s.ptr[0] != 0; }

// Swaps the client's pointer for a string id, -1 when the text is null or empty. Anything that
// needs the text through ptr must run before this.
void EnterDescString(CFFWriterCtx* w, FontString* s) {
  s->sid = HasText(*s) ? CFFEnterString(w, s->ptr) : -1;
  s->ptr = nullptr;
}

// Size of a width operand in a charstring: 5 when fractional.
int32_t Cost(double v) {
  // Type 2 integers take 1 byte from -107 to 107, 2 bytes up to 1131 in magnitude and 3 beyond. A
  // fraction takes a marker byte and four bytes of 16.16 fixed point.
  if (v != std::nearbyint(v)) return 5;
  const double a = std::fabs(v);
  return a <= 107 ? 1 : (a <= 1131 ? 2 : 3);
}

// Tells whether a width operand can be encoded at all: integers must fit 16 bits signed, fractions
// the integer part of a 16.16 number.
bool Holds(double v) {
  if (v == std::nearbyint(v)) return v >= -32768 && v <= 32767;
  return v > -32768 && v < 32768;
}

// Keeps widths sorted and distinct, with a count for each. With 250 and 600 present, adding 500
// finds lo = 1, shifts 600 up and stores 500 with count 1; adding 500 again just raises that count
// to 2.
void AddWidth(CFFWriterCtx* w, CFFFontDict* fd, float width) {
  auto* table = static_cast<CFFWidth*>(fd->widths.data);
  int32_t lo = 0, hi = fd->widths.count;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (table[mid].width < width)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < fd->widths.count && table[lo].width == width) {
    ++table[lo].count;
    return;
  }
  CFFPush(&fd->widths, CFFWidth{});
  (void)w;
  // The push may have moved the storage, so the pointer taken at the top is stale.
  table = static_cast<CFFWidth*>(fd->widths.data);
  std::memmove(table + lo + 1, table + lo, sizeof(CFFWidth) * size_t(fd->widths.count - 1 - lo));
  table[lo] = CFFWidth{width, 1};
}

// Picks the pair of default and nominal width that costs the fewest bytes, by trying each width as
// default against each width + 107 as nominal. For 250 once, 500 ten times and 600 five times,
// nominal 607 costs 2 + 10 + 5 = 17 bytes; default 500 drops its 10, leaving 7. Two DICT entries
// of 3 bytes make 13, against 32 with both at zero, so the pair is taken.
void ChooseWidths(CFFFontDict* fd) {
  const auto* t = static_cast<const CFFWidth*>(fd->widths.data);
  const int32_t k = fd->widths.count;
  fd->defaultWidthX = 0;
  fd->nominalWidthX = 0;
  if (k == 0) return;
  // With a single width the default covers all glyphs and no charstring needs an operand, so
  // nominal stays 0.
  if (k == 1) {
    fd->defaultWidthX = t[0].width;
    return;
  }
  // Cost of leaving both values at zero: glyphs of width 0 match the default and are free, the
  // others carry their full width.
  int64_t base = 0;
  for (int32_t i = 0; i < k; ++i)
    if (t[i].width != 0) base += int64_t(Cost(t[i].width)) * t[i].count;
  int64_t best = INT64_MAX;
  int32_t bi = -1, bj = -1;
  for (int32_t i = 0; i < k; ++i) {
    // Adding 107 puts this width at -107, the lowest one-byte operand, so widths up to 214 units
    // above it also fit in one byte.
    const double nominal = double(t[i].width) + 107;
    int64_t sum = 0;
    bool holds = true;
    for (int32_t j = 0; j < k && holds; ++j) {
      const double delta = double(t[j].width) - nominal;
      holds = Holds(delta);
      sum += int64_t(Cost(delta)) * t[j].count;
    }
    // A nominal that puts some width out of operand range is dropped entirely, even if that width
    // could have been the default.
    if (!holds) continue;
    for (int32_t j = 0; j < k; ++j) {
      const int64_t cost = sum - int64_t(Cost(double(t[j].width) - nominal)) * t[j].count;
      if (cost < best) {
        best = cost;
        bi = i;
        bj = j;
      }
    }
  }
  if (bi < 0) return;
  const float nominal = t[bi].width + 107;
  const float def = t[bj].width;
  int64_t total = best;
  // A non-zero value needs its own Private DICT entry, an operand plus one operator byte. In a
  // small font this can outweigh the saving, and the zeros stay.
  if (nominal != 0) total += Cost(nominal) + 1;
  if (def != 0) total += Cost(def) + 1;
  if (total < base) {
    fd->nominalWidthX = nominal;
    fd->defaultWidthX = def;
  }
}

// The width operand of a slot, written into out; nothing when the width is the default.
void WidthOperand(CFFFont* f, const CFFSlot* s, GrowArray* out) {
  const CFFFontDict* fd = FD(f, f->cid ? s->iFD : 0);
  // Compares with the default exactly, as ChooseWidths took it from the same stored widths. Sizing
  // and writing both call this function, so its result must not change between AssignOffsets and
  // WriteSet.
  if (s->width == fd->defaultWidthX) return;
  CFFCharstringNumber(out, s->width - fd->nominalWidthX);
}

void SortSlots(CFFFont* f, bool (*less)(const CFFSlot&, const CFFSlot&)) {
  CFFSlot* s = Slot(f, 0);
  // Starts at slot 1, because glyph 0 must stay .notdef or CID 0 whatever its sort key.
  std::stable_sort(s + 1, s + f->slots.count, less);
}

// For named fonts this works in two passes. An index array is sorted first, so ids are handed out
// in a fixed sequence even when the slots may not move; the slots themselves are then sorted,
// unencoded glyphs by those new ids. Slots holding A (code 65), x (no code) and space (code 32)
// after .notdef are referenced as .notdef, space, A, x.
void OrderAndReference(CFFWriterCtx* w, CFFFont* f) {
  const bool keep = (w->flags & kCFFWriteKeepOrder) != 0;
  const int32_t n = f->slots.count;
  if (f->cid) {
    if (!keep)
      SortSlots(f, [](const CFFSlot& a, const CFFSlot& b) { return a.cid < b.cid; });
    return;
  }
  // Names get their final ids: encoded glyphs by first code, then the rest as they came.
  GrowArray* order = &w->scratch;
  order->count = 0;
  CFFGrown(order, GrowArraySetCount(order, sizeof(int32_t), n));
  auto* idx = static_cast<int32_t*>(order->data);
  for (int32_t i = 0; i < n; ++i) idx[i] = i;
  std::stable_sort(idx + 1, idx + n, [&](int32_t a, int32_t b) {
    const CFFSlot* sa = Slot(f, a);
    const CFFSlot* sb = Slot(f, b);
    const bool ea = sa->code != -1, eb = sb->code != -1;
    if (ea != eb) return ea;
    if (ea) return sa->code < sb->code;
    return sa->order < sb->order;
  });
  for (int32_t i = 0; i < n; ++i) {
    CFFSlot* s = Slot(f, idx[i]);
    s->sid = CFFReferenceString(w, s->key);
  }
  if (!keep)
    SortSlots(f, [](const CFFSlot& a, const CFFSlot& b) {
      const bool ea = a.code != -1, eb = b.code != -1;
      if (ea != eb) return ea;
      if (ea) return a.code < b.code;
      return a.sid < b.sid;
    });
}

void EndFontBody(CFFWriterCtx* w, CFFFont* f, const FontDesc* desc) {
  const bool cid = (desc->flags & kFontDescCID) != 0;
  if (cid && (!HasText(desc->cid_Registry) || !HasText(desc->cid_Ordering) ||
              desc->cid_Supplement == -1))
    CFFWRaise(w, kCFFWriteBadDict);
  if (desc->fdCount <= 0 || desc->fdArray == nullptr) CFFWRaise(w, kCFFWriteBadDict);
  f->cid = cid;
  const int32_t n = f->slots.count;
  if (n > kCFFMaxGlyphs) CFFWRaise(w, kCFFWriteUnimplemented);
  // A font must be all CIDs or all names, as desc says. The placeholder in slot 0 is skipped
  // because it has no kind; its absence is reported further down with a code of its own.
  for (int32_t i = 0; i < n; ++i) {
    const CFFSlot* s = Slot(f, i);
    if (s->length != kEmptySlot && (s->byCID != 0) != cid) CFFWRaise(w, kCFFWriteGlyphKind);
  }
  // The description, its strings entered.
  f->desc = *desc;
  FontDesc* d = &f->desc;
  d->fdArray = nullptr;
  // Must run before the strings are entered, since EnterDescString clears the pointers. A null
  // answer leaves the PostScript text as given.
  if (w->flags & kCFFWriteFSType) {
    const char* text = CFFPostScriptWithType(w, desc, desc->PostScript.ptr);
    if (text != nullptr) d->PostScript.ptr = text;
  }
  for (FontString* s : {&d->version, &d->Notice, &d->Copyright, &d->FullName, &d->FamilyName,
                        &d->Weight, &d->PostScript, &d->BaseFontName, &d->cid_CIDFontName,
                        &d->cid_Registry, &d->cid_Ordering})
    EnterDescString(w, s);
  d->reserved.ptr = nullptr;
  // Dictionaries taken earlier by CFFWriterAddFontDicts are kept under kCFFWriteDuplicates,
  // because glyphs already carry the indices it gave out. Otherwise the list is rebuilt from desc.
  if (!((w->flags & kCFFWriteDuplicates) && f->fdsAdded)) {
    FreeFontDicts(f);
    for (int32_t i = 0; i < desc->fdCount; ++i) AddFontDict(w, f, desc->fdArray[i]);
  }
  f->nameId = cid ? d->cid_CIDFontName.sid : FD(f, 0)->fd.FontName.sid;
  if (Slot(f, 0)->length == kEmptySlot) CFFWRaise(w, cid ? kCFFWriteNoCID0 : kCFFWriteNoNotdef);
  // Glyph 0 is treated as unencoded whatever code the client gave it.
  Slot(f, 0)->code = -1;
  for (int32_t i = 0; i < n; ++i) {
    CFFSlot* s = Slot(f, i);
    // A named font has one dictionary in use, so any index from the client is overridden. The
    // range check below protects the uses of iFD that follow.
    if (!cid) s->iFD = 0;
    if (s->iFD >= f->fds.count) CFFWRaise(w, kCFFWriteBadDict);
  }
  OrderAndReference(w, f);
  if (cid) {
    // Dictionaries no glyph uses go; the rest keep their order.
    int32_t renumber[kCFFMaxFontDicts];
    // Marks the dictionaries in use, then closes the gaps. With three dictionaries of which 0 and
    // 2 are used, renumber becomes 0, -1, 1 and dictionary 2 moves to place 1. The move is a plain
    // copy that hands over the arrays, so the count must drop to kept before anything frees the
    // list.
    for (int32_t i = 0; i < n; ++i) FD(f, Slot(f, i)->iFD)->used = 1;
    int32_t kept = 0;
    for (int32_t i = 0; i < f->fds.count; ++i) {
      CFFFontDict* fd = FD(f, i);
      if (!fd->used) {
        FreeFontDict(fd);
        renumber[i] = -1;
        continue;
      }
      renumber[i] = kept;
      if (kept != i) *FD(f, kept) = *fd;
      ++kept;
    }
    f->fds.count = kept;
    GrowArray* fds = &w->scratch2;
    fds->count = 0;
    int32_t highest = 0;
    GrowArray values;
    GrowArrayInit(w->common.arrays, &values, n > 0 ? n : 1, 256, false);
    CFFArrayScope scope{&values};
    for (int32_t i = 0; i < n; ++i) {
      CFFSlot* s = Slot(f, i);
      s->iFD = uint8_t(renumber[s->iFD]);
      CFFByte(fds, s->iFD);
      highest = std::max<int32_t>(highest, s->cid);
      // The charset leaves out glyph 0, whose id is implied, while the FDSelect list above
      // includes it.
      if (i > 0) CFFPush(&values, uint16_t(s->cid));
    }
    f->fdSelect = CFFChooseFDSelect(w, static_cast<const uint8_t*>(fds->data), n);
    f->charset =
        CFFChooseCharset(w, static_cast<const uint16_t*>(values.data), values.count, true);
    // The count is one more than the highest CID, not the number of glyphs: CIDs 0, 7 and 120 give
    // 121.
    d->cid_CIDCount = highest + 1;
  } else {
    GrowArray values;
    GrowArrayInit(w->common.arrays, &values, n > 0 ? n : 1, 256, false);
    CFFArrayScope scope{&values};
    for (int32_t i = 1; i < n; ++i) CFFPush(&values, uint16_t(Slot(f, i)->sid));
    f->charset =
        CFFChooseCharset(w, static_cast<const uint16_t*>(values.data), values.count, false);
    f->encoding = CFFChooseEncoding(w, f);
  }
  // Widths are counted here, not as glyphs arrive, because iFD is final only after the renumbering
  // and each dictionary gets its own default and nominal.
  for (int32_t i = 0; i < n; ++i) AddWidth(w, FD(f, Slot(f, i)->iFD), Slot(f, i)->width);
  for (int32_t i = 0; i < f->fds.count; ++i) ChooseWidths(FD(f, i));
  // The slots are in final order now, so these indices hold. Under kCFFWriteKeepOrder the client
  // was already told in CFFAddGlyph.
  if ((w->flags & kCFFWriteKeepOrder) == 0 && f->notifier != nullptr)
    for (int32_t i = 0; i < n; ++i) f->notifier->Notify(f->notifier, i, Slot(f, i)->info);
  for (int32_t i = 0; i < n; ++i) Slot(f, i)->info = nullptr;
  GrowArrayFree(&f->keyIndex);
  // Set last: if a step above raises, the font stays unfinished and LayOutAndWrite drops it.
  f->ended = true;
}

// ---- Layout and output -------------------------------------------------------------------------

int64_t IndexSize(int32_t count, int64_t data) {
  if (count == 0) return 2;
  int32_t offSize = 1;
  while (offSize < 4 && data + 1 >= (int64_t(1) << (8 * offSize))) ++offSize;
  return 3 + int64_t(count + 1) * offSize + data;
}

int32_t OffSize(int64_t last) {
  int32_t offSize = 1;
  while (offSize < 4 && last >= (int64_t(1) << (8 * offSize))) ++offSize;
  return offSize;
}

// Sums the stored charstrings plus the width operands put in front of them. These are produced
// into scratch just to be measured, so the widths must already be chosen.
int64_t CharstringData(CFFWriterCtx* w, CFFFont* f) {
  int64_t data = 0;
  GrowArray* scratch = &w->scratch;
  for (int32_t i = 0; i < f->slots.count; ++i) {
    const CFFSlot* s = Slot(f, i);
    scratch->count = 0;
    WidthOperand(f, s, scratch);
    data += s->length + scratch->count;
  }
  return data;
}

// Offsets of every part from the current DICT sizes; the total size.
int64_t AssignOffsets(CFFWriterCtx* w) {
  // Begins after the 4-byte header. The parts are counted in the same order in which WriteSet puts
  // them out; a change in one needs the same change in the other.
  int64_t at = 4;
  int64_t names = 0, tops = 0, strings = 0;
  for (int32_t i = 0; i < w->fonts.count; ++i) {
    names += int64_t(std::strlen(CFFStringOf(w, Font(w, i)->nameId)));
    tops += Font(w, i)->topDict.count;
  }
  for (int32_t i = 0; i < w->referenced.count; ++i)
    strings += int64_t(std::strlen(CFFStringOf(
        w, kCFFStandardStringCount + *CFFAt<int32_t>(w->referenced, i))));
  at += IndexSize(w->fonts.count, names);
  at += IndexSize(w->fonts.count, tops);
  at += IndexSize(w->referenced.count, strings);
  // The empty global subroutine INDEX, written as two zero bytes.
  at += 2;
  // Entries 0 to 2 take no room in the file and get no offset here; WriteSet starts at 3 too.
  for (int32_t i = 3; i < w->charsets.count; ++i) {
    CFFCharset* c = CFFAt<CFFCharset>(w->charsets, i);
    // Stored offsets are capped, but the running sum is 64-bit and goes on, so LayOutAndWrite can
    // still see a total that is too large.
    c->offset = int32_t(std::min<int64_t>(at, INT32_MAX));
    at += c->size;
  }
  for (int32_t i = 0; i < w->encodings.count; ++i) {
    CFFEncoding* e = CFFAt<CFFEncoding>(w->encodings, i);
    e->offset = int32_t(std::min<int64_t>(at, INT32_MAX));
    at += e->size;
  }
  for (int32_t i = 0; i < w->fdSelects.count; ++i) {
    CFFFDSelect* s = CFFAt<CFFFDSelect>(w->fdSelects, i);
    s->offset = int32_t(std::min<int64_t>(at, INT32_MAX));
    at += s->size;
  }
  for (int32_t i = 0; i < w->fonts.count; ++i) {
    CFFFont* f = Font(w, i);
    f->charStringsOffset = int32_t(std::min<int64_t>(at, INT32_MAX));
    const int64_t charstrings = IndexSize(f->slots.count, CharstringData(w, f));
    at += charstrings;
    if (f->cid) {
      int64_t dicts = 0;
      for (int32_t k = 0; k < f->fds.count; ++k) dicts += FD(f, k)->fdDict.count;
      f->fdArrayOffset = int32_t(std::min<int64_t>(at, INT32_MAX));
      at += IndexSize(f->fds.count, dicts);
    }
    for (int32_t k = 0; k < f->fds.count; ++k) {
      if (!f->cid && k > 0) break;
      FD(f, k)->privateOffset = int32_t(std::min<int64_t>(at, INT32_MAX));
      at += FD(f, k)->privateDict.count;
    }
  }
  return at;
}

void BuildDicts(CFFWriterCtx* w) {
  for (int32_t i = 0; i < w->fonts.count; ++i) {
    CFFFont* f = Font(w, i);
    CFFBuildTopDict(w, f);
    if (f->cid)
      for (int32_t k = 0; k < f->fds.count; ++k) CFFBuildFDDict(w, FD(f, k));
  }
}

struct Output {
  CFFWriterCtx* w;
  GrowArray* buffer;
  int64_t written;

  void Flush() {
    ToolkitStreamProcs* stm = &w->common.stm;
    // A short write counts as failure. The buffer is emptied after a full write, so its storage is
    // reused.
    const size_t n = size_t(buffer->count);
    if (n > 0 && stm->WriteStream(stm, w->destination, n,
                                  static_cast<const char*>(buffer->data)) != n)
      CFFWRaise(w, kCFFWriteDestination);
    written += int64_t(n);
    buffer->count = 0;
  }
  void Put(const void* data, int32_t n) {
    CFFAppend(buffer, data, n);
    if (buffer->count >= 65536) Flush();
  }
  void Byte(int32_t b) {
    const uint8_t v = uint8_t(b);
    Put(&v, 1);
  }
  void Offset(int64_t v, int32_t size) {
    // Writes the high byte first: 300 in two bytes is 1, 44.
    for (int32_t s = size - 1; s >= 0; --s) Byte(int32_t(v >> (8 * s)) & 0xFF);
  }
  // An INDEX header and offset array for elements of these lengths.
  template <class Length>
  void IndexHead(int32_t count, Length length) {
    Byte(count >> 8);
    Byte(count & 0xFF);
    if (count == 0) return;
    // The length callback runs twice per element, once for the sum and once for the offsets, and
    // must answer the same both times. Lengths 3 and 5 give the offsets 1, 4, 9, where the last
    // marks the end of the data.
    int64_t data = 0;
    for (int32_t i = 0; i < count; ++i) data += length(i);
    const int32_t offSize = OffSize(data + 1);
    Byte(offSize);
    int64_t at = 1;
    Offset(at, offSize);
    for (int32_t i = 0; i < count; ++i) {
      at += length(i);
      Offset(at, offSize);
    }
  }
  void Bytes(const GrowArray& a) { Put(a.data, a.count); }
};

void WriteSet(CFFWriterCtx* w, int64_t total) {
  ToolkitStreamProcs* stm = &w->common.stm;
  // The stream is kept in the context so that ResetSet can close it if writing raises. The
  // narrowing of total is exact because LayOutAndWrite has refused anything above INT32_MAX.
  w->destination = stm->OpenStream(stm, kToolkitStreamCFFDestination, int32_t(total));
  if (w->destination == nullptr) CFFWRaise(w, kCFFWriteDestination);
  GrowArray buffer;
  GrowArrayInit(w->common.arrays, &buffer, 65536 + 4096, 65536, false);
  CFFArrayScope scope{&buffer};
  Output out{w, &buffer, 0};
  const uint8_t header[4] = {1, 0, 4, uint8_t(OffSize(total))};
  out.Put(header, 4);
  const int32_t fonts = w->fonts.count;
  auto name = [&](int32_t i) { return CFFStringOf(w, Font(w, i)->nameId); };
  out.IndexHead(fonts, [&](int32_t i) { return int64_t(std::strlen(name(i))); });
  for (int32_t i = 0; i < fonts; ++i) out.Put(name(i), int32_t(std::strlen(name(i))));
  out.IndexHead(fonts, [&](int32_t i) { return int64_t(Font(w, i)->topDict.count); });
  for (int32_t i = 0; i < fonts; ++i) out.Bytes(Font(w, i)->topDict);
  auto text = [&](int32_t i) {
    return CFFStringOf(w, kCFFStandardStringCount + *CFFAt<int32_t>(w->referenced, i));
  };
  out.IndexHead(w->referenced.count, [&](int32_t i) { return int64_t(std::strlen(text(i))); });
  for (int32_t i = 0; i < w->referenced.count; ++i)
    out.Put(text(i), int32_t(std::strlen(text(i))));
  out.Byte(0);
  out.Byte(0);
  GrowArray* part = &w->scratch2;
  for (int32_t i = 3; i < w->charsets.count; ++i) {
    part->count = 0;
    CFFWriteCharset(CFFAt<CFFCharset>(w->charsets, i), part);
    out.Bytes(*part);
  }
  for (int32_t i = 0; i < w->encodings.count; ++i) {
    part->count = 0;
    CFFWriteEncoding(CFFAt<CFFEncoding>(w->encodings, i), part);
    out.Bytes(*part);
  }
  for (int32_t i = 0; i < w->fdSelects.count; ++i) {
    part->count = 0;
    CFFWriteFDSelect(CFFAt<CFFFDSelect>(w->fdSelects, i), part);
    out.Bytes(*part);
  }
  for (int32_t i = 0; i < fonts; ++i) {
    CFFFont* f = Font(w, i);
    out.IndexHead(f->slots.count, [&](int32_t g) {
      // The operand is produced again for each length and once more before the charstring is
      // written, so part must be emptied every time.
      part->count = 0;
      WidthOperand(f, Slot(f, g), part);
      return int64_t(Slot(f, g)->length) + part->count;
    });
    for (int32_t g = 0; g < f->slots.count; ++g) {
      const CFFSlot* s = Slot(f, g);
      part->count = 0;
      WidthOperand(f, s, part);
      out.Bytes(*part);
      w->scratch.count = 0;
      // Charstrings were stored in arrival order, and each slot carries its own offset and length,
      // so sorting the slots needed no move of the stored bytes.
      CFFReadTemporary(w, s->offset, s->length, &w->scratch);
      out.Bytes(w->scratch);
    }
    if (f->cid) {
      out.IndexHead(f->fds.count, [&](int32_t k) { return int64_t(FD(f, k)->fdDict.count); });
      for (int32_t k = 0; k < f->fds.count; ++k) out.Bytes(FD(f, k)->fdDict);
    }
    for (int32_t k = 0; k < f->fds.count; ++k) {
      if (!f->cid && k > 0) break;
      out.Bytes(FD(f, k)->privateDict);
    }
  }
  out.Flush();
  ToolkitStream destination = w->destination;
  // Cleared before closing, so that a failed close, which raises, does not lead ResetSet to close
  // the stream a second time.
  w->destination = nullptr;
  if (stm->CloseStream(stm, destination) != 0) CFFWRaise(w, kCFFWriteDestination);
}

void LayOutAndWrite(CFFWriterCtx* w) {
  // Fonts left unfinished are dropped.
  int32_t kept = 0;
  for (int32_t i = 0; i < w->fonts.count; ++i) {
    CFFFont* f = Font(w, i);
    if (!f->ended) {
      FreeFont(f);
      continue;
    }
    // A plain copy that passes on ownership of the arrays. The old place is either overwritten
    // later or lies beyond the new count, so it is not freed.
    if (kept != i) *Font(w, kept) = *f;
    ++kept;
  }
  w->fonts.count = kept;
  if (kept == 0) return;
  // Private DICTs are built once, before the first layout, since their sizes feed the offsets. The
  // Top and FD dictionaries are rebuilt in the rounds below.
  for (int32_t i = 0; i < kept; ++i) {
    CFFFont* f = Font(w, i);
    for (int32_t k = 0; k < f->fds.count; ++k) CFFBuildPrivateDict(w, FD(f, k));
  }
  // DICT integers grow with the offsets they hold: settle the sizes.
  BuildDicts(w);
  int64_t total = AssignOffsets(w);
  // Each round rebuilds the dictionaries with the offsets of the round before. An offset pushed
  // from 1131 to 1132 needs 3 bytes in place of 2, which shifts what follows the Top DICTs and may
  // lengthen another offset. An unchanged total ends the loop, with 16 rounds as the limit.
  for (int32_t round = 0; round < 16; ++round) {
    BuildDicts(w);
    const int64_t next = AssignOffsets(w);
    if (next == total) break;
    total = next;
  }
  if (total > INT32_MAX) CFFWRaise(w, kCFFWriteUnimplemented);
  WriteSet(w, total);
}

void CloseMessages(CFFWriterCtx* w) {
  if (w->common.messages == nullptr) return;
  w->common.stm.CloseStream(&w->common.stm, w->common.messages);
  w->common.messages = nullptr;
}

void ResetSet(CFFWriterCtx* w) {
  FreeFonts(w);
  CFFTablesReset(w);
  ToolkitStreamProcs* stm = &w->common.stm;
  if (w->destination != nullptr) {
    stm->CloseStream(stm, w->destination);
    w->destination = nullptr;
  }
  w->window = nullptr;
  w->tempReadSince = false;
  w->tempEnd = 0;
  // Rewinds the temporary stream for reuse by the next set. The result is held back so that the
  // messages are closed before a failure is raised.
  const bool seeked = stm->SeekStream(stm, w->temporary, 0) == 0;
  CloseMessages(w);
  if (!seeked) CFFWRaise(w, kCFFWriteTemporary);
}

}  // namespace

// ---- Glyphs ------------------------------------------------------------------------------------

int32_t CFFFindGlyph(CFFWriterCtx* w, GlyphInfo* info, int32_t* at, int32_t* key) {
  // Answers the slot index or -1. In both cases key is set, and at is the place in keyIndex where
  // the key is or belongs, which CFFAddGlyph uses to insert. The index is filled just under
  // kCFFWriteDuplicates.
  CFFFont* f = CFFCurrentFont(w);
  *key = GlyphKey(w, info);
  KeyLookup lookup{f};
  if (ToolkitBinarySearch(key, f->keyIndex.data, f->keyIndex.count, sizeof(int32_t), CompareKey,
                          at, &lookup))
    return *CFFAt<int32_t>(f->keyIndex, *at);
  return -1;
}

void CFFAddGlyph(CFFWriterCtx* w, GlyphInfo* info, float width, int32_t length, int32_t offset) {
  CFFFont* f = CFFCurrentFont(w);
  int32_t at = 0, key = 0;
  if (w->flags & kCFFWriteDuplicates)
    CFFFindGlyph(w, info, &at, &key);
  else
    key = GlyphKey(w, info);
  // Changes the client's GlyphInfo: all its codes, chained ones included, become -1, and the flag
  // is then cleared.
  if (info->flags & kGlyphUnencoded) {
    info->encoding.code = -1;
    for (GlyphCode* c = info->encoding.next; c != nullptr; c = c->next) c->code = -1;
    info->flags &= uint16_t(~kGlyphUnencoded);
  }
  const bool byCID = (info->flags & kGlyphByCID) != 0;
  // Codes outside 0 to 255 count as unencoded. Just the first code is kept in the slot, for
  // sorting.
  const int32_t code = info->encoding.code >= 0 && info->encoding.code <= 255 ? info->encoding.code : -1;
  CFFSlot slot{info, width, length, offset, key, -1, code, info->cid, info->iFD,
               uint8_t(byCID ? 1 : 0), f->slots.count};
  int32_t index;
  // Glyph 0 replaces the placeholder in place, so it has index 0 whenever it arrives.
  if (byCID ? info->cid == 0 : key == 0) {
    index = 0;
    *Slot(f, 0) = slot;
  } else {
    index = CFFPush(&f->slots, slot);
  }
  if (w->flags & kCFFWriteDuplicates) {
    // Grows the index by one, then shifts the tail to open place at. With slots 2, 1 in key order,
    // a new slot 3 at place 1 gives 2, 3, 1.
    CFFPush(&f->keyIndex, int32_t(0));
    auto* keys = static_cast<int32_t*>(f->keyIndex.data);
    std::memmove(keys + at + 1, keys + at, sizeof(int32_t) * size_t(f->keyIndex.count - 1 - at));
    keys[at] = index;
  }
  f->charstringBytes += length;
  if ((w->flags & kCFFWriteKeepOrder) && f->notifier != nullptr)
    f->notifier->Notify(f->notifier, index, info);
}

// ---- Operations --------------------------------------------------------------------------------

CFFWriterCtx* CFFWriterNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm,
                           int32_t version, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                           int32_t s5, int32_t s6) {
  if (!ToolkitInterfaceMatches(version, kToolkitCFFWriterVersion, s1, s2, s3, s4, s5, s6))
    return nullptr;
  auto* w = ToolkitContextNew<CFFWriterCtx>(mem, stm);
  if (w == nullptr) return nullptr;
  if (ToolkitCommonNew(&w->common, mem, stm, kCFFWriteNoMemory, CFFWriterErrorText) != 0) {
    ToolkitContextFree(&w->common, w);
    return nullptr;
  }
  GrowArrayInit(w->common.arrays, &w->fonts, 4, 4, false);
  const int32_t code = ToolkitGuard(&w->common, [&] {
    CFFTablesInit(w);
    CFFEncoderInit(w);
    w->temporary = w->common.stm.OpenStream(&w->common.stm, kToolkitStreamCFFTemporary, 0);
    if (w->temporary == nullptr) CFFWRaise(w, kCFFWriteTemporary);
  });
  if (code != 0) {
    // From here the full release is needed, as tables, encoder or stream may already exist; the
    // failures above had just the context to free.
    CFFWriterFree(w);
    return nullptr;
  }
  return w;
}

int32_t CFFWriterBeginSet(CFFWriterCtx* w, uint32_t flags) {
  return ToolkitGuard(&w->common, [&] {
    w->flags = flags;
    // An error left by an earlier set would otherwise make CFFWriterAddFontDicts refuse at once.
    w->common.err = 0;
    FreeFonts(w);
    CloseMessages(w);
    ToolkitOpenMessages(&w->common, kToolkitStreamCFFWriterMessages);
  });
}

int32_t CFFWriterBeginFont(CFFWriterCtx* w, CFFWriterNotifier* notifier) {
  const int32_t code = ToolkitGuard(&w->common, [&] {
    CFFFont font{};
    GrowArrayInit(w->common.arrays, &font.fds, 4, 16, false);
    GrowArrayInit(w->common.arrays, &font.slots, 256, 1024, false);
    GrowArrayInit(w->common.arrays, &font.keyIndex, 256, 1024, false);
    GrowArrayInit(w->common.arrays, &font.topDict, 256, 256, false);
    font.notifier = notifier;
    CFFSlot reserved{};
    reserved.length = kEmptySlot;
    reserved.code = -1;
    CFFPush(&font.slots, reserved);
    // Until the push succeeds, the local font owns its arrays and the holder frees them if the
    // push raises. Afterwards the copy in the list owns them, and keep stops the holder from
    // freeing them.
    struct Holder {
      CFFFont* f;
      bool keep = false;
      ~Holder() {
        if (!keep) FreeFont(f);
      }
    } holder{&font};
    CFFPush(&w->fonts, font);
    holder.keep = true;
  });
  return code == 0 ? 0 : kCFFWriteNoMemory;
}

int32_t CFFWriterAddFontDicts(CFFWriterCtx* w, const FontDesc* desc, int32_t* indices) {
  CFFFont* f = CFFCurrentFont(w);
  const int32_t n = desc != nullptr ? desc->fdCount : 0;
  // Preset so that entries not reached before a failure read -1. If the font has A and B and desc
  // brings B and C, the answer is 1 and 2.
  for (int32_t i = 0; i < n; ++i) indices[i] = -1;
  if (f == nullptr) {
    w->common.err = kCFFWriteBadDict;
    return w->common.err;
  }
  f->fdsAdded = true;
  if (w->common.err != 0) return w->common.err;
  ToolkitGuard(&w->common, [&] {
    for (int32_t i = 0; i < n; ++i) {
      int32_t found = FindFontDict(w, f, desc->fdArray[i].FontName.ptr);
      if (found < 0) {
        AddFontDict(w, f, desc->fdArray[i]);
        found = f->fds.count - 1;
      }
      indices[i] = found;
    }
  });
  return w->common.err;
}

// Names the font does not have yet are no conflict, nor is a font without dictionaries. It changes
// nothing, so it can be asked before CFFWriterAddFontDicts.
int32_t CFFWriterFontDictConflict(CFFWriterCtx* w, const FontDesc* desc) {
  CFFFont* f = CFFCurrentFont(w);
  if (f == nullptr || desc == nullptr || f->fds.count == 0) return 0;
  for (int32_t i = 0; i < desc->fdCount; ++i) {
    const int32_t found = FindFontDict(w, f, desc->fdArray[i].FontName.ptr);
    if (found >= 0 && FontDictDiffer(&FD(f, found)->fd, &desc->fdArray[i]) != 0) return 1;
  }
  return 0;
}

GlyphCallbacks* CFFWriterGlyphCallbacks(CFFWriterCtx* w) { return &w->callbacks; }

int32_t CFFWriterEndFont(CFFWriterCtx* w, const FontDesc* desc) {
  CFFFont* f = CFFCurrentFont(w);
  if (f == nullptr || f->ended) return kCFFWriteBadDict;
  if (desc == nullptr) {
    FreeFont(f);
    // The abandoned font is the last in the list, so lowering the count removes it.
    --w->fonts.count;
    return 0;
  }
  return ToolkitGuard(&w->common, [&] { EndFontBody(w, f, desc); });
}

int32_t CFFWriterEndSet(CFFWriterCtx* w) {
  const int32_t code = ToolkitGuard(&w->common, [&] { LayOutAndWrite(w); });
  // The reset has a guard of its own, so it also runs after a failed write. The error of the write
  // takes precedence over one from the reset.
  const int32_t reset = ToolkitGuard(&w->common, [&] { ResetSet(w); });
  w->common.err = code != 0 ? code : reset;
  return w->common.err;
}

int32_t CFFWriterGetError(CFFWriterCtx* w) { return w->common.err; }
int32_t CFFWriterGetStatus(CFFWriterCtx* w) { return CFFWriterGetError(w); }

void CFFWriterFree(CFFWriterCtx* w) {
  if (w == nullptr) return;
  // The stream procedures live in the common part, and so do the arrays used throughout, so the
  // common part is released after the fonts, tables, encoder and streams.
  ToolkitStreamProcs* stm = &w->common.stm;
  FreeFonts(w);
  GrowArrayFree(&w->fonts);
  CFFTablesRelease(w);
  CFFEncoderRelease(w);
  if (w->destination != nullptr) stm->CloseStream(stm, w->destination);
  if (w->temporary != nullptr) stm->CloseStream(stm, w->temporary);
  CloseMessages(w);
  ToolkitCommonRelease(&w->common);
  ToolkitContextFree(&w->common, w);
}
