// File specifications: paths read from strings and dictionaries, file systems by FS, making
// specifications from paths of the document's and another file system, and client handlers.
#include <cstring>

#include "document/pd_filespec.h"
#include "document/pd_perm.h"
#include "document/tests/names_test_env.h"

namespace {

using names_test::KeyText;
using names_test::NamesTest;
using names_test::OneDocTest;

class FileSpecTest : public OneDocTest {
 protected:
  // The handlers registered by a test are freed while the core still runs, before the base class
  // closes the documents and ends the thread globals.
  void TearDown() override {
    PDFileSpecHandlersFree();
    NamesTest::TearDown();
  }
  // A value that starts with a slash becomes a name without the slash and any other value a
  // string, so {"FS", "/URL"} gives the name URL. An empty value is a string, since reading its
  // first character gives the terminator.
  CosObj Dict(std::initializer_list<std::pair<const char*, std::string>> entries) {
    CosObj dict = CosNewDict(cos, 1);
    for (const auto& [key, value] : entries)
      CosDictPut(dict, A(key), value[0] == '/' ? Name(cos, value.c_str() + 1) : Str(cos, value));
    return dict;
  }
  // The length answered must equal the text in the buffer. A path of 64 characters or more would
  // be cut and fail this check, so the specifications used here must stay shorter.
  std::string DIPath(CosObj spec) {
    char buffer[64] = {};
    ASInt32 length = -1;
    EXPECT_EQ(RaisedBy([&] { length = PDFileSpecGetDIPath(spec, buffer, sizeof buffer); }), 0u);
    EXPECT_EQ(length, static_cast<ASInt32>(std::strlen(buffer)));
    return buffer;
  }

};

TEST_F(FileSpecTest, StringPathIntoBuffersOfEverySize) {
  const CosObj spec = Str(cos, "abc/def");
  char buffer[8];
  // Filling with 'x' makes bytes that were not written recognisable.
  std::memset(buffer, 'x', sizeof buffer);
  // Four bytes hold "abc" and a terminator, and the byte after them keeps its 'x'. The result is
  // the full length of 7, so a caller can tell that the path was cut and how much room it needs.
  EXPECT_EQ(PDFileSpecGetDIPath(spec, buffer, 4), 7);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0x", 5));
  std::memset(buffer, 'x', sizeof buffer);
  // With a size of zero or no buffer the call only measures. Nothing is written, not even a
  // terminator.
  EXPECT_EQ(PDFileSpecGetDIPath(spec, buffer, 0), 7);
  EXPECT_EQ(PDFileSpecGetDIPath(spec, nullptr, 8), 7);
  EXPECT_EQ(buffer[0], 'x');
  // Eight bytes are just enough for seven characters and the terminator.
  EXPECT_EQ(PDFileSpecGetDIPath(spec, buffer, 8), 7);
  EXPECT_STREQ(buffer, "abc/def");
}

TEST_F(FileSpecTest, DictionaryEntryChosenByFileSystemName) {
  // The cases below use the DOS key as the entry of the default file system, so they mean nothing
  // if it has another name.
  ASSERT_EQ(ASFileSysGetName(nullptr), A("DOS"));
  // Without FS, the entry named after the file system wins over F, and F is the fallback. Once FS
  // is present F is used, even if FS names the same file system.
  EXPECT_EQ(DIPath(Dict({{"DOS", "a"}, {"F", "b"}})), "a");
  EXPECT_EQ(DIPath(Dict({{"F", "b"}})), "b");
  EXPECT_EQ(DIPath(Dict({{"FS", "/DOS"}, {"DOS", "a"}, {"F", "b"}})), "b");
  EXPECT_EQ(DIPath(Dict({{"F", "/b"}})), "") << "an F that is not a string";

  EXPECT_EQ(PDFileSpecGetFileSys(Dict({{"F", "b"}})), ASGetDefaultFileSys());
  EXPECT_EQ(PDFileSpecGetFileSys(Dict({{"FS", "/URL"}, {"F", "http://x/"}})), nullptr);
  EXPECT_EQ(PDFileSpecGetFileSys(Dict({{"FS", "/Ram"}, {"F", "b"}})), nullptr)
      << "no handler registered for Ram";
  // The name comes straight from FS and needs no handler, unlike the file system itself. A string
  // has no FS, so it answers the default file system's name.
  EXPECT_EQ(PDFileSpecGetFileSysName(Dict({{"FS", "/URL"}})), A("URL"));
  EXPECT_EQ(PDFileSpecGetFileSysName(Str(cos, "x")), A("DOS"));

  // An object that is neither a string nor a dictionary is refused by each of these calls with the
  // same code, even when no buffer is given.
  for (const CosObj bad : {CosNewInteger(cos, 0, 3), Name(cos, "x"), CosNewNull()}) {
    EXPECT_FALSE(PDFileSpecIsValid(bad));
    EXPECT_EQ(RaisedBy([&] { PDFileSpecFromCosObj(bad); }), 0x20030038u);
    EXPECT_EQ(RaisedBy([&] { PDFileSpecGetDIPath(bad, nullptr, 0); }), 0x20030038u);
    EXPECT_EQ(RaisedBy([&] { PDFileSpecGetDoc(bad); }), 0x20030038u);
  }
  EXPECT_EQ(PDFileSpecGetDoc(Str(cos, "x")), doc);
}

TEST_F(FileSpecTest, NewSpecificationsOnTheDocumentsAndAnotherFileSystem) {
  lark_testing::TempDir dir;
  const std::string local = (dir / "file.pdf").string();
  std::ofstream(local) << "x";  // paths of this file system name existing files
  ASPathName path = ASFileSysCreatePathName(nullptr, A("Cstring"), local.c_str(), nullptr);
  CosObj spec;
  ASSERT_EQ(RaisedBy([&] { spec = PDFileSpecNewFromASPathChecked(nullptr, doc, path, nullptr); }),
            0u);
  // The specification keeps the path as text, so the path can be released before the specification
  // is read.
  ASFileSysReleasePathName(nullptr, path);
  ASSERT_EQ(CosObjGetType(spec), CosDict);
  EXPECT_TRUE(CosObjIsIndirect(spec));
  EXPECT_EQ(CosNameValue(CosDictGet(spec, A("Type"))), A("Filespec"));
  // On the document's own file system no FS is written and F is a direct string. The Ram case
  // further down is the contrast: FS is present and F is indirect.
  EXPECT_FALSE(CosDictKnown(spec, A("FS")));
  CosObj f = CosDictGet(spec, A("F"));
  EXPECT_FALSE(CosObjIsIndirect(f));
  const std::string diPath = KeyText(f);
  EXPECT_NE(diPath.find("file.pdf"), std::string::npos) << diPath;
  ASPathName back = nullptr;
  ASSERT_EQ(RaisedBy([&] { back = PDFileSpecAcquireASPath(spec, nullptr); }), 0u);
  ASSERT_NE(back, nullptr) << diPath;
  // The text belongs to the caller and is freed with ASFree, while the path goes back to the file
  // system that made it.
  char* backText = ASFileSysDIPathFromPath(nullptr, back, nullptr);
  EXPECT_EQ(std::string(backText), diPath);
  ASFree(backText);
  ASFileSysReleasePathName(nullptr, back);
  // This call answers the file system together with the path, and the path must be released
  // through that file system.
  ASFileSys fs = nullptr;
  ASSERT_EQ(RaisedBy([&] { PDFileSpecAcquireFileSysPath(spec, &fs, &back); }), 0u);
  EXPECT_EQ(fs, ASGetDefaultFileSys());
  ASSERT_NE(back, nullptr);
  ASFileSysReleasePathName(fs, back);

  ASFileSys ram = ASGetRamFileSys();
  ASPathName ramPath = ASFileSysPathFromDIPath(ram, "notes.txt", nullptr);
  ASSERT_NE(ramPath, nullptr);
  ASSERT_EQ(RaisedBy([&] { spec = PDFileSpecNewFromASPath(ram, doc, ramPath, nullptr); }), 0u);
  ASFileSysReleasePathName(ram, ramPath);
  EXPECT_EQ(CosNameValue(CosDictGet(spec, A("FS"))), A("Ram"));
  EXPECT_TRUE(CosObjIsIndirect(CosDictGet(spec, A("F"))));
  EXPECT_EQ(DIPath(spec), KeyText(CosDictGet(spec, A("F"))));

  PermCacheSet(doc, 1, 4, false);
  // The path is null, so the refusal must come from the permission and before the path is used.
  EXPECT_EQ(RaisedBy([&] { PDFileSpecNewFromASPathChecked(ram, doc, nullptr, nullptr); }),
            0x40030028u);
}

// Counts the call through clientData and answers a null object, which a built-in specification
// never is in this test, so the result also shows who made it.
CosObj MarkerSpec(void* clientData, PDDoc, ASPathName, ASPathName) {
  ++*static_cast<int*>(clientData);
  return CosNewNull();
}
// The path is made on the Ram file system, so whoever receives it must release it there.
ASPathName MarkerPath(void* clientData, PDFileSpec, ASPathName) {
  ++*static_cast<int*>(clientData);
  return ASFileSysPathFromDIPath(ASGetRamFileSys(), "from-handler", nullptr);
}

TEST_F(FileSpecTest, HandlerProcsUsedOnlyWhereTheSizeWordReaches) {
  ASFileSys ram = ASGetRamFileSys();
  int calls = 0;
  // A member counts only when the size word is greater than its end constant: a size equal to
  // kPDFileSpecNewSpecEnd leaves the first proc unused, and one more turns it on. A larger size
  // also keeps the earlier members in use.
  struct Case {
    ASSize size;
    bool newSpecUsed;
    bool acquireUsed;
    bool fileSysUsed;
  } cases[] = {
      {kPDFileSpecNewSpecEnd, false, false, false},
      {kPDFileSpecNewSpecEnd + 1, true, false, false},
      {kPDFileSpecAcquireEnd + 1, true, true, false},
      {sizeof(PDFileSpecHandlerProcsRec), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    PDFileSpecHandlerProcsRec procs{c.size, MarkerSpec, MarkerPath, nullptr, ram};
    const auto* record = reinterpret_cast<const PDFileSpecHandlerRec*>(&procs);
    // Both lookups find it: under the document's file system for Ram's name.
    ASSERT_EQ(RaisedBy([&] { PDFileSpecHandlerRegister(A("Ram"), nullptr, record, &calls); }),
              0u);
    // The counter is shared by both procs, so it is set to zero before each call that is measured.
    calls = 0;
    ASPathName ramPath = ASFileSysPathFromDIPath(ram, "x.txt", nullptr);
    CosObj spec;
    ASSERT_EQ(RaisedBy([&] { spec = PDFileSpecNewFromASPath(ram, doc, ramPath, nullptr); }), 0u);
    ASFileSysReleasePathName(ram, ramPath);
    EXPECT_EQ(calls, c.newSpecUsed ? 1 : 0);
    EXPECT_EQ(CosObjGetType(spec), c.newSpecUsed ? CosNull : CosDict);

    const CosObj ramSpec = Dict({{"FS", "/Ram"}, {"F", "x.txt"}});
    calls = 0;
    ASPathName got = nullptr;
    ASSERT_EQ(RaisedBy([&] { got = PDFileSpecAcquireASPath(ramSpec, nullptr); }), 0u);
    EXPECT_EQ(calls, c.acquireUsed ? 1 : 0);
    // MarkerPath makes its path on Ram. When the handler's proc is not reached, the path comes
    // from the default file system, which nullptr stands for.
    if (got) ASFileSysReleasePathName(c.acquireUsed ? ram : nullptr, got);
    // A registered handler whose record is too short for the file system member falls back to the
    // default one. With no handler at all the answer is null, as the test of dictionary entries
    // shows.
    EXPECT_EQ(PDFileSpecGetFileSys(ramSpec), c.fileSysUsed ? ram : ASGetDefaultFileSys());
  }
}

}  // namespace
