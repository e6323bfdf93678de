// sfnt reader and writer against in-memory client streams.
#include "fonts/programs/toolkit/sfnt.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/programs/toolkit/tests/toolkit_fakes.h"

namespace {

// A table for the writer whose bytes, checksum and callbacks the test picks.
struct TestTable {
  std::string bytes;
  // Passed to the writer by the prepare callback; nonzero leaves the table out of the file.
  int32_t omit = 0;
  // Results for the three callbacks to return; nonzero means failure.
  int32_t failFill = 0, failPrepare = 0, failWrite = 0;
  // When true, the writer is to store suppliedChecksum in the directory instead of its own sum.
  bool supply = false;
  uint32_t suppliedChecksum = 0;
  // Shared by several tables to record the order of calls across them; null turns logging off.
  std::vector<std::string>* log = nullptr;
};

std::string TagText(uint32_t tag) {
  return std::string{char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

// Builds a record whose callbacks find their TestTable through the client pointer, so the
// TestTable must outlive the writer's last callback. The array parameter accepts a tag of exactly
// four characters plus the terminator.
SfntTableRec Record(TestTable* t, const char (&tag)[5], int32_t prepareOrder = 0,
                    int32_t writeOrder = 0) {
  SfntTableRec r{};
  r.client = t;
  r.tag = SfntTag(tag);
  r.FillTable = [](SfntTableRec* rec) {
    auto* t = static_cast<TestTable*>(rec->client);
    if (t->log) t->log->push_back("fill " + TagText(rec->tag));
    return t->failFill;
  };
  r.PrepareTable = [](SfntTableRec* rec, int32_t* omit) {
    auto* t = static_cast<TestTable*>(rec->client);
    if (t->log) t->log->push_back("prepare " + TagText(rec->tag));
    *omit = t->omit;
    return t->failPrepare;
  };
  r.WriteTable = [](SfntTableRec* rec, ToolkitStreamProcs* stm, ToolkitStream h, int32_t* supplied,
                    uint32_t* checksum) {
    auto* t = static_cast<TestTable*>(rec->client);
    if (t->log) t->log->push_back("write " + TagText(rec->tag));
    // Fails before a byte is written, so the error comes from the callback and not from the
    // stream.
    if (t->failWrite) return t->failWrite;
    // An empty table makes no write call. A short write returns 1, which the writer sees as a
    // failed callback.
    if (!t->bytes.empty() &&
        stm->WriteStream(stm, h, t->bytes.size(), t->bytes.data()) != t->bytes.size())
      return 1;
    *supplied = t->supply;
    *checksum = t->suppliedChecksum;
    return 0;
  };
  r.prepareOrder = prepareOrder;
  r.writeOrder = writeOrder;
  return r;
}

// Lets tests pass a temporary record. It is gone before SfntWriterFillTables runs, so the tests
// depend on the writer keeping its own copy.
int32_t AddTable(SfntWriterCtx* w, const SfntTableRec& r) { return SfntWriterAddTable(w, &r); }
// The pointer form is the one chosen for a literal nullptr.
int32_t AddTable(SfntWriterCtx* w, const SfntTableRec* r) { return SfntWriterAddTable(w, r); }

// Sums big-endian words modulo 2^32, filling a short last word with zero bytes: 01 02 03 04 05
// gives 0x01020304 + 0x05000000.
uint32_t WordSum(const std::string& s) {
  uint32_t sum = 0;
  for (size_t i = 0; i < s.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < s.size() ? uint8_t(s[i + k]) : 0);
    sum += w;
  }
  return sum;
}

// Member order matters: the fakes and the destination are built before the writer that uses them.
// The destructor frees the writer first, then checks that nothing it allocated is left.
struct WriterFixture : ::testing::Test {
  FakeMemory mem;
  FakeStreams stm;
  std::shared_ptr<FakeStream> out = stm.Add(kToolkitStreamSfntDestination);
  SfntWriterCtx* writer =
      SfntWriterNew(&mem.procs, &stm.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
  ~WriterFixture() override {
    SfntWriterFree(writer);
    EXPECT_EQ(mem.allocations, 0);
  }
  // Runs the steps that follow adding tables and stops at the first nonzero code, so a test sees
  // the code of the step that failed.
  int32_t WriteAll(uint32_t version = 0x00010000) {
    if (int32_t r = SfntWriterFillTables(writer)) return r;
    if (int32_t r = SfntWriterLayout(writer)) return r;
    return SfntWriterEnd(writer, nullptr, version);
  }
};

// With 9 tables the largest power of two that fits is 8, so searchRange is 8 * 16 = 128,
// entrySelector is 3 and rangeShift is 9 * 16 - 128 = 16. "post" is added first, so order of
// addition can't pass for order by tag.
TEST_F(WriterFixture, NineTablesGiveTheHeaderValuesAndDirectoryByTag) {
  const char* tags[] = {"post", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name"};
  std::vector<TestTable> tables(9);
  for (int i = 0; i < 9; ++i) {
    // Lengths run from 4 to 12 apart from head's, so several tables need padding to reach a
    // multiple of four.
    tables[i].bytes = std::string(4 + i, char('a' + i));
    if (i == 3) tables[i].bytes = std::string(8, 'h') + std::string(46, '\0');  // adjustment 0
    char tag[5];
    // Record and SfntTag want a real array of five characters, so the tag is copied with its
    // terminator; "xxxx" is replaced straight away.
    memcpy(tag, tags[i], 5);
    ASSERT_EQ(AddTable(writer,
                       [&] {
                         SfntTableRec r = Record(&tables[i], "xxxx");
                         r.tag = SfntTag(tag);
                         return r;
                       }()),
              0);
  }
  ASSERT_EQ(WriteAll(), 0);
  const SfntHeaderValues h = SfntWriterHeader(writer);
  EXPECT_EQ(h.numTables, 9);
  EXPECT_EQ(h.searchRange, 128);
  EXPECT_EQ(h.entrySelector, 3);
  EXPECT_EQ(h.rangeShift, 16);
  const std::string& f = out->data;
  EXPECT_EQ(Get32(f, 0), 0x00010000u);
  EXPECT_EQ(Get16(f, 4), 9);
  EXPECT_EQ(Get16(f, 6), 128);
  EXPECT_EQ(Get16(f, 8), 3);
  EXPECT_EQ(Get16(f, 10), 16);
  std::vector<std::string> order;
  // Directory entries start after the 12-byte header and take 16 bytes each: tag, checksum,
  // offset, length.
  for (int i = 0; i < 9; ++i) order.push_back(TagText(Get32(f, 12 + 16 * i)));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  for (int i = 0; i < 9; ++i) {
    const uint32_t checksum = Get32(f, 12 + 16 * i + 4);
    const uint32_t offset = Get32(f, 12 + 16 * i + 8);
    const uint32_t length = Get32(f, 12 + 16 * i + 12);
    EXPECT_EQ(offset % 4, 0u);
    // The directory's checksum for head was taken with the adjustment at zero, while the file now
    // holds the final value, so bytes 8 to 11 are cleared before summing.
    std::string data = f.substr(offset, length);
    if (Get32(f, 12 + 16 * i) == SfntTag("head")) data.replace(8, 4, 4, '\0');  // as written
    EXPECT_EQ(checksum, WordSum(data));
  }
  EXPECT_EQ(WordSum(f), 0xB1B0AFBAu) << "head adjustment balances the file";
  EXPECT_TRUE(out->closed);
}

// Two entries end the directory at 12 + 2 * 16 = 44. The 5 bytes placed there are padded to 8, so
// the next table starts at 52 and the file ends at 56. The directory still gives the length as 5.
TEST_F(WriterFixture, ShortTableIsPaddedAndKeepsItsLength) {
  TestTable t{"\x01\x02\x03\x04\x05"};
  TestTable u{"ABCD"};
  ASSERT_EQ(AddTable(writer, Record(&t, "abcd")), 0);
  ASSERT_EQ(AddTable(writer, Record(&u, "zzzz")), 0);
  ASSERT_EQ(WriteAll(), 0);
  const std::string& f = out->data;
  EXPECT_EQ(Get32(f, 12 + 8), 44u);
  EXPECT_EQ(Get32(f, 12 + 12), 5u);
  EXPECT_EQ(f.substr(44, 8), std::string("\x01\x02\x03\x04\x05\0\0\0", 8));
  EXPECT_EQ(Get32(f, 12 + 16 + 8), 52u);
  EXPECT_EQ(Get32(f, 12 + 4), 0x01020304u + 0x05000000u);
  EXPECT_EQ(f.size(), 56u);
}

TEST_F(WriterFixture, DuplicateTagAndMissingProceduresAreRefused) {
  TestTable t{"1234"};
  EXPECT_EQ(AddTable(writer, Record(&t, "glyf")), 0);
  EXPECT_EQ(AddTable(writer, Record(&t, "glyf")), 4);
  // Uses a tag that hasn't been added, so the refusal is for the null procedure and not for a
  // duplicate.
  SfntTableRec noWrite = Record(&t, "loca");
  noWrite.WriteTable = nullptr;
  EXPECT_EQ(AddTable(writer, &noWrite), 5);
  SfntTableRec noPrepare = Record(&t, "loca");
  noPrepare.PrepareTable = nullptr;
  EXPECT_EQ(AddTable(writer, &noPrepare), 5);
  EXPECT_EQ(AddTable(writer, nullptr), 5);
}

// Walks the writer through its states: empty, tables added, laid out, written.
// SfntWriterFillTables may be left out before SfntWriterLayout, but can't be called after it.
TEST_F(WriterFixture, CallsOutOfOrderGiveFiveAndWriteNothing) {
  TestTable t{"1234"};
  EXPECT_EQ(SfntWriterLayout(writer), 5) << "nothing added";
  EXPECT_EQ(SfntWriterEnd(writer, nullptr, 0x00010000), 5);
  ASSERT_EQ(AddTable(writer, Record(&t, "head")), 0);
  EXPECT_EQ(SfntWriterEnd(writer, nullptr, 0x00010000), 5) << "End before Layout";
  ASSERT_EQ(SfntWriterLayout(writer), 0);
  EXPECT_EQ(AddTable(writer, Record(&t, "glyf")), 5) << "add after Layout";
  EXPECT_EQ(SfntWriterFillTables(writer), 5);
  // The refused calls and the layout must not touch a stream; writing starts with the
  // SfntWriterEnd below.
  EXPECT_EQ(stm.Calls(), 0);
  ASSERT_EQ(SfntWriterEnd(writer, nullptr, 0x00010000), 0);
  EXPECT_EQ(SfntWriterEnd(writer, nullptr, 0x00010000), 5) << "already written";
}

// Makes the fill, prepare and write callbacks fail in turn. Their own code, 7, isn't passed on;
// the caller gets 3 for all of them.
TEST_F(WriterFixture, FailingCallbacksGiveThree) {
  for (int which = 0; which < 3; ++which) {
    FakeMemory m;
    FakeStreams s;
    auto dest = s.Add(kToolkitStreamSfntDestination);
    SfntWriterCtx* w =
        SfntWriterNew(&m.procs, &s.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
    TestTable good{"1234"};
    TestTable bad{"5678"};
    (which == 0 ? bad.failFill : which == 1 ? bad.failPrepare : bad.failWrite) = 7;
    ASSERT_EQ(AddTable(w, Record(&good, "aaaa")), 0);
    ASSERT_EQ(AddTable(w, Record(&bad, "bbbb")), 0);
    // Later steps run only while the result is 0, so the first failure is the one checked.
    int32_t result = SfntWriterFillTables(w);
    if (result == 0) result = SfntWriterLayout(w);
    if (result == 0) result = SfntWriterEnd(w, nullptr, 0x00010000);
    EXPECT_EQ(result, 3) << which;
    // Fill and prepare fail before SfntWriterEnd has opened a stream. A failed write happens with
    // the destination open, so one close is due.
    EXPECT_EQ(s.closes, which == 2 ? 1 : 0) << "the writer closes what it opened";
    SfntWriterFree(w);
    EXPECT_EQ(m.allocations, 0);
  }
}

TEST_F(WriterFixture, StreamFailuresGiveTwo) {
  TestTable t{"1234"};
  ASSERT_EQ(AddTable(writer, Record(&t, "head")), 0);
  ASSERT_EQ(SfntWriterLayout(writer), 0);
  stm.failWriteAt = 0;
  EXPECT_EQ(SfntWriterEnd(writer, nullptr, 0x00010000), 2);
  // With no destination registered, opening fails. The answer is 2 and not 5, so a failed
  // SfntWriterEnd doesn't count as already written.
  stm.byId.clear();
  EXPECT_EQ(SfntWriterEnd(writer, nullptr, 0x00010000), 2) << "no destination";
}

TEST_F(WriterFixture, HeadAdjustmentIsWrittenOnlyWithHead) {
  TestTable t{std::string(16, '\x11')};
  ASSERT_EQ(AddTable(writer, Record(&t, "glyf")), 0);
  ASSERT_EQ(WriteAll(), 0);
  // Placeholders, the table, then the header: nothing after it.
  ASSERT_FALSE(stm.writeSizes.empty());
  // The last write is the 12-byte header plus one 16-byte entry, made at position 0 once the
  // table's checksum and offset are known.
  EXPECT_EQ(stm.writeSizes.back(), 12u + 16u);
  EXPECT_EQ(stm.writePositions.back(), 0u);

  FakeMemory m;
  FakeStreams s;
  auto dest = s.Add(kToolkitStreamSfntDestination);
  SfntWriterCtx* w =
      SfntWriterNew(&m.procs, &s.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
  TestTable head{std::string(54, '\0')};
  ASSERT_EQ(AddTable(w, Record(&t, "glyf")), 0);
  ASSERT_EQ(AddTable(w, Record(&head, "head")), 0);
  ASSERT_EQ(SfntWriterLayout(w), 0);
  ASSERT_EQ(SfntWriterEnd(w, nullptr, SfntTag("true")), 0);
  EXPECT_EQ(s.writeSizes.back(), 4u) << "the adjustment";
  // The directory is sorted by tag, so glyf is entry 0 and head is entry 1.
  const uint32_t headOffset = Get32(dest->data, 12 + 16 * 1 + 8);
  // The adjustment sits 8 bytes into head. It goes in last because it depends on the sum of the
  // whole file, header included.
  EXPECT_EQ(s.writePositions.back(), headOffset + 8);
  EXPECT_EQ(WordSum(dest->data), 0xB1B0AFBAu);
  EXPECT_EQ(Get32(dest->data, 0), SfntTag("true"));
  SfntWriterFree(w);

  // A head too short to hold the field is not overrun.
  FakeMemory m2;
  FakeStreams s2;
  auto dest2 = s2.Add(kToolkitStreamSfntDestination);
  w = SfntWriterNew(&m2.procs, &s2.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
  // Eight bytes end just where the adjustment would begin, so writing it would land in the
  // following table.
  TestTable shortHead{"12345678"};
  TestTable after{"ZZZZ"};
  ASSERT_EQ(AddTable(w, Record(&shortHead, "head", 0, 0)), 0);
  // The higher write order puts this table right behind head, where an overrun would change its
  // bytes.
  ASSERT_EQ(AddTable(w, Record(&after, "zzzz", 0, 1)), 0);
  ASSERT_EQ(SfntWriterLayout(w), 0);
  ASSERT_EQ(SfntWriterEnd(w, nullptr, 0x00010000), 0);
  // The last write is again the header with its two entries, 12 + 2 * 16 = 44 bytes, so no
  // adjustment followed.
  EXPECT_EQ(s2.writeSizes.back(), 12u + 32u);
  EXPECT_EQ(dest2->data.substr(dest2->data.size() - 4), "ZZZZ");
  SfntWriterFree(w);
}

// Lower keys go first and ties keep the order of addition. Preparing gives c (0), b and d (1), a
// (2); writing gives d (0), then a and b (1). The omitted c is filled and prepared but not
// written.
TEST_F(WriterFixture, OrderKeysOmissionAndSuppliedChecksums) {
  std::vector<std::string> log;
  TestTable a{"AAAA"}, b{"BBBB"}, c{"CCCC"}, d{"DDDD"};
  for (TestTable* t : {&a, &b, &c, &d}) t->log = &log;
  c.omit = 1;
  d.supply = true;
  d.suppliedChecksum = 0x12345678;
  ASSERT_EQ(AddTable(writer, Record(&a, "aaaa", 2, 1)), 0);
  ASSERT_EQ(AddTable(writer, Record(&b, "bbbb", 1, 1)), 0);
  ASSERT_EQ(AddTable(writer, Record(&c, "cccc", 0, 0)), 0);
  ASSERT_EQ(AddTable(writer, Record(&d, "dddd", 1, 0)), 0);
  ASSERT_EQ(WriteAll(), 0);
  const std::vector<std::string> expected = {
      "fill aaaa",    "fill bbbb",    "fill cccc",    "fill dddd",  // order of addition
      "prepare cccc", "prepare bbbb", "prepare dddd", "prepare aaaa",
      "write dddd",   "write aaaa",   "write bbbb"};
  EXPECT_EQ(log, expected);
  const std::string& f = out->data;
  // An omitted table doesn't count in the header, and the entries that remain start at 12, 28 and
  // 44.
  EXPECT_EQ(Get16(f, 4), 3);
  EXPECT_EQ(TagText(Get32(f, 12)), "aaaa");
  EXPECT_EQ(TagText(Get32(f, 28)), "bbbb");
  EXPECT_EQ(TagText(Get32(f, 44)), "dddd");
  // The sum of "DDDD" would be 0x44444444, so this value can come only from the callback.
  EXPECT_EQ(Get32(f, 44 + 4), 0x12345678u) << "supplied checksum kept";
  // The data starts after three entries, at 12 + 3 * 16 = 60; d has the lowest write order and
  // takes that place although its entry is last.
  EXPECT_EQ(Get32(f, 44 + 8), 60u) << "written first";
  EXPECT_EQ(f.find("CCCC"), std::string::npos);
}

// The font starts where the given stream stands, at 8. The stored table offset is 12 + 16 = 28,
// counted from there, so the bytes lie at 8 + 28 in the stream.
TEST_F(WriterFixture, GivenDestinationIsNotOpenedOrClosedAndOffsetsAreFromItsStart) {
  auto given = std::make_shared<FakeStream>();
  given->data = "PREFIX--";
  given->position = 8;
  TestTable t{"1234"};
  ASSERT_EQ(AddTable(writer, Record(&t, "abcd")), 0);
  ASSERT_EQ(SfntWriterLayout(writer), 0);
  ASSERT_EQ(SfntWriterEnd(writer, given.get(), 0x00010000), 0);
  EXPECT_TRUE(stm.opened.empty());
  EXPECT_FALSE(given->closed);
  EXPECT_EQ(given->data.substr(0, 8), "PREFIX--");
  EXPECT_EQ(Get32(given->data, 8 + 12 + 8), 28u);
  EXPECT_EQ(given->data.substr(8 + 28, 4), "1234");
}

// ---- Reader --------------------------------------------------------------------------------

std::string Directory(uint32_t version, const std::vector<SfntTableEntry>& entries) {
  // The three search fields are left at zero, and the reads below still succeed, so the reader
  // mustn't insist on them.
  std::string s = Be32(version) + Be16(uint16_t(entries.size())) + Be16(0) + Be16(0) + Be16(0);
  for (const SfntTableEntry& e : entries)
    s += Be32(e.tag) + Be32(e.checksum) + Be32(e.offset) + Be32(e.length);
  return s;
}

// The fakes come before the reader, which keeps their procedure tables in use. The destructor
// frees the reader and then checks for memory left over.
struct ReaderFixture : ::testing::Test {
  FakeMemory mem;
  FakeStreams stm;
  SfntReaderCtx* reader =
      SfntReaderNew(&mem.procs, &stm.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
  ~ReaderFixture() override {
    SfntReaderFree(reader);
    EXPECT_EQ(mem.allocations, 0);
  }
};

TEST_F(ReaderFixture, ReadsEveryVersionWithAbsoluteOffsets) {
  const std::vector<SfntTableEntry> entries = {{SfntTag("cmap"), 1, 100, 10},
                                               {SfntTag("head"), 2, 200, 54}};
  for (uint32_t version : {0x00010000u, SfntTag("true"), SfntTag("typ1"), SfntTag("OTTO")}) {
    FakeStreams s;
    // Thirty bytes of filler put the directory at origin 30, so offsets 100 and 200 must come back
    // as 130 and 230.
    auto src = s.Add(kToolkitStreamSfntSource, std::string(30, 'x') + Directory(version, entries));
    SfntReaderCtx* r =
        SfntReaderNew(&mem.procs, &s.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
    uint32_t v = 0;
    ASSERT_EQ(SfntReaderRead(r, nullptr, 30, &v), 0);
    EXPECT_EQ(v, version);
    // Stream 7 is the source the reader asks for when it gets no handle, and it is opened once.
    EXPECT_EQ(s.opened, std::vector<int32_t>{7});
    const SfntTableEntry* head = SfntFindTable(r, SfntTag("head"));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->offset, 230u);
    EXPECT_EQ(head->length, 54u);
    EXPECT_EQ(head->checksum, 2u);
    EXPECT_EQ(SfntFindTable(r, SfntTag("glyf")), nullptr);
    const SfntTableEntry* e1 = SfntTableIterNext(r);
    const SfntTableEntry* e2 = SfntTableIterNext(r);
    ASSERT_TRUE(e1 && e2);
    EXPECT_EQ(e1->tag, SfntTag("cmap"));
    EXPECT_EQ(e1->offset, 130u);
    EXPECT_EQ(SfntTableIterNext(r), nullptr);
    // The null that ends a pass also rewinds the iterator, so a loop that stops early leaves the
    // next one starting midway.
    EXPECT_EQ(SfntTableIterNext(r), e1) << "iteration starts again";
    EXPECT_EQ(SfntReaderEnd(r), 0);
    EXPECT_TRUE(src->closed);
    SfntReaderFree(r);
  }
}

// An unknown version gives 3 and data that ends too soon gives 2. The cut directory needs 12 + 2 *
// 16 = 44 bytes and has 40; the cut collection needs 12 + 3 * 4 = 24 and has 16.
TEST_F(ReaderFixture, BadDataAndStreamsGiveTheirCodes) {
  struct Case {
    const char* what;
    std::string data;
    uint32_t origin;
    int32_t code;
  } cases[] = {
      {"wOFF", "wOFF" + std::string(40, '\0'), 0, 3},
      {"cut directory", Directory(0x00010000, {{1, 2, 3, 4}, {5, 6, 7, 8}}).substr(0, 40), 0, 2},
      {"cut header", std::string("\0\1\0\0\0", 5), 0, 2},
      {"empty", "", 0, 2},
      {"origin beyond the data", Directory(0x00010000, {}), 100, 2},
      {"cut collection", "ttcf" + Be32(0x10000) + Be32(3) + Be32(12), 0, 2},
      {"huge collection count", "ttcf" + Be32(0x10000) + Be32(0xFFFFFFFF) + Be32(12), 0, 2},
  };
  for (const Case& c : cases) {
    FakeMemory m;
    FakeStreams s;
    auto src = std::make_shared<FakeStream>();
    src->data = c.data;
    SfntReaderCtx* r =
        SfntReaderNew(&m.procs, &s.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
    uint32_t v = 0;
    EXPECT_EQ(SfntReaderRead(r, src.get(), c.origin, &v), c.code) << c.what;
    // A count of 0xFFFFFFFF would ask for some 16 GiB of offsets, so the count has to be checked
    // against the data before memory is taken.
    EXPECT_LT(m.largest, 4096u) << c.what << ": no allocation beyond what the source holds";
    // A failed read must leave an empty directory behind, not the entries read before the error.
    EXPECT_EQ(SfntReaderTableCount(r), 0) << c.what;
    EXPECT_EQ(SfntTableIterNext(r), nullptr) << c.what;
    EXPECT_EQ(SfntReaderEnd(r), 0);
    EXPECT_FALSE(src->closed) << "the client's handle stays open";
    SfntReaderFree(r);
    EXPECT_EQ(m.allocations, 0);
  }
  EXPECT_EQ(SfntReaderRead(reader, nullptr, 0, nullptr), 2) << "stream 7 refused";
}

TEST_F(ReaderFixture, CollectionMembersUseTheCollectionOrigin) {
  // Collection at offset 16 of the stream; member offsets count from the collection's start.
  const std::string member0 = Directory(0x00010000, {{SfntTag("glyf"), 9, 300, 4}});
  const std::string member1 = Directory(SfntTag("OTTO"), {{SfntTag("CFF "), 8, 400, 5}});
  // The collection header takes 12 + 2 * 4 = 20 bytes and a one-table member 12 + 16 = 28, so the
  // members start at 20 and 48. With the collection at 16 in the stream they are reported as 36
  // and 64.
  std::string collection = "ttcf" + Be32(0x00010000) + Be32(2) + Be32(20) + Be32(20 + 28);
  collection += member0 + member1;
  auto src = stm.Add(kToolkitStreamSfntSource, std::string(16, '-') + collection);
  uint32_t v = 0;
  ASSERT_EQ(SfntReaderRead(reader, nullptr, 16, &v), 0);
  EXPECT_EQ(v, SfntTag("ttcf"));
  ASSERT_EQ(SfntCollectionMemberCount(reader), 2);
  EXPECT_EQ(SfntReaderTableCount(reader), 0);
  EXPECT_EQ(SfntCollectionMemberOffset(reader, 0), 36u);
  EXPECT_EQ(SfntCollectionMemberOffset(reader, 1), 64u);
  // An index past the last member gives 0, so callers have to check it against the count.
  EXPECT_EQ(SfntCollectionMemberOffset(reader, 2), 0u);
  ASSERT_EQ(SfntReaderRead(reader, nullptr, SfntCollectionMemberOffset(reader, 1), &v), 0);
  EXPECT_EQ(v, SfntTag("OTTO"));
  ASSERT_NE(SfntFindTable(reader, SfntTag("CFF ")), nullptr);
  // Table offsets count from the collection and not from the member: 16 + 400 = 416.
  EXPECT_EQ(SfntFindTable(reader, SfntTag("CFF "))->offset, 416u);
  // The offset of member 0 is asked for after member 1 was read, so reading a member must keep the
  // collection's list.
  ASSERT_EQ(SfntReaderRead(reader, nullptr, SfntCollectionMemberOffset(reader, 0), &v), 0);
  EXPECT_EQ(SfntFindTable(reader, SfntTag("glyf"))->offset, 316u);
  // Reading a member replaces the directory of the one before it.
  EXPECT_EQ(SfntFindTable(reader, SfntTag("CFF ")), nullptr);
  EXPECT_EQ(stm.opened.size(), 1u) << "the source is opened once";
}

// A failed close still makes the reader forget its stream: the second SfntReaderEnd has nothing to
// close, and the next read opens the source a second time.
TEST_F(ReaderFixture, EndReportsAFailedCloseAndTheNextReadOpensAgain) {
  auto src = stm.Add(kToolkitStreamSfntSource, Directory(0x00010000, {}));
  ASSERT_EQ(SfntReaderRead(reader, nullptr, 0, nullptr), 0);
  stm.failClose = true;
  EXPECT_EQ(SfntReaderEnd(reader), 2);
  EXPECT_EQ(SfntReaderEnd(reader), 0) << "flags were cleared";
  ASSERT_EQ(SfntReaderRead(reader, nullptr, 0, nullptr), 0);
  EXPECT_EQ(stm.opened.size(), 2u);
}

TEST_F(ReaderFixture, RefusedMemoryGivesOne) {
  std::vector<SfntTableEntry> many;
  for (uint32_t i = 0; i < 100; ++i) many.push_back({i, i, i, i});
  // The hundred entries take 1600 bytes of directory, which the reader needs memory to hold.
  auto src = stm.Add(kToolkitStreamSfntSource, Directory(0x00010000, many));
  mem.refuse = true;
  EXPECT_EQ(SfntReaderRead(reader, nullptr, 0, nullptr), 1);
  mem.refuse = false;
  // Repeating the same read must give the full directory, so the refused attempt can't leave a
  // half-built state behind.
  EXPECT_EQ(SfntReaderRead(reader, nullptr, 0, nullptr), 0) << "the reader stays usable";
  EXPECT_EQ(SfntReaderTableCount(reader), 100);
}

// Memory refused at every step in turn: each call answers 0 or 1, nothing leaks, and what the
// writer opened it closes.
TEST(SfntMemoryFailures, EveryStepAnswersOutOfMemoryAndLeaksNothing) {
  bool completed = false;
  // Each round allows one more allocation than the last, which moves the refusal to the next step;
  // the loop ends with the first round that runs through.
  for (int allowed = 0; allowed < 64 && !completed; ++allowed) {
    FakeMemory mem;
    mem.refuseAfter = allowed;
    FakeStreams stm;
    auto dest = stm.Add(kToolkitStreamSfntDestination);
    std::vector<SfntTableEntry> entries;
    for (uint32_t i = 0; i < 30; ++i) entries.push_back({SfntTag("t000") + i, 0, 0, 0});
    auto src = stm.Add(kToolkitStreamSfntSource, Directory(0x00010000, entries));
    // Shared by reader and writer: once the reader has failed, the writer adds nothing and its
    // steps are skipped.
    int32_t result = 0;
    if (SfntReaderCtx* r =
            SfntReaderNew(&mem.procs, &stm.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES)) {
      result = SfntReaderRead(r, nullptr, 0, nullptr);
      EXPECT_TRUE(result == 0 || result == 1) << allowed;
      // SfntReaderEnd isn't called here, so freeing the reader has to close the source for the
      // count of closes below to match.
      SfntReaderFree(r);
    }
    std::vector<TestTable> tables(30, TestTable{"data"});
    // Becomes head, with the full 54 bytes, so the adjustment is written as well.
    tables[3].bytes = std::string(54, '\0');
    SfntWriterCtx* w =
        SfntWriterNew(&mem.procs, &stm.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
    if (w != nullptr) {
      for (size_t i = 0; i < tables.size() && result == 0; ++i) {
        SfntTableRec rec = Record(&tables[i], "t000");
        // Adding i + 1 to the last character keeps the tags distinct, as the writer refuses
        // duplicates; index 3 gets its tag on the next line.
        rec.tag += uint32_t(i == 3 ? 0 : i + 1);
        if (i == 3) rec.tag = SfntTag("head");
        result = AddTable(w, rec);
      }
      if (result == 0) result = SfntWriterFillTables(w);
      if (result == 0) result = SfntWriterLayout(w);
      if (result == 0) result = SfntWriterEnd(w, nullptr, 0x00010000);
      EXPECT_TRUE(result == 0 || result == 1) << allowed << ": " << result;
      // Stays false when the writer couldn't be created, so such a round is followed by one with
      // more memory.
      completed = result == 0;
      SfntWriterFree(w);
    }
    // Covers source and destination together: a stream opened before the refusal must be closed by
    // the time both objects are freed.
    EXPECT_EQ(stm.closes, int(stm.opened.size())) << allowed;
    EXPECT_EQ(mem.allocations, 0) << allowed;
  }
  EXPECT_TRUE(completed) << "enough memory lets the whole job through";
}

}  // namespace
