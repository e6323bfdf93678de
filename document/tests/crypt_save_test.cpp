// Saving with security as the document save will: the new handler's Encrypt dictionary and key,
// the object layer's save under that key, and the switch afterwards; checked with qpdf and
// pdfinfo.
#include <cstring>

#include "cos/cos_save.h"
#include "cos/cos_savers.h"
#include "document/tests/crypt_env.h"

namespace {

using crypt_test::A;
using crypt_test::CryptDocTest;

// Writes two lowercase digits for each byte, high half first, so 0x0f becomes "0f". The save key
// goes through here to be compared as text with the key qpdf prints.
std::string Hex(const ASUns8* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The buffer must hold at least 256 bytes. Zeroing all of it first supplies the terminator,
// because the copy leaves the password's own out; a password must therefore be shorter than 256
// bytes.
void SetPassword(ASUns8* buffer, const char* password) {
  std::memset(buffer, 0, 256);
  std::memcpy(buffer, password, std::strlen(password));
}

// pdfinfo's word after "Encrypted:".
std::string PdfinfoEncrypted(const std::string& path, const std::string& password) {
  std::string out;
  std::vector<std::string> argv{"pdfinfo"};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  argv.push_back(path);
  lark_testing::RunProcess(argv, "", &out);
  const size_t at = out.find("Encrypted:");
  // Without an "Encrypted:" line the whole output is returned, so a failed expectation shows what
  // pdfinfo printed instead.
  if (at == std::string::npos) return out;
  // Ten is the length of "Encrypted:". Extraction skips the padding and stops at the next blank,
  // so "Encrypted:  yes (print:yes ...)" gives "yes".
  std::istringstream in(out.substr(at + 10));
  std::string word;
  in >> word;
  return word;
}

// qpdf's "key = value" line, or its other output when the key is absent.
std::string QpdfSays(const std::string& path, const std::string& key) {
  std::string out;
  lark_testing::RunProcess(
      {"qpdf", "--show-encryption", "--show-encryption-key", "--password=u", path}, "", &out);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // The key must start the line, so "R" picks "R = 3" and gives "3". Lines written with a colon,
    // such as the stream encryption method, are cut two characters after the key instead of three.
    if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return out;
}

class CryptSaveTest : public CryptDocTest {
 protected:
  // The save of 4.125: prepare, save fully to `file` under the key, switch. The save key's hex.
  ASErrorCode Save(PDDoc doc, const std::string& file, std::string* keyHex = nullptr) {
    return RaisedBy([&] {
      // The record starts zeroed, and a key that is null after the prepare call gives an empty hex
      // string instead of being read.
      PDDocSaveKeyRec key{};
      PDDocPrepareEncryptionForSave(doc, &key.key, &key.length, &key.version);
      if (keyHex) *keyHex = key.key ? Hex(key.key, static_cast<size_t>(key.length)) : "";
      ASFile out = nullptr;
      const ASErrorCode opened = ASFileSysOpenFile(
          nullptr, Path(folder_ + file), kASFileModeWrite | kASFileModeCreate, &out);
      if (opened) ASRaise(opened);
      CosDocSaveParamsRec params{sizeof params, nullptr, key.key, key.length, nullptr, nullptr,
                                 key.version};
      // A raise from the save is caught here so that the file is closed and the key freed before
      // the code is raised again. On success the key goes to the switch, which needs it, and is
      // not freed here.
      const ASErrorCode code =
          ASCatchToCode([&] { CosDocSaveToFile(PDDocGetCosDoc(doc), out, kCosSaveFull, &params); });
      ASFileClose(out);
      if (code) {
        PDDocFreeSaveKey(doc, &key);
        ASRaise(code);
      }
      PDDocSecuritySwitchAfterSave(doc, &key);
    });
  }
  // Gives the base document new Standard data with "u"/"o" and the permission bits.
  void Secure(PDDoc doc, ASUns32 perms, ASInt32 revision, ASInt32 method) {
    ASSERT_EQ(RaisedBy([&] {
                // The owner may change an encrypted document's security.
                PDDocPermRequest(doc, kPermObjDocument, kPermOpSecure, const_cast<char*>("o"));
                // The handler is chosen before its data is requested: the cast to StdSecurityData
                // on the next line holds only for the Standard handler's data.
                PDDocSetNewSecurityHandler(doc, A("Standard"), nullptr);
                auto data = static_cast<StdSecurityData>(PDDocNewSecurityData(doc));
                SetPassword(data->userPassword, "u");
                SetPassword(data->ownerPassword, "o");
                data->newUserPassword = data->hasUserPassword = 1;
                data->newOwnerPassword = data->hasOwnerPassword = 1;
                // The length is in bytes: 16 bytes make a 128-bit key.
                data->keyLength = 16;
                data->perms = perms;
                data->revision = revision;
                data->cryptMethod = method;
                data->encryptMetadata = 1;
                PDDocSetNewSecurityData(doc, data);
              }),
              0u);
  }
};

TEST_F(CryptSaveTest, NewStandardSecurityIsWhatQpdfReads) {
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("base", nullptr, &doc), 0u);
  Secure(doc, 0x204, 3, 2);
  std::string key;
  ASSERT_EQ(Save(doc, "saved_r3.pdf", &key), 0u);
  const std::string path = folder_ + "saved_r3.pdf";
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", "--password=u", path}, "", &out), 0)
      << out;
  EXPECT_EQ(QpdfSays(path, "R"), "3");
  // -3388 is 0xFFFFF2C4, which is the requested 0x204 joined with the reserved bits 0xFFFFF0C0
  // that the PDF format wants set.
  EXPECT_EQ(QpdfSays(path, "P"), "-3388");
  // qpdf works the key out from the password and the saved Encrypt dictionary, so equality shows
  // that the dictionary and the key used for the save belong together.
  EXPECT_EQ(QpdfSays(path, "Encryption key"), key);
  EXPECT_EQ(QpdfPageContent(path, "u"), PageContent(doc));
  // The document now reads and answers under its new security without being opened again.
  EXPECT_EQ(PDDocGetSecurityHandlerName(doc), A("Standard"));
  EXPECT_EQ(InfoTitle(doc), "Secret title");
  EXPECT_NE(PageContent(doc).find("(Secret page) Tj"), std::string::npos);

  // Revision 4 with AES-128 streams and strings.
  PDDoc base = nullptr;
  ASSERT_EQ(Open("base", nullptr, &base), 0u);
  ASSERT_EQ(base, doc);  // the same path gives the open document again
  ASSERT_EQ(Open(folder_ + "saved_r3.pdf", "u", &base), 0u);
  PDDoc fresh = nullptr;
  // r2 is opened with the owner password, and Secure then replaces its security. All permission
  // bits but the lowest two are granted, and method 6 must come out as AESv2 in qpdf's report.
  ASSERT_EQ(Open("r2", "o", &fresh), 0u);
  Secure(fresh, 0xFFFFFFFC, 4, 6);
  ASSERT_EQ(Save(fresh, "saved_r4.pdf", &key), 0u);
  const std::string r4 = folder_ + "saved_r4.pdf";
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", "--password=u", r4}, "", &out), 0) << out;
  EXPECT_EQ(QpdfSays(r4, "stream encryption method"), "AESv2");
  EXPECT_EQ(QpdfSays(r4, "Encryption key"), key);
  // The content is compared with that of the untouched fixture, so the change of encryption must
  // not alter what a reader sees.
  EXPECT_EQ(QpdfPageContent(r4, "u"), QpdfPageContent(folder_ + "r2.pdf", "u"));
  PDDoc again = nullptr;
  ASSERT_EQ(Open(r4, "u", &again), 0u);
  EXPECT_EQ(InfoTitle(again), "Secret title");
}

TEST_F(CryptSaveTest, RemovingSecurityNeedsTheOwner) {
  PDDoc doc = nullptr;
  // With the user password the change is ignored: the saved file stays encrypted.
  ASSERT_EQ(Open("r3", "u", &doc), 0u);
  // The refused change raises nothing; it shows only in the new handler's name, which stays
  // Standard.
  ASSERT_EQ(RaisedBy([&] { PDDocSetNewSecurityHandler(doc, ASAtomNull, const_cast<char*>("u")); }),
            0u);
  EXPECT_EQ(PDDocGetNewSecurityHandlerName(doc), A("Standard"));
  ASSERT_EQ(Save(doc, "kept.pdf"), 0u);
  EXPECT_EQ(PdfinfoEncrypted(folder_ + "kept.pdf", "u"), "yes");

  PDDoc owner = nullptr;
  ASSERT_EQ(Open("r3_p3388", "o", &owner), 0u);
  const CosDoc cosDoc = PDDocGetCosDoc(owner);
  // The dirty state is noted before the handler is removed, because removal, save and switch
  // together must leave it as it was.
  const ASBool dirty = CosDocIsDirty(cosDoc);
  ASSERT_EQ(RaisedBy([&] { PDDocSetNewSecurityHandler(owner, ASAtomNull, const_cast<char*>("o")); }),
            0u);
  EXPECT_EQ(PDDocGetNewSecurityHandlerName(owner), ASAtomNull);
  ASSERT_EQ(Save(owner, "plain.pdf"), 0u);
  EXPECT_EQ(CosDocIsDirty(cosDoc), dirty);
  EXPECT_EQ(PdfinfoEncrypted(folder_ + "plain.pdf", ""), "no");
  EXPECT_EQ(QpdfPageContent(folder_ + "plain.pdf", ""), QpdfPageContent(folder_ + "r3.pdf", "u"));
  // After the switch the open document reports no handler, in step with the file just written.
  EXPECT_EQ(PDDocGetSecurityHandlerName(owner), ASAtomNull);
}

TEST_F(CryptSaveTest, SameHandlerKeepsItsEncryptDictionary) {
  PDDoc doc = nullptr;
  ASSERT_EQ(Open("r4_aes", "u", &doc), 0u);
  const CosDoc cosDoc = PDDocGetCosDoc(doc);
  const CosObj before = CosDocGetEncryptDict(cosDoc);
  const ASBool dirty = CosDocIsDirty(cosDoc);
  PDDocSaveKeyRec key{};
  // No new handler was set, so preparing must reuse the current Encrypt dictionary, hand out a
  // 16-byte key of version 4 and leave the dirty state alone.
  ASSERT_EQ(RaisedBy([&] {
              PDDocPrepareEncryptionForSave(doc, &key.key, &key.length, &key.version);
            }),
            0u);
  EXPECT_TRUE(CosObjEqual(CosDocGetEncryptDict(cosDoc), before));
  EXPECT_EQ(CosDocIsDirty(cosDoc), dirty);
  EXPECT_EQ(key.version, 4);
  EXPECT_EQ(key.length, 16);
  EXPECT_TRUE(PDDocCryptFiltersReady(doc, 0));
  EXPECT_TRUE(PDDocCryptFiltersReady(doc, 1));
  EXPECT_TRUE(PDDocAcquireCryptFilterKeys(doc));
  // This key was never used for a save, so it is freed directly. Save below prepares one of its
  // own.
  PDDocFreeSaveKey(doc, &key);
  EXPECT_EQ(key.key, nullptr);
  // The saved file is read with the same password.
  ASSERT_EQ(Save(doc, "same.pdf"), 0u);
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", "--password=u", folder_ + "same.pdf"}, "",
                                     &out),
            0)
      << out;
  EXPECT_EQ(InfoTitle(doc), "Secret title");
}

}  // namespace
