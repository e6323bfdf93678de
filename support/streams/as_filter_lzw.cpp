/*
 * Expands and produces LZW codes of growing width, up to 12 bits. Each direction keeps a table in
 * which a longer string is the code of a shorter one plus one byte, and both sides must widen
 * their codes at the same point, or later codes are misread. The decoder's fill turns codes into
 * bytes and then runs the predictor over them; the encoder takes its input through the predictor
 * first and codes the result. A clear code restarts both tables, including any preloaded
 * dictionary. Both openers check the settings before they create the filter.
 */
#include "support/streams/as_filter_lzw.h"

#include <cstring>

#include "support/streams/as_filter_private.h"

namespace {

constexpr uint32_t kBufSize = 2048;
// Tested before each code, not each byte: at 2039 bytes one more code is read, and a string longer
// than the 9 bytes left is cut and kept pending.
constexpr uint32_t kFillStop = 2040;  // the decoder reads codes while below this
constexpr int kMaxWidth = 12;
constexpr int32_t kTableSize = 4096;
constexpr uint32_t kFront = kASPredictorFrontRoom + 1;
// Larger than the code table, so probing always meets an empty slot.
constexpr int32_t kHashSize = 8191;

struct Settings {
  int earlyChange = 1;
  bool lowBitFirst = false;
  int symbolSize = 8;
  bool noReset = false;
  const uint8_t* dictionary = nullptr;
};

bool ReadSettings(const ASLZWParams* p, Settings* s) {
  if (p == nullptr) return true;
  if (p->earlyChange > 1) return false;
  const int32_t size = p->symbolSize == 0 ? 8 : p->symbolSize;
  // At most 11, so that the literals and the two control codes fit the 12-bit limit: 11 bits give
  // clear code 2048, end code 2049 and a first width of 12.
  if (size < 1 || size > kMaxWidth - 1) return false;
  s->earlyChange = p->earlyChange;
  s->lowBitFirst = p->lowBitFirst != 0;
  s->symbolSize = size;
  s->noReset = p->noReset != 0;
  // Only the pointer is kept, and each table reset reads it again, so the dictionary must stay in
  // place as long as the filter.
  s->dictionary = p->dictionary;
  return true;
}

// Walks a preloaded dictionary; add(prefix, byte) enters one code and returns false to refuse it.
template <class Add>
bool LoadDictionary(const uint8_t* dict, int32_t firstFree, int32_t maxCodes, Add add) {
  if (dict == nullptr) return true;
  // The count is the next free code after loading, not the number of triples: with first free code
  // 258, a count of 260 enters codes 258 and 259, and one of 258 or less enters none.
  const int32_t n = (dict[0] << 8) | dict[1];
  if (n > maxCodes) return false;
  const uint8_t* p = dict + 2;
  for (int32_t code = firstFree; code < n; ++code, p += 3) {
    const int32_t prefix = (p[0] << 8) | p[1];
    // A prefix must be an earlier code, which keeps the chain from looping when a string is walked
    // back.
    if (prefix >= code || !add(prefix, p[2])) return false;
  }
  return true;
}

// ---- Decoder ---------------------------------------------------------------------------------

struct Entry {
  uint16_t prefix;
  uint16_t length;  // 0: a control code or not defined yet
  uint8_t byte;
  uint8_t first;
};

struct DecodeState {
  ASFilterRec common;
  ASBitReader reader;
  // Stays set once raised. Bytes decoded before the fault are still delivered, and the next fill
  // reports the failure.
  uint16_t decodeError;
  Settings settings;
  ASPredictorState* predictor;
  int32_t clearCode;
  int32_t width;
  int32_t prevCode;  // -1 right after a clear
  int32_t nextFree;
  int32_t pendingCode;  // a string cut by the end of the buffer, or -1
  int32_t pendingDone;  // its bytes already delivered
  Entry* table;         // kTableSize + 1 entries
  uint8_t out[kFront + kBufSize];
};

void GrowDecoderWidth(DecodeState* st) {
  // With early change 1 and 9-bit codes, the width becomes 10 once nextFree is 511 (511 + 1 >=
  // 512); with 0 that happens at 512. It loops because a dictionary can pass several widths at
  // once.
  while (st->width < kMaxWidth && st->nextFree + st->settings.earlyChange >= (1 << st->width)) {
    ++st->width;
  }
}

bool ResetDecoderTable(DecodeState* st) {
  const int32_t symbols = st->clearCode;
  for (int32_t c = 0; c < symbols; ++c) {
    st->table[c] = Entry{0, 1, static_cast<uint8_t>(c), static_cast<uint8_t>(c)};
  }
  // Length 0 on the clear and end codes makes the dictionary loader refuse them as prefixes.
  st->table[symbols] = Entry{};
  st->table[symbols + 1] = Entry{};
  st->width = st->settings.symbolSize + 1;
  st->nextFree = symbols + 2;
  st->prevCode = -1;
  const bool ok = LoadDictionary(
      st->settings.dictionary, st->nextFree, kTableSize, [st](int32_t prefix, uint8_t byte) {
        const Entry& p = st->table[prefix];
        if (p.length == 0) return false;
        st->table[st->nextFree++] = Entry{static_cast<uint16_t>(prefix),
                                          static_cast<uint16_t>(p.length + 1), byte, p.first};
        return true;
      });
  GrowDecoderWidth(st);
  return ok;
}

// Writes bytes [from, from + count) of code's string at dst.
void WriteString(const Entry* table, int32_t code, int32_t from, int32_t count, uint8_t* dst) {
  // The chain runs from the last byte to the first, so bytes beyond the wanted range are stepped
  // over first: for a 3000-byte string with 2048 bytes wanted from 0, that is 952 steps.
  int32_t skip = table[code].length - (from + count);
  while (skip-- > 0) code = table[code].prefix;
  for (int32_t i = count - 1; i >= 0; --i) {
    dst[i] = table[code].byte;
    code = table[code].prefix;
  }
}

// Delivers as much of the pending string as fits; returns the new output position.
uint32_t DrainPending(DecodeState* st, uint8_t* buf, uint32_t n) {
  // The pending entry is still valid here because the fill reads no code, and so no clear, until
  // the string is finished.
  const int32_t code = st->pendingCode;
  const int32_t left = st->table[code].length - st->pendingDone;
  const int32_t k = left < static_cast<int32_t>(kBufSize - n) ? left : kBufSize - n;
  WriteString(st->table, code, st->pendingDone, k, buf + n);
  st->pendingDone += k;
  if (st->pendingDone == st->table[code].length) st->pendingCode = -1;
  return n + static_cast<uint32_t>(k);
}

// Makes width bits available, taking whole bytes straight from the source's buffer while it
// has them (the common case, kept inline) and leaving the rest to the shared reader.
inline bool FetchCode(ASBitReader* r, int width) {
  if (r->bits >= width) return true;
  ASStm s = r->source;
  // Stopping above 24 keeps the held bits at 32 or fewer, since 24 + 8 = 32.
  while (r->bits <= 24 && s->cnt > 0) {
    const uint32_t byte = *s->ptr++;
    --s->cnt;
    ++r->taken;
    if (r->lowBitFirst) {
      r->acc |= byte << r->bits;
    } else {
      r->acc = (r->acc << 8) | byte;
    }
    r->bits += 8;
  }
  return r->bits >= width || ASBitReaderNeed(r, width);
}

inline int32_t TakeCode(ASBitReader* r, int width) {
  const uint32_t mask = (1u << width) - 1;
  uint32_t code;
  r->bits -= width;
  if (r->lowBitFirst) {
    code = r->acc & mask;
    r->acc >>= width;
  } else {
    code = (r->acc >> r->bits) & mask;
    r->acc &= (1u << r->bits) - 1;
  }
  // Limits taken to the whole bytes still unread, since a byte with some bits used cannot go back
  // to the source. With the 16 bits 0x800B held high bit first, a 9-bit code is 256 and leaves 7
  // bits, 0x0B, so taken drops to 0.
  if (r->taken > r->bits / 8) r->taken = r->bits / 8;
  return static_cast<int32_t>(code);
}

int DecodeFill(ASStm f) {
  DecodeState* st = ASFilterState<DecodeState>(f);
  uint8_t* buf = st->out + kFront;
  if (ASFilterEndOfData(f) && st->pendingCode < 0) return ASFilterFillAtEnd(f, buf, false);
  if ((f->flags & kASStmError) != 0 || st->decodeError) return ASFilterFillAtEnd(f, buf, true);
  if ((f->flags & kASStmEOF) != 0) return ASFilterFillAtEnd(f, buf, false);
  ASBitReader* r = &st->reader;
  uint32_t n = 0;
  if (st->pendingCode >= 0) n = DrainPending(st, buf, n);
  bool waiting = false;
  while (n < kFillStop && st->pendingCode < 0 && !ASFilterEndOfData(f)) {
    if (!FetchCode(r, st->width)) {
      // Bits still to come leave the state as it is; the data ending without its end code fails.
      waiting = ASFilterSourceWaiting(r->source);
      if (!waiting) st->decodeError = 1;
      break;
    }
    const int32_t code = TakeCode(r, st->width);
    // A code equal to nextFree can be valid: it names the entry this step is about to make. For
    // the 8-bit input aaa the codes after the clear are 97 and 258, and 258 arrives while nextFree
    // is still 258.
    if (code > st->nextFree) {
      st->decodeError = 1;
      break;
    }
    if (code == st->clearCode) {
      if (!ResetDecoderTable(st)) {
        st->decodeError = 1;
        break;
      }
      continue;
    }
    if (code == st->clearCode + 1) {
      ASFilterSetEndOfData(f);
      break;
    }
    if (st->prevCode < 0) {
      // Right after a clear there is no previous string to build that entry from.
      if (code == st->nextFree) {
        st->decodeError = 1;
        break;
      }
    } else if (st->nextFree < kTableSize) {
      // The entry the encoder made one code earlier: the previous string plus this one's first
      // byte (its own first byte when this is that very entry).
      const Entry& prev = st->table[st->prevCode];
      const uint8_t first = code == st->nextFree ? prev.first : st->table[code].first;
      st->table[st->nextFree++] = Entry{static_cast<uint16_t>(st->prevCode),
                                        static_cast<uint16_t>(prev.length + 1), first, prev.first};
      if (st->nextFree + st->settings.earlyChange >= (1 << st->width)) GrowDecoderWidth(st);
    }
    st->prevCode = code;
    const uint32_t length = st->table[code].length;
    if (length <= kBufSize - n) {
      // The whole string fits: written from its last byte back along the prefix chain.
      const Entry* table = st->table;
      uint8_t* p = buf + n + length;
      for (int32_t c = code; p > buf + n; c = table[c].prefix) *--p = table[c].byte;
      n += length;
    } else {
      st->pendingCode = code;
      st->pendingDone = 0;
      n = DrainPending(st, buf, n);
    }
  }
  // While waiting the bits stay here: given back, they would only be asked for again.
  if (!waiting) ASBitReaderRelease(r);  // bytes the source refuses stay in the reader
  uint8_t* data = buf;
  // At the end of the data the predictor gives up what it held back.
  const bool last = ASFilterEndOfData(f) && st->pendingCode < 0;
  if ((n > 0 || last) && ASPredictorApply(&data, &n, st->predictor, last) != 0) {
    st->decodeError = 1;
  }
  if (n == 0) {
    const bool failed = st->decodeError != 0 || (r->source->flags & kASStmError) != 0;
    if (!failed && waiting) return ASFilterFillWaiting(f, buf);
    // Reached when the predictor took in the decoded bytes without giving any back; an empty
    // result must not pass for the end, so another fill is run.
    if (!failed && !ASFilterEndOfData(f)) return DecodeFill(f);
    return ASFilterFillAtEnd(f, buf, failed);
  }
  f->base = data;
  f->cnt = static_cast<int32_t>(n);
  return ASFilterFillEnd(f);
}

// ---- Encoder ---------------------------------------------------------------------------------

struct CodeEntry {
  uint16_t prefix;
  uint8_t byte;
};

struct EncodeState {
  ASFilterRec common;
  ASBitWriter writer;
  uint32_t byteTotal;
  Settings settings;
  ASPredictorState* predictor;
  uint32_t symbolMask;
  int32_t clearCode;
  int32_t width;
  // Code of the longest match so far, not yet written; it carries over from one buffer to the
  // next.
  int32_t prefix;    // -1 when none
  int32_t nextFree;  // -1 before the first clear
  int32_t widthLimit;
  uint16_t failed;
  CodeEntry* table;  // kTableSize entries
  uint16_t* hash;    // kHashSize slots of codes, 0 empty
  uint8_t in[kASPredictorFrontRoom + kBufSize];
};

inline int32_t FirstSlot(int32_t prefix, uint32_t c) {
  return static_cast<int32_t>((static_cast<uint32_t>(prefix) * 8u + c * 4099u) % kHashSize);
}

// The slot holding (prefix, c), or the empty slot where it goes.
int32_t FindSlot(const EncodeState* st, int32_t prefix, uint32_t c) {
  int32_t slot = FirstSlot(prefix, c);
  for (;;) {
    const uint16_t code = st->hash[slot];
    // Zero can mark an empty slot because entered codes start at clearCode + 2, which is at least
    // 4.
    if (code == 0) return slot;
    const CodeEntry& e = st->table[code];
    if (e.prefix == prefix && e.byte == c) return slot;
    if (++slot == kHashSize) slot = 0;
  }
}

// A target that refused a byte (a full memory block only marks its end) fails the encoder.
void NoteTargetFailure(EncodeState* st) {
  if (st->writer.failed != 0 || (st->common.underlying->flags & kASStmError) != 0) st->failed = 1;
}

void PutCode(EncodeState* st, int32_t code) {
  ASBitWriterPut(static_cast<uint32_t>(code), st->width, &st->writer);
  NoteTargetFailure(st);
}

void AddEntry(EncodeState* st, int32_t prefix, uint32_t c, int32_t slot) {
  st->table[st->nextFree] = CodeEntry{static_cast<uint16_t>(prefix), static_cast<uint8_t>(c)};
  st->hash[slot] = static_cast<uint16_t>(st->nextFree);
  ++st->nextFree;
}

void SetWidthLimit(EncodeState* st) {
  st->widthLimit = (1 << st->width) - st->settings.earlyChange;
}

void ResetEncoderTable(EncodeState* st) {
  // The code table needs no clearing, since its entries are reached only through the hash slots.
  std::memset(st->hash, 0, sizeof(uint16_t) * kHashSize);
  st->width = st->settings.symbolSize + 1;
  st->prefix = -1;
  st->nextFree = st->clearCode + 2;
  LoadDictionary(st->settings.dictionary, st->nextFree, kTableSize,
                 [st](int32_t prefix, uint8_t byte) {
                   AddEntry(st, prefix, byte, FindSlot(st, prefix, byte));
                   return true;
                 });
  SetWidthLimit(st);
  while (st->nextFree >= st->widthLimit && st->width < kMaxWidth) {
    ++st->width;
    SetWidthLimit(st);
  }
}

void GrowEncoderWidth(EncodeState* st) {
  if (st->nextFree >= st->widthLimit && st->width < kMaxWidth) {
    ++st->width;
    SetWidthLimit(st);
  }
}

void CodeBuffer(ASStm f, bool last) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  uint8_t* data;
  const uint32_t n = ASPredictorTakeBuffered(f, st->in + kASPredictorFrontRoom, kBufSize,
                                             st->predictor, &data, last);
  st->byteTotal += n;
  // True only while nextFree is -1. The clear code goes out at the width EncodeReset set, which is
  // also the width the decoder starts with.
  if (n > 0 && st->nextFree < st->clearCode + 2) {
    PutCode(st, st->clearCode);
    ResetEncoderTable(st);
  }
  const int32_t fullAt = kTableSize - st->settings.earlyChange;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = data[i] & st->symbolMask;
    if (st->prefix < 0) {
      st->prefix = static_cast<int32_t>(c);
      continue;
    }
    const int32_t slot = FindSlot(st, st->prefix, c);
    if (st->hash[slot] != 0) {
      st->prefix = st->hash[slot];
      continue;
    }
    PutCode(st, st->prefix);
    // Tested before the new entry is added because the decoder runs one entry behind. After the
    // k-th code following a clear both sides have nextFree at 257 + k here (8-bit symbols, no
    // dictionary); at k = 254 that is 511, so with early change 1 the next code is 10 bits wide.
    if (st->nextFree >= st->widthLimit) {
      if (st->nextFree >= fullAt) {
        // With noReset the table stops growing, at 4095 for early change 1, and matching goes on
        // against the entries it has.
        if (st->settings.noReset) {
          st->prefix = static_cast<int32_t>(c);
        } else {
          // The symbol is written on its own because the reset drops the prefix, and a string
          // cannot carry over a clear.
          PutCode(st, static_cast<int32_t>(c));
          PutCode(st, st->clearCode);
          ResetEncoderTable(st);
        }
        continue;
      }
      GrowEncoderWidth(st);
    }
    AddEntry(st, st->prefix, c, slot);
    st->prefix = static_cast<int32_t>(c);
  }
}

int EncodeFlushBuf(int byte, ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  uint8_t* buf = st->in + kASPredictorFrontRoom;
  if (ASFilterEncoderBlocked(f)) return ASFilterEncoderFail(f, buf);
  CodeBuffer(f, false);
  if (st->failed) return ASFilterEncoderFail(f, buf);
  *f->ptr++ = static_cast<uint8_t>(byte);
  --f->cnt;
  // Masked so that a byte passed as -1 returns 255 and is not taken for a failure.
  return byte & 0xFF;
}

int EncodeFinish(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  if ((f->flags & kASStmEOF) != 0) return -1;
  // A blocked encoder writes no end code but is still marked ended, so a second finish returns -1.
  if (!ASFilterEncoderBlocked(f)) {
    CodeBuffer(f, true);
    if (st->prefix >= 0) {
      PutCode(st, st->prefix);
      // The decoder makes an entry when it reads this code.
      GrowEncoderWidth(st);
    }
    PutCode(st, st->clearCode + 1);
    // Fills the last byte with zero bits. With no input, no dictionary and 8-bit symbols, only the
    // 9-bit end code is written, so pad is 7 and two bytes go out.
    const int32_t pad = (8 - st->writer.bits % 8) % 8;
    if (pad > 0) ASBitWriterPut(0, pad, &st->writer);
    NoteTargetFailure(st);
  }
  if (st->failed) ASFilterEncoderFail(f, st->in + kASPredictorFrontRoom);
  ASStmMarkEOF(f);
  return ASFilterEncoderResult(f);
}

int EncodeReset(ASStm f) {
  EncodeState* st = ASFilterState<EncodeState>(f);
  f->base = f->ptr = st->in + kASPredictorFrontRoom;
  f->cnt = kBufSize;
  st->byteTotal = 0;
  ASBitWriterInit(&st->writer, st->common.underlying, st->settings.lowBitFirst);
  ResetEncoderTable(st);
  st->nextFree = -1;  // the first coded data starts with a clear code
  return 0;
}

constexpr ASStmProcs kDecodeProcs =
    ASFilterDecoderProcs(DecodeFill, ASStmDefaultAvailable, "!LZWDecodeFilter");
constexpr ASStmProcs kEncodeProcs = ASFilterEncoderProcs(EncodeFlushBuf, ASFilterFlush, EncodeReset,
                                                         EncodeFinish, "!LZWEncodeFilter");

}  // namespace

ASStm LZWDecodeFilterOpen(ASStm source, const ASLZWParams* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc) {
  Settings settings;
  if (!ReadSettings(params, &settings)) return nullptr;
  ASStm f = ASFilterOpenDecoder(&kDecodeProcs, sizeof(DecodeState), source, params, smallAlloc,
                                largeAlloc);
  if (f == nullptr) return nullptr;
  DecodeState* st = ASFilterState<DecodeState>(f);
  st->settings = settings;
  st->clearCode = 1 << settings.symbolSize;
  st->pendingCode = -1;
  st->predictor = ASPredictorNew(f, params != nullptr ? &params->predictor : nullptr, kBufSize);
  st->table = static_cast<Entry*>(ASFilterAllocBlock(f, sizeof(Entry) * (kTableSize + 1)));
  // The table is set up at open too, so a stream that does not begin with a clear code still
  // decodes.
  if (st->predictor == nullptr || st->table == nullptr || !ResetDecoderTable(st)) {
    ASFilterDispose(f);
    return nullptr;
  }
  ASBitReaderInit(&st->reader, source, settings.lowBitFirst);
  f->base = f->ptr = st->out + kFront;
  f->cnt = 0;
  return f;
}

ASStm LZWEncodeFilterOpen(ASStm target, const ASLZWParams* params, ASStmAllocator* smallAlloc,
                          ASStmAllocator* largeAlloc) {
  Settings settings;
  if (!ReadSettings(params, &settings) || target == nullptr) return nullptr;
  // Opened without the framework's reset, which needs the tables allocated below.
  ASStm f = ASFilterOpenDecoder(&kEncodeProcs, sizeof(EncodeState), target, params, smallAlloc,
                                largeAlloc);
  if (f == nullptr) return nullptr;
  f->flags = kASStmWritable;
  EncodeState* st = ASFilterState<EncodeState>(f);
  st->settings = settings;
  st->clearCode = 1 << settings.symbolSize;
  st->symbolMask = static_cast<uint32_t>(st->clearCode - 1);
  st->predictor = ASPredictorNew(f, params != nullptr ? &params->predictor : nullptr, kBufSize);
  st->table = static_cast<CodeEntry*>(ASFilterAllocBlock(f, sizeof(CodeEntry) * kTableSize));
  st->hash = static_cast<uint16_t*>(ASFilterAllocBlock(f, sizeof(uint16_t) * kHashSize));
  bool dictionaryOk = true;
  if (settings.dictionary != nullptr) {
    // A trial run that enters nothing: ResetEncoderTable ignores the loader's result, so a bad
    // count or prefix has to be refused here.
    dictionaryOk =
        LoadDictionary(settings.dictionary, st->clearCode + 2, kTableSize - settings.earlyChange,
                       [](int32_t, uint8_t) { return true; });
  }
  if (st->predictor == nullptr || st->table == nullptr || st->hash == nullptr || !dictionaryOk) {
    ASFilterDispose(f);
    return nullptr;
  }
  // Comes last, since it clears the hash and loads the dictionary into the tables just allocated.
  EncodeReset(f);
  return f;
}

ASStm LZWEncodeFilterOpenDefault(ASStm target, uint16_t closeSource) {
  const ASLZWParams p{closeSource, {1, 1, 1, 8}, nullptr, 1, 0, 8, 0, nullptr};
  return LZWEncodeFilterOpen(target, &p, nullptr, nullptr);
}
