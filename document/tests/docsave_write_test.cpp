/*
 * Exercises the save calls from end to end: full, incremental, copy, update-file and cancelled
 * saves, along with parameter checking and notifications. Each test opens a document from
 * generated bytes, saves it through a parameter record, and reads the outcome back through qpdf,
 * pdfinfo or a byte comparison. Many tests also ask which file the document is bound to afterwards
 * and whether it still counts as modified, because a save rebinds and cleans the document while a
 * copy does neither. Counting the files in the folder reveals leftover temporaries.
 */
#include <cstddef>
#include <filesystem>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "document/tests/docsave_env.h"
#include "support/files/as_files.h"

using namespace docsave_test;

// Callers state the size of the record they pass, and fields past it are not read, so these
// offsets are part of the interface. Moving a field would change what an existing size covers.
static_assert(offsetof(PDDocSaveParamsRec, objectOffsetData) == 80);
static_assert(offsetof(PDDocSaveParamsRec, xmpCompact) == 92);
static_assert(offsetof(PDDocSaveParamsRec, preSaveProc) == 104);
static_assert(sizeof(PDDocSaveParamsRec) == 128);
static_assert(offsetof(PDDocCopyToFileParamsRec, saveChanges) == 56);
static_assert(sizeof(PDDocCopyToFileParamsRec) == 64);
static_assert(sizeof(PDDocCompressionMarkerRec) == 16);

namespace {

// Counts the entries directly inside the folder without descending; tests compare the result with
// the files they made themselves, so one left-over temporary shows.
size_t FilesIn(const std::filesystem::path& dir) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Collects the notices in the order they arrive. It is global because the callbacks are plain
// functions, and it must be cleared before each save under test.
std::vector<int> gNotices;

void OnMetadata(PDDoc, void*) { gNotices.push_back(90); }
void OnWillSave(PDDoc, void*) { gNotices.push_back(32); }
void OnWillSaveEx(PDDoc, PDDocSaveParams, void*) { gNotices.push_back(56); }
// Adds two entries, the event number and then the code, so a save that sends the four notices
// leaves five numbers in the list.
void OnDidSave(PDDoc, ASErrorCode error, void*) {
  gNotices.push_back(33);
  gNotices.push_back(static_cast<int>(error));
}

}  // namespace

TEST_F(DocSaveTest, FullSaveToAPathWritesACheckedFileAndBindsTheDocument) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("out.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("out.pdf"), &report)) << report;
  // The source is a 1.4 file and the record asks for no version, which yields 1.6.
  EXPECT_EQ(Field(PdfInfo(File("out.pdf")), "PDF version"), "1.6");
  EXPECT_EQ(Field(PdfInfo(File("out.pdf")), "Title"), "changed");
  // The path name made here is a new object, so the test compares the files they refer to and not
  // the handles.
  EXPECT_TRUE(ASFileIsSamePath(PDDocGetFile(doc), Path("out.pdf"), ASGetDefaultFileSys()));
  EXPECT_FALSE(CosDocIsDirty(PDDocGetCosDoc(doc)));
  // The old file stays as it was.
  EXPECT_EQ(ReadBytes(File("in.pdf")), ClassicPdf());
}

TEST_F(DocSaveTest, HeaderVersionFollowsTheVersionRule) {
  struct Case {
    ASInt16 major, minor;
    int fileMinor;
    const char* expected;
  };
  // A request of 0.0 gives 1.6, 1.2 is raised to 1.3, 1.7 and 2.0 are lowered to 1.6, and 1.4 lies
  // between the limits and is kept.
  const Case cases[] = {{0, 0, 4, "1.6"}, {1, 2, 2, "1.3"}, {1, 7, 4, "1.6"}, {2, 0, 4, "1.6"},
                        {1, 4, 4, "1.4"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string in = "v" + std::to_string(n) + ".pdf";
    // The counter advances here, after both names have used it, so case 0 reads v0.pdf and writes
    // v0-out.pdf.
    const std::string out = "v" + std::to_string(n++) + "-out.pdf";
    PDDoc doc = OpenBytes(in, ClassicPdf(c.fileMinor));
    ASSERT_NE(doc, nullptr);
    PDDocSaveParamsRec rec = Params(kPDSaveFull, Path(out));
    rec.majorVersion = c.major;
    rec.minorVersion = c.minor;
    ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u) << c.major << "." << c.minor;
    EXPECT_EQ(Field(PdfInfo(File(out)), "PDF version"), c.expected) << c.major << "." << c.minor;
    EXPECT_TRUE(QpdfCheck(File(out)));
  }
}

TEST_F(DocSaveTest, BadRecordsAndVersionsAreRefusedBeforeWriting) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("out.pdf"));
  // Zero and the values just outside the accepted range are tried, which fixes both limits to the
  // byte.
  for (ASUns32 size : {0u, kPDDocSaveParamsMinSize - 1, kPDDocSaveParamsMaxSize + 1}) {
    rec.size = size;
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x40000003u) << size;
  }
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, nullptr); }), 0x40000003u);
  // The loop left an invalid size behind. A fresh record makes the negative version the one thing
  // wrong with it.
  rec = Params(kPDSaveFull, Path("out.pdf"));
  rec.majorVersion = -1;
  rec.minorVersion = 5;
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x40000003u);
  EXPECT_FALSE(std::filesystem::exists(File("out.pdf")));
  // A refusal must not rebind the document, so it still belongs to the file it was opened from.
  EXPECT_TRUE(ASFileIsSamePath(PDDocGetFile(doc), Path("in.pdf"), ASGetDefaultFileSys()));
}

TEST_F(DocSaveTest, ARecordCutAtTheOffsetDataReadsLaterFieldsAsZero) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  static int called = 0;
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("out.pdf"));
  // The size ends the record at byte 104, exactly where preSaveProc begins. The pointer is set but
  // lies outside the stated size, so it has to be treated as null.
  rec.size = offsetof(PDDocSaveParamsRec, preSaveProc);
  rec.preSaveProc = [](PDDoc, void*) { ++called; };
  rec.majorVersion = 1;
  rec.minorVersion = 4;
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_EQ(called, 0);
  // The version fields lie within the shortened record and still count: the default would have
  // been 1.6.
  EXPECT_EQ(Field(PdfInfo(File("out.pdf")), "PDF version"), "1.4");
  // With the full size the same pointer is honoured, which shows that the size alone had hidden
  // it. The document is bound to out.pdf by now and is saved from there.
  rec.size = sizeof rec;
  rec.newPath = Path("out2.pdf");
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_EQ(called, 1);
}

TEST_F(DocSaveTest, FullSaveOverItsOwnFileLeavesNoTemporaryFile) {
  PDDoc doc = OpenBytes("own.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  // One entry means the folder holds own.pdf and nothing that was used to build it.
  EXPECT_EQ(FilesIn(dir_.path()), 1u);
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("own.pdf"), &report)) << report;
  EXPECT_EQ(Field(PdfInfo(File("own.pdf")), "Title"), "changed");
  // The document reads from the new file: a second save works from it.
  Touch(doc, "again");
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_EQ(Field(PdfInfo(File("own.pdf")), "Title"), "again");
  EXPECT_EQ(FilesIn(dir_.path()), 1u);
}

TEST_F(DocSaveTest, IncrementalSavesKeepTheOldFileAsPrefix) {
  const std::string original = ClassicPdf();
  {
    PDDoc doc = OpenBytes("inplace.pdf", original);
    ASSERT_NE(doc, nullptr);
    Touch(doc);
    PDDocSaveParamsRec rec = Params(kPDSaveIncremental, nullptr);
    ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
    const std::string bytes = ReadBytes(File("inplace.pdf"));
    EXPECT_GT(bytes.size(), original.size());
    // Offsets in the old cross-reference section stay valid only while the bytes before the update
    // are unchanged.
    EXPECT_EQ(bytes.compare(0, original.size(), original), 0);
    std::string report;
    EXPECT_TRUE(QpdfCheck(File("inplace.pdf"), &report)) << report;
    EXPECT_EQ(Field(PdfInfo(File("inplace.pdf")), "Title"), "changed");
  }
  {
    PDDoc doc = OpenBytes("source.pdf", original);
    ASSERT_NE(doc, nullptr);
    Touch(doc);
    // With a path, the new file receives the old bytes and then the update, while the source stays
    // as it was. Unlike a copy, this save binds the document to the new file.
    PDDocSaveParamsRec rec = Params(kPDSaveIncremental, Path("appended.pdf"));
    ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
    const std::string bytes = ReadBytes(File("appended.pdf"));
    EXPECT_GT(bytes.size(), original.size());
    EXPECT_EQ(bytes.compare(0, original.size(), original), 0);
    EXPECT_EQ(ReadBytes(File("source.pdf")), original);
    std::string report;
    EXPECT_TRUE(QpdfCheck(File("appended.pdf"), &report)) << report;
    EXPECT_EQ(Field(PdfInfo(File("appended.pdf")), "Title"), "changed");
    EXPECT_TRUE(ASFileIsSamePath(PDDocGetFile(doc), Path("appended.pdf"), ASGetDefaultFileSys()));
  }
}

TEST_F(DocSaveTest, CopiesLeaveTheDocumentBoundAndModified) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveFull | kPDSaveCopy, Path("copy.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_TRUE(QpdfCheck(File("copy.pdf")));
  EXPECT_EQ(Field(PdfInfo(File("copy.pdf")), "Title"), "changed");
  EXPECT_TRUE(ASFileIsSamePath(PDDocGetFile(doc), Path("in.pdf"), ASGetDefaultFileSys()));
  // The changes have not reached the document's own file, so it must still count as modified.
  EXPECT_TRUE(CosDocIsDirty(PDDocGetCosDoc(doc)));
  EXPECT_EQ(ReadBytes(File("in.pdf")), ClassicPdf());
  // Onto its own path a copy is refused and the file stays.
  rec.newPath = Path("in.pdf");
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x4003000Eu);
  EXPECT_EQ(ReadBytes(File("in.pdf")), ClassicPdf());
  // The two files are in.pdf and copy.pdf; the refused attempt added nothing.
  EXPECT_EQ(FilesIn(dir_.path()), 2u);
}

TEST_F(DocSaveTest, ACopyOfAnUnmodifiedFileKeepingTheDateIsByteIdentical) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  // The document was not touched, and keeping the date avoids a new ModDate, so there is nothing
  // to write beyond the original bytes.
  PDDocSaveParamsRec rec = Params(kPDSaveCopy | kPDSaveKeepModDate, Path("same.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_EQ(ReadBytes(File("same.pdf")), ClassicPdf());
}

TEST_F(DocSaveTest, ACopyOfACrossReferenceStreamFileAppendsAnUpdate) {
  WriteBytes(File("classic.pdf"), ClassicPdf());
  // Object streams need a cross-reference stream to locate their contents, so generating them
  // turns the classic file into the kind wanted here.
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--object-streams=generate", File("classic.pdf"),
                                      File("xref.pdf")},
                                     "", nullptr),
            0);
  const std::string original = ReadBytes(File("xref.pdf"));
  PDDoc doc = nullptr;
  // qpdf has already written the file, so it is opened directly instead of through OpenBytes.
  // Adding it to the list lets tear-down close it.
  ASSERT_EQ(RaisedBy([&] { doc = PDDocOpen(Path("xref.pdf"), nullptr, nullptr, nullptr, 0); }), 0u);
  open_.push_back(doc);
  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveCopy | kPDSaveKeepModDate, Path("xcopy.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  const std::string bytes = ReadBytes(File("xcopy.pdf"));
  EXPECT_GT(bytes.size(), original.size());
  // Neither the full nor the incremental flag was given, yet the copy consists of the original
  // followed by an update.
  EXPECT_EQ(bytes.compare(0, original.size(), original), 0);
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("xcopy.pdf"), &report)) << report;
  EXPECT_EQ(Field(PdfInfo(File("xcopy.pdf")), "Title"), "changed");
  EXPECT_TRUE(ASFileIsSamePath(PDDocGetFile(doc), Path("xref.pdf"), ASGetDefaultFileSys()));
}

TEST_F(DocSaveTest, AnUpdateFileIsWrittenApartAndApplies) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  Touch(doc, "updated");
  PDDocSaveParamsRec rec = Params(kPDSaveIncremental, Path("update.bin"));
  // This flag changes what the incremental save produces: the changes go into a file of their own,
  // without the original in front of them.
  rec.compressionFlags = kPDSaveUpdateFile;
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_EQ(ReadBytes(File("in.pdf")), ClassicPdf());
  const std::string update = ReadBytes(File("update.bin"));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
  // it does not accept the marker elsewhere.
  EXPECT_EQ(update.rfind("%PDFUpdate-1.6", 0), 0u) << update.substr(0, 20);

  // A second document is opened from the unchanged file, so a title of "updated" can come from
  // nowhere but the update.
  PDDoc fresh = nullptr;
  ASSERT_EQ(RaisedBy([&] { fresh = PDDocOpen(Path("in.pdf"), nullptr, nullptr, nullptr, 0); }), 0u);
  open_.push_back(fresh);
  ASFile file = nullptr;
  ASSERT_EQ(ASFileSysOpenFile64(nullptr, Path("update.bin"), kASFileModeRead, &file), 0u);
  ASBool applied = 0;
  EXPECT_EQ(RaisedBy([&] { applied = CosDocApplyUpdateFile(PDDocGetCosDoc(fresh), file); }), 0u);
  ASFileClose(file);
  EXPECT_TRUE(applied);
  CosObj title = CosDictGet(CosDocGetInfoDict(PDDocGetCosDoc(fresh)), ASAtomFromString("Title"));
  EXPECT_EQ(metadata_test::StringOf(title), "updated");
}

TEST_F(DocSaveTest, NotificationsGoOutInOrderAndAFailureIsReportedThenRaised) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  // The fixture's address serves as the client, so one call at the end can remove these four
  // registrations together.
  ASSERT_EQ(RaisedBy([&] {
              Notify_RegisterProc(90, this, NotifyProcOf(OnMetadata), nullptr);
              Notify_RegisterProc(32, this, NotifyProcOf(OnWillSave), nullptr);
              Notify_RegisterProc(56, this, NotifyProcOf(OnWillSaveEx), nullptr);
              Notify_RegisterProc(33, this, NotifyProcOf(OnDidSave), nullptr);
            }),
            0u);
  gNotices.clear();
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("out.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  // Three notices precede the writing, then the did-save event 33 arrives with its code 0.
  EXPECT_EQ(gNotices, (std::vector<int>{90, 32, 56, 33, 0}));

  // A folder that does not exist: the did-save notice carries the code that is then raised.
  gNotices.clear();
  rec = Params(kPDSaveFull, Path("missing/out.pdf"));
  // The exact code is not fixed here. What matters is that it is not zero and equals the one in
  // the notice.
  const ASErrorCode code = RaisedBy([&] { PDDocSaveWithParams(doc, &rec); });
  EXPECT_NE(code, 0u);
  // The full count shows that the notices sent before the save go out for a failing save as well.
  ASSERT_EQ(gNotices.size(), 5u);
  EXPECT_EQ(gNotices[3], 33);
  EXPECT_EQ(static_cast<ASErrorCode>(gNotices[4]), code);
  Notify_UnregisterClient(this);
}

TEST_F(DocSaveTest, CopyToFileCopiesTheBytesAndChecksItsRecord) {
  PDDoc doc = OpenBytes("in.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  // This call has its own record type, and both the size and the file system must be filled in;
  // the two refusals below each spoil one of them.
  PDDocCopyToFileParamsRec rec{};
  rec.size = sizeof rec;
  rec.newPath = Path("bytes.pdf");
  rec.fileSys = ASGetDefaultFileSys();
  ASSERT_EQ(RaisedBy([&] { PDDocCopyToFile(doc, &rec); }), 0u);
  EXPECT_EQ(ReadBytes(File("bytes.pdf")), ClassicPdf());
  rec.size = kPDDocCopyToFileMinSize - 1;
  EXPECT_EQ(RaisedBy([&] { PDDocCopyToFile(doc, &rec); }), 0x40000003u);
  // The valid size is restored so that the missing file system is the sole reason for the next
  // refusal.
  rec.size = sizeof rec;
  rec.fileSys = nullptr;
  EXPECT_EQ(RaisedBy([&] { PDDocCopyToFile(doc, &rec); }), 0x40000003u);
  rec.fileSys = ASGetDefaultFileSys();
  rec.newPath = Path("in.pdf");
  // Copying onto the document's own file is refused with a different code from the one a copying
  // save gives, and the file keeps its bytes.
  EXPECT_EQ(RaisedBy([&] { PDDocCopyToFile(doc, &rec); }), 0x20030013u);
  EXPECT_EQ(ReadBytes(File("in.pdf")), ClassicPdf());
}

TEST_F(DocSaveTest, ACancelledSaveOverItsOwnFileKeepsTheOldFile) {
  PDDoc doc = OpenBytes("own.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, nullptr);
  // The callback asks to cancel whenever it is called, so the save stops at its first query.
  rec.cancelProc = [](void*) -> ASBool { return 1; };
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x40030041u);
  EXPECT_EQ(ReadBytes(File("own.pdf")), ClassicPdf());
  EXPECT_EQ(FilesIn(dir_.path()), 1u);
  // A cancelled save must not mark the document clean, or the pending title change would no longer
  // be recognised as unsaved.
  EXPECT_TRUE(CosDocIsDirty(PDDocGetCosDoc(doc)));
  // The document still reads from its file and saves once the cancel is gone.
  rec.cancelProc = nullptr;
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_EQ(Field(PdfInfo(File("own.pdf")), "Title"), "changed");
  EXPECT_TRUE(QpdfCheck(File("own.pdf")));
  EXPECT_EQ(FilesIn(dir_.path()), 1u);
}

TEST_F(DocSaveTest, ACancelledIncrementalSaveCutsTheFileBack) {
  PDDoc doc = OpenBytes("inplace.pdf", ClassicPdf());
  ASSERT_NE(doc, nullptr);
  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveIncremental, nullptr);
  rec.cancelProc = [](void*) -> ASBool { return 1; };
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x40030041u);
  // The update goes into the document's own file, so comparing the whole content catches a partly
  // written update left at its end.
  EXPECT_EQ(ReadBytes(File("inplace.pdf")), ClassicPdf());
  rec.cancelProc = nullptr;
  // This save succeeds only if the cancelled attempt left both the file and the document in a
  // usable state.
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_TRUE(QpdfCheck(File("inplace.pdf")));
}

// A stream read before a full save to another file reads the same bytes afterwards: the document
// now reads from the new file and the old one is closed.
TEST_F(DocSaveTest, StreamsReadBeforeAFullSaveReadTheSameBytesAfterIt) {
  const std::string data = "0 0 m 100 100 l S % a line";
  const std::string pdf = BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>",
       "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"});
  // The save is run plainly and with garbage collection. The flag value goes into the file names,
  // so the two rounds do not touch one another's files.
  for (const ASUns32 flags : {ASUns32{kPDSaveFull}, ASUns32{kPDSaveFull | kPDSaveCollectGarbage}}) {
    const std::string in = "s" + std::to_string(flags) + ".pdf";
    PDDoc doc = OpenBytes(in, pdf);
    ASSERT_NE(doc, nullptr);
    CosDoc cos = PDDocGetCosDoc(doc);
    // The handle is obtained once and used on both sides of the save, so it has to stay valid when
    // the document moves to the new file.
    const CosObj stream = CosDocGetObjByID(cos, 4);
    // The 26 bytes of data fit well within 64, and the zeroed rest ends the string for the
    // comparison.
    char before[64] = {};
    ASSERT_EQ(RaisedBy([&] { CosStreamReadIntoBuffer(stream, before, sizeof before); }), 0u);
    ASSERT_EQ(std::string(before), data);
    PDDocSaveParamsRec rec = Params(flags, Path("out-" + in));
    ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
    // Overwrite the old file so that reading it by mistake shows.
    WriteBytes(File(in), std::string(pdf.size(), 'x'));
    char after[64] = {};
    // Reading through the old file would now give x characters, and using the old position in the
    // new file could give the wrong bytes; either would fail the comparison.
    ASSERT_EQ(RaisedBy([&] { CosStreamReadIntoBuffer(stream, after, sizeof after); }), 0u);
    EXPECT_EQ(std::string(after), data) << flags;
  }
}
