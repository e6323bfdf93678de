// Article threads and beads: ring edits, threads in the catalog, their notifications and
// permission refusals, the bounded walks over damaged rings, the repairs, and a saved file
// checked by qpdf.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/pd_thread.h"
#include "document/tests/labels_env.h"
#include "support/files/as_files_private.h"

namespace {

using names_test::TreeNotice;

// The handlers append the number of their notification to the vector passed as data: 42 for a
// changed thread, 30 after an add, 49 before a removal and 31 after it. The two removals also note
// the thread's index as text.
void OnThreadChanged(CosObj, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({42, ""});
}
void OnDidAdd(PDDoc, CosObj, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({30, ""});
}
void OnWillRemove(PDDoc, ASInt32 index, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({49, std::to_string(index)});
}
void OnDidRemove(PDDoc, ASInt32 index, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({31, std::to_string(index)});
}

class ThreadsTest : public labels_test::LabelsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it provides the document whose pages are acquired below.
    LabelsTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(42, this, NotifyProcOf(OnThreadChanged), &notices);
                Notify_RegisterProc(30, this, NotifyProcOf(OnDidAdd), &notices);
                Notify_RegisterProc(49, this, NotifyProcOf(OnWillRemove), &notices);
                Notify_RegisterProc(31, this, NotifyProcOf(OnDidRemove), &notices);
              }),
              0u);
    // Both pages stay acquired for the whole test, and TearDown releases them before the base
    // class takes the document down.
    for (ASInt32 i = 0; i < 2; ++i) pages_.push_back(PDDocAcquirePage(doc, i));
  }
  void TearDown() override {
    for (PDPage page : pages_) PDPageRelease(page);
    pages_.clear();
    LabelsTest::TearDown();
  }

  CosObj PageDict(int i) { return PDPageGetCosObj(pages_[static_cast<size_t>(i)]); }
  // Reads the page's bead array anew at each call, so it shows the state after an edit.
  CosObj B(int i) { return CosDictGet(PageDict(i), A("B")); }
  // The rectangle is 100 units wide and spans 100 to 200 vertically; `left` keeps beads on one
  // page apart.
  PDBead NewBead(int page, double left = 10) {
    ASFixedRect r{ASFloatToFixed(left), ASFloatToFixed(200), ASFloatToFixed(left + 100),
                  ASFloatToFixed(100)};
    // Stays null if the creation raises, so the helper never returns an undefined object.
    PDBead bead = CosNewNull();
    EXPECT_EQ(RaisedBy([&] { bead = PDBeadNew(pages_[static_cast<size_t>(page)], &r); }), 0u);
    return bead;
  }
  CosObj N(PDBead b) { return CosDictGet(b, A("N")); }
  CosObj V(PDBead b) { return CosDictGet(b, A("V")); }
  // A thread whose ring holds the beads in order, the first one carrying T.
  PDThread Ring(const std::vector<PDBead>& beads) {
    // Each bead is inserted after its predecessor, which keeps the given order, and only then does
    // the thread get its first bead. The list must not be empty, because front() is read.
    PDThread thread = PDThreadNew(doc);
    for (size_t i = 1; i < beads.size(); ++i) PDBeadInsert(beads[i - 1], beads[i]);
    PDThreadSetFirstBead(thread, beads.front());
    return thread;
  }
  std::vector<int> Numbers() const {
    std::vector<int> out;
    for (const TreeNotice& n : notices) out.push_back(n.number);
    return out;
  }

  std::vector<PDPage> pages_;
};

TEST_F(ThreadsTest, NewBeadIsAloneAndListedOnItsPage) {
  // The page starts without a bead array, so the one found below was made by the first bead.
  ASSERT_FALSE(CosDictKnown(PageDict(0), A("B")));
  PDBead a = NewBead(0);
  ASSERT_EQ(CosObjGetType(B(0)), CosArray);
  EXPECT_EQ(CosArrayLength(B(0)), 1);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(B(0), 0), a));
  // A ring of one points to itself both ways; N and V are never left out or null.
  EXPECT_TRUE(CosObjEqual(N(a), a));
  EXPECT_TRUE(CosObjEqual(V(a), a));
  EXPECT_TRUE(CosObjIsIndirect(a));
  EXPECT_TRUE(CosObjEqual(CosDictGet(a, A("P")), PageDict(0)));
  ASFixedRect r{};
  EXPECT_TRUE(PDBeadGetRect(a, &r));
  // The left edge is 10 and the width 100, so the right edge is 110.
  EXPECT_EQ(r.right, ASFloatToFixed(110));

  // Moving it to another page takes it out of the first page's list.
  PDBeadSetPage(a, pages_[1]);
  // The emptied array stays on the old page; only the entry is taken out.
  EXPECT_EQ(CosArrayLength(B(0)), 0);
  EXPECT_EQ(CosArrayLength(B(1)), 1);
  PDPage on = PDBeadAcquirePage(doc, a);
  EXPECT_EQ(on, pages_[1]);
  if (on) PDPageRelease(on);
  // A P that is no page of the document gives no page.
  CosDictPut(a, A("P"), CosNewDict(cos, 1));
  // The new P is a dictionary, but it stands in no page tree, so the lookup answers null instead
  // of raising.
  EXPECT_EQ(PDBeadAcquirePage(doc, a), nullptr);
}

TEST_F(ThreadsTest, InsertAfterALoneBeadMakesARingOfTwo) {
  PDBead a = NewBead(0);
  PDBead b = NewBead(1);
  // The second bead goes in after the first. In a ring of two, each is both the next and the
  // previous of the other.
  PDBeadInsert(a, b);
  EXPECT_TRUE(CosObjEqual(N(a), b));
  EXPECT_TRUE(CosObjEqual(V(b), a));
  EXPECT_TRUE(CosObjEqual(N(b), a));
  EXPECT_TRUE(CosObjEqual(V(a), b));
}

TEST_F(ThreadsTest, UnlinkingTheFirstBeadHandsTheThreadOn) {
  PDBead a = NewBead(0), b = NewBead(0, 200), c = NewBead(1);
  PDThread t = Ring({a, b, c});
  EXPECT_EQ(PDThreadCountBeads(t), 3);
  // Only a carries T, so the lookup from c has to walk the ring until it meets that bead. The
  // index is the distance from the first bead: a is 0, b is 1, c is 2.
  EXPECT_TRUE(CosObjEqual(PDBeadGetThread(c), t));
  EXPECT_EQ(PDBeadGetIndex(c), 2);

  // Removing the first bead has to move three things: the thread's first bead becomes b, T passes
  // from a to b, and c and b are joined to close the ring. The removed bead becomes a ring of one
  // again.
  PDBeadUnlink(a);
  EXPECT_TRUE(CosObjEqual(PDThreadGetFirstBead(t), b));
  EXPECT_TRUE(CosObjEqual(CosDictGet(b, A("T")), t));
  EXPECT_FALSE(CosDictKnown(a, A("T")));
  EXPECT_TRUE(CosObjEqual(N(c), b));
  EXPECT_TRUE(CosObjEqual(V(b), c));
  EXPECT_TRUE(CosObjEqual(N(a), a));
  EXPECT_TRUE(CosObjEqual(V(a), a));
  // Unlinking changes the ring only. The bead is still entry 0 of its page's array, so taking it
  // off the page is a separate step.
  EXPECT_EQ(CosArrayFind(B(0), a), 0);  // still listed on its page
  EXPECT_EQ(PDThreadCountBeads(t), 2);

  // A lone first bead leaves the thread without one.
  PDBead lone = NewBead(1);
  PDThread single = Ring({lone});
  PDBeadUnlink(lone);
  EXPECT_TRUE(CosObjIsNull(PDThreadGetFirstBead(single)));
  EXPECT_FALSE(CosDictKnown(lone, A("T")));
  EXPECT_EQ(PDThreadCountBeads(single), 0);
}

TEST_F(ThreadsTest, InfoIsIndirectAndAnnounced) {
  PDThread t = PDThreadNew(doc);
  // Cleared so that the check below sees only what setting the info announces.
  notices.clear();
  PDThreadSetInfo(t, "Title", "Chapter", 7);
  CosObj info = CosDictGet(t, A("I"));
  ASSERT_EQ(CosObjGetType(info), CosDict);
  EXPECT_TRUE(CosObjIsIndirect(info));
  EXPECT_EQ(Numbers(), std::vector<int>{42});
  char buffer[4];
  // With a null buffer the answer is the full length, 7, which lets a caller size its buffer
  // first.
  EXPECT_EQ(PDThreadGetInfo(t, "Title", nullptr, 0), 7);
  // Four bytes hold three characters and the closing null, so "Chapter" is cut to "Cha" and the
  // answer is the 3 characters copied, not the full 7.
  EXPECT_EQ(PDThreadGetInfo(t, "Title", buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "Cha");
  PDThreadSetInfo(t, "Author", "X", 1);
  // The second key goes into the same dictionary; a new one would have lost the title.
  EXPECT_TRUE(CosObjEqual(CosDictGet(t, A("I")), info));
}

TEST_F(ThreadsTest, AddThreadPlacesItByIndex) {
  PDThread t1 = PDThreadNew(doc), t2 = PDThreadNew(doc), t3 = PDThreadNew(doc),
           t4 = PDThreadNew(doc);
  // The index names the thread to insert after: -1 puts the new one first, -2 puts it last. Here
  // the order grows from t1 to t2 t1, then t2 t3 t1, then t2 t3 t1 t4. The first add also creates
  // the Threads array.
  PDDocAddThread(doc, -2, t1);
  CosObj threads = CosDictGet(Catalog(doc), A("Threads"));
  ASSERT_EQ(CosObjGetType(threads), CosArray);
  EXPECT_TRUE(CosObjIsIndirect(threads));
  EXPECT_EQ(PDDocGetNumThreads(doc), 1);
  PDDocAddThread(doc, -1, t2);  // first
  PDDocAddThread(doc, 0, t3);   // after t2
  PDDocAddThread(doc, -2, t4);  // last
  const std::vector<PDThread> want{t2, t3, t1, t4};
  ASSERT_EQ(PDDocGetNumThreads(doc), 4);
  for (ASInt32 i = 0; i < 4; ++i) {
    EXPECT_TRUE(CosObjEqual(PDDocGetThread(doc, i), want[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(PDDocGetThreadIndex(doc, want[static_cast<size_t>(i)]), i);
  }
  const std::vector<int> numbers = Numbers();
  // Only the did-add notices are counted, as making the threads may announce other things.
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 30), 4);
  // A position the array refuses is swallowed; the did-add still goes out.
  notices.clear();
  EXPECT_EQ(RaisedBy([&] { PDDocAddThread(doc, -5, PDThreadNew(doc)); }), 0u);
  EXPECT_EQ(PDDocGetNumThreads(doc), 4);
  EXPECT_EQ(Numbers(), std::vector<int>{30});
}

TEST_F(ThreadsTest, RemovingTheOnlyThreadTakesItsBeadsOffThePages) {
  PDBead a = NewBead(0), b = NewBead(1), c = NewBead(1, 300);
  PDThread t = Ring({a, b, c});
  PDDocAddThread(doc, -2, t);
  notices.clear();
  PDDocRemoveThread(doc, 0);
  // Removing the last thread drops the whole Threads entry instead of leaving an empty array.
  EXPECT_FALSE(CosDictKnown(Catalog(doc), A("Threads")));
  EXPECT_EQ(CosArrayLength(B(0)), 0);
  EXPECT_EQ(CosArrayLength(B(1)), 0);
  // The will-remove notice comes before the did-remove one, and both carry the index the thread
  // had.
  EXPECT_EQ(notices, (std::vector<TreeNotice>{{49, "0"}, {31, "0"}}));
  EXPECT_EQ(PDDocGetNumThreads(doc), 0);
  EXPECT_TRUE(CosObjIsNull(PDDocGetThread(doc, 0)));
}

TEST_F(ThreadsTest, RefusedModificationChangesNothing) {
  // A document whose modification is refused from the start, with one thread written directly.
  PDDoc locked = NewDoc({0});
  perm_test::FakeSecurity fake;
  fake.answers[{kPermObjDocument, kPermOpModify}] = kPermDenied;
  Secure(locked, &fake);
  CosDoc lockedCos = PDDocGetCosDoc(locked);
  // The thread is written straight into the Cos objects because PDThreadNew is refused on this
  // document, as checked below.
  CosObj t = CosNewDict(lockedCos, 1);
  CosObj threads = CosNewArray(lockedCos, 1, 1);
  CosArrayInsert(threads, 0, t);
  CosDictPut(Catalog(locked), A("Threads"), threads);
  PDPage page = PDDocAcquirePage(locked, 0);
  notices.clear();
  EXPECT_EQ(RaisedBy([&] { PDThreadNew(locked); }), kPDErrOpNotPermitted);
  ASFixedRect r{0, ASFloatToFixed(10), ASFloatToFixed(10), 0};
  EXPECT_EQ(RaisedBy([&] { PDBeadNew(page, &r); }), kPDErrOpNotPermitted);
  // The refusal comes before the page is touched, so no empty bead array is left behind.
  EXPECT_FALSE(CosDictKnown(PDPageGetCosObj(page), A("B")));
  EXPECT_EQ(RaisedBy([&] { PDDocAddThread(locked, -2, t); }), kPDErrOpNotPermitted);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(RaisedBy([&] { PDDocRemoveThread(locked, 0); }), kPDErrOpNotPermitted);
  // Here the will-remove notice goes out before permission is refused, and no did-remove follows.
  // A listener must not take a will-remove as proof that the thread has gone.
  EXPECT_EQ(notices, (std::vector<TreeNotice>{{49, "0"}}));
  EXPECT_EQ(PDDocGetNumThreads(locked), 1);
  PDPageRelease(page);
}

TEST_F(ThreadsTest, ReadSideAnswersForDamagedObjects) {
  PDThread t = PDThreadNew(doc);
  CosObj noRect = CosNewDict(cos, 1);
  // The thread's first bead has no rectangle, so it does not pass as a bead and the count is 0
  // rather than an error.
  CosDictPut(t, A("F"), noRect);
  EXPECT_EQ(PDThreadCountBeads(t), 0);
  EXPECT_EQ(RaisedBy([&] { PDThreadGetFirstBead(CosNewInteger(cos, 0, 1)); }), kPDErrBadArticle);
  EXPECT_EQ(RaisedBy([&] { PDBeadFromCosObjChecked(noRect); }), kPDErrBadArticleElement);
  // A Threads element that is not a dictionary reads as null, or raises when asked to.
  CosObj threads = CosNewArray(cos, 1, 2);
  CosArrayInsert(threads, 0, CosNewInteger(cos, 0, 7));
  CosDictPut(Catalog(doc), A("Threads"), threads);
  EXPECT_TRUE(CosObjIsNull(PDDocGetThread(doc, 0)));
  // The switch turns errors that are normally swallowed into raised ones. It is put back at once,
  // since later reads rely on the null answers.
  CoreSetRaiseCaughtErrors(1);
  EXPECT_EQ(RaisedBy([&] { PDDocGetThread(doc, 0); }), kPDErrBadArticle);
  CoreSetRaiseCaughtErrors(0);
  // No bead of the ring carries T.
  PDBead x = NewBead(0), y = NewBead(0);
  // The two beads are joined but never given to a thread, so the walk comes round the whole ring
  // without finding T and answers null.
  PDBeadInsert(x, y);
  EXPECT_TRUE(CosObjIsNull(PDBeadGetThread(y)));
}

// A → B → C → D → B: N runs into a loop that never returns to A.
TEST_F(ThreadsTest, BrokenRingWalksEnd) {
  PDBead a = NewBead(0), b = NewBead(0), c = NewBead(1), d = NewBead(1);
  PDThread t = Ring({a, b, c, d});
  CosDictPut(d, A("N"), b);
  // A walk that waited for A to return would never end. It stops once the beads repeat, having
  // counted A, B, C and D.
  EXPECT_EQ(PDThreadCountBeads(t), 4);
  EXPECT_EQ(PDBeadGetIndex(a), 0);
  // From D the walk never meets A's T.
  EXPECT_TRUE(CosObjIsNull(PDBeadGetThread(d)));
  // An index is counted from the thread's first bead. D's walk goes B, C, D and never finds that
  // bead, so there is no number to give and the call raises.
  EXPECT_EQ(RaisedBy([&] { PDBeadGetIndex(d); }), kPDErrBadArticle);
  PDDocAddThread(doc, -2, t);
  // D must not carry T beforehand, so that finding it there afterwards proves the repair reached
  // the last bead despite the broken ring.
  CosDictRemove(d, A("T"));
  PDDocSetThreadOnAllBeads(doc);
  EXPECT_TRUE(CosObjEqual(CosDictGet(d, A("T")), t));
  CosDictRemove(PageDict(1), A("B"));
  EXPECT_FALSE(PDDocBeadArraysMissing(doc));  // only the first bead's page is looked at
  CosDictRemove(PageDict(0), A("B"));
  EXPECT_TRUE(PDDocBeadArraysMissing(doc));
  // The repair rebuilds both arrays from the beads' own P entries: a and b on page 0, c and d on
  // page 1.
  PDDocAddBeadsToPages(doc);
  EXPECT_EQ(CosArrayLength(B(0)), 2);
  EXPECT_EQ(CosArrayLength(B(1)), 2);

  // A lost N ends the walk where it breaks.
  PDBead e = NewBead(0), f = NewBead(0);
  PDThread broken = Ring({e, f});
  CosDictRemove(f, A("N"));
  EXPECT_EQ(PDThreadCountBeads(broken), 2);
  PDDocAddThread(doc, -2, broken);

  notices.clear();
  // Index 0 is used twice because the second thread moves down once the first is gone.
  EXPECT_EQ(RaisedBy([&] { PDDocRemoveThread(doc, 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDDocRemoveThread(doc, 0); }), 0u);
  EXPECT_FALSE(CosDictKnown(Catalog(doc), A("Threads")));
  // Page 0 held a, b, e and f, page 1 held c and d. All are off their pages, although neither ring
  // could be walked back to its start.
  EXPECT_EQ(CosArrayLength(B(0)), 0);
  EXPECT_EQ(CosArrayLength(B(1)), 0);
  EXPECT_EQ(Numbers(), (std::vector<int>{49, 31, 49, 31}));
}

TEST_F(ThreadsTest, BeadArraysMissing) {
  EXPECT_FALSE(PDDocBeadArraysMissing(doc));  // no thread
  PDBead a = NewBead(0);
  PDThread t = Ring({a});
  PDDocAddThread(doc, -2, t);
  EXPECT_FALSE(PDDocBeadArraysMissing(doc));
  CosDictRemove(PageDict(0), A("B"));
  EXPECT_TRUE(PDDocBeadArraysMissing(doc));
  // While this flag is set the answer is false even though the array is still missing. It is
  // cleared again for the rest of the test.
  doc->flags |= kPDDocReadAheadLinearized;
  EXPECT_FALSE(PDDocBeadArraysMissing(doc));
  doc->flags &= ~kPDDocReadAheadLinearized;
  // Another error answers true.
  CosDictPut(t, A("F"), CosNewInteger(cos, 0, 3));
  // P is now a number, so the bead's page cannot be looked up, and that failure counts as missing.
  CosDictPut(a, A("P"), CosNewInteger(cos, 0, 3));
  CosDictPut(t, A("F"), a);
  EXPECT_TRUE(PDDocBeadArraysMissing(doc));
}

// Data that has not arrived yet is raised again, not taken for a missing array.
TEST_F(ThreadsTest, BeadArraysMissingPassesDataNotYetThere) {
  // Long strings keep the bead's bytes away from what the open and the thread lookup read.
  const std::string pad(100000, 'x');
  auto padding = [&](const char* key) {
    CosDictPut(Catalog(doc), A(key),
               CosNewString(cos, 1, pad.data(), static_cast<ASInt32>(pad.size())));
  };
  // One 100,000-byte string goes in before the bead and one after it, so no neighbouring read
  // brings the bead's bytes in by accident.
  padding("PadA");
  PDBead a = NewBead(0);
  padding("PadB");
  PDDocAddThread(doc, -2, Ring({a}));
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "threads_test_XXXXXX";
  std::string folder = dir.string();
  // mkdtemp replaces the X's in place, so it needs a writable copy of the path.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  SaveTo(doc, folder + "/t.pdf");
  ASPathName path =
      ASFileSysCreatePathName(nullptr, A("Cstring"), (folder + "/t.pdf").c_str(), nullptr);
  PDDoc opened = nullptr;
  ASSERT_EQ(RaisedBy([&] { opened = PDDocOpen(path, nullptr, nullptr, nullptr, true); }), 0u);
  ASFileSysReleasePathName(nullptr, path);
  // The document joins the fixture's list of open documents.
  docs_.push_back(opened);
  // Thread list and thread are in memory; the bead is not read yet.
  PDThread thread = PDDocGetThread(opened, 0);
  ASSERT_EQ(CosObjGetType(thread), CosDict);
  // With this status set, a read of bytes not yet in memory fails. The thread was fetched first,
  // so the first thing still to be read is the bead.
  PDDocGetFile(opened)->status |= kASFileStatusStopped;
  EXPECT_EQ(RaisedBy([&] { PDDocBeadArraysMissing(opened); }), 0x300A0014u);
  // Cleared again so that closing the document can read its file.
  PDDocGetFile(opened)->status &= ~kASFileStatusStopped;
  std::filesystem::remove_all(folder);
}

TEST_F(ThreadsTest, SavedThreadsPassQpdfCheck) {
  std::vector<PDBead> beads;
  // Beads alternate between the two pages, 50 units apart. The first thread therefore runs over
  // pages 0, 1, 0 and the second over 1, 0, 1, so each ring crosses pages.
  for (int i = 0; i < 6; ++i) beads.push_back(NewBead(i % 2, 10 + 50 * i));
  PDThread t1 = Ring({beads[0], beads[1], beads[2]});
  PDThread t2 = Ring({beads[3], beads[4], beads[5]});
  PDThreadSetInfo(t1, "Title", "One", 3);
  PDDocAddThread(doc, -2, t1);
  PDDocAddThread(doc, -2, t2);
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "threads_test_XXXXXX";
  std::string folder = dir.string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  SaveTo(doc, folder + "/threads.pdf");
  const std::string command = "qpdf --check " + folder + "/threads.pdf > " + folder + "/log 2>&1";
  // qpdf ends with 0 only when it finds neither errors nor warnings. Its output goes to a log that
  // is printed if the check fails.
  EXPECT_EQ(std::system(command.c_str()), 0) << std::ifstream(folder + "/log").rdbuf();
  std::filesystem::remove_all(folder);
}

TEST(ThreadEntries, PublishedSelectors) {
  EXPECT_EQ(PDThreadPDModelEntry(93), ASFuncTableProcOf(&PDDocAddThread));
  EXPECT_EQ(PDThreadPDModelEntry(200), ASFuncTableProcOf(&PDBeadNew));
  EXPECT_EQ(PDThreadPDModelEntry(208), ASFuncTableProcOf(&PDBeadSetRect));
  // A selector outside this group has no entry.
  EXPECT_EQ(PDThreadPDModelEntry(192), nullptr);
}

}  // namespace
