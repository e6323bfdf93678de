// Word-finder tests: the fixture documents of make_finder_fixtures.py (and a committed file made
// by a roff typesetter), opened with the core record, notifications and the standard security
// handler started; the page walk replaced by a scripted walker that counts its plays.
#pragma once

#include <string>
#include <vector>

#include "frame/colour/colour_state.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "frame/core/core_globals.h"
#include "security/standard/std_security.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"
#include "text-extraction/wxe_finder_private.h"

namespace finder_test {

// One step of a scripted page: a text string, or a marked-content operator (kind 10, 13, 12)
// with its properties.
struct Step {
  ASInt32 kind;  // 1: text
  CosObj properties;
};

struct Script {
  std::vector<Step> steps;
  int plays = 0;
  ASInt32 parts = -1;
  bool markIncomplete = false;                    // sets the page record's flag 0x80 afterwards
  std::vector<ASInt32> depths;                    // ActualText depth after each marked step
  void (*afterStep)(PDWordFinder, size_t) = nullptr;
};
inline Script gScript;

inline void ScriptedWalk(PDPage page, PDWalkTextProc text, void* clientData, ASInt32 parts,
                         ASInt32, PDWalkMarkedContentProc marked) {
  ++gScript.plays;
  gScript.parts = parts;
  auto* finder = static_cast<PDWordFinder>(clientData);
  for (size_t i = 0; i < gScript.steps.size(); ++i) {
    const Step& step = gScript.steps[i];
    if (step.kind == 1) {
      if (!text(nullptr, 1, clientData)) break;
    } else {
      marked(step.kind, step.properties, clientData);
      gScript.depths.push_back(finder->lineState->actualTextDepth);
    }
    if (gScript.afterStep) gScript.afterStep(finder, i);
  }
  if (gScript.markIncomplete) page->flags |= 0x80;
}

// A character type table and an encoding vector of the test's own (the library's defaults come
// from resources made later).
inline const ASUns16* TestCharTypes() {
  static ASUns16 types[256] = {};
  return types;
}
inline const char** TestVector() {
  static const char* names[256] = {};
  return names;
}

class FinderTest : public CosTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = lark_testing::MakeFixtureFolder("text-extraction/tests/make_finder_fixtures.py",
                                              "wxe-finder");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(folder_); }
  void SetUp() override {
    CosTest::SetUp();
    if (folder_.empty()) GTEST_SKIP() << "fixture script failed (python3 and qpdf needed)";
    gScript = Script{};
    PDWordFinderSetPageWalk(&ScriptedWalk);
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
    for (PDWordFinder finder : finders_) {
      finder->useCount = 0;
      EXPECT_EQ(RaisedBy([&] { PDWordFinderDispose(finder); }), 0u);
    }
    finders_.clear();
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    docs_.clear();
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    paths_.clear();
    PDWordFinderSetPageWalk(nullptr);
    gScript = Script{};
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

  // The password an authorisation procedure hands to the security handler.
  static ASBool GivePassword(PDDoc doc, void* password, ASInt32) {
    return PDDocPermRequest(doc, kPermObjDocument, kPermOpOpen, password) == kPermGranted;
  }
  // A fixture by name, or the committed file by its path below the source folder; with a
  // password, through an authorisation procedure.
  PDDoc Open(const std::string& name, const char* password = nullptr) {
    const std::string full = name.find('/') == std::string::npos
                                 ? folder_ + name
                                 : std::string(LARK_SOURCE_DIR "/") + name;
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { 
                doc = PDDocOpen(path, nullptr, password ? GivePassword : nullptr,
                                const_cast<char*>(password), 0);
              }),
              0u)
        << name;
    if (doc) docs_.push_back(doc);
    return doc;
  }
  // A finder with the test's tables; disposed at tear-down.
  PDWordFinder New(PDDoc doc, ASInt16 version, ASUns16 flags = 0) {
    PDWordFinder finder = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                finder = PDWordFinderNew(doc, TestCharTypes(), TestVector(), nullptr, version,
                                         flags, nullptr);
              }),
              0u);
    if (finder) finders_.push_back(finder);
    return finder;
  }
  void Forget(PDWordFinder finder) { std::erase(finders_, finder); }
  // Acquires; the code raised, with the count and first word written.
  static ASErrorCode Acquire(PDWordFinder finder, ASInt32 page, ASInt32* count,
                             PDWord* first = nullptr) {
    PDWord word = nullptr;
    return RaisedBy(
        [&] { PDWordFinderAcquirePageWords(finder, page, first ? first : &word, nullptr, nullptr, count); });
  }

  static inline std::string folder_;
  std::vector<PDWordFinder> finders_;
  std::vector<PDDoc> docs_;
  std::vector<ASPathName> paths_;
};

}  // namespace finder_test
