// The content compiler: the operator table, the compiled bytes of single operators, chunk
// switches and stop records, the parser's steps, reports and limits, and the operator rules.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/tests/arriving_content.h"
#include "imaging/tests/content_env.h"
#include "support/core/as_thread.h"
#include "support/core/as_warnings.h"

// Every C++ raise of this program makes its exception here first (the link wraps the call).
std::atomic<int> gExceptionsMade{0};
// With the linker's wrap option, calls to the allocation function go to the __wrap_ name and the
// __real_ name reaches the original.
extern "C" void* __real___cxa_allocate_exception(size_t size) noexcept;
// The counter covers the whole program and is not reset, so a test has to compare its value before
// and after the call it watches.
extern "C" void* __wrap___cxa_allocate_exception(size_t size) noexcept {
  ++gExceptionsMade;
  return __real___cxa_allocate_exception(size);
}

namespace {

using Bytes = std::vector<ASUns8>;

// The bytes are copied in the machine's own order, which matches the name on a little-endian host:
// 16 becomes 10 00 00 00.
Bytes Le32(ASInt32 v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- Operator table -------------------------------------------------------------------------

TEST_F(ContentTest, TableHoldsEveryOperatorInOrderInItsBuckets) {
  // The order is part of the expectation, because an operator's place in this list plus one is its
  // index, and that index is the opcode in the compiled bytes. For example, q is the 43rd name and
  // compiles to 0x2B.
  static const char* const kNames[] = {
      "b",  "B",  "b*", "B*", "BDC", "BI", "BMC", "BT", "BX",   "c",  "cs",    "CS",  "cm",   "d",
      "d0", "d1", "Do", "DP", "EMC", "ET", "EX",  "f",  "f*",   "F",  "false", "g",   "G",    "gs",
      "h",  "i",  "ID", "j",  "J",   "k",  "K",   "l",  "m",    "M",  "MP",    "n",   "null", "PS",
      "q",  "Q",  "re", "ri", "rg",  "RG", "s",   "S",  "sc",   "SC", "scn",   "SCN", "sh",   "Tc",
      "Td", "TD", "Tf", "Tj", "TJ",  "TL", "Tm",  "Tr", "true", "Ts", "Tw",    "Tz",  "T*",   "v",
      "w",  "W",  "W*", "y",  "'",   "\"", "[",   "]",  "<<",   ">>", "%path", "%2"};
  static_assert(std::size(kNames) == 82);
  for (ASInt32 i = 0; i < 82; ++i) {
    const IPOperatorRec* rec = IPLookupOperator(kNames[i]);
    ASSERT_NE(rec, nullptr) << kNames[i];
    EXPECT_EQ(rec->index, i + 1) << kNames[i];
  }
  const ImagingThreadState* state = ASGetThreadContext()->imaging;
  // The 82 operators plus the nameless record at index 0 make 83. Index 0 is kept free because a 0
  // marks the end of a bucket's chain.
  EXPECT_EQ(state->operators->count, 83u);
  EXPECT_EQ(state->operators->capacity, 83u);  // trimmed after registration
  EXPECT_EQ(static_cast<IPOperatorRec*>(ASArrayAt(state->operators, 0))->name, nullptr);
  EXPECT_EQ(state->longestSignature, 6);
  int used = 0, longest = 0;
  // Each bucket holds the index of its first record, and each record the index of the next. The
  // loop counts the buckets in use and the longest chain, which bounds the comparisons a lookup
  // makes.
  for (int b = 0; b < kIPBucketCount; ++b) {
    int chain = 0;
    for (ASInt32 i = state->buckets[b]; i; i = IPOperatorAt(i)->next) ++chain;
    used += chain > 0;
    longest = std::max(longest, chain);
  }
  EXPECT_EQ(used, 75);
  EXPECT_EQ(longest, 3);

  EXPECT_EQ(IPOperatorHash("BT"), 0x94u);
  EXPECT_EQ(IPOperatorHash("q"), 0x51u);
  // Lookup respects case and needs the whole name: bt and Bt do not find BT, nor does the longer
  // BTX. EI has no record of its own.
  for (const char* absent : {"bt", "Bt", "EI", "BTX"}) EXPECT_EQ(IPLookupOperator(absent), nullptr);
  EXPECT_EQ(IPLookupOperator("F")->signature, nullptr);
  EXPECT_EQ(IPLookupOperator("F")->signatureLength, 0);
  EXPECT_STREQ(IPLookupOperator("Tr")->signature, "9");
}

TEST_F(ContentTest, OperandChecksConvertIntegersToRealsOnly) {
  // The check changes the operand in place: the type becomes real and the same four bytes now hold
  // the bits of 3.0f, which is why they are read back with memcpy.
  IPOperand three{3, kIPInteger, 0};
  IPCheckOperandTypes(&three, kIPReal);
  EXPECT_EQ(three.type, kIPReal);
  float value;
  std::memcpy(&value, &three.value, 4);
  EXPECT_EQ(value, 3.0f);
  IPOperand real = three;
  // The conversion goes one way only. A real is refused where an integer is wanted, even when its
  // value is whole like this 3.0.
  EXPECT_EQ(RaisedBy([&] { IPCheckOperandTypes(&real, kIPInteger); }), 0x20070002u);
  IPOperand name{0, kIPName, 0};
  EXPECT_EQ(RaisedBy([&] { IPCheckOperandTypes(&name, kIPAnyType); }), 0u);
}

// ---- Compiled bytes -------------------------------------------------------------------------

TEST_F(ContentTest, OperatorsCompileToTheirBytes) {
  // A record starts with its opcode in two bytes, low byte first. 0.5 scn compiles to 0x33, the
  // index of sc, then a count of 1 and the float; only the form with a pattern name keeps 0x35,
  // the index of scn. The operands of j and J take two bytes, so -1 is FF FF. A path becomes one
  // %path record, 0x51, and the S that paints it adds no opcode.
  const struct {
    const char* content;
    Bytes ops;
  } cases[] = {
      {"q Q", {0x2B, 0, 0x2C, 0}},
      {"0 g", {0x1A, 0, 1, 0, 0, 0, 0, 0}},
      {"0.5 scn", {0x33, 0, 1, 0, 0, 0, 0, 0x3F}},
      {"/P0 scn", {0x35, 0, 0, 0, 0, 0}},
      {"1 0 0 sc", Cat({{0x33, 0, 3, 0}, {0, 0, 0x80, 0x3F}, Le32(0), Le32(0)})},
      {"2 j -1 J", {0x20, 0, 2, 0, 0x21, 0, 0xFF, 0xFF}},
      {"0 0 m 10 10 l S", {0x51, 0, 0, 0}},
      {"1 0 0 1 0 0 cm", Cat({{0x0D, 0},
                              {0, 0, 0x80, 0x3F},
                              Le32(0),
                              Le32(0),
                              {0, 0, 0x80, 0x3F},
                              Le32(0),
                              Le32(0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Compiled& compiled = Compile(c.content);
    ASSERT_EQ(compiled.result, 0u);
    EXPECT_EQ(OperatorBytes(*compiled.parser.get()), c.ops);
    EXPECT_TRUE(compiled.reports.empty());
  }
}

TEST_F(ContentTest, PathRecordHoldsHeaderAndSegments) {
  Compiled& c = Compile("0 0 m 10 10 l S");
  const Bytes records = FirstChunkBytes(*c.parser.get(), kIPChunkRecords);
  // The header takes 24 bytes. Each of the two segments takes 10: a two-byte opcode and two
  // four-byte floats.
  ASSERT_EQ(records.size(), 24u + 10 + 10);
  IPPathHeader header;
  std::memcpy(&header, records.data(), sizeof header);
  // The box is not measured from the points 0 0 and 10 10. It stands at plus and minus 1e30, which
  // excludes nothing.
  EXPECT_EQ(header.box[0], -1e30f);
  EXPECT_EQ(header.box[1], -1e30f);
  EXPECT_EQ(header.box[2], 1e30f);
  EXPECT_EQ(header.box[3], 1e30f);
  EXPECT_EQ(header.flags, 0x10);
  EXPECT_EQ(header.segmentBytes, 20u);
  const float ten = 10;
  Bytes tenBytes(4);
  std::memcpy(tenBytes.data(), &ten, 4);
  // The segments use the table's opcodes, 0x25 for m and 0x24 for l, and follow the header
  // directly.
  EXPECT_EQ(Bytes(records.begin() + 24, records.end()),
            Cat({{0x25, 0}, Le32(0), Le32(0), {0x24, 0}, tenBytes, tenBytes}));
  EXPECT_EQ(Lines(*c.parser.get()), (std::vector<std::string>{"0 0 m", "10 10 l", "S"}));
}

TEST_F(ContentTest, StringsAreAlignedAndNamedByTheirFirstByte) {
  Compiled& c = Compile("BT (x) Tj (abc) Tj ET");
  ASSERT_EQ(c.result, 0u);
  const Bytes strings = FirstChunkBytes(*c.parser.get(), kIPChunkStrings);
  // Each string has a two-byte length, its bytes and, when the length is odd, a zero that brings
  // the next string to an even offset. The first takes 1 0 x 0, so the second starts at 4.
  EXPECT_EQ(strings, (Bytes{1, 0, 'x', 0, 3, 0, 'a', 'b', 'c', 0}));
  const Bytes records = FirstChunkBytes(*c.parser.get(), kIPChunkRecords);
  // Text-object record at 0, the show records at 20 and 56.
  IPShowRecord show;
  std::memcpy(&show, records.data() + 56, sizeof show);
  // The second string's length lies at offset 4, so its first byte is at 6, and that is the offset
  // the show record keeps.
  EXPECT_EQ(show.text, 6u);
  EXPECT_EQ(show.length, 3);
  EXPECT_EQ(show.limit, 3.4028235e38f);
  EXPECT_EQ(Lines(*c.parser.get()),
            (std::vector<std::string>{"BT", "<78> Tj", "<616263> Tj", "ET"}));
}

}  // namespace

#include "imaging/tests/fake_inline_image.h"

namespace {

// The whole program compiles inline images with the fake factory.
class FakeInlineImagesEnvironment : public ::testing::Environment {
 public:
  // Global environments are set up before the first test runs, so the fake factory also serves the
  // tests defined above this class.
  void SetUp() override { UseFakeInlineImages(); }
};
::testing::Environment* const gFakeInlineImages =
    ::testing::AddGlobalTestEnvironment(new FakeInlineImagesEnvironment);

TEST_F(ContentTest, InlineImageDictionaryAndIndex) {
  Compiled& c = Compile("BI /W 1 /H 1 /BPC 1 /IM true ID \x80 EI Q");
  ASSERT_EQ(c.result, 0u);
  // From BI to EI one record results, with opcode 0x1F of ID and two zero indexes. They agree with
  // the object 0 and inline image 0 read back below. 0x2C is the Q that follows.
  EXPECT_EQ(OperatorBytes(*c.parser.get()), (Bytes{0x1F, 0, 0, 0, 0, 0, 0x2C, 0}));
  const CosObj dict = c.parser->GetObject(0);
  ASSERT_EQ(CosObjGetType(dict), CosDict);
  for (const char* key : {"W", "H", "BPC", "IM"})
    EXPECT_TRUE(CosDictKnown(dict, ASAtomFromString(key)));
  // A missing key reads as a null object, so Foo shows that the dictionary does not answer for
  // keys the content never had.
  EXPECT_EQ(CosDictGet(dict, ASAtomFromString("Foo")).kind, CosNull);
  EXPECT_NE(c.parser->GetInlineImage(0), nullptr);
  EXPECT_EQ(c.parser->GetInlineImage(1), nullptr);
  EXPECT_EQ(FakeInlineImage::live, 1);
  // The parser keeps the image alive until Reset, which has to destroy it: the count of live
  // images goes from 1 to 0.
  c.parser->Reset();
  EXPECT_EQ(FakeInlineImage::live, 0);
}

TEST_F(ContentTest, InlineImageListIndexesAndUnlinksNewestFirst) {
  IIList list;
  InlineImage* made[3];
  for (int i = 0; i < 3; ++i) {
    // The image is constructed in memory from the list's own pool, and Add returns its index,
    // counting from 0 in the order of adding.
    made[i] = ::new (ASPoolAlloc(list.Pool())) FakeInlineImage;
    EXPECT_EQ(list.Add(made[i]), i);
  }
  EXPECT_EQ(list.Get(1), made[1]);
  EXPECT_EQ(list.Get(3), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
  // RemoveLast only unlinks the newest image and hands it back. It has to be destroyed through the
  // list afterwards, which brings the live count from 3 to 2.
  InlineImage* last = list.RemoveLast();
  EXPECT_EQ(last, made[2]);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(2), nullptr);
  list.Destroy(last);
  EXPECT_EQ(FakeInlineImage::live, 2);
}

// ---- Chunks ---------------------------------------------------------------------------------

TEST_F(ContentTest, FullOperatorChunkSwitchesToTheFifthChunk) {
  std::string content;
  // Each q or Q takes two bytes, so 5200 operators need 10400 bytes. One chunk takes 2550 of them,
  // 5100 bytes, so the content spreads over three operator chunks: 2550, 2550 and 100.
  for (int i = 0; i < 2600; ++i) content += "q Q ";
  Compiled& c = Compile(content);
  ASSERT_EQ(c.result, 0u);
  const Bytes ops = OperatorBytes(*c.parser.get());
  // The size is asserted first because the slice below would otherwise run past the end of the
  // vector.
  ASSERT_GE(ops.size(), 5100u + 34);
  EXPECT_EQ(
      Bytes(ops.begin() + 5100, ops.begin() + 5134),
      Cat({{0x52, 0}, Le32(16), Le32(0), Le32(4), Le32(0), Le32(8), Le32(0), Le32(12), Le32(0)}));
  EXPECT_EQ(ops.size(), 5134u);  // trimmed once replaced
  EXPECT_EQ(Lines(*c.parser.get()).size(), 5200u);
  EXPECT_EQ(c.parser->EndCursor().pair[0].slot, 20);  // the second operator chunk filled too
}

TEST_F(ContentTest, StepOfCommentsKeepsTheEndCursorAndStopRecordsEndTheWalk) {
  std::string content;
  for (int i = 0; i < 75; ++i) content += "q Q ";
  content += "\n% one\n% two\n";
  // The parser is set up by hand so that single steps can be watched. compiled_ keeps it alive for
  // the test.
  compiled_.emplace_back();
  Compiled& c = compiled_.back();
  c.parser = SmartPointer<IPParser>(new IPParser(doc_, nullptr, Stream(content)));
  c.parser->Begin();
  ASSERT_EQ(c.parser->Step(false, false, nullptr, nullptr), 0u);
  // The first step takes the 150 operators, two bytes each, and ends with the content still open,
  // because the comments have not been read yet.
  EXPECT_EQ(c.parser->EndCursor().pair[0].position, 300);
  EXPECT_EQ(c.parser->State(), kIPStateOpen);
  ASSERT_EQ(c.parser->Step(false, false, nullptr, nullptr), 0u);
  EXPECT_EQ(c.parser->State(), kIPStateFinished);
  // The second step meets only comments. It finishes the content but must leave the end position
  // at 300, where the last operator ended.
  EXPECT_EQ(c.parser->EndCursor().pair[0].position, 300);

  c.parser->AppendStop();
  const Bytes ops = OperatorBytes(*c.parser.get());
  EXPECT_EQ(
      Bytes(ops.begin() + 300, ops.end()),
      Cat({{0x52, 0}, Le32(-1), Le32(-1), Le32(0), Le32(0), Le32(0), Le32(0), Le32(0), Le32(0)}));
  // The walk ends at the stop record and makes no line of it, so just the 150 operators are
  // listed.
  EXPECT_EQ(Lines(*c.parser.get()).size(), 150u);
}

// ---- Parser ---------------------------------------------------------------------------------

TEST_F(ContentTest, FourHundredTokensTakeThreeSteps) {
  std::string content;
  for (int i = 0; i < 200; ++i) content += "q Q ";
  Compiled& c = Compile(content);
  EXPECT_EQ(c.result, 0u);
  // The preceding test saw a first step end after 150 operators; at that pace the 400 here divide
  // into 150, 150 and 100.
  EXPECT_EQ(c.steps, 3);
  EXPECT_EQ(c.parser->State(), kIPStateFinished);
}

struct WarningSeen {
  ASUns32 kind, subkind, number, generation;
  ASInt32 one;
  ASErrorCode code;
  // The text is copied into a string, so it can still be checked after the handler has returned.
  std::string text;
};
// The list is global because the handler is a plain function and its context argument is null.
// Each test that uses it has to clear it first.
std::vector<WarningSeen> gWarnings;
void OnWarning(ASUns32 kind, ASUns32 subkind, void*, ASUns32 number, ASUns32 generation,
               void* record, void*) {
  const auto* r = static_cast<const IPWarningRecord*>(record);
  gWarnings.push_back({kind, subkind, number, generation, r->one, r->code, r->text});
}

TEST_F(ContentTest, UnknownOperatorsAreReportedOnceAndCounted) {
  gWarnings.clear();
  ASExternalWarningHandlerRegister(OnWarning, 0x10, nullptr);
  // foo is reported and bar is only counted. The operands 1 and 2 are dropped with bar; otherwise
  // q would be reported for operands it does not take.
  Compiled& c = Compile("foo 1 2 bar q");
  ASExternalWarningHandlerUnregister(OnWarning, nullptr);
  ASSERT_EQ(c.result, 0u);
  ASSERT_EQ(c.reports.size(), 1u);
  EXPECT_EQ(c.reports[0].code, 0x2007001Fu);
  EXPECT_EQ(c.reports[0].text, "foo");
  EXPECT_EQ(c.parser->UnknownCount(), 2);
  EXPECT_EQ(OperatorBytes(*c.parser.get()), (Bytes{0x2B, 0}));  // the operands went with bar
  ASSERT_EQ(gWarnings.size(), 1u);
  EXPECT_EQ(gWarnings[0].kind, 0x10u);
  EXPECT_EQ(gWarnings[0].subkind, 3u);
  EXPECT_EQ(gWarnings[0].number, CosObjGetID(c.parser->BaseObject()));
  EXPECT_NE(gWarnings[0].number, 0u);
  EXPECT_EQ(gWarnings[0].one, 1);
  EXPECT_EQ(gWarnings[0].code, 0x2007001Fu);
  EXPECT_EQ(gWarnings[0].text, "foo");

  // Between BX and EX an unknown operator is neither reported nor counted, yet its operands still
  // go. BX and EX themselves leave no line.
  Compiled& compat = Compile("BX 1 2 foo EX 3 w");
  EXPECT_EQ(compat.result, 0u);
  EXPECT_TRUE(compat.reports.empty());
  EXPECT_EQ(compat.parser->UnknownCount(), 0);
  EXPECT_EQ(Lines(*compat.parser.get()), (std::vector<std::string>{"3 w"}));
}

TEST_F(ContentTest, BadTokensResetTheParser) {
  // 32764 characters is the longest string accepted. The first case below adds one more and fails.
  const std::string limit(32764, 'a');
  Compiled& ok = Compile("BT (" + limit + ") Tj ET");
  EXPECT_EQ(ok.result, 0u);
  EXPECT_TRUE(ok.reports.empty());

  const struct {
    std::string content;
  } cases[] = {{"q (" + limit + "a) Tj"}, {"q 2147483648 w"}, {"q 1e39 w"}};
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.content.substr(0, 20));
    Compiled& c = Compile(bad.content);
    // This case ends differently from the other two: the error comes from w finding no operand,
    // not from the token itself.
    if (bad.content == "q 1e39 w") {
      // Without exponents 1e39 is an unknown keyword; w then lacks its operand.
      EXPECT_EQ(c.result, 0x20070001u);
      ASSERT_GE(c.reports.size(), 1u);
      EXPECT_EQ(c.reports[0].code, 0x2007001Fu);
      EXPECT_EQ(c.reports[0].text, "1e39");
      continue;
    }
    EXPECT_EQ(c.result, 0x20070020u);
    ASSERT_EQ(c.reports.size(), 1u);
    EXPECT_EQ(c.reports[0].code, 0x20070020u);
    // A bad token discards the whole result. The q before it had compiled, but the parser is back
    // at its start with position 0 and no bytes.
    EXPECT_EQ(c.parser->State(), kIPStateNotBegun);
    EXPECT_EQ(c.parser->EndCursor().pair[0].position, 0);
    EXPECT_TRUE(OperatorBytes(*c.parser.get()).empty());
  }
  // A real written out beyond the float range is a bad token too.
  Compiled& big = Compile("q " + std::string("4") + std::string(39, '0') + ".0 w");
  EXPECT_EQ(big.result, 0x20070020u);
}

TEST_F(ContentTest, PageWithoutContentsIsFinishedAtOnce) {
  const CosObj page = CosNewDict(doc_, 1);
  CosDictPut(page, ASAtomFromString("Type"), CosNewNameFromString(doc_, 0, "Page"));
  SmartPointer<IPParser> parser(new IPParser(doc_, nullptr, page));
  parser->Begin();
  // Begin finishes a page without contents by itself, so the Step after it has nothing to do and
  // still returns 0.
  EXPECT_EQ(parser->State(), kIPStateFinished);
  EXPECT_EQ(parser->Step(false, false, nullptr, nullptr), 0u);
  EXPECT_TRUE(OperatorBytes(*parser.get()).empty());

  // Contents of the wrong type are an error, unlike contents that are absent, and Begin raises it
  // before any step.
  CosDictPut(page, ASAtomFromString("Contents"), CosNewInteger(doc_, 0, 3));
  SmartPointer<IPParser> bad(new IPParser(doc_, nullptr, page));
  EXPECT_EQ(RaisedBy([&] { bad->Begin(); }), 0x20070004u);
}

TEST_F(ContentTest, NameTableHolds32767Names) {
  std::string content;
  // The names N0 to N32767 are all different, so the last one is the 32768th and finds the table
  // full.
  for (int i = 0; i < 32768; ++i) content += "/N" + std::to_string(i) + " MP\n";
  Compiled& c = Compile(content);
  EXPECT_EQ(c.result, 0x20000004u);
  EXPECT_EQ(c.parser->NameCount(), 32767);
  const std::vector<std::string> lines = Lines(*c.parser.get());
  // Unlike a bad token, a full table does not reset the parser: what was compiled before the
  // failure stays, ending with N32766.
  ASSERT_EQ(lines.size(), 32767u);
  EXPECT_EQ(lines.back(), "/N32766 MP");
}

TEST_F(ContentTest, ObjectListHolds65536Objects) {
  std::string content;
  for (int i = 0; i < 65536; ++i) content += "<<>>";
  // The limit is 65536 objects, indexes 0 to 65535. The full list still compiles, and one more
  // dictionary ends the content with the code that a full name table gives.
  Compiled& full = Compile(content + " q");
  EXPECT_EQ(full.result, 0u);
  EXPECT_EQ(full.parser->ObjectCount(), 65536);
  Compiled& over = Compile(content + "<<>> q");
  EXPECT_EQ(over.result, 0x20000004u);
}

// The marked-content sources the parser kept beside content of one operator chunk, as
// "position tag MCID".
std::vector<std::string> MarkedSources(const IPParser& parser) {
  std::vector<std::string> out;
  const ASInt32 slot = parser.StartCursor().pair[0].slot;
  const IPChunk* chunk = parser.ChunkAtSlot(slot);
  // Sources are looked up by the position of an operator, and those positions are not listed
  // anywhere, so each byte offset of the chunk is tried and the misses are skipped.
  for (ASInt32 at = 0; chunk && at < static_cast<ASInt32>(chunk->bytes->count); ++at) {
    const IPMarkedContentSource* source = parser.MarkedContentAt({slot, at});
    if (!source) continue;
    const CosObj list = source->properties.Get();
    // MCID is read only when the properties are a dictionary. A mark without one, such as BMC, is
    // listed with -1.
    const CosObj mcid =
        CosObjGetType(list) == CosDict ? CosDictGetByString(list, "MCID") : CosNewNull();
    out.push_back(std::to_string(at) + " " + ASAtomGetString(source->tag) + " " +
                  std::to_string(CosObjGetType(mcid) == CosInteger ? CosIntegerValue(mcid) : -1));
  }
  return out;
}

TEST_F(ContentTest, SuspendedStepResumesAtTheLastCompleteOperator) {
  const std::string content =
      "q 0 0 m 10 10 l S 1 0 0 RG [3 1] 0 d BT /F1 12 Tf (hi) Tj ET 0.5 scn "
      "/OC << /A [1] >> BDC EMC /P <</MCID 5>> BDC /Artifact BMC EMC EMC "
      "BI /W 1 /H 1 /BPC 1 /IM true ID \x80\x01 EI Q";
  Compiled& whole = Compile(content);
  ASSERT_EQ(whole.result, 0u);
  const std::vector<std::string> sources = MarkedSources(*whole.parser.get());
  // Of the three marks only P and Artifact leave a source; the OC mark leaves none.
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_NE(sources[0].find(" P 5"), std::string::npos) << sources[0];
  EXPECT_NE(sources[1].find(" Artifact -1"), std::string::npos) << sources[1];
  // The content is cut after each possible byte, so the break falls inside numbers, names,
  // strings, dictionaries and image data as well as between operators.
  for (size_t cut = 1; cut < content.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto* arriving = new ArrivingParser(doc_, Stream(content), content);
    SmartPointer<IPParser> parser(arriving);
    // The limit has to be set before Begin, because from then on the parser may read only as far
    // as the bytes that have arrived.
    arriving->available = cut;
    parser->Begin();
    std::vector<ContentReport> reports;
    ASErrorCode result = parser->Step(false, true, CollectReport, &reports);
    ASSERT_EQ(result, 0u);
    // When the cut leaves the content incomplete, the step returns 0 and marks the parser
    // suspended instead of failing. Making the rest available and calling Begin again resumes it
    // rather than starting over.
    if (parser->State() != kIPStateFinished) {
      EXPECT_EQ(parser->Suspended(), 1);
      arriving->available = content.size();
      parser->Begin();
      EXPECT_EQ(parser->Suspended(), 0);
      while (parser->State() != kIPStateFinished && result == 0)
        result = parser->Step(false, true, CollectReport, &reports);
    }
    EXPECT_EQ(result, 0u);
    // An operator cut in half is read again after the resume. No reports and the same bytes as the
    // uncut run show that nothing was lost, doubled or complained about.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(OperatorBytes(*parser.get()), OperatorBytes(*whole.parser.get()));
    EXPECT_EQ(Lines(*parser.get()), Lines(*whole.parser.get()));
    EXPECT_EQ(MarkedSources(*parser.get()), sources);
  }
}

TEST_F(ContentTest, RunParsesToTheEndAndRaisesWhatAStepFailed) {
  SmartPointer<IPParser> parser(new IPParser(doc_, nullptr, Stream("q 1 0 0 1 5 5 cm Q")));
  EXPECT_EQ(RaisedBy([&] { parser->Run(true, false, nullptr, nullptr); }), 0u);
  EXPECT_EQ(Lines(*parser.get()), (std::vector<std::string>{"q", "1 0 0 1 5 5 cm", "Q"}));
  SmartPointer<IPParser> failing(new IPParser(doc_, nullptr, Stream("q 4 j")));
  // Run turns a failed step into a raise with its own code, 0x2007000F, and sets the
  // kIPParserRunFailed flag. A caller that steps the parser itself gets the step's code as a
  // return value.
  EXPECT_EQ(RaisedBy([&] { failing->Run(true, false, nullptr, nullptr); }), 0x2007000Fu);
  EXPECT_EQ(failing->Flags() & kIPParserRunFailed, kIPParserRunFailed);
  SmartPointer<IPParser> copy = failing;
  // Assigning the pointer to itself must not release the parser. Two shares remain, failing and
  // copy.
  copy = *&copy;
  EXPECT_EQ(copy.shares(), 2);
}

TEST_F(ContentTest, NestedContentTakesItsOwnResourcesOrTheParentBase) {
  const CosObj page = CosNewDict(doc_, 1);
  CosDictPut(page, ASAtomFromString("Contents"), Stream("q Q"));
  SmartPointer<IPParser> parent(new IPParser(doc_, nullptr, page));
  const CosObj plain = Stream("1 w");
  const CosObj form = Stream("2 w");
  CosDictPut(form, ASAtomFromString("Resources"), CosNewDict(doc_, 0));
  SmartPointer<IPParser> inherits(new IPParser(parent, plain));
  SmartPointer<IPParser> owns(new IPParser(parent, form));
  // The base object tells whose resources apply: content without a Resources entry takes the
  // parent's page, and a form with its own entry becomes its own base.
  EXPECT_EQ(inherits->BaseObject(), page);
  EXPECT_EQ(owns->BaseObject(), form);
  EXPECT_EQ(RaisedBy([&] { inherits->Run(true, false, nullptr, nullptr); }), 0u);
  EXPECT_EQ(Lines(*inherits.get()), (std::vector<std::string>{"1 w"}));
  // Glyph procedures one after another in one parser, each closed by a stop record.
  EXPECT_EQ(RaisedBy([&] {
              owns->Run(false, false, nullptr, nullptr);
              owns->AppendStop();
              owns->RunContent(plain, false, false, nullptr, nullptr);
            }),
            0u);
  // Both pieces were compiled into one parser, but the walk ends at the stop record after the
  // first, so 1 w does not show.
  EXPECT_EQ(Lines(*owns.get()), (std::vector<std::string>{"2 w"}));
}

// ---- Rules ----------------------------------------------------------------------------------

// Content, the step's result, the codes reported and the compiled operators.
struct RuleCase {
  const char* content;
  ASErrorCode result;
  std::vector<ASErrorCode> reports;
  std::vector<std::string> lines;
};

void ExpectCompiledAs(const Compiled& compiled, const std::vector<std::string>& lines,
                      const RuleCase& c) {
  EXPECT_EQ(compiled.result, c.result);
  // The reports are reduced to their codes in the order they came, so a case also fixes how often
  // and in which order a code is reported.
  std::vector<ASErrorCode> codes;
  for (const ContentReport& r : compiled.reports) codes.push_back(r.code);
  EXPECT_EQ(codes, c.reports);
  EXPECT_EQ(lines, c.lines);
}

TEST_F(ContentTest, RulesCheckOperandsAndStructure) {
  // A nonzero result means the content failed; codes in the report list are complaints after which
  // compiling went on. 3 j fails with 0x20070003, while 1 2 w reports 0x20070022 and compiles as 2
  // w. For dashes, [0 0] is refused and [3 0] accepted, because not each length is zero. Reals are
  // listed with nine digits, so 0.2 shows as 0.200000003, the nearest float. A tag not seen
  // before, such as Zq7, is replaced by a generic one.
  const RuleCase cases[] = {
      {"[0 0] 0 d", 0x20070012, {}, {}},
      {"[-1 2] 0 d", 0x20070012, {}, {}},
      {"[] 0 d", 0, {}, {"[] 0 d"}},
      {"[3 0] 1 d", 0, {}, {"[3 0] 1 d"}},
      {"[1 2 3 4 5 6 7 8 9 10 11 12] 0 d", 0x20070013, {}, {}},
      {"2.0 j", 0x20070002, {}, {}},
      {"3 j", 0x20070003, {}, {}},
      {"-1 j", 0, {}, {"-1 j"}},
      {"-1 w", 0x20070014, {}, {}},
      {"0.5 M", 0x20070014, {}, {}},
      {"j", 0x20070001, {}, {}},
      {"1 2 w", 0, {0x20070022}, {"2 w"}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 "
       "33 sc",
       0x20070040,
       {},
       {}},
      {"1 2 g", 0x2007002B, {}, {}},
      {"g", 0x2007002B, {}, {}},
      {"scn", 0x20070001, {}, {}},
      {"0.2 /P0 SCN 0.3 SCN", 0, {}, {"0.200000003 /P0 SCN", "0.300000012 SC"}},
      {"0 0 m W n 10 10 l S", 0, {}, {"0 0 m", "W", "n", "10 10 l", "S"}},
      {"W n 0 0 m 1 1 l f", 0, {}, {"0 0 m", "1 1 l", "W", "f"}},
      {"W W* n", 0, {0x2007000A}, {}},
      {"BT BT ET", 0, {0x20070029}, {"BT", "BT", "ET"}},
      {"ET", 0, {0x2007002F}, {}},
      {"(x) Tj", 0, {0x2007002F}, {"<78> Tj"}},
      {"BT 1 2 (x) \" ET", 0, {}, {"BT", "1 2 <78> \"", "ET"}},
      {"BT [(a) -5 (b)] TJ ET", 0, {}, {"BT", "[<61> -5 <62>] TJ", "ET"}},
      {"1 2 Td", 0, {0x2007002F}, {"1 2 Td"}},
      {"BT /Im0 Do ET", 0, {0x20070029}, {"BT", "/Im0 Do", "ET"}},
      {"BT 0 0 m 1 1 l B ET",
       0,
       {0x20070029, 0x20070029, 0x20070029},
       {"BT", "0 0 m", "1 1 l", "B", "ET"}},
      {"EMC", 0, {}, {}},
      {"/Zq7 BMC EMC", 0, {}, {"/GenericBMCTag BMC", "EMC"}},
      {"/OC /MC0 BDC EMC", 0, {}, {"/OC /MC0 BDC", "EMC"}},
      {"/Artifact /MC9 BDC EMC", 0, {}, {"/GenericBDCTag BDC", "EMC"}},
      {"/P << /MCID 3 >> BDC EMC", 0, {}, {"/P BDC", "EMC"}},
      {"(t) << /A 1 >> DP", 0, {}, {"<74> <<>> DP"}},
      {"1 /T BMC EMC", 0, {0x20070022, 0x2007000A}, {"/GenericBMCTag BMC", "EMC"}},
      {"<< /A 1 /B >>", 0x20020016, {}, {}},
      {"<< 1 2 >>", 0x20020023, {}, {}},
      {"[ 1 >>", 0x20070002, {}, {}},
      {"1 ] q", 0, {0x2007000A, 0x20070022}, {"q"}},
      {"(x) PS q", 0, {}, {"q"}},
      {"1 Do", 0x20070002, {}, {}},
      {"EX", 0x2007000A, {}, {}},
      {"1 q Q", 0, {0x20070022}, {"q", "Q"}},
      {"0 0 m 5 5 l foo 1 1 l S", 0, {0x2007001F}, {"0 0 m", "5 5 l", "1 1 l", "S"}},
      {"0 0 m [1] 0 d 1 1 l S", 0x20070028, {}, {"[1] 0 d"}},
      {"1 2 3 4 re 5 6 7 8 9 10 c 1 2 3 4 v 1 2 3 4 y h b*",
       0,
       {},
       {"1 2 3 4 re", "5 6 7 8 9 10 c", "1 2 3 4 v", "1 2 3 4 y", "h", "b*"}},
  };
  // The lines are compared for failing cases too, since operators compiled before the error stay
  // in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const Compiled& compiled = Compile(c.content);
    ExpectCompiledAs(compiled, Lines(*compiled.parser.get()), c);
  }
}

TEST_F(ContentTest, DamagedOperatorsEndTheStepWithoutARaise) {
  // In these rows the failing operator leaves nothing behind, while complete operators before it
  // remain: 0 g 1 w j keeps 0 g and 1 w, and only j fails for want of an operand.
  const RuleCase cases[] = {
      // An unknown operator inside a dictionary takes its mark with the operands.
      {"q 1 0 0 1 5 5 cm pageresources<<##1>> Q",
       0x20070002,
       {0x2007001F},
       {"q", "1 0 0 1 5 5 cm"}},
      {"q << /A 1 /B >> Q", 0x20020016, {}, {"q"}},
      {"q << 1 2 >> Q", 0x20020023, {}, {"q"}},
      {"q [ 1 >> Q", 0x20070002, {}, {"q"}},
      {"q EX Q", 0x2007000A, {}, {"q"}},
      {"0 g 1 2 rg", 0x2007002B, {}, {"0 g"}},
      {"0 g 5 SCN", 0, {}, {"0 g", "5 SC"}},
      {"0 g scn", 0x20070001, {}, {"0 g"}},
      {"0 g 1 w j", 0x20070001, {}, {"0 g", "1 w"}},
      {"0 g -1 w", 0x20070014, {}, {"0 g"}},
      {"0 g [1 -2] 0 d", 0x20070012, {}, {"0 g"}},
      {"0 g [/a] 0 d", 0x20070002, {}, {"0 g"}},
      {"0 g /T 1 BDC", 0x20070002, {}, {"0 g"}},
      {"0 g 1 /P BDC", 0x20070002, {}, {"0 g"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The count is taken right before compiling and compared right after, before Lines runs, so
    // only exceptions made by the compile itself matter. The errors have to come back as return
    // values.
    const int before = gExceptionsMade;
    const Compiled& compiled = Compile(c.content);
    EXPECT_EQ(gExceptionsMade, before);
    ExpectCompiledAs(compiled, Lines(*compiled.parser.get()), c);
  }
}

TEST_F(ContentTest, EmcAtDepthZeroSkipsTheCallbackOnly) {
  gWarnings.clear();
  ASExternalWarningHandlerRegister(OnWarning, 0x10, nullptr);
  Compiled& c = Compile("EMC q");
  ASExternalWarningHandlerUnregister(OnWarning, nullptr);
  EXPECT_TRUE(c.reports.empty());
  // An EMC with no open mark leaves the step's report list empty, but the external warning handler
  // still gets code 0x2007000A with the operator's name.
  ASSERT_EQ(gWarnings.size(), 1u);
  EXPECT_EQ(gWarnings[0].code, 0x2007000Au);
  EXPECT_EQ(gWarnings[0].text, "EMC");
}

TEST_F(ContentTest, TagsAreKeptWhenNamedBeforeTheirOperator) {
  // F1 was interned by Tf: BMC must not take its number away from the Tf before it.
  Compiled& c = Compile("BT /F1 12 Tf ET /F1 BMC EMC BT /F1 10 Tf ET");
  ASSERT_EQ(c.result, 0u);
  // The tag F1 is kept because Tf had already used that name, whereas an unseen tag would have
  // become generic. Both Tf lines still name F1, before and after the mark.
  EXPECT_EQ(Lines(*c.parser.get()), (std::vector<std::string>{"BT", "/F1 12 Tf", "ET", "/F1 BMC",
                                                              "EMC", "BT", "/F1 10 Tf", "ET"}));
}

TEST_F(ContentTest, StrayOperandDoesNotBlockChunkSwitches) {
  // The stray 1 is reported at q. If it stayed among the operands, later chunk switches could be
  // held up, which the 3000 paths below would reveal.
  std::string content = "1 q ";
  for (int i = 0; i < 3000; ++i) content += "0 0 m 1 1 l S ";
  Compiled& c = Compile(content);
  EXPECT_EQ(c.result, 0u);
  ASSERT_EQ(c.reports.size(), 1u);
  EXPECT_EQ(c.reports[0].code, 0x20070022u);
  // Each path record takes 44 bytes, a 24-byte header and two 10-byte segments, so 3000 of them
  // need 132000 bytes. The record chunk starts at slot 8, so a higher slot proves a switch.
  EXPECT_GT(c.parser->EndCursor().pair[2].slot, 8);  // record chunks were switched
  EXPECT_EQ(Lines(*c.parser.get()).size(), 1u + 3 * 3000);
}

TEST_F(ContentTest, LongPathsAndStringsKeepOffsetsInRange) {
  std::string content = "0 0 m ";
  // With the opening m the path has 8001 segments of 10 bytes, 80010 in total, which is more than
  // a 16-bit offset can reach. The three strings add up to 90000 bytes for the same reason.
  for (int i = 0; i < 8000; ++i) content += "1 1 l ";
  content += "S BT (" + std::string(30000, 'x') + ") Tj (" + std::string(30000, 'y') + ") Tj (" +
             std::string(30000, 'z') + ") Tj ET q";
  Compiled& c = Compile(content);
  EXPECT_EQ(c.result, 0u);
  // The sum follows the content: 8001 segments, S, BT, three Tj, ET and q.
  EXPECT_EQ(Lines(*c.parser.get()).size(), 8001u + 1 + 1 + 3 + 1 + 1);
}

TEST_F(ContentTest, TypeThreeUsageKeepsOneEntryPerFont) {
  PageT3Usage usage;
  EXPECT_EQ(usage.Find(4), nullptr);
  const ASUns8 first[] = {65, 66, 65};
  const ASUns8 second[] = {200, 66};
  usage.NoteCodes(4, first, 3);
  // The last argument limits how many codes are read, so font 9 gets only 200 and its flag for 66
  // stays 0.
  usage.NoteCodes(9, second, 1);
  usage.NoteCodes(4, second, 2);
  EXPECT_EQ(usage.Count(), 2u);
  const PageT3Usage::Entry* entry = usage.Find(4);
  ASSERT_NE(entry, nullptr);
  int used = 0;
  for (ASUns8 flag : entry->used) used += flag;
  // Font 4 was noted twice, with 65, 66, 65 and then 200, 66. Repeated codes set the same flag
  // again, so three flags are set, and the second call extends the first entry instead of adding a
  // third.
  EXPECT_EQ(used, 3);
  EXPECT_EQ(entry->used[200], 1);
  EXPECT_EQ(usage.Find(9)->used[66], 0);
}

}  // namespace
