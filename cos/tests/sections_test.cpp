// Cross-reference sections read directly: stream sections, the chain rules between tables and
// streams, object streams with damaged headers, and entries the tables settle.
#include <algorithm>
#include <string>
#include <utility>

#include "cos/cos.h"
#include "cos/tests/cos_open_env.h"

namespace {

// Appends a cross-reference stream with W [1 4 1] and returns its offset. `padding` fields of 8
// bytes each follow the three.
size_t XrefStream(PdfWriter& w, int number, const std::vector<std::array<long long, 3>>& rows,
                  const std::string& extra, int padding = 0) {
  std::string data, widths = "1 4 1";
  for (int p = 0; p < padding; ++p) widths += " 8";
  for (const auto& row : rows) {
    data += static_cast<char>(row[0]);
    // The offset goes out high byte first, as cross-reference streams need: 0x1234 becomes 00 00
    // 12 34.
    for (int b = 3; b >= 0; --b) data += static_cast<char>((row[1] >> (8 * b)) & 0xFF);
    data += static_cast<char>(row[2]);
    data += std::string(static_cast<size_t>(8 * padding), '\0');
  }
  // Taken before the stream is appended, so it is the offset where the object begins, which is
  // what startxref and a Prev entry must hold.
  const size_t at = w.text.size();
  w.Stream(number, "/Type /XRef /W [" + widths + "] " + extra, data);
  w.text += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
  return at;
}

class SectionsTest : public CosOpenTest {
 protected:
  // A document over the bytes with its loader ready, sections not read yet.
  CosDoc Attach(const std::string& bytes) {
    // Kept in the fixture because the document reads from this file after Attach returns. A
    // further call replaces it with the file of the newer document.
    file_ = CosTestFile(bytes);
    CosDoc doc = CosDocNew(0);
    CosDocAttachFile(doc, ASFileClassesGetHandle(file_));
    CosDocFileLoader(doc);
    opened_.push_back(doc);
    return doc;
  }
  void TearDown() override {
    // The documents go first, while the file is still held, and the base class is torn down last.
    for (CosDoc doc : opened_) CosDocClose(doc);
    opened_.clear();
    file_ = ASFileClasses::File();
    CosOpenTest::TearDown();
  }

 private:
  ASFileClasses::File file_;
  std::vector<CosDoc> opened_;
};

TEST_F(SectionsTest, StreamSectionRules) {
  PdfWriter w = PdfBasic();
  const auto row = [&](int n) {
    return std::array<long long, 3>{1, (long long)w.offsets[n].first, 0};
  };
  // A row's place is its object number: object 0 is free with generation 255, and 1 to 3 are in
  // use at their offsets in the basic file.
  const std::vector<std::array<long long, 3>> rows = {{0, 0, 255}, row(1), row(2), row(3)};
  struct Case {
    std::string extra;
    // Compared with what CosDocGetSection raises, since a bad Index already shows when the section
    // is read.
    ASErrorCode walk;   // walking its entries
    ASErrorCode adopt;  // adopting it for lookup
  } cases[] = {
      {"/Size 4", 0, 0},
      {"/Size 11 /Index [0 1 10 2]", 0, CosSyntaxError(kCosSynErrNoXRef)},
      {"/Size 4 /Index [0 1 2]", CosSyntaxError(kCosSynErrBadXRefStream), 0},
  };
  // The second case covers 1 + 2 = 3 entries, for the objects 0, 10 and 11: it can be read but not
  // adopted for lookup. The third has an Index of three numbers, so its last pair lacks a count,
  // and the read itself raises.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // Each case appends to its own copy, so the offsets stored in the rows stay valid and no
    // earlier section is left in the text.
    PdfWriter copy = w;
    const size_t at = XrefStream(copy, 7, rows, c.extra);
    CosDoc doc = Attach(copy.text);
    XrefSectionRec* section = nullptr;
    const ASErrorCode read =
        RaisedBy([&] { section = CosDocGetSection(doc, static_cast<ASInt64>(at)); });
    // A read that raised leaves no section to adopt.
    if (c.walk) {
      EXPECT_EQ(read, c.walk);
      continue;
    }
    ASSERT_EQ(read, 0u);
    EXPECT_TRUE(section->IsStream());
    EXPECT_EQ(RaisedBy([&] { section->AdoptForLookup(); }), c.adopt);
  }
  // Two widths only: the first entry of type 0 to 2 fails; an entry of no bytes fails at once.
  PdfWriter narrow = w;
  const size_t at = narrow.text.size();
  // Two entries of 1 + 2 bytes, each of type 1 with the second field 0x000F. The explicit length 6
  // is needed because the data holds zero bytes, which would end a C string early.
  narrow.Stream(7, "/Type /XRef /W [1 2] /Size 2", std::string("\x01\x00\x0F\x01\x00\x0F", 6));
  CosDoc doc = Attach(narrow.text);
  XrefSectionRec* section = CosDocGetSection(doc, static_cast<ASInt64>(at));
  Completer completer(doc);
  // The section is walked without opening the document, so the test sets the object count itself.
  doc->indirectCount = 4;
  EXPECT_EQ(RaisedBy([&] { section->Walk(completer); }), CosSyntaxError(kCosSynErrBadXRefStream));
  PdfWriter empty = w;
  const size_t at2 = empty.text.size();
  empty.Stream(7, "/Type /XRef /W [0 0 0] /Size 2", "");
  CosDoc doc2 = Attach(empty.text);
  EXPECT_EQ(RaisedBy([&] { CosDocGetSection(doc2, static_cast<ASInt64>(at2)); }),
            CosSyntaxError(kCosSynErrBadXRefStream));
}

TEST_F(SectionsTest, CompressedEntriesInflatingShortRaise) {
  PdfWriter w = PdfBasic();
  // Deflate data of 5 bytes where 4 entries of 6 bytes are needed.
  const std::string deflated("\x78\x9c\x63\x60\x60\x60\x60\x00\x00\x00\x05\x00\x01", 13);
  const size_t at = w.text.size();
  // With widths 1, 4 and 1 an entry takes 6 bytes, so Size 4 needs 24. Data that ends early gives
  // kASErrGeneral and not the syntax error of a malformed section.
  w.Stream(7, "/Type /XRef /W [1 4 1] /Size 4 /Filter /FlateDecode", deflated);
  CosDoc doc = Attach(w.text);
  EXPECT_EQ(RaisedBy([&] { CosDocGetSection(doc, static_cast<ASInt64>(at)); }), kASErrGeneral);
}

TEST_F(SectionsTest, PrevMustKeepTheSectionForm) {
  PdfWriter w = PdfBasic();
  // Finish writes the classic table and returns its offset, which the stream section below names
  // as its Prev.
  const size_t table = w.Finish();
  const auto row = [&](int n) {
    return std::array<long long, 3>{1, (long long)w.offsets[n].first, 0};
  };
  // A stream whose Prev is a table.
  PdfWriter streamOverTable = w;
  const size_t s1 = XrefStream(streamOverTable, 7, {{0, 0, 255}, row(1)},
                               "/Size 2 /Prev " + std::to_string(table));
  CosDoc doc = Attach(streamOverTable.text);
  // Reading the stream section alone succeeds. The clash of forms shows only when CompleteOne goes
  // on to the table named by Prev.
  XrefSectionRec* section = CosDocGetSection(doc, static_cast<ASInt64>(s1));
  doc->indirectCount = 8;
  EXPECT_EQ(RaisedBy([&] { section->CompleteOne(); }), CosSyntaxError(kCosSynErrBadXRefStream));
  // A table whose Prev is a stream.
  PdfWriter tableOverStream = PdfBasic();
  const size_t s2 = XrefStream(tableOverStream, 7, {{0, 0, 255}, row(1)}, "/Size 2");
  // The reverse chain: this table is the newest section, and its trailer leads back to the stream
  // written just before it.
  tableOverStream.Finish("/Root 1 0 R /Prev " + std::to_string(s2));
  CosDoc doc2 = nullptr;
  // Attaching and finding the newest section run inside the same check, so the expected code may
  // come from any step on the way down the chain.
  ASSERT_EQ(RaisedBy([&] {
              doc2 = Attach(tableOverStream.text);
              doc2->indirectCount = 8;
              XrefSectionRec* newest = CosDocFindNewestSection(doc2);
              newest->CompleteOne();
            }),
            CosSyntaxError(kCosSynErrBadXRefStream));
  // Through the open either becomes damage.
  CosDoc opened = nullptr;
  // With the last argument false the open does not rebuild; it reports that a rebuild is needed in
  // place of the syntax error seen above.
  EXPECT_EQ(Open(tableOverStream.text, &opened, false), CosError(kCosErrNeedRebuild));
}

TEST_F(SectionsTest, EntriesWiderThanTheWindowAreReadOneByOne) {
  PdfWriter w = PdfBasic();
  std::vector<std::array<long long, 3>> rows = {{0, 0, 255}};
  for (int n = 1; n <= 6; ++n) rows.push_back({1, (long long)w.offsets[n].first, 0});
  // 520 fields of 8 bytes make entries longer than the 4096-byte window.
  XrefStream(w, 7, rows, "/Size 7 /Root 1 0 R", 520);
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc, false), 0u);
  std::string bytes, text;
  // Objects 4 and 6 come from late rows, so they load properly only if the reader steps the full
  // 4166 bytes from entry to entry.
  ASSERT_EQ(RaisedBy([&] {
              bytes = StreamBytes(CosDocGetObjByID(doc, 4));
              text = StringOf(CosArrayGet(CosDocGetObjByID(doc, 6), 3));
            }),
            0u);
  EXPECT_EQ(bytes, "BT /F1 12 Tf (Hello) Tj ET");
  EXPECT_EQ(text, "str");
}

// A field wider than 8 bytes, or rows that run past the stream's own data, make the section
// damaged: read alone it raises, and the open rebuilds the document by the scan.
TEST_F(SectionsTest, FieldsWiderThanEightBytesOrRowsPastTheDataAreDamage) {
  PdfWriter w = PdfBasic();
  // The row of object 0: type 0, offset 0, generation 255. As it starts with zero bytes, the
  // length has to be given.
  std::string rows("\x00\x00\x00\x00\x00\xFF", 6);
  for (int n = 1; n <= 6; ++n) {
    rows += '\x01';
    for (int b = 3; b >= 0; --b) rows += static_cast<char>((w.offsets[n].first >> (8 * b)) & 0xFF);
    rows += '\0';
  }
  const struct {
    const char* widths;
    // Passed on to the writer's Stream. The seven rows take 7 * 6 = 42 bytes, and 30 less leaves
    // 12, enough for two rows where Size 7 asks for seven.
    int lengthError;
  } cases[] = {{"1 256 2", 0}, {"1 4 9", 0}, {"1 4 1", -30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.widths) + " " + std::to_string(c.lengthError));
    PdfWriter copy = w;
    const size_t at = copy.text.size();
    // Written by hand because XrefStream builds its data to match its own widths, while here the
    // widths must disagree with the data.
    copy.Stream(7, std::string("/Type /XRef /Size 7 /Root 1 0 R /W [") + c.widths + "]", rows,
                c.lengthError);
    copy.text += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    CosDoc doc = Attach(copy.text);
    EXPECT_EQ(RaisedBy([&] { CosDocGetSection(doc, static_cast<ASInt64>(at)); }),
              CosSyntaxError(kCosSynErrBadXRefStream));
    CosDoc opened = nullptr;
    // The same bytes are opened twice: without leave to rebuild the open fails, and with it the
    // scan finds the objects and their content reads as before.
    EXPECT_EQ(Open(copy.text, &opened, false), CosError(kCosErrNeedRebuild));
    ASSERT_EQ(Open(copy.text, &opened, true), 0u);
    EXPECT_TRUE(CosDocWasRebuilt(opened));
    std::string bytes;
    EXPECT_EQ(RaisedBy([&] { bytes = StreamBytes(CosDocGetObjByID(opened, 4)); }), 0u);
    EXPECT_EQ(bytes, "BT /F1 12 Tf (Hello) Tj ET");
  }
}

TEST_F(SectionsTest, OffsetZeroInANewerSectionFreesTheObject) {
  PdfWriter w = PdfBasic();
  const size_t first = w.Finish();
  const size_t second = w.text.size();
  // The newer table has one entry, marking object 6 in use at offset 0, where no object can start.
  // The older section still has a good offset for object 6, and that one must not come back.
  w.text += "xref\n6 1\n0000000000 00000 n\r\ntrailer\n<< /Size 7 /Root 1 0 R /Prev " +
            std::to_string(first) + " >>\nstartxref\n" + std::to_string(second) + "\n%%EOF\n";
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc, false), 0u);
  EXPECT_EQ(CosObjGetType(CosDocGetObjByID(doc, 6)), CosNull);
  // The entry ends up as a free one of generation 65535, although the table wrote 00000 n.
  EXPECT_EQ(CosDocIndirectMaster(doc, 6)->state, kCosMasterFree);
  EXPECT_EQ(CosDocIndirectMaster(doc, 6)->generation, 65535);
}

// A file whose objects 8 and 9 live in the uncompressed object stream 5 with the given header.
std::string ObjStmFile(const std::string& header, int firstIndex = 0, int pairs = 2,
                       const std::string& body = "(eight) (nine)") {
  PdfWriter w("%PDF-1.5\n");
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // First is the length of the header, so the offsets in the header count from the start of the
  // body. In the default body "(eight) " takes 8 bytes, which puts "(nine)" at offset 8.
  w.Stream(5,
           "/Type /ObjStm /N " + std::to_string(pairs) + " /First " + std::to_string(header.size()),
           header + body);
  // Eleven rows for the objects 0 to 10. Rows 8 and 9 have type 2: their second field is the
  // number of the object stream, 5, and the third the place within it. Row 10 describes the
  // cross-reference stream itself and works because the text size is read before that stream is
  // appended.
  std::vector<std::array<long long, 3>> rows = {{0, 0, 255},
                                                {1, (long long)w.offsets[1].first, 0},
                                                {1, (long long)w.offsets[2].first, 0},
                                                {0, 0, 0},
                                                {0, 0, 0},
                                                {1, (long long)w.offsets[5].first, 0},
                                                {0, 0, 0},
                                                {0, 0, 0},
                                                {2, 5, firstIndex},
                                                {2, 5, firstIndex + 1},
                                                {1, (long long)w.text.size(), 0}};
  XrefStream(w, 10, rows, "/Size 11 /Root 1 0 R");
  return w.text;
}

TEST_F(SectionsTest, ObjectStreamHeaders) {
  struct Case {
    std::string header;
    // The place the cross-reference data gives object 8; object 9 gets the next one.
    int firstIndex;
    ASErrorCode code;
    // The N of the object stream. It must match the number of pairs in the header, hence 3 for the
    // header with three.
    int pairs = 2;
  } cases[] = {
      {"8 0 9 8 ", 0, 0},
      // Pairs count by offset, not by their place in the header.
      {"9 8 8 0 ", 0, 0},
      // Of two pairs with one offset the later stands.
      {"7 0 8 0 9 8 ", 0, 0, 3},
      {"8 0 9 1.5 ", 0, CosSyntaxError(kCosSynErrUnexpectedToken)},
      {"8 0 9 -1 ", 0, CosSyntaxError(kCosSynErrExpectedNonNegInt)},
      // The cross-reference data put the objects at other places than the header.
      {"8 0 9 8 ", 1, CosSyntaxError(kCosSynErrBadXRefStream)},
      // A header that does not list object 9 leaves it unloaded.
      {"8 0 7 8 ", 0, CosSyntaxError(kCosSynErrBadXRefStream)},
  };
  // Places are counted over the offsets in rising order. "9 8 8 0" therefore still has object 8 at
  // place 0 and object 9 at place 1. In "7 0 8 0 9 8" the objects 7 and 8 share offset 0 and count
  // as one place, so 9 stays at place 1. With firstIndex 1 object 9 is expected at place 2, which
  // does not exist.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    CosDoc doc = nullptr;
    // The open succeeds even with a damaged header, because the object stream is not read until
    // one of its objects is asked for.
    ASSERT_EQ(Open(ObjStmFile(c.header, c.firstIndex, c.pairs), &doc, false), 0u);
    std::string nine;
    std::string eight;
    // Object 9 is fetched first, so the expected code is the one from the first load out of the
    // stream.
    EXPECT_EQ(RaisedBy([&] { nine = StringOf(CosDocGetObjByID(doc, 9)); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(nine, "nine");
      EXPECT_EQ(RaisedBy([&] { eight = StringOf(CosDocGetObjByID(doc, 8)); }), 0u);
      EXPECT_EQ(eight, "eight");
    }
  }
}

// A reference written without a space before "R" leaves a stray "0R" where a key must stand: the
// dictionary keeps its other entries, its neighbour in the stream reads, and a warning names it.
TEST_F(SectionsTest, ADamagedDictionaryInAnObjectStreamKeepsItsOtherEntries) {
  const std::string eight = "<< /IDTree 123 0R /Title (kept) /K [1 2] >>";
  // Recording has to be on before the load that drops the entry.
  RecordWarnings();
  CosDoc doc = nullptr;
  // The second offset is the size of the dictionary plus 1 for the space before "(nine)". Without
  // the 1 it would point at that space.
  const std::string header = "8 0 9 " + std::to_string(eight.size() + 1) + " ";
  ASSERT_EQ(Open(ObjStmFile(header, 0, 2, eight + " (nine)"), &doc, false), 0u);
  CosObj dict{};
  ASSERT_EQ(RaisedBy([&] { dict = CosDocGetObjByID(doc, 8); }), 0u);
  ASSERT_EQ(CosObjGetType(dict), CosDict);
  EXPECT_EQ(StringOf(CosDictGetByString(dict, "Title")), "kept");
  EXPECT_EQ(CosArrayLength(CosDictGetByString(dict, "K")), 2);
  EXPECT_EQ(StringOf(CosDocGetObjByID(doc, 9)), "nine");
  // The damage is reported exactly once, although both objects of the stream have been loaded by
  // now.
  EXPECT_EQ(
      std::count(warnings.begin(), warnings.end(), std::make_pair(2u, kCosWarnDroppedEntries)), 1);
}

TEST_F(SectionsTest, RevertingACompressedObjectPutsItBackInItsStream) {
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(ObjStmFile("8 0 9 8 "), &doc, false), 0u);
  CosObj nine = CosDocGetObjByID(doc, 9);
  CosObj eight = CosDocGetObjByID(doc, 8);
  // Makes sure the object has been loaded, so that the revert has something to undo.
  ASSERT_EQ(RaisedBy([&] { EXPECT_EQ(StringOf(nine), "nine"); }), 0u);
  ASBool reverted = 0;
  ASSERT_EQ(RaisedBy([&] { reverted = CosObjRevertToFile(&nine); }), 0u);
  ASSERT_TRUE(reverted);
  IndirectMaster* master = CosDocIndirectMaster(doc, 9);
  // The record is back to what the cross-reference row {2, 5, 1} said: stored in stream 5 at place
  // 1, not loaded.
  EXPECT_EQ(master->state, kCosMasterInObjStm);
  EXPECT_EQ(master->objectStream, 5u);
  EXPECT_EQ(master->objectStreamIndex, 1u);
  // The old handle stays usable, and reading through it loads the object from the stream again.
  EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(StringOf(nine), "nine"); }), 0u);
  EXPECT_EQ(RaisedBy([&] { CosObjRevertToFile(&eight); }), 0u);
  // A direct object has no place of its own in the file to go back to, so the call raises instead
  // of returning false.
  CosObj direct = CosNewInteger(doc, 0, 1);
  EXPECT_EQ(RaisedBy([&] { CosObjRevertToFile(&direct); }), CosError(kCosErrExpectedIndirect));
}

}  // namespace

namespace {

TEST_F(SectionsTest, UpdateFilesApplyTheirNewestEntries) {
  PdfWriter w = PdfBasic();
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc, false), 0u);

  PdfWriter update("%PDFUpdate-1.6\n");
  update.Object(6, "[(older update)]");
  const size_t older = update.text.size();
  // An entry is 10 + 1 + 5 + 1 + 1 + 2 = 20 characters, which fits the 24-byte buffer with its
  // final zero. It must be formatted before object 6 is written again below, because offsets[6]
  // then names the newer copy.
  update.text += "xref\n6 1\n" + [&] {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", update.offsets[6].first);
    return std::string(line);
  }() + "trailer\n<< /Size 8 /Root 1 0 R >>\n";
  update.Object(6, "[(newer update)]");
  update.Stream(7, "", "update stream data");
  const size_t newest = update.text.size();
  char lines[64];
  // Two entries of 20 characters and the final zero take 41 of the 64 bytes.
  std::snprintf(lines, sizeof lines, "%010zu 00000 n\r\n%010zu 00000 n\r\n",
                update.offsets[6].first, update.offsets[7].first);
  // The newest table lists the objects 6 and 7 and leads by Prev to the older one, which has its
  // own entry for 6. The newest entry has to win.
  update.text += "xref\n6 2\n" + std::string(lines) + "trailer\n<< /Size 8 /Root 1 0 R /Prev " +
                 std::to_string(older) + " >>\nstartxref\n" + std::to_string(newest) + "\n%%EOF\n";
  {
    // The inner block ends the life of the file before the objects are read below.
    ASFileClasses::File file = CosTestFile(update.text);
    ASBool applied = 0;
    ASSERT_EQ(RaisedBy([&] { applied = CosDocApplyUpdateFile(doc, ASFileClassesGetHandle(file)); }),
              0u);
    EXPECT_TRUE(applied);
    ASFileClasses::File plain = CosTestFile(w.text);
    // An ordinary PDF is turned down with a false result and no error.
    EXPECT_FALSE(CosDocApplyUpdateFile(doc, ASFileClassesGetHandle(plain)));
  }
  // The update file is gone: what it held was copied.
  std::string text, data;
  ASSERT_EQ(RaisedBy([&] {
              text = StringOf(CosArrayGet(CosDocGetObjByID(doc, 6), 0));
              data = StreamBytes(CosDocGetObjByID(doc, 7));
            }),
            0u);
  EXPECT_EQ(text, "newer update");
  EXPECT_EQ(data, "update stream data");
  // Object 4 is not in the update, so it still comes from the original file.
  EXPECT_EQ(StreamBytes(CosDocGetObjByID(doc, 4)), "BT /F1 12 Tf (Hello) Tj ET");
}

TEST_F(SectionsTest, OldRootsOfTheKeptRevisions) {
  PdfWriter w = PdfBasic();
  const size_t first = w.Finish();
  w.Object(6, "[(changed)]");
  const size_t second = w.text.size();
  char line[24];
  // The entry carries the offset of the second copy of object 6; the first copy stays in the file
  // and is reached through Prev.
  std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", w.offsets[6].first);
  w.text += "xref\n6 1\n" + std::string(line) + "trailer\n<< /Size 7 /Root 1 0 R /Prev " +
            std::to_string(first) + " >>\nstartxref\n" + std::to_string(second) + "\n%%EOF\n";
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc, false), 0u);
  std::vector<CosObj> roots;
  // With 1 the call collects the objects 1 to 6 in rising order, object 6 among them although the
  // later revision replaced it. With 2 it collects nothing.
  ASSERT_EQ(RaisedBy([&] { CosDocCollectOldRoots(doc, 1, &roots); }), 0u);
  std::vector<ASUns32> numbers;
  for (CosObj obj : roots) numbers.push_back(CosObjGetID(obj));
  EXPECT_EQ(numbers, (std::vector<ASUns32>{1, 2, 3, 4, 5, 6}));
  // Emptied so that the check below sees only what the second call adds.
  roots.clear();
  CosDocCollectOldRoots(doc, 2, &roots);
  EXPECT_TRUE(roots.empty());
}

}  // namespace

namespace {

TEST_F(SectionsTest, EntryCountsBeyondWhatMemoryStreamsHoldAreRefused) {
  PdfWriter w = PdfBasic();
  const std::string deflated("\x78\x9c\x63\x60\x60\x60\x60\x00\x00\x00\x05\x00\x01", 13);
  const size_t at = w.text.size();
  // 400000000 entries of 6 bytes come to 2400000000 bytes, more than the signed 32-bit limit of
  // 2147483647. The deflated data is the same as in the short-data test, yet the code is the
  // syntax error and not kASErrGeneral.
  w.Stream(7, "/Type /XRef /W [1 4 1] /Size 400000000 /Filter /FlateDecode", deflated);
  CosDoc doc = Attach(w.text);
  EXPECT_EQ(RaisedBy([&] { CosDocGetSection(doc, static_cast<ASInt64>(at)); }),
            CosSyntaxError(kCosSynErrBadXRefStream));
}

TEST_F(SectionsTest, CollectionsOfObjects) {
  // No document gives a null collection, and a null collection counts as empty: its size is 0, and
  // enumerating it succeeds even without a callback.
  EXPECT_TRUE(CosObjCollectionIsNull(CosDocNewObjCollection(nullptr)));
  EXPECT_EQ(CosObjCollectionSize(CosObjCollection{}), 0u);
  EXPECT_TRUE(CosObjCollectionEnum(CosObjCollection{}, nullptr, nullptr));
  CosDoc doc = CosDocNew(0);
  CosDoc other = CosDocNew(0);
  const CosObjCollection a = CosDocNewObjCollection(doc);
  const CosObjCollection b = CosDocNewObjCollection(doc);
  // Collections are told apart by their index, which counts up from 0 within the document.
  EXPECT_FALSE(CosObjCollectionEqual(a, b));
  EXPECT_EQ(a.index, 0u);
  EXPECT_EQ(b.index, 1u);
  const CosObj dict = CosNewDict(doc, 1);
  // Direct objects and streams are refused with false, and so is an object that is already in the
  // collection.
  EXPECT_FALSE(CosObjSetCollection(a, CosNewDict(doc, 0)));
  EXPECT_TRUE(CosObjSetCollection(a, dict));
  EXPECT_FALSE(CosObjSetCollection(a, dict));
  EXPECT_TRUE(CosObjCollectionEqual(CosObjGetCollection(dict), a));
  const CosObj stream = CosNewEmptyStream(doc);
  EXPECT_FALSE(CosObjSetCollection(a, stream));
  // An object of another document raises instead of returning false.
  EXPECT_EQ(RaisedBy([&] { CosObjSetCollection(a, CosNewDict(other, 1)); }),
            CosRecoverable(kCosErrCannotPerform));
  // The refused calls above have left the collection with its one member.
  EXPECT_EQ(CosObjCollectionSize(a), 1u);
  CosObjRemoveFromCollection(dict);
  EXPECT_EQ(CosObjCollectionSize(a), 0u);
  // Once removed, the dictionary belongs to no collection, and asking for one raises rather than
  // giving a null collection.
  EXPECT_EQ(RaisedBy([&] { CosObjGetCollection(dict); }),
            CosRecoverable(kCosErrExpectedCompressed));
  // These documents did not come from Attach and are not in opened_, so the test closes them
  // itself.
  CosDocClose(other);
  CosDocClose(doc);
}

}  // namespace

namespace {

TEST_F(SectionsTest, LoadsThatLeadBackIntoThemselvesStop) {
  // Object streams 5 and 6 each said to lie in the other.
  PdfWriter w("%PDF-1.5\n");
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Object 3, the cross-reference stream, will start here, and its own row needs the offset before
  // it is written.
  const long long x = static_cast<long long>(w.text.size());
  XrefStream(w, 3,
             {{0, 0, 255},
              {1, (long long)w.offsets[1].first, 0},
              {1, (long long)w.offsets[2].first, 0},
              {1, x, 0},
              {0, 0, 0},
              {2, 6, 0},
              {2, 5, 0},
              {0, 0, 0},
              {2, 5, 1}},
             "/Size 9 /Root 1 0 R");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc, false), 0u);
  // Object 8 lies in stream 5, which lies in stream 6, which lies in stream 5 again. The load has
  // to end with an error instead of recursing until the stack runs out.
  EXPECT_EQ(RaisedBy([&] { CosObjGetType(CosDocGetObjByID(doc, 8)); }),
            CosSyntaxError(kCosSynErrBadXRefStream));

  // Two streams whose Lengths are each other.
  PdfWriter lengths = PdfBasic();
  // To load object 7 its Length must be known, which loads object 8, whose Length asks for 7
  // again.
  lengths.Object(7, "<< /Length 8 0 R >>\nstream\nabc\nendstream");
  lengths.Object(8, "<< /Length 7 0 R >>\nstream\nabc\nendstream");
  lengths.Finish();
  ASSERT_EQ(Open(lengths.text, &doc, false), 0u);
  EXPECT_EQ(RaisedBy([&] { CosObjGetType(CosDocGetObjByID(doc, 7)); }),
            CosError(kCosErrTooComplex));
  // The depth counter is back at 0 even though the load was left by an error. A count left over
  // would use up the depth of later loads.
  EXPECT_EQ(doc->loadDepth, 0u);
}

}  // namespace
