// The thread's page content cache over editable contents of the test's own type, which count
// what the cache builds, writes and releases (the test fills the cache's editing slots).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_page.h"
#include "document/tests/docsave_env.h"
#include "editing/pde_object.h"
#include "editing/pde_services.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "support/notify/as_notify.h"

namespace {

// A real editable object of the content code, with the test's own destroy method.
struct FakeContent {
  // The header comes first so that one address serves as FakeContent, PDEObject and PDEContent
  // alike; the casts below depend on it.
  _t_PDEObject header;
  int serial;
};

// The editing slots take no client data for the test, so what they count lives in one global.
// SetUp assigns a fresh value, which puts the counters at zero, turns failBuild off and forgets
// the recorded flags and filters.
struct Editing {
  int builds = 0, writes = 0, releases = 0, owners = 0;
  bool failBuild = false;
  ASUns32 writeFlags = 0;
  PDEFilterArray writeFilters{};
  // Contents built and not yet destroyed. TearDown expects this to be empty, so a content the
  // cache forgets to release fails the test that leaked it.
  std::vector<PDEContent> live;
};
Editing gEditing;

// Reached through the method table when the content is destroyed. An object missing from the live
// list, such as one destroyed twice, is reported; the erase is guarded because erasing end() is
// undefined. The list is updated before PDEObjectFree, while the pointer still names an object.
void FakeContentDestroy(PDEObject object) {
  auto content = reinterpret_cast<PDEContent>(object);
  auto it = std::find(gEditing.live.begin(), gEditing.live.end(), content);
  EXPECT_NE(it, gEditing.live.end());
  if (it != gEditing.live.end()) gEditing.live.erase(it);
  ++gEditing.releases;
  PDEObjectFree(object);
}
const PDETypeMethodTable kFakeContentMethods = {.PDEMethodDestroy = FakeContentDestroy};

// The raise comes before anything is allocated or counted, so a failed build leaves builds and
// live as they were. Serials start at 1 for the first content of a test.
PDEContent FakeContentFromPage(CosObj, CosObj, void*) {
  if (gEditing.failBuild) ASRaise(0x40000001);
  auto* content = reinterpret_cast<FakeContent*>(
      PDENewObject(kPDEContent, sizeof(FakeContent), &kFakeContentMethods, nullptr));
  content->serial = ++gEditing.builds;
  gEditing.live.push_back(reinterpret_cast<PDEContent>(content));
  return reinterpret_cast<PDEContent>(content);
}
// The two results carry the number of the write: the first gives 1001 for the contents and 2001
// for the resources, the second 1002 and 2002. A test can thus tell from the page dictionary which
// write it holds. The filters pointer is read unchecked, so the cache has to pass an array even
// when it has no filters.
void FakeContentToCosObj(PDEContent, ASUns32 flags, void*, ASUns32, CosDoc doc,
                         const PDEFilterArray* filters, CosObj* contents, CosObj* resources) {
  ++gEditing.writes;
  gEditing.writeFlags = flags;
  // Copied by value, because the test looks at the filters after the call has returned, when the
  // caller's array may be gone.
  gEditing.writeFilters = *filters;
  *contents = CosNewInteger(doc, 0, 1000 + gEditing.writes);
  *resources = CosNewInteger(doc, 0, 2000 + gEditing.writes);
}
void FakeContentNotifyOwner(PDEContent, PDPage) { ++gEditing.owners; }

// The editing layer's slots of the cache over the test's contents (released by the layer's own
// release), for the whole program.
const PageContentEditingProcs kTestEditing = {&FakeContentFromPage, &FakeContentToCosObj,
                                              &PDERelease, &FakeContentNotifyOwner};
class TestEditingEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test of the program. The table has static storage, so the pointer
  // handed over stays good for the whole run.
  void SetUp() override { PageContentSetEditingProcs(&kTestEditing); }
};
::testing::Environment* const gTestEditing =
    ::testing::AddGlobalTestEnvironment(new TestEditingEnvironment);

using docsave_test::DocSaveTest;

// One call of a changed or uncached procedure with its arguments, kept in call order so that tests
// can check who was told and how often.
struct Told {
  PDPage page;
  PDEContent content;
  void* client;
};
std::vector<Told> gChanged, gUncached;
void Changed(PDPage page, PDEContent content, void* client) {
  gChanged.push_back({page, content, client});
}
void Uncached(PDPage page, PDEContent content, void* client) {
  gUncached.push_back({page, content, client});
}

// Just the addresses serve, as the void* that names a client; the values 1 and 2 are not read.
int A = 1, B = 2;  // client identities

class PageContentCacheTest : public DocSaveTest {
 protected:
  // The object layer starts before the cache, whose contents are its objects. The counters are
  // cleared in between, so what a test reads counts from its own start.
  void SetUp() override {
    DocSaveTest::SetUp();
    ASSERT_EQ(RaisedBy([] { PDEInit(); }), 0u);
    gEditing = Editing{};
    gChanged.clear();
    gUncached.clear();
    ASSERT_EQ(RaisedBy([] { PageContentCacheInit(); }), 0u);
  }
  // The order matters. Idle contents may stay in the cache until it terminates, so the live list
  // is checked after that, and the object layer ends last because destroying a content still needs
  // it. Errors from releasing pages are ignored so that the rest of the teardown runs.
  void TearDown() override {
    for (PDPage page : pages_) RaisedBy([&] { PDPageRelease(page); });
    EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u);
    EXPECT_TRUE(gEditing.live.empty()) << "contents left: " << gEditing.live.size();
    EXPECT_EQ(RaisedBy([] { PDETerm(); }), 0u);
    IPOperatorTableTerm();
    DocSaveTest::TearDown();
  }

  // A document of `count` pages; page i's content is object 10 + i, with `filter` on page 0's.
  PDDoc Doc(int count, const std::string& contents0 = "", const std::string& extra = "") {
    PdfWriter w;
    std::string kids;
    // Pages are objects 3 + i and their streams 10 + i, so count can be 7 at the most: an eighth
    // page would be object 10, the number of page 0's stream. For two pages the list reads "3 0 R
    // 4 0 R ".
    for (int i = 0; i < count; ++i) kids += std::to_string(3 + i) + " 0 R ";
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
                    " /Resources << /ProcSet [/PDF] >> >>");
    for (int i = 0; i < count; ++i) {
      const std::string contents =
          i == 0 && !contents0.empty() ? contents0 : std::to_string(10 + i) + " 0 R";
      w.Object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " +
                          contents + (i == 0 ? extra : "") + " >>");
      w.Stream(10 + i, "", "0 0 m");
    }
    // Streams 30 and 31 are there for tests that name them in contents0. Their data is not
    // properly encoded, which does no harm here because the test's builder ignores the page it is
    // given.
    w.Stream(30, "/Filter [/FlateDecode /ASCII85Decode /RunLengthDecode]", "x");
    w.Stream(31, "/Filter /FlateDecode", "x");
    w.Finish();
    return OpenBytes("doc" + std::to_string(++serial_) + ".pdf", w.text);
  }
  // The page is noted in pages_ for TearDown to release, so tests do not release pages themselves.
  PDPage Page(PDDoc doc, int index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, index); }), 0u);
    pages_.push_back(page);
    return page;
  }
  static PageContentCache* Cache() { return PageContentCacheGet(); }
  // Entries are matched by the page's Cos object rather than by the PDPage pointer. The result
  // points into the cache's array, so look it up again after a call that may add, move or drop
  // entries.
  static PageContentEntry* EntryOf(PDPage page) {
    PageContentCache* cache = Cache();
    for (ASInt32 i = 0; i < cache->count; ++i)
      if (CosObjEqual(cache->entries[i].page, PDPageGetCosObj(page))) return &cache->entries[i];
    return nullptr;
  }

  std::vector<PDPage> pages_;
  int serial_ = 0;
};

TEST_F(PageContentCacheTest, ClientsShareOneContentPerPage) {
  PDDoc doc = Doc(1);
  PDPage page = Page(doc, 0);
  PDEContent first = PageContentAcquire(page, &A);
  PDEContent second = PageContentAcquire(page, &B);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(gEditing.builds, 1);
  PageContentEntry* entry = EntryOf(page);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->useCount, 2);
  // Clients are listed in the order in which they acquired the page.
  EXPECT_EQ(*entry->clients, (std::vector<void*>{&A, &B}));
  EXPECT_EQ(entry->flags, 1u);
  // A client that holds nothing gives nothing back.
  int stranger = 3;
  EXPECT_EQ(PageContentRelease(page, &stranger), 2);
  EXPECT_EQ(PageContentRelease(page, &A), 1);
  EXPECT_EQ(PageContentRelease(page, &B), 0);
  // B has already given back its hold, so a repeated release leaves the count at zero instead of
  // taking it below.
  EXPECT_EQ(PageContentRelease(page, &B), 0);
  EXPECT_EQ(PageContentAcquire(nullptr, &A), nullptr);
}

TEST_F(PageContentCacheTest, DroppingAPagesContentFreesItIdleAndMarksItStaleWhileHeld) {
  PDDoc doc = Doc(2);
  PDPage page = Page(doc, 0), other = Page(doc, 1);
  PageContentAcquire(other, &A);
  ASSERT_NE(PageContentAcquire(page, &A), nullptr);
  // Held: the entry stays until its next acquisition, which builds the content anew.
  PDPageDropContentCache(page);
  ASSERT_NE(EntryOf(page), nullptr);
  EXPECT_EQ(EntryOf(page)->invalid, 1);
  EXPECT_EQ(gEditing.releases, 0);
  ASSERT_NE(PageContentAcquire(page, &A), nullptr);
  // Build 1 was the other page, build 2 this page, and build 3 replaces the stale content.
  EXPECT_EQ(gEditing.builds, 3);
  // One release makes the entry idle although A acquired the page twice, once before and once
  // after the drop; the checks below rely on that.
  PageContentRelease(page, &A);
  // Idle: it goes at once, and the other page's entry stays.
  const ASInt32 releases = gEditing.releases;
  PDPageDropContentCache(page);
  EXPECT_EQ(EntryOf(page), nullptr);
  // Compared with the count taken just before, so that a release made by the rebuild above does
  // not disturb the result.
  EXPECT_EQ(gEditing.releases, releases + 1);
  EXPECT_NE(EntryOf(other), nullptr);
  PDPageDropContentCache(nullptr);
}

// The array holds two entries at first. Page a stays held throughout, so when c arrives b's idle
// entry is the one that can be reused; once a and c are both held, bringing b back needs a third
// entry and the capacity goes from 2 to 4.
TEST_F(PageContentCacheTest, GrowsByTwoAndReusesTheLeastRecentIdleEntry) {
  PDDoc doc = Doc(3);
  PDPage a = Page(doc, 0), b = Page(doc, 1), c = Page(doc, 2);
  PageContentAddUncachedProc(&Uncached, &A);
  PageContentAcquire(a, &A);
  EXPECT_EQ(Cache()->capacity, 2);
  PDEContent bContent = PageContentAcquire(b, &A);
  PageContentRelease(b, &A);
  // B is idle: C takes its entry, and the uncached procedures hear of B once.
  PageContentAcquire(c, &A);
  EXPECT_EQ(Cache()->capacity, 2);
  ASSERT_EQ(gUncached.size(), 1u);
  EXPECT_TRUE(CosObjEqual(PDPageGetCosObj(gUncached[0].page), PDPageGetCosObj(b)));
  // The pointer is compared and not followed, since the evicted content may already have been
  // destroyed.
  EXPECT_EQ(gUncached[0].content, bContent);
  EXPECT_EQ(gUncached[0].client, &A);
  EXPECT_EQ(EntryOf(b), nullptr);
  // With every entry held, a third page grows the array to four.
  PageContentAcquire(b, &A);
  EXPECT_EQ(Cache()->capacity, 4);
  EXPECT_EQ(Cache()->count, 3);
}

// Stream 30 has three filters, of which the first two are kept; stream 31 has one. With both in an
// array the order decides: 30 before 31 gives two names, 31 before 30 gives one. Stream 10 has no
// filter and gives zero. Each case opens its own document and so starts with a new entry.
TEST_F(PageContentCacheTest, FiltersComeFromTheFirstContentStream) {
  struct Case {
    const char* contents;
    ASInt32 count;
    std::vector<std::string> names;
  } cases[] = {
      {"[30 0 R 31 0 R]", 2, {"FlateDecode", "ASCII85Decode"}},
      {"31 0 R", 1, {"FlateDecode"}},
      {"[31 0 R 30 0 R]", 1, {"FlateDecode"}},
      {"10 0 R", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    PDPage page = Page(Doc(1, c.contents), 0);
    ASSERT_NE(PageContentAcquire(page, &A), nullptr);
    // Starts at a count that cannot be right, so a call that returns true without writing it is
    // noticed.
    ASInt32 count = -1;
    ASAtom names[4] = {};
    ASSERT_TRUE(PageContentGetFilters(page, &count, names));
    EXPECT_EQ(count, c.count);
    // Bounded by both sizes, so a wrong count fails the comparison above without reading past the
    // expected names.
    for (ASInt32 i = 0; i < count && i < static_cast<ASInt32>(c.names.size()); ++i)
      EXPECT_STREQ(ASAtomGetString(names[i]), c.names[i].c_str());
    PageContentRelease(page, &A);
  }
}

// The rows agree with one rule: 0x2 is dropped, and 0x1 is added unless 0x4 is set. So 0x6 becomes
// 0x4, 0x2 becomes 0x1, 0x8 becomes 0x9, and 0x4 stays as it is.
TEST_F(PageContentCacheTest, FlagsAreNormalised) {
  PDPage page = Page(Doc(1), 0);
  PageContentAcquire(page, &A);
  struct Case {
    ASUns32 set, stored;
  } cases[] = {{0x6, 0x4}, {0x2, 0x1}, {0x8, 0x9}, {0x4, 0x4}};
  for (const Case& c : cases) {
    ASUns32 flags = 0;
    EXPECT_TRUE(PageContentSetFlags(page, c.set));
    EXPECT_TRUE(PageContentGetFlags(page, &flags));
    EXPECT_EQ(flags, c.stored) << c.set;
  }
  ASAtom two[3] = {ASAtomFromString("A"), ASAtomFromString("B"), ASAtomFromString("C")};
  // Three names are offered and the call still succeeds, but two are kept, as when filters are
  // read from a stream. The null array below asks for the count alone.
  EXPECT_TRUE(PageContentSetFilters(page, 3, two));
  ASInt32 count = 0;
  EXPECT_TRUE(PageContentGetFilters(page, &count, nullptr));
  EXPECT_EQ(count, 2);
  PageContentRelease(page, &A);
}

TEST_F(PageContentCacheTest, OutsideChangesMarkEntriesAndClosingDropsThem) {
  PDDoc doc = Doc(2);
  PDPage p0 = Page(doc, 0), p1 = Page(doc, 1);
  PageContentAddChangedProc(&Changed, &A);
  PageContentAddChangedProc(&Changed, &A);  // once only
  PageContentAddChangedProc(&Changed, &B);
  PageContentAcquire(p0, &A);
  PageContentAcquire(p1, &A);
  Notify_PageContentsDidChange(p0);
  // A registered twice and is told once; B is registered too but holds no page, so it hears
  // nothing.
  ASSERT_EQ(gChanged.size(), 1u);  // only A holds the page
  EXPECT_EQ(gChanged[0].client, &A);
  EXPECT_EQ(EntryOf(p0)->invalid, 1);
  PageContentAcquire(p0, &A);
  EXPECT_EQ(gEditing.builds, 3);  // rebuilt
  // A frozen entry is not marked.
  PageContentFreeze(p1);
  Notify_PageContentsDidChange(p1);
  EXPECT_EQ(EntryOf(p1)->invalid, 0);
  // Without the thaw, the change of kind 4 below would leave this entry unmarked and the sum would
  // be 1 instead of 2.
  PageContentThaw(p1);
  // Changed pages of the document: kind 4 over both pages marks both; kind 1 nothing.
  Notify_DocDidChangePages(doc, 1, 0, 1, 0);
  EXPECT_EQ(EntryOf(p0)->invalid + EntryOf(p1)->invalid, 0);
  Notify_DocDidChangePages(doc, 4, 0, 1, 0);
  EXPECT_EQ(EntryOf(p0)->invalid + EntryOf(p1)->invalid, 2);
  // Client A still holds both pages here, so closing the document drops entries regardless of
  // their use counts and releases their contents.
  Notify_DocWillClose(doc);
  EXPECT_EQ(Cache()->count, 0);
  EXPECT_TRUE(gEditing.live.empty());
}

TEST_F(PageContentCacheTest, StoringWritesBackAndTellsTheOtherClients) {
  PDDoc doc = Doc(1, "[30 0 R 31 0 R]", " /PieceInfo << >>");
  PDPage page = Page(doc, 0);
  PageContentAddChangedProc(&Changed, &A);
  PageContentAddChangedProc(&Changed, &B);
  PageContentAcquire(page, &A);
  PageContentAcquire(page, &B);
  PageContentSetFlags(page, 0x8);
  ASSERT_EQ(RaisedBy([&] { PageContentStoreNow(page, &A); }), 0u);
  EXPECT_EQ(gEditing.writes, 1);
  // The 0x8 set above is stored as 0x9, and storing adds 0x10 for the writer, which therefore sees
  // 0x19.
  EXPECT_EQ(gEditing.writeFlags, 0x9u | 0x10u);
  ASSERT_EQ(gEditing.writeFilters.count, 2);
  EXPECT_STREQ(ASAtomGetString(gEditing.writeFilters.spec[1].name), "ASCII85Decode");
  const CosObj dict = PDPageGetCosObj(page);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("Contents"))), 1001);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("Resources"))), 2001);
  // The client that stores is left out: A made the change itself, so B alone is told.
  ASSERT_EQ(gChanged.size(), 1u);
  EXPECT_EQ(gChanged[0].client, &B);
  EXPECT_EQ(EntryOf(page)->invalid, 0);
  EXPECT_EQ(gEditing.owners, 1);
  EXPECT_TRUE(CosDictKnown(dict, ASAtomFromString("LastModified")));
  // The entry stays valid: the next acquisition builds nothing.
  PageContentAcquire(page, &A);
  EXPECT_EQ(gEditing.builds, 1);

  PDPage plain = Page(Doc(1), 0);
  PageContentAcquire(plain, &A);
  EXPECT_TRUE(PageContentStore(plain, &A));
  // This page has no PieceInfo, unlike the first one, so storing it writes no LastModified.
  EXPECT_FALSE(CosDictKnown(PDPageGetCosObj(plain), ASAtomFromString("LastModified")));
  // The two entry points differ on failure: PageContentStoreNow raises for a null page, while
  // PageContentStore answers false.
  EXPECT_EQ(RaisedBy([] { PageContentStoreNow(nullptr, &A); }), 0x40000003u);
  EXPECT_FALSE(PageContentStore(nullptr, &A));
}

TEST_F(PageContentCacheTest, AFailedBuildFreesItsEntry) {
  PDPage page = Page(Doc(1), 0);
  gEditing.failBuild = true;
  // Starts as a non-null value, so the null seen afterwards must have come from the call. The
  // builder's error does not leave PageContentAcquire.
  PDEContent content = reinterpret_cast<PDEContent>(1);
  EXPECT_EQ(RaisedBy([&] { content = PageContentAcquire(page, &A); }), 0u);
  EXPECT_EQ(content, nullptr);
  EXPECT_EQ(EntryOf(page), nullptr);
  gEditing.failBuild = false;
  // The failure is not remembered: the same page builds normally once the builder works again.
  EXPECT_NE(PageContentAcquire(page, &A), nullptr);
}

}  // namespace
