// The "Text" content server over doubles of the word-list and selection operations: contexts and
// their change checks, word walks, selections from word ranges, page objects.
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/pd_doc_create.h"
#include "text-extraction/pd_text_server.h"
#include "text-extraction/tests/finder_env.h"

namespace {

using finder_test::FinderTest;

// A selection double: the pages and spans it was made of, merged ones appended.
struct FakeSelection {
  std::vector<ASInt32> pages;
  std::vector<std::vector<std::pair<int, int>>> spans;
};

// What the doubles hand out and what they count. The pointers in ordered point into words, so
// words must have its final size before ordered is filled; a later resize could leave them
// dangling.
struct WordOpsState {
  std::vector<PDWordRec> words;
  std::vector<PDWord> ordered;  // reading order
  int acquired = 0, released = 0, dropped = 0;
  ASInt32 refusedPage = -1;  // making a selection on this page raises
  std::set<FakeSelection*> alive;
};
// The doubles are plain function pointers made from lambdas without captures, so their state has
// to live in a global.
WordOpsState gOps;

// The server receives a fake only as an opaque handle and has to go through the operations table
// to act on it.
PDTextSelect AsSelect(FakeSelection* s) { return reinterpret_cast<PDTextSelect>(s); }
FakeSelection* AsFake(PDTextSelect s) { return reinterpret_cast<FakeSelection*>(s); }

// The entries are matched by position: acquire a page's list, release it, fetch a word by index,
// drop the cached words, make a selection, merge two, free one. Reordering them would wire a
// double to the wrong slot.
const TextServerWordOps kDoubleOps = {
    [](PDWordFinder, ASInt32, PDWord* first, PDWord** ordered, PDWord**, ASInt32* count) {
      // An empty list yields a null first word, since element 0 of an empty vector must not be
      // touched. The reading order is written only when the caller asks for it.
      ++gOps.acquired;
      *first = gOps.words.empty() ? nullptr : &gOps.words[0];
      if (ordered) *ordered = gOps.ordered.data();
      *count = static_cast<ASInt32>(gOps.words.size());
    },
    [](PDWordFinder, ASInt32) { ++gOps.released; },
    [](PDWordFinder, ASInt32 i) -> PDWord { return &gOps.words.at(static_cast<size_t>(i)); },
    [](PDWordFinder) { ++gOps.dropped; },
    [](PDPage page, const TextServerWordSpan* spans, ASInt32 count) {
      // The raise comes before the allocation, so a refused page leaves no entry in alive.
      if (PDPageGetNumber(page) == gOps.refusedPage) ASRaise(kASErrNoMemory);
      auto* s = new FakeSelection;
      s->pages.push_back(PDPageGetNumber(page));
      // One group of spans is added per page, so pages[i] goes with spans[i]; the merge below
      // appends to both vectors and keeps that pairing.
      s->spans.emplace_back();
      for (ASInt32 i = 0; i < count; ++i) s->spans.back().emplace_back(spans[i].first, spans[i].count);
      gOps.alive.insert(s);
      return AsSelect(s);
    },
    [](PDTextSelect into, PDTextSelect other) {
      // Merging consumes the second selection: its contents are appended to the first, then it
      // leaves alive and is deleted, so its handle must not be used afterwards. Taking it out of
      // alive keeps TearDown from deleting it again.
      FakeSelection* o = AsFake(other);
      AsFake(into)->pages.insert(AsFake(into)->pages.end(), o->pages.begin(), o->pages.end());
      AsFake(into)->spans.insert(AsFake(into)->spans.end(), o->spans.begin(), o->spans.end());
      gOps.alive.erase(o);
      delete o;
    },
    [](PDTextSelect s) {
      gOps.alive.erase(AsFake(s));
      delete AsFake(s);
    },
};

// Runs the server on kDoubleOps instead of the finder's own operations. Contexts made through
// Create are destroyed by TearDown, so a test that destroys one itself must also take it out of
// contexts_.
class TextServerTest : public FinderTest {
 protected:
  void SetUp() override {
    FinderTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    gOps = WordOpsState{};
    TextServerSetWordOps(&kDoubleOps);
  }
  // The contexts go while the doubles are still installed. The fakes left over are deleted before
  // gOps is reset, because the reset empties the set that holds their only remaining pointers.
  void TearDown() override {
    for (TextServerContext c : contexts_) TextServerDestroy(c);
    TextServerSetWordOps(nullptr);
    for (FakeSelection* s : gOps.alive) delete s;
    gOps = WordOpsState{};
    FinderTest::TearDown();
  }
  // A clean document of six pages whose ID is id; the other is a second document.
  PDDoc SixPages(const char* id = "first-id", bool other = false) {
    PDDoc doc = Open(other ? "six-other.pdf" : "six.pdf");
    if (doc) SetID(doc, id);
    return doc;
  }
  // The same bytes serve as both parts of the ID. The dirty flag is cleared last, so the document
  // ends up clean whatever setting the ID did to it.
  static void SetID(PDDoc doc, const char* id) {
    const auto* bytes = reinterpret_cast<const ASUns8*>(id);
    const auto length = static_cast<ASUns32>(std::strlen(id));
    CosDocSetID(PDDocGetCosDoc(doc), bytes, bytes, length, length);
    CosDocSetDirty(PDDocGetCosDoc(doc), false);
  }
  // The owner record names doc, while given, when set, replaces it as the document passed to
  // TextServerCreate; that is how a mismatch is produced. A refusal must come back as null without
  // raising, and null results are not recorded for TearDown.
  TextServerContext Create(PDDoc doc, PDWordFinder finder, PDDoc given = nullptr) {
    owners_.push_back(std::make_unique<PDTextServerOwnerRec>(PDTextServerOwnerRec{doc, 0, finder}));
    TextServerContext c = nullptr;
    EXPECT_EQ(RaisedBy([&] { c = TextServerCreate(owners_.back().get(), given ? given : doc, 1); }),
              0u);
    if (c) contexts_.push_back(c);
    return c;
  }
  TextServerContext Ready(PDDoc* docOut = nullptr) {
    PDDoc doc = SixPages();
    if (docOut) *docOut = doc;
    return Create(doc, New(doc, 3));
  }

  // Held by pointer, so that growing the vector does not move a record whose address was given to
  // TextServerCreate. The records outlive the contexts, which TearDown destroys first.
  std::vector<std::unique_ptr<PDTextServerOwnerRec>> owners_;
  std::vector<TextServerContext> contexts_;
};

TEST_F(TextServerTest, RecordFillsTheRegistrySlotsItServes) {
  const PDTextServerRec* rec = PDTextServerGetRec();
  EXPECT_EQ(rec->size, sizeof(PDTextServerRec));
  EXPECT_STREQ(rec->type, "Text");
  EXPECT_EQ(rec->defaultData, 1u);
  EXPECT_EQ(rec->enabledByDefault, 1);
  EXPECT_EQ(rec->kind, 2);
  // No text of its own (GetText) and always ready (Ready).
  EXPECT_EQ(rec->getText, nullptr);
  EXPECT_EQ(rec->ready, nullptr);
  // Comparing addresses shows which function the slot leads to without having to call it.
  EXPECT_EQ(rec->selectWordRanges, &TextServerSelectWordRanges);
  EXPECT_EQ(rec->isItemInOC, &TextServerIsItemInOC);
}

TEST_F(TextServerTest, CreationNeedsAnIdleFinderOfTheOwnersDocument) {
  PDDoc doc = SixPages();
  PDDoc other = SixPages("other", true);
  PDWordFinder finder = New(doc, 3);
  PDWordFinder otherFinder = New(other, 3);

  // Each refused call breaks one condition and leaves the others met, so a null result points to
  // that condition.
  EXPECT_EQ(Create(doc, otherFinder), nullptr) << "finder of another document";
  EXPECT_EQ(Create(doc, finder, other), nullptr) << "owner of another document";
  EXPECT_EQ(Create(doc, nullptr), nullptr);
  ASInt32 count = -1;
  // The acquired list stays in use until the release below. The same Create call then succeeds,
  // which shows that the held list was the sole obstacle.
  ASSERT_EQ(Acquire(finder, 0, &count), 0u);
  EXPECT_EQ(Create(doc, finder), nullptr) << "finder holding a list";
  PDWordFinderReleasePageWords(finder, 0);

  TextServerContext c = Create(doc, finder);
  ASSERT_NE(c, nullptr);
  // A new context starts out marked, so its first change check does the full comparison. The ID is
  // a run of bytes with a length, hence the string built from both.
  EXPECT_EQ(c->changed, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c->storedID), c->storedIDLength), "first-id");
}

TEST_F(TextServerTest, RunsOfOnePageAndPartZeroMakeSelectionsMergedIntoOne) {
  TextServerContext c = Ready();
  ASSERT_NE(c, nullptr);
  // An item reads as page, part, first word, last word, with the last one included. So {2, 0, 3,
  // 4} becomes the span (3, 2): it starts at word 3 and covers 4 - 3 + 1 = 2 words. For {4, 0, 3,
  // 2} the same sum gives 0, and since its neighbour starts at -1, page 4 ends up with no
  // selection at all.
  const TextServerWordRangeItem items[] = {
      {2, 0, 0, 1}, {2, 0, 3, 4},  // one run: page 2
      {3, 1, 0, 0},                // part 1: skipped
      {5, 0, 1, 1},                // page 5
      {9, 0, 0, 0},                // no such page among six
      {4, 0, -1, 2}, {4, 0, 3, 2}, // a span before the first word, one of no words
  };
  ASAtom type = ASAtomNull;
  PDTextSelect made = nullptr;
  ASSERT_EQ(RaisedBy([&] { made = TextServerSelectWordRanges(c, items, 7, &type); }), 0u);
  EXPECT_EQ(type, ASAtomFromString("Text"));
  ASSERT_NE(made, nullptr);
  // Two selections were made, for pages 2 and 5; the merge deleted the second, so the one alive is
  // the one returned.
  EXPECT_EQ(gOps.alive.size(), 1u) << "the later selection is merged into the first";
  EXPECT_EQ(AsFake(made)->pages, (std::vector<ASInt32>{2, 5}));
  using Spans = std::vector<std::pair<int, int>>;
  // The two items for page 2 share one group of spans because they stand next to each other; page
  // 5 has a group of its own.
  EXPECT_EQ(AsFake(made)->spans, (std::vector<Spans>{{{0, 2}, {3, 2}}, {{1, 1}}}));

  // A selection that cannot be made: the error passes and nothing made before it stays.
  gOps.refusedPage = 5;
  // Page 2 is made first here, then page 5 raises. The one selection still alive is made, from the
  // earlier call, so the new one for page 2 was freed on the way out.
  EXPECT_EQ(RaisedBy([&] { TextServerSelectWordRanges(c, items, 7, nullptr); }), kASErrNoMemory);
  EXPECT_EQ(gOps.alive.size(), 1u);
  gOps.refusedPage = -1;

  // Nothing to select: null, and still the type.
  type = ASAtomNull;
  EXPECT_EQ(TextServerSelectWordRanges(c, items, 0, &type), nullptr);
  EXPECT_EQ(type, ASAtomFromString("Text"));
  // A null item array is refused even with a count of 3, and the type output may be null.
  EXPECT_EQ(TextServerSelectWordRanges(c, nullptr, 3, nullptr), nullptr);
  EXPECT_EQ(TextServerSelectWordRanges(nullptr, items, 3, nullptr), nullptr);

  // Freed only under its own type.
  EXPECT_FALSE(TextServerFreeSelection(nullptr, made, ASAtomFromString("Word")));
  // The false result alone would not show that the selection was left in place, so its presence is
  // checked too.
  EXPECT_EQ(gOps.alive.count(AsFake(made)), 1u);
  EXPECT_TRUE(TextServerFreeSelection(nullptr, made, ASAtomFromString("Text")));
  EXPECT_TRUE(gOps.alive.empty());
}

TEST_F(TextServerTest, WordWalkFillsTheRecordAndStopsWhenTheClientSaysSo) {
  TextServerContext c = Ready();
  ASSERT_NE(c, nullptr);
  // The size is fixed before the addresses are taken for ordered below.
  gOps.words.resize(3);
  // The node number travels as the pointer value itself, so 7 here is expected back as wordValue
  // 7.
  gOps.words[0].markedContent = reinterpret_cast<void*>(uintptr_t{7});
  gOps.words[0].structTag = 12;
  gOps.words[0].flags2 = 0x4000;
  gOps.ordered = {&gOps.words[2], &gOps.words[1], &gOps.words[0]};

  // The client returns false once it has seen stopAfter words. The default of 99 exceeds the three
  // words here, so such a walk runs to its end; with 2, the second call gives 2 < 2 and stops it.
  struct Seen {
    std::vector<PDWord> words;
    std::vector<TextServerWordInfo> infos;
    size_t stopAfter = 99;
  };
  auto client = [](PDWordFinder, PDWord word, TextServerWordInfo* info, void* data) -> ASBool {
    auto* seen = static_cast<Seen*>(data);
    seen->words.push_back(word);
    seen->infos.push_back(*info);
    return seen->words.size() < seen->stopAfter;
  };

  Seen all;
  // After the context come the order switch, the page and the busy flag. With the switch at 0 the
  // words arrive in list order, with 1 in the order of gOps.ordered.
  EXPECT_TRUE(TextServerEnumWords(c, 0, 1, 0, client, &all));
  ASSERT_EQ(all.words, (std::vector<PDWord>{&gOps.words[0], &gOps.words[1], &gOps.words[2]}));
  const TextServerWordInfo& first = all.infos[0];
  EXPECT_EQ(first.size, 32);
  EXPECT_EQ(first.wordValue, 7u);
  EXPECT_EQ(first.wordValueZero, 0);
  EXPECT_EQ(first.charValue, 12);
  EXPECT_EQ(first.reserved, -1);
  EXPECT_TRUE(CosObjEqual(first.object, CosNewNull()));
  EXPECT_EQ(first.charFlag, 1);
  // Word 1 has no node and no flags, the opposite of word 0: wordValueZero turns to 1 and charFlag
  // to 0.
  EXPECT_EQ(all.infos[1].wordValueZero, 1);
  EXPECT_EQ(all.infos[1].charFlag, 0);

  Seen ordered;
  EXPECT_TRUE(TextServerEnumWords(c, 1, 1, 0, client, &ordered));
  EXPECT_EQ(ordered.words, gOps.ordered);

  Seen stopped;
  stopped.stopAfter = 2;
  EXPECT_FALSE(TextServerEnumWords(c, 0, 1, 0, client, &stopped));
  EXPECT_EQ(stopped.words.size(), 2u);
  // Three walks have run by now, the stopped one included, and each took and released one list.
  EXPECT_EQ(gOps.acquired, 3);
  EXPECT_EQ(gOps.released, 3) << "every walk gives its list back";

  // Busy, no context, or no such page: false without touching the finder.
  Seen none;
  EXPECT_FALSE(TextServerEnumWords(c, 0, 1, 1, client, &none));
  EXPECT_FALSE(TextServerEnumWords(nullptr, 0, 1, 0, client, &none));
  // Pages count from zero, so page 6 is the first one past the end of six.
  EXPECT_FALSE(TextServerEnumWords(c, 0, 6, 0, client, &none));
  EXPECT_TRUE(none.words.empty());
  EXPECT_EQ(gOps.acquired, 3);

  // A client that raises: the list is released and the error passes.
  auto raising = [](PDWordFinder, PDWord, TextServerWordInfo*, void*) -> ASBool {
    ASRaise(0x40000003);
  };
  // The released count goes from 3 to 4, so the list taken for this walk was given back although
  // the client's raise cut it short.
  EXPECT_EQ(RaisedBy([&] { TextServerEnumWords(c, 0, 1, 0, raising, nullptr); }), 0x40000003u);
  EXPECT_EQ(gOps.released, 4);
}

TEST_F(TextServerTest, ChangeChecksAnswerTrueOnlyForADirtyDocumentOrAnotherID) {
  PDDoc doc = nullptr;
  TextServerContext c = Ready(&doc);
  ASSERT_NE(c, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  // Created clean with the same ID: the first check clears the flag and answers false.
  EXPECT_FALSE(TextServerHasChanged(c));
  EXPECT_FALSE(TextServerHasChanged(c));

  const CosObj annot = CosNewDict(cos, 1);
  // The same kind of object in a second document, so that only the owning document sets its
  // notification apart from the one that marks.
  const CosObj foreign = CosNewDict(PDDocGetCosDoc(SixPages("x", true)), 1);
  PDPage page1 = nullptr;
  ASSERT_EQ(RaisedBy([&] { page1 = PDDocAcquirePage(doc, 1); }), 0u);
  // Starts the cases from a clean document, whatever making the objects above did to its dirty
  // flag.
  CosDocSetDirty(cos, false);
  struct Case {
    const char* what;
    std::function<void()> notify;
    bool marks;
  };
  const Case cases[] = {
      {"AP change", [&] { Notify_AnnotDidChange(annot, ASAtomFromString("AP"), 0); }, true},
      {"other key", [&] { Notify_AnnotDidChange(annot, ASAtomFromString("Contents"), 0); }, false},
      {"other document's AP", [&] { Notify_AnnotDidChange(foreign, ASAtomFromString("AP"), 0); },
       false},
      {"pages changed, kind 1", [&] { Notify_DocDidChangePages(doc, 1, 0, 0, 0); }, true},
      {"pages changed, kind 4", [&] { Notify_DocDidChangePages(doc, 4, 0, 0, 0); }, false},
      {"pages changed, kind 7", [&] { Notify_DocDidChangePages(doc, 7, 0, 0, 0); }, false},
      {"contents changed", [&] { Notify_PageContentsDidChange(page1); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The count runs on across the cases, so it is sampled before each notification.
    const int dropped = gOps.dropped;
    k.notify();
    EXPECT_EQ(c->changed, k.marks ? 1 : 0);
    EXPECT_EQ(gOps.dropped, dropped + (k.marks ? 1 : 0)) << "marking drops the cached words";
    // Marked but clean with the same ID: not changed.
    EXPECT_FALSE(TextServerHasChanged(c));

    // The check above cleared the mark, so the notification is sent again, now with a dirty
    // document. For "other key" the document is dirty but unmarked, and the answer is false: dirt
    // alone is not enough. The second check is false although the document is still dirty, because
    // the first one used up the mark.
    k.notify();
    CosDocSetDirty(cos, true);
    EXPECT_EQ(TextServerHasChanged(c), k.marks);
    EXPECT_FALSE(TextServerHasChanged(c));
    CosDocSetDirty(cos, false);
  }
  // Another ID, clean: changed once, and the new ID is kept.
  Notify_AnnotDidChange(annot, ASAtomFromString("AP"), 0);
  // SetID also leaves the document clean, so the true answer below can come only from the new ID.
  SetID(doc, "second-id");
  EXPECT_TRUE(TextServerHasChanged(c));
  Notify_AnnotDidChange(annot, ASAtomFromString("AP"), 0);
  EXPECT_FALSE(TextServerHasChanged(c));
  PDPageRelease(page1);

  // Destroyed, the context hears nothing more.
  TextServerDestroy(c);
  // Without this, TearDown would destroy the same context a second time.
  contexts_.clear();
  EXPECT_EQ(RaisedBy([&] { Notify_AnnotDidChange(annot, ASAtomFromString("AP"), 0); }), 0u);
  EXPECT_FALSE(TextServerHasChanged(nullptr));
}

TEST_F(TextServerTest, PageObjectsAndVisibilityWithoutATest) {
  PDDoc doc = nullptr;
  TextServerContext c = Ready(&doc);
  ASSERT_NE(c, nullptr);
  PDPage page = nullptr;
  ASSERT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, 3); }), 0u);
  EXPECT_TRUE(CosObjEqual(TextServerGetPageObj(c, 3, 0), PDPageGetCosObj(page)));
  PDPageRelease(page);
  EXPECT_TRUE(CosObjEqual(TextServerGetPageObj(c, 6, 0), CosNewNull()));
  EXPECT_TRUE(CosObjEqual(TextServerGetPageObj(nullptr, 0, 0), CosNewNull()));
  EXPECT_TRUE(TextServerIsValidPage(c, 5));
  EXPECT_FALSE(TextServerIsValidPage(c, -1));
  EXPECT_FALSE(TextServerIsValidPage(nullptr, 0));
  // Without an optional-content context or a page, nothing is hidden.
  EXPECT_TRUE(TextServerIsItemVisible(c, 0, 0, 3, nullptr));
  EXPECT_TRUE(TextServerIsItemInOC(c, 0, 0, 3, nullptr));
  // The value 1 is no real context and must not be dereferenced. These two calls hold only if the
  // null server context and the missing page 9 are noticed before the handle is used.
  EXPECT_TRUE(TextServerIsItemVisible(nullptr, 0, 0, 3, reinterpret_cast<PDOCContext>(1)));
  EXPECT_TRUE(TextServerIsItemInOC(c, 9, 0, 3, reinterpret_cast<PDOCContext>(1)));
}

TEST_F(TextServerTest, WithTheFinderAHeldListSurvivesAMarkAndAnIdleOneGoes) {
  // Takes the doubles away again, so the walk and the marks below act on the real finder, whose
  // fields are then checked.
  TextServerSetWordOps(nullptr);
  PDDoc doc = nullptr;
  TextServerContext c = Ready(&doc);
  ASSERT_NE(c, nullptr);
  auto visit = [](PDWordFinder, PDWord, TextServerWordInfo*, void*) -> ASBool { return true; };
  EXPECT_TRUE(TextServerEnumWords(c, 1, 0, 0, visit, nullptr));
  EXPECT_EQ(c->finder->useCount, 0);
  ASSERT_NE(c->finder->words, nullptr) << "the walk leaves the page's list cached";

  ASInt32 count = -1;
  ASSERT_EQ(Acquire(c->finder, 0, &count), 0u);
  // The list has one holder at this point, so the mark must leave it. The same mark is sent again
  // after the release, when the use count is back to 0, and then the list goes.
  Notify_DocDidChangePages(doc, 1, 0, 0, 0);
  EXPECT_NE(c->finder->words, nullptr) << "a held list is not freed under its holder";
  PDWordFinderReleasePageWords(c->finder, 0);
  Notify_DocDidChangePages(doc, 1, 0, 0, 0);
  EXPECT_EQ(c->finder->words, nullptr);
  // No selection maker yet: a request makes nothing.
  const TextServerWordRangeItem item{0, 0, 0, 0};
  EXPECT_EQ(TextServerSelectWordRanges(c, &item, 1, nullptr), nullptr);
}

}  // namespace
