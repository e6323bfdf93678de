// Embedded files made from files and streams, saved and read back by qpdf; their parameters,
// dates and readers; crypt filters of embedded files; finding attachments.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cos/cos_crypt.h"
#include "cos/cos_streams.h"
#include "document/pd_dest.h"
#include "document/pd_embedded_file.h"
#include "document/pd_name_tree.h"
#include "document/pd_neighbours.h"
#include "document/pd_security.h"
#include "document/tests/docsave_env.h"
#include "support/streams/as_stm_adaptor.h"

using namespace docsave_test;

namespace {

ASAtom A(const char* name) { return ASAtomFromString(name); }

// Counts indirect objects alone; the callback bumps the caller's counter through the data pointer
// and returns 1 to keep the walk going. Tests take the count before and after a refused call:
// equal numbers mean that no indirect object was left in the document.
ASInt32 CountObjects(CosDoc doc) {
  ASInt32 count = 0;
  CosDocEnumIndirect(
      doc,
      [](CosObj, CosObj, void* data) -> ASBool {
        ++*static_cast<ASInt32*>(data);
        return 1;
      },
      &count);
  return count;
}

// Runs a program with empty input and returns what it printed. The exit code is dropped unless
// `rc` is given, so a tool that fails shows up in the callers as output that doesn't match.
std::string Tool(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string out;
  const int code = lark_testing::RunProcess(argv, "", &out);
  if (rc) *rc = code;
  return out;
}

// The object number qpdf reports for the data stream of attachment `key`.
std::string AttachmentObject(const std::filesystem::path& file, const std::string& key) {
  const std::string list = Tool({"qpdf", "--list-attachments", file.string()});
  const std::string prefix = key + " -> ";
  // The list shows a key as `two -> 12,0`: the text after the arrow up to the comma, here `12`, is
  // the object number. An unlisted key gives an empty string.
  const size_t at = list.find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size();
  return list.substr(start, list.find(',', start) - start);
}

// Hashes the file with Python, so the checksum the library stores is compared with one it did not
// compute. The line end that `print` adds is stripped before the comparison.
std::string Md5OfFile(const std::filesystem::path& file) {
  std::string out = Tool({"python3", "-c",
                         "import hashlib,sys; "
                         "print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())",
                         file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Builds the string from the reported length rather than up to a terminator, so zero bytes inside
// a PDF string are kept.
std::string StringValue(CosObj obj) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(obj, &length);
  return std::string(bytes, static_cast<size_t>(length));
}

// Fixture for the whole round trip: the Embed helpers make a file specification in one shared
// document, Attach files it under a key, Save writes the document out for qpdf, and ReadEmbedded
// decodes the data in memory.
class EmbeddedFileTest : public DocSaveTest {
 protected:
  // The Crypt stream filter comes with the thread's security handler registry.
  void SetUp() override {
    // The base environment comes up before the registry, and TearDown takes them down in the
    // opposite order, so the registry lives entirely inside the base set-up.
    DocSaveTest::SetUp();
    ASSERT_EQ(RaisedBy([] { PDSecurityHandlerRegistryInit(); }), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] { PDSecurityHandlerRegistryTerm(); }), 0u);
    DocSaveTest::TearDown();
  }

  // Opens the document on first use and then hands back the same one, so everything a test embeds
  // or attaches gathers in one document. A test that never calls this leaves `doc_` null.
  PDDoc Doc() {
    if (!doc_) doc_ = OpenBytes("in.pdf", ClassicPdf());
    return doc_;
  }
  CosDoc Cos() { return PDDocGetCosDoc(Doc()); }

  // The caller owns the returned file and has to close it. A failed open is recorded as a test
  // failure here, and callers must be ready for a null file.
  ASFile OpenRead(const std::filesystem::path& file) {
    ASFile f = nullptr;
    EXPECT_EQ(ASFileSysOpenFile(nullptr, Path(file.string()), kASFileModeRead, &f), 0u);
    return f;
  }

  // With `code` given, the raised error is handed to the caller to judge; without it, a raised
  // error fails the test. After an error the result is still the null object it started as.
  PDFileSpec EmbedFile(const std::filesystem::path& file, std::vector<ASAtom> filters,
                       ASErrorCode* code = nullptr) {
    ASFile f = OpenRead(file);
    PDFileSpec spec = CosNewNull();
    const ASErrorCode raised = RaisedBy([&] {
      // An empty vector is passed as a null pointer with count 0, the form for "no filters".
      // `data()` of an empty vector need not be null, and a non-null pointer with count 0 is
      // refused as a bad parameter.
      spec = PDFileSpecNewEmbeddedFromFile(Cos(), f, filters.empty() ? nullptr : filters.data(),
                                           static_cast<ASInt32>(filters.size()), CosNewNull(),
                                           nullptr, nullptr, nullptr);
    });
    // RaisedBy has already caught an error, so the file is closed on both paths. Later reads and
    // saves work without it, which means the embedding must have taken its own copy of the data.
    if (f) ASFileClose(f);
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u);
    return spec;
  }

  // Stream counterpart of EmbedFile, with the same rule for `code`. Here the name, MIME type,
  // parameters and creation date come from the caller, since a stream has no path or file dates to
  // take them from.
  PDFileSpec EmbedBytes(const std::string& bytes, const char* name, std::vector<ASAtom> filters,
                        CosObj params = CosNewNull(), const ASTimeRec* created = nullptr,
                        ASErrorCode* code = nullptr, const char* mime = nullptr) {
    // The source reads straight from the caller's bytes, so it is opened and closed within this
    // call while `bytes` is certain to be alive.
    ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    PDFileSpec spec = CosNewNull();
    const ASErrorCode raised = RaisedBy([&] {
      spec = PDFileSpecNewEmbeddedFromStream(
          Cos(), source, name, mime, created, nullptr, filters.empty() ? nullptr : filters.data(),
          static_cast<ASInt32>(filters.size()), params, nullptr, nullptr, nullptr);
    });
    ASStmClose(source);
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u);
    return spec;
  }

  // Files the specification in the EmbeddedFiles name tree, where qpdf looks for attachments. A
  // failed assertion in this helper leaves the helper alone, and the calling test goes on.
  void Attach(const char* key, PDFileSpec spec) {
    ASSERT_EQ(RaisedBy([&] {
                PDNameTree tree = PDDocGetNameTree(Doc(), A("EmbeddedFiles"));
                // The first attachment finds no tree and creates it; later ones must reuse it, or
                // the entries already made would not end up in the same tree.
                if (!PDNameTreeIsValid(tree)) tree = PDDocCreateNameTree(Doc(), A("EmbeddedFiles"));
                PDNameTreePut(tree, CosNewString(Cos(), 0, key, static_cast<ASInt32>(strlen(key))),
                              spec);
              }),
              0u);
  }

  // Does a full save and returns the path on disk for the command-line tools. A test that saves
  // twice passes different names, so the second file does not overwrite the first.
  std::filesystem::path Save(const std::string& name = "out.pdf") {
    PDDocSaveParamsRec rec = Params(kPDSaveFull, Path(name));
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(Doc(), &rec); }), 0u);
    return File(name);
  }

  // Reads the data back through the stream's filters, so the result is the decoded content and can
  // be compared with the bytes that were embedded.
  std::string ReadEmbedded(PDFileSpec spec) {
    std::string bytes;
    EXPECT_EQ(RaisedBy([&] {
                ASStm stm = PDFileSpecOpenEmbeddedStm(spec);
                char buffer[512];
                // With an item size of 1 the returned count is a number of bytes. A short read is
                // appended as it is, and a read of zero ends the loop.
                for (uint32_t n; (n = ASStmRead(buffer, 1, sizeof buffer, stm)) > 0;)
                  bytes.append(buffer, n);
                ASStmClose(stm);
              }),
              0u);
    return bytes;
  }

  // Null until Doc() is first called; the crypt fixture's TearDown relies on this to tell whether
  // there is a handler to detach.
  PDDoc doc_ = nullptr;
};

// Makes repeatable binary data. Byte 0 is 0, byte 1 is 7 and byte 97 is (679 + 1) & 0xFF = 168.
// The `i / 97` term shifts the pattern as it goes, so it does not simply repeat after 256 bytes,
// and misplaced blocks would show.
std::string Payload(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 97) & 0xFF));
  return bytes;
}

}  // namespace

TEST_F(EmbeddedFileTest, AFileEmbeddedWithTwoFiltersReadsBackThroughQpdf) {
  const std::string bytes = Payload(70000);
  WriteBytes(File("data.bin"), bytes);
  WriteBytes(File("empty.txt"), "");
  // Three shapes of filter use: a chain of two, a single filter, and a filter over no data at all.
  const PDFileSpec two = EmbedFile(File("data.bin"), {A("FlateDecode"), A("ASCIIHexDecode")});
  const PDFileSpec one = EmbedFile(File("data.bin"), {A("FlateDecode")});
  const PDFileSpec empty = EmbedFile(File("empty.txt"), {A("FlateDecode")});
  ASSERT_FALSE(CosObjIsNull(two));
  EXPECT_TRUE(PDFileSpecHasEmbeddedFile(two));
  // Checked before the save as well, so a wrong result from qpdf further down can be told apart
  // from a wrong encoding in memory.
  EXPECT_EQ(ReadEmbedded(two), bytes);
  Attach("two", two);
  Attach("one", one);
  Attach("empty", empty);
  const auto out = Save();
  ASSERT_TRUE(QpdfCheck(out));

  EXPECT_EQ(Tool({"qpdf", "--show-attachment=two", out.string()}), bytes);
  EXPECT_EQ(Tool({"qpdf", "--show-attachment=one", out.string()}), bytes);
  const std::string verbose = Tool({"qpdf", "--list-attachments", "--verbose", out.string()});
  // The stored checksum covers the file's plain bytes, not the encoded stream, so it equals the
  // MD5 of the file on disk whatever filters were used.
  EXPECT_NE(verbose.find("checksum: " + Md5OfFile(File("data.bin"))), std::string::npos)
      << verbose;
  // This is the MD5 of zero bytes: an empty file still gets a checksum rather than going without
  // one.
  EXPECT_NE(verbose.find("checksum: d41d8cd98f00b204e9800998ecf8427e"), std::string::npos);

  const std::string twoObj =
      Tool({"qpdf", "--show-object=" + AttachmentObject(out, "two"), out.string()});
  // PDF lists filters in the order a reader undoes them. The caller's order is written unchanged,
  // so the data was hex-encoded first and deflated last.
  EXPECT_NE(twoObj.find("/Filter [ /FlateDecode /ASCIIHexDecode ]"), std::string::npos) << twoObj;
  // DL and Size both give the decoded length, which is why they show 70000 although the stored
  // stream has a different length.
  EXPECT_NE(twoObj.find("/DL 70000"), std::string::npos) << twoObj;
  EXPECT_NE(twoObj.find("/Size 70000"), std::string::npos) << twoObj;
  const std::string oneObj =
      Tool({"qpdf", "--show-object=" + AttachmentObject(out, "one"), out.string()});
  // A single filter is written as a plain name; the array form is used for the chain of two.
  EXPECT_NE(oneObj.find("/Filter /FlateDecode"), std::string::npos) << oneObj;
  const std::string emptyObj =
      Tool({"qpdf", "--show-object=" + AttachmentObject(out, "empty"), out.string()});
  // Zero lengths are written out. Leaving them off would make an empty file look like one of
  // unknown size.
  EXPECT_NE(emptyObj.find("/DL 0"), std::string::npos) << emptyObj;
  EXPECT_NE(emptyObj.find("/Size 0"), std::string::npos) << emptyObj;
}

TEST_F(EmbeddedFileTest, BadFilterArgumentsAreRefusedBeforeAnythingIsMade) {
  // Cos() opens the document, so its own objects are already in the baseline.
  const ASInt32 before = CountObjects(Cos());
  // Made with 0 as the indirect flag. Direct objects are not part of the count, so these arguments
  // do not disturb the comparison with `before`.
  const CosObj dict = CosNewDict(Cos(), 0);
  const CosObj three = CosNewArray(Cos(), 0, 3);
  // The entries are nulls, which are acceptable parameters for a filter, so what is wrong with
  // this array is its length: three entries for two filters.
  for (int i = 0; i < 3; ++i) CosArrayPut(three, i, CosNewNull());
  struct Case {
    const char* what;
    std::vector<ASAtom> filters;
    // Kept apart from the vector's size so that the first case can pass a real filter pointer
    // together with a count of 0.
    ASInt32 count;
    CosObj params;
    const char* name;
  };
  const ASAtom flate = A("FlateDecode"), hex = A("ASCIIHexDecode");
  const Case cases[] = {
      {"count 0", {flate}, 0, CosNewNull(), "a"},
      {"dictionary with two filters", {flate, hex}, 2, dict, "a"},
      {"array of the wrong length", {flate, hex}, 2, three, "a"},
      {"integer", {flate}, 1, CosNewInteger(Cos(), 0, 3), "a"},
      {"no F text", {flate}, 1, CosNewNull(), nullptr},
  };
  const std::string bytes = "data";
  for (const Case& c : cases) {
    ASStm source = ASMemStmOpenRead(bytes.data(), 4);
    const ASErrorCode code = RaisedBy([&] {
      PDFileSpecNewEmbeddedFromStream(Cos(), source, c.name, nullptr, nullptr, nullptr,
                                      c.filters.data(), c.count, c.params, nullptr, nullptr,
                                      nullptr);
    });
    ASStmClose(source);
    EXPECT_EQ(code, kASErrBadParm) << c.what;
    // Checked for each case, because an argument tested too late would raise the right error and
    // still leave a half-made stream or dictionary in the document.
    EXPECT_EQ(CountObjects(Cos()), before) << c.what;
  }
}

TEST_F(EmbeddedFileTest, DatesFromTheCallerDropTheZoneAndFileDatesKeepIt) {
  // The last field is the offset from GMT, here -11 hours. A time late on the last day of a month
  // would change day and month if that offset were applied to it.
  ASTimeRec created{2024, 1, 31, 23, 59, 59, 0, 0, -11};
  const PDFileSpec spec = EmbedBytes("x", "x.txt", {}, CosNewNull(), &created);
  const CosObj params = CosDictGet(PDFileSpecGetEmbeddedStream(spec), A("Params"));
  // The text ends after the seconds: the clock fields are written as given, and the offset is
  // neither applied nor recorded.
  EXPECT_EQ(StringValue(CosDictGet(params, A("CreationDate"))), "D:20240131235959");
  ASTimeRec back{};
  EXPECT_TRUE(PDFileSpecGetCreationDate(spec, &back));
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.second, 59);
  // No modification date was passed for this file, so the reader answers false instead of falling
  // back on the creation date.
  EXPECT_FALSE(PDFileSpecGetModDate(spec, &back));

  const char* oldTz = std::getenv("TZ");
  // The value is copied because a later `setenv` may invalidate the pointer from `getenv`. After
  // that, `oldTz` serves just to tell whether the variable was set at all.
  const std::string saved = oldTz ? oldTz : "";
  // File times are turned into local time, so the zone is pinned to UTC to make the expected text
  // the same on all machines. `tzset` makes the C library pick up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  WriteBytes(File("dated.txt"), "dated");
  ASSERT_EQ(lark_testing::RunProcess(
                {"env", "TZ=UTC", "touch", "-d", "2024-01-31 23:59:59", File("dated.txt")}, "",
                nullptr),
            0);
  const PDFileSpec fromFile = EmbedFile(File("dated.txt"), {});
  const CosObj fileParams = CosDictGet(PDFileSpecGetEmbeddedStream(fromFile), A("Params"));
  // A date taken from the file system does carry its zone: with UTC in force the text ends in Z,
  // and it reads back as offset 0.
  EXPECT_EQ(StringValue(CosDictGet(fileParams, A("ModDate"))), "D:20240131235959Z");
  ASTimeRec mod{};
  EXPECT_TRUE(PDFileSpecGetModDate(fromFile, &mod));
  EXPECT_EQ(mod.hour, 23);
  EXPECT_EQ(mod.gmtOffset, 0);
  // The zone belongs to the whole process and would leak into later tests. If it was not set
  // before, it is removed again, since an empty TZ is not the same as none.
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

namespace {

// Reports zero bytes written and no error code, so the copy can notice the failure by the short
// count alone.
ASUns32 WriteNothing(const void*, ASUns32, ASUns32, ASMDFile, ASErrorCode* err) {
  if (err) *err = 0;
  return 0;
}

}  // namespace

TEST_F(EmbeddedFileTest, ReadersCopyValidateAndNameTheFile) {
  const std::string bytes = Payload(9000);
  const PDFileSpec spec = EmbedBytes(bytes, "dir/C:a.txt", {A("FlateDecode")});
  // The size reported is that of the decoded data, although the stream is deflated.
  EXPECT_EQ(PDFileSpecGetEmbeddedSize(spec), 9000);

  ASFile out = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(nullptr, Path(File("copy.bin").string()),
                              kASFileModeWrite | kASFileModeCreate, &out),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDFileSpecCopyEmbeddedToFile(spec, out); }), 0u);
  ASFileClose(out);
  EXPECT_EQ(ReadBytes(File("copy.bin")), bytes);

  // A file system that accepts no byte: the copy fails and its stream is closed (the leak
  // check at tear-down sees it).
  ASFileSysProcs silent = *ASGetDefaultFileSys();
  // Works on a copy of the default procedures and swaps the write alone, so opening and closing
  // behave normally and the default table stays as it was.
  silent.write = &WriteNothing;
  ASFile dead = nullptr;
  ASSERT_EQ(ASFileSysOpenFile(&silent, Path(File("dead.bin").string()),
                              kASFileModeWrite | kASFileModeCreate, &dead),
            0u);
  // The write gave no error of its own, so the copy has to turn the missing bytes into a
  // file-write error instead of looping or ending quietly.
  EXPECT_EQ(RaisedBy([&] { PDFileSpecCopyEmbeddedToFile(spec, dead); }), kASErrFileWrite);
  ASFileClose(dead);

  ASText name = PDFileSpecGetFileNameText(spec);
  ASSERT_NE(name, nullptr);
  // Both the slash and the colon count as separators: `dir/C:a.txt` loses `dir/` and then `C:`,
  // leaving `a.txt`. The text belongs to the caller, who destroys it.
  EXPECT_STREQ(ASTextGetEncoded(name, CoreGetHostEncoding()), "a.txt");
  ASTextDestroy(name);
  const PDFileSpec plain = EmbedBytes("p", "a.txt", {});
  name = PDFileSpecGetFileNameText(plain);
  EXPECT_STREQ(ASTextGetEncoded(name, CoreGetHostEncoding()), "a.txt");
  ASTextDestroy(name);

  struct Case {
    const char* type;
    const char* key;
    bool valid;
  };
  // Three spellings of Type pass, and a Unix entry can stand in for F. A foreign Type is refused
  // even with a good F, and UF alone is not enough when there is no Type.
  const Case cases[] = {{"F", "F", true},          {"Filespec", "F", true},
                        {"FileSpec", "Unix", true}, {"Foo", "F", false},
                        {nullptr, "UF", false}};
  for (const Case& c : cases) {
    const CosObj dict = CosNewDict(Cos(), 0);
    if (c.type) CosDictPut(dict, A("Type"), CosNewNameFromString(Cos(), 0, c.type));
    CosDictPut(dict, A(c.key), CosNewString(Cos(), 0, "a", 1));
    EXPECT_EQ(RaisedBy([&] { PDFileSpecValidateDict(dict); }), c.valid ? 0u : kASErrBadParm)
        << (c.type ? c.type : "none") << " " << c.key;
  }
  // An object that is not a dictionary gets the same error as a bad dictionary, so callers have
  // one code to handle.
  EXPECT_EQ(RaisedBy([&] { PDFileSpecValidateDict(CosNewArray(Cos(), 0, 1)); }), kASErrBadParm);
}

// ---- Crypt filters ----

namespace {

// The handler callbacks are plain functions with no data argument, so the call count and the
// switch for refusing the key are globals. Secure resets both.
int gKeyCalls = 0;
bool gGiveKey = true;
// Has static lifetime because FilterKey hands out a pointer to these bytes, not a copy.
const ASUns8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

ASBool DefineFilter(CosDoc, ASAtom) { return 1; }
// Returns the key length, 16 bytes, and points `key` at the data. A return of 0 stands for "no
// key", and `key` is then left untouched.
ASInt32 FilterKey(CosDoc, ASAtom, ASBool, const ASUns8** key) {
  ++gKeyCalls;
  if (!gGiveKey) return 0;
  *key = kKey;
  return 16;
}

}  // namespace

// Fixture for encrypted documents with a hand-made handler. The handler records are members
// because the document points to them, so they must outlive its use of them; TearDown cuts those
// links first.
class EmbeddedCryptTest : public EmbeddedFileTest {
 protected:
  // Gives the document a handler that answers the crypt-filter key, and an encryption
  // dictionary with the EFF given (none: no EFF).
  void Secure(const char* eff) {
    ext_.size = sizeof ext_;
    ext_.defineCryptFilter = &DefineFilter;
    ext_.getCryptFilterKey = &FilterKey;
    rec_.size = sizeof rec_;
    rec_.ext = &ext_;
    entry_.handler = &rec_;
    entry_.name = A("Test");
    PDDoc doc = Doc();
    // Sets the current and the new handler to the same entry, writing the document's fields
    // directly, so no password or authorization step is involved.
    doc->securityHandler = doc->newSecurityHandler = &entry_;
    CosDoc cos = Cos();
    encrypt_ = CosNewDict(cos, 0);
    if (eff) CosDictPut(encrypt_, A("EFF"), CosNewNameFromString(cos, 0, eff));
    const CosObj cf = CosNewDict(cos, 0);
    const CosObj stdcf = CosNewDict(cos, 0);
    // Defines the StdCF filter in CF, so an EFF of StdCF names something that exists in the
    // dictionary.
    CosDictPut(stdcf, A("CFM"), CosNewNameFromString(cos, 0, "AESV2"));
    CosDictPut(cf, A("StdCF"), stdcf);
    CosDictPut(encrypt_, A("CF"), cf);
    CosDocSetEncryptDict(cos, encrypt_);
    // Starts the count afresh, so a test sees only the key requests made since its latest Secure
    // call. For the same reason, `gGiveKey` has to be cleared after Secure, not before.
    gKeyCalls = 0;
    gGiveKey = true;
  }
  void TearDown() override {
    // Tests the member and not Doc(), which would open a document just to tear it down. Detaching
    // has to come before the base TearDown, while the document can still be reached.
    if (doc_) {
      doc_->securityHandler = doc_->newSecurityHandler = nullptr;
      CosDocSetEncryptDict(Cos(), CosNewNull());
    }
    EmbeddedFileTest::TearDown();
  }

  PDSecurityHandlerExtRec ext_{};
  PDSecurityHandlerRec rec_{};
  PDSecurityHandlerEntryRec entry_{};
  CosObj encrypt_{};
};

TEST_F(EmbeddedCryptTest, TheEmbeddedFileFilterAsksForItsKeyOnce) {
  Secure(nullptr);
  EmbedBytes("a", "a.txt", {});
  // Without EFF no crypt filter is named for embedded files, so there is no key to ask for.
  EXPECT_EQ(gKeyCalls, 0);
  CosDocSetEncryptDict(Cos(), CosNewNull());
  Secure("Identity");
  EmbedBytes("a", "a.txt", {});
  // Identity passes data through unchanged, so it needs no key even though it is named as the
  // filter.
  EXPECT_EQ(gKeyCalls, 0);
  CosDocSetEncryptDict(Cos(), CosNewNull());
  Secure("StdCF");
  EmbedBytes("a", "a.txt", {});
  EmbedBytes("b", "b.txt", {});
  // Secure set the count to 0, and two files were embedded since: the key from the first request
  // serves the second as well.
  EXPECT_EQ(gKeyCalls, 1);
}

TEST_F(EmbeddedCryptTest, NoKeyForTheFilterRefusesTheEmbeddingWithNothingMade) {
  Secure("StdCF");
  gGiveKey = false;
  // Taken after Secure, so whatever the encryption set-up adds to the document is already in the
  // baseline.
  const ASInt32 before = CountObjects(Cos());
  ASErrorCode code = 0;
  EmbedBytes("a", "a.txt", {}, CosNewNull(), nullptr, &code);
  // A missing key has its own error code, distinct from the bad-parameter error for wrong
  // arguments.
  EXPECT_EQ(code, kPDErrEmbeddedDecryptAuth);
  EXPECT_EQ(CountObjects(Cos()), before);
}

TEST_F(EmbeddedFileTest, CryptFiltersAreReadAndReplacedAndTheDataSurvives) {
  const std::string bytes = Payload(5000);
  const PDFileSpec mixed = EmbedBytes(bytes, "m.bin", {A("FlateDecode")});
  const CosObj stream = PDFileSpecGetEmbeddedStream(mixed);
  // A Crypt entry named through its parameters.
  const CosObj filters = CosNewArray(Cos(), 0, 2);
  CosArrayPut(filters, 0, CosNewNameFromString(Cos(), 0, "FlateDecode"));
  CosArrayPut(filters, 1, CosNewNameFromString(Cos(), 0, "Crypt"));
  const CosObj params = CosNewArray(Cos(), 0, 2);
  const CosObj named = CosNewDict(Cos(), 0);
  CosDictPut(named, A("Name"), CosNewNameFromString(Cos(), 0, "StdCF"));
  // Filter and DecodeParms are matched by position: FlateDecode at 0 has null parameters, and
  // Crypt at 1 has the dictionary that names StdCF.
  CosArrayPut(params, 0, CosNewNull());
  CosArrayPut(params, 1, named);
  // Rewrites the dictionary alone, without encoding the data to match, so this stream is used just
  // to read the filter's name and is neither attached nor saved.
  CosDictPut(stream, A("Filter"), filters);
  CosDictPut(stream, A("DecodeParms"), params);
  EXPECT_EQ(PDFileSpecGetEmbeddedCryptFilter(mixed), A("StdCF"));

  const PDFileSpec one = EmbedBytes(bytes, "one.bin", {A("FlateDecode")});
  const PDFileSpec two = EmbedBytes(bytes, "two.bin", {A("FlateDecode"), A("ASCIIHexDecode")});
  ASSERT_EQ(RaisedBy([&] {
              PDFileSpecSetEmbeddedCryptFilter(one, A("Identity"));
              PDFileSpecSetEmbeddedCryptFilter(two, A("Identity"));
            }),
            0u);
  EXPECT_EQ(PDFileSpecGetEmbeddedCryptFilter(one), A("Identity"));
  // Setting the filter changes how the stream is described and stored, but its decoded content
  // must come out the same.
  EXPECT_EQ(ReadEmbedded(one), bytes);
  Attach("one", one);
  Attach("two", two);
  const auto out = Save("identity.pdf");
  ASSERT_TRUE(QpdfCheck(out));
  const std::string oneObj =
      Tool({"qpdf", "--show-object=" + AttachmentObject(out, "one"), out.string()});
  // Next to a single filter, Crypt goes to the front. The plain name becomes an array, and
  // DecodeParms gets a null for FlateDecode so that positions still match.
  EXPECT_NE(oneObj.find("/Filter [ /Crypt /FlateDecode ]"), std::string::npos) << oneObj;
  EXPECT_NE(oneObj.find("/DecodeParms [ << /Name /Identity >> null ]"), std::string::npos)
      << oneObj;
  const std::string twoObj =
      Tool({"qpdf", "--show-object=" + AttachmentObject(out, "two"), out.string()});
  // With an array of filters already there, Crypt goes to the end instead, and two nulls pad
  // DecodeParms to put its parameters at index 2.
  EXPECT_NE(twoObj.find("/Filter [ /FlateDecode /ASCIIHexDecode /Crypt ]"), std::string::npos)
      << twoObj;
  EXPECT_NE(twoObj.find("/DecodeParms [ null null << /Name /Identity >> ]"), std::string::npos)
      << twoObj;
  EXPECT_EQ(Tool({"qpdf", "--show-attachment=one", out.string()}), bytes);
  EXPECT_EQ(Tool({"qpdf", "--show-attachment=two", out.string()}), bytes);

  // The null atom takes the crypt filter out. The other filters stay in place.
  ASSERT_EQ(RaisedBy([&] { PDFileSpecSetEmbeddedCryptFilter(one, ASAtomNull); }), 0u);
  EXPECT_EQ(PDFileSpecGetEmbeddedCryptFilter(one), ASAtomNull);
  const auto again = Save("removed.pdf");
  const std::string removed =
      Tool({"qpdf", "--show-object=" + AttachmentObject(again, "one"), again.string()});
  // The array form remains after the removal: one name and one null, not the plain name that the
  // file started with.
  EXPECT_NE(removed.find("/Filter [ /FlateDecode ]"), std::string::npos) << removed;
  EXPECT_NE(removed.find("/DecodeParms [ null ]"), std::string::npos) << removed;
  EXPECT_EQ(Tool({"qpdf", "--show-attachment=one", again.string()}), bytes);
}

// ---- Finding attachments ----

namespace {

// The lookup's signature leaves no room for test data, so the annotation it should return is kept
// here.
CosObj gAnnotByName{};
std::string gAskedName;

// Stands in for the annotation layer's lookup.
CosObj FakeFindAnnotByName(PDPage, const char* name, ASInt32 length) {
  // The name comes with its length, so it is copied by length without counting on a terminator.
  gAskedName.assign(name, static_cast<size_t>(length));
  return gAskedName == "note" ? gAnnotByName : CosNewNull();
}
// The name lookup is the one entry provided. The other three are null, so code under test that
// needed them would not work with this table.
const PDAnnotNeighbours kFakeAnnots = {&FakeFindAnnotByName, nullptr, nullptr, nullptr};

}  // namespace

TEST_F(EmbeddedFileTest, AttachmentsAreFoundByNameIndexAnnotationAndDestination) {
  WriteBytes(File("att.txt"), "attached\n");
  WriteBytes(File("plain.pdf"), ClassicPdf());
  // On success qpdf prints nothing here, so output of any length means that the attachment was not
  // added cleanly.
  ASSERT_EQ(Tool({"qpdf", File("plain.pdf").string(), "--add-attachment", File("att.txt").string(),
                  "--key=k1", "--", File("att.pdf").string()})
                .size(),
            0u);
  // A second document, separate from the one behind Doc(): `k1` exists in this one and not in the
  // other, which the lookups by key below depend on.
  PDDoc withAttachment = OpenBytes("att-copy.pdf", ReadBytes(File("att.pdf")));
  PDFileSpec found = CosNewNull();
  EXPECT_TRUE(PDDocFindEmbeddedFileByName(withAttachment, "k1", 2, &found));
  EXPECT_EQ(ReadEmbedded(found), "attached\n");
  EXPECT_FALSE(PDDocFindEmbeddedFileByName(withAttachment, "k2", 2, &found));

  // A page with a file-attachment annotation at index 1, and a named destination to the page.
  CosDoc cos = Cos();
  const PDFileSpec spec = EmbedBytes("page data", "p.txt", {});
  const CosObj page = PDDocGetPageObjByNum(Doc(), 0);
  const CosObj annots = CosNewArray(cos, 0, 2);
  const CosObj other = CosNewDict(cos, 1);
  CosDictPut(other, A("Subtype"), CosNewNameFromString(cos, 0, "Text"));
  CosDictPut(other, A("Rect"), CosNewArray(cos, 0, 0));
  const CosObj attachment = CosNewDict(cos, 1);
  CosDictPut(attachment, A("Subtype"), CosNewNameFromString(cos, 0, "FileAttachment"));
  CosDictPut(attachment, A("Rect"), CosNewArray(cos, 0, 0));
  CosDictPut(attachment, A("FS"), spec);
  CosArrayPut(annots, 0, other);
  CosArrayPut(annots, 1, attachment);
  CosDictPut(page, A("Annots"), annots);
  gAnnotByName = attachment;
  // The table in force is remembered, because the fake one replaces it beyond this test's own
  // objects and has to be undone at the end.
  const PDAnnotNeighbours* savedAnnots = &PDAnnots();
  PDSetAnnotNeighbours(&kFakeAnnots);
  ASSERT_EQ(RaisedBy([&] {
              PDNameTree dests = PDDocCreateNameTree(Doc(), A("Dests"));
              const CosObj dest = CosNewArray(cos, 0, 2);
              // A destination array starts with its page, which is how a destination's name can
              // lead to the page whose annotations are searched.
              CosArrayPut(dest, 0, page);
              CosArrayPut(dest, 1, CosNewNameFromString(cos, 0, "Fit"));
              PDNameTreePut(dests, CosNewString(cos, 0, "there", 5), dest);
            }),
            0u);

  // The index counts positions in the page's Annots array, not attachments: the Text annotation
  // takes 0, so the attachment is at 1.
  EXPECT_TRUE(PDDocFindAttachmentByIndex(Doc(), 0, 1, &found));
  EXPECT_TRUE(CosObjEqual(found, spec));
  // Index 0 is a real annotation but of the wrong subtype, so the answer is false, not the next
  // attachment along.
  EXPECT_FALSE(PDDocFindAttachmentByIndex(Doc(), 0, 0, &found));
  EXPECT_FALSE(PDDocFindAttachmentByIndex(Doc(), 5, 1, &found));

  CPDFileAttachmentOpenParams byName;
  // Page index and annotation name work together: the page is chosen first, then the fake lookup
  // resolves `note` to the attachment.
  byName.pageIndex = 0;
  byName.annotName = "note";
  EXPECT_TRUE(CosObjEqual(PDFileSpecFromAttachmentOpenParams(Doc(), byName), spec));
  CPDFileAttachmentOpenParams byDest;
  // No page index is set here, so the page has to come from the destination `there`; the
  // annotation is then found by its name as before.
  byDest.destName = "there";
  byDest.annotName = "note";
  // The lookup uses the copy, so the copy constructor has to carry both names over and give the
  // record its current size.
  const CPDFileAttachmentOpenParams copied(byDest);
  EXPECT_EQ(copied.size, kPDFileAttachmentOpenParamsVersion);
  EXPECT_TRUE(CosObjEqual(PDFileSpecFromAttachmentOpenParams(Doc(), copied), spec));
  // An older record has neither name field: only the indices count.
  CPDFileAttachmentOpenParams old = byName;
  // The size tells the lookup which fields the record has. At 95 it stops short of the names, so
  // `note` is ignored although it is still set, and without an annotation index nothing is found.
  old.size = 95;
  EXPECT_TRUE(CosObjIsNull(PDFileSpecFromAttachmentOpenParams(Doc(), old)));
  // Page index 0 was copied from `byName`; with annotation index 1 the two indices are enough for
  // the short record.
  old.annotIndex = 1;
  EXPECT_TRUE(CosObjEqual(PDFileSpecFromAttachmentOpenParams(Doc(), old), spec));
  CPDFileAttachmentOpenParams byKey;
  byKey.SetName("k1", 2);
  // A key is looked up in the document's own attachments. This document has none called `k1`, so
  // the result is a null object, not an error.
  EXPECT_TRUE(CosObjIsNull(PDFileSpecFromAttachmentOpenParams(Doc(), byKey)));
  EXPECT_FALSE(CosObjIsNull(PDFileSpecFromAttachmentOpenParams(withAttachment, byKey)));

  // An annotation without FS: the annotation reader raises, the lookups answer nothing.
  CosDictRemove(attachment, A("FS"));
  EXPECT_EQ(RaisedBy([&] { PDAnnotGetAttachmentFileSpec(attachment, &found); }), kASErrBadParm);
  EXPECT_FALSE(PDDocFindAttachmentByIndex(Doc(), 0, 1, &found));
  EXPECT_TRUE(CosObjIsNull(PDFileSpecFromAttachmentOpenParams(Doc(), byName)));
  // Puts the earlier table back; the fake one would otherwise go on answering with an annotation
  // from this test's document.
  PDSetAnnotNeighbours(savedAnnots);
}

TEST_F(EmbeddedFileTest, CoreToolSelectorsHoldTheirOperations) {
  struct Case {
    ASUns32 selector;
    ASFuncTableProc proc;
  };
  // The operations have different signatures, so each is converted to one common pointer type,
  // which lets a single loop compare them with the table.
  const Case cases[] = {
      {138, ASFuncTableProcOf(&PDFileSpecNewEmbeddedFromFile)},
      {139, ASFuncTableProcOf(&PDFileSpecValidateDict)},
      {141, ASFuncTableProcOf(&PDFileSpecOpenEmbeddedStm)},
      {142, ASFuncTableProcOf(&PDFileSpecCopyEmbeddedToFile)},
      {143, ASFuncTableProcOf(&PDFileSpecCopyFString)},
      {144, ASFuncTableProcOf(&PDFileSpecGetMIMEType)},
      {145, ASFuncTableProcOf(&PDFileSpecGetMacTypeCreator)},
      {146, ASFuncTableProcOf(&PDFileSpecGetEmbeddedSize)},
      {147, ASFuncTableProcOf(&PDFileSpecGetCreationDate)},
      {148, ASFuncTableProcOf(&PDFileSpecGetModDate)},
      {158, ASFuncTableProcOf(&PDFileSpecNewEmbeddedFromStream)},
      {159, ASFuncTableProcOf(&PDFileSpecHasEmbeddedFile)},
      {160, ASFuncTableProcOf(&PDFileSpecCanOpenEmbedded)},
      {161, ASFuncTableProcOf(&PDFileSpecGetExtension)},
      {278, ASFuncTableProcOf(&PDFileSpecFromAttachmentOpenParams)},
      {302, ASFuncTableProcOf(&PDFileSpecIsDict)},
      {323, ASFuncTableProcOf(&PDFileSpecGetFileNameText)},
  };
  for (const Case& c : cases) EXPECT_EQ(PDEmbeddedFileCoreToolEntry(c.selector), c.proc);
  // Selector 140 lies between two that are served. It must give null, not a neighbouring
  // operation, whose signature would not fit the caller.
  EXPECT_EQ(PDEmbeddedFileCoreToolEntry(140), nullptr);
}

TEST_F(EmbeddedFileTest, ASavesFilterReachesEveryEmbeddedFileOnce) {
  const std::string bytes = Payload(3000);
  const PDFileSpec inTree = EmbedBytes(bytes, "t.bin", {A("FlateDecode")});
  // The two files are reached by different routes: `inTree` through the name tree, `onPage`
  // through an annotation. This one also starts with no filter at all.
  const PDFileSpec onPage = EmbedBytes(bytes, "p.bin", {});
  Attach("t", inTree);
  CosDoc cos = Cos();
  const CosObj annot = CosNewDict(cos, 1);
  CosDictPut(annot, A("Subtype"), CosNewNameFromString(cos, 0, "FileAttachment"));
  CosDictPut(annot, A("Rect"), CosNewArray(cos, 0, 0));
  CosDictPut(annot, A("FS"), onPage);
  const CosObj annots = CosNewArray(cos, 0, 2);
  CosArrayPut(annots, 0, annot);
  // The same file twice: it is given the filter once.
  CosArrayPut(annots, 1, annot);
  CosDictPut(PDDocGetPageObjByNum(Doc(), 0), A("Annots"), annots);

  ASSERT_EQ(RaisedBy([&] { PDDocApplyEFFToEmbeddedFiles(Doc(), A("Identity"), 0); }), 0u);
  EXPECT_EQ(PDFileSpecGetEmbeddedCryptFilter(inTree), A("Identity"));
  EXPECT_EQ(PDFileSpecGetEmbeddedCryptFilter(onPage), A("Identity"));
  const CosObj filters = CosDictGet(PDFileSpecGetEmbeddedStream(onPage), A("Filter"));
  // The stream had no filter, so one Crypt entry is a plain name. A second entry from the repeated
  // annotation would have needed an array.
  EXPECT_EQ(CosObjGetType(filters), CosName);
  // Files that already have the filter are left alone unless asked to encode anew.
  const CosObj before = PDFileSpecGetEmbeddedStream(inTree);
  ASSERT_EQ(RaisedBy([&] { PDDocApplyEFFToEmbeddedFiles(Doc(), A("Identity"), 0); }), 0u);
  // The same stream object, not just an equal filter name, shows that the second pass did not
  // replace the stream.
  EXPECT_TRUE(CosObjEqual(PDFileSpecGetEmbeddedStream(inTree), before));
  // Passing the null atom removes the crypt filter across the document, and the data of both files
  // still decodes to the same bytes.
  ASSERT_EQ(RaisedBy([&] { PDDocApplyEFFToEmbeddedFiles(Doc(), ASAtomNull, 0); }), 0u);
  EXPECT_EQ(PDFileSpecGetEmbeddedCryptFilter(inTree), ASAtomNull);
  EXPECT_EQ(ReadEmbedded(inTree), bytes);
  EXPECT_EQ(ReadEmbedded(onPage), bytes);
}

TEST_F(EmbeddedFileTest, APathLongerThanTheBufferStillNamesTheFile) {
  std::filesystem::path dir = File("");
  // Twelve directories of 100 letters give more than 1200 characters, while each single name stays
  // short enough for common file systems.
  for (int i = 0; i < 12; ++i) dir /= std::string(100, static_cast<char>('a' + i));
  std::filesystem::create_directories(dir);
  WriteBytes(dir / "deep.txt", "deep");
  const PDFileSpec spec = EmbedFile(dir / "deep.txt", {});
  ASInt32 length = 0;
  char* f = PDFileSpecCopyFString(spec, &length);
  ASSERT_NE(f, nullptr);
  // A path cut to a fixed buffer could not be this long, and the search for `/deep.txt` shows that
  // the end of it survived.
  EXPECT_GT(length, 1025);
  EXPECT_NE(std::string(f, static_cast<size_t>(length)).find("/deep.txt"), std::string::npos);
  ASFree(f);
  ASBool noSubtype = 0;
  char* mime = PDFileSpecGetMIMEType(spec, &noSubtype);
  EXPECT_STREQ(mime, "text/plain");
  // The flag tells whether the stream lacks a Subtype. No MIME type was passed in, so the
  // embedding must have worked it out from the file and stored it.
  EXPECT_FALSE(noSubtype);
  ASFree(mime);
}

namespace {

// The monitor callbacks write one line per call here, in order, so a test can compare the whole
// sequence. It is global, so it is cleared before each recording.
std::vector<std::string> gEvents;
void Begin(void*) { gEvents.push_back("begin"); }
void End(void*) { gEvents.push_back("end"); }
void Duration(ASInt32 value, void*) { gEvents.push_back("duration " + std::to_string(value)); }
void Value(ASInt32 value, void*) { gEvents.push_back("value " + std::to_string(value)); }
void Text(ASText, void*) { gEvents.push_back("text"); }

}  // namespace

TEST_F(EmbeddedFileTest, ProgressCoversBothReadsAndEndsOnEveryPath) {
  const std::string bytes = Payload(40000);
  WriteBytes(File("big.bin"), bytes);
  ASProgressMonitorRec monitor{};
  monitor.size = sizeof monitor;
  monitor.beginOperation = &Begin;
  monitor.endOperation = &End;
  monitor.setDuration = &Duration;
  monitor.setCurrValue = &Value;
  monitor.setText = &Text;
  ASText text = ASTextFromUnicode(reinterpret_cast<const ASUns16*>(u"Embedding"), kUTF16HostEndian);
  ASFile f = OpenRead(File("big.bin"));
  gEvents.clear();
  PDFileSpec spec = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              spec = PDFileSpecNewEmbeddedFromFile(Cos(), f, nullptr, 0, CosNewNull(), &monitor,
                                                   text, nullptr);
            }),
            0u);
  ASFileClose(f);
  // Begin, duration, text and end make four. The number of value events in between depends on how
  // the file is read, so it is not fixed.
  ASSERT_GE(gEvents.size(), 4u);
  EXPECT_EQ(gEvents[0], "begin");
  // The file's 40000 bytes are read twice, so the duration is 2 × 40000 = 80000.
  EXPECT_EQ(gEvents[1], "duration 80000");
  EXPECT_EQ(gEvents[2], "text");
  EXPECT_EQ(gEvents.back(), "end");
  EXPECT_EQ(PDFileSpecGetEmbeddedSize(spec), 40000);

  // An embedding that fails once begun ends the operation and leaves nothing behind.
  gEvents.clear();
  const ASInt32 before = CountObjects(Cos());
  ASStm source = ASMemStmOpenRead(bytes.data(), 10);
  // The arguments are well formed and just the filter's name is unknown, so the failure comes
  // after the operation has begun, unlike the refusals for bad parameters.
  const ASAtom unknown = A("NoSuchDecode");
  EXPECT_NE(RaisedBy([&] {
              PDFileSpecNewEmbeddedFromStream(Cos(), source, "a", nullptr, nullptr, nullptr,
                                              &unknown, 1, CosNewNull(), &monitor, nullptr,
                                              nullptr);
            }),
            0u);
  ASStmClose(source);
  // A stream's length is not known beforehand, hence -1. No text was passed, so no text event
  // appears, and the end still follows although the call raised an error.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"begin", "duration -1", "end"}));
  EXPECT_EQ(CountObjects(Cos()), before);
  // The text stayed with the test throughout: the embedding shows it but does not take it over.
  ASTextDestroy(text);
}
