// The "PagePDEContent" server: versions served, one table per edition kept and rebuilt after
// destroy, the permission checks of the first edition, and the page helpers.
#include <cctype>
#include <cstring>
#include <tuple>

#include "cos/cos_function_table.h"
#include "document/date/pd_date.h"
#include "document/pd_doc_create.h"
#include "document/pd_page.h"
#include "document/tests/docsave_env.h"
#include "imaging/content/ip_operators.h"
#include "imaging/page_content_table.h"

using namespace docsave_test;

namespace {

// What the content procedures below were asked and did. The answer field is what Ask returns: 0
// lets a call through and 2 refuses it.
struct Calls {
  ASInt16 answer = 0;
  int asked = 0, got = 0, stored = 0;
};
Calls gCalls;

// Checks the question as well as answering it: the object is 1 and the operation 21 or 4, so a
// table entry that asks about something else fails the test.
ASInt16 Ask(PDDoc, ASInt32 object, ASInt32 operation, void*) {
  ++gCalls.asked;
  EXPECT_EQ(object, 1);
  EXPECT_TRUE(operation == 21 || operation == 4) << operation;
  return gCalls.answer;
}
PDDoc DocOf(PDPage) { return reinterpret_cast<PDDoc>(0x10); }
// Hands the page back as its own content, so a test can see that the page it passed travelled
// through the table unchanged. Neither pointer is followed.
PDEContent Get(PDPage page, void*) {
  ++gCalls.got;
  return reinterpret_cast<PDEContent>(page);
}
void Store(PDPage, void*) { ++gCalls.stored; }
const CosPageContentProcs kProcs = {Ask, DocOf, Get, Store};

// Tuples compare from the first member on, so with the year first and the second last, <= between
// two of them means earlier or at the same second.
std::tuple<int, int, int, int, int, int> Tuple(const ASTimeRec& t) {
  return {t.year, t.month, t.date, t.hour, t.minute, t.second};
}

using Acquire = PDEContent(PDPage, void*);
using Commit = void(PDPage, void*);

class PageContentTableTest : public DocSaveTest {
 protected:
  void SetUp() override {
    DocSaveTest::SetUp();
    gCalls = {};
    CosSetPageContentProcs(&kProcs);
    ASSERT_EQ(RaisedBy([&] { server_ = PagePDEContentRegisterServer(); }), 0u);
  }
  // The procedures are taken away first, since the table of procedures belongs to this test and
  // should not serve later ones.
  void TearDown() override {
    CosSetPageContentProcs(nullptr);
    RaisedBy([] { PagePDEContentUnregisterServer(); });
    IPOperatorTableTerm();
    DocSaveTest::TearDown();
  }
  ASFuncTableServer server_ = nullptr;
};

TEST_F(PageContentTableTest, VersionsUpToTheTablesOwnGetTheSameTable) {
  const ASFuncTable first = ASFuncTableServerProvide(server_, 0x60000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ASFuncTableServerProvide(server_, 0x50000), first);
  EXPECT_EQ(ASFuncTableGet(ASAtomFromString("PagePDEContent"), 0), first);
  // One above the table's own version 0x60000 is already too new and gets nothing, whereas the
  // older 0x50000 is served.
  EXPECT_EQ(ASFuncTableServerProvide(server_, 0x60001), nullptr);
  // Taken as a signed number this version would be negative and pass as older than 0x60000; it has
  // to be refused as too large.
  EXPECT_EQ(ASFuncTableServerProvide(server_, 0x80000000u), nullptr);
  const ASFuncTable second = ASFuncTableServerProvideCompanion(server_, 0x60000);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(ASFuncTableGetVersion(first), 0x60000u);
  // Destroying the server forgets both; a new server builds them again.
  PagePDEContentUnregisterServer();
  // The thread's slots must be emptied with the server. Were they kept, a new server would hand
  // out tables that have been destroyed.
  EXPECT_EQ(IPThreadState()->pageContentTables[0], nullptr);
  EXPECT_EQ(IPThreadState()->pageContentTables[1], nullptr);
  server_ = PagePDEContentRegisterServer();
  EXPECT_NE(ASFuncTableServerProvide(server_, 0x60000), nullptr);
  EXPECT_NE(IPThreadState()->pageContentTables[0], nullptr);
}

TEST_F(PageContentTableTest, TheFirstEditionAsksAndTheSecondDoesNot) {
  const ASFuncTable checked = ASFuncTableServerProvide(server_, 0x60000);
  const ASFuncTable plain = ASFuncTableServerProvideCompanion(server_, 0x60000);
  // An invented address, good enough because the procedures above pass it on or ignore it without
  // reading through it.
  PDPage page = reinterpret_cast<PDPage>(0x20);
  gCalls.answer = 2;  // refused
  // A refusal shows in two ways: the acquiring selector 1 returns null, while selector 15 has no
  // result to return and raises instead. Both ask once, hence two questions, and neither reaches
  // Get or Store.
  EXPECT_EQ(ASFuncTableCall<Acquire>(checked, 1, page, nullptr), nullptr);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<Commit>(checked, 15, page, nullptr); }),
            0x40030028u);
  EXPECT_EQ(gCalls.asked, 2);
  EXPECT_EQ(gCalls.got + gCalls.stored, 0);
  // The second edition reaches the content without asking.
  EXPECT_EQ(ASFuncTableCall<Acquire>(plain, 1, page, nullptr), reinterpret_cast<PDEContent>(page));
  ASFuncTableCall<Commit>(plain, 15, page, nullptr);
  EXPECT_EQ(gCalls.asked, 2);
  EXPECT_EQ(gCalls.stored, 1);
  gCalls.answer = 0;
  EXPECT_EQ(ASFuncTableCall<Acquire>(checked, 1, page, nullptr),
            reinterpret_cast<PDEContent>(page));
  // The page content cache's selectors answer in both editions: no entry for an unknown page.
  ASUns32 flags = 7;
  using GetFlags = ASBool(PDPage, ASUns32*);
  EXPECT_FALSE(ASFuncTableCall<GetFlags>(checked, 9, page, &flags));
  EXPECT_FALSE(ASFuncTableCall<GetFlags>(plain, 9, page, &flags));
  // The variable held 7 before the calls, so a zero shows that the output is cleared even when the
  // answer is false.
  EXPECT_EQ(flags, 0u);
}

TEST_F(PageContentTableTest, StampingAPageKeepsTheDocumentsModifiedState) {
  PDDoc doc = nullptr;
  PDPage page = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              doc = PDDocCreate();
              page = PDDocCreatePage(doc, -1, ASFixedRect{0, 792 << 16, 612 << 16, 0});
            }),
            0u);
  open_.push_back(doc);
  // Releases the page on leaving the test, also when a failed ASSERT returns early, and before the
  // fixture's TearDown runs.
  struct Release {
    PDPage page;
    ~Release() { PDPageRelease(page); }
  } release{page};
  CosDoc cos = PDDocGetCosDoc(doc);
  EXPECT_FALSE(PDPageHasPieceInfo(page));
  CosDictPut(PDPageGetCosObj(page), ASAtomFromString("PieceInfo"), CosNewDict(cos, 0));
  EXPECT_TRUE(PDPageHasPieceInfo(page));
  // Putting LastModified into the page changes the document, so the stamp has to restore the
  // modified state it found. Both states are tried, since a stamp that simply cleared or set it
  // would pass one of them.
  for (const ASBool dirty : {ASBool{false}, ASBool{true}}) {
    CosDocSetDirty(cos, dirty);
    ASTimeRec before{};
    ASGetLocalTimeRec(&before);
    ASSERT_EQ(RaisedBy([&] { PDPageStampLastModified(page); }), 0u);
    EXPECT_EQ(CosDocIsDirty(cos), dirty);
    const CosObj stamp = CosDictGet(PDPageGetCosObj(page), ASAtomFromString("LastModified"));
    ASSERT_EQ(CosObjGetType(stamp), CosString);
    EXPECT_FALSE(CosObjIsIndirect(stamp));
    ASInt32 length = 0;
    const char* bytes = CosStringValue(stamp, &length);
    const std::string text(bytes, static_cast<size_t>(length));
    // Sixteen characters are "D:" and fourteen digits: four for the year and two each for month,
    // day, hour, minute and second. What follows them is left to the parser.
    ASSERT_GE(text.size(), 16u) << text;
    EXPECT_EQ(text.substr(0, 2), "D:");
    for (size_t i = 2; i < 16; ++i) EXPECT_TRUE(std::isdigit(text[i])) << text;
    ASTimeRec read{};
    ASTimeRec after{};
    ASGetLocalTimeRec(&after);
    ASSERT_TRUE(PDDate_Parse(text.c_str(), &read)) << text;
    // The clock may tick during the stamp, so the time read back is checked to lie between one
    // taken before and one taken after, rather than to equal either.
    EXPECT_LE(Tuple(before), Tuple(read)) << text;
    EXPECT_LE(Tuple(read), Tuple(after)) << text;
  }
}

}  // namespace
