// Page tests: documents written by make_page_fixtures.py (with pdfinfo's boxes beside them),
// the core record and notifications started, and a record of the page-change notifications.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cos/tests/cos_test_env.h"
#include "document/pd_page.h"
#include "frame/colour/colour_state.h"
#include "test_support.h"

namespace page_test {

// One page-change notification: 23 will, 24 did, 93 redraw (kind holds the mask there).
struct Notice {
  int number;
  ASInt32 kind;
  ASInt32 first;
  ASInt32 last;
  // Filled only from the did notification; the other two callbacks store 0.
  ASErrorCode error;
  // Lets a test compare the whole recorded vector with an expected list.
  bool operator==(const Notice&) const = default;
};

// The data pointer is the fixture's notices vector, as registered in SetUp; the same holds for the
// two callbacks below.
inline void OnWill(PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, void* data) {
  static_cast<std::vector<Notice>*>(data)->push_back({23, kind, first, last, 0});
}
inline void OnDid(PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                  void* data) {
  static_cast<std::vector<Notice>*>(data)->push_back({24, kind, first, last, error});
}
// A redraw has no kind of its own, so the mask takes that field.
inline void OnRedraw(PDDoc, ASInt32 mask, ASInt32 first, ASInt32 last, void* data) {
  static_cast<std::vector<Notice>*>(data)->push_back({93, mask, first, last, 0});
}

// A static inside an inline function gives one string for the whole program. It is filled once per
// suite and stays empty when the fixture script fails, which SetUp tests for.
inline std::string& Folder() {
  static std::string folder;
  return folder;
}

class PageTest : public CosTest {
 protected:
  static void SetUpTestSuite() { Folder() = lark_testing::MakeFixtureFolder("document/tests/make_page_fixtures.py", "pd-page-fixtures"); }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    CosTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3 and poppler-utils needed)";
    // The thread globals and the notification system must be up before the callbacks can be
    // registered.
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(23, this, NotifyProcOf(OnWill), &notices);
                Notify_RegisterProc(24, this, NotifyProcOf(OnDid), &notices);
                Notify_RegisterProc(93, this, NotifyProcOf(OnRedraw), &notices);
              }),
              0u);
  }
  // Undoes the set-up in reverse: documents are closed while notifications still work, then the
  // paths are released, and the core goes last. Pages acquired by a test should be released before
  // this point.
  void TearDown() override {
    for (PDDoc doc : open_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    open_.clear();
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    paths_.clear();
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    CosTest::TearDown();
  }
  // Opens the fixture; closed at tear-down.
  PDDoc Open(const std::string& name) {
    // No separator is put in between, so the folder string has to end with one.
    const std::string full = Folder() + name;
    ASPathName path = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(),
                                              nullptr);
    // Stored before the open, so the path is released at tear-down even if opening raises.
    paths_.push_back(path);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, true); }), 0u);
    if (doc) open_.push_back(doc);
    return doc;
  }
  // A file that cannot be opened gives an empty string, not an error.
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Acquires, failing the test on a raise.
  static PDPage Acquire(PDDoc doc, ASInt32 index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, index); }), 0u);
    return page;
  }
  static void Release(PDPage page) { EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), 0u); }
  // Takes the corners in PDF order, but the record stores left, top, right, bottom. Rect(0, 0,
  // 612, 792) becomes {0, 792, 612, 0} in fixed point.
  static ASFixedRect Rect(double left, double bottom, double right, double top) {
    return ASFixedRect{ASFloatToFixed(left), ASFloatToFixed(top), ASFloatToFixed(right),
                       ASFloatToFixed(bottom)};
  }

  // The callbacks hold this vector's address, and it is not cleared between steps of a test.
  std::vector<Notice> notices;
  std::vector<PDDoc> open_;
  std::vector<ASPathName> paths_;
};

}  // namespace page_test
