// Every page of real documents (made by other producers and read by qpdf and a Python
// tokeniser) compiles to the operators that content_ops.py lists, with nothing reported.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/tests/content_env.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

// Compares the compiled pages of whole PDF files with operator listings written by a fixture
// script. The script's folder is made once for the suite and shared through this function; an
// empty name makes the tests skip. CheckDocument opens one file, compiles each page with its own
// parser and matches the walker's lines against the listing.
std::string& Folder() {
  static std::string folder;
  return folder;
}

class ContentPagesTest : public ContentTest {
 protected:
  static void SetUpTestSuite() { Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_content_fixtures.py", "content-pages"); }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    ContentTest::SetUp();
    if (Folder().empty())
      GTEST_SKIP() << "fixture script failed (python3, qpdf, poppler-utils, ghostscript, "
                      "libtasn1-doc and shared-mime-info needed)";
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
  }
  void TearDown() override {
    // Still set only when an assertion made CheckDocument return early; it clears both members
    // after releasing them, so nothing is released twice.
    if (doc_pd_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_pd_); }), 0u);
    }
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    ContentTest::TearDown();
  }

  // The lines content_ops.py wrote for each page.
  static std::map<int, std::vector<std::string>> Expected(const std::string& name) {
    std::map<int, std::vector<std::string>> pages;
    std::ifstream in(Folder() + name + ".ops");
    std::vector<std::string>* current = nullptr;
    for (std::string line; std::getline(in, line);) {
      // "page 12" makes 12 the key for the lines that follow. The entry exists even if no line
      // follows, so empty pages still count, and lines before the first header are dropped.
      if (line.rfind("page ", 0) == 0)
        current = &pages[std::atoi(line.c_str() + 5)];
      else if (current)
        current->push_back(line);
    }
    return pages;
  }

  void CheckDocument(const std::string& name) {
    SCOPED_TRACE(name);
    const std::string full = Folder() + name;
    path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    ASSERT_EQ(RaisedBy([&] { doc_pd_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
    const auto expected = Expected(name);
    const ASInt32 count = PDDocGetNumPages(doc_pd_);
    // A listing that could not be opened gives an empty map and fails here for a document with
    // pages.
    ASSERT_EQ(static_cast<size_t>(count), expected.size());
    size_t lines = 0;
    for (ASInt32 i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const CosObj page = PDDocGetPageObjByNum(doc_pd_, i);
      // Local to the loop, so each parser is gone before the next page and before the document
      // closes.
      Compiled c;
      ASSERT_EQ(RaisedBy([&] {
                  c.parser =
                      SmartPointer<IPParser>(new IPParser(PDDocGetCosDoc(doc_pd_), nullptr, page));
                  c.parser->Begin();
                }),
                0u);
      Drive(c);
      EXPECT_EQ(c.result, 0u);
      EXPECT_EQ(c.parser->State(), kIPStateFinished);
      for (const ContentReport& r : c.reports) ADD_FAILURE() << std::hex << r.code << " " << r.text;
      const std::vector<std::string> got = Lines(*c.parser.get());
      // Listing keys must run from 0 like the page index; at() throws on a gap instead of adding
      // an empty page.
      const std::vector<std::string>& want = expected.at(i);
      lines += got.size();
      // Equal sizes are asserted first so that the loop can index both lists.
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "line " << k;
    }
    // Stops a document from passing when its pages and its listing are all empty.
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_pd_); }), 0u);
    doc_pd_ = nullptr;
    ASFileSysReleasePathName(nullptr, path_);
    path_ = nullptr;
  }

  PDDoc doc_pd_ = nullptr;
  ASPathName path_ = nullptr;
};

TEST_F(ContentPagesTest, ManualPagesMatchTheTokeniser) { CheckDocument("tasn1.pdf"); }

TEST_F(ContentPagesTest, SpecificationPagesMatchTheTokeniser) { CheckDocument("mime.pdf"); }

TEST_F(ContentPagesTest, RewrittenPagesMatchTheTokeniser) { CheckDocument("cairo.pdf"); }

TEST_F(ContentPagesTest, PostScriptPageWithInlineImageMatchesTheTokeniser) {
  CheckDocument("page.pdf");
}

}  // namespace
