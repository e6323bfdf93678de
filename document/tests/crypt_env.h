// Encrypted documents made by qpdf at test time (the standard handler's fixture script), opened
// through the document open with the thread's security handler registry started.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "document/pd_security.h"
#include "frame/colour/colour_state.h"
#include "security/standard/std_security.h"
#include "testing/test_support.h"

namespace crypt_test {

inline ASAtom A(const char* name) { return ASAtomFromString(name); }

// The password an authorisation procedure hands to the handler.
inline ASBool GivePassword(PDDoc doc, void* password, ASInt32) {
  return PDDocPermRequest(doc, kPermObjDocument, kPermOpOpen, password) == kPermGranted;
}

inline std::string ReadAll(const ASIOStm& stm) {
  std::string out;
  char chunk[4096];
  for (;;) {
    const ASInt32 got = stm->Read(chunk, sizeof chunk)->lastCount;
    if (got <= 0) break;
    out.append(chunk, static_cast<size_t>(got));
  }
  return out;
}

inline std::string StringEntry(CosObj dict, const char* key) {
  const CosObj value = CosDictGet(dict, A(key));
  if (CosObjGetType(value) != CosString) return {};
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  return std::string(bytes, static_cast<size_t>(length));
}

class CryptDocTest : public CosTest {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<lark_testing::TempDir>();
    // A second try, since on a loaded machine the script's qpdf runs can fail for want of
    // processes or memory; what it printed is kept for the skip message.
    for (int attempt = 0; attempt < 2 && folder_.empty(); ++attempt) {
      if (lark_testing::RunProcess(
              {"python3", LARK_SOURCE_DIR "/security/standard/tests/make_std_fixtures.py",
               fixtures_->path().string()},
              "", &scriptOutput_) == 0)
        folder_ = fixtures_->path().string() + "/";
    }
  }
  static void TearDownTestSuite() {
    fixtures_.reset();
    folder_.clear();
  }
  void SetUp() override {
    CosTest::SetUp();
    if (folder_.empty())
      GTEST_SKIP() << "fixture script failed (python3 and qpdf needed): " << scriptOutput_;
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
              }),
              0u);
  }
  void TearDown() override {
    for (PDDoc doc : open_) RaisedBy([&] { PDDocClose(doc); });
    open_.clear();
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    paths_.clear();
    EXPECT_EQ(RaisedBy([] {
                PDSecurityHandlerRegistryTerm();
                PDSecurityThreadTerminate();
                PDSecurityRegistryFreeA();
                Notify_Terminate();
                CoreDestroyThreadGlobals();
              }),
              0u);
    CosTest::TearDown();
  }
  ASPathName Path(const std::string& file) {
    const std::string full = file.find('/') == std::string::npos ? folder_ + file : file;
    ASPathName path = ASFileSysCreatePathName(nullptr, A("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    return path;
  }
  // Opens a fixture (NAME.pdf, or a full path) with the password given by the authorisation
  // procedure (none: no procedure); 0 or the code raised.
  ASErrorCode Open(const std::string& name, const char* password, PDDoc* out) {
    *out = nullptr;
    const std::string file = name.find('/') == std::string::npos ? name + ".pdf" : name;
    ASPathName path = Path(file);
    const ASErrorCode code = RaisedBy([&] {
      *out = PDDocOpen(path, nullptr, password ? GivePassword : nullptr,
                       const_cast<char*>(password), 0);
    });
    if (code == 0) open_.push_back(*out);
    return code;
  }
  void Forget(PDDoc doc) { std::erase(open_, doc); }

  // qpdf's filtered data of page 1's content stream.
  static std::string QpdfPageContent(const std::string& path, const std::string& password) {
    std::string pages;
    if (lark_testing::RunProcess({"qpdf", "--password=" + password, "--show-pages", path}, "",
                                 &pages) != 0)
      return "(qpdf failed)";
    // "page 1: 3 0 R" then "  content:" then "    4 0 R".
    const size_t content = pages.find("content:");
    if (content == std::string::npos) return "(no content)";
    std::istringstream in(pages.substr(content + 8));
    std::string number;
    in >> number;
    std::string data;
    lark_testing::RunProcess({"qpdf", "--password=" + password, "--show-object=" + number,
                              "--filtered-stream-data", path},
                             "", &data);
    return data;
  }
  // Page 1's content as the document reads it.
  static std::string PageContent(PDDoc doc) {
    const CosObj page = PDDocGetPageObjByNum(doc, 0);
    const CosObj contents = CosDictGet(page, A("Contents"));
    return ReadAll(CosStreamOpenIOStm(contents, kCosOpenDecoded));
  }
  static std::string InfoTitle(PDDoc doc) {
    return StringEntry(CosDocGetInfoDict(PDDocGetCosDoc(doc)), "Title");
  }

  static inline std::unique_ptr<lark_testing::TempDir> fixtures_;
  static inline std::string folder_;
  static inline std::string scriptOutput_;
  std::vector<PDDoc> open_;
  std::vector<ASPathName> paths_;
};

}  // namespace crypt_test
