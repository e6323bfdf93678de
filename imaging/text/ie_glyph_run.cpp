// Building the glyph run of one chunk of a text run: the engine-font query, the codes in batches
// (re-encoded into sub-font codes, expanded for ligatures, cut to the glyph limit), glyph ids from
// the CID-to-glyph map or a font instance, one sub-font's adoption, placement along the run's
// displacements, the end point, and the Unicode text that ports carrying text receive.
#include "imaging/text/ie_glyph_run.h"

#include <cstring>
#include <new>

#include "cos/cos_document.h"
#include "document/pd_doc.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_text_convert.h"
#include "frame/binder/tessel_error.h"
#include "imaging/ip_machine.h"
#include "imaging/text/ie_text_metrics_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

namespace {

constexpr ASErrorCode kWarnEmbeddedUnusable = 49;  // 0x20030031
constexpr ASErrorCode kWarnFontUnusable = 50;      // 0x20030032
constexpr ASErrorCode kWarnGlyphLimit = 79;        // 0x2003004F
constexpr int32_t kPortCarriesText = 3;
constexpr int32_t kPortCopiesCodes = 5;
constexpr int32_t kReencodeBytes = 256;
// Batches of fewer codes than this use buffers in the frame.
constexpr int32_t kFrameCodes = 128;
constexpr int32_t kCompositeTechnology = 4;
constexpr int32_t kPredefinedEncoding = 1;

IEEngineFontQueryProc gQuery = nullptr;
const IEGlyphEngineProcs* gEngine = nullptr;
const IEEngineFontProcs* gEngineFont = nullptr;

const IEGlyphEngineProcs& Engine() { return gEngine ? *gEngine : IEGlyphEngineDefaultProcs(); }

template <class Holder, class... Args>
void Renew(Holder& holder, Args&&... args) {
  holder.~Holder();
  new (&holder) Holder(static_cast<Args&&>(args)...);
}

// A block of the heap freed on every way out.
class Owned {
 public:
  Owned() = default;
  explicit Owned(void* block) : block_(block) {}
  ~Owned() { ASFreeIfNotNull(block_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  void Reset(void* block) {
    ASFreeIfNotNull(block_);
    block_ = block;
  }
  void* Release() {
    void* block = block_;
    block_ = nullptr;
    return block;
  }
  void* get() const { return block_; }

 private:
  void* block_ = nullptr;
};

// n elements of size bytes, or null when the count or the product does not fit.
void* AllocArray(int64_t n, size_t size) {
  if (n < 0 || static_cast<uint64_t>(n) > (uint64_t{0x7FFFFFFF} / size)) return nullptr;
  return ASMalloc(static_cast<ASSize>(n ? static_cast<uint64_t>(n) * size : 1));
}

// The block cut to its first used bytes when the room left is worth a copy; the block itself when
// not, or when the heap refuses. What is handed to a text lives as long as the text, and a
// flattened page keeps all of its texts until it is done.
void* Fitted(void* block, size_t used, size_t capacity) {
  constexpr size_t kWorthACopy = 64;
  if (!block || used == 0 || capacity < used + kWorthACopy) return block;
  void* fitted = ASMalloc(static_cast<ASSize>(used));
  if (!fitted) return block;
  std::memcpy(fitted, block, used);
  ASFree(block);
  return fitted;
}

// Glyph records of every batch, in order.
class GlyphBuffer {
 public:
  ~GlyphBuffer() { ASFreeIfNotNull(records_); }
  GlyphBuffer() = default;
  GlyphBuffer(const GlyphBuffer&) = delete;
  GlyphBuffer& operator=(const GlyphBuffer&) = delete;

  // Room for more records after the present ones; raises 0x40000002 when it cannot be had.
  IEGlyphRecord* Grow(int32_t more) {
    if (more <= 0) return records_ ? records_ + count_ : nullptr;
    constexpr int64_t kMost = int64_t{0x7FFFFFFF} / int64_t{sizeof(IEGlyphRecord)};
    const int64_t need = int64_t{count_} + more;
    if (need > kMost) ASRaise(kASErrNoMemory);
    if (need > capacity_) {
      int64_t grown = capacity_ * 2 > need ? capacity_ * 2 : need;
      if (grown < 16) grown = 16;
      if (grown > kMost) grown = kMost;
      void* block = ASRealloc(records_, static_cast<ASSize>(grown * sizeof(IEGlyphRecord)));
      if (!block) ASRaise(kASErrNoMemory);
      records_ = static_cast<IEGlyphRecord*>(block);
      capacity_ = grown;
    }
    IEGlyphRecord* at = records_ + count_;
    std::memset(static_cast<void*>(at), 0, sizeof(IEGlyphRecord) * static_cast<size_t>(more));
    count_ += more;
    return at;
  }
  // Gives back records at the end that were not filled.
  void Shrink(int32_t unused) { count_ -= unused < 0 ? 0 : unused > count_ ? count_ : unused; }
  int32_t Count() const { return count_; }
  IEGlyphRecord* At(int32_t index) { return records_ ? records_ + index : nullptr; }

  // Hands the records to a binder shared buffer in holder (left empty without records).
  void HandTo(CTesselSharedBuffer& holder) {
    if (count_ == 0) return;
    const size_t size = sizeof(IEGlyphRecord) * static_cast<size_t>(count_);
    void* data = Fitted(records_, size, static_cast<size_t>(capacity_) * sizeof(IEGlyphRecord));
    records_ = nullptr;
    capacity_ = 0;
    // The binder frees the data itself when no buffer takes it.
    TesselSharedBuff buffer = TesselSharedBuffNew(size, data, ASFree, 0);
    if (!buffer) ASRaise(kASErrNoMemory);
    Renew(holder, buffer);
  }

 private:
  IEGlyphRecord* records_ = nullptr;
  int32_t count_ = 0;
  int64_t capacity_ = 0;
};

// Scratch bytes and advances of a batch: in the frame for small batches, else on the heap.
struct BatchScratch {
  ASUns8 frameCodes[2 * kFrameCodes];
  float frameAdvances[4 * kFrameCodes];  // two (h, v) pairs per code
  Owned heapCodes;
  Owned heapAdvances;
  // Room for codes bytes and pairs advance pairs; false when the heap refuses.
  bool Reserve(int32_t codes, int32_t pairs, ASUns8** codesOut, float** advancesOut) {
    if (codes <= static_cast<int32_t>(sizeof frameCodes) && pairs <= 2 * kFrameCodes) {
      *codesOut = frameCodes;
      *advancesOut = frameAdvances;
      return true;
    }
    heapCodes.Reset(AllocArray(codes, 1));
    heapAdvances.Reset(AllocArray(int64_t{pairs} * 2, sizeof(float)));
    if (!heapCodes.get() || !heapAdvances.get()) return false;
    *codesOut = static_cast<ASUns8*>(heapCodes.get());
    *advancesOut = static_cast<float*>(heapAdvances.get());
    return true;
  }
};

// The font records keep no word asking for the engine's predefined encoding yet.
ASUns16 PDFontGetEncodingFlag(PDFont) { return 0; }

bool IsType0OverCIDType2(PDFont font) {
  if (PDFontGetSubtype(font) != ASAtomFromString("Type0")) return false;
  PDFont descendant = nullptr;
  if (ASCatchToCode([&] { descendant = PDFontGetDescendant(font, 0); }) != 0 || !descendant)
    return false;
  return PDFontGetSubtype(descendant) == ASAtomFromString("CIDFontType2");
}

void RecordFontWarning(PDFont font) {
  const ASErrorCode code = PDFontIsEmbedded(font) ? kWarnEmbeddedUnusable : kWarnFontUnusable;
  const char* name = ASAtomGetString(PDFontGetNameAtom(font));
  // A warning that cannot be recorded never stops the text.
  ASCatchToCode([&] { PDDocRecordFontWarning(PDFontGetDoc(font), code, name); });
}

ASRealPoint Delta(const ASRealMatrix& m, const ASRealPoint& d) {
  return {m.a * d.h + m.c * d.v, m.b * d.h + m.d * d.v};
}

uint32_t Be16(const ASUns8* p) { return uint32_t{p[0]} << 8 | p[1]; }

// The codes of one batch and where they live.
struct Batch {
  const ASUns8* codes = nullptr;
  int32_t length = 0;               // bytes
  const float* advances = nullptr;  // (h, v) entries, or none
  int32_t advanceCount = 0;         // entries the placement may read
  bool reencoded = false;
  ASUns8* writable = nullptr;  // codes, when they are the batch's own
};

// Expands ligatures into the scratch; the batch is kept as it is when that cannot be done.
void ExpandLigatures(PDFont font, Batch* batch, BatchScratch* scratch) {
  const int32_t n = batch->length;
  if (n <= 0 || n > 0x7FFF || !batch->advances) return;
  ASUns8* codes = nullptr;
  float* advances = nullptr;
  if (!scratch->Reserve(2 * n, 2 * n, &codes, &advances)) return;
  Owned fixedIn(AllocArray(int64_t{n} * 2, sizeof(ASInt32)));
  Owned fixedOut(AllocArray(int64_t{n} * 4, sizeof(ASInt32)));
  if (!fixedIn.get() || !fixedOut.get()) return;
  auto* in = static_cast<ASFixedPoint*>(fixedIn.get());
  ASRealPointsToFixed(static_cast<ASUns32>(n),
                      reinterpret_cast<const ASRealPoint*>(batch->advances), in);
  ASUns16 count = 0;
  ASUns16 fallback = 0;
  ASBool done = 0;
  if (ASCatchToCode([&] {
        done = PDFontTextToHostSplitLigatures(font, batch->codes, static_cast<ASUns16>(n), codes,
                                              reinterpret_cast<const ASInt32*>(in),
                                              static_cast<ASInt32*>(fixedOut.get()), &count,
                                              &fallback);
      }) != 0 ||
      !done || count > 2 * n)
    return;
  ASFixedPointsToReal(static_cast<const ASFixedPoint*>(fixedOut.get()), count,
                      reinterpret_cast<ASRealPoint*>(advances));
  batch->codes = codes;
  batch->writable = codes;
  batch->length = count;
  batch->advances = advances;
  batch->advanceCount = count;
}

// Replaces 2-byte codes at or above the limit by 0; true when any was replaced.
bool CutToGlyphLimit(Batch* batch, int32_t limit, BatchScratch* scratch) {
  bool cut = false;
  for (int32_t i = 0; i + 1 < batch->length; i += 2) {
    if (Be16(batch->codes + i) <= static_cast<uint32_t>(limit - 1)) continue;
    if (!batch->writable) {
      // The codes belong to the content: the batch gets a copy before anything changes.
      ASUns8* codes = nullptr;
      float* unused = nullptr;
      if (!scratch->Reserve(batch->length, 0, &codes, &unused)) ASRaise(kASErrNoMemory);
      std::memcpy(codes, batch->codes, static_cast<size_t>(batch->length));
      batch->codes = batch->writable = codes;
    }
    batch->writable[i] = batch->writable[i + 1] = 0;
    cut = true;
  }
  return cut;
}

// Glyph ids of a batch through a font instance of the run's font; the number of records added.
int32_t EngineGlyphs(IEGlyphRun* run, PDFont font, const Batch& batch, const IECodeReader& reader,
                     ASUns16 predefined, GlyphBuffer* glyphs) {
  const IEGlyphEngineProcs& engine = Engine();
  TesselErrorRelease(TesselTakePendingError());
  CKVObjectRef predefinedEncoding;
  KVObject encoding = nullptr;
  if (predefined) {
    predefinedEncoding = CKVObjectRef(engine.predefinedEncoding(kPredefinedEncoding), true);
    encoding = predefinedEncoding.Get();
  } else if (engine.fontTechnology(run->fontDict) != kCompositeTechnology) {
    encoding = run->encoding.Get();
  }
  int32_t added = 0;
  if (KVObject instance = engine.newInstance(run->fontDict, run->vertical, encoding)) {
    const ASErrorCode code = ASCatchToCode([&] {
      const int32_t count = engine.countGlyphs(instance, batch.codes, batch.length, reader);
      IEGlyphRecord* at = glyphs->Grow(count);
      const int32_t filled =
          engine.codesToGlyphs(instance, batch.codes, batch.length, reader, at, count);
      added = filled < 0 ? 0 : filled > count ? count : filled;
      glyphs->Shrink(count - added);
    });
    engine.releaseInstance(instance);
    if (code) ASRaise(code);
  } else {
    RecordFontWarning(font);
  }
  if (TesselErr pending = TesselTakePendingError()) {
    Tessel_NT_MT::CTesselError error(pending);
    const Tessel_NT_MT::CTesselStringAtom name = error.GetComponent();
    const char* component = name.Text();
    if (component && std::strcmp(component, "KV") == 0) RecordFontWarning(font);
  }
  return added;
}

// One sub-font's glyphs take that sub-font's dictionary, encoding and displacement.
void AdoptSubFont(IEGlyphRun* run, const IEFontSet& set, IEGlyphRecord* first, int32_t count,
                  ASRealPoint* displacement, ASRealPoint* offset) {
  const uint32_t s = first[0].glyph >> 16;
  for (int32_t j = 1; j < count; ++j)
    if (static_cast<int32_t>(first[j].glyph) < 0 || first[j].glyph >> 16 != s) return;
  if (s >= static_cast<uint32_t>(set.subFontCount) || !set.subFonts || !set.subFonts[s].IsSet())
    return;
  for (int32_t j = 0; j < count; ++j) first[j].glyph &= 0xFFFF;
  run->fontDict = set.subFonts[s];
  run->encoding = set.encodings ? set.encodings[s] : CKVObjectRef();
  if (set.offsets && set.offsets[s]) {
    offset->h = set.offsets[s][0];
    offset->v = set.offsets[s][1];
    displacement->h += offset->h;
    displacement->v += offset->v;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The Unicode text of the run's glyphs, gathered within fixed capacities.
class TextAttachment {
 public:
  explicit TextAttachment(int32_t glyphs)
      : unitCapacity_(int64_t{4} * glyphs),
        mapCapacity_(int64_t{5} * glyphs),
        units_(AllocArray(unitCapacity_, sizeof(ASUns16))),
        map_(AllocArray(mapCapacity_, sizeof(ASUns32))),
        ok_(units_.get() && map_.get()) {}

  bool AddWord(ASUns32 word) {
    if (!ok_ || mapCount_ >= mapCapacity_) return ok_ = false;
    Map()[mapCount_++] = word;
    return true;
  }
  bool AddUnit(ASUns16 unit) {
    if (!ok_ || unitCount_ >= unitCapacity_) return ok_ = false;
    Units()[unitCount_++] = unit;
    return true;
  }
  // Byte offset of the next unit in the text.
  ASUns32 NextOffset() const { return static_cast<ASUns32>(unitCount_ * 2); }
  void SetWord(int64_t index, ASUns32 word) {
    if (ok_ && index < mapCount_) Map()[index] = word;
  }
  bool Usable() const { return ok_ && unitCount_ > 0; }

  void HandTo(IEGlyphRun* run) {
    if (!Usable()) return;
    const size_t unitBytes = static_cast<size_t>(unitCount_) * sizeof(ASUns16);
    const size_t mapBytes = static_cast<size_t>(mapCount_) * sizeof(ASUns32);
    // The binder frees each block itself when no buffer takes it.
    const auto unitRoom = static_cast<size_t>(unitCapacity_) * sizeof(ASUns16);
    const auto mapRoom = static_cast<size_t>(mapCapacity_) * sizeof(ASUns32);
    TesselSharedBuff units =
        TesselSharedBuffNew(unitBytes, Fitted(units_.Release(), unitBytes, unitRoom), ASFree, 0);
    TesselSharedBuff map =
        TesselSharedBuffNew(mapBytes, Fitted(map_.Release(), mapBytes, mapRoom), ASFree, 0);
    if (!units || !map) {
      // Without either buffer nothing is attached.
      CTesselSharedBuffer dropUnits(units);
      CTesselSharedBuffer dropMap(map);
      return;
    }
    Renew(run->unicode, units);
    Renew(run->unicodeMap, map);
    run->unicodeKind = 2;
  }

 private:
  ASUns16* Units() { return static_cast<ASUns16*>(units_.get()); }
  ASUns32* Map() { return static_cast<ASUns32*>(map_.get()); }

  int64_t unitCapacity_;
  int64_t mapCapacity_;
  Owned units_;
  Owned map_;
  bool ok_;
  int64_t unitCount_ = 0;
  int64_t mapCount_ = 0;
};

// Replacement text: hexadecimal numbers, each a Unicode scalar value, all on the first glyph.
void GatherReplacement(TextAttachment* text, const char* replacement, int32_t glyphs) {
  if (!text->AddWord(0)) return;
  ASUns32 number = 0;
  bool tooBig = false;
  ASUns32 values = 0;
  for (const char* p = replacement;; ++p) {
    const int digit = HexDigit(*p);
    if (digit >= 0) {
      // Past the last scalar value the number stops growing: it can only be refused.
      if (!tooBig) number = number * 16 + static_cast<ASUns32>(digit);
      if (number > 0x10FFFF) tooBig = true;
      continue;
    }
    const bool surrogate = number >= 0xD800 && number <= 0xDFFF;
    if (number != 0 && !tooBig && !surrogate) {
      // One offset per value: a value beyond the first plane is one piece of two units.
      const ASUns32 offset = text->NextOffset();
      bool ok;
      if (number > 0xFFFF) {
        const ASUns32 v = number - 0x10000;
        ok = text->AddUnit(static_cast<ASUns16>(0xD800 | v >> 10)) &&
             text->AddUnit(static_cast<ASUns16>(0xDC00 | (v & 0x3FF)));
      } else {
        ok = text->AddUnit(static_cast<ASUns16>(number));
      }
      if (!ok || !text->AddWord(offset)) return;
      text->SetWord(0, ++values);
    }
    number = 0;
    tooBig = false;
    if (*p == 0) break;
  }
  for (int32_t g = 1; g < glyphs; ++g)
    if (!text->AddWord(0)) return;
}

// ToUnicode: one group per code of the chunk as the table reads them.
void GatherToUnicode(TextAttachment* text, PDFont font, const ASUns8* codes, int32_t n) {
  PDFontEncodingTable* table = PDFontAcquireToUnicodeTable(font);
  struct Release {
    PDFontEncodingTable* table;
    ~Release() { PDFontReleaseEncodingTable(table); }
  } release{table};
  CMapRec* decoder = table ? table->decoder : nullptr;
  if (!decoder || !codes) return;
  const ASUns8* cursor = codes;
  ASInt32 remaining = n;
  while (remaining > 0) {
    const ASInt32 before = remaining;
    CMapLookupResult r{};
    if (!decoder->procs->DecodeCode(decoder, &cursor, &remaining, 0, &r) || remaining >= before)
      return;
    ASUns32 k = 0;
    if (r.valueKind == kCMapBFValue || r.valueKind == kCMapBFString) k = r.valueLength / 2;
    // A value word holds two units at most.
    if (r.valueKind == kCMapBFValue && k > 2) k = 2;
    if (!text->AddWord(k)) return;
    for (ASUns32 u = 0; u < k; ++u) {
      ASUns16 unit;
      if (r.valueKind == kCMapBFValue) {
        const ASUns32 v = CMapResultValue(r);
        unit = static_cast<ASUns16>(k == 2 && u == 0 ? v >> 16 : v);
      } else {
        const ASUns8* b = CMapResultBytes(r);
        unit = b ? static_cast<ASUns16>(Be16(b + 2 * u)) : 0;
      }
      if (!text->AddWord(text->NextOffset()) || !text->AddUnit(unit)) return;
    }
  }
}

}  // namespace

void IESetEngineFontQuery(IEEngineFontQueryProc proc) { gQuery = proc; }
void IESetGlyphEngineProcs(const IEGlyphEngineProcs* procs) { gEngine = procs; }

void IEBuildGlyphRun(IEGlyphRun* run, PDFont font, ASInt32 engineFont, ASInt32 portKind,
                     SmartPointer<IETextArgs> args, const ASRealMatrix& matrix, float* fontValues,
                     ASInt16* outFlag, ASInt16 oneSubFont, float* point, ASInt32 passWord,
                     const char* replacementText) {
  if (!run || !font || !args) ASRaise(kASErrBadParm);
  IETextArgs& a = *args.get();
  run->fontValues = fontValues;
  const ASUns8* chunkCodes = a.ChunkCodes();
  // Nothing outside the chunk is read; a record without codes has nothing to place.
  const int32_t n = chunkCodes ? a.ChunkLength() : 0;
  ASRealPoint start = (!point || a.AtFirstChunk()) ? ASRealPoint{matrix.h, matrix.v}
                                                   : ASRealPoint{point[0], point[1]};

  Owned copy;
  const ASUns8* codes = chunkCodes;
  if (portKind == kPortCopiesCodes && n > 0) {
    copy.Reset(ASMallocOrRaise(static_cast<ASSize>(n)));
    std::memcpy(copy.get(), chunkCodes, static_cast<size_t>(n));
    codes = static_cast<const ASUns8*>(copy.get());
  }

  IEFontShowInfo info;
  IEEngineFontQueryProc query = gQuery ? gQuery : IEEngineFontQueryDefault;
  const ASUns16 predefined =
      query(engineFont, portKind, run, run, &info, nullptr, codes, n, font, passWord)
          ? PDFontGetEncodingFlag(font)
          : 0;

  IEHeldEncodingTable table(font);
  const IECodeReader reader{table.get() ? table.get()->decoder : nullptr, 0};
  const IEFontSet* set = info.fontSet;
  const bool reencode = (info.showFlags & kIEShowReencode) && set && set->codeMap;
  const bool one = oneSubFont && reencode;
  run->vertical = PDFontGetWMode(font) ? 1 : 0;

  int32_t remaining = n;
  const ASUns8* cursor = codes;
  const float* advances = a.ChunkAdvances();
  ASRealPoint displacement{0, 0};
  ASRealPoint subFontOffset{0, 0};
  GlyphBuffer glyphs;
  int32_t placed = 0;

  if ((a.originOffset[0] != 0 || a.originOffset[1] != 0) && !reencode &&
      IsType0OverCIDType2(font)) {
    start.h += a.originOffset[0];
    start.v += a.originOffset[1];
  }

  while (remaining > 0 && !(one && placed > 0)) {
    BatchScratch scratch;
    Batch batch;
    if (reencode) {
      int32_t kept = 0;
      if (one) {
        int32_t left = remaining;
        int32_t sub = set->subFontCount;
        KVCMapReencodeProbe(table.get(), set->codeMap, cursor, &left, &sub, set->subFontCount,
                            kReencodeBytes, 0x7FFFFFFF, set->glyphLimit - 1);
        if (sub >= 0 && sub < set->subFontCount && left >= 0 && left < remaining) kept = left;
      }
      int32_t todo = remaining - kept;
      int32_t sub = set->subFontCount;
      int32_t written = 0;
      const ASUns8* before = cursor;
      KVCMapReencode(table.get(), set->codeMap, &cursor, &advances, &todo, &sub, set->subFontCount,
                     scratch.frameCodes, scratch.frameAdvances, kReencodeBytes, &written,
                     0x7FFFFFFF, set->glyphLimit - 1);
      // Codes the map cannot read are dropped rather than handed back to be tried again.
      if (cursor == before) {
        remaining = 0;
        break;
      }
      remaining = todo + kept;
      batch.codes = batch.writable = scratch.frameCodes;
      batch.length = written;
      batch.advances = scratch.frameAdvances;
      batch.advanceCount = written / 2;
      batch.reencoded = true;
    } else {
      batch.codes = cursor;
      batch.length = remaining;
      batch.advances = advances;
      batch.advanceCount = advances ? remaining : 0;
      remaining = 0;
      if (info.showFlags & kIEShowLigatures) ExpandLigatures(font, &batch, &scratch);
    }

    if (set && set->glyphLimit >= 1 && CutToGlyphLimit(&batch, set->glyphLimit, &scratch))
      ASCatchToCode([&] { PDFontRecordCJKWarning(font, kWarnGlyphLimit); });

    const int32_t firstIndex = glyphs.Count();
    int32_t batchGlyphs = 0;
    if (info.showFlags & kIEShowCIDs) {
      batchGlyphs = batch.length / 2;
      IEGlyphRecord* at = glyphs.Grow(batchGlyphs);
      for (int32_t i = 0; i < batchGlyphs; ++i)
        at[i].glyph = PDFontCIDToGID(font, static_cast<ASUns16>(Be16(batch.codes + 2 * i)));
    } else {
      IECodeReader batchReader = reader;
      if (batch.reencoded) batchReader.fixedLength = 2;
      batchGlyphs = EngineGlyphs(run, font, batch, batchReader, predefined, &glyphs);
    }
    IEGlyphRecord* first = glyphs.At(firstIndex);

    if (one && batchGlyphs > 0 && placed == 0)
      AdoptSubFont(run, *set, first, batchGlyphs, &displacement, &subFontOffset);

    int32_t k = 0;
    for (int32_t j = 0; j < batchGlyphs; ++j) {
      const ASRealPoint d = Delta(matrix, displacement);
      first[j].h = start.h + d.h;
      first[j].v = start.v + d.v;
      if (batch.advances && k < batch.advanceCount) {
        displacement.h += batch.advances[2 * k];
        displacement.v += batch.advances[2 * k + 1];
      }
      const int32_t step = batch.reencoded ? 1 : reader.Length(batch.codes + k, batch.length - k);
      const int32_t limit = batch.reencoded ? batch.advanceCount : batch.length;
      if (k + step < limit) k += step;
    }
    placed += batchGlyphs;
  }

  if (point) {
    const ASRealPoint d =
        Delta(matrix, {displacement.h - subFontOffset.h, displacement.v - subFontOffset.v});
    point[0] = start.h + d.h;
    point[1] = start.v + d.v;
  }

  IEGlyphRunSetMatrix(run, matrix, info.skew);
  if (outFlag) *outFlag = (info.showFlags & kIEShowReported) ? 1 : 0;
  glyphs.HandTo(run->glyphs);
  run->glyphCount = placed;

  if (portKind == kPortCarriesText && placed > 0 && (replacementText || PDFontHasToUnicode(font))) {
    TextAttachment text(placed);
    if (replacementText)
      GatherReplacement(&text, replacementText, placed);
    else
      GatherToUnicode(&text, font, codes, n);
    text.HandTo(run);
  }

  a.SetChunkEnd(remaining);
}

// ---- The machine's engine font ----

namespace {

ASBool FileArriving(const IPMachine*, PDFont font) {
  PDDoc doc = PDFontGetDoc(font);
  ASFile file = doc ? CosDocGetFile(PDDocGetCosDoc(doc)) : nullptr;
  return file && (ASFileGetStatus(file) & 0x3) != 0;
}

const IEEngineFontProcs kEngineFontProcs = {PDFontGetEngineFont, FileArriving};

}  // namespace

void IESetEngineFontProcs(const IEEngineFontProcs* procs) { gEngineFont = procs; }

ASInt32 IPMachine::GetEngineFont(PDFontRec* font) {
  const IEEngineFontProcs& procs = gEngineFont ? *gEngineFont : kEngineFontProcs;
  if (!embeddedFontOption || !procs.fileArriving(this, font)) return procs.getEngineFont(font);
  // While the file arrives only an embedded font may be taken as not embedded: its program may
  // not be readable yet.
  const ASBool was = PDFontSetNotEmbeddedOverride(font, 0);
  ASInt32 handle = -1;
  const ASErrorCode code = ASCatchToCode([&] {
    if (PDFontIsEmbedded(font)) PDFontSetNotEmbeddedOverride(font, 1);
    handle = procs.getEngineFont(font);
  });
  PDFontSetNotEmbeddedOverride(font, was);
  if (code) ASRaise(code);
  return handle;
}
