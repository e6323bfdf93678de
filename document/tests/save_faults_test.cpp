// Saves through a file system that fails on purpose: a write, the flush to the medium, the open
// of the new file or a rename fails at a chosen call. The old file must come back byte for byte,
// nothing may be left behind, and the document must still save once the fault is gone.
#include <filesystem>
#include <set>

#include "document/tests/docsave_env.h"

using namespace docsave_test;

namespace {

// Which call of each kind fails (0: none), and how many were made.
struct Faults {
  int writeAt = 0;
  int flushAt = 0;
  int openAt = 0;
  int renameAt = 0;
  int writes = 0;
  int flushes = 0;
  int opens = 0;
  int renames = 0;
};
Faults gFaults;
ASFileSysProcs gFaultyFs;
ASFileSys gHost = nullptr;

constexpr ASErrorCode kInjected = 0x400A0006;

bool Hit(int& count, int at) { return ++count == at; }

ASUns32 FaultyWrite(const void* buf, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* err) {
  if (Hit(gFaults.writes, gFaults.writeAt)) {
    *err = kInjected;
    return 0;
  }
  return gHost->write(buf, size, count, f, err);
}
ASErrorCode FaultyHardFlush(ASMDFile f) {
  if (Hit(gFaults.flushes, gFaults.flushAt)) return kInjected;
  return gHost->hardFlush ? gHost->hardFlush(f) : 0;
}
ASErrorCode FaultyOpen(ASPathName path, ASUns16 mode, ASMDFile* out) {
  if (Hit(gFaults.opens, gFaults.openAt)) return kInjected;
  return gHost->open ? gHost->open(path, mode, out) : kASErrNotImplemented;
}
ASErrorCode FaultyOpen64(ASPathName path, ASUns16 mode, ASMDFile* out) {
  if (Hit(gFaults.opens, gFaults.openAt)) return kInjected;
  return gHost->open64 ? gHost->open64(path, mode, out) : kASErrNotImplemented;
}
ASErrorCode FaultyRename(ASMDFile* f, ASPathName from, ASPathName to) {
  if (Hit(gFaults.renames, gFaults.renameAt)) return kInjected;
  return gHost->rename(f, from, to);
}

// A file with enough objects that a full save takes many writes.
std::string BiggerPdf() {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"};
  for (int i = 0; i < 600; ++i)
    objects.push_back("<< /Index " + std::to_string(i) + " /Text (" + std::string(300, 'x') +
                      ") >>");
  return BuildPdf(objects);
}

std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    out.insert(entry.path().filename().string());
  return out;
}

class SaveFaultsTest : public DocSaveTest {
 protected:
  void SetUp() override {
    DocSaveTest::SetUp();
    gHost = ASGetDefaultFileSys();
    gFaultyFs = *gHost;
    gFaultyFs.size = sizeof gFaultyFs;  // the flush to the medium sits past the host's table
    gFaultyFs.write = FaultyWrite;
    gFaultyFs.hardFlush = FaultyHardFlush;
    gFaultyFs.open = FaultyOpen;
    gFaultyFs.open64 = FaultyOpen64;
    gFaultyFs.rename = FaultyRename;
    gFaults = Faults{};
  }

  // Opens bytes written under dir/name through the faulty file system and changes its title.
  PDDoc OpenTouched(const std::string& dir, const std::string& bytes) {
    std::filesystem::create_directory(File(dir));
    WriteBytes(File(dir) / "doc.pdf", bytes);
    const std::string full = (File(dir) / "doc.pdf").string();
    ASPathName path =
        ASFileSysCreatePathName(&gFaultyFs, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, &gFaultyFs, nullptr, nullptr, 0); }), 0u);
    if (doc) {
      open_.push_back(doc);
      Touch(doc);
    }
    return doc;
  }
  // Saves with the faults armed; answers the raised code with every fault disarmed again.
  ASErrorCode SaveWith(PDDoc doc, ASUns32 flags, const Faults& faults) {
    gFaults = faults;
    PDDocSaveParamsRec rec = Params(flags, nullptr);
    const ASErrorCode code = RaisedBy([&] { PDDocSaveWithParams(doc, &rec); });
    gFaults = Faults{};
    return code;
  }
  // After a failure: the old bytes, no other file, and a clean save that works.
  void ExpectRecovered(PDDoc doc, const std::string& dir, const std::string& bytes, ASUns32 flags) {
    EXPECT_TRUE(ReadBytes(File(dir) / "doc.pdf") == bytes) << "the old file changed";
    EXPECT_EQ(Names(File(dir)), std::set<std::string>{"doc.pdf"});
    ASSERT_EQ(SaveWith(doc, flags, Faults{}), 0u);
    std::string check;
    EXPECT_TRUE(QpdfCheck(File(dir) / "doc.pdf", &check)) << check;
    EXPECT_EQ(Field(PdfInfo(File(dir) / "doc.pdf"), "Title"), "changed");
    EXPECT_EQ(Names(File(dir)), std::set<std::string>{"doc.pdf"});
  }
};

TEST_F(SaveFaultsTest, AFullSaveOverItsOwnFileFailingAtAnyWriteKeepsTheOldFile) {
  // Counted on a save with nothing failing; the count survives the reset of SaveWith.
  gFaults = Faults{};
  PDDoc counted = OpenTouched("count", BiggerPdf());
  ASSERT_NE(counted, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(counted, &rec); }), 0u);
  const int writes = gFaults.writes;
  ASSERT_GT(writes, 2);

  for (int at : std::set<int>{1, writes / 2, writes}) {
    SCOPED_TRACE(at);
    const std::string dir = "write" + std::to_string(at);
    PDDoc doc = OpenTouched(dir, BiggerPdf());
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(SaveWith(doc, kPDSaveFull, Faults{.writeAt = at}), 0u);
    ExpectRecovered(doc, dir, BiggerPdf(), kPDSaveFull);
  }
}

// The flush comes after the document was committed to the new bytes: the save reports that it
// wrote the file but failed after, and the document reads the file it wrote.
TEST_F(SaveFaultsTest, AFailedFlushToTheMediumIsReportedAndTheDocumentReadsTheNewFile) {
  for (ASUns32 flags : {kPDSaveFull, kPDSaveIncremental}) {
    SCOPED_TRACE(flags);
    const std::string dir = "flush" + std::to_string(flags);
    PDDoc doc = OpenTouched(dir, BiggerPdf());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(SaveWith(doc, flags, Faults{.flushAt = 1}), 0x40030039u);
    EXPECT_EQ(Names(File(dir)), std::set<std::string>{"doc.pdf"});
    EXPECT_TRUE(QpdfCheck(File(dir) / "doc.pdf"));
    EXPECT_EQ(Field(PdfInfo(File(dir) / "doc.pdf"), "Title"), "changed");
    Touch(doc, "again");
    ASSERT_EQ(SaveWith(doc, kPDSaveIncremental, Faults{}), 0u);
    EXPECT_TRUE(QpdfCheck(File(dir) / "doc.pdf"));
    EXPECT_EQ(Field(PdfInfo(File(dir) / "doc.pdf"), "Title"), "again");
  }
}

TEST_F(SaveFaultsTest, AFullSaveThatCannotOpenAFilePutsTheOldOneBack) {
  // The first open makes the document's own file writable, the second creates the new one.
  const std::pair<int, ASErrorCode> cases[] = {{1, 0x4003000D}, {2, kInjected}};
  for (const auto& [at, expected] : cases) {
    SCOPED_TRACE(at);
    const std::string dir = "open" + std::to_string(at);
    PDDoc doc = OpenTouched(dir, BiggerPdf());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(SaveWith(doc, kPDSaveFull, Faults{.openAt = at}), expected);
    ExpectRecovered(doc, dir, BiggerPdf(), kPDSaveFull);
  }
}

TEST_F(SaveFaultsTest, AnUpdateInPlaceFailingAtAnyWriteIsCutBack) {
  gFaults = Faults{};
  PDDoc counted = OpenTouched("count", BiggerPdf());
  ASSERT_NE(counted, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveIncremental, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(counted, &rec); }), 0u);
  const int writes = gFaults.writes;
  ASSERT_GT(writes, 0);

  for (int at : std::set<int>{1, (writes + 1) / 2, writes}) {
    SCOPED_TRACE(at);
    const std::string dir = "append" + std::to_string(at);
    PDDoc doc = OpenTouched(dir, BiggerPdf());
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(SaveWith(doc, kPDSaveIncremental, Faults{.writeAt = at}), 0u);
    ExpectRecovered(doc, dir, BiggerPdf(), kPDSaveIncremental);
  }
}

TEST_F(SaveFaultsTest, AFailedRenameBackIsReportedAsUnrecoverable) {
  PDDoc doc = OpenTouched("renameback", BiggerPdf());
  ASSERT_NE(doc, nullptr);
  // The first rename moves the old file aside; the write fails; putting it back fails too.
  EXPECT_EQ(SaveWith(doc, kPDSaveFull, Faults{.writeAt = 1, .renameAt = 2}), 0x40030010u);
  // The old bytes still exist under the name they were moved to.
  bool found = false;
  for (const std::string& name : Names(File("renameback")))
    found = found || ReadBytes(File("renameback") / name) == BiggerPdf();
  EXPECT_TRUE(found);
}

}  // namespace
