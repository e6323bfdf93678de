// Documents made by the fixture script (Python and qpdf) opened here and compared with what
// qpdf says of them: locations, kinds, stream bytes, revisions, hybrid sections, object streams,
// damaged files and encrypted strings.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cos/cos_walk.h"
#include "cos/tests/cos_open_env.h"

namespace {

std::string gFolder;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FixtureFilesTest : public CosOpenTest {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/cos-fixtures-XXXXXX";
    const std::string base = ::testing::TempDir() + "cos-fixtures-XXXXXX";
    std::string templ = base;
    if (!mkdtemp(templ.data())) {
      if (!mkdtemp(pattern)) return;
      templ = pattern;
    }
    const std::string command = "python3 " LARK_SOURCE_DIR "/cos/tests/make_open_fixtures.py " +
                                templ + " > " + templ + "/log.txt 2>&1";
    if (std::system(command.c_str()) == 0)
      gFolder = templ + "/";
    else
      std::filesystem::remove_all(templ);
  }
  static void TearDownTestSuite() {
    if (!gFolder.empty()) std::filesystem::remove_all(gFolder);
    gFolder.clear();
  }
  void SetUp() override {
    CosOpenTest::SetUp();
    if (gFolder.empty()) GTEST_SKIP() << "the fixture script needs python3 and qpdf";
  }
  static std::string Fixture(const std::string& name) { return ReadFile(gFolder + name); }
  CosDoc OpenFixture(const std::string& name, bool rebuild = false) {
    CosDoc doc = nullptr;
    EXPECT_EQ(Open(Fixture(name + ".pdf"), &doc, rebuild), 0u) << name;
    return doc;
  }
  // A damaged fixture: refused as needing repair, then opened rebuilt (null when that fails).
  CosDoc OpenRebuilt(const std::string& name) {
    CosDoc doc = nullptr;
    EXPECT_EQ(Open(Fixture(name + ".pdf"), &doc, false), CosError(kCosErrNeedRebuild)) << name;
    doc = OpenFixture(name, true);
    if (doc) EXPECT_TRUE(CosDocWasRebuilt(doc)) << name;
    return doc;
  }
  // Every line of qpdf --show-xref holds for the master after its first lookup.
  void ExpectLocations(CosDoc doc, const std::string& name) {
    std::istringstream lines(Fixture(name + ".xref"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      unsigned n = 0, g = 0;
      long long offset = 0;
      unsigned stream = 0, index = 0;
      SCOPED_TRACE(line);
      CosDocGetObjByID(doc, 0);
      if (std::sscanf(line.c_str(), "%u/%u: uncompressed; offset = %lld", &n, &g, &offset) == 3) {
        CosDocGetObjByID(doc, n);
        IndirectMaster* master = CosDocIndirectMaster(doc, n);
        // The catalog and what its load brings along are in memory already.
        EXPECT_TRUE(master->state == kCosMasterInFile || master->InMemory());
        EXPECT_EQ(master->location.offset, offset);
        EXPECT_EQ(master->generation, g);
        ++count;
      } else if (std::sscanf(line.c_str(), "%u/%u: compressed; stream = %u, index = %u", &n, &g,
                             &stream, &index) == 4) {
        CosDocGetObjByID(doc, n);
        IndirectMaster* master = CosDocIndirectMaster(doc, n);
        EXPECT_TRUE(master->state == kCosMasterInObjStm || master->InMemory());
        EXPECT_EQ(master->objectStream, stream);
        EXPECT_EQ(master->objectStreamIndex, index);
        ++count;
      }
    }
    EXPECT_GT(count, 0);
  }
  void ExpectWalk(CosDoc doc, const std::string& name) {
    std::string lines;
    ASSERT_EQ(RaisedBy([&] { CosWalkDocument(doc, &lines); }), 0u);
    EXPECT_EQ(lines, Fixture(name + ".walk"));
  }
};

TEST_F(FixtureFilesTest, QpdfFilesOpenWithTheirLocationsKindsAndStreamBytes) {
  for (const std::string name : {"classic", "xrefstm"}) {
    SCOPED_TRACE(name);
    CosDoc doc = OpenFixture(name);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(CosDocUsesXRefStreams(doc), name == "xrefstm");
    ExpectLocations(doc, name);
    ExpectWalk(doc, name);
    int streams = 0;
    for (const auto& entry : std::filesystem::directory_iterator(gFolder)) {
      const std::string file = entry.path().filename().string();
      unsigned n = 0;
      char kind[16] = {};
      const std::string pattern = name + ".%u.%15s";
      if (std::sscanf(file.c_str(), pattern.c_str(), &n, kind) != 2) continue;
      const CosObj stream = CosDocGetObjByID(doc, n);
      const std::string expected = Fixture(file);
      if (std::string(kind) == "raw") {
        EXPECT_EQ(StreamBytes(stream, kCosOpenRawNoExternal), expected);
      } else {
        EXPECT_EQ(StreamBytes(stream), expected);
      }
      ++streams;
    }
    EXPECT_GE(streams, 4);
  }
}

TEST_F(FixtureFilesTest, XRefStreamFileWithAnOlderHeader) {
  CosDoc doc = OpenFixture("xrefstm14");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->versionMajor, 1);
  EXPECT_EQ(doc->versionMinor, 5);
  EXPECT_EQ(doc->fileVersionMajor, 1);
  EXPECT_EQ(doc->fileVersionMinor, 4);
}

TEST_F(FixtureFilesTest, IncrementalRevisionsNewestFirst) {
  CosDoc doc = OpenFixture("incremental");
  ASSERT_NE(doc, nullptr);
  ExpectLocations(doc, "incremental");
  const std::string text = Fixture("incremental.pdf");
  std::vector<ASInt64> ends;
  CosDocEnumRevisionsEx(
      doc,
      [](CosDoc, ASInt64 end, void* data) -> ASBool {
        static_cast<std::vector<ASInt64>*>(data)->push_back(end);
        return 1;
      },
      &ends);
  const ASInt64 rev1 = std::stoll(Fixture("incremental.rev1"));
  const ASInt64 rev2 = std::stoll(Fixture("incremental.rev2"));
  // An end position is just past the white-space byte after "%%EOF".
  EXPECT_EQ(ends, (std::vector<ASInt64>{static_cast<ASInt64>(text.size()), rev2, rev1 - 1}));
  EXPECT_EQ(CosIntegerValue(CosDocGetObjByID(doc, 8)), 44);
  EXPECT_EQ(StringOf(Get(CosDocGetInfoDict(doc), "Title")), "Second title");
  EXPECT_EQ(CosObjGetType(CosDocGetObjByID(doc, 12)), CosNull);
  ExpectWalk(doc, "incremental");
}

TEST_F(FixtureFilesTest, FilePositionIsTheNewestOffsetOnly) {
  CosDoc doc = OpenFixture("incremental");
  ASSERT_NE(doc, nullptr);
  const CosObj eight = CosDocGetObjByID(doc, 8);
  const ASInt64 newest = CosDocIndirectMaster(doc, 8)->location.offset;
  const std::string text = Fixture("incremental.pdf");
  const ASInt64 older = static_cast<ASInt64>(text.find("8 0 obj\n43"));
  const ASInt32 around[2] = {static_cast<ASInt32>(newest - 1), static_cast<ASInt32>(newest + 1)};
  const ASInt32 aroundOld[2] = {static_cast<ASInt32>(older - 1), static_cast<ASInt32>(older + 1)};
  EXPECT_TRUE(CosObjGetFilePosition(eight, around, 2));
  EXPECT_FALSE(CosObjGetFilePosition(eight, aroundOld, 2));
  const ASUns64 around64[4] = {0, 1, static_cast<ASUns64>(newest - 1),
                               static_cast<ASUns64>(newest + 1)};
  EXPECT_TRUE(CosObjGetFilePosition64(eight, around64, 4));
  EXPECT_EQ(RaisedBy([&] { CosObjGetFilePosition(eight, around, 3); }), kASErrBadParm);
  // A changed object is no longer where the file has it.
  CosObj title = CosDocGetInfoDict(doc);
  CosDictPut(title, ASAtomFromString("Title"), CosNewInteger(doc, 0, 1));
  const ASInt64 info = CosDocIndirectMaster(doc, 6)->location.offset;
  const ASInt32 aroundInfo[2] = {static_cast<ASInt32>(info - 1), static_cast<ASInt32>(info + 1)};
  EXPECT_FALSE(CosObjGetFilePosition(title, aroundInfo, 2));
  // Reverting gives it back its newest state in the file.
  ASSERT_TRUE(CosObjRevertToFile(&title));
  EXPECT_EQ(StringOf(Get(title, "Title")), "Second title");
  EXPECT_TRUE(CosObjGetFilePosition(title, aroundInfo, 2));
}

TEST_F(FixtureFilesTest, ModificationsSinceTheFirstRevision) {
  CosDoc doc = OpenFixture("incremental");
  ASSERT_NE(doc, nullptr);
  CosDocModificationsRec record{};
  record.position = static_cast<ASUns32>(std::stoll(Fixture("incremental.rev1")));
  CosDocEnumModifications(doc, &record);
  auto numbers = [](const CosObjNumberGeneration* list, ASUns32 count) {
    std::vector<ASUns32> out;
    for (ASUns32 i = 0; i < count; ++i) out.push_back(list[i].number);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(numbers(record.changed, record.changedCount), (std::vector<ASUns32>{6, 8}));
  EXPECT_EQ(numbers(record.added, record.addedCount), (std::vector<ASUns32>{15}));
  EXPECT_EQ(numbers(record.deleted, record.deletedCount), (std::vector<ASUns32>{12}));
  ASFree(record.changed);
  ASFree(record.added);
  ASFree(record.deleted);
}

TEST_F(FixtureFilesTest, RollBackCutsAfterTheFirstRevision) {
  const std::string text = Fixture("incremental.pdf");
  ASFileClasses::File file = CosTestFile(text);
  CosDoc doc = CosDocNew(0);
  ASSERT_EQ(RaisedBy([&] {
              CosDocAttachFile(doc, ASFileClassesGetHandle(file));
              CosDocLoad(doc, nullptr, 0, 0);
            }),
            0u);
  // Two revisions cut: the file keeps the first, up to the LF after its "%%EOF" CR.
  ASSERT_EQ(RaisedBy([&] { CosDocRollBack(doc, doc->docStream, ASFileClassesGetHandle(file), 2); }),
            0u);
  const ASInt64 rev1 = std::stoll(Fixture("incremental.rev1"));
  EXPECT_EQ(ASFileGetEOF(ASFileClassesGetHandle(file)), rev1);
  EXPECT_EQ(text.substr(static_cast<size_t>(rev1 - 7), 7), "%%EOF\r\n");
  for (ASUns32 n : {6u, 8u, 15u}) {
    IndirectMaster* master = CosDocIndirectMaster(doc, n);
    EXPECT_TRUE(master->InMemory()) << n;
    EXPECT_TRUE(master->flags & kCosFlagModified) << n;
  }
  EXPECT_EQ(CosIntegerValue(CosDocGetObjByID(doc, 8)), 44);
  CosDocClose(doc);

  // One revision cut from a file of two.
  const ASInt64 rev2 = std::stoll(Fixture("incremental.rev2"));
  ASFileClasses::File two = CosTestFile(text.substr(0, static_cast<size_t>(rev2)));
  CosDoc doc2 = CosDocNew(0);
  ASSERT_EQ(RaisedBy([&] {
              CosDocAttachFile(doc2, ASFileClassesGetHandle(two));
              CosDocLoad(doc2, nullptr, 0, 0);
              CosDocRollBack(doc2, doc2->docStream, ASFileClassesGetHandle(two), 1);
            }),
            0u);
  EXPECT_EQ(ASFileGetEOF(ASFileClassesGetHandle(two)), rev1);
  for (ASUns32 n : {6u, 8u, 15u}) {
    IndirectMaster* master = CosDocIndirectMaster(doc2, n);
    EXPECT_TRUE(master->InMemory() && (master->flags & kCosFlagModified)) << n;
  }
  EXPECT_EQ(CosIntegerValue(CosDocGetObjByID(doc2, 8)), 43);
  CosDocClose(doc2);
}

TEST_F(FixtureFilesTest, HybridTableWinsOverItsStream) {
  CosDoc doc = OpenFixture("hybrid");
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(CosDocHasXRefStm(doc));
  EXPECT_EQ(StringOf(CosDocGetObjByID(doc, 15)), "from the table");
  EXPECT_EQ(StringOf(CosDocGetObjByID(doc, 16)), "only in the stream");
  ExpectLocations(doc, "hybrid");
}

TEST_F(FixtureFilesTest, ObjectStreamsLoadIntoOneCollection) {
  const std::string text = Fixture("objstm.pdf");
  // The first revision alone: objects 7, 8 and 9 all come from the stream.
  const std::string first = text.substr(0, text.find("%%EOF\n") + 6);
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(first, &doc, false), 0u);
  const CosObj eight = CosDocGetObjByID(doc, 8);
  EXPECT_EQ(CosIntegerValue(Get(eight, "Eight")), 8);
  for (ASUns32 n : {7u, 9u}) EXPECT_EQ(CosDocIndirectMaster(doc, n)->state, kCosMasterChanged);
  const CosObjCollection collection = CosObjGetCollection(eight);
  EXPECT_TRUE(CosObjCollectionEqual(CosObjGetCollection(CosDocGetObjByID(doc, 7)), collection));
  EXPECT_TRUE(CosObjCollectionEqual(CosObjGetCollection(CosDocGetObjByID(doc, 9)), collection));
  EXPECT_EQ(StringOf(CosArrayGet(CosDocGetObjByID(doc, 9), 1)), "nine");
  // A stream that extends the first joins its collection.
  EXPECT_EQ(StringOf(CosDocGetObjByID(doc, 11)), "eleven");
  EXPECT_TRUE(CosObjCollectionEqual(CosObjGetCollection(CosDocGetObjByID(doc, 11)), collection));
  EXPECT_EQ(CosObjCollectionSize(collection), 4u);
  EXPECT_FALSE(CosDocIsDirty(doc));

  // With the second revision object 9 lies at a file offset and stays out of the stream's load.
  CosDoc both = OpenFixture("objstm");
  ASSERT_NE(both, nullptr);
  ExpectLocations(both, "objstm");
  EXPECT_EQ(CosIntegerValue(Get(CosDocGetObjByID(both, 8), "Eight")), 8);
  EXPECT_EQ(CosDocIndirectMaster(both, 9)->state, kCosMasterInFile);
  EXPECT_EQ(StringOf(CosDocGetObjByID(both, 9)), "nine moved");
  EXPECT_EQ(RaisedBy([&] { CosObjGetCollection(CosDocGetObjByID(both, 9)); }),
            CosRecoverable(kCosErrExpectedCompressed));
  ExpectWalk(both, "objstm");
}

TEST_F(FixtureFilesTest, DamagedFileRebuildsAtQpdfsOffsets) {
  CosDoc doc = nullptr;
  EXPECT_EQ(Open(Fixture("damaged.pdf"), &doc, false), CosError(kCosErrNeedRebuild));
  doc = OpenFixture("damaged", true);
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(CosDocWasRebuilt(doc));
  ASSERT_EQ(RaisedBy([&] { ExpectLocations(doc, "damaged"); }), 0u);
  EXPECT_FALSE(CosDocIsDirty(doc));
  const std::string classic = Fixture("classic.pdf");
  std::string walk;
  ASSERT_EQ(RaisedBy([&] { CosWalkDocument(doc, &walk); }), 0u);
  EXPECT_EQ(walk, Fixture("classic.walk"));
  EXPECT_TRUE(CosDocIsDirty(doc));
}

// The page objects under the catalog's Pages, one "number generation" line each, in order.
void AppendPages(CosObj node, std::string* out, int depth = 0) {
  const CosObj kids = CosDictGet(node, ASAtomFromString("Kids"));
  if (CosObjGetType(kids) != CosArray) {
    *out += std::to_string(CosObjGetID(node)) + " " +
            std::to_string(CosObjGetGeneration(node)) + "\n";
    return;
  }
  if (depth > 32) return;
  for (ASInt32 i = 0; i < CosArrayLength(kids); ++i)
    AppendPages(CosArrayGet(kids, i), out, depth + 1);
}

// The pages of a document as AppendPages lists them; nothing raised on the way.
std::string PagesOf(CosDoc doc) {
  std::string pages;
  EXPECT_EQ(RaisedBy([&] {
              AppendPages(CosDictGet(CosDocGetRoot(doc), ASAtomFromString("Pages")), &pages);
            }),
            0u);
  return pages;
}

// Damage that other readers get through, made from the script's own file: the scan finds every
// object where it really is, and the objects and pages are those of qpdf's repaired copy. The
// trailer cut short is one this qpdf does not repair: its objects are the intact file's, and its
// page count is Ghostscript's.
TEST_F(FixtureFilesTest, DamageOtherReadersGetThroughOpensAsTheyRepairIt) {
  const struct {
    const char* name;
    const char* view;  // the fixture whose qpdf description holds
  } cases[] = {{"cut", "base"}, {"garbage", "garbage"}, {"badlength", "badlength"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CosDoc doc = OpenRebuilt(c.name);
    if (!doc) continue;
    EXPECT_EQ(RaisedBy([&] { ExpectLocations(doc, c.view); }), 0u);
    ExpectWalk(doc, c.view);
    EXPECT_EQ(PagesOf(doc), Fixture(std::string(c.view) + ".pages"));
  }
  EXPECT_EQ(Fixture("cut.gspages"), "1\n");
}

// A cross-reference stream that cannot be used (its data damaged in the middle or at the start,
// a W of two fields, of a 9-byte field or too narrow for the rows, an Index whose rows miss the
// catalog, a Size beyond any object number) makes the scan rebuild the file: every object is where qpdf places it in the
// undamaged original, those the object stream holds included, and the pages are the original's.
// The newest definition of an object wins over the object stream that held it before. A file cut
// to three quarters and a broken object stream holding the catalog stay refused.
TEST_F(FixtureFilesTest, DamagedCrossReferenceStreamRebuildsWithItsObjectStreams) {
  const std::string all = Fixture("packed.pages");
  const struct {
    const char* name;
    std::string pages;
  } cases[] = {{"packed-xref-mid", all},   {"packed-xref-start", all}, {"packed-w2", all},
               {"packed-w9", all},         {"packed-w1", all},         {"packed-index", all},
               {"packed-size", all},
               {"packed-update", all.substr(0, all.rfind('\n', all.size() - 2) + 1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CosDoc doc = OpenRebuilt(c.name);
    if (!doc) continue;
    if (std::string(c.name) != "packed-update")
      EXPECT_EQ(RaisedBy([&] { ExpectLocations(doc, "packed"); }), 0u);
    EXPECT_EQ(PagesOf(doc), c.pages);
  }
  for (const char* refused : {"packed-cut", "packed-catalog"}) {
    CosDoc doc = nullptr;
    EXPECT_EQ(Open(Fixture(std::string(refused) + ".pdf"), &doc, true),
              CosError(kCosErrRebuildFailed))
        << refused;
  }
}

// An object with nothing between "obj" and "endobj" reads as null, as qpdf reads it, and the walk
// of the document goes on past it.
TEST_F(FixtureFilesTest, AnEmptyObjectReadsAsNullWithAWarning) {
  RecordWarnings();
  CosDoc doc = OpenFixture("emptyobj");
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(CosDocWasRebuilt(doc));
  CosObj twelve{};
  ASSERT_EQ(RaisedBy([&] { twelve = CosDocGetObjByID(doc, 12); }), 0u);
  EXPECT_EQ(CosObjGetType(twelve), CosNull);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), std::make_pair(2u, kCosWarnEmptyObject)), 1);
  ExpectLocations(doc, "emptyobj");
  ExpectWalk(doc, "emptyobj");
}

TEST_F(FixtureFilesTest, EncryptedStringsReadAsQpdfShowsThem) {
  CosDoc doc = OpenFixture("encrypted");
  ASSERT_NE(doc, nullptr);
  const std::string hex = Fixture("encrypted.key");
  std::vector<ASUns8> key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    key.push_back(static_cast<ASUns8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(key.size(), 16u);
  CosDocSetCryptKey(doc, 2, key.data(), static_cast<ASInt32>(key.size()));
  std::istringstream lines(Fixture("encrypted.strings"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    unsigned n = 0;
    std::string name, value;
    fields >> n >> name;
    std::getline(fields, value);
    value.erase(0, 1);
    EXPECT_EQ(StringOf(Get(CosDocGetObjByID(doc, n), name.c_str())), value) << line;
    ++count;
  }
  EXPECT_GE(count, 3);
  ExpectWalk(doc, "encrypted");
}

}  // namespace
