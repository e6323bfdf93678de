// Read-ahead requests and the page count over a recording engine that stands in for the object
// layer's: a linearized file still arriving (file mode 0x1000) takes the hinted count; a negative
// hint falls back to the page tree; a file that is not linearized never reaches the engine.
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "document/pd_read_ahead.h"
#include "frame/colour/colour_state.h"

// The engine is the object layer's record type; the test's own record has another name so that
// its inline members never stand in for the object layer's at link time.
struct RecordingEngine {
  bool linearized = false;
  ASInt32 hintedPages = -1;
  std::vector<std::string> calls;
  int refs = 1;
};

namespace {
RecordingEngine* gNext = nullptr;
RecordingEngine* Rec(SmartGuy* e) { return reinterpret_cast<RecordingEngine*>(e); }
}  // namespace

SmartGuy* SmartGuyNew(CosDoc, ASFile, ASInt32 bufferSize, ASUns16, ASUns16) {
  gNext->calls.push_back("new " + std::to_string(bufferSize));
  return reinterpret_cast<SmartGuy*>(gNext);
}
SmartGuy* SmartGuyAddRef(SmartGuy* e) {
  ++Rec(e)->refs;
  return e;
}
void SmartGuyRelease(SmartGuy* e) { --Rec(e)->refs; }
ASBool SmartGuyIsLinearized(SmartGuy* e) { return Rec(e)->linearized; }
ASInt64 SmartGuyFirstXRefOffset(SmartGuy*) { return 0; }
void SmartGuyReadAheadEmbeddedFile(SmartGuy* e, CosObj) { Rec(e)->calls.push_back("file"); }
void SmartGuyReadAheadItems(SmartGuy* e, ASUns32, ASInt32) { Rec(e)->calls.push_back("items"); }
void SmartGuyReadAheadOutlines(SmartGuy* e) { Rec(e)->calls.push_back("outlines"); }
void SmartGuyReadAheadDests(SmartGuy* e) { Rec(e)->calls.push_back("dests"); }
void SmartGuyReadAheadInfoDict(SmartGuy* e) { Rec(e)->calls.push_back("info"); }
void SmartGuyReadAheadObject(SmartGuy* e, CosObj) { Rec(e)->calls.push_back("object"); }
void SmartGuyReadAheadPages(SmartGuy* e, ASInt32, ASInt32) { Rec(e)->calls.push_back("pages"); }
ASInt32 SmartGuyGetNumPages(SmartGuy* e) {
  Rec(e)->calls.push_back("count");
  return Rec(e)->hintedPages;
}
ASInt32 SmartGuyGetPageNum(SmartGuy* e, CosObj) {
  Rec(e)->calls.push_back("num");
  return -1;
}
CosObj SmartGuyGetPageObj(SmartGuy* e, ASInt32) {
  Rec(e)->calls.push_back("obj");
  return CosNewNull();
}
CosObj SmartGuyGetPageData(SmartGuy* e, ASInt32, ASUns16) {
  Rec(e)->calls.push_back("data");
  return CosNewNull();
}

namespace {

// Six pages under two nodes.
std::string SixPages() {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 6 >>");
  w.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R 7 0 R] /Count 3 >>");
  w.Object(4, "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 9 0 R 10 0 R] /Count 3 >>");
  for (int n = 5; n <= 10; ++n)
    w.Object(n, "<< /Type /Page /Parent " + std::string(n < 8 ? "3" : "4") + " 0 R >>");
  w.Finish();
  return w.text;
}

class ReadAheadTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    ASSERT_EQ(RaisedBy([] { CoreEnsureThreadGlobals(); }), 0u);
  }
  void TearDown() override {
    RaisedBy([] { CoreDestroyThreadGlobals(); });
    CosTest::TearDown();
  }
  // The default file system with a mode word of its own, as a host with range delivery has.
  static ASUns32 SetMode(ASMDFile, ASUns32 value, ASUns32 mask) {
    const ASUns32 old = gMode;
    gMode = (gMode & ~mask) | (value & mask);
    return old;
  }
  // Opens the six-page file from a caller's file, with mode 0x1000 when arriving.
  PDDoc Open(RecordingEngine* engine, bool arriving, ASFileClasses::File* keep) {
    *keep = CosTestFile(SixPages());
    fs_ = *ASGetDefaultFileSys();
    fs_.setMode = SetMode;
    gMode = 0;
    ASPathName path = ASFileCopyPathName(ASFileClassesGetHandle(*keep));
    EXPECT_EQ(ASFileSysOpenFile(&fs_, path, kASFileModeRead, &file_), 0u);
    ASFileSysReleasePathName(ASGetDefaultFileSys(), path);
    if (arriving) ASFileSetMode(file_, 0x1000, 0x1000);
    gNext = engine;
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpenFromASFile(file_, nullptr, nullptr, 1); }), 0u);
    return doc;
  }
  void CloseFile() {
    if (file_) ASFileClose(file_);
    file_ = nullptr;
  }

  static inline ASUns32 gMode = 0;
  ASFileSysProcs fs_{};
  ASFile file_ = nullptr;
};

TEST_F(ReadAheadTest, HintedCountsFallBackAndStayCached) {
  const struct {
    ASInt32 hinted;
    ASInt32 expected;
  } cases[] = {{7, 7}, {-1, 6}};
  for (const auto& c : cases) {
    RecordingEngine engine;
    engine.linearized = true;
    engine.hintedPages = c.hinted;
    ASFileClasses::File file;
    PDDoc doc = Open(&engine, true, &file);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(PDDocIsReadAhead(doc));
    EXPECT_EQ(PDDocGetFlags(doc) & 0x400, 0x400u);
    EXPECT_EQ(PDDocGetNumPages(doc), c.expected);
    const size_t asked = engine.calls.size();
    EXPECT_EQ(PDDocGetNumPages(doc), c.expected);
    EXPECT_EQ(engine.calls.size(), asked) << "a cached count asks nothing";
    PDDocReadAheadPages(doc, 0, 2);
    EXPECT_EQ(engine.calls.back(), "pages");
    PDDocClose(doc);
    CloseFile();
    EXPECT_EQ(engine.refs, 0);
  }
}

TEST_F(ReadAheadTest, NoRequestReachesTheEngineOfAFilePresentOrNotLinearized) {
  for (const bool linearized : {false, true}) {
    RecordingEngine engine;
    engine.linearized = linearized;
    engine.hintedPages = 9;
    ASFileClasses::File file;
    // Linearized but fully present, or arriving but not linearized.
    PDDoc doc = Open(&engine, !linearized, &file);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(PDDocIsReadAhead(doc));
    EXPECT_EQ(PDDocGetNumPages(doc), 6);
    PDDocReadAheadPages(doc, 0, 1);
    PDDocReadAheadInfoDict(doc);
    PDDocReadAheadBookmarks(doc);
    PDDocReadAheadDests(doc);
    PDDocReadAheadObject(doc, CosNewNull());
    PDDocReadAhead(doc, 1, 0);
    PDDocReadAheadEmbeddedFile(doc, CosNewNull());
    EXPECT_EQ(PDDocReadAheadGetNumPages(doc), 0);
    EXPECT_EQ(CosObjGetType(PDDocReadAheadGetPageObj(doc, nullptr, 0)), CosNull);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"new 4096"});
    PDDocClose(doc);
    CloseFile();
  }
}

}  // namespace
