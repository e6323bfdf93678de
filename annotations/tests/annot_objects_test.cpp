// Annotation objects: checks, validity, the subtype and flag readers and subtype predicates over
// dictionaries written as PDF text.
#include <string>

#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_annot_entries.h"
#include "annotations/pd_annot_objects.h"
#include "annotations/rich_text.h"
#include "annotations/tests/annot_doc_env.h"
#include "frame/tables/frame_tables.h"

namespace {

// Separates two levels of strictness over parsed objects: checked readers accept any dictionary
// and raise on anything else, while validity also asks for a Rect. Most subtype predicates rest on
// validity and answer false where a reader would raise. The last test leaves dictionaries aside
// and pins the table selectors under which these functions are published. No notifications or core
// record are set up, so setters appear here only as table entries.
class AnnotObjectsTest : public AnnotDocTest {};

// The same dictionary without Rect is treated in three ways: PDAnnotGetCosObj answers null,
// PDAnnotFromCosObj raises, and the flag reader works as usual.
TEST_F(AnnotObjectsTest, ValidityNeedsADictionaryWithRect) {
  const CosObj noRect = Parse("<< /Subtype /Widget /F 4 >>");
  EXPECT_FALSE(PDAnnotIsValid(noRect));
  EXPECT_TRUE(CosObjIsNull(PDAnnotGetCosObj(noRect)));
  EXPECT_EQ(RaisedBy([&] { PDAnnotFromCosObj(noRect); }), kPDErrBadAnnotation);
  // Checked readers only need a dictionary.
  EXPECT_EQ(RaisedBy([&] { PDAnnotCheck(noRect); }), 0u);
  EXPECT_EQ(PDAnnotGetFlags(noRect), 4);
  // False despite the matching Subtype, because the predicate wants a valid annotation first.
  EXPECT_FALSE(PDAnnotIsWidget(noRect));

  const CosObj valid = Parse("<< /Subtype /Widget /Rect [0 0 10 10] >>");
  EXPECT_TRUE(PDAnnotIsValid(valid));
  EXPECT_TRUE(CosObjEqual(PDAnnotGetCosObj(valid), valid));
  EXPECT_EQ(PDAnnotGetFlags(valid), 0) << "F absent reads 0";
}

TEST_F(AnnotObjectsTest, NonDictionariesRaiseInCheckedReadersAndAnswerFalseInPredicates) {
  // An array shaped like a rectangle, then a name and a string that spell Rect: none may pass for
  // a dictionary that has the key.
  for (const char* text : {"[1 2 3 4]", "/Rect", "12", "(Rect)"}) {
    SCOPED_TRACE(text);
    const CosObj obj = Parse(text);
    EXPECT_EQ(RaisedBy([&] { PDAnnotCheck(obj); }), kPDErrBadAnnotation);
    EXPECT_EQ(RaisedBy([&] { PDAnnotGetSubtypeAtom(obj); }), kPDErrBadAnnotation);
    EXPECT_EQ(RaisedBy([&] { PDAnnotGetFlags(obj); }), kPDErrBadAnnotation);
    EXPECT_FALSE(PDAnnotIsValid(obj));
    EXPECT_TRUE(CosObjIsNull(PDAnnotGetCosObj(obj)));
    // Called without RaisedBy on purpose of the contract: predicates can be asked about any object
    // and do not raise.
    EXPECT_FALSE(PDAnnotIsWidget(obj));
    EXPECT_FALSE(PDAnnotIsTypewriter(obj));
    EXPECT_FALSE(PDAnnotIsPrinterMark(obj));
  }
}

TEST_F(AnnotObjectsTest, SubtypeAndFlagReaders) {
  EXPECT_EQ(PDAnnotGetSubtypeAtom(Parse("<< /Subtype /Ink >>")), ASAtomFromString("Ink"));
  // A Subtype that is a string and no name reads like an absent one and raises nothing.
  EXPECT_EQ(PDAnnotGetSubtypeAtom(Parse("<< /Subtype (Ink) >>")), ASAtomNull);
  EXPECT_EQ(PDAnnotGetSubtypeAtom(Parse("<< >>")), ASAtomNull);
  EXPECT_EQ(PDAnnotGetFlags(Parse("<< /F 38 >>")), 38);
  // Only the fact of an error is checked, because its code comes from the object layer and not
  // from the annotation code.
  EXPECT_NE(RaisedBy([&] { PDAnnotGetFlags(Parse("<< /F /Print >>")); }), 0u)
      << "a non-number F passes the object layer's error";
}

TEST_F(AnnotObjectsTest, SubtypePredicates) {
  struct Case {
    const char* dict;
    // One column per predicate, except that mark serves two of them.
    bool widget, screen, mark, typewriter, bareText;
  } cases[] = {
      {"<< /Rect [0 0 1 1] /Subtype /Widget >>", true, false, false, false, false},
      {"<< /Rect [0 0 1 1] /Subtype /Screen >>", false, true, false, false, false},
      {"<< /Rect [0 0 1 1] /Subtype /TrapNet >>", false, false, true, false, false},
      {"<< /Rect [0 0 1 1] /Subtype /PrinterMark >>", false, false, true, false, false},
      {"<< /Subtype /PrinterMark >>", false, false, false, false, false},
      {"<< /Rect [0 0 1 1] /Subtype /FreeText /IT /FreeTextTypewriter >>", false, false, false,
       true, false},
      // The typewriter test needs no Rect: it rests on the subtype reader's check alone.
      {"<< /Subtype /FreeText /IT /FreeTextTypewriter >>", false, false, false, true, false},
      {"<< /Rect [0 0 1 1] /Subtype /FreeText /IT /FreeTextCallout >>", false, false, false, false,
       false},
      {"<< /Rect [0 0 1 1] /Subtype /FreeText /IT (FreeTextTypewriter) >>", false, false, false,
       false, false},
      {"<< /Rect [0 0 1 1] /Subtype /Text >>", false, false, false, false, true},
      {"<< /Rect [0 0 1 1] /Subtype /Text /AP << >> >>", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    const CosObj annot = Parse(c.dict);
    EXPECT_EQ(PDAnnotIsWidget(annot) != 0, c.widget);
    EXPECT_EQ(PDAnnotIsScreen(annot) != 0, c.screen);
    EXPECT_EQ(PDAnnotIsTrapNetOrPrinterMark(annot) != 0, c.mark);
    // Held to the same column as the call above, so this predicate too is true for TrapNet and not
    // just for PrinterMark.
    EXPECT_EQ(PDAnnotIsPrinterMark(annot) != 0, c.mark);
    EXPECT_EQ(PDAnnotIsTypewriter(annot) != 0, c.typewriter);
    // It is the presence of AP that counts: the last case has an empty AP dictionary and already
    // fails the test.
    EXPECT_EQ(PDAnnotIsTextWithoutAppearance(annot) != 0, c.bareText);
  }
}

// Equality is identity of the object, not of its content: a and b are parsed from the same text
// and still differ.
TEST_F(AnnotObjectsTest, EqualChecksTheFirstAnnotation) {
  const CosObj a = Parse("<< /Rect [0 0 1 1] >>");
  const CosObj b = Parse("<< /Rect [0 0 1 1] >>");
  EXPECT_TRUE(PDAnnotEqual(a, a));
  EXPECT_FALSE(PDAnnotEqual(a, b));
  // The number is passed first because the first argument is the one whose check is tested here.
  EXPECT_EQ(RaisedBy([&] { PDAnnotEqual(Parse("7"), a); }), kPDErrBadAnnotation);
}

TEST_F(AnnotObjectsTest, PublishedAtTheirModelSelectors) {
  // Callers reach these functions by number, so a moved entry would make them call the wrong one.
  // Number 316 is in both lists without conflict, since the model and "CoreTool" tables are
  // numbered separately.
  const std::pair<ASUns32, ASFuncTableProc> entries[] = {
      {16, ASFuncTableProcOf(&PDAnnotIsValid)},
      {17, ASFuncTableProcOf(&PDAnnotGetSubtypeAtom)},
      {20, ASFuncTableProcOf(&PDAnnotEqual)},
      {27, ASFuncTableProcOf(&PDAnnotGetCosObj)},
      {28, ASFuncTableProcOf(&PDAnnotFromCosObj)},
      {37, ASFuncTableProcOf(&PDAnnotGetFlags)},
      {38, ASFuncTableProcOf(&PDAnnotSetFlags)},
      {18, ASFuncTableProcOf(&PDAnnotGetRect)},
      {158, ASFuncTableProcOf(&PDPageCountAnnots)},
      {316, ASFuncTableProcOf(&PDRegisterAnnotHandler)},
      {509, ASFuncTableProcOf(&PDAnnotPaste)},
      {24, ASFuncTableProcOf(&PDAnnotSetTitle)},
      {26, ASFuncTableProcOf(&PDAnnotSetModDate)},
      {30, ASFuncTableProcOf(&PDAnnotSetContents)},
      {34, ASFuncTableProcOf(&PDAnnotSetBorder)},
      {35, ASFuncTableProcOf(&PDAnnotSetAction)},
  };
  for (const auto& [selector, proc] : entries) EXPECT_EQ(PDAnnotPDModelEntry(selector), proc);
  // 14 and 153 hold the permission-checked page-list entries.
  for (ASUns32 selector : {14u, 153u}) EXPECT_EQ(PDAnnotPDModelEntry(selector), nullptr);
  // The rich-text operations sit in "CoreTool" from 310 on.
  const std::pair<ASUns32, ASFuncTableProc> tools[] = {
      {310, ASFuncTableProcOf(&RichTextParseStyle)},
      {311, ASFuncTableProcOf(&RichTextParseStream)},
      {312, ASFuncTableProcOf(&RichTextParseText)},
      {313, ASFuncTableProcOf(&RichTextRunsToText)},
      {314, ASFuncTableProcOf(&RichTextRunsToMarkup)},
      {315, ASFuncTableProcOf(&PDAnnotGetRichContents)},
      {316, ASFuncTableProcOf(&PDAnnotSetRichContents)},
  };
  for (const auto& [selector, proc] : tools) {
    EXPECT_EQ(PDAnnotCoreToolEntry(selector), proc);
    // Looks the entry up through the frame's general table as well, which shows that the
    // annotation entries are connected to it and not only listed locally.
    EXPECT_EQ(FrameTableEntry(FrameTable::kCoreTool, selector, false), proc);
  }
  // The number just below the first rich-text entry must give null and not a neighbouring
  // function.
  EXPECT_EQ(PDAnnotCoreToolEntry(309), nullptr);
}

}  // namespace
