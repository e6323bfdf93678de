// The text region decoding procedure and text region segments (both coding modes, usage mode).
#include <new>
#include <vector>

#include "images/jbig2/jbig2_private.h"

namespace {

// Positions follow the coded values modulo 2^32, as the coder computed them.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// One integer field in either mode.
struct Fields {
  JBIG2IntDecoder* ints;
  JBIG2ByteReader* r;
  bool huffman;
  // In arithmetic mode proc picks the integer procedure, t is ignored and the result is kJBIG2Ok
  // whatever came out, so running out of data has to be noticed elsewhere. In Huffman mode proc is
  // ignored, and a null table or a read past the end fails.
  int32_t Get(int proc, const JBIG2HuffmanTable* t, int32_t* v, bool* oob) const {
    if (!huffman) {
      *v = JBIG2IntDecode(ints, proc, oob);
      return kJBIG2Ok;
    }
    if (!t) return kJBIG2Unsupported;
    const int32_t code = JBIG2HuffmanDecode(r, t, v, oob);
    return code == kJBIG2Ok && r->overrun ? kJBIG2Unsupported : code;
  }
  // A value that may not be OOB.
  int32_t Value(int proc, const JBIG2HuffmanTable* t, int32_t* v) const {
    bool oob;
    const int32_t code = Get(proc, t, v, &oob);
    return code == kJBIG2Ok && oob ? kJBIG2Unsupported : code;
  }
};

// Refines a symbol instance; in Huffman mode its coded bytes follow the size field.
int32_t RefineInstance(JBIG2ArithDecoder* d, const Fields& f, const JBIG2TextParams* p,
                       JBIG2FillBudget* fill, const JBIG2Bitmap* symbol, JBIG2Bitmap** out) {
  int32_t rdw, rdh, rdx, rdy, rsize = 0;
  int32_t code = f.Value(kIARDW, p->rdw, &rdw);
  if (code == kJBIG2Ok) code = f.Value(kIARDH, p->rdh, &rdh);
  if (code == kJBIG2Ok) code = f.Value(kIARDX, p->rdx, &rdx);
  if (code == kJBIG2Ok) code = f.Value(kIARDY, p->rdy, &rdy);
  if (code == kJBIG2Ok && p->huffman) code = f.Value(0, p->rsize, &rsize);
  if (code != kJBIG2Ok) return code;
  const int64_t w = int64_t(symbol->width) + rdw, h = int64_t(symbol->height) + rdh;
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return kJBIG2Unsupported;
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  // Arithmetic mode charges the pixels before the bitmap exists, so a refusal has nothing to free.
  // Huffman mode charges after decoding, while d still reads the instance's own bytes.
  if (!p->huffman && !fill->Charge(d, pixels)) return kJBIG2Unsupported;
  JBIG2Bitmap* b = JBIG2BitmapNew(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0, &code);
  if (!b) return code;
  JBIG2RefineParams rp{};
  rp.width = b->width;
  rp.height = b->height;
  rp.grTemplate = p->rTemplate;
  rp.reference = symbol;
  // The shift rounds down for odd negative deltas, where a division would round toward zero: a
  // width delta of -3 with rdx 5 gives -2 + 5 = 3, not 4.
  rp.dx = (rdw >> 1) + rdx;  // floor(RDW / 2)
  rp.dy = (rdh >> 1) + rdy;
  for (int i = 0; i < 4; ++i) rp.at[i] = p->rat[i];
  if (p->huffman) {
    JBIG2ByteReader* r = f.r;
    r->bitIndex = 8;
    if (rsize < 0 || uint64_t(rsize) > JBIG2ByteReaderRemaining(r)) {
      JBIG2BitmapDelete(b);
      return kJBIG2Unsupported;
    }
    // The decoder gets a reader over exactly rsize bytes, so it cannot run into the next
    // instance's codes. own lives only in this block, which is why d->reader is put back before
    // leaving it, on success and failure alike.
    JBIG2ByteReader own;
    JBIG2ByteReaderInit(&own, r->pos, static_cast<size_t>(rsize));
    JBIG2ByteReader* saved = d->reader;
    d->reader = &own;
    JBIG2ArithDecoderStart(d);
    code = JBIG2RefinementDecode(d, &rp, b);
    // Its own bytes ran out: the refinement was decoded from fill.
    if (code == kJBIG2Ok && !fill->Charge(d, pixels)) code = kJBIG2Unsupported;
    d->reader = saved;
    // The main reader moves by the announced size, not by what the arithmetic decoder consumed,
    // which keeps the following Huffman codes in step.
    JBIG2ByteReaderSkip(r, static_cast<uint64_t>(rsize));
    r->bitIndex = 8;
  } else {
    code = JBIG2RefinementDecode(d, &rp, b);
  }
  if (code != kJBIG2Ok) {
    JBIG2BitmapDelete(b);
    return code;
  }
  *out = b;
  return kJBIG2Ok;
}

// Reads a symbol number through the IAID procedure, as a plain number of symCodeLen bits when
// there is no code table, or as a code from that table. The range is not checked here;
// JBIG2TextRegionInstances does that before using it.
int32_t SymbolId(const Fields& f, const JBIG2TextParams* p, uint32_t* id) {
  if (!p->huffman) {
    bool oob;
    *id = static_cast<uint32_t>(JBIG2IntDecode(f.ints, kIAID, &oob));
    return kJBIG2Ok;
  }
  if (!p->symbolIds) {
    *id = JBIG2ByteReaderReadBits(f.r, p->symCodeLen);
    return f.r->overrun ? kJBIG2Unsupported : kJBIG2Ok;
  }
  int32_t v;
  bool oob;
  const int32_t code = JBIG2HuffmanDecode(f.r, p->symbolIds, &v, &oob);
  *id = static_cast<uint32_t>(v);
  return code == kJBIG2Ok && f.r->overrun ? kJBIG2Unsupported : code;
}

// Reads the symbol ID code table: run codes, then one code length per symbol.
int32_t ReadSymbolIdTable(JBIG2ByteReader* r, uint32_t numSymbols, JBIG2HuffmanTable** out) {
  // Each of the 35 run codes has a 4-bit code length. Run codes 0 to 31 stand for a symbol's code
  // length itself, 32 to 34 for repeats.
  uint8_t runLengths[35];
  r->bitIndex = 8;
  for (uint8_t& n : runLengths) n = static_cast<uint8_t>(JBIG2ByteReaderReadBits(r, 4));
  if (r->overrun) return kJBIG2Unsupported;
  int32_t code;
  JBIG2HuffmanTable* runs = JBIG2HuffmanBuildCodeTable(runLengths, 35, &code);
  if (!runs) return code == kJBIG2BadArgument ? kJBIG2Unsupported : code;
  auto* lengths = static_cast<uint8_t*>(JBIG2Calloc(numSymbols ? numSymbols : 1, 1));
  code = lengths ? kJBIG2Ok : kJBIG2NoMemory;
  // i moves only inside the body, by one or by a whole run. Since a run may not exceed what is
  // left, a loop that ends well has filled exactly numSymbols lengths.
  for (uint32_t i = 0; code == kJBIG2Ok && i < numSymbols;) {
    int32_t v;
    bool oob;
    code = JBIG2HuffmanDecode(r, runs, &v, &oob);
    if (code != kJBIG2Ok || r->overrun) {
      code = kJBIG2Unsupported;
      break;
    }
    if (v < 32) {
      lengths[i++] = static_cast<uint8_t>(v);
      continue;
    }
    uint32_t n;
    uint8_t length = 0;
    if (v == 32) {
      // A repeat needs a length before it.
      if (i == 0) {
        code = kJBIG2Unsupported;
        break;
      }
      // Two extra bits give 3 to 6 copies: after a length of 5, run code 32 with extra bits 01
      // writes 5 four more times.
      n = 3 + JBIG2ByteReaderReadBits(r, 2);
      length = lengths[i - 1];
    } else if (v == 33) {
      n = 3 + JBIG2ByteReaderReadBits(r, 3);
    } else {
      n = 11 + JBIG2ByteReaderReadBits(r, 7);
    }
    if (n > numSymbols - i) {
      code = kJBIG2Unsupported;
      break;
    }
    for (uint32_t k = 0; k < n; ++k) lengths[i++] = length;
  }
  JBIG2HuffmanFreeTable(runs);
  r->bitIndex = 8;
  if (code == kJBIG2Ok) {
    *out = JBIG2HuffmanBuildCodeTable(lengths, numSymbols, &code);
    if (code == kJBIG2BadArgument) code = kJBIG2Unsupported;
  }
  JBIG2Free(lengths);
  return code;
}

}  // namespace

// The outer loop reads a strip's T step, the inner one its instances until OOB. Each instance gets
// a position, a symbol number and perhaps a refinement, then is composed onto region. On failure,
// instances already composed stay in region.
int32_t JBIG2TextRegionInstances(JBIG2ArithDecoder* d, JBIG2IntDecoder* ints, JBIG2ByteReader* r,
                                 const JBIG2TextParams* p, JBIG2Bitmap* region) {
  const Fields f{ints, r, p->huffman != 0};
  const int64_t strips = int64_t(1) << p->logStrips;
  const bool right = p->refCorner == 2 || p->refCorner == 3;
  const bool bottom = p->refCorner == 0 || p->refCorner == 2;
  int32_t v;
  int32_t code = f.Value(kIADT, p->dt, &v);
  if (code != kJBIG2Ok) return code;
  // The first value is negated, the strip steps are added. With strips of 4, a first value of -2
  // gives 8, and a strip step of 3 then gives 20.
  int32_t stripT = Wrap(-int64_t(v) * strips);
  int32_t firstS = 0;
  uint64_t instances = 0;
  JBIG2FillBudget own;
  JBIG2FillBudget* fill = p->fill ? p->fill : &own;
  while (instances < p->instances) {
    code = f.Value(kIADT, p->dt, &v);
    if (code != kJBIG2Ok) return code;
    stripT = Wrap(stripT + int64_t(v) * strips);
    int32_t curS = 0;
    for (bool first = true;; first = false) {
      // Arithmetic fields report no overrun, so this check is what ends the loop when the data
      // runs out before the announced count.
      if (!p->huffman && JBIG2ArithExhausted(d)) return kJBIG2Unsupported;
      if (first) {
        code = f.Value(kIAFS, p->fs, &v);
        if (code != kJBIG2Ok) return code;
        // Relative to the previous strip's first instance, not its last: 100 followed by -20
        // starts the next strip at 80.
        firstS = Wrap(int64_t(firstS) + v);
        curS = firstS;
      } else {
        bool oob;
        code = f.Get(kIADS, p->ds, &v, &oob);
        if (code != kJBIG2Ok) return code;
        if (oob) break;
        // More instances than announced: the data is damaged past here.
        if (instances >= p->instances) return kJBIG2Ok;
        curS = Wrap(int64_t(curS) + v + p->dsOffset);
      }
      int32_t curT = 0;
      if (p->logStrips) {
        if (p->huffman) {
          curT = static_cast<int32_t>(JBIG2ByteReaderReadBits(r, p->logStrips));
        } else {
          code = f.Value(kIAIT, nullptr, &curT);
        }
        if (code != kJBIG2Ok) return code;
      }
      const int32_t t = Wrap(int64_t(stripT) + curT);
      uint32_t id;
      code = SymbolId(f, p, &id);
      if (code != kJBIG2Ok) return code;
      // Decoding carries on in full after the mark, refinement included, because the next
      // instance's fields begin where this one's end.
      if (p->usage) {
        if (id >= p->usageCount) return kJBIG2Unsupported;
        p->usage[id] = 1;
      }
      if (id >= p->numSymbols || !p->symbols[id]) return kJBIG2BadArgument;
      const JBIG2Bitmap* symbol = p->symbols[id];
      JBIG2Bitmap* refined = nullptr;
      if (p->refine) {
        int32_t ri;
        if (p->huffman) {
          ri = static_cast<int32_t>(JBIG2ByteReaderReadBits(r, 1));
        } else {
          code = f.Value(kIARI, nullptr, &ri);
        }
        // refined belongs to this pass of the loop and is deleted on each way out below; an
        // unrefined symbol stays the dictionary's.
        if (code == kJBIG2Ok && ri) code = RefineInstance(d, f, p, fill, symbol, &refined);
        if (code != kJBIG2Ok) return code;
        if (refined) symbol = refined;
      }
      const int64_t wi = symbol->width, hi = symbol->height;
      if (!p->huffman && !fill->Charge(d, uint64_t(wi) * uint64_t(hi))) {
        JBIG2BitmapDelete(refined);
        return kJBIG2Unsupported;
      }
      // S is moved to the reference corner and then taken back by the same amount, so the near
      // edge along S lands on curS: at curS 50, a symbol 10 wide with corner 3 gives s 59 and x
      // 50. Only the T direction depends on the corner: at t 30, a bottom corner puts a symbol 12
      // high at y 19.
      int64_t s = curS;
      if (!p->transposed && right) s += wi - 1;
      if (p->transposed && bottom) s += hi - 1;
      int64_t x, y;
      if (!p->transposed) {
        x = right ? s - wi + 1 : s;
        y = bottom ? int64_t(t) - hi + 1 : t;
      } else {
        x = right ? int64_t(t) - wi + 1 : t;
        y = bottom ? s - hi + 1 : s;
      }
      if (!p->usage && x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
        JBIG2BitmapCompose(region, symbol, static_cast<int32_t>(x), static_cast<int32_t>(y),
                           p->combOp);
      }
      // Leaves curS on the symbol's last pixel along S: a symbol 10 wide at 100 leaves 109, so a
      // delta of 1 with no offset puts the next one right beside it at 110.
      curS = Wrap(int64_t(curS) + (p->transposed ? hi : wi) - 1);
      JBIG2BitmapDelete(refined);
      ++instances;
    }
  }
  return kJBIG2Ok;
}

int32_t JBIG2TextRegionDecode(JBIG2Segment* s, JBIG2Bitmap* page, const JBIG2PageInfo* info,
                              bool usageMode, uint8_t* usage, uint32_t usageCount) {
  if (usageMode && !usage) return kJBIG2BadArgument;
  // Usage mode draws nothing on any page.
  int32_t code = usageMode ? JBIG2ReadRegionInfo(s) : JBIG2BeginRegion(s, page, info);
  if (code != kJBIG2Ok) return code;
  JBIG2ByteReader* r = &s->reader;
  JBIG2TextParams p{};
  const uint32_t flags = JBIG2ByteReaderReadInt(r, 2);
  p.huffman = flags & 1;
  p.refine = (flags >> 1) & 1;
  p.logStrips = (flags >> 2) & 3;
  p.refCorner = (flags >> 4) & 3;
  p.transposed = (flags >> 6) & 1;
  p.combOp = (flags >> 7) & 3;
  p.defaultPixel = (flags >> 9) & 1;
  p.dsOffset = static_cast<int32_t>((flags >> 10) & 0x1F);
  // Sign-extends the 5-bit offset: 15 stays 15, 16 becomes -16 and 31 becomes -1.
  if (p.dsOffset >= 16) p.dsOffset -= 32;
  p.rTemplate = (flags >> 15) & 1;
  const uint32_t huffmanFlags = p.huffman ? JBIG2ByteReaderReadInt(r, 2) : 0;
  if (p.refine && p.rTemplate == 0) {
    for (int8_t& a : p.rat) a = static_cast<int8_t>(JBIG2ByteReaderReadByte(r));
  }
  p.instances = JBIG2ByteReaderReadInt(r, 4);
  if (r->overrun) return kJBIG2Unsupported;
  p.width = s->region->width;
  p.height = s->region->height;
  code = JBIG2RegionFill(s, p.defaultPixel);
  if (code != kJBIG2Ok) return code;

  // The referred dictionaries' symbols, numbered in order, and the user tables.
  uint64_t total = 0;
  std::vector<JBIG2HuffmanTable*> tables;
  try {
    for (uint32_t k = 0; k < s->resolvedCount; ++k) {
      const JBIG2Segment* ref = s->resolved[k];
      if (ref->type == 0) {
        if (!ref->symbols) return kJBIG2BadArgument;
        total += ref->symbols->count;
      } else if (ref->type == 53) {
        if (!ref->table) return kJBIG2BadArgument;
        tables.push_back(ref->table);
      } else {
        return kJBIG2WrongReferred;
      }
    }
  } catch (const std::bad_alloc&) {
    return kJBIG2NoMemory;
  }
  if (total > UINT32_MAX) return kJBIG2Unsupported;
  // Only the array is owned here; the bitmaps belong to the dictionaries, so the cleanup below
  // frees the array alone.
  auto** symbols = static_cast<JBIG2Bitmap**>(JBIG2Calloc(total ? total : 1, sizeof(JBIG2Bitmap*)));
  if (!symbols) return kJBIG2NoMemory;
  uint64_t at = 0;
  for (uint32_t k = 0; k < s->resolvedCount; ++k) {
    const JBIG2SymbolList* list = s->resolved[k]->symbols;
    if (!list) continue;
    for (uint32_t i = 0; i < list->count; ++i) symbols[at++] = list->symbols[i];
  }
  p.numSymbols = static_cast<uint32_t>(total);
  p.symbols = symbols;
  p.symCodeLen = JBIG2CodeLength(total);
  p.usage = usageMode ? usage : nullptr;
  p.usageCount = usageCount;

  JBIG2HuffmanTable* symbolIds = nullptr;
  if (p.huffman) {
    code = ReadSymbolIdTable(r, p.numSymbols, &symbolIds);
    p.symbolIds = symbolIds;
    uint32_t next = 0;
    JBIG2HuffmanTable* const* user = tables.data();
    const uint32_t userCount = static_cast<uint32_t>(tables.size());
    // next counts the user tables already handed out, so the order of the calls below matters: if
    // only fs and dt select 3, fs takes the first user table and dt the second.
    auto select = [&](uint32_t sel, int a, int b, int c) {
      return JBIG2HuffmanSelectTable(sel, &next, a, b, c, user, userCount);
    };
    p.fs = select(huffmanFlags & 3, 6, 7, 0);
    p.ds = select((huffmanFlags >> 2) & 3, 8, 9, 10);
    p.dt = select((huffmanFlags >> 4) & 3, 11, 12, 13);
    p.rdw = select((huffmanFlags >> 6) & 3, 14, 15, 0);
    p.rdh = select((huffmanFlags >> 8) & 3, 14, 15, 0);
    p.rdx = select((huffmanFlags >> 10) & 3, 14, 15, 0);
    p.rdy = select((huffmanFlags >> 12) & 3, 14, 15, 0);
    // This field has a single bit: 0 means standard table 1, and 1 is turned into 3, the value
    // that means a user table in the other fields.
    p.rsize = select((huffmanFlags >> 14) & 1 ? 3 : 0, 1, 0, 0);
    // A selection without a table (a reserved value, or no user table left) cannot be decoded.
    if (code == kJBIG2Ok && (!p.fs || !p.ds || !p.dt ||
                             (p.refine && (!p.rdw || !p.rdh || !p.rdx || !p.rdy || !p.rsize)))) {
      code = kJBIG2Unsupported;
    }
  }
  JBIG2ArithDecoder d;
  d.reader = r;
  JBIG2IntDecoder ints;
  // JBIG2IntDecoderFree below runs even when the allocation never did, so ints needs a defined
  // state first.
  JBIG2IntDecoderReset(&ints);
  // One context table serves every refinement of the region.
  if (code == kJBIG2Ok && p.refine) code = JBIG2ArithDecoderAllocContexts(&d, 13);
  if (code == kJBIG2Ok && !p.huffman) {
    JBIG2ArithDecoderStart(&d);
    code = JBIG2IntDecoderAlloc(&ints, p.symCodeLen);
    ints.decoder = &d;
  }
  if (code == kJBIG2Ok) code = JBIG2TextRegionInstances(&d, &ints, r, &p, s->region);
  JBIG2IntDecoderFree(&ints);
  JBIG2ArithDecoderFreeContexts(&d);
  JBIG2HuffmanFreeTable(symbolIds);
  JBIG2Free(symbols);
  if (code != kJBIG2Ok) return code;
  if (!usageMode) {
    JBIG2EndRegion(s, page, info);
  } else if (!JBIG2IsIntermediateRegion(s->type)) {
    // No page takes the bitmap in usage mode, so it is dropped here; an intermediate region keeps
    // its own on the segment.
    JBIG2BitmapDelete(s->region);
    s->region = nullptr;
  }
  return kJBIG2Ok;
}
