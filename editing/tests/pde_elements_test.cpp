// Elements: graphic states as shared blocks, paths (box, growth, stale rule, copies, dump),
// clips, contents, groups, containers and markers with their marked-content hooks.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "editing/pde_clip.h"
#include "editing/pde_contents.h"
#include "editing/pde_path.h"
#include "editing/tests/editing_env.h"
#include "optional-content/pe_mc_info.h"
#include "support/core/as_containers.h"

namespace {

using editing_test::EditingTest;
using editing_test::kWrongType;

// Converts to 16.16 fixed point: F(2) is 0x20000 and F(9.75) is 0x9C000. The cast drops any bits
// below 1/65536; quarter units convert exactly, so boxes can be compared for equality.
constexpr ASFixed F(double v) { return static_cast<ASFixed>(v * 65536); }

// Each segment is an operator word followed by up to six operands. Operators are raw words, not
// F() values, and operands left out of the braces become zero, so {kPDEMoveTo, x, y} is enough.
// The caller owns the path returned and must release it.
PDEPath NewPath(std::initializer_list<std::array<ASFixed, 7>> segments, ASUns32 paint = 0) {
  PDEPath path = PDEPathCreate();
  for (const auto& s : segments) PDEPathAddSegment(path, s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
  PDEPathSetPaintOp(path, paint);
  return path;
}

// The whole record is cleared first, so fields not set here, extGState among them, are zero rather
// than stack contents. Tests that need an ExtGState put it in afterwards.
PDEGraphicState Stroke(ASFixed width, ASFixed miter) {
  PDEGraphicState gs;
  std::memset(&gs, 0, sizeof gs);
  gs.lineWidth = width;
  gs.miterLimit = miter;
  return gs;
}

// For a path the call computes a stale box and stores it in the element, so some tests call this
// for that effect and ignore the result.
ASFixedRect BoxOf(PDEObject element) {
  ASFixedRect box{};
  PDEElementGetBBox(element, &box);
  return box;
}

// Takes the sides as left, bottom, right, top, whereas ASFixedRect initialisers in these tests run
// left, top, right, bottom. Take care with the order when copying numbers from one to the other.
void ExpectBox(const ASFixedRect& box, ASFixed left, ASFixed bottom, ASFixed right, ASFixed top) {
  EXPECT_EQ(box.left, left);
  EXPECT_EQ(box.bottom, bottom);
  EXPECT_EQ(box.right, right);
  EXPECT_EQ(box.top, top);
}

// Follows two counts side by side: the number of shared state blocks, and the references on the
// ExtGState that the states name. Equal states share a block, yet each path still holds its own
// reference on the ExtGState.
TEST_F(EditingTest, EqualGraphicStatesShareOneBlockAndCountTheirObjects) {
  PDEObject ext = Make(kPDEExtGState);
  PDEPath a = PDEPathCreate();
  PDEPath b = PDEPathCreate();
  PDEGraphicState gs = Stroke(F(2), F(10));
  gs.extGState = ext;
  PDEElementSetGState(a, &gs, sizeof gs);
  // Garbage in the record's padding does not keep equal states apart.
  PDEGraphicState dirty = gs;
  // Fills just the gap between the end of renderIntent and the start of extGState. The two records
  // then differ in bytes but in no field, so a plain byte comparison of them would make two
  // blocks.
  std::memset(reinterpret_cast<unsigned char*>(&dirty) + offsetof(PDEGraphicState, renderIntent) +
                  sizeof(ASAtom),
              0xAB,
              offsetof(PDEGraphicState, extGState) - offsetof(PDEGraphicState, renderIntent) -
                  sizeof(ASAtom));
  PDEElementSetGState(b, &dirty, sizeof dirty);
  EXPECT_EQ(PDESharedBlockCount(), 1);
  // One reference from Make and one for each of the two paths, although the paths share a single
  // block.
  EXPECT_EQ(PDEObjectGetRefCount(ext), 3);
  ASInt32 holders = 0;
  // The callback overwrites its result for each block it is shown, so the number read is
  // meaningful because exactly one block exists at this point.
  PDESharedBlocksEnum(
      [](void*, ASInt32 count, ASUns32, void* data) -> ASBool {
        *static_cast<ASInt32*>(data) = count;
        return 1;
      },
      &holders);
  EXPECT_EQ(holders, 2);
  // Replacing one path's state drops its block reference and its reference on the ExtGState.
  PDEGraphicState other = Stroke(F(3), F(10));
  PDEElementSetGState(b, &other, sizeof other);
  // The first path keeps the old block and the second moves to a new one. The new state has no
  // ExtGState, so the count on ext falls from 3 to 2.
  EXPECT_EQ(PDESharedBlockCount(), 2);
  EXPECT_EQ(PDEObjectGetRefCount(ext), 2);
  PDEGraphicState back;
  ASSERT_TRUE(PDEElementGetGState(b, &back, sizeof back));
  EXPECT_EQ(back.lineWidth, F(3));
  PDERelease(a);
  PDERelease(b);
  // A block goes away with its last holder, so a count above zero here would mean that an element
  // kept its state after release.
  EXPECT_EQ(PDESharedBlockCount(), 0);
  EXPECT_EQ(PDEObjectGetRefCount(ext), 1);
  PDERelease(ext);
}

// The size argument decides how much of the record is read or written, so callers may pass shorter
// records. A missing state is answered with false by the plain getter and with an error by the
// raising one.
TEST_F(EditingTest, GraphicStateRecordsOfAnySize) {
  PDEPath path = PDEPathCreate();
  PDEGraphicState out;
  EXPECT_FALSE(PDEElementGetGState(path, &out, sizeof out));
  EXPECT_EQ(RaisedBy([&] { PDEElementGetGStateOrRaise(path, &out, sizeof out); }), kASErrBadParm);
  EXPECT_FALSE(PDEElementGetGState(nullptr, &out, sizeof out));
  PDEObject group = PDEGroupCreate();
  // Reading a state from a group just fails, while setting one raises: the two directions treat an
  // unsuitable kind differently.
  EXPECT_FALSE(PDEElementGetGState(group, &out, sizeof out));
  EXPECT_EQ(RaisedBy([&] { PDEElementSetGState(group, &out, sizeof out); }), kWrongType);
  // A record cut before the line width is zero-extended.
  PDEGraphicState gs = Stroke(F(5), F(10));
  // The size stops right before lineWidth, so F(5) and F(10) lie beyond the cut and must not reach
  // the stored state.
  PDEElementSetGState(path, &gs, offsetof(PDEGraphicState, lineWidth));
  ASSERT_TRUE(PDEElementGetGState(path, &out, sizeof out));
  EXPECT_EQ(out.lineWidth, 0);
  EXPECT_EQ(out.miterLimit, 0);
  // Reading into a shorter record gives a prefix.
  ASFixed words[2] = {-1, -1};
  // Four bytes are asked for, which is the first word. The second word holds -1 beforehand, so any
  // write past the requested size would show.
  ASSERT_TRUE(PDEElementGetGState(path, reinterpret_cast<PDEGraphicState*>(words), 4));
  EXPECT_EQ(words[1], -1);
  PDERelease(group);
  PDERelease(path);
}

// Runs each path through segment data, paint operator, optional state and matrix, then compares
// the box exactly. The expected sides include a margin around the points, which depends on
// stroking and on the state.
TEST_F(EditingTest, PathBoundingBoxes) {
  struct Case {
    const char* what;
    std::vector<std::array<ASFixed, 7>> segments;
    ASUns32 paint;
    // Tells a path without any state from one whose state has zero width and miter; when false,
    // width and miter are not used.
    bool state;
    ASFixed width, miter;
    ASFixedMatrix matrix;
    ASFixedRect expected;  // left, top, right, bottom
  };
  const ASFixedMatrix id = kPDEIdentity;
  // 0x16A0A is the square root of 2 in 16.16, about 1.41421. It is the margin expected for line
  // width 2 when the miter limit is a single raw unit, 1/65536.
  const ASFixed root2 = ASFixedMul(F(1), 0x16A0A);
  const std::vector<std::array<ASFixed, 7>> line = {{kPDEMoveTo, F(10), F(10)},
                                                    {kPDELineTo, F(20), F(30)}};
  // The line runs from (10,10) to (20,30). Stroked with width 2 and miter 10 its margin is 5,
  // giving 5 to 25 across; unstroked or without a state it is 0.25, giving 9.75 to 20.25. The
  // rectangle of width -4 at x 10 covers 6 to 10 before the margin. The quarter turn maps (x,y) to
  // (-y,x), so y from 10 to 30 becomes x from -30 to -10.
  const Case cases[] = {
      {"stroked, width 2, miter 10",
       line,
       kPDEStroke,
       true,
       F(2),
       F(10),
       id,
       {F(5), F(35), F(25), F(5)}},
      {"unstroked", line, kPDEFill, true, F(2), F(10), id, {F(9.75), F(30.25), F(20.25), F(9.75)}},
      {"no state", line, kPDEStroke, false, 0, 0, id, {F(9.75), F(30.25), F(20.25), F(9.75)}},
      {"miter word 1",
       line,
       kPDEStroke,
       true,
       F(2),
       1,
       id,
       {F(10) - root2, F(30) + root2, F(20) + root2, F(10) - root2}},
      {"negative-width rect",
       {{kPDERect, F(10), F(10), F(-4), F(6)}},
       0,
       false,
       0,
       0,
       id,
       {F(5.75), F(16.25), F(10.25), F(9.75)}},
      {"curve control points count",
       {{kPDEMoveTo, 0, 0}, {kPDECurveTo, F(-8), F(1), F(4), F(9), F(2), F(2)}},
       0,
       false,
       0,
       0,
       id,
       {F(-8.25), F(9.25), F(4.25), F(-0.25)}},
      {"90 degrees",
       line,
       0,
       false,
       0,
       0,
       {0, fixedOne, -fixedOne, 0, 0, 0},
       {F(-30.25), F(20.25), F(-9.75), F(9.75)}},
  };
  for (const Case& c : cases) {
    PDEPath path = PDEPathCreate();
    for (const auto& s : c.segments)
      PDEPathAddSegment(path, s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
    PDEPathSetPaintOp(path, c.paint);
    if (c.state) {
      const PDEGraphicState gs = Stroke(c.width, c.miter);
      PDEElementSetGState(path, &gs, sizeof gs);
    }
    // Every case sets its matrix, the identity included, before the box is first asked for, so the
    // box is computed with all inputs in place.
    PDEElementSetMatrix(path, &c.matrix);
    SCOPED_TRACE(c.what);
    const ASFixedRect box = BoxOf(path);
    ExpectBox(box, c.expected.left, c.expected.bottom, c.expected.right, c.expected.top);
    PDERelease(path);
  }
}

// A path with no points does not get the empty rectangle. Its box comes out covering nearly the
// whole fixed-point range, so code that takes a box as proof of content must treat such paths
// apart. A lone ClosePath has no operands and so adds no point.
TEST_F(EditingTest, PathsWithoutOperandsKeepTheStaleBoxNormalised) {
  for (bool closeOnly : {false, true}) {
    PDEPath path = closeOnly ? NewPath({{kPDEClosePath}}) : PDEPathCreate();
    const ASFixedRect box = BoxOf(path);
    ExpectBox(box, static_cast<ASFixed>(0x80000001u), static_cast<ASFixed>(0x80000001u), 0x7FFFFFFE,
              0x7FFFFFFE);
    PDERelease(path);
  }
  // The empty marker is never swapped: a group without content answers it.
  PDEObject group = PDEGroupCreate();
  const ASFixedRect empty = BoxOf(group);
  ExpectBox(empty, kPDEEmptyRect.left, kPDEEmptyRect.bottom, kPDEEmptyRect.right,
            kPDEEmptyRect.top);
  // A zero-height rectangle touches nothing, whatever the element's kind.
  const ASFixedRect flat{0, F(5), F(10), F(5)};
  EXPECT_FALSE(PDEElementIsAtRect(group, &flat));
  // Kinds without a rectangle test refuse once the box test passed.
  PDEObject marker = PDEEndGroupCreate();
  const ASFixedRect all{fixedNegativeInfinity, fixedPositiveInfinity, fixedPositiveInfinity,
                        fixedNegativeInfinity};
  EXPECT_EQ(RaisedBy([&] { PDEElementIsAtRect(marker, &all); }), kWrongType);
  PDERelease(marker);
  PDERelease(group);
}

// Follows the buffer in bytes: a MoveTo takes three 4-byte words and a ClosePath one, and the
// capacity starts at 320. The second half checks which changes make a computed box stale.
TEST_F(EditingTest, PathDataGrowthAndStaleRule) {
  PDEPath path = PDEPathCreate();
  EXPECT_EQ(PDEPathGetCapacity(path), 320u);
  // 26 segments of 12 bytes make 312, leaving room for exactly two more words. The two ClosePath
  // operators below fill it to 320, and the third doubles the capacity to 640.
  for (int i = 0; i < 26; ++i) PDEPathAddSegment(path, kPDEMoveTo, F(i), F(i), 0, 0, 0, 0);
  EXPECT_EQ(PDEPathGetData(path, nullptr, 0), 312u);  // 78 words
  PDEPathAddSegment(path, kPDEClosePath, 0, 0, 0, 0, 0, 0);
  PDEPathAddSegment(path, kPDEClosePath, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(PDEPathGetCapacity(path), 320u);  // 80 words fill it
  PDEPathAddSegment(path, kPDEClosePath, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(PDEPathGetCapacity(path), 640u);
  // Adding a segment checks the operator at once, unlike PDEPathSetData below, which takes the
  // words unread.
  EXPECT_EQ(RaisedBy([&] { PDEPathAddSegment(path, 7, 0, 0, 0, 0, 0, 0); }), kASErrBadParm);
  const ASInt32 word = kPDEClosePath;
  EXPECT_EQ(RaisedBy([&] { PDEPathSetData(path, &word, 0); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDEPathSetData(path, nullptr, 4); }), kASErrBadParm);
  // A box once computed stays while the same matrix is set again or only fill bits change.
  PDEPathSetPaintOp(path, kPDEFill);
  // Called for its effect: it replaces the stale mark in the record with a real box, without which
  // the checks below would prove nothing.
  BoxOf(path);
  // The field is read straight from the record because asking for the box would recompute it and
  // hide whether it had been marked stale.
  const auto* rec = reinterpret_cast<PDEPathRec*>(path);
  ASSERT_NE(rec->element.element.bbox.left, kPDEStaleLeft);
  const ASFixedMatrix id = kPDEIdentity;
  PDEElementSetMatrix(path, &id);
  PDEPathSetPaintOp(path, kPDEEoFill);
  EXPECT_NE(rec->element.element.bbox.left, kPDEStaleLeft);
  // Stroking changes the margin around the points, as the box table shows, so turning the stroke
  // bit on must drop the stored box.
  PDEPathSetPaintOp(path, kPDEStroke);
  EXPECT_EQ(rec->element.element.bbox.left, kPDEStaleLeft);
  // Data given whole replaces the buffer; a bad operator in it shows when the box is computed.
  const ASInt32 bad[] = {9, 0, 0};
  PDEPathSetData(path, bad, sizeof bad);
  // The buffer is cut to the 12 bytes given and not rounded up to the starting 320.
  EXPECT_EQ(PDEPathGetCapacity(path), sizeof bad);
  EXPECT_EQ(RaisedBy([&] { BoxOf(path); }), kASErrBadParm);
  // Data read into a longer buffer is zero-filled.
  ASInt32 read[5];
  // Filling with 0xFF first makes the zeros past the third word visibly the getter's work.
  std::memset(read, 0xFF, sizeof read);
  // The return value is the size of the path's data, 12 bytes, not the 20 bytes of the buffer.
  EXPECT_EQ(PDEPathGetData(path, read, sizeof read), sizeof bad);
  EXPECT_EQ(read[0], 9);
  EXPECT_EQ(read[4], 0);
  PDERelease(path);
}

// Covers how the two copy flags combine. Segment data and paint operator are copied with the path
// itself, while the clip has to be asked for.
TEST_F(EditingTest, PathCopiesTakeStateAndClipByFlags) {
  PDEPath path = NewPath({{kPDEMoveTo, F(1), F(2)}, {kPDELineTo, F(3), F(4)}}, kPDEStroke);
  const PDEGraphicState gs = Stroke(F(2), F(10));
  PDEElementSetGState(path, &gs, sizeof gs);
  PDEClip clip = PDEClipCreate();
  PDEElementSetClip(path, clip);
  // The path now holds the one reference on the clip. The pointer stays usable below because the
  // path lives until the end of the test.
  PDERelease(clip);
  PDEObject bare = PDEElementCopy(path, kPDEElementCopyNoGState | kPDEElementCopyClipping);
  PDEGraphicState out;
  EXPECT_FALSE(PDEElementGetGState(bare, &out, sizeof out));
  // Leaving out the graphic state leaves out the clip too, even though the clipping flag is also
  // set.
  EXPECT_EQ(PDEElementGetClip(bare), nullptr);
  EXPECT_EQ(PDEPathGetData(bare, nullptr, 0), 24u);
  PDEObject clipped = PDEElementCopy(path, kPDEElementCopyClipping);
  EXPECT_EQ(PDEElementGetClip(clipped), clip);
  // The path and its copy hold one reference each: the clip is shared, not duplicated. The state
  // is shared likewise, so the block count stays at 1.
  EXPECT_EQ(PDEObjectGetRefCount(clip), 2);
  ASSERT_TRUE(PDEElementGetGState(clipped, &out, sizeof out));
  EXPECT_EQ(PDESharedBlockCount(), 1);
  PDEObject plain = PDEElementCopy(path, 0);
  EXPECT_EQ(PDEElementGetClip(plain), nullptr);
  EXPECT_EQ(PDEPathGetPaintOp(plain), kPDEStroke);
  for (PDEObject o : {bare, clipped, plain, path}) PDERelease(o);
  EXPECT_EQ(PDESharedBlockCount(), 0);
}

struct Lines {
  // Holds copies of the texts, so they can be checked after the dump has returned.
  std::vector<std::string> texts;
};
ASBool Collect(PDEObject, char* text, void* data) {
  static_cast<Lines*>(data)->texts.push_back(text);
  return 1;
}

// The margin is 0.25 because no state is set, so the box runs from 9.75 to 20.25. The dump prints
// whole units, hence 9 and 20. Two segments of three words give the size 24.
TEST_F(EditingTest, DumpOfAStrokedPath) {
  PDEPath path = NewPath({{kPDEMoveTo, F(10), F(10)}, {kPDELineTo, F(20), F(20)}}, kPDEStroke);
  Lines lines;
  PDEObjectDump(path, 1, Collect, &lines);
  ASSERT_EQ(lines.texts.size(), 5u);
  // Compared by its beginning, since what follows 0x varies from run to run.
  EXPECT_EQ(lines.texts[0].rfind("Path (2) #1 0x", 0), 0u);
  EXPECT_EQ(lines.texts[1], "Op: stroke \tSize: 24\tbbox 9 9 20 20 { ");
  EXPECT_EQ(lines.texts[2], "MoveTo: 10 10 \t");
  EXPECT_EQ(lines.texts[3], "LineTo: 20 20 \t");
  EXPECT_EQ(lines.texts[4], "}");
  PDERelease(path);
}

ASBool CountElements(PDEObject, void* data) {
  ++*static_cast<int*>(data);
  return 1;
}

// Checks what may enter a clip, how the flattened walk sees nested groups, and how shallow and
// deep copies differ. What a container holds counts, not just its own kind.
TEST_F(EditingTest, ClipsHoldAllowedElements) {
  PDEClip clip = PDEClipCreate();
  PDEObject image = Make(kPDEImage);
  // A container whose content holds an image is refused; a group without content too.
  PDEContainer container = PDEContainerCreate(ASAtomFromString("Tag"), nullptr, 0);
  PDEContent inner = PDEContentCreate();
  PDEContentAddElem(inner, kASListAppend, image);
  PDEContainerSetContent(container, inner);
  PDEObject asElement = reinterpret_cast<PDEObject>(container);
  EXPECT_EQ(RaisedBy([&] { PDEClipAddElem(clip, -1, asElement); }), kWrongType);
  PDEObject emptyGroup = PDEGroupCreate();
  EXPECT_EQ(RaisedBy([&] { PDEClipAddElem(clip, -1, emptyGroup); }), kASErrBadParm);
  EXPECT_EQ(PDEClipGetNumElems(clip), 0);
  // A group with an empty content and a group of two paths: the walk sees the paths only.
  PDEContent none = PDEContentCreate();
  PDEGroupSetContent(emptyGroup, none);
  PDEObject twoPaths = PDEGroupCreate();
  PDEContent pair = PDEContentCreate();
  PDEPath p1 = NewPath({{kPDERect, 0, 0, F(1), F(1)}});
  PDEPath p2 = NewPath({{kPDERect, 0, 0, F(2), F(2)}});
  PDEContentAddElem(pair, kASListAppend, p1);
  PDEContentAddElem(pair, kASListAppend, p2);
  PDEGroupSetContent(twoPaths, pair);
  // The index names the element to insert after, and -1 puts it first. The empty group therefore
  // lands at 0 and the group of two paths, added after index 0, at 1.
  PDEClipAddElem(clip, -1, emptyGroup);
  PDEClipAddElem(clip, 0, twoPaths);
  int seen = 0;
  EXPECT_TRUE(PDEClipFlattenedEnum(clip, CountElements, &seen));
  // The groups themselves are not counted, and one with an empty content adds nothing; the two
  // paths inside the other are what the walk reports.
  EXPECT_EQ(seen, 2);
  // A count of zero removes nothing.
  PDEClipRemoveElems(clip, 0, 0);
  EXPECT_EQ(PDEClipGetNumElems(clip), 2);
  // Shallow copies share the elements; deep ones make new elements without state.
  PDEClip shallow = PDEClipCopy(clip, 0);
  EXPECT_EQ(PDEClipGetElem(shallow, 1), twoPaths);
  // One reference each from the test, the clip and its shallow copy.
  EXPECT_EQ(PDEObjectGetRefCount(twoPaths), 3);
  PDEClip deep = PDEClipCopyDeep(clip);
  PDEObject copiedGroup = PDEClipGetElem(deep, 1);
  EXPECT_NE(copiedGroup, twoPaths);
  PDEObject copiedPath = PDEContentGetElem(PDEGroupGetContent(copiedGroup), 0);
  EXPECT_NE(copiedPath, p1);
  PDEGraphicState out;
  EXPECT_FALSE(PDEElementGetGState(copiedPath, &out, sizeof out));
  // Asks for five elements where there are two: the excess is ignored and no error is raised. The
  // shallow and deep copies keep their own references.
  PDEClipRemoveElems(clip, 0, 5);
  EXPECT_EQ(PDEClipGetNumElems(clip), 0);
  for (PDEObject o :
       {clip, shallow, deep, image, asElement, reinterpret_cast<PDEObject>(inner), emptyGroup,
        reinterpret_cast<PDEObject>(none), twoPaths, reinterpret_cast<PDEObject>(pair), p1, p2})
    PDERelease(o);
}

// The index given to PDEContentAddElem is the element to insert after, not the final position.
// Negative values mean the front, and a value past the end means the end.
TEST_F(EditingTest, ContentElementPositions) {
  struct Case {
    ASInt32 after;
    ASInt32 expectedIndex;
  };
  // Three elements first; the fourth goes where the index says.
  const Case cases[] = {{-5, 0}, {0x7fffffff, 3}, {2, 3}, {0, 1}};
  for (const Case& c : cases) {
    PDEContent content = PDEContentCreate();
    PDEObject made[4];
    for (PDEObject& o : made) o = PDEEndGroupCreate();
    for (int i = 0; i < 3; ++i) PDEContentAddElem(content, kASListAppend, made[i]);
    PDEContentAddElem(content, c.after, made[3]);
    EXPECT_EQ(PDEContentGetElem(content, c.expectedIndex), made[3]) << c.after;
    EXPECT_EQ(PDEContentGetElem(content, 4), nullptr);
    // One reference belongs to the test and one to the content, so the test must still release its
    // own.
    EXPECT_EQ(PDEObjectGetRefCount(made[3]), 2);
    for (PDEObject o : made) PDERelease(o);
    PDERelease(content);
  }
}

// The attributes are read with a caller-given size: a short buffer receives a prefix, and a longer
// one is zero-filled past the record. The 0xEE fill shows which bytes were written.
TEST_F(EditingTest, ContentAttributesBoxAndCosObjects) {
  PDEContent content = PDEContentCreate();
  PDEContentAttrs attrs{};
  attrs.flags = kPDEFormMatrix;
  attrs.formType = 1;
  attrs.extra[1] = 0x1234;
  PDEContentSetAttrs(content, &attrs);
  unsigned char small[40];
  std::memset(small, 0xEE, sizeof small);
  PDEContentGetAttrs(content, small, sizeof small);
  EXPECT_EQ(std::memcmp(small, &attrs, sizeof small), 0);
  unsigned char large[100];
  std::memset(large, 0xEE, sizeof large);
  PDEContentGetAttrs(content, large, sizeof large);
  EXPECT_EQ(std::memcmp(large, &attrs, sizeof attrs), 0);
  for (size_t i = sizeof attrs; i < sizeof large; ++i) EXPECT_EQ(large[i], 0) << i;
  ASFixedRect box;
  PDEContentGetBBox(content, &box);
  ExpectBox(box, kPDEEmptyRect.left, kPDEEmptyRect.bottom, kPDEEmptyRect.right, kPDEEmptyRect.top);
  PDEPath path = NewPath({{kPDERect, F(1), F(2), F(3), F(4)}});
  PDEContentAddElem(content, -1, path);
  PDEContentGetBBox(content, &box);
  // The rectangle starts at (1,2) and is 3 wide and 4 high, so it covers 1 to 4 and 2 to 6; the
  // path's margin of 0.25 is then added on each side.
  ExpectBox(box, F(0.75), F(1.75), F(4.25), F(6.25));
  PDERelease(path);
  Lines lines;
  PDEObjectDump(reinterpret_cast<PDEObject>(content), 1, Collect, &lines);
  // At depth 1 the content reports how many elements it has without dumping them, so the path adds
  // no lines of its own.
  ASSERT_EQ(lines.texts.size(), 2u);
  EXPECT_EQ(lines.texts[1], "Content flags: form matrix \tNum elems: 1");
  PDERelease(content);

  PDDoc doc = NewDoc();
  PDDoc other = NewDoc();
  const CosObj null = CosNewNull();
  PDEContent empty = nullptr;
  // A null Cos object is a valid way to ask for an empty content, while a null pointer or a number
  // raises.
  ASSERT_EQ(RaisedBy([&] { empty = PDEContentCreateFromCosObj(&null, nullptr); }), 0u);
  EXPECT_EQ(PDEContentGetNumElems(empty), 0);
  PDERelease(empty);
  const CosObj number = CosNewInteger(CosOf(doc), 0, 3);
  EXPECT_EQ(RaisedBy([&] { PDEContentCreateFromCosObj(&number, nullptr); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { PDEContentCreateFromCosObj(nullptr, nullptr); }), kASErrBadParm);
  const CosObj stream = CosNewArray(CosOf(doc), 1, 0);
  const CosObj foreign = CosNewDict(CosOf(other), 1);
  // The two arguments belong to different documents, and the pair is refused.
  EXPECT_EQ(RaisedBy([&] { PDEContentCreateFromCosObj(&stream, &foreign); }), kASErrBadParm);
}

// Named containers of one dictionary share a single cached wrapper, so its reference count tells
// how many elements use it. Inline ones each get a wrapper of their own.
TEST_F(EditingTest, ContainersAndTheirDictionaries) {
  PDDoc doc = NewDoc();
  const CosObj dict = CosNewDict(CosOf(doc), 1);
  const ASAtom tag = ASAtomFromString("Span");
  PDEContainer a = PDEContainerCreate(tag, &dict, 0);
  PDEContainer b = PDEContainerCreate(tag, &dict, 0);
  EXPECT_EQ(a->dict, b->dict);
  EXPECT_EQ(PDEObjectGetRefCount(a->dict), 2);
  PDEContainer inlined = PDEContainerCreate(tag, &dict, 1);
  EXPECT_NE(inlined->dict, a->dict);
  CosObj got;
  ASBool isInline = 0;
  EXPECT_TRUE(PDEContainerGetDict(a, &got, &isInline));
  EXPECT_TRUE(got == dict);
  EXPECT_FALSE(isInline);
  EXPECT_TRUE(PDEContainerGetDict(inlined, nullptr, &isInline));
  EXPECT_TRUE(isInline);
  PDEContainer bare = PDEContainerCreate(tag, nullptr, 1);
  // Both outputs are preset to the opposite of what is expected, to show that the call writes them
  // even when it returns false. The inline flag is reported although there is no dictionary.
  got = dict;
  isInline = 0;
  EXPECT_FALSE(PDEContainerGetDict(bare, &got, &isInline));
  EXPECT_TRUE(CosObjIsNull(got));
  EXPECT_TRUE(isInline);
  // The setter the metadata code uses: a named dictionary takes the cached wrapper.
  PDEContainerSetDict(bare, CosOf(doc), dict, 0);
  EXPECT_EQ(bare->dict, a->dict);
  EXPECT_EQ(PDEObjectGetRefCount(a->dict), 3);
  // A copy of a named container shares its dictionary; its Cos object is the dictionary's.
  PDEObject copy = PDEElementCopy(reinterpret_cast<PDEObject>(a), 0);
  EXPECT_EQ(reinterpret_cast<PDEContainer>(copy)->dict, a->dict);
  EXPECT_TRUE(PDEObjectGetCosObj(copy) == dict);
  EXPECT_EQ(PDEContainerGetTag(reinterpret_cast<PDEContainer>(copy)), tag);
  // A copy of an inline container holds a dictionary of its own with the same entries.
  CosDictPut(dict, ASAtomFromString("MCID"), CosNewInteger(CosOf(doc), 0, 3));
  PDEObject inlineCopy = PDEElementCopy(reinterpret_cast<PDEObject>(inlined), 0);
  CosObj copied;
  ASBool copiedInline = 0;
  ASSERT_TRUE(PDEContainerGetDict(reinterpret_cast<PDEContainer>(inlineCopy), &copied, &copiedInline));
  EXPECT_TRUE(copiedInline);
  EXPECT_FALSE(copied == dict);
  EXPECT_EQ(CosIntegerValue(CosDictGet(copied, ASAtomFromString("MCID"))), 3);
  CosDictPut(copied, ASAtomFromString("MCID"), CosNewInteger(CosOf(doc), 0, 4));
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, ASAtomFromString("MCID"))), 3);
  PDERelease(inlineCopy);
  // A marker follows the same rules.
  PDEObject begin = PDEBeginContainerCreate(tag, &dict, 0);
  EXPECT_TRUE(PDEBeginContainerGetDict(begin, &got, nullptr));
  // The holders are a, b, bare, copy and the marker. The inline container and its copy do not
  // count, having wrappers of their own.
  EXPECT_EQ(PDEObjectGetRefCount(a->dict), 5);
  for (PDEObject o :
       {reinterpret_cast<PDEObject>(a), reinterpret_cast<PDEObject>(b),
        reinterpret_cast<PDEObject>(inlined), reinterpret_cast<PDEObject>(bare), copy, begin})
    PDERelease(o);
  // With the last holder gone the wrapper must have left the cache; an entry left behind would
  // hand out a released object.
  PDEObject found = nullptr;
  EXPECT_FALSE(PDEObjectCacheLookup(dict, &found));
}

// Stops at nothing: counts every resource it is shown, answering false for the first.
struct Resources {
  std::vector<PDEObject> seen;
};
// The resource is recorded before the answer is worked out, so the first call sees a size of 1 and
// refuses, and the later ones accept.
ASBool RefuseFirst(PDEObject resource, PDEObject, void* data) {
  auto* r = static_cast<Resources*>(data);
  r->seen.push_back(resource);
  return r->seen.size() > 1;
}

// A false answer from the callback neither ends the walk over a group's elements nor makes the
// walk's result false.
TEST_F(EditingTest, GroupResourceWalkVisitsEveryElement) {
  PDDoc doc = NewDoc();
  const CosObj d1 = CosNewDict(CosOf(doc), 1);
  const CosObj d2 = CosNewDict(CosOf(doc), 1);
  PDEObject group = PDEGroupCreate();
  PDEContent content = PDEContentCreate();
  PDEContainer c1 = PDEContainerCreate(ASAtomFromString("A"), &d1, 0);
  PDEContainer c2 = PDEContainerCreate(ASAtomFromString("B"), &d2, 0);
  PDEContentAddElem(content, kASListAppend, reinterpret_cast<PDEObject>(c1));
  PDEContentAddElem(content, kASListAppend, reinterpret_cast<PDEObject>(c2));
  PDEGroupSetContent(group, content);
  Resources r;
  EXPECT_TRUE(PDEElementEnumResources(group, RefuseFirst, &r));
  ASSERT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(r.seen[1], reinterpret_cast<PDEObject>(c2));
  // An inline container is not a named resource.
  PDEContainer inlined = PDEContainerCreate(ASAtomFromString("C"), &d1, 1);
  Resources none;
  EXPECT_TRUE(PDEElementEnumResources(reinterpret_cast<PDEObject>(inlined), RefuseFirst, &none));
  EXPECT_TRUE(none.seen.empty());
  for (PDEObject o : {group, reinterpret_cast<PDEObject>(content), reinterpret_cast<PDEObject>(c1),
                      reinterpret_cast<PDEObject>(c2), reinterpret_cast<PDEObject>(inlined)})
    PDERelease(o);
}

// A record that keeps a chain on the content, as the structure layer's does, and logs its calls.
std::vector<std::string> gCalls;
// Raised by the constructor and lowered by the destructor, so a record leaked or released too
// early shows in the count.
int gLiveRecords = 0;
// Each record puts itself at the head of the content's chain and keeps the previous head as next.
// Page changes reach the head and are passed along from there. Detaching hands the place back to
// next, but does so just for the record at the head.
class RecordingInfo : public PEMCInfoRec {
 public:
  explicit RecordingInfo(const char* name) : name_(name) { ++gLiveRecords; }
  ~RecordingInfo() override { --gLiveRecords; }
  void Attach(PDEContent content) override {
    gCalls.push_back(std::string(name_) + " attach");
    // The old head must be taken before this record is installed. In the other order next would
    // point to this record itself, and SetPg would call itself without end.
    next = CountedPointer<PEMCInfoRec>(PDEContentGetMCInfo(content));
    PDEContentSetMCInfo(content, this);
  }
  void Detach(PDEContent content) override {
    gCalls.push_back(std::string(name_) + " detach");
    if (PDEContentGetMCInfo(content) == this) PDEContentSetMCInfo(content, next.get());
  }
  void SetPg(intptr_t a, intptr_t) override {
    gCalls.push_back(std::string(name_) + " page " + std::to_string(a));
    if (next) next->SetPg(a, 0);
  }
  void SetStm(intptr_t, intptr_t) override {}
  void SetStmOwn(intptr_t, intptr_t) override {}

 private:
  // The pointer is kept without copying the text, so the name must outlive the record; the tests
  // pass string literals.
  const char* name_;
};

// Adding the containers builds the chain two, one, and the page notice follows it in that order.
// The log proves the order of the calls, and the live count proves that the records are released.
TEST_F(EditingTest, MarkedContentRecordsFollowTheirContainers) {
  gCalls.clear();
  PDEContent content = PDEContentCreate();
  PDEContainer c1 = PDEContainerCreate(ASAtomFromString("A"), nullptr, 0);
  PDEContainer c2 = PDEContainerCreate(ASAtomFromString("B"), nullptr, 0);
  auto* r1 = new RecordingInfo("one");
  auto* r2 = new RecordingInfo("two");
  // The test does not delete the records. Their lifetime follows the containers and the content's
  // chain from here on.
  PDEElementSetMCInfo(reinterpret_cast<PDEObject>(c1), r1);
  PDEElementSetMCInfo(reinterpret_cast<PDEObject>(c2), r2);
  PDEObject marker = PDEEndGroupCreate();
  EXPECT_EQ(RaisedBy([&] { PDEElementSetMCInfo(marker, r1); }), kWrongType);
  PDERelease(marker);
  PDEContentAddElem(content, kASListAppend, reinterpret_cast<PDEObject>(c1));
  PDEContentAddElem(content, kASListAppend, reinterpret_cast<PDEObject>(c2));
  EXPECT_EQ(PDEContentGetMCInfo(content), r2);
  // The page is a made-up pointer value; the records just print it as a number, which gives the 77
  // in the log.
  PDEContentNotifyOwner(content, reinterpret_cast<PDPage>(intptr_t{77}));
  // A removal calls the content's own record back.
  PDEContentRemoveElem(content, 0);
  EXPECT_EQ(PDEContentGetMCInfo(content), r1);
  PDERelease(c1);
  PDERelease(c2);
  // Releasing c1 frees the container, which has left the content, but its record survives because
  // the content still refers to it.
  EXPECT_EQ(gLiveRecords, 2);  // the second container is still in the content
  PDERelease(content);
  EXPECT_EQ(gLiveRecords, 0);
  const std::vector<std::string> expected = {"one attach",  "two attach", "two page 77",
                                             "one page 77", "two detach", "one detach"};
  EXPECT_EQ(gCalls, expected);
}

}  // namespace

namespace {

using editing_test::EditingTest;

// The box decides whatever it can. The paths here are chosen so that the exact test is reached in
// one call, and its error proves that the other calls did not need it.
TEST_F(EditingTest, HitTestsByTheBoxFirst) {
  PDEPath path = NewPath({{kPDERect, 0, 0, F(10), F(10)}}, kPDEFill);
  // Outside the box: false at once; inside, a path needs the exact test, which draws through
  // the graphics manager (not started here).
  EXPECT_FALSE(PDEElementIsAtPoint(path, F(20), F(20)));
  EXPECT_EQ(RaisedBy([&] { PDEElementIsAtPoint(path, F(5), F(5)); }), 0x40090002u);
  const ASFixedRect around{F(-5), F(20), F(20), F(-5)};
  EXPECT_TRUE(PDEElementIsAtRect(path, &around));  // the box lies strictly inside
  const ASFixedRect away{F(50), F(60), F(60), F(50)};
  EXPECT_FALSE(PDEElementIsAtRect(path, &away));
  PDEObject image = Make(kPDEImage);
  // The box is written straight into the record, giving the image a known rectangle from 0 to 4
  // both ways without any image data.
  reinterpret_cast<PDEElementRec*>(image)->bbox = ASFixedRect{0, F(4), F(4), 0};
  EXPECT_TRUE(PDEElementIsAtPoint(image, F(4), F(4)));  // edges count
  // Left 3 and right 1 are the wrong way round, as are top and bottom. Put in order they span 1 to
  // 3, inside the image's box.
  const ASFixedRect flipped{F(3), F(1), F(1), F(3)};    // normalised before the test
  EXPECT_TRUE(PDEElementIsAtRect(image, &flipped));
  PDERelease(image);
  PDERelease(path);
}

ASBool Gather(PDEObject resource, PDEObject, void* data) {
  static_cast<std::vector<PDEObject>*>(data)->push_back(resource);
  return 1;
}

// A path has no resources of its own kind here; the walk goes through its state first and then
// through its clip, and the order of the results is part of the check.
TEST_F(EditingTest, PathResourcesComeFromItsStateAndClip) {
  PDDoc doc = NewDoc();
  const CosObj dict = CosNewDict(CosOf(doc), 1);
  PDEObject ext = Make(kPDEExtGState);
  PDEPath path = NewPath({{kPDEMoveTo, 0, 0}});
  PDEGraphicState gs = Stroke(F(1), F(10));
  gs.extGState = ext;
  PDEElementSetGState(path, &gs, sizeof gs);
  PDEClip clip = PDEClipCreate();
  PDEContainer named = PDEContainerCreate(ASAtomFromString("T"), &dict, 0);
  PDEContent inner = PDEContentCreate();
  // The content stays empty, so the container itself is the one thing the clip can contribute to
  // the walk.
  PDEContainerSetContent(named, inner);
  PDERelease(inner);
  PDEClipAddElem(clip, -1, reinterpret_cast<PDEObject>(named));
  PDEElementSetClip(path, clip);
  PDERelease(clip);
  std::vector<PDEObject> seen;
  EXPECT_TRUE(PDEElementEnumResources(path, Gather, &seen));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], ext);
  EXPECT_EQ(seen[1], reinterpret_cast<PDEObject>(named));
  // The container answers its dictionary, here and copied for another document.
  PDDoc other = NewDoc();
  EXPECT_TRUE(PDEObjectGetCosObj(reinterpret_cast<PDEObject>(named)) == dict);
  // Asking on behalf of another document gives an object that belongs to that document, so it can
  // be stored there without referring back to the first.
  const CosObj there = PDEObjectGetCosObjForDoc(reinterpret_cast<PDEObject>(named), CosOf(other));
  EXPECT_EQ(CosObjGetDoc(there), CosOf(other));
  PDERelease(reinterpret_cast<PDEObject>(named));
  PDERelease(path);
  PDERelease(ext);
}

}  // namespace
