// The document save sequence: full saves to a file, updates appended to the document's own file
// and committed into it, refusals, failures of a file system that fails on demand, and the
// parameter record.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <sstream>

#include "cos/cos_save.h"
#include "cos/tests/cos_save_env.h"

namespace {

// The default file system whose writes stop after a budget of bytes and whose reads fail at or
// past an offset, on demand.
struct FailingFileSys {
  // The static table is built once, on the first call, as a copy of the default one with write and
  // read replaced. Opening, closing and seeking stay the default ones, so a handle opened through
  // it can be passed straight to the base procedures below.
  static ASFileSys Get() {
    static ASFileSysProcs procs = [] {
      ASFileSysProcs copy = *ASGetDefaultFileSys();
      copy.write = Write;
      copy.read = Read;
      return copy;
    }();
    return &procs;
  }
  // A negative budget means no limit. Otherwise each write that fits lowers it, and the first one
  // that does not fit is cut short. With a budget of 5000, a write of 4096 bytes leaves 904, and
  // the next one of 4096 puts 904 bytes in the file and reports a full disk.
  static ASUns32 Write(const void* buffer, ASUns32 size, ASUns32 count, ASMDFile f,
                       ASErrorCode* error) {
    const ASFileSys base = ASGetDefaultFileSys();
    // One factor is widened before the multiplication, so a large size times count cannot wrap in
    // 32 bits and slip under the budget.
    const ASInt64 want = static_cast<ASInt64>(size) * count;
    if (writeBudget < 0 || want <= writeBudget) {
      if (writeBudget >= 0) writeBudget -= want;
      return base->write(buffer, size, count, f, error);
    }
    // Part of the bytes reach the file, then the disk is full.
    const ASUns32 written = base->write(buffer, 1, static_cast<ASUns32>(writeBudget), f, error);
    // The budget stays at zero, not below, so later writes that carry bytes fail too until a test
    // sets it back to -1.
    writeBudget = 0;
    *error = kASErrFileDiskFull;
    // The caller counts items, not bytes: 10 bytes written of 4-byte items are reported as 2.
    return written / (size ? size : 1);
  }
  // Only the position where a read starts is checked. A read that starts below the limit passes
  // through whole, even when it runs across it.
  static ASUns32 Read(void* buffer, ASUns32 size, ASUns32 count, ASMDFile f, ASErrorCode* error) {
    const ASFileSys base = ASGetDefaultFileSys();
    if (readLimit >= 0) {
      // The position is asked of the default file system because the handle is one of its own.
      ASFilePos64 at = 0;
      base->getPos64(f, &at);
      if (at >= readLimit) {
        *error = kASErrFileIO;
        // No items and an error code: the buffer is left untouched.
        return 0;
      }
    }
    return base->read(buffer, size, count, f, error);
  }
  // -1 switches the limit off. Both limits are static and so apply to every file opened through
  // this file system; tear-down resets them so that one test cannot disturb the next.
  static inline ASInt64 writeBudget = -1;
  static inline ASInt64 readLimit = -1;
};

// A temporary file of the default file system holding bytes, open through a file system.
class TempFile {
 public:
  // The contents are written through the default file system and the file is then opened again
  // through fs, so failures set up for fs cannot damage the starting bytes. When either open
  // fails, file() is null.
  TempFile(const std::string& bytes, ASFileSys fs, ASUns16 mode) {
    path_ = ASFileSysGetTempPathName(nullptr, nullptr);
    ASFile writer = nullptr;
    const ASUns16 create = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
    if (ASFileSysOpenFile64(nullptr, path_, create, &writer) != 0) return;
    if (!bytes.empty()) ASFileWrite(writer, bytes.data(), static_cast<ASInt32>(bytes.size()));
    ASFileClose(writer);
    // The file exists by now, so the create bit is taken out of the mode for this second open.
    if (ASFileSysOpenFile64(fs, path_, static_cast<ASUns16>(mode & ~kASFileModeCreate), &file_) !=
        0)
      file_ = nullptr;
  }
  // The handle is closed before the file is removed, and the path is released last because the
  // removal still needs it.
  ~TempFile() {
    if (file_) ASFileClose(file_);
    ASFileSysRemoveFile(nullptr, path_);
    ASFileSysReleasePathName(nullptr, path_);
  }
  // A copy would close the same handle and remove the same file a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ASFile file() const { return file_; }
  // Everything in the file, read through a handle of its own.
  std::string Bytes() const {
    // This handle comes from the default file system, so a read limit set for the failing one does
    // not apply here, and the position of file_ does not move. A failed open gives an empty
    // string, the same as an empty file.
    ASFile reader = nullptr;
    if (ASFileSysOpenFile64(nullptr, path_, kASFileModeRead, &reader) != 0) return {};
    std::string bytes(static_cast<size_t>(ASFileGetEOF(reader)), '\0');
    if (!bytes.empty()) ASFileRead(reader, bytes.data(), static_cast<ASInt32>(bytes.size()));
    ASFileClose(reader);
    return bytes;
  }

 private:
  ASPathName path_ = nullptr;
  ASFile file_ = nullptr;
};

// The fixture owns the documents and files a test makes through its helpers. Documents keep
// reading from their files, so a file has to outlive each document opened over it.
class CosSaveSequenceTest : public CosSaverFixtureTest {
 protected:
  void TearDown() override {
    // The limits go first, so that closing a document over a failing file meets a working file
    // system.
    FailingFileSys::writeBudget = FailingFileSys::readLimit = -1;
    // Each close has its own guard, so a document left in a bad state by a failed save does not
    // keep the ones after it from being closed.
    for (CosDoc doc : docs_) CosDropErrors([&] { CosDocClose(doc); });
    docs_.clear();
    // The files can go only now that no document of the list reads them.
    files_.clear();
    CosSaverFixtureTest::TearDown();
  }
  TempFile* NewFile(const std::string& bytes, ASFileSys fs = nullptr,
                    ASUns16 mode = kASFileModeRead) {
    // The list holds pointers, so the address handed out stays valid when the vector grows. The
    // fixture keeps ownership; callers must not delete it.
    files_.push_back(std::make_unique<TempFile>(bytes, fs, mode));
    return files_.back().get();
  }
  TempFile* NewOutput() {
    // An empty file that can be read and written, kept apart from the file a document reads,
    // because a full save refuses to write over that one.
    return NewFile("", nullptr, kASFileModeRead | kASFileModeWrite | kASFileModeCreate);
  }
  // A document reading the file (closed at tear-down); null when the open failed.
  CosDoc OpenOver(const TempFile* file, bool rebuild = false) {
    CosDoc doc = CosDocNew(0);
    // The document is listed before the load, so it is closed at tear-down even when the load
    // raises and the caller gets null.
    docs_.push_back(doc);
    const ASErrorCode code = RaisedBy([&] {
      CosDocAttachFile(doc, file->file());
      CosDocLoad(doc, nullptr, rebuild ? 1 : 0, 0);
    });
    // Attaching and loading run under one guard, so a failure of either gives null here.
    return code == 0 ? doc : nullptr;
  }
  static int Revisions(CosDoc doc) {
    int count = 0;
    // The enumeration takes a plain function pointer, so the lambda captures nothing and reaches
    // the counter through the data pointer.
    CosDocEnumRevisionsEx(
        doc,
        [](CosDoc, ASInt64, void* data) -> ASBool {
          ++*static_cast<int*>(data);
          // A true result asks for the next revision; returning 0 would end the count early.
          return 1;
        },
        &count);
    return count;
  }
  // The Info dictionary, made when the document has none, with Author set to `author`.
  static void SetAuthor(CosDoc doc, const char* author) {
    CosObj info = CosDocGetInfoDict(doc);
    if (CosObjGetType(info) != CosDict) {
      // The dictionary is made indirect, so it has an object number of its own, which tests look
      // up later in the cross-reference data.
      info = CosNewDict(doc, 1);
      CosDocSetInfoDict(doc, info);
    }
    // The string is direct, so the change belongs to the Info dictionary itself and an update has
    // to write that object again.
    CosDictPut(info, ASAtomFromString("Author"),
               CosNewString(doc, 0, author, static_cast<ASInt32>(std::strlen(author))));
  }
  static std::string Author(CosDoc doc) {
    return StringOf(CosDictGet(CosDocGetInfoDict(doc), ASAtomFromString("Author")));
  }
  // What qpdf's cross-reference listing says of object `number` (generation 0).
  static bool XrefLine(const std::string& xref, ASUns32 number, std::string* where) {
    std::istringstream lines(xref);
    // The comparison is tied to the start of the line, so a search for object 5 looks for "5/0: "
    // and does not stop at "15/0: ".
    const std::string prefix = std::to_string(number) + "/0: ";
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      *where = line.substr(prefix.size());
      // Only the text behind the prefix is handed back, and where is left alone when no line
      // matches.
      return true;
    }
    return false;
  }
  // What qpdf prints with `args` over the bytes.
  static std::string Qpdf(const std::string& bytes, const std::string& args) {
    // The file names are fixed, so each call overwrites the input and the output of the one
    // before.
    const std::string path = gFolder + "qpdf-input.pdf";
    // The temporary stream closes at the end of the statement, so all bytes are on disk before
    // qpdf starts.
    std::ofstream(path, std::ios::binary) << bytes;
    // Error output goes into the same file, so callers can look for warnings in the returned text
    // as well.
    const std::string command = "qpdf " + args + " " + path + " > " + path + ".out 2>&1";
    std::system(command.c_str());
    std::ifstream in(path + ".out");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::vector<CosDoc> docs_;
  // Held by pointer because a TempFile can be neither copied nor moved.
  std::vector<std::unique_ptr<TempFile>> files_;
};

// Five ways of storing cross-reference data and objects go through the same full save, each into a
// fresh output, and qpdf compares the values of the result with the fixture.
TEST_F(CosSaveSequenceTest, FullSavesToAFileKeepEveryValue) {
  for (const char* name : {"classic", "incremental", "hybrid", "objstm", "xrefstm"}) {
    CosDoc doc = OpenOver(NewFile(Fixture(name)));
    ASSERT_NE(doc, nullptr) << name;
    TempFile* out = NewOutput();
    EXPECT_EQ(RaisedBy([&] { CosDocSaveToFile(doc, out->file(), kCosSaveFull, nullptr); }), 0u)
        << name;
    const std::string saved = out->Bytes();
    EXPECT_NE(saved.find("\nstartxref\n"), std::string::npos) << name;
    // Only the first two characters count, because the verdict of a save that ends in a
    // cross-reference stream goes on with details of that stream after "ok".
    EXPECT_EQ(Verdict(name, saved).substr(0, 2), "ok") << name;
  }
}

// Without the forced cross-reference the file has neither a table nor a startxref line: the
// trailer follows the objects directly. The output starts out longer than the save, so the save
// also has to cut off what it does not overwrite.
TEST_F(CosSaveSequenceTest, FullSaveWithoutForcedCrossReferenceEndsInTheTrailer) {
  CosDoc doc = OpenOver(NewFile(Fixture("classic")));
  ASSERT_NE(doc, nullptr);
  // Old bytes after the new end would leave a second "%%EOF" behind.
  TempFile* out = NewFile(std::string(100000, 'x'), nullptr, kASFileModeRead | kASFileModeWrite);
  ASSERT_EQ(RaisedBy([&] {
              CosDocSaveToFile(doc, out->file(), kCosSaveFull | kCosSaveNoForcedXref, nullptr);
            }),
            0u);
  const std::string saved = out->Bytes();
  EXPECT_EQ(saved.find("xref"), std::string::npos);
  EXPECT_EQ(saved.find("startxref"), std::string::npos);
  const size_t trailer = saved.rfind("trailer\n<<");
  ASSERT_NE(trailer, std::string::npos);
  // The closing text is 9 bytes long: three for the end of the dictionary, five for the marker and
  // one for the last newline.
  EXPECT_EQ(saved.substr(saved.size() - 9), ">>\n%%EOF\n");
  // The first end of a dictionary line behind the trailer is also the last one of the file, so
  // nothing stands between the trailer and the end marker.
  EXPECT_EQ(saved.find(">>\n", trailer), saved.size() - 9);
}

// An update must leave the old bytes alone, append a section of the file's own kind, and move the
// document on to the new revision. All three are checked from outside with qpdf and from inside
// through the document.
TEST_F(CosSaveSequenceTest, UpdatesIntoTheDocumentsOwnFileAreCommitted) {
  for (const char* name : {"classic", "xrefstm", "hybrid"}) {
    const std::string original = Fixture(name);
    TempFile* file = NewFile(original);
    CosDoc doc = OpenOver(file);
    ASSERT_NE(doc, nullptr) << name;
    // Counted before the save, because fixtures differ in how many revisions they start with.
    const int revisions = Revisions(doc);
    SetAuthor(doc, "me");
    // The number is read after the author is set, since that call may have just made the
    // dictionary.
    const ASUns32 changed = CosObjGetID(CosDocGetInfoDict(doc));
    ASSERT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), 0u) << name;
    const std::string bytes = file->Bytes();
    ASSERT_GT(bytes.size(), original.size()) << name;
    // The old file must be an exact prefix of the new one; earlier revisions and their offsets
    // depend on it.
    EXPECT_EQ(bytes.substr(0, original.size()), original) << name;
    const std::string update = bytes.substr(original.size());
    const std::string kind = name;
    // Both sides are truth values, so one line covers both cases: classic must lack a
    // cross-reference stream, the other two must have one.
    EXPECT_EQ(update.find("/Type/XRef") != std::string::npos, kind != "classic") << name;
    EXPECT_EQ(update.find("/XRefStm ") != std::string::npos, kind == "hybrid") << name;
    std::string json;
    EXPECT_EQ(QpdfCheck(bytes, &json), 0) << name;
    EXPECT_NE(json.find("u:me"), std::string::npos) << name;
    // qpdf finds the changed object where the update wrote it.
    const std::string xref = Qpdf(bytes, "--show-xref");
    std::string where;
    ASSERT_TRUE(XrefLine(xref, changed, &where)) << name << xref;
    const std::string stream = "compressed; stream = ";
    // For a compressed object qpdf names the object stream instead of an offset. The stream is
    // then looked up in its place; the number parser stops at the first character that is not a
    // digit.
    if (where.compare(0, stream.size(), stream) == 0) {
      ASSERT_TRUE(XrefLine(xref, std::stoul(where.substr(stream.size())), &where)) << name;
    }
    const std::string plain = "uncompressed; offset = ";
    ASSERT_EQ(where.compare(0, plain.size(), plain), 0) << name << where;
    // The text " 0 obj" has to follow within 8 characters, the room for the object number: "12 0
    // obj" gives a distance of 2. When nothing is found, the difference is huge and the check
    // fails.
    const size_t at = std::stoul(where.substr(plain.size()));
    // An object definition starts there.
    EXPECT_LT(bytes.find(" 0 obj", at) - at, 9u) << name;
    // An offset below the old length would mean that qpdf still finds the old copy of the object.
    EXPECT_GE(at, original.size()) << name;
    // The document now reads the saved file, and so does a new open of it.
    EXPECT_EQ(Author(doc), "me") << name;
    EXPECT_EQ(Revisions(doc), revisions + 1) << name;
    // The bytes go into a new file, so this open shares no state with the document that saved
    // them.
    CosDoc again = OpenOver(NewFile(bytes));
    ASSERT_NE(again, nullptr) << name;
    EXPECT_EQ(Author(again), "me") << name;
    EXPECT_EQ(Revisions(again), revisions + 1) << name;
  }
}

// Both saves come from the same open document, so the second update has to link to the section
// that the first one committed, not to the one found at opening.
TEST_F(CosSaveSequenceTest, ASecondUpdateFollowsTheFirst) {
  for (const char* name : {"classic", "xrefstm", "hybrid", "objstm"}) {
    TempFile* file = NewFile(Fixture(name));
    CosDoc doc = OpenOver(file);
    ASSERT_NE(doc, nullptr) << name;
    const int revisions = Revisions(doc);
    for (const char* author : {"first", "second"}) {
      SetAuthor(doc, author);
      ASSERT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), 0u) << name;
    }
    std::string json;
    EXPECT_EQ(QpdfCheck(file->Bytes(), &json), 0) << name;
    EXPECT_NE(json.find("u:second"), std::string::npos) << name;
    CosDoc again = OpenOver(NewFile(file->Bytes()));
    ASSERT_NE(again, nullptr) << name;
    EXPECT_EQ(Author(again), "second") << name;
    // Each save adds one revision of its own; a second save that replaced the first would give
    // only one more.
    EXPECT_EQ(Revisions(again), revisions + 2) << name;
  }
}

// A save with nothing modified must still leave a file that opens, whether or not a section was
// appended.
TEST_F(CosSaveSequenceTest, UpdateWithoutChangesStaysReadable) {
  for (const char* name : {"classic", "xrefstm", "hybrid"}) {
    TempFile* file = NewFile(Fixture(name));
    CosDoc doc = OpenOver(file);
    ASSERT_NE(doc, nullptr) << name;
    // Read back from disk before the save, to be compared byte for byte afterwards.
    const std::string original = file->Bytes();
    ASSERT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), 0u) << name;
    // A classic file gains nothing; the others a section of their own kind.
    EXPECT_EQ(file->Bytes() == original, std::string(name) == "classic") << name;
    EXPECT_EQ(QpdfCheck(file->Bytes()), 0) << name;
    CosDoc again = OpenOver(NewFile(file->Bytes()));
    EXPECT_NE(again, nullptr) << name;
  }
}

// An update cannot change the version in the header or the encryption of objects already written,
// so these cases raise and the file keeps its bytes. The test removes one reason after the other,
// to see that each is enough alone.
TEST_F(CosSaveSequenceTest, UpdatesRefuseWhatOnlyAFullSaveCanCarry) {
  const std::string original = Fixture("classic");
  TempFile* file = NewFile(original);
  CosDoc doc = OpenOver(file);
  ASSERT_NE(doc, nullptr);
  SetAuthor(doc, "me");
  ASInt16 major = 0, minor = 0;
  // The version is read before the requirement, so the later comparison shows that the file really
  // was below minor version 7.
  CosDocGetVersion(doc, &major, &minor);
  CosDocRequireMinorVersion(doc, 7);
  ASSERT_NE(minor, 7);
  EXPECT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), 0x4001001Au);
  EXPECT_EQ(file->Bytes(), original);
  // A new key changes the encryption.
  const ASUns8 key[5] = {1, 2, 3, 4, 5};
  CosDocSaveParamsRec params{sizeof params, nullptr, key, 5, nullptr, nullptr, 1};
  // Keeping the version takes away the first reason, which leaves the new key as the only cause of
  // this refusal.
  EXPECT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, kCosSaveKeepVersion, &params); }),
            0x4001001Au);
  // A committed full save carries the change; updates of its file are possible again.
  EXPECT_EQ(RaisedBy([&] {
              // With the commit flag the document takes over the output as its file, which is why
              // the encryption no longer counts as changed afterwards.
              CosDocSaveToFile(doc, NewOutput()->file(), kCosSaveFull | kCosSaveCommit, &params);
            }),
            0u);
  EXPECT_EQ(doc->cryptChanged, 0);
  // A size of zero covers not even the size field itself, so the record is refused as a bad
  // parameter, with another code than a refused update.
  params.size = 0;
  EXPECT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, &params); }), 0x40000003u);
  // A full save over the file the document reads is refused before anything is written.
  EXPECT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, kCosSaveFull, nullptr); }),
            0x40000003u);
  // The same refusal when the document's own file is passed in explicitly instead of being
  // implied.
  EXPECT_EQ(RaisedBy([&] { CosDocSaveToFile(doc, CosDocGetFile(doc), kCosSaveFull, nullptr); }),
            0x40000003u);
  EXPECT_EQ(file->Bytes(), original);
  // A rebuilt document has no cross-reference data to append to.
  CosDoc damaged = OpenOver(NewFile(Fixture("damaged")), true);
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ(RaisedBy([&] { CosDocSaveWithParams(damaged, nullptr, 0, nullptr); }), 0x4001001Au);
}

// The required version cannot go into the old header, so the update writes it into the catalog.
// With this flag the document does not take the saved revision: its section offset, revision count
// and file version stay as they were.
TEST_F(CosSaveSequenceTest, KeepVersionUpdateWritesTheCatalogVersionWithoutCommitting) {
  const std::string original = Fixture("classic");
  TempFile* file = NewFile(original);
  CosDoc doc = OpenOver(file);
  ASSERT_NE(doc, nullptr);
  CosDocRequireMinorVersion(doc, 7);
  // Kept so that the check below can tell a document that stayed on its old revision from one that
  // moved on.
  const ASInt64 newest = doc->newestSectionOffset;
  const int revisions = Revisions(doc);
  ASSERT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, kCosSaveKeepVersion, nullptr); }),
            0u);
  const std::string bytes = file->Bytes();
  ASSERT_GT(bytes.size(), original.size());
  // The search starts at the old length, so a version that was already in the original cannot
  // satisfy it.
  EXPECT_NE(bytes.find("/Version/1.7", original.size()), std::string::npos);
  EXPECT_EQ(QpdfCheck(bytes), 0);
  // The document still reads its old newest revision.
  EXPECT_EQ(doc->newestSectionOffset, newest);
  EXPECT_EQ(Revisions(doc), revisions);
  EXPECT_NE(doc->fileVersionMinor, 7);
}

// When the disk fills up in the middle of an append, the partial data must be cut off again and
// the document must still hold its changes, so that the same save can be repeated.
TEST_F(CosSaveSequenceTest, AFailedAppendLeavesTheFileAsItWas) {
  const std::string original = Fixture("classic");
  TempFile* file = NewFile(original, FailingFileSys::Get());
  CosDoc doc = OpenOver(file);
  ASSERT_NE(doc, nullptr);
  const int revisions = Revisions(doc);
  SetAuthor(doc, "me");
  // The padding alone is 10000 bytes, twice the budget set next, so the failure comes after some
  // data has been appended and not at the first byte.
  CosDictPut(CosDocGetRoot(doc), ASAtomFromString("Padding"),
             CosNewString(doc, 1, std::string(10000, 'p').c_str(), 10000));
  FailingFileSys::writeBudget = 5000;
  // The stream layer reports the failed write as its own input-output error.
  EXPECT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), kASErrFileIO);
  // The limit is lifted before the save is tried again further down.
  FailingFileSys::writeBudget = -1;
  EXPECT_EQ(file->Bytes(), original);
  EXPECT_EQ(Revisions(doc), revisions);
  // The catalog's page tree can still be reached, so the document goes on reading its old
  // revision.
  EXPECT_EQ(CosObjGetType(CosDictGet(CosDocGetRoot(doc), ASAtomFromString("Pages"))), CosDict);
  // Nothing was lost: the next save carries the changes.
  ASSERT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), 0u);
  std::string json;
  EXPECT_EQ(QpdfCheck(file->Bytes(), &json), 0);
  EXPECT_NE(json.find("u:me"), std::string::npos);
}

// Writing and committing are separate steps. When the commit fails, the append is already complete
// and stays in the file, unlike a failed append, which is cut off.
TEST_F(CosSaveSequenceTest, AFailedCommitKeepsTheAppendedData) {
  const std::string original = Fixture("classic");
  TempFile* file = NewFile(original, FailingFileSys::Get());
  CosDoc doc = OpenOver(file);
  ASSERT_NE(doc, nullptr);
  SetAuthor(doc, "me");
  // Reading the new section back fails: the data is written, the document cannot take it.
  FailingFileSys::readLimit = static_cast<ASInt64>(original.size());
  // The limit is the old length, so the original part stays readable and only reads that start in
  // the appended part fail.
  EXPECT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), 0x40010016u);
  FailingFileSys::readLimit = -1;
  const std::string bytes = file->Bytes();
  EXPECT_GT(bytes.size(), original.size());
  std::string json;
  // The file is complete and valid by itself, though the save reported an error.
  EXPECT_EQ(QpdfCheck(bytes, &json), 0);
  EXPECT_NE(json.find("u:me"), std::string::npos);
}

// The ninth argument of the core save asks for the newest revision to be cut from the file before
// the update is written. The document still holds the values of that revision, so they come back
// as a new update in its place.
TEST_F(CosSaveSequenceTest, RollBackRewritesTheCutRevision) {
  const std::string original = Fixture("incremental");
  TempFile* file = NewFile(original, nullptr, kASFileModeRead | kASFileModeWrite);
  CosDoc doc = OpenOver(file);
  ASSERT_NE(doc, nullptr);
  const int revisions = Revisions(doc);
  // There must be an older revision to fall back to once the newest is cut.
  ASSERT_GE(revisions, 2);
  ASSERT_EQ(RaisedBy([&] {
              CosDocSaveCore(doc, file->file(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                             nullptr);
            }),
            0u);
  // The newest revision was cut and written again as one update: same values, same count.
  const std::string bytes = file->Bytes();
  // The last end marker starts 6 bytes before the end, so searching back from 7 bytes before it
  // finds the marker of the revision below. Adding 6 steps over that marker and its newline, to
  // where the newest revision began.
  const size_t cut = original.rfind("%%EOF", original.size() - 7) + 6;
  EXPECT_EQ(bytes.compare(0, cut, original, 0, cut), 0);
  // The part behind the cut has to differ; equal bytes would mean that nothing was cut and
  // rewritten.
  EXPECT_NE(bytes.compare(cut, original.size() - cut, original, cut), 0);
  EXPECT_EQ(Verdict("incremental", bytes), "ok");
  // One revision removed and one added leaves the count as it was.
  EXPECT_EQ(Revisions(doc), revisions);
  CosDoc again = OpenOver(NewFile(bytes));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Revisions(again), revisions);
}

// An auto-save writes to a separate update file with its own header and leaves the document's file
// alone. Later ones add only what changed since the one before, and the result is applied to a
// fresh copy of the original.
TEST_F(CosSaveSequenceTest, AutoSavesWriteWhatChangedSinceTheLastSave) {
  const std::string original = Fixture("classic");
  CosDoc doc = OpenOver(NewFile(original));
  ASSERT_NE(doc, nullptr);
  TempFile* updates = NewOutput();
  const char* header = "%PDFUpdate-1.6";
  // Only the extra flags vary. Target, header and the auto-save flag stay the same, so the calls
  // add to one update file.
  auto autoSave = [&](ASUns32 flags) {
    return RaisedBy([&] {
      CosDocSaveCore(doc, updates->file(), kCosSaveAuto | flags, header, nullptr, nullptr, nullptr,
                     nullptr, 0, nullptr);
    });
  };
  // Nothing changed: nothing is written.
  ASSERT_EQ(autoSave(0), 0u);
  // Not even the header is written when no object has changed.
  EXPECT_EQ(updates->Bytes(), "");
  SetAuthor(doc, "first");
  ASSERT_EQ(autoSave(0), 0u);
  const std::string first = updates->Bytes();
  // The header is 14 characters long and must be the very first thing in the file.
  EXPECT_EQ(first.compare(0, 14, header), 0);
  // Without the flag for linking, the first table stands alone.
  EXPECT_EQ(first.find("/Prev"), std::string::npos);
  // Taken before the second save, whose table must point back to this offset.
  const ASInt64 firstTable = doc->autoSaveOffset;
  SetAuthor(doc, "second");
  ASSERT_EQ(autoSave(kCosSaveAutoPrev), 0u);
  const std::string both = updates->Bytes();
  // The search begins where the first update ended, so only what the second one added can match.
  EXPECT_NE(both.find("/Prev " + std::to_string(firstTable) + " >>", first.size()),
            std::string::npos);
  // Only the information dictionary changed since the first update.
  EXPECT_NE(both.find("xref\n" + std::to_string(CosObjGetID(CosDocGetInfoDict(doc))) + " 1\n",
                      first.size()),
            std::string::npos);
  // The original file with the update file applied reads the newest value.
  CosDoc reader = OpenOver(NewFile(original));
  ASSERT_NE(reader, nullptr);
  // The update bytes go into a file of their own, which the reader applies on top of the original.
  TempFile* applied = NewFile(both);
  ASBool ok = 0;
  ASSERT_EQ(RaisedBy([&] { ok = CosDocApplyUpdateFile(reader, applied->file()); }), 0u);
  // Success needs both: no error raised and a true result.
  EXPECT_TRUE(ok);
  EXPECT_EQ(Author(reader), "second");
}

// These checks run on the document before a save writes anything. The last argument of the
// full-save check tells whether the version is to be kept.
TEST_F(CosSaveSequenceTest, EncryptionChecksBeforeASave) {
  const std::string original = Fixture("classic");
  CosDoc doc = OpenOver(NewFile(original));
  ASSERT_NE(doc, nullptr);
  // Nothing is changed yet and no key is given, so an update is enough.
  EXPECT_EQ(CosDocNeedsFullSave(doc, nullptr, 0, 1, 0), 0);
  const ASUns8 key[5] = {1, 2, 3, 4, 5};
  // A key for a document that had none changes the encryption, which takes a full save.
  EXPECT_EQ(CosDocNeedsFullSave(doc, key, 5, 1, 0), 1);
  CosDocRequireMinorVersion(doc, 7);
  EXPECT_EQ(CosDocNeedsFullSave(doc, nullptr, 0, 1, 0), 1);
  // Keeping the version makes the raised requirement harmless again, so an update is possible.
  EXPECT_EQ(CosDocNeedsFullSave(doc, nullptr, 0, 1, 1), 0);
  EXPECT_FALSE(CosDocEmbeddedFilesInClear(doc));
  // An Encrypt dictionary asking for a 256-bit key of a method that holds 128 bits.
  CosObj encrypt = CosNewDict(doc, 1);
  CosDictPut(encrypt, ASAtomFromString("V"), CosNewInteger(doc, 0, 2));
  CosDictPut(encrypt, ASAtomFromString("Length"), CosNewInteger(doc, 0, 256));
  // The name points to a crypt filter that the dictionary does not define, which makes the
  // question about embedded files raise instead of giving an answer.
  CosDictPut(encrypt, ASAtomFromString("EFF"), CosNewName(doc, 0, ASAtomFromString("Missing")));
  CosDocSetEncryptDict(doc, encrypt);
  EXPECT_FALSE(CosDocCheckEncryptKeyLength(doc));
  EXPECT_EQ(RaisedBy([&] { CosDocEmbeddedFilesInClear(doc); }), 0x20010028u);
  TempFile* out = NewOutput();
  EXPECT_EQ(RaisedBy([&] { CosDocSaveToFile(doc, out->file(), kCosSaveFull, nullptr); }), 1u);
  // The key length is checked before the first byte goes out, so the output stays empty.
  EXPECT_EQ(out->Bytes(), "");
  // Only the length changes, from 256 to 128 bits, so the method and the rest of the dictionary
  // were not what failed.
  CosDictPut(encrypt, ASAtomFromString("Length"), CosNewInteger(doc, 0, 128));
  EXPECT_TRUE(CosDocCheckEncryptKeyLength(doc));
}

// The key goes to the document for reading and into the parameter record for writing. Being the
// same key, it keeps the file readable with its old password.
TEST_F(CosSaveSequenceTest, EncryptedFileSavedWithItsKeyDecryptsToTheSameData) {
  CosDoc doc = OpenOver(NewFile(Fixture("encrypted")));
  ASSERT_NE(doc, nullptr);
  // The key qpdf printed for the file, as the security layer would hand it over.
  const std::vector<ASUns8> key = FixtureKey("encrypted");
  // The calls below pass a fixed length of 16, so a key of another size has to stop the test here.
  ASSERT_EQ(key.size(), 16u);
  CosDocSetCryptKey(doc, 2, key.data(), 16);
  CosDocSaveParamsRec params{sizeof params, nullptr, key.data(), 16, nullptr, nullptr, 2};
  TempFile* out = NewOutput();
  ASSERT_EQ(RaisedBy([&] { CosDocSaveToFile(doc, out->file(), kCosSaveFull, &params); }), 0u);
  const std::string saved = out->Bytes();
  EXPECT_NE(saved.find("/Encrypt"), std::string::npos);
  // qpdf with the user password finds every value and every stream's data of the input.
  EXPECT_EQ(Verdict("encrypted", saved, "u"), "ok");
}

TEST_F(CosSaveSequenceTest, HeaderDecidesTheCatalogVersion) {
  // The cast gives both elements one type; a bare nullptr next to a string would leave the list
  // without a common type.
  for (const char* header : {"%FDF-1.2", static_cast<const char*>(nullptr)}) {
    CosDoc doc = CosDocNew(0);
    CosObj root = CosNewDict(doc, 1);
    CosDocSetRoot(doc, root);
    // An old version that disagrees with the one to be saved, so the save has to either replace it
    // or take it out.
    CosDictPut(root, ASAtomFromString("Version"), CosNewName(doc, 0, ASAtomFromString("1.4")));
    // A document made in memory without a version is saved as 1.6, and a handler hears of it.
    doc->versionMajor = 0;
    RecordWarnings();
    // Cleared on each round, so that a warning from the first header cannot satisfy the second.
    warnings.clear();
    CosDocSaveParamsRec params{sizeof params, header, nullptr, 0, nullptr, nullptr, 0};
    TempFile* out = NewOutput();
    EXPECT_EQ(RaisedBy([&] { CosDocSaveToFile(doc, out->file(), kCosSaveFull, &params); }), 0u);
    const std::string saved = out->Bytes();
    if (header) {
      // An FDF header says nothing about the PDF version, so the catalog has to carry it, and 1.4
      // becomes 1.6.
      EXPECT_EQ(saved.compare(0, 8, header), 0);
      EXPECT_NE(saved.find("/Version/1.6"), std::string::npos);
    } else {
      EXPECT_EQ(saved.compare(0, 8, "%PDF-1.6"), 0);
      // The PDF header already states 1.6, so the catalog entry is dropped.
      EXPECT_EQ(saved.find("/Version"), std::string::npos);
    }
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), std::pair<ASUns32, ASUns32>{2, 5}),
              warnings.end());
    // This document was not made through the fixture's opening helper, so tear-down does not know
    // it and it is closed here.
    CosDocClose(doc);
  }
}

// A null parameter record means no change of encryption, not none at all: the appended objects are
// encrypted with the key that the document already has.
TEST_F(CosSaveSequenceTest, UpdateWithoutANewKeyKeepsTheEncryption) {
  const std::string original = Fixture("encrypted");
  TempFile* file = NewFile(original);
  CosDoc doc = OpenOver(file);
  ASSERT_NE(doc, nullptr);
  const std::vector<ASUns8> key = FixtureKey("encrypted");
  CosDocSetCryptKey(doc, 2, key.data(), static_cast<ASInt32>(key.size()));
  SetAuthor(doc, "me");
  ASSERT_EQ(RaisedBy([&] { CosDocSaveWithParams(doc, nullptr, 0, nullptr); }), 0u);
  const std::string bytes = file->Bytes();
  // The author must not appear as a plain string in the appended part.
  EXPECT_EQ(bytes.find("(me)", original.size()), std::string::npos);
  const std::string check = Qpdf(bytes, "--password=u --check");
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  // With the password qpdf gets the plain value back, so the string was encrypted under the right
  // key and not just garbled.
  EXPECT_NE(Qpdf(bytes, "--password=u --json --json-key=qpdf").find("u:me"), std::string::npos);
}

// The monitor callbacks get a pointer to these counters as their client data.
struct MonitorCalls {
  int durations = 0;
  int values = 0;
  int texts = 0;
};

TEST_F(CosSaveSequenceTest, ParameterRecordGivesHeaderAndMonitor) {
  // LP64 layout of the record, whose first word says how much of it the caller filled.
  EXPECT_EQ(sizeof(CosDocSaveParamsRec), 56u);
  EXPECT_EQ(offsetof(CosDocSaveParamsRec, header), 8u);
  // The pointers force 8-byte alignment, so each 4-byte field in front of one takes 8 bytes. Six
  // such slots put the last field at 48, and its own padding brings the record to 56.
  EXPECT_EQ(offsetof(CosDocSaveParamsRec, cryptVersion), 48u);
  // The braces set the callbacks that are not assigned below to null.
  ASProgressMonitorRec procs{};
  procs.size = sizeof procs;
  procs.setDuration = [](ASInt32, void* data) { ++static_cast<MonitorCalls*>(data)->durations; };
  procs.setCurrValue = [](ASInt32, void* data) { ++static_cast<MonitorCalls*>(data)->values; };
  procs.getDuration = [](void*) -> ASInt32 { return 0; };
  procs.getCurrValue = [](void*) -> ASInt32 { return 0; };
  procs.setText = [](ASText, void* data) { ++static_cast<MonitorCalls*>(data)->texts; };
  MonitorCalls calls;
  CosDocSaveParamsRec params{sizeof params, "%PDF-1.7", nullptr, 0, &procs, &calls, 0};
  CosDoc doc = OpenOver(NewFile(Fixture("classic")));
  ASSERT_NE(doc, nullptr);
  TempFile* out = NewOutput();
  ASSERT_EQ(RaisedBy([&] {
              CosDocSaveToFile(doc, out->file(), kCosSaveFull | kCosSaveCollectGarbage, &params);
            }),
            0u);
  // The header is 16 bytes: 8 for the version, a return, a percent sign, four bytes above 127 and
  // the line end. The version comes from the record, not from the document.
  EXPECT_EQ(out->Bytes().substr(0, 16), "%PDF-1.7\r%\xE2\xE3\xCF\xD3\r\n");
  EXPECT_EQ(calls.durations, 2);  // garbage collection, then writing
  EXPECT_GT(calls.values, 0);
  // A record that stops after the header: what lies beyond it is not read.
  struct Short {
    ASUns32 size;
    const char* header;
    // This field lies where the full record has its key pointer. A save that ignored the size
    // would take it for a key and read on past the end of the short record.
    const char* beyond;
  } shortRecord{offsetof(CosDocSaveParamsRec, cryptData), "%PDF-1.3", "not a key"};
  TempFile* second = NewOutput();
  ASSERT_EQ(RaisedBy([&] {
              CosDocSaveToFile(doc, second->file(), kCosSaveFull,
                               reinterpret_cast<const CosDocSaveParamsRec*>(&shortRecord));
            }),
            0u);
  EXPECT_EQ(second->Bytes().substr(0, 8), "%PDF-1.3");
  // qpdf opens the file without a password, so no key was taken from beyond the header.
  EXPECT_EQ(QpdfCheck(second->Bytes()), 0);
}

}  // namespace
