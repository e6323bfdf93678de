/*
 * Pins down the rules that steer a save: fixed identifiers and dates in deterministic mode, the
 * handling of append-only signatures, progress reports while copying, the mapping of write errors,
 * and the permissions needed to write in place. Most tests open a generated file, change its
 * title, save with particular flags and then compare the raised code and the bytes on disk. The
 * copying and error-mapping tests call the lower-level functions directly. Exact error codes are
 * part of what is checked.
 */
#include <cstdlib>
#include <ctime>

#include "document/pd_perm.h"
#include "document/tests/docsave_env.h"

using namespace docsave_test;

namespace {

// Runs the fixture in deterministic mode with the time zone set to UTC, so that the dates written
// do not depend on the machine. The zone is set before the base class starts and restored after it
// has ended.
class DocSaveDeterministicTest : public DocSaveTest {
 protected:
  DocSaveDeterministicTest() : DocSaveTest(1) {}
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned. A separate
    // flag remembers whether the variable existed, since an empty TZ does not mean the same as an
    // unset one.
    savedTZ_ = tz ? tz : "";
    hadTZ_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library caches the zone, so it has to be told to read the variable again.
    tzset();
    DocSaveTest::SetUp();
  }
  void TearDown() override {
    DocSaveTest::TearDown();
    if (hadTZ_)
      setenv("TZ", savedTZ_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string savedTZ_;
  bool hadTZ_ = false;
};

// A file whose cross-reference offset is wrong, so that opening it rebuilds it, with SigFlags.
std::string SignedPdf(int sigFlags) {
  std::string bytes = BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /SigFlags " +
          std::to_string(sigFlags) + " >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
  });
  // "startxref" and its newline take 10 characters, so the cut falls just before the offset. The
  // new value 9 points at the comment line after the 9-byte "%PDF-1.x" header line, where no
  // cross-reference table starts.
  const size_t at = bytes.rfind("startxref\n") + 10;
  return bytes.substr(0, at) + "9\n%%EOF\n";
}

}  // namespace

TEST_F(DocSaveDeterministicTest, IdentifiersAndDatesAreFixed) {
  // No CreationDate in the Info dictionary: it gets the save's instant too.
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("out.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  std::string json;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--json", "--json-key=qpdf", File("out.pdf")}, "",
                                     &json),
            0);
  // qpdf's JSON writes binary strings as "b:" and hex digits. The first half of the ID is the
  // source file's and stays; the second half is replaced by the fixed value.
  EXPECT_NE(json.find("\"b:00112233445566778899aabbccddeeff\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"b:11111111111111111111111111111111\""), std::string::npos) << json;
  const std::string info = PdfInfo(File("out.pdf"), {"-rawdates"});
  EXPECT_EQ(Field(info, "ModDate"), "D:19990101090101Z") << info;
  EXPECT_EQ(Field(info, "CreationDate"), "D:19990101090101Z") << info;
}

TEST_F(DocSaveDeterministicTest, KeepingTheModificationDateLeavesItAlone) {
  PDDoc doc = OpenBytes("in.pdf", BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
  }));
  ASSERT_NE(doc, nullptr);
  const char* date = "D:20200202020202Z";
  // 17 is the length of the date string: "D:", 14 digits and "Z".
  ASSERT_EQ(RaisedBy([&] { PDDocSetInfo(doc, "ModDate", date, 17); }), 0u);
  PDDocSaveParamsRec rec = Params(kPDSaveFull | kPDSaveKeepModDate, Path("out.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  const std::string info = PdfInfo(File("out.pdf"), {"-rawdates"});
  EXPECT_EQ(Field(info, "ModDate"), date) << info;
  // The flag protects ModDate alone; the absent CreationDate is still filled in.
  EXPECT_EQ(Field(info, "CreationDate"), "D:19990101090101Z") << info;
}

TEST_F(DocSaveTest, AppendOnlySignaturesOfARebuiltFileRefuseAnUpdate) {
  // SigFlags 3 sets bit 1, signatures exist, and bit 2, append only. SigFlags 1 further down sets
  // just the first.
  const std::string signedBytes = SignedPdf(3);
  PDDoc doc = OpenBytes("signed.pdf", signedBytes, true);
  ASSERT_NE(doc, nullptr);
  // The rest of the test depends on the rebuild, so a file that opened normally would prove
  // nothing.
  ASSERT_TRUE(CosDocWasRebuilt(PDDocGetCosDoc(doc)));
  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveIncremental, nullptr);
  // The bytes are compared as well as the code: a refused update must leave the signed file
  // untouched.
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x4001001Au);
  EXPECT_EQ(ReadBytes(File("signed.pdf")), signedBytes);

  // Without append-only signatures the same request is written in full.
  const std::string plainBytes = SignedPdf(1);
  PDDoc plain = OpenBytes("plain.pdf", plainBytes, true);
  ASSERT_NE(plain, nullptr);
  Touch(plain);
  // The record carries no path, so the same one can be used here and writes to plain.pdf.
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(plain, &rec); }), 0u);
  const std::string written = ReadBytes(File("plain.pdf"));
  // An appended update would begin with the old bytes; a difference within that range shows that
  // the file was rewritten.
  EXPECT_NE(written.compare(0, plainBytes.size(), plainBytes), 0);
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("plain.pdf"), &report)) << report;
}

// Append-only signatures survive only in the bytes they sign: a linearized save keeps them by
// appending to a copy (or copying an unchanged file), and reports that the file it wrote is not
// linearized instead of success.
TEST_F(DocSaveTest, LinearizedSavesOfSignedDocumentsKeepTheBytesAndSaySo) {
  // This file has a correct cross-reference table, so opening it needs no rebuild, and appending
  // to it is possible.
  const std::string signedBytes = BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
  });
  struct Case {
    ASUns32 flags;
    bool changed;
  };
  // The first case saves a changed document under a new name; the second copies an unmodified one
  // and keeps its date, which leaves nothing to append.
  for (const Case& c : {Case{kPDSaveFull, true}, Case{kPDSaveCopy | kPDSaveKeepModDate, false}}) {
    SCOPED_TRACE(c.flags);
    const std::string name = c.changed ? "changed" : "unchanged";
    PDDoc doc = OpenBytes(name + ".pdf", signedBytes);
    ASSERT_NE(doc, nullptr);
    if (c.changed) Touch(doc);
    PDDocSaveParamsRec rec = Params(c.flags | kPDSaveLinearized, Path(name + "-lin.pdf"));
    // The error is raised although the output is complete, so callers cannot take this code to
    // mean that no file was written. The checks below read that file.
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), kPDErrNotLinearized);
    const std::string written = ReadBytes(File(name + "-lin.pdf"));
    EXPECT_EQ(written.compare(0, signedBytes.size(), signedBytes), 0);
    // Together with the prefix check this means an exact copy when nothing changed, and old bytes
    // plus an update otherwise.
    EXPECT_EQ(written.size() > signedBytes.size(), c.changed);
    std::string report;
    EXPECT_TRUE(QpdfCheck(File(name + "-lin.pdf"), &report)) << report;
    EXPECT_NE(report.find("File is not linearized"), std::string::npos) << report;
  }
}

TEST_F(DocSaveTest, CopyingAMegabyteReportsProgressAndLessDoesNot) {
  struct Case {
    size_t size;
    bool reported;
  };
  // The limit is tested on both sides: 0x100000 is 1,048,576 bytes and reports, 0xFFFFF is one
  // byte less and does not.
  for (const Case& c : {Case{0x100000, true}, Case{0xFFFFF, false}}) {
    std::string bytes = ClassicPdf();
    // Spaces pad the file to the exact size. It is copied as plain bytes and not opened as a
    // document, so the padding after the end marker does not matter.
    bytes.resize(c.size, ' ');
    WriteBytes(File("big.pdf"), bytes);
    ASFile source = nullptr, target = nullptr;
    ASSERT_EQ(ASFileSysOpenFile64(nullptr, Path("big.pdf"), kASFileModeRead, &source), 0u);
    ASSERT_EQ(ASFileSysOpenFile64(nullptr, Path("copy.pdf"),
                                  kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &target),
              0u);
    static int begun = 0;
    // The callback captures nothing so that it converts to a function pointer, hence the static
    // counter. Its initializer runs once, so the second round needs this reset.
    begun = 0;
    ASProgressMonitorRec procs{};
    procs.size = sizeof procs;
    procs.beginOperation = [](void*) { ++begun; };
    ASProgressMonitorC monitor(&procs, nullptr, nullptr, nullptr, 0x4000000A);
    EXPECT_EQ(RaisedBy([&] { PDCopyFileData(source, target, 0, &monitor); }), 0u);
    ASFileClose(source);
    ASFileClose(target);
    EXPECT_EQ(begun > 0, c.reported) << c.size;
    // The second round writes one byte less over the first round's copy, so this also fails if the
    // longer file's last byte stays.
    EXPECT_EQ(ReadBytes(File("copy.pdf")), bytes);
  }
}

TEST_F(DocSaveTest, WriteErrorsAreMappedForTheCaller) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  struct Case {
    ASErrorCode raised;
    ASBool toFile;
    ASErrorCode expected;
  };
  // Both listed write codes change when the target is a file, and the top digit is kept:
  // 0x30010024 becomes 0x30030041. With toFile 0 the same code passes through, as does 0x40000003,
  // which is not a write code in this table.
  const Case cases[] = {
      {0x40010016, 1, 0x40030039}, {0x40010024, 1, 0x40030041}, {0x30010024, 1, 0x30030041},
      {0x30010024, 0, 0x30010024}, {0x40000003, 1, 0x40000003},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PDDocMapWriteError(cos, c.raised, c.toFile), c.expected) << std::hex << c.raised;
}

TEST_F(DocSaveTest, ASaveInPlaceNeedsAnyModifyingPermission) {
  PDDoc doc = OpenBytes("perm.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  Touch(doc);
  // Presets a refusal for types 1 to 9, so no encrypted file is needed. The title was changed
  // beforehand, which leaves the save as the step that meets the refusals.
  for (ASInt32 type = 1; type <= 9; ++type) PermCacheSet(doc, type, kPermOpAny, 0);
  PDDocSaveParamsRec rec = Params(0, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x40030028u);
  EXPECT_EQ(ReadBytes(File("perm.pdf")), ClassicPdf());
  // Filling in form fields is a change too: granting it alone lets the document be written back.
  PermCacheSet(doc, 7, 12, 1);
  // The document is still modified after the refused attempt, so the same record now writes the
  // new title.
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_TRUE(QpdfCheck(File("perm.pdf")));
  EXPECT_EQ(Field(PdfInfo(File("perm.pdf")), "Title"), "changed");
}
