// Symbol dictionaries and text regions: streams confirmed with jbig2dec (both coding modes,
// every corner, strips, refinements, aggregates), exports, retained contexts, globals and the
// usage mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "images/jbig2/jbig2_private.h"
#include "images/jbig2/tests/jbig2_segment_wrap.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

class JBIG2SymbolTest : public JBIG2ThreadTest {
 protected:
  const JBIG2PackRecord& Record(const std::string& name) {
    return JBIG2PackRecordNamed(&records_, "symbol", name);
  }
  std::vector<JBIG2PackRecord> records_;
};

// A stream's segments: header offsets and lengths, found by walking the headers.
struct SegmentSpan {
  uint32_t number;
  uint8_t type;
  size_t start;  // header
  size_t data;
  size_t end;
};

std::vector<SegmentSpan> Segments(const Bytes& s) {
  std::vector<SegmentSpan> out;
  JBIG2ByteReader r;
  JBIG2ByteReaderInit(&r, s.data(), s.size());
  while (!JBIG2ByteReaderAtEnd(&r)) {
    JBIG2Segment* seg = JBIG2SegmentNew(r.pos[4] & 0x3F);
    seg->rangeReader = &r;
    const size_t start = static_cast<size_t>(r.pos - r.start);
    EXPECT_EQ(JBIG2SegmentReadHeader(seg), 0);
    const size_t data = static_cast<size_t>(r.pos - r.start);
    out.push_back({seg->number, seg->type, start, data, data + seg->dataLength});
    JBIG2ByteReaderSkip(&r, seg->dataLength);
    JBIG2SegmentFree(seg);
  }
  return out;
}

Bytes Slice(const Bytes& s, size_t from, size_t to) {
  return Bytes(s.begin() + from, s.begin() + to);
}

// Rows of a fixture page as 0/1 pixels.
int Pixel(const JBIG2Page& p, uint32_t x, uint32_t y) {
  return (p.rows[y * ((p.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

TEST_F(JBIG2SymbolTest, StreamsConfirmedWithTheReferenceDecoder) { JBIG2ExpectPack("symbol"); }

// The region refers to two dictionaries: with the order of its references swapped, symbol IDs
// 0-2 name the second dictionary's symbols and the page changes.
TEST_F(JBIG2SymbolTest, SecondDictionaryNumberedAfterTheFirst) {
  const JBIG2PackRecord& r = Record("two_dicts");
  Bytes swapped = r.stream;
  const auto segs = Segments(swapped);
  ASSERT_EQ(segs[3].type, 6);
  // Referred-to numbers are the two bytes after the count byte.
  const size_t refs = segs[3].start + 6;
  ASSERT_EQ(swapped[refs], 1);
  ASSERT_EQ(swapped[refs + 1], 2);
  std::swap(swapped[refs], swapped[refs + 1]);
  const JBIG2Page page = JBIG2DecodePage(swapped);
  EXPECT_TRUE(page.code != 0 || page.rows != r.rows);
  EXPECT_TRUE(JBIG2DecodePage(r.stream).rows == r.rows);
}

// Dictionaries in the globals come back to the caller decoded: the second exports the first's
// symbol by reference and its own symbol as owned; freeing them frees each symbol once.
TEST_F(JBIG2SymbolTest, ExportedInputSymbolsAreBorrowed) {
  const JBIG2PackRecord& r = Record("export_input");
  const auto segs = Segments(r.stream);
  ASSERT_EQ(segs.size(), 5u);
  // Globals: the two dictionaries (page association 0); page: the rest.
  Bytes globals;
  for (int i : {1, 2}) {
    Bytes g = Slice(r.stream, segs[i].start, segs[i].end);
    g[segs[i].data - segs[i].start - 5] = 0;  // page association byte
    globals.insert(globals.end(), g.begin(), g.end());
  }
  Bytes page = Slice(r.stream, segs[0].start, segs[0].end);
  const Bytes rest = Slice(r.stream, segs[3].start, segs[4].end);
  page.insert(page.end(), rest.begin(), rest.end());
  JBIG2Segment** kept = nullptr;
  uint32_t keptCount = 0;
  EXPECT_TRUE(JBIG2DecodePage(page, globals, &kept, &keptCount).rows == r.rows);
  ASSERT_EQ(keptCount, 2u);
  const JBIG2SymbolList* first = kept[0]->symbols;
  const JBIG2SymbolList* second = kept[1]->symbols;
  ASSERT_TRUE(first && second);
  ASSERT_EQ(second->count, 2u);
  EXPECT_EQ(second->symbols[0], first->symbols[1]);
  EXPECT_EQ(second->owned[0], 0);
  EXPECT_EQ(second->owned[1], 1);
  EXPECT_EQ(first->owned[1], 1);
  // A global-data cache node holding them frees each symbol once.
  JBIG2GlobalDataNode node{kept, keptCount, nullptr, 0};
  JBIG2GlobalDataRelease(&node);
  EXPECT_EQ(node.segments, nullptr);
  EXPECT_EQ(node.count, 0u);
  JBIG2GlobalDataRelease(nullptr);
}

TEST_F(JBIG2SymbolTest, GlobalDictionaryNothingRefersToIsNotDecoded) {
  const JBIG2PackRecord& r = Record("two_dicts");
  const auto segs = Segments(r.stream);
  // Globals: dictionary 1 as used, and a damaged dictionary 9 that nothing refers to.
  Bytes globals = Slice(r.stream, segs[1].start, segs[1].end);
  globals[segs[1].data - segs[1].start - 5] = 0;
  const Bytes damaged = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
  globals.insert(globals.end(), damaged.begin(), damaged.end());
  // The page keeps its second dictionary and the region.
  Bytes page = Slice(r.stream, segs[0].start, segs[0].end);
  const Bytes rest = Slice(r.stream, segs[2].start, segs[4].end);
  page.insert(page.end(), rest.begin(), rest.end());
  JBIG2Segment** kept = nullptr;
  uint32_t keptCount = 0;
  // The same page as with both dictionaries on the page.
  EXPECT_TRUE(JBIG2DecodePage(page, globals, &kept, &keptCount).rows == r.rows);
  ASSERT_EQ(keptCount, 2u);
  EXPECT_EQ(kept[0]->decoded, 1);
  EXPECT_EQ(kept[1]->decoded, 0);
  EXPECT_EQ(kept[1]->symbols, nullptr);
  JBIG2SegmentArrayFree(kept, keptCount);
}

// The dictionary segment at index i of a fixture stream, decoded alone (no references).
JBIG2Segment* DecodeDictionary(const Bytes& stream, size_t i) {
  const auto segs = Segments(stream);
  JBIG2Segment* s = JBIG2SegmentNew(0);
  s->dataLength = static_cast<uint32_t>(segs[i].end - segs[i].data);
  JBIG2ByteReaderInit(&s->reader, stream.data() + segs[i].data, s->dataLength);
  EXPECT_EQ(JBIG2SymbolDictDecode(s), 0);
  return s;
}

// Region pixels (x0, y0) + symbol pixels, wholly or up to the region's edge.
void ExpectSymbolAt(const JBIG2Page& p, const JBIG2Bitmap* symbol, int64_t x0, int64_t y0) {
  int compared = 0;
  for (uint32_t y = 0; y < symbol->height; ++y) {
    for (uint32_t x = 0; x < symbol->width; ++x) {
      if (x0 + x >= p.width || y0 + y >= p.height) continue;
      EXPECT_EQ(Pixel(p, static_cast<uint32_t>(x0 + x), static_cast<uint32_t>(y0 + y)),
                JBIG2BitmapGetPixel(symbol, x, y))
          << x << "," << y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// Strip T 4 (top corners: the symbols' top row): the 5 x 3 symbol ID 1 has CURS 6; on the
// top-right corner S is CURS + 4 = 10 and the symbol is drawn from S - 4, as on the top-left.
// ID 4 (6 x 8) at CURS 60 of the 64-wide region keeps its left four columns.
TEST_F(JBIG2SymbolTest, CornersPlaceAndClipSymbols) {
  for (const char* name : {"corner3_tr0_arith", "corner1_tr0_arith", "corner3_tr0_huff"}) {
    const JBIG2PackRecord& r = Record(name);
    const JBIG2Page page = JBIG2DecodePage(r.stream);
    ASSERT_EQ(page.code, 0) << name;
    EXPECT_TRUE(page.rows == r.rows) << name;
    JBIG2Segment* dict = DecodeDictionary(r.stream, 1);
    ASSERT_NE(dict->symbols, nullptr);
    ASSERT_EQ(dict->symbols->symbols[1]->width, 5u);
    ExpectSymbolAt(page, dict->symbols->symbols[1], 6, 4);
    ExpectSymbolAt(page, dict->symbols->symbols[4], 60, 4);
    JBIG2SegmentFree(dict);
  }
}

// Edits of a text region segment's flags and the effect on decoding.
Bytes WithRegionFlags(const Bytes& stream, uint16_t set, uint16_t clear) {
  Bytes s = stream;
  const auto segs = Segments(s);
  for (const SegmentSpan& seg : segs) {
    if (seg.type != 6) continue;
    const size_t at = seg.data + 17;
    uint16_t flags = static_cast<uint16_t>(s[at] << 8 | s[at + 1]);
    flags = static_cast<uint16_t>((flags | set) & ~clear);
    s[at] = static_cast<uint8_t>(flags >> 8);
    s[at + 1] = static_cast<uint8_t>(flags);
  }
  return s;
}

// SBSTRIPS 1 reads no IAIT: the same data read with four strips decodes another page, and the
// four-strip stream read as one strip does too.
TEST_F(JBIG2SymbolTest, OneStripReadsNoStripOffsets) {
  const JBIG2PackRecord& one = Record("two_dicts");
  const JBIG2Page asFour = JBIG2DecodePage(WithRegionFlags(one.stream, 2 << 2, 0));
  EXPECT_TRUE(asFour.code != 0 || asFour.rows != one.rows);
  const JBIG2PackRecord& four = Record("strips4_xor_arith");
  const JBIG2Page asOne = JBIG2DecodePage(WithRegionFlags(four.stream, 0, 3 << 2));
  EXPECT_TRUE(asOne.code != 0 || asOne.rows != four.rows);
}

TEST_F(JBIG2SymbolTest, RefinedInstancesUseHalfTheSizeChange) {
  // The refined instances have RDW -3 (offset -2 + RDX) and -2 (offset -1 + RDX); reading RDW
  // with a truncating half would move the reference by one pixel and change the page.
  for (const char* name : {"refine_t0_arith", "refine_t1_arith", "refine_t1_huff"}) {
    const JBIG2PackRecord& r = Record(name);
    EXPECT_TRUE(JBIG2DecodePage(r.stream).rows == r.rows) << name;
  }
}

TEST_F(JBIG2SymbolTest, ReusedContextsNeedARetainingDictionary) {
  const JBIG2PackRecord& r = Record("reused_contexts");
  EXPECT_TRUE(JBIG2DecodePage(r.stream).rows == r.rows);
  // The first dictionary no longer retains its contexts: the second cannot reuse them.
  Bytes s = r.stream;
  const auto segs = Segments(s);
  ASSERT_EQ(segs[1].type, 0);
  s[segs[1].data] &= static_cast<uint8_t>(~0x02);  // flags bit 9
  EXPECT_EQ(JBIG2DecodePage(s).code, kJBIG2NoContexts);
  uint8_t* rows = nullptr;
  uint32_t w, h;
  EXPECT_EQ(JBIG2DecodeToBitmap(nullptr, 0, s.data(), static_cast<uint32_t>(s.size()), &rows, &w,
                                &h, nullptr, nullptr),
            -1);
  EXPECT_EQ(rows, nullptr);
}

// Decodes the text region of a stream alone in usage mode against the stream's dictionaries.
TEST_F(JBIG2SymbolTest, UsageModeFlagsExactlyTheUsedIds) {
  const JBIG2PackRecord& r = Record("huffman_runs");
  const auto segs = Segments(r.stream);
  ASSERT_EQ(segs[1].type, 0);
  ASSERT_EQ(segs[2].type, 6);
  JBIG2ByteReader whole;
  JBIG2ByteReaderInit(&whole, r.stream.data(), r.stream.size());
  auto make = [&](const SegmentSpan& span) {
    JBIG2Segment* s = JBIG2SegmentNew(span.type);
    s->dataLength = static_cast<uint32_t>(span.end - span.data);
    JBIG2ByteReaderInit(&s->reader, r.stream.data() + span.data, s->dataLength);
    return s;
  };
  JBIG2Segment* dict = make(segs[1]);
  JBIG2Segment* text = make(segs[2]);
  ASSERT_EQ(JBIG2SymbolDictDecode(dict), 0);
  text->resolved = static_cast<JBIG2Segment**>(JBIG2Calloc(1, sizeof(JBIG2Segment*)));
  text->resolved[0] = dict;
  text->resolvedCount = 1;
  std::vector<uint8_t> usage(40, 0);
  EXPECT_EQ(JBIG2TextRegionDecode(text, nullptr, nullptr, true, nullptr, 0), kJBIG2BadArgument);
  ASSERT_EQ(JBIG2TextRegionDecode(text, nullptr, nullptr, true, usage.data(), 40), 0);
  // The fixture uses the symbols with a code: 0-15 and 30-35, the first 22 of them.
  std::vector<uint8_t> expect(40, 0);
  const int used[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 30, 31, 32, 33, 34, 35};
  for (int id : used) expect[id] = 1;
  EXPECT_EQ(usage, expect);
  // Too few flags for the IDs: code 15.
  std::vector<uint8_t> few(20, 0);
  EXPECT_EQ(JBIG2TextRegionDecode(text, nullptr, nullptr, true, few.data(), 20), kJBIG2Unsupported);
  JBIG2SegmentFree(text);
  JBIG2SegmentFree(dict);
}

}  // namespace

namespace {

// Counts far beyond the coded data (4 billion instances, symbols) end where decoding runs past
// the data, instead of running on over fed bits.
TEST_F(JBIG2SymbolTest, CountsBeyondTheDataStopAtItsEnd) {
  // One symbol, so every decoded ID names it and only the guard ends the instances.
  const JBIG2PackRecord& r = Record("one_symbol");
  const auto segs = Segments(r.stream);
  Bytes instances = r.stream;
  ASSERT_EQ(segs[2].type, 6);
  for (int i = 0; i < 4; ++i) instances[segs[2].data + 19 + i] = 0xFF;
  EXPECT_EQ(JBIG2DecodePage(instances).code, kJBIG2Unsupported);
  // A dictionary announcing 2^20 new symbols.
  Bytes symbols = r.stream;
  ASSERT_EQ(segs[1].type, 0);
  symbols[segs[1].data + 2 + 8 + 4 + 1] = 0x10;  // SDNUMNEWSYMS after the flags and pixel pairs
  EXPECT_EQ(JBIG2DecodePage(symbols).code, kJBIG2Unsupported);
}

}  // namespace

namespace {

// Work decoded from the 1-bits fed after the data costs almost nothing per decision once the
// contexts settle, so only a budget ends it: instance loops over fill stop soon after the data,
// long before the decoder has been fed its limit of fill bytes.
TEST_F(JBIG2SymbolTest, InstancesDecodedFromFillShareABudget) {
  int32_t code;
  JBIG2Bitmap* glyph = JBIG2BitmapNew(1, 1, 0, &code);
  ASSERT_NE(glyph, nullptr);
  for (const bool refine : {false, true}) {
    SCOPED_TRACE(refine ? "refined instances" : "plain instances");
    JBIG2Bitmap* region = JBIG2BitmapNew(8, 8, 0, &code);
    ASSERT_NE(region, nullptr);
    JBIG2TextParams p{};
    p.refine = refine;
    p.width = p.height = 8;
    p.instances = UINT32_MAX;
    p.numSymbols = 1;
    p.symbols = &glyph;
    p.refCorner = 1;
    p.rTemplate = 1;
    JBIG2ByteReader r;
    JBIG2ByteReaderInit(&r, nullptr, 0);
    JBIG2ArithDecoder d;
    d.reader = &r;
    ASSERT_EQ(JBIG2ArithDecoderAllocContexts(&d, 13), kJBIG2Ok);
    JBIG2ArithDecoderStart(&d);
    JBIG2IntDecoder ints;
    JBIG2IntDecoderReset(&ints);
    ASSERT_EQ(JBIG2IntDecoderAlloc(&ints, 0), kJBIG2Ok);
    ints.decoder = &d;
    EXPECT_EQ(JBIG2TextRegionInstances(&d, &ints, &r, &p, region), kJBIG2Unsupported);
    EXPECT_LT(d.pastEnd, kJBIG2MaxPastEnd / 4);
    JBIG2IntDecoderFree(&ints);
    JBIG2ArithDecoderFreeContexts(&d);
    JBIG2BitmapDelete(region);
  }
  JBIG2BitmapDelete(glyph);
}

// An aggregate symbol announcing 2^31 - 1 instances whose data ends after 64 of them: the rest
// come from fill and end within the dictionary's budget.
TEST_F(JBIG2SymbolTest, AggregateInstancesFromFillEndWithinTheBudget) {
  const JBIG2PackRecord& rec = Record("one_symbol");
  const auto segs = Segments(rec.stream);
  ASSERT_EQ(segs[1].type, 0);
  Bytes data = {0x10, 0x02};  // arithmetic, refinement and aggregation, refinement template 1
  for (int8_t a : {3, -1, -3, -1, 2, -2, -2, -2}) data.push_back(static_cast<uint8_t>(a));
  for (uint32_t v : {1u, 1u}) jbig2_wrap::Put32(&data, v);  // one exported, one new
  JBIG2ByteBuffer coded;
  ASSERT_EQ(JBIG2ByteBufferInit(&coded, 64), 0);
  ASSERT_EQ(JBIG2ByteBufferPutBytes(&coded, data.data(), static_cast<uint32_t>(data.size())), 0);
  JBIG2MQEncoder e{};
  ASSERT_EQ(JBIG2MQEncoderStart(&e, &coded), 0);
  JBIG2IntEncoder ie{};
  ASSERT_EQ(JBIG2IntEncoderInit(&ie, 1), 0);
  ie.encoder = &e;
  JBIG2IntEncode(&ie, kIADH, 1);
  JBIG2IntEncode(&ie, kIADW, 1);
  JBIG2IntEncode(&ie, kIAAI, INT32_MAX);
  // A first strip of coded instances settles the contexts; the rest come from fill.
  JBIG2IntEncode(&ie, kIADT, 0);
  JBIG2IntEncode(&ie, kIADT, 0);
  for (int i = 0; i < 64; ++i) {
    JBIG2IntEncode(&ie, i ? kIADS : kIAFS, 0);
    JBIG2IntEncode(&ie, kIAID, 0);
    JBIG2IntEncode(&ie, kIARI, 0);
  }
  ASSERT_EQ(JBIG2MQFlush(&e), 0);
  JBIG2IntEncoderFree(&ie);
  Bytes stream = Slice(rec.stream, 0, segs[1].end);
  jbig2_wrap::AppendSegment(&stream, segs[1].number + 1, 0, {segs[1].number}, coded);
  JBIG2ByteBufferFree(&coded);
  EXPECT_NE(JBIG2DecodePage(stream).code, kJBIG2Ok);
}

}  // namespace
