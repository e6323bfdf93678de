// Files written by the object layer's save, read back by qpdf: the outline's titles, nesting and
// open state, and a form after its signature fields were removed.
#include <filesystem>

#include "document/pd_doc_walk.h"
#include "document/tests/outline_test_env.h"

namespace {

using outline_test::OutlineTest;

// Prints "title:open" per outline item, indented by depth, from qpdf's outline JSON.
constexpr const char* kOutlineScript = R"(
import json, sys
def walk(items, depth):
    for i in items:
        print("  " * depth + i["title"] + ":" + str(i["open"]).lower())
        walk(i["kids"], depth + 1)
walk(json.load(sys.stdin)["outlines"], 0)
)";

// Field names of the form, then its SigFlags as written.
constexpr const char* kFormScript = R"(
import json, sys
data = json.load(sys.stdin)
print(",".join(f["fullname"] for f in data["acroform"]["fields"]))
objs = data["qpdf"][1]
for key, value in objs.items():
    v = value.get("value", {})
    if isinstance(v, dict) and "/Fields" in v:
        print(v.get("/SigFlags"))
)";

// Builds an outline and a form in the test document, saves them to a temporary folder and compares
// the text that outside programs print for them. Each test makes its objects inside RaisedBy,
// writes the file with SaveTo and passes the path to Qpdf, which feeds JSON through a small Python
// script. Where either program is missing, the skip in SetUp keeps the test body from running.
class OutlineCheckersTest : public OutlineTest {
 protected:
  void SetUp() override {
    OutlineTest::SetUp();
    if (!lark_testing::HaveProgram("qpdf") || !lark_testing::HaveProgram("python3"))
      GTEST_SKIP() << "qpdf and python3 are needed";
  }
  // The given key picks the JSON section a script is about; the added qpdf key supplies the raw
  // objects, where the form script looks for SigFlags. A failing process is recorded but does not
  // stop the test, so the caller still goes on to compare whatever text came back.
  std::string Qpdf(const std::string& path, const std::string& key, const char* script) {
    std::string json, out;
    EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--json", "--json-key=" + key, "--json-key=qpdf",
                                        path},
                                       "", &json),
              0);
    EXPECT_EQ(lark_testing::RunProcess({"python3", "-c", script}, json, &out), 0) << out;
    return out;
  }
  lark_testing::TempDir dir;
};

TEST_F(OutlineCheckersTest, SavedOutlineReadsBackWithItsNestingAndOpenState) {
  ASSERT_EQ(RaisedBy([&] {
              CosObj root = PDDocGetBookmarkRoot(doc);
              CosObj one = PDBookmarkAddNewChild(root, "One");
              CosObj a = PDBookmarkAddNewChild(one, "A");
              PDBookmarkAddNewChild(a, "A1");
              PDBookmarkAddNewChild(one, "B");
              CosObj two = PDBookmarkAddNewSibling(one, "Two");
              PDBookmarkAddNewChild(two, "C");
              // Children were added while closed at Count 0; open One and close A.
              SetCount(one, 1);
              PDBookmarkSetOpen(one, true);
              SetCount(a, 1);
              PDBookmarkSetOpen(a, false);
            }),
            0u);
  const std::string path = (dir / "outline.pdf").string();
  SaveTo(doc, path);
  std::string out;
  // Exit code 0 means that qpdf found neither errors nor warnings; its output is shown on failure.
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--check", path}, "", &out), 0) << out;
  // A is the one item that reads as closed, with A1 still listed under it. Two, whose state is not
  // set above, reads as open, and so do the items without children.
  EXPECT_EQ(Qpdf(path, "outlines", kOutlineScript),
            "One:true\n  A:false\n    A1:true\n  B:true\nTwo:true\n  C:true\n");
}

TEST_F(OutlineCheckersTest, SignatureFieldsAndTheirWidgetsGo) {
  ASSERT_EQ(RaisedBy([&] {
              CosObj page = PDDocGetPageObjByNum(doc, 0);
              // Makes a new array on each call, so the two widgets do not share one; inserting at
              // the current length appends.
              auto rect = [&] {
                CosObj r = CosNewArray(cos, 0, 4);
                for (int v : {10, 10, 50, 50}) CosArrayInsert(r, CosArrayLength(r), CosNewInteger(cos, 0, v));
                return r;
              };
              // These are indirect because they refer to one another and are reached from several
              // places: sig holds widget in Kids, widget names sig as Parent, and the page and the
              // form list them too.
              CosObj sig = CosNewDict(cos, 1), widget = CosNewDict(cos, 1), text = CosNewDict(cos, 1);
              CosDictPut(sig, A("FT"), Name(cos, "Sig"));
              CosDictPut(sig, A("T"), Str(cos, "signature"));
              CosDictPut(widget, A("Type"), Name(cos, "Annot"));
              CosDictPut(widget, A("Subtype"), Name(cos, "Widget"));
              CosDictPut(widget, A("Rect"), rect());
              CosDictPut(widget, A("Parent"), sig);
              CosDictPut(widget, A("P"), page);
              CosObj kids = CosNewArray(cos, 0, 1);
              CosArrayInsert(kids, 0, widget);
              CosDictPut(sig, A("Kids"), kids);
              // The text field is field and widget in one dictionary, while the signature field
              // has its widget as a separate child. That widget is listed in Annots but not in
              // Fields, so removing the field entry alone would leave it on the page.
              CosDictPut(text, A("FT"), Name(cos, "Tx"));
              CosDictPut(text, A("T"), Str(cos, "name"));
              CosDictPut(text, A("Type"), Name(cos, "Annot"));
              CosDictPut(text, A("Subtype"), Name(cos, "Widget"));
              CosDictPut(text, A("Rect"), rect());
              CosDictPut(text, A("P"), page);
              CosObj annots = CosNewArray(cos, 0, 2);
              CosArrayInsert(annots, 0, widget);
              CosArrayInsert(annots, 1, text);
              CosDictPut(page, A("Annots"), annots);
              CosObj form = CosNewDict(cos, 1);
              CosObj fields = CosNewArray(cos, 0, 2);
              CosArrayInsert(fields, 0, sig);
              CosArrayInsert(fields, 1, text);
              CosDictPut(form, A("Fields"), fields);
              // Starting at 3 lets the 0 read back later show that the value was rewritten.
              CosDictPut(form, A("SigFlags"), CosNewInteger(cos, 0, 3));
              CosDictPut(Catalog(doc), A("AcroForm"), form);
            }),
            0u);
  const std::string before = (dir / "before.pdf").string();
  SaveTo(doc, before);
  // Reading the form before the removal shows that the script sees both fields, so a missing name
  // afterwards is due to the removal.
  EXPECT_EQ(Qpdf(before, "acroform", kFormScript), "signature,name\n3\n");

  ASSERT_EQ(RaisedBy([&] { PDDocRemoveSignatureFields(doc); }), 0u);
  const std::string after = (dir / "after.pdf").string();
  SaveTo(doc, after);
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--check", after}, "", &out), 0) << out;
  // SigFlags stays in the form with the value 0; an absent key would print None.
  EXPECT_EQ(Qpdf(after, "acroform", kFormScript), "name\n0\n");
  // Checked in the open document: of the two annotations, the text field's remains.
  EXPECT_EQ(CosArrayLength(CosDictGet(PDDocGetPageObjByNum(doc, 0), A("Annots"))), 1);
}

}  // namespace
