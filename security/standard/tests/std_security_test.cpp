// The standard handler over documents that qpdf encrypted at test time: keys, O and U values and
// permission bits against qpdf's own report, authorisation answers, the Encrypt dictionary read,
// prepared and written, the handler record's slots and its permission answers.
#include "security/standard/std_security.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "security/contexts/as_crypto_contexts.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/standard/tests/std_fixtures.h"
#include "testing/test_support.h"

namespace {

// Compares the handler with fixtures that a Python script makes once per suite in a temporary
// folder, each with a qpdf report beside it. OpenFixture parses a file, has record_ read its
// Encrypt dictionary and installs the result as both current and new data. The tests then call the
// record's slots or the Std functions directly and check the answers against Report, QpdfAllows, a
// fresh qpdf run or fixed values. TearDown frees the data first, then the documents, the record
// and the thread globals.
std::unique_ptr<lark_testing::TempDir> gFixtures;
// Ends in a slash, so fixture names are appended directly. It stays empty when the fixture script
// fails, and SetUp then skips each test.
std::string gFolder;

std::string ReadFile(const std::string& path) { return lark_testing::ReadFile(path); }

// Two lower-case digits per byte, the form of qpdf's key lines: the byte 0xF6 gives f6.
std::string Hex(const ASUns8* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// A line "key = value" of qpdf's encryption report.
std::string Report(const std::string& name, const std::string& key) {
  std::istringstream in(ReadFile(gFolder + name + ".enc"));
  // Searching backwards from position 0 can match only at the start of the line, so a key inside
  // another line is not taken. The 3 skips the " = " after the key.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
  return {};
}

// Whether qpdf reports the permission as allowed.
bool QpdfAllows(const std::string& name, const std::string& what) {
  std::istringstream in(ReadFile(gFolder + name + ".enc"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(what + ": ", 0) == 0) return line.substr(what.size() + 2) == "allowed";
  // A missing line has to fail the test, because a plain false would pass for a refusal wherever
  // the handler refuses too.
  ADD_FAILURE() << what << " not in the report of " << name;
  return false;
}

// The string entry as hex, so a 32-byte value gives 64 digits; empty when the value is not a
// string.
std::string StringEntry(CosObj dict, const char* key) {
  ASInt32 length = 0;
  CosObj value = CosDictGet(dict, ASAtomFromString(key));
  if (CosObjGetType(value) != CosString) return {};
  const char* bytes = CosStringValue(value, &length);
  return Hex(reinterpret_cast<const ASUns8*>(bytes), static_cast<size_t>(length));
}

// The fixture with its Encrypt object replaced, as an incremental update, by the dictionary text.
std::string WithEncrypt(const std::string& name, const std::string& dictText) {
  // The copy is written beside the original, which other tests go on using unchanged.
  return StdFixtureWithEncrypt(gFolder, name, dictText, name + "_updated.pdf");
}

// qpdf's "key = value" line for the file opened with the password; empty when qpdf refuses it.
std::string QpdfSays(const std::string& path, const std::string& password, const std::string& key) {
  std::string out;
  // Any nonzero exit status counts as a refusal, so a file that merely draws warnings from qpdf
  // also answers empty.
  if (lark_testing::RunProcess(
          {"qpdf", "--show-encryption", "--show-encryption-key", "--password=" + password, path},
          "", &out) != 0)
    return {};
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
  return {};
}

// Holds one handler record, one entry that points to it and the documents opened by a test. The
// documents keep pointers to entry_, so it has to outlive their use of the handler.
class StdSecurityTest : public CosOpenTest {
 protected:
  static void SetUpTestSuite() {
    gFixtures = std::make_unique<lark_testing::TempDir>();
    std::string out;
    if (lark_testing::RunProcess(
            {"python3", LARK_SOURCE_DIR "/security/standard/tests/make_std_fixtures.py",
             gFixtures->path().string()},
            "", &out) == 0)
      gFolder = gFixtures->path().string() + "/";
  }
  static void TearDownTestSuite() {
    gFixtures.reset();
    gFolder.clear();
  }
  void SetUp() override {
    CosOpenTest::SetUp();
    // Skipping here ends SetUp before record_ is created, but TearDown still runs.
    if (gFolder.empty()) GTEST_SKIP() << "fixture script failed (python3 and qpdf needed)";
    // The thread globals come before the record, the atoms and the documents, and go after them in
    // TearDown.
    ASSERT_EQ(RaisedBy([] { CoreEnsureThreadGlobals(); }), 0u);
    record_ = static_cast<PDSecurityHandlerRec*>(PDSecurityHandlerRecNew());
    entry_.handler = record_;
    entry_.name = ASAtomFromString("Standard");
    entry_.userName = entry_.name;
  }
  void TearDown() override {
    // All data are freed before any document is released, since Uninstall reads and clears fields
    // of the document. The release then meets neither handler nor data.
    for (PDDoc doc : pdDocs_) Uninstall(doc);
    for (PDDoc doc : pdDocs_) PDDocRelease(doc, false);
    pdDocs_.clear();
    // Null when SetUp skipped the test.
    if (record_) PDSecurityHandlerRecFree(record_);
    RaisedBy([] { CoreDestroyThreadGlobals(); });
    CosOpenTest::TearDown();
  }
  // Frees the data the document holds; shared data once.
  void Uninstall(PDDoc doc) {
    // OpenFixture stores one pointer in both fields, so the comparison prevents a second free. A
    // test that installs separate new data gets both freed here.
    if (doc->newSecurityData != doc->securityData) StdSecurityDataFree(Data(doc->newSecurityData));
    StdSecurityDataFree(Data(doc->securityData));
    doc->securityData = doc->newSecurityData = nullptr;
    doc->securityHandler = doc->newSecurityHandler = nullptr;
  }
  static StdSecurityData Data(void* data) { return static_cast<StdSecurityData>(data); }

  // The fixture as a document whose current and new handler are "Standard" with data read by slot
  // 4 from its Encrypt dictionary; null when the read raised (the code in *code).
  PDDoc OpenFixture(const std::string& name, ASErrorCode* code = nullptr) {
    CosDoc cosDoc = nullptr;
    EXPECT_EQ(Open(ReadFile(gFolder + name + ".pdf"), &cosDoc), 0u) << name;
    if (!cosDoc) return nullptr;
    PDDoc doc = PDDocNewFromCosDoc(cosDoc);
    // Registered before the dictionary is read, so TearDown releases the document even when the
    // read raises.
    pdDocs_.push_back(doc);
    void* data = nullptr;
    // Called on record_ directly, because the document has no handler until the read has
    // succeeded.
    const ASErrorCode raised = RaisedBy(
        [&] { data = record_->newSecurityDataFromEncryptDict(doc, CosDocGetEncryptDict(cosDoc)); });
    if (code) *code = raised;
    if (raised != 0) return nullptr;
    // Current and new are the same, the state of a document without a pending security change.
    doc->securityHandler = doc->newSecurityHandler = &entry_;
    doc->securityData = doc->newSecurityData = data;
    return doc;
  }
  static StdSecurityData DataOf(PDDoc doc) { return Data(doc->securityData); }
  // keyLength counts bytes, so a 40-bit key has length 5 and gives ten digits.
  static std::string Key(StdSecurityData data) {
    return Hex(data->docKey, static_cast<size_t>(data->keyLength));
  }
  // A direct dictionary of the document from "key value" pairs of integers, names or strings.
  static CosObj Dict(PDDoc doc,
                     std::initializer_list<std::pair<const char*, std::string>> entries) {
    CosDoc cosDoc = PDDocGetCosDoc(doc);
    CosObj dict = CosNewDict(cosDoc, 0);
    // The first character of the value picks the type: a slash makes a name, an opening
    // parenthesis a string, true and false a boolean, and the rest goes through atoi. A string
    // runs to the end of the value with no closing parenthesis, so "(x" is the single byte x.
    for (const auto& [key, value] : entries) {
      CosObj v;
      if (value[0] == '/')
        v = CosNewName(cosDoc, 0, ASAtomFromString(value.c_str() + 1));
      else if (value[0] == '(')
        v = CosNewString(cosDoc, 0, value.c_str() + 1, static_cast<ASInt32>(value.size() - 1));
      else if (value == "true" || value == "false")
        v = CosNewBoolean(cosDoc, 0, value == "true");
      else
        v = CosNewInteger(cosDoc, 0, std::atoi(value.c_str()));
      CosDictPut(dict, ASAtomFromString(key), v);
    }
    return dict;
  }
  // Clears all 256 bytes first, so nothing of a longer earlier password stays behind the new one.
  // The copy has no bound of its own: passwords must fit in the buffer, and the longest used here
  // has 200 bytes.
  static void SetPassword(ASUns8* buffer, const std::string& password) {
    std::memset(buffer, 0, 256);
    std::memcpy(buffer, password.data(), password.size());
  }

  PDSecurityHandlerRec* record_ = nullptr;
  PDSecurityHandlerEntryRec entry_{};
  std::vector<PDDoc> pdDocs_;
};

// The password column also states what reading must find: hasUserPassword is expected to be 0
// exactly where it is null.
const struct {
  const char* name;
  const char* password;  // null: none needed
} kFixtures[] = {{"r2", "u"},
                 {"r2_p16", "u"},
                 {"r3", "u"},
                 {"r3_p3388", "u"},
                 {"r3_p1564", "u"},
                 {"r3_empty_user", nullptr},
                 {"r3_empty_both", nullptr},
                 {"r4_rc4", "u"},
                 {"r4_aes", "u"},
                 {"r4_aes_clear", "u"},
                 {"r5", "u"},
                 {"r5_p3388", "u"}};

TEST_F(StdSecurityTest, RecordSizes) {
  // The reader's size word is the stored value, not the record's size.
  EXPECT_EQ(sizeof(StdSecurityDataRec), 1000u);
  EXPECT_EQ(record_->size, 208u);
  EXPECT_EQ(sizeof(PDSecurityHandlerRec), 208u);
  EXPECT_EQ(record_->ext->size, 56u);
  // The slot number counts pointer-sized words from the start of the record, so slot 14 lies at
  // byte 112 with 8-byte pointers. A field inserted before it would move it.
  EXPECT_EQ(offsetof(PDSecurityHandlerRec, requestPermission), 14 * sizeof(void*));
  // Filled so that freeing data wipes its passwords and keys.
  EXPECT_TRUE(record_->freeSecurityData);
  EXPECT_FALSE(record_->freeDocKey || record_->isPermitted || record_->claimEncryptDict);
  PDDoc doc = OpenFixture("r3");
  ASSERT_TRUE(doc);
  EXPECT_EQ(DataOf(doc)->size, 548);
}

// Works in both directions. The first loop opens each fixture and compares the recovered key and P
// with qpdf's report; the second starts from the passwords alone and must arrive at the O, U and
// key that qpdf wrote.
TEST_F(StdSecurityTest, KeysAndPermissionBitsMatchQpdf) {
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.name);
    PDDoc doc = OpenFixture(f.name);
    ASSERT_TRUE(doc);
    StdSecurityData data = DataOf(doc);
    EXPECT_EQ(data->hasUserPassword, f.password ? 1 : 0);
    // Authorising recovers the document key into docKey, so the key is compared only afterwards.
    const ASUns32 answer = record_->authorize(doc, const_cast<char*>(f.password), 1);
    EXPECT_EQ(answer & 1, 1u);
    EXPECT_EQ(Key(data), Report(f.name, "Encryption key"));
    // qpdf prints P as a signed number while pValue is unsigned: 0xFFFFF2C4 appears as -3388.
    EXPECT_EQ(std::to_string(static_cast<ASInt32>(data->pValue)), Report(f.name, "P"));
  }
  PDDoc r2 = OpenFixture("r2");
  PDDoc r3 = OpenFixture("r3");
  // These three lines compare the reports with constants and do not involve the handler, so a
  // failure here means that the generated fixtures differ.
  EXPECT_EQ(Report("r2", "Encryption key"), "f6af093d26");
  EXPECT_EQ(Report("r3", "Encryption key"), "fd874bcd8ed3352c82de41ed275fa69c");
  EXPECT_EQ(Report("r4_aes_clear", "Encryption key"), "16e455a18a666fd6650cef75ee83fcab");
  // O and U computed from "u" and "o" equal qpdf's, byte for byte.
  for (PDDoc doc : {r2, r3}) {
    const bool isR2 = doc == r2;
    SCOPED_TRACE(isR2 ? "r2" : "r3");
    CosObj encrypt = CosDocGetEncryptDict(PDDocGetCosDoc(doc));
    // A null dictionary gives default data, the starting point for new encryption. The document is
    // still passed in, as the key also depends on its file identifier.
    StdSecurityData fresh = StdSecurityDataFromEncryptDict(doc, CosNewNull());
    SetPassword(fresh->userPassword, "u");
    SetPassword(fresh->ownerPassword, "o");
    // The has flags say that a password exists, the new flags that StdSecurityDataPrepare has yet
    // to process it.
    fresh->newUserPassword = fresh->hasUserPassword = 1;
    fresh->newOwnerPassword = fresh->hasOwnerPassword = 1;
    // The key length decides the revision: 5 bytes with these permissions lead to revision 2, 16
    // bytes to revision 3.
    fresh->keyLength = isR2 ? 5 : 16;
    fresh->perms = 0xFFFFFFFC;
    ASSERT_EQ(RaisedBy([&] { StdSecurityDataPrepare(doc, fresh, nullptr); }), 0u);
    EXPECT_EQ(fresh->revision, isR2 ? 2 : 3);
    EXPECT_EQ(Hex(fresh->oValue, 32), StringEntry(encrypt, "O"));
    // At revision 3 only the first 16 bytes of U are computed and the rest is arbitrary filler, so
    // the comparison stops after 32 digits. At revision 2 all 32 bytes count.
    EXPECT_EQ(Hex(fresh->uValue, isR2 ? 32 : 16),
              StringEntry(encrypt, "U").substr(0, isR2 ? 64 : 32));
    EXPECT_EQ(Key(fresh), Report(isR2 ? "r2" : "r3", "Encryption key"));
    StdSecurityDataFree(fresh);
  }
  const std::string r2o = StringEntry(CosDocGetEncryptDict(PDDocGetCosDoc(r2)), "O");
  const std::string r2u = StringEntry(CosDocGetEncryptDict(PDDocGetCosDoc(r2)), "U");
  const std::string r3o = StringEntry(CosDocGetEncryptDict(PDDocGetCosDoc(r3)), "O");
  // Only the first four and last two bytes are pinned: 8 digits from the front and the 4 from
  // position 60 of 64.
  EXPECT_EQ(r2o.substr(0, 8) + r2o.substr(60), "853fee3f3366");
  EXPECT_EQ(r2u.substr(0, 8) + r2u.substr(60), "34a389f77ae5");
  EXPECT_EQ(r3o.substr(0, 8) + r3o.substr(60), "2a2f0a198e1c");
  EXPECT_EQ(StringEntry(CosDocGetEncryptDict(PDDocGetCosDoc(r3)), "U").substr(0, 32),
            "a56e12c35cb0079c5e50ffe3e77a2281");
}

TEST_F(StdSecurityTest, AnswersOfUserAndOwnerPasswords) {
  PDDoc r3 = OpenFixture("r3_p3388");
  PDDoc r5 = OpenFixture("r5_p3388");
  ASSERT_TRUE(r3 && r5);
  StdSecurityData d3 = DataOf(r3);
  StdSecurityData d5 = DataOf(r5);
  // P is -3388, or 0xFFFFF2C4. These answers keep its bits except 0x8000, which is cleared, and
  // add 1 for the user or 2 for the owner, which gives 0xFFFF72C5 and 0xFFFF72C6. The owner
  // password asked for level 1 counts as a user here.
  EXPECT_EQ(StdAuthorize(d3, "u", r3, 1), 0xFFFF72C5u);
  EXPECT_EQ(StdAuthorize(d3, "o", r3, 1), 0xFFFF72C5u);
  EXPECT_EQ(StdAuthorize(d3, "o", r3, 2), 0xFFFF72C6u);
  EXPECT_EQ(StdAuthorize(d5, "u", r5, 1), 0xFFFF72C5u);
  // The revision 5 owner keeps 0x8000, and when asked for level 1 gets both low bits, hence the 7
  // at the end of the next value.
  EXPECT_EQ(StdAuthorize(d5, "o", r5, 2), 0xFFFFF2C6u);
  EXPECT_EQ(StdAuthorize(d5, "o", r5, 1), 0xFFFFF2C7u);
  // The record's slot adds 0xF00 at revisions 4 and 5 only.
  EXPECT_EQ(record_->authorize(r5, const_cast<char*>("u"), 1), 0xFFFF7FC5u);
  EXPECT_EQ(record_->authorize(r3, const_cast<char*>("u"), 1), 0xFFFF72C5u);
  PDDoc r4 = OpenFixture("r4_aes");
  ASSERT_TRUE(r4);
  EXPECT_EQ(record_->authorize(r4, const_cast<char*>("u"), 1) & 0xF00, 0xF00u);

  // A wrong password answers 0 and leaves the stored user password as it was.
  for (const char* name : {"r2", "r3", "r4_rc4"}) {
    SCOPED_TRACE(name);
    PDDoc doc = OpenFixture(name);
    StdSecurityData data = DataOf(doc);
    const std::string key = Report(name, "Encryption key");
    // Nothing is stored yet, so a null password fails. Once "u" has been accepted, the same call
    // further down succeeds with the stored password.
    EXPECT_EQ(StdAuthorize(data, nullptr, doc, 1), 0u);
    EXPECT_NE(StdAuthorize(data, "u", doc, 1) & 1, 0u);
    EXPECT_EQ(StdAuthorize(data, "x", doc, 1), 0u);
    EXPECT_EQ(StdAuthorize(data, "x", doc, 2), 0u);
    // The two refusals must not disturb the key recovered by "u", because the document is still
    // being read with it.
    EXPECT_EQ(Key(data), key);
    EXPECT_NE(StdAuthorize(data, nullptr, doc, 1) & 1, 0u);
    EXPECT_EQ(Key(data), key);
  }
}

TEST_F(StdSecurityTest, EmptyPasswordsLongPasswordsAndBadRevisionFiveData) {
  PDDoc emptyUser = OpenFixture("r3_empty_user");
  PDDoc emptyBoth = OpenFixture("r3_empty_both");
  ASSERT_TRUE(emptyUser && emptyBoth);
  // Masking with 3 looks at both low bits: the empty password is accepted as the user's and must
  // not count as the owner's.
  EXPECT_EQ(StdAuthorize(DataOf(emptyUser), nullptr, emptyUser, 1) & 3, 1u);
  EXPECT_EQ(StdAuthorize(DataOf(emptyUser), nullptr, emptyUser, 2) & 2, 0u);
  EXPECT_EQ(StdAuthorize(DataOf(emptyUser), "o", emptyUser, 2) & 2, 2u);
  // With both passwords empty, even a null password reaches owner level.
  EXPECT_EQ(StdAuthorize(DataOf(emptyBoth), nullptr, emptyBoth, 2) & 2, 2u);

  // Revision 5 hashes at most 127 bytes of a password.
  PDDoc r5 = OpenFixture("r5");
  ASSERT_TRUE(r5);
  StdSecurityData data = DataOf(r5);
  // The document key has to be known before a new password can be prepared, because it is kept and
  // only wrapped again.
  ASSERT_NE(StdAuthorize(data, "u", r5, 1) & 1, 0u);
  const std::string key = Key(data);
  const std::string longer(200, 'p');
  // Agrees with longer in the first 127 bytes and differs in the remaining 73, so it must open the
  // data as well. The 126-byte prefix tried last must not.
  std::string other = longer.substr(0, 127) + std::string(73, 'q');
  SetPassword(data->userPassword, longer);
  data->newUserPassword = 1;
  data->hasUserPassword = 1;
  ASSERT_EQ(RaisedBy([&] { StdSecurityDataPrepare(r5, data, nullptr); }), 0u);
  // The contents of the document are encrypted under this key, so changing a password must leave
  // it alone.
  EXPECT_EQ(Key(data), key);
  EXPECT_EQ(StdAuthorize(data, other.c_str(), r5, 1) & 1, 1u);
  EXPECT_EQ(StdAuthorize(data, longer.substr(0, 127).c_str(), r5, 1) & 1, 1u);
  EXPECT_EQ(StdAuthorize(data, longer.substr(0, 126).c_str(), r5, 1), 0u);

  // A Perms block whose metadata byte is neither T nor F.
  ASUns8 block[16] = {0xC4, 0xF2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'X', 'a', 'd', 'b'};
  // Byte 8 holds the X where T or F belongs, and the marker adb follows intact. The block is
  // encrypted with the document key in ECB mode, without an initialisation vector, before it
  // replaces the stored one.
  ASCipherContext ecb(data->docKey, 32, nullptr, 0, true, 2);
  ASSERT_EQ(ecb.Encrypt(block, 16, data->permsBlock, 16), 16u);
  // The password is the right one, so authorising gets as far as the Perms block and raises
  // instead of answering 0.
  EXPECT_EQ(RaisedBy([&] { StdAuthorize(data, longer.c_str(), r5, 1); }), 0x20030030u);

  ASErrorCode code = 0;
  // Revision 6 is refused while the dictionary is being read, before any password is tried.
  EXPECT_EQ(OpenFixture("r6", &code), nullptr);
  EXPECT_EQ(code, 0x2003004Du);
}

TEST_F(StdSecurityTest, ReadingEncryptDictionaries) {
  PDDoc doc = OpenFixture("r3");
  ASSERT_TRUE(doc);
  // A null dictionary yields the defaults: a 128-bit key and every permission bit set except the
  // lowest two.
  StdSecurityData defaults = StdSecurityDataFromEncryptDict(doc, CosNewNull());
  EXPECT_EQ(defaults->revision, 3);
  EXPECT_EQ(defaults->version, 2);
  EXPECT_EQ(defaults->keyLength, 16);
  EXPECT_EQ(defaults->pValue, 0xFFFFFFFCu);
  StdSecurityDataFree(defaults);
  // One byte short of the 16 that a Perms block of the oldest form has.
  const std::string perms15(15, 'x');
  // Rows with an error code leave data null, so their last four numbers are not compared. Length
  // counts bits and keyLength bytes, hence 128 becomes 16. At revision 2 the reader settles on
  // version 1 and 5 bytes even when the dictionary says V 2 and 128 bits. Revision 1 with an
  // integer for Perms is accepted but read as revision 0.
  const struct {
    std::initializer_list<std::pair<const char*, std::string>> entries;
    ASErrorCode code;
    ASInt32 revision, version, keyLength, cryptMethod;
  } cases[] = {
      {{{"R", "0"}}, 0x20030030, 0, 0, 0, 0},
      {{{"R", "-3"}}, 0x20030030, 0, 0, 0, 0},
      {{{"R", "-5"}}, 0x20030030, 0, 0, 0, 0},
      {{{"R", "/Three"}}, 0x20030030, 0, 0, 0, 0},
      {{{"R", "1"}, {"Perms", "12"}}, 0, 0, 1, 5, 0},
      {{{"R", "1"}, {"Perms", "(" + perms15}}, 0x20030030, 0, 0, 0, 0},
      {{{"R", "3"}, {"Length", "40"}, {"V", "1"}}, 0, 3, 1, 5, 0},
      {{{"R", "3"}, {"Length", "128"}, {"V", "1"}}, 0x20030030, 0, 0, 0, 0},
      {{{"R", "3"}, {"Length", "256"}, {"V", "4"}}, 0x2003004C, 0, 0, 0, 0},
      {{{"R", "3"}, {"Length", "128"}, {"V", "6"}}, 0x2003004D, 0, 0, 0, 0},
      {{{"R", "6"}, {"V", "5"}}, 0x2003004D, 0, 0, 0, 0},
      {{{"R", "2"}, {"Length", "128"}, {"V", "2"}}, 0, 2, 1, 5, 0},
      {{{"R", "4"}, {"Length", "128"}, {"V", "4"}}, 0, 4, 4, 16, 0},
      {{{"R", "3"}, {"Length", "0"}, {"V", "2"}}, 0x20030030, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.entries.begin()->second) + " " +
                 std::to_string(c.entries.size()));
    StdSecurityData data = nullptr;
    CosObj dict = Dict(doc, c.entries);
    // A raise leaves the lambda before the assignment, so data keeps its null and the loop goes on
    // to the next row.
    EXPECT_EQ(RaisedBy([&] { data = StdSecurityDataFromEncryptDict(doc, dict); }), c.code);
    if (!data) continue;
    EXPECT_EQ(data->revision, c.revision);
    EXPECT_EQ(data->version, c.version);
    EXPECT_EQ(data->keyLength, c.keyLength);
    EXPECT_EQ(data->cryptMethod, c.cryptMethod);
    EXPECT_EQ(data->size, 548);
    StdSecurityDataFree(data);
  }
  // Crypt filter methods of StdCF.
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  for (const auto& [cfm, expected] : std::map<std::string, ASErrorCode>{
           {"None", 0x20030079}, {"AESV2", 0}, {"V2", 0}, {"Foo", 0x20030079}}) {
    SCOPED_TRACE(cfm);
    // StdCF is named by EFF alone, without StmF or StrF, so it covers embedded files only and
    // embeddedFilesOnly is expected to be 1.
    CosObj dict = Dict(doc, {{"R", "4"},
                             {"V", "4"},
                             {"Length", "128"},
                             {"EFF", "/StdCF"},
                             {"EncryptMetadata", "false"}});
    CosObj cf = CosNewDict(cosDoc, 0);
    // The filter gives its key length as 16 bytes, the outer dictionary the same size as 128 bits.
    CosDictPut(cf, ASAtomFromString("StdCF"), Dict(doc, {{"CFM", "/" + cfm}, {"Length", "16"}}));
    CosDictPut(dict, ASAtomFromString("CF"), cf);
    StdSecurityData data = nullptr;
    EXPECT_EQ(RaisedBy([&] { data = StdSecurityDataFromEncryptDict(doc, dict); }), expected);
    if (!data) continue;
    EXPECT_EQ(data->cryptMethod, cfm == "AESV2" ? 6 : 2);
    EXPECT_EQ(data->embeddedFilesOnly, 1);
    EXPECT_EQ(data->encryptMetadata, 0);
    StdSecurityDataFree(data);
  }
}

TEST_F(StdSecurityTest, PreparingAndWritingData) {
  PDDoc doc = OpenFixture("r3");
  ASSERT_TRUE(doc);
  // P is the permission bits with the reserved bits filled in. At revision 3 these are 0xFFFFF0C0,
  // so 0x204 gives 0xFFFFF2C4, or -3388. At revision 2 they are 0xFFFFFFC0, so 0x30C gives
  // 0xFFFFFFCC and its 0x300 is lost among the ones. The second row also shows a 32-byte key
  // length cut to 16.
  const struct {
    ASInt32 keyLength;
    ASUns32 perms;
    ASInt32 revision, version, preparedLength;
    ASUns32 p;
  } cases[] = {{5, 0x30C, 2, 1, 5, 0xFFFFFFCC},
               {32, 0x4, 3, 2, 16, 0xFFFFF0C4},
               {16, 0x204, 3, 2, 16, static_cast<ASUns32>(-3388)},
               // A key below 40 bits becomes a 40-bit key.
               {0, 0x4, 2, 1, 5, 0xFFFFFFC4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyLength);
    StdSecurityData data = StdSecurityDataFromEncryptDict(doc, CosNewNull());
    data->keyLength = c.keyLength;
    data->perms = c.perms;
    SetPassword(data->userPassword, "u");
    SetPassword(data->ownerPassword, "o");
    data->newUserPassword = data->hasUserPassword = 1;
    data->newOwnerPassword = data->hasOwnerPassword = 1;
    StdSecurityDataPrepare(doc, data, nullptr);
    EXPECT_EQ(data->revision, c.revision);
    EXPECT_EQ(data->version, c.version);
    EXPECT_EQ(data->keyLength, c.preparedLength);
    EXPECT_EQ(data->pValue, c.p);
    // Preparing uses up both flags, so the passwords no longer count as new.
    EXPECT_EQ(data->newUserPassword | data->newOwnerPassword, 0);
    // Written and read back, both passwords open it with the same key.
    CosObj dict = Dict(doc, {{"Filter", "/Standard"}, {"Perms", "(x"}, {"OE", "(x"}, {"UE", "(x"}});
    // The planted Perms, OE and UE belong to other forms of the dictionary. They have to be
    // removed, not just left unwritten.
    StdFillEncryptDict(doc, data, dict);
    for (const char* key : {"Perms", "OE", "UE"})
      EXPECT_FALSE(CosDictKnown(dict, ASAtomFromString(key))) << key;
    // The dictionary counts bits: 5 bytes are written as 40, 16 bytes as 128.
    EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("Length"))), c.preparedLength * 8);
    EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("P"))), static_cast<ASInt32>(c.p));
    StdSecurityData back = StdSecurityDataFromEncryptDict(doc, dict);
    EXPECT_EQ(back->hasUserPassword, 1);
    EXPECT_NE(StdAuthorize(back, "u", doc, 1) & 1, 0u);
    EXPECT_EQ(Key(back), Key(data));
    // Clears the key that "u" recovered, so the next comparison shows that the owner password
    // leads to it without help.
    std::memset(back->docKey, 0, 32);
    EXPECT_NE(StdAuthorize(back, "o", doc, 2) & 2, 0u);
    EXPECT_EQ(Key(back), Key(data));
    StdSecurityDataFree(back);
    StdSecurityDataFree(data);
  }
  // Put-if-different keeps an equal value and replaces another.
  CosObj dict = Dict(doc, {{"P", "-4"}, {"O", "(abc"}});
  // The object itself is remembered, because an equal string put in its place would defeat the
  // purpose and could not be told apart by its bytes.
  CosObj before = CosDictGet(dict, ASAtomFromString("O"));
  StdDictPutIfDifferent(dict, ASAtomFromString("O"),
                        CosNewString(PDDocGetCosDoc(doc), 0, "abc", 3));
  EXPECT_TRUE(CosDictGet(dict, ASAtomFromString("O")) == before);
  StdDictPutIfDifferent(dict, ASAtomFromString("P"), CosNewInteger(PDDocGetCosDoc(doc), 0, -3388));
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("P"))), -3388);
}

// qpdf's permission lines and the (object type, operation) pairs that carry them.
const struct {
  // The text before the colon, exactly as qpdf prints it; a wording that is not in the report
  // fails inside QpdfAllows.
  const char* what;
  // The same two numbers index the permission table and form the arguments of a request, so both
  // paths are checked against one list.
  ASInt32 type, op;
} kQpdfPairs[] = {{"print low resolution", 1, 11},
                  {"print high resolution", 1, 10},
                  {"extract for any purpose", 1, 5},
                  {"extract for accessibility", 1, 6},
                  {"modify other", 1, 4},
                  {"modify annotations", 6, 2},
                  {"modify document assembly", 2, 3},
                  {"modify forms", 7, 12}};

TEST_F(StdSecurityTest, PermissionTableFollowsQpdf) {
  for (const char* name : {"r2_p16", "r3_p3388", "r3_p1564"}) {
    SCOPED_TRACE(name);
    PDDoc doc = OpenFixture(name);
    ASSERT_TRUE(doc);
    // The table is built from the bits held in the data, so the user password is accepted before
    // the table is asked for.
    ASSERT_NE(record_->authorize(doc, const_cast<char*>("u"), 1) & 1, 0u);
    ASInt16 table[kPDPermTableObjects * kPDPermTableOperations];
    ASUns32 format = 0;
    record_->getPermissionTable(doc, table, &format);
    EXPECT_EQ(format, 3u);
    // Each type has its own run of kPDPermTableOperations entries. With P at -3388 the bits 0x4
    // and 0x200 are set while 0x8, 0x10, 0x20, 0x100, 0x400 and 0x800 are not, so only
    // low-resolution printing (1, 11) and extraction for accessibility (1, 6) come out as yes.
    for (const auto& pair : kQpdfPairs)
      EXPECT_EQ(table[pair.type * kPDPermTableOperations + pair.op] == 1,
                QpdfAllows(name, pair.what))
          << pair.what;
    // Operation 7 is yes in each row, even in those of types 0 and 9, for which the rule has no
    // case.
    for (ASInt32 type = 0; type < kPDPermTableObjects; ++type)
      EXPECT_EQ(table[type * kPDPermTableOperations + 7], 1) << type;
    EXPECT_EQ(table[9 * kPDPermTableOperations + 0], 0);
  }
}

TEST_F(StdSecurityTest, RulesByRevision) {
  // Print without high quality: revision 2 ignores bit 0x800.
  EXPECT_TRUE(StdPermRule(2, 1, 0x4, 10));
  EXPECT_FALSE(StdPermRule(3, 1, 0x4, 10));
  // 0x804 is the print bit 0x4 together with 0x800, the pair that revision 3 wants.
  EXPECT_TRUE(StdPermRule(3, 1, 0x804, 10));
  // Types 0 and 9 have no case in the rule, which shows that operation 7 is answered before the
  // type is looked at. Operation 0 is accepted by no case, so even with all bits set it stays a
  // no.
  for (ASInt32 type = 0; type <= 9; ++type) {
    EXPECT_TRUE(StdPermRule(2, type, 0, 7));
    EXPECT_FALSE(StdPermRule(3, type, 0xFFFFFFFF, 0));
  }
  // 0x8 is enough at both revisions. 0x20 counts at revision 2 only and 0x100 at revision 3 only,
  // so a swap of the two would show up in this table.
  const struct {
    ASInt32 revision;
    ASUns32 p;
    bool granted;
  } fill[] = {{2, 0x8, true},   {2, 0x20, true},  {2, 0x100, false}, {3, 0x8, true},
              {3, 0x100, true}, {3, 0x20, false}, {3, 0, false}};
  for (const auto& c : fill)
    EXPECT_EQ(StdPermRule(c.revision, 7, c.p, 25) != 0, c.granted) << c.revision << " " << c.p;
  EXPECT_FALSE(StdPermRule(3, 9, 0xFFFFFFFF, 2));
  EXPECT_TRUE(StdPermApplies(7, 25));
  // The rule says yes to this very pair in the loop above; whether a pair applies is a separate
  // question.
  EXPECT_FALSE(StdPermApplies(0, 7));
  EXPECT_FALSE(StdPermApplies(8, 5));
}

TEST_F(StdSecurityTest, RequestsAndTheirCache) {
  PDDoc doc = OpenFixture("r3_p3388");
  ASSERT_TRUE(doc);
  StdSecurityData data = DataOf(doc);
  auto request = [&](ASInt32 type, ASInt32 op, const char* password) {
    return record_->requestPermission(doc, type, op, const_cast<char*>(password));
  };
  // The type is checked first, then the operation, then the pair: 10 is above 8, 26 is above 25,
  // and 5 is missing from the mask of type 8. Type 0 has an empty mask, so even operation 7 does
  // not apply to it.
  EXPECT_EQ(request(10, 1, nullptr), 1);
  EXPECT_EQ(request(1, 26, nullptr), 2);
  EXPECT_EQ(request(8, 5, nullptr), 3);
  EXPECT_EQ(request(0, 7, nullptr), 3);
  // Opening: "x" refuses, "u" grants and fills the cache from the user's bits.
  EXPECT_EQ(request(1, 8, "x"), -1);
  // A refused password must not fill the cache, or its refusals would answer the requests that
  // follow.
  EXPECT_EQ(data->answersCached, 0);
  EXPECT_EQ(request(1, 8, "u"), 0);
  EXPECT_EQ(data->answersCached, 1);
  for (const auto& pair : kQpdfPairs) {
    // The null password makes the request read grantedOps, whereas the lookup below reads the
    // document's own cache. FillCache has to keep the two in agreement.
    EXPECT_EQ(request(pair.type, pair.op, nullptr) == 0, QpdfAllows("r3_p3388", pair.what))
        << pair.what;
    // A lookup that left this value alone would read as a refusal and fail on the pairs that qpdf
    // allows.
    ASInt16 cached = 5;
    EXPECT_TRUE(PDDocPermCacheLookup(doc, pair.type, pair.op, &cached)) << pair.what;
    EXPECT_EQ(cached == 0, QpdfAllows("r3_p3388", pair.what)) << pair.what;
  }
  // Without a password the answer comes from grantedOps, not from authorising again.
  data->grantedOps[1] |= 1u << 4;
  EXPECT_EQ(request(2, 4, nullptr), 0);
  // Row 1 belongs to type 2, since the rows start at type 1. Clearing the bit restores the refusal
  // before the owner password is tried.
  data->grantedOps[1] &= ~(1u << 4);
  EXPECT_EQ(request(2, 4, nullptr), -1);
  // The owner password grants everything.
  EXPECT_EQ(request(2, 4, "o"), 0);
  // The owner's answers have replaced the cached refusals, so the same request now passes without
  // a password.
  EXPECT_EQ(request(2, 4, nullptr), 0);
  // Changing security needs the owner's 0x2, which the user's bits lack, so this yes can come only
  // from the refilled cache.
  EXPECT_EQ(request(1, 9, nullptr), 0);

  // The crypt filter StdCF is defined once opening the document is granted.
  EXPECT_EQ(record_->ext->defineCryptFilter(PDDocGetCosDoc(doc), ASAtomFromString("StdCF")), 1);
  EXPECT_EQ(record_->ext->defineCryptFilter(PDDocGetCosDoc(doc), ASAtomFromString("Other")), 0);
  PDCryptStmViewRec view{};
  PDCryptStmProcsRec procs{};
  // Both fields start with something in them, so the null and the 0 expected below have to come
  // from openDecryptStream.
  view.count = 5;
  view.procs = &procs;
  record_->ext->openDecryptStream(ASAtomFromString("StdCF"), PDDocGetCosDoc(doc), &view, nullptr,
                                  nullptr, nullptr, 1);
  EXPECT_EQ(view.procs, nullptr);
  EXPECT_EQ(view.count, 0);

  // Metadata: in clear only where the dictionary says so.
  const struct {
    const char* name;
    ASBool encrypted;
  } metadata[] = {{"r4_aes_clear", 0}, {"r4_aes", 1}, {"r3", 1}};
  for (const auto& m : metadata) {
    PDDoc d = OpenFixture(m.name);
    ASSERT_TRUE(d);
    EXPECT_EQ(record_->isMetadataEncrypted(d), m.encrypted) << m.name;
  }
}

TEST_F(StdSecurityTest, RequestsWithEmptyPasswords) {
  PDDoc emptyUser = OpenFixture("r3_empty_user");
  PDDoc emptyBoth = OpenFixture("r3_empty_both");
  ASSERT_TRUE(emptyUser && emptyBoth);
  // A null password stands for none given. Opening still goes through authorisation, which accepts
  // the empty user password.
  EXPECT_EQ(record_->requestPermission(emptyUser, 1, 8, nullptr), 0);
  EXPECT_EQ(record_->requestPermission(emptyBoth, 1, 8, nullptr), 0);
  // Change security with the empty password: only where the owner password is empty too.
  EXPECT_EQ(record_->requestPermission(emptyUser, 1, 9, const_cast<char*>("")), -1);
  EXPECT_EQ(record_->requestPermission(emptyBoth, 1, 9, const_cast<char*>("")), 0);
}

// Revision-5 data saved with a new user password stay revision 5 and keep the document key.
TEST_F(StdSecurityTest, RevisionFiveDataSavedAgainOpenWithTheNewPassword) {
  PDDoc doc = OpenFixture("r5_p3388");
  ASSERT_TRUE(doc);
  StdSecurityData data = DataOf(doc);
  ASSERT_NE(StdAuthorize(data, "u", doc, 1) & 1, 0u);
  ASSERT_NE(StdAuthorize(data, "o", doc, 2) & 2, 0u);
  // The key that has to survive the password change; qpdf and the handler's own reader are both
  // asked for it below.
  const std::string key = Key(data);
  void* out = nullptr;
  // Hands out a copy separate from the document's data, which the test changes and frees itself.
  ASSERT_EQ(record_->updateSecurityData(doc, nullptr, &out), 1);
  StdSecurityData copy = Data(out);
  ASSERT_TRUE(copy);
  SetPassword(copy->userPassword, "u2");
  copy->newUserPassword = copy->hasUserPassword = 1;
  record_->validateSecurityData(doc, copy);
  EXPECT_EQ(copy->revision, 5);
  EXPECT_EQ(copy->version, 5);
  EXPECT_EQ(copy->keyLength, 32);
  // The permissions were not touched, so P must come through the update unchanged.
  EXPECT_EQ(static_cast<ASInt32>(copy->pValue), -3388);
  CosObj dict = Dict(doc, {{"Filter", "/Standard"}});
  StdFillEncryptDict(doc, copy, dict);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("Length"))), 256);
  // Two digits per byte: U has 48 bytes, a 32-byte hash and two 8-byte salts; OE is the wrapped
  // 32-byte key and Perms one 16-byte block.
  EXPECT_EQ(StringEntry(dict, "U").size(), 96u);
  EXPECT_EQ(StringEntry(dict, "OE").size(), 64u);
  EXPECT_EQ(StringEntry(dict, "Perms").size(), 32u);
  CosObj cf = CosDictGet(CosDictGet(dict, ASAtomFromString("CF")), ASAtomFromString("StdCF"));
  EXPECT_EQ(CosNameValue(CosDictGet(cf, ASAtomFromString("CFM"))), ASAtomFromString("AESV3"));
  StdSecurityDataFree(copy);
  // qpdf opens the file with the new dictionary: the same key under "u2" and "o", not under "u".
  const std::string text =
      "<< /Filter /Standard /V 5 /R 5 /Length 256 /P " +
      std::to_string(CosIntegerValue(CosDictGet(dict, ASAtomFromString("P")))) + " /O <" +
      StringEntry(dict, "O") + "> /U <" + StringEntry(dict, "U") + "> /OE <" +
      StringEntry(dict, "OE") + "> /UE <" + StringEntry(dict, "UE") + "> /Perms <" +
      StringEntry(dict, "Perms") +
      "> /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> /StmF /StdCF /StrF "
      "/StdCF >>";
  // Only the Encrypt dictionary is replaced. The contents stay encrypted under the old key, so the
  // file is readable only if the new dictionary leads to that same key.
  const std::string updated = WithEncrypt("r5_p3388", text);
  ASSERT_FALSE(updated.empty());
  EXPECT_EQ(QpdfSays(updated, "u2", "Encryption key"), key);
  EXPECT_EQ(QpdfSays(updated, "u2", "P"), "-3388");
  EXPECT_EQ(QpdfSays(updated, "o", "Encryption key"), key);
  // The empty answer means that qpdf refused the old password.
  EXPECT_EQ(QpdfSays(updated, "u", "Encryption key"), "");
  std::string report;
  // The check goes through the file's contents, so it covers decryption and not just the password.
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", "--password=u2", updated}, "", &report), 0)
      << report;
  // The number serves twice, as the level asked for and as the bit expected in the answer.
  for (const auto& [password, wanted] : {std::pair{"u2", 1}, {"o", 2}}) {
    SCOPED_TRACE(password);
    // Read afresh for each password, so the key can't be left over from the previous round.
    StdSecurityData back = StdSecurityDataFromEncryptDict(doc, dict);
    EXPECT_EQ(back->revision, 5);
    EXPECT_NE(StdAuthorize(back, password, doc, wanted) & static_cast<ASUns32>(wanted), 0u);
    EXPECT_EQ(Key(back), key);
    EXPECT_EQ(static_cast<ASInt32>(back->pValue), -3388);
    EXPECT_EQ(StdAuthorize(back, "u", doc, 1), 0u);
    StdSecurityDataFree(back);
  }
}

// With new data installed for the next save, the keys and the dictionary come from it; reading
// still decrypts with the current key.
TEST_F(StdSecurityTest, SlotsServeTheDataInUse) {
  // Afterwards the document holds different current and new data, and the assertions tell by the
  // key which of them a slot uses.
  PDDoc doc = OpenFixture("r3");
  ASSERT_TRUE(doc);
  ASSERT_NE(record_->authorize(doc, const_cast<char*>("u"), 1) & 1, 0u);
  const std::string currentKey = Key(DataOf(doc));
  void* out = nullptr;
  ASSERT_EQ(record_->updateSecurityData(doc, nullptr, &out), 1);
  StdSecurityData next = Data(out);
  SetPassword(next->userPassword, "u2");
  next->newUserPassword = next->hasUserPassword = 1;
  record_->validateSecurityData(doc, next);
  // Replaces only the new data and leaves the current data installed. Both belong to the document
  // from here on, and Uninstall frees each.
  doc->newSecurityData = next;
  const std::string nextKey = Key(next);
  // At revision 3 the key is derived from the user password, so a new password means a new key,
  // unlike revision 5, where the key is kept.
  EXPECT_NE(nextKey, currentKey);

  ASUns8* key = nullptr;
  ASInt32 length = 0;
  ASInt32 version = 0;
  // The slot hands over a key buffer of its own, which the caller releases with ASFree; getDocKey
  // below works the same way.
  record_->getDocKeyAndMethod(doc, &key, &length, &version);
  ASSERT_TRUE(key);
  EXPECT_EQ(Hex(key, static_cast<size_t>(length)), nextKey);
  EXPECT_EQ(version, 2);
  ASFree(key);
  record_->getDocKey(doc, &key, &length);
  EXPECT_EQ(Hex(key, static_cast<size_t>(length)), nextKey);
  ASFree(key);

  const ASUns8* filterKey = nullptr;
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  const ASAtom stdcf = ASAtomFromString("StdCF");
  // The third argument chooses the side: 1 gives the key for writing, from the new data, and 0 the
  // key for reading, from the current data. The pointer is not released here, unlike the buffers
  // above.
  length = record_->ext->getCryptFilterKey(cosDoc, stdcf, 1, &filterKey);
  EXPECT_EQ(Hex(filterKey, static_cast<size_t>(length)), nextKey);
  length = record_->ext->getCryptFilterKey(cosDoc, stdcf, 0, &filterKey);
  EXPECT_EQ(Hex(filterKey, static_cast<size_t>(length)), currentKey);
  // For a filter other than StdCF the returned length is 0, which tells the caller that there is
  // no key.
  EXPECT_EQ(record_->ext->getCryptFilterKey(cosDoc, ASAtomFromString("Other"), 0, &filterKey), 0);

  CosObj dict = Dict(doc, {{"Filter", "/Standard"}});
  record_->fillEncryptDict(doc, dict);
  StdSecurityData back = StdSecurityDataFromEncryptDict(doc, dict);
  EXPECT_NE(StdAuthorize(back, "u2", doc, 1) & 1, 0u);
  // The dictionary was filled through the slot, so recovering nextKey shows that the new data were
  // written and not the current ones.
  EXPECT_EQ(Key(back), nextKey);
  StdSecurityDataFree(back);

  // A copy of the new data for another document.
  void* copied = nullptr;
  auto copy =
      reinterpret_cast<ASBool (*)(PDDoc, CosObj, PDDoc, CosObj, void**)>(record_->copySecurityData);
  // The document that supplies the data is the third argument; the one to receive them may be null
  // here.
  EXPECT_EQ(copy(nullptr, CosNewNull(), doc, CosNewNull(), &copied), 1);
  ASSERT_TRUE(copied);
  // The copy comes from the new data, not from the current ones, and has to be freed on its own.
  EXPECT_EQ(Key(Data(copied)), nextKey);
  StdSecurityDataFree(Data(copied));
}

// The oldest form (Owner, User and Perms): values built here with the form's own rules.
TEST_F(StdSecurityTest, OldestFormWithPermsBlock) {
  PDDoc doc = OpenFixture("r3");
  ASSERT_TRUE(doc);
  static const ASUns8 kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41,
                                      0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
                                      0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80,
                                      0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  auto rc4 = [](const ASUns8* key, const ASUns8* in, ASUns8* out, size_t length) {
    // The key length is fixed at 5, so only the first five bytes of the digest or of t take part.
    ASRC4State* state = ASRC4New(ASDefaultAllocatorObj(), key, 5);
    ASRC4Crypt(state, in, out, length);
    ASRC4Free(state);
  };
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  ASMD5Update(&md5, "owner", 5);
  ASMD5Final(&md5);
  ASUns8 t[32];
  // A recognisable pattern: 0x11, 0x22 and so on up to 0xFF at i = 14, after which 0x110 is cut to
  // 0x10. Its first five bytes act as the document key.
  for (int i = 0; i < 32; ++i) t[i] = static_cast<ASUns8>(0x11 * (i + 1));
  ASUns8 owner[32], user[32];
  // Owner is t encrypted under the MD5 digest of the owner password, and User is the padding
  // encrypted under t. The owner password thus leads to t, and t can be checked by decrypting
  // User.
  rc4(md5.digest, t, owner, 32);
  rc4(t, kPadding, user, 32);
  // Builds the 16-byte block: the sum of the four permission bytes in bytes 0 and 1, the letters
  // rc, then the permissions, low byte first, and zeros. For 0xFFFFF0C6 the sum is 0xC6 + 0xF0 +
  // 0xFF + 0xFF = 0x3B4, stored as B4 03. A nonzero sumError spoils only the sum, and the whole
  // block is then encrypted under t.
  auto permsBlock = [&](ASUns32 perms, int sumError) {
    ASUns8 block[16] = {};
    for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<ASUns8>(perms >> (8 * i));
    const int sum = block[4] + block[5] + block[6] + block[7] + sumError;
    block[0] = static_cast<ASUns8>(sum);
    block[1] = static_cast<ASUns8>(sum >> 8);
    block[2] = 'r';
    block[3] = 'c';
    rc4(t, block, block, 16);
    return std::string(reinterpret_cast<char*>(block), 16);
  };
  auto read = [&](const std::string& perms) {
    CosObj dict = Dict(doc, {{"R", "1"}});
    CosDoc cosDoc = PDDocGetCosDoc(doc);
    CosDictPut(dict, ASAtomFromString("Owner"),
               CosNewString(cosDoc, 0, reinterpret_cast<char*>(owner), 32));
    CosDictPut(dict, ASAtomFromString("User"),
               CosNewString(cosDoc, 0, reinterpret_cast<char*>(user), 32));
    CosDictPut(dict, ASAtomFromString("Perms"), CosNewString(cosDoc, 0, perms.data(), 16));
    return StdSecurityDataFromEncryptDict(doc, dict);
  };
  StdSecurityData data = read(permsBlock(0xFFFFF0C6, 0));
  EXPECT_EQ(data->revision, 1);
  EXPECT_EQ(data->hasOwnerPassword, 1);
  // Asked for level 1, the owner password gets every bit. Asked for level 2, it gets the block's
  // permissions without 0x8000, or 0xFFFF70C6; the owner's 0x2 is already part of 0xC6.
  EXPECT_EQ(StdAuthorize(data, "owner", doc, 1), 0xFFFFFFFFu);
  // Compared after authorising, because the permissions lie in the encrypted block and the
  // password is needed to reach them.
  EXPECT_EQ(data->pValue, 0xFFFFF0C6u);
  EXPECT_EQ(StdAuthorize(data, "owner", doc, 2), 0xFFFF70C6u);
  EXPECT_EQ(StdAuthorize(data, "other", doc, 2), 0u);
  // The update copy is handed out also with an empty user password.
  Uninstall(doc);
  // The fixture's own data are gone, and the document takes over the oldest-form data, which the
  // later Uninstall frees.
  doc->securityHandler = doc->newSecurityHandler = &entry_;
  doc->securityData = doc->newSecurityData = data;
  data->hasUserPassword = 1;
  // The padding alone is what an empty password turns into, so the copy is expected to report no
  // user password although the flag was set here.
  std::memcpy(data->userPassword, kPadding, 32);
  void* out = nullptr;
  EXPECT_EQ(record_->updateSecurityData(doc, nullptr, &out), 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(Data(out)->hasUserPassword, 0);
  EXPECT_EQ(Data(out)->revision, 2);
  StdSecurityDataFree(Data(out));
  // Written with owner rights, the oldest form becomes revision 3.
  CosObj dict = Dict(doc, {{"Owner", "(x"}, {"User", "(x"}, {"Perms", "(x"}});
  record_->fillEncryptDict(doc, dict);
  // The planted Owner, User and Perms strings must disappear, since the newer form keeps its
  // values in O and U instead.
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("R"))), 3);
  for (const char* key : {"Owner", "User", "Perms"})
    EXPECT_FALSE(CosDictKnown(dict, ASAtomFromString(key))) << key;
  EXPECT_EQ(StringEntry(dict, "O").size(), 64u);
  // Clears the pointers as well, so the Uninstall in TearDown finds nothing left to free.
  Uninstall(doc);
  // A block whose sum is wrong cannot be read.
  StdSecurityData bad = read(permsBlock(0xFFFFF0C6, 1));
  // Reading the dictionary succeeds, because the block is still encrypted at that point; the wrong
  // sum shows only once the password has opened it.
  EXPECT_EQ(RaisedBy([&] { StdAuthorize(bad, "owner", doc, 1); }), 0x20030030u);
  StdSecurityDataFree(bad);
}

}  // namespace
