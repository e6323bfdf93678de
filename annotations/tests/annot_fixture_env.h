// Annotation tests over whole documents: fixture documents written by a Python script with
// testing/pdfgen.py, and the thread such a test runs on.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "annotations/pd_handler_registries.h"
#include "annotations/tests/annot_doc_env.h"
#include "cos/cos_save.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

// Runs the script with the folder to write into and testing/; answers the folder, or an empty
// path (the script's output on standard error) when the script fails.
inline std::filesystem::path WriteAnnotFixtures(const lark_testing::TempDir& dir,
                                                const char* script) {
  std::string out;
  if (lark_testing::RunProcess(
          {"python3", "-c", script, dir.path().string(), LARK_SOURCE_DIR "/testing"}, "", &out) ==
      0)
    return dir.path();
  std::fprintf(stderr, "%s\n", out.c_str());
  return {};
}

// The binder (rich contents read their markup through the shared XML parser), the core record,
// notifications and the annotation handler list with its page information. A test releases its
// pages and documents before this TearDown.
class AnnotThreadTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    StartBinderForAnnotTest();
    ASSERT_EQ(RaisedBy([&] {
                CoreEnsureThreadGlobals();
                Notify_Init();
                CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
              }),
              0u);
  }
  void TearDown() override {
    RaisedBy([] {
      PDAnnotHandlerTerm();
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    StopBinderForAnnotTest();
    CosTest::TearDown();
  }
};

// The same over the documents the script writes into a folder kept for the suite.
template <const char* kScript>
class AnnotFixtureTest : public AnnotThreadTest {
 protected:
  static std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
  }
  static void SetUpTestSuite() {
    static lark_testing::TempDir dir;
    Folder() = WriteAnnotFixtures(dir, kScript);
  }
  void SetUp() override {
    AnnotThreadTest::SetUp();
    ASSERT_FALSE(Folder().empty()) << "python3 could not write the fixtures";
  }
  // A document the script wrote, opened; null (and the test failed) when it does not open.
  static PDDoc OpenFixture(const char* name) {
    const std::string full = (Folder() / name).string();
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 1); }), 0u) << name;
    ASFileSysReleasePathName(nullptr, path);
    return doc;
  }
  // Writes the Cos document in full into the folder; answers the path.
  static std::string SaveFixture(CosDoc doc, const char* name) {
    const std::string full = (Folder() / name).string();
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    EXPECT_EQ(RaisedBy([&] {
                ASFile file = nullptr;
                ASSERT_EQ(
                    ASFileSysOpenFile(nullptr, path, kASFileModeWrite | kASFileModeCreate, &file),
                    0u);
                CosDocSaveParamsRec params{};
                params.size = sizeof params;
                CosDocSaveToFile(doc, file, kCosSaveFull, &params);
                ASFileClose(file);
              }),
              0u)
        << name;
    ASFileSysReleasePathName(nullptr, path);
    return full;
  }
};
