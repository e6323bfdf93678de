// Action handles: destinations standing in for go-to actions, validity, chain walks through Next
// (arrays, names, loops), and go-to actions made for this and for another document's file.
#include <filesystem>

#include "document/pd_filespec.h"
#include "document/tests/outline_test_env.h"

namespace {

using outline_test::OutlineTest;

// Builds small action dictionaries in the test document and checks what the action functions
// answer for them. Action makes a dictionary holding just S, Labelled adds a T string to a
// JavaScript one, and Record is handed to PDActionEnumChain to turn the visited links into a list
// of strings, so the order of a walk can be compared. The last test saves the document into two
// folders and reopens both copies, because an action that leads to another file depends on where
// the two files lie.
class ActionTest : public OutlineTest {
 protected:
  CosObj Action(const char* type) {
    CosObj a = CosNewDict(cos, 0);
    CosDictPut(a, A("S"), Name(cos, type));
    return a;
  }
  // A dictionary is noted by its T string, or by "?" when it has none; a non-dictionary is a
  // destination. A dictionary that brings the list to ten entries gets false, a bound the chains
  // here stay below.
  static ASBool Record(PDAction action, void* data) {
    auto* list = static_cast<std::vector<std::string>*>(data);
    if (CosObjGetType(action) != CosDict) {
      list->push_back("dest");
      return true;
    }
    CosObj label = CosDictGet(action, ASAtomFromString("T"));
    list->push_back(CosObjIsNull(label) ? "?" : names_test::KeyText(label));
    return list->size() < 10;
  }
  CosObj Labelled(const char* label) {
    CosObj a = Action("JavaScript");
    CosDictPut(a, A("T"), Str(cos, label));
    return a;
  }
};

TEST_F(ActionTest, DestinationsStandInForGoTo) {
  CosObj dest = CosNewArray(cos, 0, 2);
  CosArrayInsert(dest, 0, CosNewNull());
  CosArrayInsert(dest, 1, Name(cos, "Fit"));
  EXPECT_TRUE(PDActionIsValid(dest));
  EXPECT_EQ(PDActionGetSubtype(dest), A("GoTo"));
  EXPECT_TRUE(CosObjEqual(PDActionGetDest(dest), dest));

  // Without S a dictionary is no action. PDActionGetCosObj raises for it, while PDActionFromCosObj
  // answers null and PDActionGetSubtype answers ASAtomNull.
  CosObj noType = CosNewDict(cos, 0);
  EXPECT_FALSE(PDActionIsValid(noType));
  EXPECT_EQ(RaisedBy([&] { PDActionGetCosObj(noType); }), 0x2003002Eu);
  EXPECT_TRUE(CosObjIsNull(PDActionFromCosObj(noType)));
  EXPECT_EQ(PDActionGetSubtype(noType), ASAtomNull);
  EXPECT_FALSE(PDActionIsValid(CosNewInteger(cos, 0, 4)));

  CosObj named = Action("GoToR");
  CosDictPut(named, A("D"), Str(cos, "chapter"));
  // The kind of D decides: a string is a named destination, an array is not.
  EXPECT_TRUE(PDActionHasNamedDest(named));
  CosDictPut(named, A("D"), dest);
  EXPECT_FALSE(PDActionHasNamedDest(named));
}

TEST_F(ActionTest, ChainWalksNextArraysAndStopsAtNamesAndLoops) {
  CosObj first = Labelled("1"), a = Labelled("2a"), b = Labelled("2b");
  CosObj next = CosNewArray(cos, 0, 2);
  CosArrayInsert(next, 0, a);
  CosArrayInsert(next, 1, b);
  CosDictPut(first, A("Next"), next);
  // The Next of a is followed to its end before the second array entry, which puts "3" between
  // "2a" and "2b".
  CosDictPut(a, A("Next"), Labelled("3"));
  std::vector<std::string> order;
  EXPECT_TRUE(PDActionEnumChain(first, Record, &order));
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2a", "3", "2b"}));

  // An array holding a name is one destination and ends the walk.
  CosArrayInsert(next, 2, Name(cos, "x"));
  order.clear();
  // Neither a nor b is visited now, though both are still in the array: Record gets one
  // non-dictionary, hence the single "dest".
  EXPECT_TRUE(PDActionEnumChain(first, Record, &order));
  EXPECT_EQ(order, (std::vector<std::string>{"1", "dest"}));

  EXPECT_FALSE(PDActionEnumChain(CosNewDict(cos, 0), Record, &order));
  EXPECT_FALSE(PDActionEnumChain(first, nullptr, nullptr));

  // A Next that leads back raises instead of walking for ever.
  CosObj loop = CosNewDict(cos, 1), back = CosNewDict(cos, 1);
  // Both dictionaries are indirect, so each can refer to the other.
  for (CosObj a : {loop, back}) CosDictPut(a, A("S"), Name(cos, "JavaScript"));
  CosDictPut(loop, A("T"), Str(cos, "loop"));
  CosDictPut(loop, A("Next"), back);
  CosDictPut(back, A("Next"), loop);
  order.clear();
  EXPECT_EQ(RaisedBy([&] { PDActionEnumChain(loop, Record, &order); }), 0x2003002Eu);
  // Each link is recorded once before the raise: "loop", then "?" for back, which has no T.
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(ActionTest, GoToForThisDocumentAndGoToRForAnotherFile) {
  CosObj dest = CosNewArray(cos, 0, 1);
  PDAction action;
  ASSERT_EQ(RaisedBy([&] { action = PDActionNewFromDest(doc, dest, doc); }), 0u);
  EXPECT_TRUE(CosObjIsIndirect(action));
  EXPECT_EQ(PDActionGetSubtype(action), A("GoTo"));
  EXPECT_TRUE(CosObjEqual(PDActionGetDest(action), dest));

  lark_testing::TempDir dir;
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "x");
  const std::string here = (dir / "b" / "f.pdf").string(), there = (dir / "x" / "y.pdf").string();
  SaveTo(doc, here);
  SaveTo(doc, there);
  auto open = [&](const std::string& path) {
    PDDoc opened = nullptr;
    ASPathName p = ASFileSysCreatePathName(nullptr, A("Cstring"), path.c_str(), nullptr);
    // RaisedBy turns a raise into a code, so the path name below is released even when opening
    // fails; opened then stays null and the caller's assertion stops the test.
    EXPECT_EQ(RaisedBy([&] { opened = PDDocOpen(p, nullptr, nullptr, nullptr, false); }), 0u);
    ASFileSysReleasePathName(nullptr, p);
    if (opened) docs_.push_back(opened);
    return opened;
  };
  PDDoc from = open(here), to = open(there);
  ASSERT_TRUE(from && to);
  // The array is made in the object document of from, the document named first in the call, not in
  // cos.
  CosObj remoteDest = CosNewArray(PDDocGetCosDoc(from), 0, 1);
  ASSERT_EQ(RaisedBy([&] { action = PDActionNewFromDest(from, remoteDest, to); }), 0u);
  EXPECT_EQ(PDActionGetSubtype(action), A("GoToR"));
  CosObj spec = PDActionGetFileSpec(action);
  // The file specification may be a plain string or a dictionary with F; either form passes, but a
  // dictionary must not carry FS.
  CosObj f = CosObjGetType(spec) == CosDict ? CosDictGet(spec, A("F")) : spec;
  // The path is relative to the folder of from: up out of b, then down into x.
  EXPECT_EQ(names_test::KeyText(f), "../x/y.pdf");
  if (CosObjGetType(spec) == CosDict) {
    EXPECT_FALSE(CosDictKnown(spec, A("FS")));
  }
  EXPECT_TRUE(CosObjEqual(CosDictGet(action, A("D")), remoteDest));

  CosObj made;
  ASSERT_EQ(RaisedBy([&] { made = PDActionNewFromFileSpec(doc, A("Launch"), Str(cos, "a.txt")); }),
            0u);
  EXPECT_EQ(names_test::KeyText(PDActionGetFileSpec(made)), "a.txt");
}

}  // namespace
