// Symbol lists and symbol dictionary segments: height classes in both coding modes, refinement
// and aggregation, exported symbols and retained contexts.
#include <cstring>
#include <new>
#include <vector>

#include "images/jbig2/jbig2_private.h"

// A dictionary is decoded in one pass: header, referred symbols and tables, height classes of new
// symbols, then export runs that choose what goes into the result list. Input and new symbols
// share one array, whose index is also the symbol id that refinement and aggregation use. Input
// bitmaps are borrowed from the referred lists; new ones belong to the decode until export moves
// them to the result, and those left over are deleted at the end. In arithmetic mode one decoder
// runs on from the classes into the export runs, so these steps cannot change order.
JBIG2SymbolList* JBIG2SymbolListNew(uint32_t capacity) {
  auto* list = static_cast<JBIG2SymbolList*>(JBIG2Calloc(1, sizeof(JBIG2SymbolList)));
  if (!list) return nullptr;
  // One slot is allocated even for capacity 0, so a null array means a failed allocation; capacity
  // itself stays 0.
  const uint64_t n = capacity ? capacity : 1;
  list->capacity = capacity;
  list->symbols = static_cast<JBIG2Bitmap**>(JBIG2Calloc(n, sizeof(JBIG2Bitmap*)));
  list->owned = static_cast<uint8_t*>(JBIG2Calloc(n, 1));
  if (!list->symbols || !list->owned) {
    JBIG2SymbolListFree(list);
    return nullptr;
  }
  return list;
}

// Entries with owned 0 are bitmaps of a referred dictionary, exported again. The list that owns
// them deletes them, so it has to outlive the use of this one.
void JBIG2SymbolListFree(JBIG2SymbolList* list) {
  if (!list) return;
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->owned[i]) JBIG2BitmapDelete(list->symbols[i]);
  }
  JBIG2Free(list->symbols);
  JBIG2Free(list->owned);
  JBIG2Free(list);
}

namespace {

// Height classes without a symbol move nothing; past this many the data is taken as damaged.
constexpr uint32_t kMaxEmptyClasses = 65536;
// Symbols are glyph-sized: a dictionary whose symbols add up to more pixels than a page at
// printer resolution is damage, and decoding it would run on without end (arithmetic decoding of
// a large bitmap can consume almost no data, so the data running out does not stop it).
constexpr uint64_t kMaxDictPixels = uint64_t{1} << 26;

// State of one decode, value-initialised so that an early failure leaves null pointers and zero
// counts for the cleanup in JBIG2SymbolDictDecode. In all, entries from numInput on belong to the
// decode and those below are borrowed.
struct SymbolDict {
  JBIG2Segment* s;
  JBIG2ByteReader* r;
  bool huffman, refAgg, contextsUsed, contextsRetained;
  uint8_t gbTemplate, rTemplate;
  int8_t at[8];
  int8_t rat[4];
  uint32_t numExported, numNew, numInput;
  uint64_t total;
  uint8_t symCodeLen;
  JBIG2Bitmap** all;  // input symbols, then the new ones decoded so far
  JBIG2ArithDecoder d;
  JBIG2IntDecoder ints;
  JBIG2ContextTable* generic;
  JBIG2ContextTable* refine;
  JBIG2FillBudget fill;  // symbols and aggregate instances decoded past the data
  const JBIG2HuffmanTable *dh, *dw, *bmSize, *aggInst;
  // Borrowed from the referred table segments, in the order of reference, which is the order
  // SelectTables hands them out.
  std::vector<JBIG2HuffmanTable*> tables;
  std::vector<uint32_t> widths;  // of the height class (Huffman mode without refinement)

  // Reads one integer in either mode: proc picks the arithmetic contexts, t the Huffman table, and
  // the other argument is ignored. Running out of data is an error here only in Huffman mode; the
  // arithmetic callers test JBIG2ArithExhausted in their loops.
  int32_t Value(int proc, const JBIG2HuffmanTable* t, int32_t* v, bool* oob) {
    if (!huffman) {
      *v = JBIG2IntDecode(&ints, proc, oob);
      return kJBIG2Ok;
    }
    const int32_t code = JBIG2HuffmanDecode(r, t, v, oob);
    return code == kJBIG2Ok && r->overrun ? kJBIG2Unsupported : code;
  }
  // For values where out-of-band has no meaning and is treated as damage.
  int32_t Value(int proc, const JBIG2HuffmanTable* t, int32_t* v) {
    bool oob;
    const int32_t code = Value(proc, t, v, &oob);
    return code == kJBIG2Ok && oob ? kJBIG2Unsupported : code;
  }

  // Kept from ReadHeader for SelectTables, which has to wait until Referred has collected the user
  // tables.
  uint32_t tableFlags;

  int32_t ReadHeader();
  int32_t Referred();
  int32_t SelectTables();
  int32_t Run();
  int32_t GenericSymbol(uint32_t w, uint32_t h, JBIG2Bitmap** out);
  int32_t RefAggSymbol(uint32_t w, uint32_t h, uint32_t available, JBIG2Bitmap** out);
  int32_t Collective(uint32_t first, uint64_t totalWidth, uint32_t height);
  int32_t Export(JBIG2SymbolList* list);
};

int32_t SymbolDict::ReadHeader() {
  const uint32_t flags = JBIG2ByteReaderReadInt(r, 2);
  huffman = flags & 1;
  refAgg = (flags >> 1) & 1;
  contextsUsed = (flags >> 8) & 1;
  contextsRetained = (flags >> 9) & 1;
  gbTemplate = (flags >> 10) & 3;
  rTemplate = (flags >> 12) & 1;
  if (!huffman) {
    // Template 0 has four adaptive pixels of two signed bytes, the other templates one.
    const int n = gbTemplate == 0 ? 8 : 2;
    for (int i = 0; i < n; ++i) at[i] = static_cast<int8_t>(JBIG2ByteReaderReadByte(r));
  }
  if (refAgg && rTemplate == 0) {
    for (int8_t& a : rat) a = static_cast<int8_t>(JBIG2ByteReaderReadByte(r));
  }
  numExported = JBIG2ByteReaderReadInt(r, 4);
  numNew = JBIG2ByteReaderReadInt(r, 4);
  if (r->overrun) return kJBIG2Unsupported;
  // Huffman mode has no generic contexts, so contexts can be passed between dictionaries only when
  // refinement is used.
  if (huffman) {
    gbTemplate = 0;
    if (!refAgg) contextsUsed = contextsRetained = false;
  }
  tableFlags = flags;
  return kJBIG2Ok;
}

int32_t SymbolDict::SelectTables() {
  if (!huffman) return kJBIG2Ok;
  uint32_t next = 0;
  // The shared counter next moves through the user tables, so the four selections below must stay
  // in this order.
  auto select = [&](uint32_t sel, int a, int b) {
    return JBIG2HuffmanSelectTable(sel, &next, a, b, 0, tables.data(),
                                   static_cast<uint32_t>(tables.size()));
  };
  const uint32_t flags = tableFlags;
  dh = select((flags >> 2) & 3, 4, 5);
  dw = select((flags >> 4) & 3, 2, 3);
  // These fields are one bit wide: a set bit is turned into 3, the selection for a user table, and
  // a clear one picks standard table 1.
  bmSize = select((flags >> 6) & 1 ? 3 : 0, 1, 0);
  aggInst = select((flags >> 7) & 1 ? 3 : 0, 1, 0);
  // A reserved selection, or one with no user table left.
  return dh && dw && bmSize && aggInst ? kJBIG2Ok : kJBIG2Unsupported;
}

// Goes through the referred segments twice, first to check and count and then to fill the array,
// because its size depends on the sum of the inputs.
int32_t SymbolDict::Referred() {
  uint64_t inputs = 0;
  const JBIG2Segment* retaining = nullptr;
  for (uint32_t k = 0; k < s->resolvedCount; ++k) {
    const JBIG2Segment* ref = s->resolved[k];
    if (ref->type == 0) {
      if (!ref->symbols) return kJBIG2BadArgument;
      inputs += ref->symbols->count;
      // With several dictionaries that retained contexts, the last one referred to wins.
      if (ref->genericContexts || ref->refineContexts) retaining = ref;
    } else if (ref->type == 53 && huffman) {
      if (!ref->table) return kJBIG2BadArgument;
      tables.push_back(ref->table);
    } else {
      return kJBIG2WrongReferred;
    }
  }
  // Added in 64 bits, as numNew comes straight from the data. The limit also makes the casts to 32
  // bits below exact.
  total = inputs + numNew;
  if (total > UINT32_MAX) return kJBIG2Unsupported;
  numInput = static_cast<uint32_t>(inputs);
  all = static_cast<JBIG2Bitmap**>(JBIG2Calloc(total ? total : 1, sizeof(JBIG2Bitmap*)));
  if (!all) return kJBIG2NoMemory;
  uint64_t at = 0;
  for (uint32_t k = 0; k < s->resolvedCount; ++k) {
    const JBIG2SymbolList* list = s->resolved[k]->symbols;
    if (!list) continue;
    for (uint32_t i = 0; i < list->count; ++i) all[at++] = list->symbols[i];
  }
  symCodeLen = JBIG2CodeLength(total);
  // 16 bits fit the largest generic template, so the table has 65536 entries whichever template is
  // in use, and sizes agree when contexts are copied.
  if (!huffman) generic = JBIG2ContextTableNew(16);
  if (refAgg) refine = JBIG2ContextTableNew(13);
  if ((!huffman && !generic) || (refAgg && !refine)) return kJBIG2NoMemory;
  if (contextsUsed) {
    if (!retaining) return kJBIG2NoContexts;
    // Contexts are copied rather than shared because decoding adapts them, while the referred
    // segment keeps and later frees its own.
    auto copy = [](JBIG2ContextTable* to, const JBIG2ContextTable* from) {
      if (!to || !from || to->bits != from->bits) return;
      const size_t n = size_t(1) << from->bits;
      std::memcpy(to->states, from->states, n);
      std::memcpy(to->mps, from->mps, n);
    };
    copy(generic, retaining->genericContexts);
    copy(refine, retaining->refineContexts);
  }
  return kJBIG2Ok;
}

// Continues the running arithmetic decoder right after the width and switches only the contexts.
// On failure the bitmap is deleted and the slot stays null.
int32_t SymbolDict::GenericSymbol(uint32_t w, uint32_t h, JBIG2Bitmap** out) {
  int32_t code;
  JBIG2Bitmap* b = JBIG2BitmapNew(w, h, 0, &code);
  if (!b) return code;
  JBIG2GenericParams p{};
  p.width = w;
  p.height = h;
  p.gbTemplate = gbTemplate;
  std::memcpy(p.at, at, sizeof at);
  d.contexts = generic;
  code = JBIG2GenericDecode(&d, &p, b);
  if (code != kJBIG2Ok) {
    JBIG2BitmapDelete(b);
    return code;
  }
  *out = b;
  return kJBIG2Ok;
}

// Builds a symbol from earlier ones. An instance count of 1 has a short form with just an id and
// an offset; a larger count is decoded as a small text region into the symbol's bitmap. available
// counts the inputs plus the new symbols decoded so far.
int32_t SymbolDict::RefAggSymbol(uint32_t w, uint32_t h, uint32_t available, JBIG2Bitmap** out) {
  int32_t n;
  int32_t code = Value(kIAAI, aggInst, &n);
  if (code != kJBIG2Ok) return code;
  if (n < 1) return kJBIG2Unsupported;
  JBIG2Bitmap* b = JBIG2BitmapNew(w, h, 0, &code);
  if (!b) return code;
  d.contexts = refine;
  if (n > 1) {
    JBIG2TextParams p{};
    p.huffman = huffman;
    p.refine = 1;
    p.width = w;
    p.height = h;
    p.instances = static_cast<uint32_t>(n);
    p.numSymbols = available;
    p.symbols = all;
    // A Huffman-coded id takes at least one bit, even when a single symbol makes the computed
    // length 0. The short form below does the same.
    p.symCodeLen = huffman && symCodeLen == 0 ? 1 : symCodeLen;
    p.combOp = kJBIG2Or;
    p.refCorner = 1;
    p.rTemplate = rTemplate;
    std::memcpy(p.rat, rat, sizeof rat);
    p.fill = &fill;
    // Aggregates use these fixed tables, whatever the dictionary selected for its own values.
    if (huffman) {
      p.fs = JBIG2HuffmanStandardTable(6);
      p.ds = JBIG2HuffmanStandardTable(8);
      p.dt = JBIG2HuffmanStandardTable(11);
      p.rdw = p.rdh = p.rdx = p.rdy = JBIG2HuffmanStandardTable(15);
      p.rsize = JBIG2HuffmanStandardTable(1);
    }
    code = JBIG2TextRegionInstances(&d, &ints, r, &p, b);
  } else {
    uint32_t id;
    int32_t rdx = 0, rdy = 0, size = 0;
    if (huffman) {
      id = JBIG2ByteReaderReadBits(r, symCodeLen ? symCodeLen : 1);
      code = Value(0, JBIG2HuffmanStandardTable(15), &rdx);
      if (code == kJBIG2Ok) code = Value(0, JBIG2HuffmanStandardTable(15), &rdy);
      if (code == kJBIG2Ok) code = Value(0, JBIG2HuffmanStandardTable(1), &size);
      // The refinement data starts on a byte boundary, so the remaining bits of the current byte
      // are dropped.
      r->bitIndex = 8;
      if (code == kJBIG2Ok &&
          (size <= 0 || uint64_t(size) > JBIG2ByteReaderRemaining(r) || r->overrun)) {
        code = kJBIG2Unsupported;
      }
    } else {
      bool oob;
      id = static_cast<uint32_t>(JBIG2IntDecode(&ints, kIAID, &oob));
      rdx = JBIG2IntDecode(&ints, kIARDX, &oob);
      rdy = JBIG2IntDecode(&ints, kIARDY, &oob);
    }
    // Only symbols already decoded can be refined: with 5 inputs and 2 new ones done, available is
    // 7, ids 0 to 6 are valid and 7 would be the symbol being built.
    if (code == kJBIG2Ok && (id >= available || !all[id])) code = kJBIG2BadArgument;
    if (code == kJBIG2Ok) {
      JBIG2RefineParams p{};
      p.width = w;
      p.height = h;
      p.grTemplate = rTemplate;
      p.reference = all[id];
      p.dx = rdx;
      p.dy = rdy;
      std::memcpy(p.at, rat, sizeof rat);
      if (huffman) {
        // The refinement gets a reader limited to its size bytes and a fresh decoder start.
        // Afterwards d goes back to r, since own is about to go out of scope, and r skips the full
        // size however much was consumed.
        JBIG2ByteReader own;
        JBIG2ByteReaderInit(&own, r->pos, static_cast<size_t>(size));
        d.reader = &own;
        JBIG2ArithDecoderStart(&d);
        code = JBIG2RefinementDecode(&d, &p, b);
        // Its own bytes ran out: the refinement was decoded from fill.
        if (code == kJBIG2Ok && !fill.Charge(&d, uint64_t{w} * h)) code = kJBIG2Unsupported;
        d.reader = r;
        JBIG2ByteReaderSkip(r, static_cast<uint64_t>(size));
        r->bitIndex = 8;
      } else {
        code = JBIG2RefinementDecode(&d, &p, b);
      }
    }
  }
  if (code != kJBIG2Ok) {
    JBIG2BitmapDelete(b);
    return code;
  }
  *out = b;
  return kJBIG2Ok;
}

// The symbols of a Huffman-coded height class, cut from one bitmap (uncompressed or MMR).
int32_t SymbolDict::Collective(uint32_t first, uint64_t totalWidth, uint32_t height) {
  int32_t size;
  int32_t code = Value(0, bmSize, &size);
  if (code != kJBIG2Ok) return code;
  r->bitIndex = 8;
  if (size < 0 || uint64_t(size) > JBIG2ByteReaderRemaining(r)) return kJBIG2Unsupported;
  // Run has kept totalWidth within INT32_MAX, so the cast loses nothing.
  JBIG2Bitmap* b = JBIG2BitmapNew(static_cast<uint32_t>(totalWidth), height, 0, &code);
  if (!b) return code;
  // Size 0 marks rows stored uncompressed, each padded to a whole byte.
  if (size == 0) {
    const uint64_t rowBytes = (totalWidth + 7) / 8;
    if (rowBytes * height > JBIG2ByteReaderRemaining(r)) {
      code = kJBIG2Unsupported;
    } else {
      // Clears the padding bits of the last byte: a width of 13 takes 2 bytes, 13 % 8 is 5, and
      // 0xFF00 >> 5 cut to a byte is 0xF8, which keeps the top five bits.
      const uint8_t last =
          totalWidth % 8 ? static_cast<uint8_t>(0xFF00 >> (totalWidth % 8)) : uint8_t(0xFF);
      for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = b->rows + int64_t(y) * b->stride;
        std::memcpy(row, r->pos, rowBytes);
        if (rowBytes) row[rowBytes - 1] &= last;
        r->pos += rowBytes;
      }
    }
  } else {
    JBIG2ByteReader own;
    JBIG2ByteReaderInit(&own, r->pos, static_cast<size_t>(size));
    code = JBIG2MMRDecode(&own, b, false);
    // Moves by the stated size, not by what the MMR decoder used, so the next class starts at the
    // right byte.
    JBIG2ByteReaderSkip(r, static_cast<uint64_t>(size));
  }
  r->bitIndex = 8;
  uint64_t x = 0;
  // Cuts the symbols from left to right: widths 5, 8 and 3 start at x = 0, 5 and 13. A failed
  // extraction stores null and ends the loop.
  for (size_t i = 0; code == kJBIG2Ok && i < widths.size(); ++i) {
    JBIG2Bitmap* symbol = JBIG2BitmapExtract(b, static_cast<int32_t>(x), 0, widths[i], height);
    if (!symbol) code = kJBIG2NoMemory;
    all[numInput + first + i] = symbol;
    x += widths[i];
  }
  JBIG2BitmapDelete(b);
  return code;
}

// Decodes height classes until numNew symbols are done. Heights are differences from the previous
// class and widths are differences within the class, which an out-of-band width ends.
int32_t SymbolDict::Run() {
  int64_t height = 0;
  uint32_t decoded = 0, emptyClasses = 0;
  uint64_t pixels = 0;
  if (!huffman) {
    d.reader = r;
    d.contexts = generic;
    JBIG2ArithDecoderStart(&d);
    const int32_t code = JBIG2IntDecoderAlloc(&ints, symCodeLen);
    if (code != kJBIG2Ok) return code;
    ints.decoder = &d;
  } else {
    d.reader = r;
    // Makes the first Huffman code start with a fresh byte instead of the stale content of
    // current.
    r->bitIndex = 8;
  }
  while (decoded < numNew) {
    if (!huffman && JBIG2ArithExhausted(&d)) return kJBIG2Unsupported;
    int32_t v;
    int32_t code = Value(kIADH, dh, &v);
    if (code != kJBIG2Ok) return code;
    // Differences 10 and 2 give heights 10 and 12. A difference may be negative as long as the
    // height is not.
    height += v;
    if (height < 0 || height > INT32_MAX) return kJBIG2Unsupported;
    int64_t width = 0;
    uint64_t totalWidth = 0;
    const uint32_t first = decoded;
    widths.clear();
    for (;;) {
      if (!huffman && JBIG2ArithExhausted(&d)) return kJBIG2Unsupported;
      bool oob;
      code = Value(kIADW, dw, &v, &oob);
      if (code != kJBIG2Ok) return code;
      if (oob) break;
      // Once numNew symbols are done, the class may only end.
      if (decoded >= numNew) return kJBIG2Unsupported;
      // Differences 7, 3 and -2 give widths 7, 10 and 8 and a total of 25. A negative width wraps
      // in totalWidth, but the next check refuses it before either value is used.
      width += v;
      totalWidth += static_cast<uint64_t>(width);
      if (width < 0 || width > INT32_MAX || totalWidth > INT32_MAX) return kJBIG2Unsupported;
      const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
      // Both sides are below 2^31, so the product fits in 64 bits, and the limit is tested before
      // the bitmap is allocated.
      pixels += uint64_t{w} * h;
      if (pixels > kMaxDictPixels) return kJBIG2Unsupported;
      if (!huffman && !fill.Charge(&d, uint64_t{w} * h)) return kJBIG2Unsupported;
      JBIG2Bitmap** slot = &all[numInput + decoded];
      if (huffman && !refAgg) {
        // Only the width is noted here; the slot stays null until Collective cuts up the bitmap
        // that follows the class.
        widths.push_back(w);
      } else if (refAgg) {
        code = RefAggSymbol(w, h, numInput + decoded, slot);
      } else {
        code = GenericSymbol(w, h, slot);
      }
      if (code != kJBIG2Ok) return code;
      ++decoded;
    }
    if (decoded == first && ++emptyClasses > kMaxEmptyClasses) return kJBIG2Unsupported;
    if (huffman && !refAgg) {
      code = Collective(first, totalWidth, static_cast<uint32_t>(height));
      if (code != kJBIG2Ok) return code;
    }
  }
  return kJBIG2Ok;
}

// Runs alternate between symbols not exported and exported, starting with the former.
int32_t SymbolDict::Export(JBIG2SymbolList* list) {
  uint64_t index = 0, runs = 0;
  bool exported = false;
  while (index < total) {
    if (!huffman && JBIG2ArithExhausted(&d)) return kJBIG2Unsupported;
    int32_t run;
    const int32_t code = Value(kIAEX, JBIG2HuffmanStandardTable(1), &run);
    if (code != kJBIG2Ok) return code;
    // A run has to fit in what is left. Zero-length runs do not advance index, so the number of
    // runs is capped as well: with 3 symbols, the ninth run is refused.
    if (run < 0 || uint64_t(run) > total - index || ++runs > 2 * total + 2)
      return kJBIG2Unsupported;
    if (exported) {
      for (uint64_t i = index; i < index + uint64_t(run); ++i) {
        if (list->count >= list->capacity) return kJBIG2Unsupported;
        list->symbols[list->count] = all[i];
        // A new symbol changes owner here. Clearing its slot keeps the cleanup in
        // JBIG2SymbolDictDecode from deleting it a second time; inputs stay borrowed with owned 0.
        if (i >= numInput) {
          list->owned[list->count] = 1;
          all[i] = nullptr;
        }
        ++list->count;
      }
    }
    // With 6 symbols and runs 2, 3 and 1, symbols 0 and 1 are passed over, 2 to 4 exported and 5
    // passed over.
    index += uint64_t(run);
    exported = !exported;
  }
  return kJBIG2Ok;
}

}  // namespace

// Runs the steps in order and stops at the first error. The segment receives the list, and
// contexts if they are to be retained, only when everything succeeded.
int32_t JBIG2SymbolDictDecode(JBIG2Segment* s) {
  JBIG2SegmentRewind(s);
  SymbolDict* sd = new (std::nothrow) SymbolDict{};
  if (!sd) return kJBIG2NoMemory;
  sd->s = s;
  sd->r = &s->reader;
  JBIG2IntDecoderReset(&sd->ints);
  int32_t code;
  JBIG2SymbolList* list = nullptr;
  // The vectors of tables and widths can throw; catching it here lets the cleanup below run and
  // turns it into an error code.
  try {
    code = sd->ReadHeader();
    if (code == kJBIG2Ok) code = sd->Referred();
    if (code == kJBIG2Ok) code = sd->SelectTables();
    if (code == kJBIG2Ok) code = sd->Run();
    if (code == kJBIG2Ok) {
      list = JBIG2SymbolListNew(sd->numExported);
      code = list ? sd->Export(list) : kJBIG2NoMemory;
    }
  } catch (const std::bad_alloc&) {
    code = kJBIG2NoMemory;
  }
  // Also needed after success, for new symbols that no export run picked.
  for (uint64_t i = sd->numInput; sd->all && i < sd->total; ++i) JBIG2BitmapDelete(sd->all[i]);
  JBIG2Free(sd->all);
  JBIG2IntDecoderFree(&sd->ints);
  if (code == kJBIG2Ok) {
    s->symbols = list;
    if (sd->contextsRetained) {
      s->genericContexts = sd->generic;
      s->refineContexts = sd->refine;
      // The segment owns the tables now, so the deletes below must not see them.
      sd->generic = sd->refine = nullptr;
    }
  } else {
    JBIG2SymbolListFree(list);
  }
  JBIG2ContextTableDelete(sd->generic);
  JBIG2ContextTableDelete(sd->refine);
  sd->d.contexts = nullptr;
  delete sd;
  return code;
}
