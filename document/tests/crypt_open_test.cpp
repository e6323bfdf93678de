// Encrypted documents opened through the document open: every revision the fixtures have, read
// against qpdf; refusals and their codes; permissions against qpdf's report; the registry.
#include <fstream>

#include "document/tests/crypt_env.h"
#include "security/standard/tests/std_fixtures.h"

namespace {

using crypt_test::A;
using crypt_test::CryptDocTest;

const char* const kWithUserPassword[] = {"r2",     "r2_p16", "r3",           "r3_p3388",
                                         "r3_p1564", "r4_rc4", "r4_aes",     "r4_aes_clear",
                                         "r5",     "r5_p3388"};

TEST_F(CryptDocTest, EveryRevisionReadsAsQpdfReadsIt) {
  for (const char* name : kWithUserPassword) {
    SCOPED_TRACE(name);
    PDDoc doc = nullptr;
    ASSERT_EQ(Open(name, "u", &doc), 0u);
    const std::string content = PageContent(doc);
    EXPECT_NE(content.find("(Secret page) Tj"), std::string::npos);
    EXPECT_EQ(content, QpdfPageContent(folder_ + name + ".pdf", "u"));
    EXPECT_EQ(InfoTitle(doc), "Secret title");
    EXPECT_EQ(PDDocGetSecurityHandlerName(doc), A("Standard"));
    EXPECT_EQ(PDDocGetNewSecurityHandlerName(doc), A("Standard"));
  }
  // The owner password opens too; the empty user password needs no procedure at all.
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("r4_aes", "o", &doc), 0u);
  EXPECT_EQ(InfoTitle(doc), "Secret title");
  for (const char* name : {"r3_empty_user", "r3_empty_both"}) {
    ASSERT_EQ(Open(name, nullptr, &doc), 0u) << name;
    EXPECT_EQ(PageContent(doc), QpdfPageContent(folder_ + name + ".pdf", "")) << name;
    EXPECT_EQ(InfoTitle(doc), "Secret title") << name;
  }
}

const struct {
  const char* what;
  ASInt32 type;
  ASInt32 op;
} kQpdfPairs[] = {{"print low resolution", 1, 11},
                  {"print high resolution", 1, 10},
                  {"extract for any purpose", 1, 5},
                  {"extract for accessibility", 1, 6},
                  {"modify other", 1, 4},
                  {"modify annotations", 6, 2},
                  {"modify document assembly", 2, 3},
                  {"modify forms", 7, 12}};

bool QpdfAllows(const std::string& report, const std::string& what) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(what + ": ", 0) == 0) return line.substr(what.size() + 2) == "allowed";
  ADD_FAILURE() << what << " not in qpdf's report";
  return false;
}

TEST_F(CryptDocTest, PermissionsAnswerAsQpdfReportsThem) {
  for (const char* name : {"r2_p16", "r3_p3388", "r3_p1564", "r5_p3388", "r3"}) {
    SCOPED_TRACE(name);
    PDDoc doc = nullptr;
    ASSERT_EQ(Open(name, "u", &doc), 0u);
    const std::string report = lark_testing::ReadFile(folder_ + name + ".enc");
    for (const auto& pair : kQpdfPairs)
      EXPECT_EQ(PDDocPermRequest(doc, pair.type, pair.op, nullptr) == kPermGranted,
                QpdfAllows(report, pair.what))
          << pair.what;
  }
}

TEST_F(CryptDocTest, RefusalsLeaveNothingOpen) {
  PDDoc doc = nullptr;
  // Revision 6 is newer than the handler knows.
  EXPECT_EQ(Open("r6", "u", &doc), 0x2003004Du);
  // A wrong password, and no procedure to ask for one.
  EXPECT_EQ(Open("r3", "x", &doc), 0x40030027u);
  EXPECT_EQ(Open("r4_aes", "x", &doc), 0x40030027u);
  EXPECT_EQ(Open("r3", nullptr, &doc), 0x40030027u);
  EXPECT_EQ(doc, nullptr);
  // Nothing of the failed opens stays in the thread's list of open documents.
  EXPECT_EQ(PDDocFindOpenByPath(Path("r3.pdf"), nullptr), nullptr);
  ASSERT_EQ(Open("r3", "u", &doc), 0u);
  EXPECT_EQ(InfoTitle(doc), "Secret title");
}

// A handler that claims every Encrypt dictionary and counts how often its data was made.
struct CountingHandler {
  PDSecurityHandlerRec rec{};
  int made = 0;
};
CountingHandler* gCounting = nullptr;

TEST_F(CryptDocTest, EncryptDictionaryErrors) {
  const std::string r3dict = lark_testing::ReadFile(folder_ + "r3.dict");
  const std::string r4dict = lark_testing::ReadFile(folder_ + "r4_aes.dict");
  ASSERT_FALSE(r3dict.empty());
  ASSERT_FALSE(r4dict.empty());
  auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) return std::string();
    return text.replace(at, from.size(), to);
  };
  PDDoc doc = nullptr;
  // Version 6 fails before any handler makes its data.
  CountingHandler counting;
  gCounting = &counting;
  counting.rec.size = sizeof counting.rec;
  counting.rec.newSecurityDataFromEncryptDict = [](PDDoc, CosObj) -> void* {
    ++gCounting->made;
    return nullptr;
  };
  counting.rec.claimEncryptDict = [](PDDoc, CosObj) -> ASBool { return 1; };
  PDRegisterSecurityHandler(&counting.rec, "Counting", "Counting");
  std::string v6 = replaced(r3dict, "/V 2", "/V 6");
  ASSERT_FALSE(v6.empty());
  EXPECT_EQ(Open(StdFixtureWithEncrypt(folder_, "r3", v6, "v6.pdf"), "u", &doc), 0x40030030u);
  EXPECT_EQ(counting.made, 0);
  // An unknown Filter that no handler claims.
  counting.rec.claimEncryptDict = [](PDDoc, CosObj) -> ASBool { return 0; };
  const std::string other = replaced(r3dict, "/Filter /Standard", "/Filter /Unknown");
  EXPECT_EQ(Open(StdFixtureWithEncrypt(folder_, "r3", other, "unknown.pdf"), "u", &doc), 0x40030029u);
  // Version 4 without CF, a CF entry named Identity, an unknown CFM.
  const std::string cf = r4dict.substr(r4dict.find("/CF "), r4dict.find("/Filter") - r4dict.find("/CF "));
  const std::string noCF = replaced(r4dict, cf, "");
  EXPECT_EQ(Open(StdFixtureWithEncrypt(folder_, "r4_aes", noCF, "nocf.pdf"), "u", &doc), 0x4003006Au);
  const std::string identity = replaced(r4dict, "/StdCF", "/Identity");
  EXPECT_EQ(Open(StdFixtureWithEncrypt(folder_, "r4_aes", identity, "identity.pdf"), "u", &doc),
            0x4003006Au);
  const std::string foo =
      replaced(r4dict, "/CF << ", "/CF << /Second << /CFM /Foo /Length 16 >> ");
  EXPECT_EQ(Open(StdFixtureWithEncrypt(folder_, "r4_aes", foo, "foo.pdf"), "u", &doc), 0x40030079u);
  gCounting = nullptr;
}

TEST_F(CryptDocTest, RegistryRefusesSecondNamesAndSmallRecords) {
  PDSecurityHandlerRec rec{};
  rec.size = sizeof rec;
  EXPECT_EQ(RaisedBy([&] { PDRegisterSecurityHandler(&rec, "Standard", "Other"); }), 0x40050002u);
  EXPECT_EQ(RaisedBy([&] { PDRegisterSecurityHandler(&rec, "Other", "Standard"); }), 0x40050002u);
  EXPECT_EQ(PDFindSecurityHandler(A("Other")), nullptr);
  // The record must hold slots 1 to 9: 80 bytes here, 40 with 32-bit pointers.
  EXPECT_EQ(kPDSecurityHandlerMinSize, 80u);
  rec.size = kPDSecurityHandlerMinSize - 1;
  EXPECT_EQ(RaisedBy([&] { PDRegisterSecurityHandler(&rec, "Small", "Small"); }), 0x40000003u);
  rec.size = 0x10000;
  EXPECT_EQ(RaisedBy([&] { PDRegisterSecurityHandler(&rec, "Large", "Large"); }), 0x40000003u);
  rec.size = kPDSecurityHandlerMinSize;
  ASSERT_EQ(RaisedBy([&] { PDRegisterSecurityHandlerEx(&rec, "Small", "Small user", 7); }), 0u);
  PDSecurityHandlerEntryRec* entry = PDFindSecurityHandlerByUserName(A("Small user"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, PDFindSecurityHandler(A("Small")));
  EXPECT_EQ(entry->flags, 7u);
  EXPECT_FALSE(PDSecurityHandlerCanEncrypt(A("Small")));
  // A changed procedure fails the integrity test.
  EXPECT_TRUE(PDSecurityHandlerIntact(entry));
  rec.getDocKey = [](PDDoc, ASUns8**, ASInt32*) {};
  EXPECT_FALSE(PDSecurityHandlerIntact(entry));
  // The Crypt stream filter is registered with the registry.
  const CosFilterRec* crypt = CosFilterLookup(A("Crypt"));
  ASSERT_NE(crypt, nullptr);
  EXPECT_EQ(crypt->decode, PDCryptFilterDecodeFactory);
}

}  // namespace
