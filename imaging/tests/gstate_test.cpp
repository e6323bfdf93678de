// Graphics state records: defaults, assignment (shared handles, the colour-in-port pointer, the
// stale flag), colour comparison, and the save stack.
#include <gtest/gtest.h>

#include "imaging/tests/colorspace_env.h"

namespace {

// Treats the graphics state record as a value: what it holds when new, what a copy shares or
// redirects, when two colours count as equal, and how the stack keeps its levels alive. Sharing is
// proved by comparing addresses and by counting references before and after a holder exists. Each
// test body runs inside RaisedBy, so a raise from the library shows up as a nonzero code in the
// outer check.
class GStateTest : public ColorSpaceTest {
 protected:
  // Fills all four components although an RGB space uses three, so that k can differ without
  // mattering. Alpha and overprint are left as they were, and a test that changed them has to put
  // them back itself.
  static void SetRGB(IEColorRec& color, float r, float g, float b, float k) {
    color.colorSpace = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB"));
    color.components[0] = r;
    color.components[1] = g;
    color.components[2] = b;
    color.components[3] = k;
  }
};

TEST_F(GStateTest, DefaultStateHoldsTheTableDefaults) {
  ASSERT_EQ(RaisedBy([&] {
              IEGStateRec state;
              EXPECT_EQ(state.miterLimit, 10.0f);
              EXPECT_EQ(state.lineWidth, 1.0f);
              EXPECT_EQ(state.flatness, 1.0f);
              EXPECT_EQ(state.smoothness, -1.0f);
              EXPECT_EQ(state.textKnockout, 1);
              EXPECT_EQ(state.lastSegment, kIESegNone);
              // Both colours start as the same black in DeviceGray, so the flag must agree with
              // them from the beginning.
              EXPECT_EQ(state.colorsEqual, 1);
              // Set from the start, so the text rendering matrix counts as out of date before its
              // first use.
              EXPECT_EQ(state.textMatrixChanged, 1);
              EXPECT_EQ(state.font, -1);
              EXPECT_EQ(state.colorInPort, nullptr);
              for (ASAtom mode : state.blendModes) EXPECT_EQ(mode, ASAtomNull);
              // The path bounds start inside out, with x0 far above x1, so they hold no point and
              // the first one can replace both. The clip starts at -1e30 instead, open on that
              // side.
              EXPECT_EQ(state.pathBounds.x0, 1e30f);
              EXPECT_EQ(state.pathBounds.x1, -1e30f);
              EXPECT_EQ(state.clipBounds.x0, -1e30f);
              EXPECT_EQ(state.ctm.a, 1.0f);
              EXPECT_EQ(state.ctm.d, 1.0f);
              for (const IEColorRec* color : {&state.fillColor, &state.strokeColor}) {
                EXPECT_EQ(FamilyOf(color->colorSpace), "DeviceGray");
                EXPECT_EQ(color->components[0], 0.0f);
                EXPECT_EQ(color->alpha, 1.0f);
                EXPECT_EQ(color->overprint, 0);
              }
              // Both colours share the thread's one DeviceGray resource.
              EXPECT_EQ(state.fillColor.colorSpace.get(), state.strokeColor.colorSpace.get());
              // Looking up the same key in the cache must find the very resource that the state
              // holds, so no private copy was made.
              EXPECT_EQ(state.fillColor.colorSpace.get(),
                        CachedRes::Find(CacheKey(IEThreadColorSpaceName("DeviceGray"),
                                                 ASAtomFromString("ColorSpace"))));
            }),
            0u);
}

TEST_F(GStateTest, CopyPointsItsColourInPortAtItsOwnRecordAndSharesHandles) {
  ASSERT_EQ(RaisedBy([&] {
              IEGStateRec source;
              // Set to 1 so that the 0 found in the copy can't simply have come from the source.
              source.colorStale = 1;
              source.lineWidth = 3;
              // Covers the stroke colour, the fill colour and neither. The cast gives null the
              // type of the other two, without which the list's type could not be deduced.
              for (IEColorRec* inPort : {&source.strokeColor, &source.fillColor,
                                         static_cast<IEColorRec*>(nullptr)}) {
                source.colorInPort = inPort;
                IEGStateRec copy(source);
                // The pointer must lead into the copy itself. A plain member copy would keep the
                // source's address, which dangles once the source is gone and names the wrong
                // colour before that.
                IEColorRec* expected = inPort == &source.strokeColor ? &copy.strokeColor
                                       : inPort == &source.fillColor ? &copy.fillColor
                                                                     : nullptr;
                EXPECT_EQ(copy.colorInPort, expected);
                EXPECT_EQ(copy.colorStale, 0) << "the stale flag is not copied";
                EXPECT_EQ(copy.lineWidth, 3.0f);
                EXPECT_EQ(copy.fillColor.colorSpace.get(), source.fillColor.colorSpace.get());

                IEGStateRec assigned;
                assigned.colorStale = 1;
                assigned = source;
                // The target keeps its own flag through an assignment, unlike a copy construction,
                // where the new record starts at 0.
                EXPECT_EQ(assigned.colorStale, 1) << "assignment keeps the target's flag";
                // Both sides are true only in the stroke case; for the fill colour and for null
                // both must be false.
                EXPECT_EQ(assigned.colorInPort == &assigned.strokeColor,
                          inPort == &source.strokeColor);
              }
              // Shared, not rebuilt: the gray resource gains one reference per holder.
              const ASUns32 before = source.fillColor.colorSpace.get()->refCount;
              {
                IEGStateRec copy(source);
                // Two more references, because the copy's fill and stroke colours each hold the
                // one gray resource.
                EXPECT_EQ(source.fillColor.colorSpace.get()->refCount, before + 2);
              }
              EXPECT_EQ(source.fillColor.colorSpace.get()->refCount, before);
            }),
            0u);
}

TEST_F(GStateTest, ColourRecordsCompareByTheComponentsTheSpaceUses) {
  ASSERT_EQ(RaisedBy([&] {
              IEGStateRec state;
              // The fourth component is 5 here and 0 in the stroke colour, yet the two are equal,
              // since DeviceRGB reads only the first three.
              SetRGB(state.fillColor, 1, 0, 0, 5);
              SetRGB(state.strokeColor, 1, 0, 0, 0);
              EXPECT_TRUE(IEColorRecEqual(state.fillColor, state.strokeColor));

              state.colorInPort = &state.strokeColor;
              // The colours are still equal, so the one already in the port serves for both and
              // the pointer stays where it was.
              EXPECT_TRUE(state.NoteColorChange(&state.fillColor));
              EXPECT_EQ(state.colorInPort, &state.strokeColor);
              // The blue component goes from 0 to 0.5 in the colour that the port holds, so the
              // port is out of date: the pointer is cleared and the colours no longer count as
              // equal.
              state.strokeColor.components[2] = 0.5f;
              EXPECT_FALSE(state.NoteColorChange(&state.strokeColor));
              EXPECT_EQ(state.colorInPort, nullptr);
              EXPECT_EQ(state.colorsEqual, 0);

              // Overprint and alpha count; a gray space differs from an RGB one by identity.
              SetRGB(state.strokeColor, 1, 0, 0, 0);
              state.strokeColor.overprint = 1;
              EXPECT_FALSE(IEColorRecEqual(state.fillColor, state.strokeColor));
              // Put back before alpha is changed, so that the next comparison can fail for one
              // reason only.
              state.strokeColor.overprint = 0;
              state.strokeColor.alpha = 0.5f;
              EXPECT_FALSE(IEColorRecEqual(state.fillColor, state.strokeColor));

              // Pattern colours ignore the components.
              const Resource<ColorSpace> pattern(Parse("/Pattern"));
              state.fillColor.colorSpace = pattern;
              // The assignment shares the Pattern resource, so the spaces match by identity and
              // only component 0 is made to differ below.
              state.strokeColor = state.fillColor;
              state.strokeColor.components[0] = 7;
              EXPECT_TRUE(IEColorRecEqual(state.fillColor, state.strokeColor));

              state.ResetColorsToGray();
              EXPECT_EQ(FamilyOf(state.fillColor.colorSpace), "DeviceGray");
              EXPECT_EQ(FamilyOf(state.strokeColor.colorSpace), "DeviceGray");
            }),
            0u);
}

TEST_F(GStateTest, StackPushesSharedStatesAndRefusesToPopEmpty) {
  ASSERT_EQ(RaisedBy([&] {
              SmartPointer<IEGStateRec> first(new IEGStateRec());
              IEGStackRec stack(first);
              EXPECT_EQ(stack.Count(), 1);
              // One share belongs to the local handle and one to the stack.
              EXPECT_EQ(first.shares(), 2);
              // Twenty nested levels, each a copy, popped back to the first.
              for (int i = 0; i < 20; ++i) {
                // Each level is copied from the one on top and not from the first, as nested saves
                // would do.
                SmartPointer<IEGStateRec> level(new IEGStateRec(*stack.Top().get()));
                // The first state has width 1, so level i gets i + 2 and the twentieth gets 19 + 2
                // = 21, the value expected on top.
                level->lineWidth = static_cast<float>(i + 2);
                stack.Push(level);
              }
              EXPECT_EQ(stack.Count(), 21);
              EXPECT_EQ(stack.Top()->lineWidth, 21.0f);
              for (int i = 0; i < 20; ++i) stack.Pop();
              // The same record must come back, not an equal one.
              EXPECT_EQ(stack.Top().get(), first.get());
              // Popping the last level is allowed and leaves the stack empty; only the pop after
              // that raises, and the count stays at 0.
              stack.Pop();
              EXPECT_EQ(first.shares(), 1);
              EXPECT_EQ(RaisedBy([&] { stack.Pop(); }), kIEErrInvalidRestore);
              EXPECT_EQ(stack.Count(), 0);
            }),
            0u);
  // A stack dropped with levels left frees them all.
  ASSERT_EQ(RaisedBy([&] {
              SmartPointer<IEGStateRec> state(new IEGStateRec());
              {
                IEGStackRec stack(state);
                stack.Push(state);
                stack.Push(state);
                // The same state fills three levels, so there are 3 shares from the stack and 1
                // from the local handle.
                EXPECT_EQ(state.shares(), 4);
              }
              EXPECT_EQ(state.shares(), 1);
            }),
            0u);
}

}  // namespace
