// Visible-word views under a fake optional-content context: what each drawing mode keeps, the
// view indexes both ways, line ends of hidden words, reuse of a view for the same context state,
// the visibility tests and the walk over visible words.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "frame/tables/frame_tables.h"
#include "text-extraction/pd_word_views.h"
#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace {

// The state behind the fake handle. A view is reused while stateId and changeCount stay the same,
// so a test that alters visible must also raise one of them, or it gets the old view back.
struct FakeContext {
  ASUns8 drawMode = 0;
  ASUns32 stateId = 7;
  ASUns32 changeCount = 1;
  std::map<ASUns32, bool> visible;  // by marked-content node; absent: visible
  PDDoc doc = nullptr;
  int questions = 0;
};
FakeContext gFake;

PDOCContext FakeHandle() { return reinterpret_cast<PDOCContext>(&gFake); }
FakeContext* Fake(PDOCContext c) { return reinterpret_cast<FakeContext*>(c); }

// Each call adds to questions, which lets a test tell a view made anew from one reused. A node not
// listed in visible counts as visible.
ASBool FakeVisible(PDPage page, PDOCContext c, ASUns32 node) {
  EXPECT_NE(page, nullptr);
  ++Fake(c)->questions;
  auto it = Fake(c)->visible.find(node);
  return it == Fake(c)->visible.end() || it->second;
}

// Both the visibility and the membership slot lead to FakeVisible, so where the two answers differ
// in a test, the difference comes from how the drawing mode is handled. The last entry gives the
// context for a document, which is why a walk called with a null context is still filtered by
// gFake.
const WXEViewContextOps kFakeOps = {
    [](PDOCContext c) { return Fake(c)->drawMode; },
    [](PDOCContext c) { return Fake(c)->stateId; },
    [](PDOCContext c) { return Fake(c)->changeCount; },
    &FakeVisible,
    &FakeVisible,
    [](PDOCContext c) { return Fake(c)->doc; },
    [](PDDoc) { return FakeHandle(); },
};

// Four words: outside optional content, two in group node 1 (the second ends a line), one in
// group node 2.
void MarkedWalk(PDPage, PDWalkTextProc, void* clientData, ASInt32, ASInt32,
                PDWalkMarkedContentProc) {
  // The client data is the finder itself, and the words are appended straight to its list, with no
  // page content read.
  auto* f = static_cast<PDWordFinder>(clientData);
  const ASUns32 nodes[] = {0, 1, 1, 2};
  for (ASUns16 i = 0; i < 4; ++i) {
    PDWordRec w{};
    w.wordNumber = i;
    // Coordinates are 16.16 fixed point, hence the shift by 16. Word 0 spans 72 to 112 and word 1
    // spans 122 to 162, which leaves a gap of 10 between neighbours.
    const ASFixed left = (72 + 50 * i) << 16;
    w.box = {left, 710 << 16, left + (40 << 16), 700 << 16};  // apart: no duplicates
    // The node number is stored as the pointer value; 0 becomes a null pointer, which means
    // outside optional content.
    w.markedContent = reinterpret_cast<void*>(static_cast<uintptr_t>(nodes[i]));
    if (i == 2) w.flags = 0x8000;
    ASPtrArrayAddNew(f->words, &w);
  }
  f->hasMarkedContent = 1;
}

// Gives each test a finder over three.pdf whose pages all carry the four words of MarkedWalk, so
// the file matters only for its three pages.
class ViewsTest : public FinderTest {
 protected:
  void SetUp() override {
    FinderTest::SetUp();
    if (IsSkipped()) return;
    PDWordFinderSetPageWalk(&MarkedWalk);
    // Reset before the operations are installed, because gFake is global and would carry hidden
    // nodes over from the test before.
    gFake = FakeContext{};
    WXESetViewContextOps(&kFakeOps);
    doc_ = Open("three.pdf");
    ASSERT_NE(doc_, nullptr);
    gFake.doc = doc_;
    finder_ = New(doc_, 3, 0x0C);
    ASSERT_NE(finder_, nullptr);
  }
  void TearDown() override {
    WXESetViewContextOps(nullptr);
    FinderTest::TearDown();
  }
  // Returns the error code, 0 for success. A successful call takes one use of the list, which the
  // caller has to release.
  ASErrorCode AcquireVisible(ASInt32 page, ASInt32* count, PDOCContext context = FakeHandle()) {
    PDWord first = nullptr;
    PDWord* ordered = nullptr;
    return RaisedBy([&] {
      PDWordFinderAcquireVisiblePageWords(finder_, page, context, &first, &ordered, nullptr, count);
    });
  }
  // The full-list indexes of the words in the list the finder holds now, so after a filtered
  // acquisition it shows which words were kept.
  std::vector<ASUns16> Numbers() {
    std::vector<ASUns16> out;
    for (ASInt32 i = 0; i < PDWordFinderWordCount(finder_); ++i)
      out.push_back(static_cast<ASUns16>(PDWordFinderGetWordAt(finder_, i)->viewIndex));
    return out;
  }

  PDDoc doc_ = nullptr;
  PDWordFinder finder_ = nullptr;
};

TEST_F(ViewsTest, EachDrawingModeKeepsItsWordsWithViewIndexesBothWays) {
  const struct {
    // Mode 2 keeps just the word outside optional content. Mode 1 keeps all four, hidden or not.
    // Mode 0 asks about each group, so it loses words 1 and 2 of the hidden node 1 and keeps 0 and
    // 3.
    ASUns8 mode;
    std::vector<ASUns16> keptFullIndexes;
  } cases[] = {
      {2, {0}}, {1, {0, 1, 2, 3}}, {0, {0, 3}},  // group node 1 hidden
  };
  gFake.visible[1] = false;
  // The row for mode 0 has to stay last: the checks after the loop read the view it leaves in the
  // finder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    gFake.drawMode = c.mode;
    // A new change count makes the context state differ from that of the row before, so the view
    // is made afresh.
    ++gFake.changeCount;
    ASInt32 count = -1;
    ASSERT_EQ(AcquireVisible(0, &count), 0u);
    EXPECT_EQ(count, static_cast<ASInt32>(c.keptFullIndexes.size()));
    EXPECT_EQ(Numbers(), c.keptFullIndexes);
    for (ASInt32 i = 0; i < count; ++i) {
      // In mode 0 the copy at i = 1 has viewIndex 3, and the full-list word 3 has viewIndex 1, so
      // each leads to the other. The copy's wordNumber is its place in the view, also 1.
      PDWord copy = PDWordFinderGetWordAt(finder_, i);
      EXPECT_EQ(copy->wordNumber, i);
      EXPECT_EQ(copy->borrowed, 1);
      EXPECT_EQ(finder_->orderedTable[i], copy);
      auto* full = static_cast<PDWord>(ASPtrArrayGet(finder_->savedWords, copy->viewIndex));
      EXPECT_EQ(full->viewIndex, i);
    }
    PDWordFinderReleasePageWords(finder_, 0);
  }
  // The hidden words' full-list records say so, and the hidden line end moved to word 0.
  EXPECT_EQ(static_cast<PDWord>(ASPtrArrayGet(finder_->savedWords, 1))->viewIndex, -1);
  EXPECT_EQ(static_cast<PDWord>(ASPtrArrayGet(finder_->savedWords, 2))->viewIndex, -1);
  // Word 2 ended the line but is hidden, so the flag passes back to word 0, the nearest visible
  // word before it. It is set on the copy alone; the full list's word 0 stays unmarked, ready for
  // other views.
  EXPECT_TRUE(PDWordFinderGetWordAt(finder_, 0)->flags & 0x8000);
  EXPECT_FALSE(static_cast<PDWord>(ASPtrArrayGet(finder_->savedWords, 0))->flags & 0x8000);
}

TEST_F(ViewsTest, TheSameContextStateReusesTheViewAndAPlainAcquisitionPutsTheListBack) {
  gFake.visible[2] = false;
  ASInt32 count = 0;
  ASSERT_EQ(AcquireVisible(0, &count), 0u);
  EXPECT_EQ(count, 3);
  const int asked = gFake.questions;
  // Four words but three questions: word 0 has no node, so the context is not asked about it.
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(AcquireVisible(0, &count), 0u);
  EXPECT_EQ(gFake.questions, asked);  // reused
  // Reusing a view still counts as an acquisition and needs its own release.
  EXPECT_EQ(finder_->useCount, 2);
  ++gFake.changeCount;
  gFake.visible[2] = true;
  ASSERT_EQ(AcquireVisible(0, &count), 0u);
  EXPECT_EQ(gFake.questions, asked + 3);  // made again
  EXPECT_EQ(count, 4);
  EXPECT_EQ(finder_->useCount, 3);
  gFake.visible[1] = false;
  // Here only stateId moves, which shows that either number alone is enough to have the view made
  // again. Hiding node 1 takes out words 1 and 2, which leaves two.
  ++gFake.stateId;
  ASSERT_EQ(AcquireVisible(0, &count), 0u);
  EXPECT_EQ(count, 2);
  // A plain acquisition brings back all four words although the filtered uses have not been
  // released yet.
  ASSERT_EQ(Acquire(finder_, 0, &count), 0u);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(finder_->filteredView, 0);
  // Five releases answer four visible acquisitions and one plain one.
  for (int i = 0; i < 5; ++i) PDWordFinderReleasePageWords(finder_, 0);
  EXPECT_EQ(finder_->useCount, 0);
  // Bad arguments: a count output gets 0, without one 0x40000003.
  PDWord first = nullptr;
  count = 5;
  // Called without RaisedBy, as it must not raise: with a count output, bad arguments are reported
  // by setting it to 0.
  PDWordFinderAcquireVisiblePageWords(finder_, -1, nullptr, &first, nullptr, nullptr, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(RaisedBy([&] {
              PDWordFinderAcquireVisiblePageWords(nullptr, 0, nullptr, &first, nullptr, nullptr,
                                                  nullptr);
            }),
            0x40000003u);
}

TEST_F(ViewsTest, VisibilityTestsAndTheVisibleWalk) {
  gFake.visible[1] = false;
  PDWordRec outside{};
  PDWordRec inHidden{};
  inHidden.markedContent = reinterpret_cast<void*>(1);
  // Node 1 is hidden throughout. In mode 1 its word is visible all the same, while the membership
  // answer stays false, so membership does not follow the drawing mode there.
  const struct {
    ASUns8 mode;
    ASBool outside, hidden, membership;
  } cases[] = {{0, true, false, false}, {1, true, true, false}, {2, true, false, false}};
  for (const auto& c : cases) {
    gFake.drawMode = c.mode;
    // The unary plus turns the 8-bit mode into an int, so a failure prints a number and not a
    // character.
    EXPECT_EQ(PDWordIsVisibleInContext(&outside, 0, FakeHandle()), c.outside) << +c.mode;
    EXPECT_EQ(PDWordIsVisibleInContext(&inHidden, 0, FakeHandle()), c.hidden) << +c.mode;
    EXPECT_EQ(PDWordIsVisibleByMembership(&inHidden, 0, FakeHandle()), c.membership) << +c.mode;
    EXPECT_TRUE(PDWordIsVisibleByMembership(&outside, 0, FakeHandle()));
  }

  gFake.drawMode = 0;
  // Static, so the lambda can reach it without a capture and still convert to a plain function
  // pointer; it is cleared because it outlives a run of the test.
  static std::vector<std::pair<ASInt32, ASUns16>> seen;
  seen.clear();
  auto record = [](PDWordFinder, PDWord w, ASInt32 page, void*) -> ASBool {
    seen.emplace_back(page, w->viewIndex);
    return true;
  };
  ASBool all = false;
  ASSERT_EQ(RaisedBy([&] {
              // Page -3 stands for the whole document. The null context resolves to gFake, so
              // words 0 and 3 are seen on pages 0, 1 and 2 in turn.
              all = PDWordFinderForEachVisibleWord(finder_, -3, nullptr, record, nullptr);
            }),
            0u);
  EXPECT_TRUE(all);
  const std::vector<std::pair<ASInt32, ASUns16>> expected = {{0, 0}, {0, 3}, {1, 0},
                                                             {1, 3}, {2, 0}, {2, 3}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(finder_->useCount, 0);
  EXPECT_EQ(
      RaisedBy([&] { PDWordFinderForEachVisibleWord(finder_, -3, nullptr, nullptr, nullptr); }),
      0x40000003u);
  // Page 3 is one past the last of three pages and raises the same code as a missing callback.
  EXPECT_EQ(RaisedBy([&] { PDWordFinderForEachVisibleWord(finder_, 3, nullptr, record, nullptr); }),
            0x40000003u);
}

// The client table's word walks and visible list ask for the document's permission to extract
// text before reading anything; the second table holds the operations themselves.
ASBool CountWord(PDWordFinder, PDWord, ASInt32, void* data) {
  ++*static_cast<int*>(data);
  return true;
}
using EachFn = ASBool (*)(PDWordFinder, ASInt32, PDWordFinderWordProc, void*);
using EachVisibleFn = ASBool (*)(PDWordFinder, ASInt32, PDOCContext, PDWordFinderWordProc, void*);
using VisibleFn = void (*)(PDWordFinder, ASInt32, PDOCContext, PDWord*, PDWord**, PDWord**,
                           ASInt32*);

// Built on FinderTest, so the fake context operations are not installed here.
TEST_F(FinderTest, TheClientTableRefusesWordWalksOfAFileThatForbidsExtraction) {
  PDDoc locked = Open("locked.pdf", "");
  ASSERT_NE(locked, nullptr);
  PDWordFinder finder = New(locked, 3);
  auto entry = [](ASUns32 selector, bool second) {
    return FrameTableEntry(FrameTable::kPDModel, selector, second);
  };
  // The table hands out untyped entries, so each is cast to the signature of its operation before
  // it is compared or called. A wrong signature here would compile and fail only when called.
  EXPECT_EQ(reinterpret_cast<EachFn>(entry(235, true)), &PDWordFinderForEachWord);
  EXPECT_EQ(reinterpret_cast<VisibleFn>(entry(493, true)), &PDWordFinderAcquireVisiblePageWords);
  EXPECT_EQ(reinterpret_cast<EachVisibleFn>(entry(496, true)), &PDWordFinderForEachVisibleWord);
  int words = 0;
  PDWord first = nullptr;
  ASInt32 count = -1;
  EXPECT_EQ(
      RaisedBy([&] { reinterpret_cast<EachFn>(entry(235, false))(finder, 0, &CountWord, &words); }),
      0x40030028u);
  EXPECT_EQ(RaisedBy([&] {
              reinterpret_cast<VisibleFn>(entry(493, false))(finder, 0, nullptr, &first, nullptr,
                                                             nullptr, &count);
            }),
            0x40030028u);
  EXPECT_EQ(RaisedBy([&] {
              reinterpret_cast<EachVisibleFn>(entry(496, false))(finder, 0, nullptr, &CountWord,
                                                                 &words);
            }),
            0x40030028u);
  // The refusal comes before any work: the callback did not run, no page was played and no use is
  // left to release. The count keeps its -1, unlike the bad-argument case, where it is set to 0.
  EXPECT_EQ(words, 0);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(gScript.plays, 0);
  EXPECT_EQ(finder->useCount, 0);
}

}  // namespace
}  // namespace finder_test
