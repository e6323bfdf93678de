// Marked content in the content machine: optional-content scopes of BMC, BDC and EMC (one
// membership hidden through the scope fake), the client callback's kinds, tags and properties,
// metadata groups on the recording port, ActualText, and the document and page groups.
#include <gtest/gtest.h>

#include <cctype>

#include "imaging/tests/machine_env.h"
#include "imaging/tests/xobject_env.h"

namespace {

const std::string kOCResources = "<< /Properties << /oc1 10 0 R /p0 11 0 R >> >>";
const std::vector<std::string> kOCBodies = {"<< /Type /OCG /Name (Layer) >>", "<< /Foo 1 >>"};

// The trace from the first line holding the marker on; "" when absent.
std::string After(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at);
}

using MarkedContentTest = XObjectTest;

TEST_F(MarkedContentTest, InnerSequenceOfAHiddenScopeStaysHiddenUntilTheOuterEnd) {
  OpenPage("/OC /oc1 BDC /Artifact <<>> BDC 0 0 1 1 re f EMC 0 0 2 2 re f EMC 0 0 3 3 re f",
           kOCResources, kOCBodies);
  MakePage();
  TheOCFake().on = true;
  TheOCFake().hidden = Obj(10);
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(TheOCFake().depths, "1 2 1 0 ");
  // The OC sequence pushes its membership, the Artifact an empty entry.
  EXPECT_EQ(TheOCFake().memberships, "m-");
  // Only the 3 x 3 square after the outer end is painted (as a stroke of its middle line).
  EXPECT_EQ(Paints(), 1) << Calls();
  EXPECT_NE(Calls().find("LineTo 1.5 3"), std::string::npos) << Calls();
}

TEST_F(MarkedContentTest, GroupsOfSequencesAndPointsCarryTheirTags) {
  OpenPage("(t) <</A 1>> BDC EMC /P <</MCID 0>> DP /Q MP /OC /oc1 BDC EMC", kOCResources,
           kOCBodies);
  MakePage();
  machine_->groupFlags[1] = 1;
  TheOCFake().on = true;
  ASSERT_EQ(Run(), 0u);
  const std::string calls = After(Calls(), "/MCTag:(t)");
  ASSERT_NE(calls, "") << Calls();
  // A string tag with properties acts as BMC with that tag.
  EXPECT_NE(Calls().find("/GroupType:(MarkedContent) /MCTag:(t)}\nEndGroup"), std::string::npos)
      << Calls();
  // MP opens and ends its group at once; DP of another tag sends nothing and pushes nothing.
  EXPECT_NE(calls.find("/GroupType:(MarkedContent) /MCTag:(Q) /MPDP:1}\nEndGroup"),
            std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("MCTag:(P)"), std::string::npos) << calls;
  EXPECT_NE(calls.find("/MCTag:(OC)}\nEndGroup"), std::string::npos) << calls;
  EXPECT_EQ(TheOCFake().depths, "1 0 1 0 ");
  // The document and page groups, then the three sequence groups.
  EXPECT_EQ(Count("BeginGroup"), 5) << Calls();
  EXPECT_EQ(Count("EndGroup"), 5) << Calls();
}

TEST_F(MarkedContentTest, MetadataFlagAloneDescribesNoPoint) {
  OpenPage("/Q MP /A BMC EMC", "<< >>");
  MakePage();
  machine_->groupFlags[0] = 1;
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Calls().find("MPDP"), std::string::npos) << Calls();
  // The sequence still opens a group, without the marked-content entries.
  EXPECT_EQ(Count("BeginGroup"), 3) << Calls();
  EXPECT_EQ(Calls().find("MCTag"), std::string::npos) << Calls();
}

TEST_F(MarkedContentTest, CallbackIsToldKindsTagsAndProperties) {
  OpenPage("/A BMC EMC /OC /oc1 BDC EMC /X /p0 DP /M MP /OC /nope BDC EMC", kOCResources,
           kOCBodies);
  MakePage();
  WithCallback();
  TheOCFake().on = true;
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(kinds, "10 12 13 12 11 13 12 ");
  ASSERT_EQ(tags.size(), 7u);
  // The parser keeps a tag name only when the content uses it elsewhere.
  EXPECT_EQ(tags[0], "GenericBMCTag");
  EXPECT_EQ(tags[2], "OC");
  EXPECT_TRUE(CosObjEqual(properties[2], Obj(10)));
  EXPECT_EQ(tags[4], "M");
  // A Properties name that is not in the resources: CosNull, and an empty entry pushed.
  EXPECT_EQ(tags[5], "OC");
  EXPECT_TRUE(CosObjIsNull(properties[5]));
  EXPECT_EQ(TheOCFake().memberships, "-m-");
}

// With the switch for every sequence, the callback hears the tags and property lists the
// content gave, which the compiled content drops for tags other than OC and Span; without it,
// nothing changes. Operators far into the content sit in later chunks of the compiled content.
TEST_F(MarkedContentTest, EverySequenceSwitchReportsTheGivenTagsAndProperties) {
  std::string filler;
  for (int i = 0; i < 2000; ++i) filler += "1 w ";
  const std::string content = "/A BMC EMC /P <</MCID 3>> BDC EMC (s) <</MCID 4>> BDC EMC " +
                              std::string("/X /p0 DP /P /p0 BDC EMC /OC /oc1 BDC EMC ") + filler +
                              "/Far <</MCID 9>> BDC EMC";
  OpenPage(content, kOCResources, kOCBodies);
  for (bool every : {false, true}) {
    SCOPED_TRACE(every);
    MakePage();
    kinds.clear();
    tags.clear();
    properties.clear();
    WithCallback();
    machine_->everyMarkedContent = every ? 1 : 0;
    ASSERT_EQ(Run(), 0u);
    if (!every) {
      EXPECT_EQ(kinds, "10 12 12 12 12 13 12 12 ");
      EXPECT_EQ(tags[0], "GenericBMCTag");
      continue;
    }
    EXPECT_EQ(kinds, "10 12 13 12 13 12 14 13 12 13 12 13 12 ");
    const std::vector<std::string> named = {"A", "P", "s", "X", "P", "OC", "Far"};
    std::vector<std::string> opened;
    std::vector<ASInt32> mcids;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == "") continue;  // EMC
      opened.push_back(tags[i]);
      const CosObj mcid = CosObjGetType(properties[i]) == CosDict
                              ? CosDictGetByString(properties[i], "MCID")
                              : CosNewNull();
      mcids.push_back(CosObjGetType(mcid) == CosInteger ? CosIntegerValue(mcid) : -1);
    }
    EXPECT_EQ(opened, named);
    EXPECT_EQ(mcids, (std::vector<ASInt32>{-1, 3, 4, -1, -1, -1, 9}));
    // A named property list is looked up in the Properties resources.
    EXPECT_TRUE(CosObjEqual(properties[6], Obj(11)));
    EXPECT_TRUE(CosObjEqual(properties[7], Obj(11)));
  }
}

TEST_F(MarkedContentTest, ZeroAnswerStopsTheRunAfterThatOperator) {
  OpenPage("/A BMC 0 0 1 1 re f EMC /B BMC EMC", "<< >>");
  MakePage();
  WithCallback();
  answer = [](ASInt32 kind) { return kind == 10 ? 0 : 1; };
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(kinds, "10 ");
  EXPECT_EQ(Paints(), 0) << Calls();
}

TEST_F(MarkedContentTest, ActualTextHoldsUntilItsSequenceEnds) {
  OpenPage("/Span <</ActualText (Hi)>> BDC q Q EMC q Q", "<< >>");
  MakePage();
  WithCallback();
  std::vector<std::string> seen;
  onCall = [&](IPMachine* m, ASInt32 kind) {
    if (kind == 6)
      seen.push_back(m->actualText ? std::string(reinterpret_cast<const char*>(m->actualText), 2)
                                   : "none");
  };
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"Hi", "none"}));
}

TEST_F(MarkedContentTest, DocumentAndPageGroupsOpenBeforeTheFirstOperator) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>");
  for (int page : {3, 5, 6})
    w.Object(page,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
             "/Resources << >> >>");
  w.Object(4, StreamText("", "0 0 1 1 re f"));
  w.Object(7, StreamText("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >>",
                         "0 0 1 1 re f"));
  w.Finish("/Root 1 0 R /ID [<AA00> <BB01>]");
  OpenText(w.text);
  Make(Obj(6));
  machine_->groupFlags[1] = 1;
  ASSERT_EQ(Run(), 0u);
  const std::string calls = Calls();
  const size_t doc = calls.find("BeginGroup");
  const size_t page = calls.find("BeginGroup", doc + 1);
  const size_t fill = FirstPaint();
  ASSERT_NE(fill, std::string::npos) << calls;
  ASSERT_NE(page, std::string::npos) << calls;
  EXPECT_LT(page, fill);
  const std::string docLine = calls.substr(doc, calls.find('\n', doc) - doc);
  EXPECT_NE(docLine.find("/GroupType:(PDFDoc)"), std::string::npos) << docLine;
  // The identifiers in trailer order.
  std::string lower = docLine;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_LT(lower.find("aa00"), lower.find("bb01")) << docLine;
  EXPECT_NE(lower.find("bb01"), std::string::npos) << docLine;
  const std::string pageLine = calls.substr(page, calls.find('\n', page) - page);
  EXPECT_NE(pageLine.find("/GroupType:(PDFPage) /PageNum:2"), std::string::npos) << pageLine;
  // Both end with the content.
  EXPECT_EQ(Count("EndGroup"), 2);
  EXPECT_GT(calls.rfind("EndGroup"), fill);

  // An appearance stream is no page.
  Make(Obj(7));
  machine_->groupFlags[1] = 1;
  ASSERT_EQ(Run(), 0u);
  EXPECT_NE(Calls().find("/GroupType:(Unknown)"), std::string::npos) << Calls();
}

}  // namespace
