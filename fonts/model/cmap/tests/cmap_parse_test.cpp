// The CMap text parser and the registry of named maps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"
#include "support/core/tests/thread_env.h"

namespace {

// Checks the CMap text parser and the registry that finds maps by name. Parser tests hand a text
// to Parse, which catches what is raised and leaves a map or null in cmap_, and then look codes up
// with Decode. Registry tests put texts in gTexts under a name; SetUp installs FakeLoad as the
// resource loader, so a lookup by name reads them. FakeLoad logs the names asked for in gAsked,
// whose length shows whether a name was loaded again. Both globals outlive a test, so TearDown
// clears them.
std::map<std::string, std::string> gTexts;
std::vector<std::string> gAsked;

char* FakeLoad(const char* name, ASInt32* size) {
  gAsked.push_back(name);
  auto it = gTexts.find(name);
  if (it == gTexts.end()) return nullptr;
  // The extra byte is neither set nor counted in size, so a reader must go by size and not look
  // for a closing zero.
  char* block = static_cast<char*>(ASMallocOrRaise(it->second.size() + 1));
  std::memcpy(block, it->second.data(), it->second.size());
  *size = static_cast<ASInt32>(it->second.size());
  return block;
}

class CMapParseTest : public SupportThreadTest {
 protected:
  void SetUp() override { CMapSetResourceLoaderForTest(FakeLoad); }
  void TearDown() override {
    if (cmap_) cmap_->procs->Release(cmap_);
    CMapSetResourceLoaderForTest(nullptr);
    gTexts.clear();
    gAsked.clear();
    SupportThreadTest::TearDown();
  }
  // Parses text; the code it raised, or 0.
  ASErrorCode Parse(const std::string& text) {
    if (cmap_) cmap_->procs->Release(cmap_);
    // Cleared first so that a parse which raises leaves null and not the map just released.
    cmap_ = nullptr;
    return RaisedBy([&] {
      ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
      cmap_ = CMapParse(stream, collection_, 4);
      if (cmap_) {
        cmap_->useCount = 1;
        cmap_->flags = kCMapUncached;
      }
    });
  }
  CMapLookupResult Decode(CMapRec* cmap, std::vector<ASUns8> bytes) {
    const ASUns8* cursor = bytes.data();
    ASInt32 remaining = static_cast<ASInt32>(bytes.size());
    CMapLookupResult r{};
    cmap->procs->DecodeCode(cmap, &cursor, &remaining, 0, &r);
    return r;
  }
  CMapLookupResult Decode(std::vector<ASUns8> bytes) { return Decode(cmap_, bytes); }
  // Page 0 is the header; it gives the number of the first mapping page, whose word 1 is the
  // record count. Records on later pages are not counted.
  ASInt32 MappingRecords() {
    const auto* header = static_cast<const ASUns32*>(cmap_->pages->procs->get(cmap_->pages, 0));
    const auto* page = static_cast<const ASUns32*>(
        cmap_->pages->procs->get(cmap_->pages, static_cast<ASInt32>(header[kHdrFirst])));
    return static_cast<ASInt32>(page[1]);
  }
  CMapRec* cmap_ = nullptr;
  ASUns16 collection_[4] = {};
};

TEST_F(CMapParseTest, BlocksAndTheirCounts) {
  ASSERT_EQ(Parse("2 begincidrange <00> <7F> 1 <8140> <817E> 633 endcidrange"), 0u);
  EXPECT_EQ(MappingRecords(), 2);
  EXPECT_EQ(CMapResultValue(Decode({0x81, 0x41})), 634u);
  // The count is the last integer read, wherever it came from.
  ASSERT_EQ(Parse("/CIDCount 5 def 1 begincodespacerange <00> <FF> endcodespacerange "
                  "1 begincidchar (A) 7 endcidchar /WMode 1 def"),
            0u);
  EXPECT_EQ(CMapResultValue(Decode({'A'})), 7u);
  // No endcmap: what was read is compiled.
  ASSERT_EQ(Parse("1 begincidchar <41> 9 endcidchar"), 0u);
  EXPECT_EQ(CMapResultValue(Decode({0x41})), 9u);
}

TEST_F(CMapParseTest, Destinations) {
  // Four destination bytes fit in a number and give kCMapBFValue, while six are kept as a string
  // with kCMapBFString.
  ASSERT_EQ(Parse("2 beginbfchar <01> <00410042> <02> <004100420043> endbfchar "
                  "1 beginbfrange <10> <12> [<0020> <0021> <0022>] endbfrange "
                  "1 beginbfrange <2000> <20FF> <3000> endbfrange"),
            0u);
  CMapLookupResult r = Decode({0x01});
  EXPECT_EQ(r.valueKind, kCMapBFValue);
  EXPECT_EQ(r.valueLength, 4u);
  EXPECT_EQ(CMapResultValue(r), 0x00410042u);
  r = Decode({0x02});
  EXPECT_EQ(r.valueKind, kCMapBFString);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CMapResultBytes(r)), r.valueLength),
            std::string("\0A\0B\0C", 6));
  EXPECT_EQ(CMapResultValue(Decode({0x11})), 0x21u);
  // Only the single-destination bfrange value above 127 was collected.
  EXPECT_EQ(collection_[0], static_cast<ASUns16>(0x0030));
  EXPECT_EQ(collection_[1], 0);
}

TEST_F(CMapParseTest, SyntaxErrors) {
  // Among the cases are a count larger than the entries given, an array of four items for three
  // codes, a font number out of range, a five-byte code, range ends of different lengths, and a
  // name where the operator should be.
  const char* const bad[] = {
      "3 begincidrange <00> <10> 1 <20> <30> 2 endcidrange",
      "1 beginbfrange <20> <22> [<0020> <0021> <0022> <0023>] endbfrange",
      "300 usefont",
      "-1 usefont",
      "endcidchar",
      "1 begincidchar <41> -5 endcidchar",
      "1 begincidchar <4142434445> 5 endcidchar",
      "1 begincidrange <41> <4242> 5 endcidrange",
      "1 beginbfchar <41> <> endbfchar",
      "1 beginbfchar <41> 12 endbfchar",
      "1 begincidchar <41> 5 /endcidchar",
      "1 begincidchar <41> 5 endbfchar",
      "1 begincidrange <81FE> <8440> 1 endcidrange",
      "/Missing usecmap",
      "usecmap",
  };
  for (const char* text : bad) {
    // Building a std::string makes this compare contents and not pointers. Of these cases only the
    // parent that cannot be found raises kCMapErrMissing; usecmap with no name before it counts as
    // corrupt.
    EXPECT_EQ(Parse(text), text == std::string("/Missing usecmap") ? kCMapErrMissing
                                                                    : kCMapErrCorrupt)
        << text;
    EXPECT_EQ(cmap_, nullptr);
  }
}

TEST_F(CMapParseTest, UseFontStampsLaterRanges) {
  ASSERT_EQ(Parse("1 begincidchar <41> 5 endcidchar 1 usefont 1 begincidchar <42> 6 endcidchar"),
            0u);
  EXPECT_EQ(Decode({0x41}).flag, 0);
  EXPECT_EQ(Decode({0x42}).flag, 1);
}

TEST_F(CMapParseTest, UseCMapCopiesTheParentAndOverrides) {
  gTexts["Parent"] = "1 begincodespacerange <00> <FF> endcodespacerange "
                     "1 begincidrange <20> <7E> 1 endcidrange";
  // The parent's ranges are copied in first, so the child's later entry wins at 0x41, while 0x42
  // keeps the parent's 1 + 34 = 35.
  ASSERT_EQ(Parse("/Parent usecmap 1 begincidchar <41> 500 endcidchar"), 0u);
  EXPECT_EQ(CMapResultValue(Decode({0x41})), 500u);
  EXPECT_EQ(CMapResultValue(Decode({0x42})), 35u);
  EXPECT_EQ(CMapCacheCount(), 0);  // the parent was released and left the cache
}

TEST_F(CMapParseTest, NamesAreSharedCountedAndReleased) {
  gTexts["One"] = "1 begincidchar <41> 5 endcidchar";
  CMapRec* a = CMapAcquireByName("One");
  CMapRec* b = CMapAcquireByName("One");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->useCount, 2);
  EXPECT_EQ(CMapCacheCount(), 1);
  a->procs->Release(a);
  EXPECT_EQ(CMapCacheCount(), 1);
  b->procs->Release(b);
  EXPECT_EQ(CMapCacheCount(), 0);
  EXPECT_EQ(gAsked.size(), 1u);

  // Identity names match without regard to case and need no resource, so gAsked does not grow. The
  // two directions are separate maps with the same procs.
  CMapRec* h = CMapAcquireByName("identity-h");
  CMapRec* v = CMapAcquireByName("Identity-V");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h, v);
  EXPECT_EQ(h->procs, IdentityCMapProcs());
  EXPECT_EQ(v->procs, IdentityCMapProcs());
  EXPECT_EQ(CMapCacheCount(), 2);
  EXPECT_TRUE(gAsked.size() == 1u);
  h->procs->Release(h);
  // v stays cached: the thread's stop releases it.
}

TEST_F(CMapParseTest, MissingAndBrokenNamesFailOnceAndStayFailed) {
  EXPECT_EQ(RaisedBy([] { CMapAcquireByName("Nowhere"); }), kCMapErrMissing);
  EXPECT_EQ(RaisedBy([] { CMapAcquireByName("Nowhere"); }), kCMapErrMissing);
  // The failure is remembered, so the loader is not asked a second time.
  EXPECT_EQ(gAsked.size(), 1u);
  gTexts["Broken"] = "1 begincidchar <41> endcidchar";
  // By name, a text that does not parse raises kCMapErrMissing too, not the kCMapErrCorrupt of a
  // direct parse.
  EXPECT_EQ(RaisedBy([] { CMapAcquireByName("Broken"); }), kCMapErrMissing);
  // A usecmap chain leading back to a map being parsed fails every name on it.
  gTexts["A"] = "/B usecmap";
  gTexts["B"] = "/A usecmap";
  // A loads B, which asks for A while A is still being parsed; if that were not refused, the two
  // would load each other without end. Both stay failed, so neither reaches the loader again.
  EXPECT_EQ(RaisedBy([] { CMapAcquireByName("A"); }), kCMapErrMissing);
  gAsked.clear();
  EXPECT_EQ(RaisedBy([] { CMapAcquireByName("A"); }), kCMapErrMissing);
  EXPECT_EQ(RaisedBy([] { CMapAcquireByName("B"); }), kCMapErrMissing);
  EXPECT_TRUE(gAsked.empty());
  gTexts["Self"] = "/Self usecmap";
  EXPECT_EQ(RaisedBy([] { CMapAcquireByName("Self"); }), kCMapErrMissing);
}

TEST_F(CMapParseTest, CollectionsAndPairs) {
  const ASAtom japan = ASAtomFromString("Adobe-Japan1");
  // The second argument picks the map: 0 asks for 90ms-RKSJ and 1 for UCS2. A missing map gives
  // null here and does not raise, and an unknown collection asks the loader for nothing.
  EXPECT_EQ(CMapAcquireForCollection(japan, 0), nullptr);
  EXPECT_EQ(CMapAcquireForCollection(japan, 1), nullptr);
  EXPECT_EQ(CMapAcquireForCollection(ASAtomFromString("Adobe-Unknown"), 0), nullptr);
  EXPECT_EQ(gAsked, (std::vector<std::string>{"Adobe-Japan1-90ms-RKSJ", "Adobe-Japan1-UCS2"}));
  CMapPair pair{};
  // Here 1 is failure and 0 success, while CMapPairAcquire below returns 0 when it fails.
  EXPECT_EQ(CMapPairForUnicodeToCodePage(&pair, 1252), 1);
  EXPECT_EQ(gAsked.back(), "UCS2-90ms-RKSJ");
  EXPECT_EQ(pair.first, nullptr);
  gTexts["UCS2-GBK-EUC"] = "1 begincidchar <41> 5 endcidchar";
  EXPECT_EQ(CMapPairForUnicodeToCodePage(&pair, 936), 0);
  ASSERT_NE(pair.first, nullptr);
  EXPECT_EQ(pair.second, nullptr);
  CMapPairRelease(&pair);
  // The second name is missing, so the first map must not stay held: the pair is left empty and
  // the cache count goes back to 0.
  EXPECT_EQ(CMapPairAcquire("UCS2-GBK-EUC", &pair, "Nowhere"), 0);
  EXPECT_EQ(pair.first, nullptr);
  EXPECT_EQ(CMapCacheCount(), 0);

  EXPECT_STREQ(CollectionHostCMapName("Adobe-CNS1"), "ETenms-B5");
  EXPECT_EQ(CollectionHostCMapName("adobe-cns1"), nullptr);
  EXPECT_EQ(CollectionCodePage("Adobe-Korea1"), 949);
  EXPECT_EQ(CollectionCodePage("Other"), 1252);
  EXPECT_EQ(CodePageCollectionIndex(936), 2);
  EXPECT_EQ(CodePageCollectionIndex(1252), 0);
  const struct {
    const char* name;
    ASUns16 yen;
  } rows[] = {{"Adobe-Japan1", 61}, {"Adobe-CNS1", 13652}, {"Adobe-GB1", 817},
              {"Adobe-Korea1", 145}};
  for (const auto& row : rows) {
    ASInt32 count = 0;
    // Code 0x20 is CID 1, so 0x41 is CID 34; 0xA5 lies outside that range and needs one of its
    // own.
    const CMapRomanRange* r = CollectionRomanCIDRanges(row.name, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(r[0].firstCode, 0x20);
    EXPECT_EQ(r[0].lastCode, 0x7E);
    EXPECT_EQ(r[0].firstCID, 1);
    EXPECT_EQ(r[1].firstCode, 0xA5);
    EXPECT_EQ(r[1].lastCode, 0xA5);
    EXPECT_EQ(r[1].firstCID, row.yen);
  }
  ASInt32 count = 5;
  EXPECT_EQ(CollectionRomanCIDRanges("Other", &count), nullptr);
  EXPECT_EQ(count, 0);
}

// The test passes a FakeTable off as a PDFontRec by cast, so the code under test must hand the
// font to the procs without looking into it.
struct FakeTable {
  CMapRec* decoder;
  ASInt32 acquired;
};
void* FakeAcquire(PDFontRec* font) {
  auto* table = reinterpret_cast<FakeTable*>(font);
  if (!table->decoder) return nullptr;
  // Raised here and lowered in FakeRelease, so 0 at the end shows that the table was given back.
  ++table->acquired;
  return table;
}
CMapRec* FakeDecoder(void* table) { return static_cast<FakeTable*>(table)->decoder; }
void FakeRelease(void* table) { --static_cast<FakeTable*>(table)->acquired; }
const CMapEncodingTableProcs kFakeEncodings = {FakeAcquire, FakeDecoder, FakeRelease};

TEST_F(CMapParseTest, PairFromAFontsEncodingTable) {
  CMapPair pair{};
  FakeTable table{nullptr, 0};
  auto* font = reinterpret_cast<PDFontRec*>(&table);
  EXPECT_EQ(RaisedBy([&] { CMapPairFromFontEncoding(&pair, font); }), kASErrGeneral);
  CMapSetEncodingTableProcs(&kFakeEncodings);
  EXPECT_EQ(CMapPairFromFontEncoding(&pair, font), 1);
  EXPECT_EQ(pair.first, nullptr);
  static const char* const names[256] = {};
  table.decoder = ByteCodeDecoderNew(names);
  EXPECT_EQ(CMapPairFromFontEncoding(&pair, font), 0);
  // The pair holds the decoder itself after the table has been given back, so the pair and the
  // test each release it.
  EXPECT_EQ(pair.first, table.decoder);
  EXPECT_EQ(pair.second, nullptr);
  EXPECT_EQ(table.acquired, 0);
  const ASUns8 bytes[] = {'a', 'b'};
  ASUns8 out[4] = {};
  ASInt32 status = -1;
  CMapLookupResult r{};
  const ASUns8* cursor = bytes;
  ASInt32 remaining = 2;
  pair.first->procs->DecodeCode(pair.first, &cursor, &remaining, 0, &r);
  EXPECT_EQ(r.code, static_cast<ASUns32>('a'));
  EXPECT_EQ(r.valueKind, kCMapString);
  EXPECT_EQ(CMapPairConvert(&pair, bytes, 2, out, sizeof out, &status), 0);  // no names: empty
  EXPECT_EQ(status, 0);
  CMapPairRelease(&pair);
  table.decoder->procs->Release(table.decoder);
  CMapSetEncodingTableProcs(nullptr);
}

}  // namespace
