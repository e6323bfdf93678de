// Show-string mapping over the glyph test engine and records built as the downloads build them:
// pass-through, composite mapping with glyph batches, the CMap failure with its warning,
// vertical substitutes, CIDs through the font's glyph map, and split records.
#include "postscript/job/ps_show_string.h"

#include "postscript/job/tests/ps_glyph_run_env.h"

namespace {

// A CMap whose codes are two bytes, all of them mapping to one entry.
class OneEntryCMap : public PSRecordCMap {
 public:
  explicit OneEntryCMap(ASInt32 entry) : entry_(entry) {}
  // Copies the codes through unchanged, as many whole pairs as both input and output can hold, and
  // names the same entry whatever the code. It never fails, so any failure of a mapping comes from
  // its caller.
  bool Map(const ASUns8* in, ASInt32 inLength, ASUns8* out, ASInt32 outCapacity, ASInt32* outLength,
           ASInt32* consumed, ASInt32* entry) override {
    // Clearing the low bit keeps a code from being cut in half: five input bytes with ample room
    // give n = 4, and the fifth is left unconsumed.
    const ASInt32 n = std::min(inLength, outCapacity) & ~1;
    std::memcpy(out, in, static_cast<size_t>(n));
    *outLength = n;
    *consumed = n;
    *entry = entry_;
    return true;
  }
  ASInt32 CodeLength(const ASUns8*, ASInt32) override { return 2; }
  const char* Name() const override { return "Test-CMap-H"; }

 private:
  ASInt32 entry_;
};

struct Warning {
  ASErrorCode code;
  std::string name;
};
// Outlives each test, since the warning hook captures nothing and needs somewhere outside the
// fixture to write; SetUp must empty it or counts would carry over.
std::vector<Warning> gWarnings;

class ShowStringTest : public GlyphRunTest {
 protected:
  void SetUp() override {
    GlyphRunTest::SetUp();
    gWarnings.clear();
    // Only the address of key_ matters. Composite files its record under the same key, which is
    // how the mapping finds it.
    font_.engineKey = &key_;
    font_.warn = [](const void*, ASErrorCode code, const char* name) {
      gWarnings.push_back({code, name});
    };
  }
  // A composite record of one entry over a two-byte encoding, its glyphs downloaded as used.
  PSFontRecord* Composite(KVObject dict, KVObject encoding, ASInt32 glyphs = 1000) {
    // Handed to the font map below and not deleted here. Tests go on changing the CMap, flags and
    // entries of this same object between calls.
    auto* record = new PSFontRecord;
    // The table is a fixture member, so the deleter does nothing; a real one would free memory the
    // record does not own.
    record->encodingTable = {&table_, [](PDFontEncodingTable*) {}};
    record->glyphCount = glyphs;
    PSFontRecordEntry& entry = record->entries.emplace_back();
    entry.font = CKVObjectRef(dict, false);
    entry.encoding = CKVObjectRef(encoding, false);
    entry.generator = KVPSFontGeneratorNew(dict, nullptr, 0, 2, nullptr, 0, 2, {});
    entry.flag = 1;
    PSFontMapSet(state_, font_.engineKey, record);
    return record;
  }
  // Runs one mapping with fresh, zeroed buffers and returns its answer; the counts are left in
  // result_ and the bytes are read through Written().
  ASBool Map(const std::vector<ASUns8>& bytes, ASUns32 flags = 0,
             const float* positions = nullptr) {
    // Borrows the caller's bytes, often a temporary, so in_ must not be read once the statement
    // calling Map has ended.
    in_.bytes = bytes.data();
    in_.length = static_cast<ASInt32>(bytes.size());
    in_.positions = positions;
    in_.flags = flags;
    output_.assign(1024, 0);
    // Two floats for each position, hence twice the position capacity given below.
    positions_.assign(2 * 512, 0);
    out_.bytes = output_.data();
    // May be set below the buffer's 1024 bytes to force a short result, but must not exceed them.
    out_.capacity = capacity_;
    out_.positions = positions_.data();
    out_.positionCapacity = 512;
    return PSFontMapShowStringView(stream_, font_, in_, out_, &result_, &client_);
  }
  std::vector<ASUns8> Written() const {
    return {output_.begin(), output_.begin() + result_.written};
  }
  // High byte first: 300 becomes the bytes 1 and 44.
  static std::vector<ASUns8> TwoByte(const std::vector<int>& codes) {
    std::vector<ASUns8> bytes;
    for (int c : codes) {
      bytes.push_back(static_cast<ASUns8>(c >> 8));
      bytes.push_back(static_cast<ASUns8>(c));
    }
    return bytes;
  }

  int key_ = 0;
  PDFontEncodingTable table_{};
  PSShowFont font_;
  PSShowStringIn in_;
  PSShowStringOut out_;
  PSShowStringResult result_;
  std::vector<ASUns8> output_;
  std::vector<float> positions_;
  ASInt32 capacity_ = 1024;
};

TEST_F(ShowStringTest, WithoutARecordTheStringPassesThrough) {
  const float positions[] = {1, 2, 3, 4};
  capacity_ = 3;
  // Room for three bytes cuts the four-byte string short, and the consumed count tells the caller
  // where to resume. Three bytes hold one whole pair, so only the position (1, 2) is copied.
  ASSERT_EQ(Map({'a', 'b', 'c', 'd'}, 0, positions), 1);
  EXPECT_EQ(Written(), (std::vector<ASUns8>{'a', 'b', 'c'}));
  EXPECT_EQ(result_.consumed, 3);
  // One position per two bytes.
  EXPECT_EQ(result_.positionsWritten, 1);
  EXPECT_EQ(positions_[1], 2.0f);
  // A Type 3 font has no record either.
  font_.engineKey = nullptr;
  capacity_ = 1024;
  ASSERT_EQ(Map({'x'}), 1);
  EXPECT_EQ(Written(), (std::vector<ASUns8>{'x'}));
  EXPECT_TRUE(gf::E().batches.empty());
}

TEST_F(ShowStringTest, CompositeGlyphsGoOutInBatchesOfAHundred) {
  KVObject dict = gf::NewFont("Cid", {1, false, 1000});
  Composite(dict, gf::NewEncoding({}));
  std::vector<int> codes;
  // Codes start at 1, so 250 glyphs give batches of 100, 100 and 50, and the last id is 250.
  for (int i = 1; i <= 250; ++i) codes.push_back(i);
  ASSERT_EQ(Map(TwoByte(codes)), 1);
  EXPECT_EQ(result_.written, 500);
  EXPECT_EQ(result_.consumed, 500);
  EXPECT_EQ(result_.entry, 0);
  ASSERT_EQ(gf::E().batches.size(), 3u);
  EXPECT_EQ(gf::E().batches[0].ids.size(), 100u);
  EXPECT_EQ(gf::E().batches[1].ids.size(), 100u);
  EXPECT_EQ(gf::E().batches[2].ids.size(), 50u);
  EXPECT_EQ(gf::E().batches[2].ids.back(), 250);
  EXPECT_EQ(client_.vmUsed, 250);
  // Flag bit 1 maps without downloading; codes beyond the glyphs become glyph 0.
  gf::E().batches.clear();
  // With a glyph count of 1000 the highest valid glyph is 999, so 1000 is the first code replaced
  // by 0.
  ASSERT_EQ(Map(TwoByte({5, 1000, 999}), 1), 1);
  EXPECT_EQ(Written(), TwoByte({5, 0, 999}));
  EXPECT_TRUE(gf::E().batches.empty());
  // An entry without its flag downloads nothing.
  PSFontRecordFind(state_, font_.engineKey)->entries[0].flag = 0;
  ASSERT_EQ(Map(TwoByte({7})), 1);
  EXPECT_TRUE(gf::E().batches.empty());
}

TEST_F(ShowStringTest, AnEntryBeyondTheRecordFailsWithTheCMapWarning) {
  PSFontRecord* record = Composite(gf::NewFont("Cid", {1}), gf::NewEncoding({}));
  // The record holds a single entry, index 0, so an answer of 1 points just past its end.
  record->cmap = std::make_unique<OneEntryCMap>(1);
  EXPECT_EQ(Map(TwoByte({1, 2})), 0);
  ASSERT_EQ(gWarnings.size(), 1u);
  EXPECT_EQ(gWarnings[0].code, 0x2003003Cu);
  EXPECT_EQ(gWarnings[0].name, "Test-CMap-H");
  // The CMap itself had copied both codes, yet a failed mapping must report no output.
  EXPECT_EQ(result_.written, 0);
  EXPECT_TRUE(gf::E().batches.empty());
  // Entry 0 maps, with one position per two-byte character.
  record->cmap = std::make_unique<OneEntryCMap>(0);
  const float positions[] = {1, 2, 3, 4};
  EXPECT_EQ(Map(TwoByte({1, 2}), 0, positions), 1);
  EXPECT_EQ(result_.positionsWritten, 2);
  // The list was not cleared in between, so a count still at one shows that the second mapping
  // warned of nothing.
  EXPECT_EQ(gWarnings.size(), 1u);
}

TEST_F(ShowStringTest, VerticalCMapsDownloadTheVerticalSubstitute) {
  gf::Font info{1, false, 1000};
  // Glyph 11 has 12 as its vertical form; 13 has none and must come through unchanged.
  info.vert = {{11, 12}};
  KVObject dict = gf::NewFont("DejaVuSans", info);
  KVObject vertical = gf::NewEncoding({0, gf::NewCMap("Identity-V", 1)});
  Composite(dict, vertical);
  ASSERT_EQ(Map(TwoByte({11, 13})), 1);
  ASSERT_EQ(gf::E().batches.size(), 1u);
  EXPECT_EQ(gf::E().batches[0].ids, (std::vector<int32_t>{12, 13}));
  // The string must name the substitute as well, or it would show a glyph other than the one
  // downloaded.
  EXPECT_EQ(Written(), TwoByte({12, 13}));
  // Horizontal writing keeps the glyph.
  gf::E().batches.clear();
  PSFontRecordFind(state_, font_.engineKey)->entries[0].encoding =
      CKVObjectRef(gf::NewEncoding({0, gf::NewCMap("Identity-H", 0)}), false);
  ASSERT_EQ(Map(TwoByte({11})), 1);
  EXPECT_EQ(gf::E().batches[0].ids, (std::vector<int32_t>{11}));
}

TEST_F(ShowStringTest, EmbeddedFontsTurnCIDsIntoGlyphIds) {
  font_.embedded = true;
  // An offset of 100 keeps CIDs and glyph ids apart: 1 becomes 101 and 300 becomes 400, both in
  // the string and in the download.
  font_.cidToGid = [](const void*, ASUns16 cid) { return static_cast<ASUns16>(cid + 100); };
  Composite(gf::NewFont("Emb", {2}), gf::NewEncoding({}));
  ASSERT_EQ(Map(TwoByte({1, 300})), 1);
  EXPECT_EQ(Written(), TwoByte({101, 400}));
  EXPECT_EQ(gf::E().batches[0].ids, (std::vector<int32_t>{101, 400}));
}

TEST_F(ShowStringTest, SimpleRecordsNameTheirGlyphs) {
  PSFontRecord* record = Composite(gf::NewFont("Simple", {1}), gf::NewEncoding({}));
  // With this flag codes are single bytes, so three bytes in give three bytes out.
  record->flags = 8;
  static const char* const kA = "A";
  table_.glyphNames[size_t{'A'}] = kA;
  ASSERT_EQ(Map({'A', 'B', 'A'}), 1);
  EXPECT_EQ(Written(), (std::vector<ASUns8>{'A', 'B', 'A'}));
  // One glyph per code, in code order; the unnamed code takes "space".
  ASSERT_EQ(gf::E().batches.size(), 1u);
  // The second 'A' adds nothing to the batch, because a glyph used twice in a string is sent once.
  EXPECT_EQ(gf::E().batches[0].ids, (std::vector<int32_t>{'A', 'B'}));
}

TEST_F(ShowStringTest, SplitRecordsMapByPiece) {
  KVObject dict = gf::NewFont("Big", {0, true, 600});
  auto* record = new PSFontRecord;
  // The split fills in the record's entries itself, so it has to succeed before the record is put
  // in the map.
  ASSERT_EQ(PSFontSplitDownload(state_, record, dict, nullptr), 1);
  PSFontMapSet(state_, font_.engineKey, record);
  std::vector<int> glyphs;
  for (int g = 1; g <= 256; ++g) glyphs.push_back(g);
  ASSERT_EQ(Map(TwoByte(glyphs)), 1);
  // One call stays within one piece. Glyphs 1 to 255 lie in piece 0 and become one byte each, so
  // 510 bytes are consumed for 255 written; glyph 256 is left for the next call.
  EXPECT_EQ(result_.written, 255);
  EXPECT_EQ(result_.consumed, 510);
  EXPECT_EQ(result_.entry, 0);
  // Glyph 256 opens the second piece, so it maps to code 0 of entry 1. A caller has to select that
  // entry's font before showing the byte.
  ASSERT_EQ(Map(TwoByte({256})), 1);
  EXPECT_EQ(Written(), (std::vector<ASUns8>{0}));
  EXPECT_EQ(result_.entry, 1);
}

}  // namespace
