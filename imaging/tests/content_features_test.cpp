// The parser's feature caches ask the document layer's detectors once per request mask.
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/tests/content_env.h"
#include "support/notify/as_notify.h"

namespace {

// Checks that the parser's overprint and transparency answers follow the page's graphics state and
// are kept per mask until Reset. The fixture adds thread globals and notifications on top of the
// content environment. PageWithState builds a page around one state dictionary, which the test
// later edits in place to tell a kept answer from a fresh one.
class ContentFeaturesTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, before the base class closes the document.
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    ContentTest::TearDown();
  }
  // A page whose Resources hold one graphics state with the given keys and values.
  CosObj PageWithState(std::initializer_list<std::pair<const char*, CosObj>> entries) {
    const CosObj state = CosNewDict(doc_, 1);
    for (const auto& [key, value] : entries) CosDictPut(state, ASAtomFromString(key), value);
    const CosObj states = CosNewDict(doc_, 1);
    CosDictPut(states, ASAtomFromString("G0"), state);
    const CosObj resources = CosNewDict(doc_, 1);
    CosDictPut(resources, ASAtomFromString("ExtGState"), states);
    const CosObj page = CosNewDict(doc_, 1);
    CosDictPut(page, ASAtomFromString("Type"), CosNewNameFromString(doc_, 0, "Page"));
    CosDictPut(page, ASAtomFromString("Resources"), resources);
    // The content selects the state by the same G0 key under which ExtGState holds it.
    CosDictPut(page, ASAtomFromString("Contents"), Stream("/G0 gs"));
    return page;
  }
};

TEST_F(ContentFeaturesTest, AnswersComeFromTheDetectorsAndAreKeptPerMask) {
  // Overprint that needs simulating: OP with overprint mode 1.
  const CosObj overprint =
      PageWithState({{"OP", CosNewBoolean(doc_, 0, 1)}, {"OPM", CosNewInteger(doc_, 0, 1)}});
  const CosObj transparent = PageWithState({{"CA", CosNewFloat(doc_, 0, 0.5f)}});
  // Neither parser is begun or stepped: the questions are answered from the page given to the
  // constructor.
  SmartPointer<IPParser> op(new IPParser(doc_, nullptr, overprint));
  SmartPointer<IPParser> tr(new IPParser(doc_, nullptr, transparent));
  ASBool answers[4] = {};
  ASSERT_EQ(RaisedBy([&] {
              answers[0] = op->UsesOverprint(0);
              answers[1] = op->UsesTransparency(2);
              answers[2] = tr->UsesOverprint(0);
              answers[3] = tr->UsesTransparency(2);
            }),
            0u);
  // Each page says yes to one question and no to the other, so a constant answer fails somewhere.
  EXPECT_EQ(answers[0], 1);
  EXPECT_EQ(answers[1], 0);
  EXPECT_EQ(answers[2], 0);
  EXPECT_EQ(answers[3], 1);

  // The same mask answers from the cache; another mask or a reset asks again.
  CosObj state = CosDictGet(CosDictGet(CosDictGet(overprint, ASAtomFromString("Resources")),
                                       ASAtomFromString("ExtGState")),
                            ASAtomFromString("G0"));
  // The edited dictionary is the one the page reaches, so a fresh look now yields 0. Mask 0 still
  // says 1 from its kept answer, mask 1 is asked for the first time and says 0, and after Reset
  // mask 0 says 0 too.
  CosDictPut(state, ASAtomFromString("OP"), CosNewBoolean(doc_, 0, 0));
  EXPECT_EQ(op->UsesOverprint(0), 1);
  EXPECT_EQ(op->UsesOverprint(1), 0);
  op->Reset();
  EXPECT_EQ(op->UsesOverprint(0), 0);
}

}  // namespace
