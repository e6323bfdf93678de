// Trees and destinations built here, saved by the object layer and read by independent tools:
// pdfinfo lists the named destinations, qpdf the attachments, and a Python walk over qpdf's
// JSON checks every Limits.
#include <cstdio>
#include <sstream>

#include "document/pd_dest.h"
#include "document/pd_name_tree.h"
#include "document/tests/names_test_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using names_test::NamesTest;

// Three digits with leading zeros make text order equal number order up to 999: "d007" sorts
// before "d010", where "d7" would sort after "d10". The attachment check below relies on this.
std::string Key(const char* prefix, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%03d", prefix, i);
  return text;
}

// get() follows strings ending in " R" until it reaches a direct value, and key() drops the "u:"
// that qpdf's JSON puts before text strings. walk() answers a subtree's keys from left to right,
// so a parent can compare its own Limits with the first and last of them. A failed assert ends the
// script before the print, so the expected counts never reach the test.
constexpr const char* kLimitsWalk = R"PY(
import json, sys
objects = json.load(sys.stdin)["qpdf"][1]
def get(v):
    while isinstance(v, str) and v.endswith(" R"):
        v = objects["obj:" + v]["value"]
    return v
def key(k):
    k = get(k)
    return k[2:] if isinstance(k, str) and k.startswith("u:") else k
def walk(node, root):
    node = get(node)
    if "/Names" in node:
        a = get(node["/Names"])
        keys = [key(a[i]) for i in range(0, len(a), 2)]
    else:
        keys = []
        for kid in get(node["/Kids"]):
            keys += walk(kid, False)
    assert keys == sorted(keys), "keys out of order"
    if root:
        assert "/Limits" not in node, "root with Limits"
    else:
        limits = [key(x) for x in get(node["/Limits"])]
        assert limits == [keys[0], keys[-1]], (limits, keys[0], keys[-1])
    return keys
trailer = objects["trailer"]["value"]
names = get(get(trailer["/Root"])["/Names"])
counts = []
for tree in ("/Dests", "/EmbeddedFiles"):
    counts.append(len(walk(names[tree], True)))
print(" ".join(str(c) for c in counts))
)PY";

TEST_F(NamesTest, SavedTreesReadByPdfinfoAndQpdf) {
  if (!lark_testing::HaveProgram("qpdf") || !lark_testing::HaveProgram("pdfinfo"))
    GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // The middle page is turned by 90 degrees, so the position pdfinfo reports below also depends on
  // the rotation being taken into account.
  PDDoc doc = NewDoc({0, 90, 0});
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  PDPage second = PDDocAcquirePage(doc, 1);
  ASSERT_NE(second, nullptr);
  std::vector<std::string> destNames;
  ASSERT_EQ(RaisedBy([&] {
              PDNameTree dests = PDDocCreateNameTree(doc, A("Dests"));
              // The members are in the order left, top, right, bottom.
              const ASFixedRect rect{ASFloatToFixed(100), ASFloatToFixed(700), ASFloatToFixed(300),
                                     ASFloatToFixed(500)};
              PDNameTreePut(dests, Str(cos, "a"),
                            PDViewDestCreate(doc, second, A("XYZ"), &rect, kPDViewDestNull));
              destNames.push_back("a");
              // Inserted out of order, so splits happen all over the tree.
              for (int i = 0; i < 199; ++i) {
                // 67 and 199 have no common factor, so k takes each value from 0 to 198 once: 0,
                // 67, 134, 2, 69 and so on. No put replaces an earlier one, and the tree ends with
                // 199 keys besides "a".
                const int k = (i * 67) % 199;
                const ASFixedRect fit{};
                PDNameTreePut(dests, Str(cos, Key("d", k)),
                              PDViewDestCreate(doc, second, A("Fit"), &fit, 0));
                destNames.push_back(Key("d", k));
              }
              // These two destinations go into a plain dictionary under the catalog's Dests, not
              // into the name tree. pdfinfo must list them too, but they do not add to the 200
              // keys the walk counts.
              CosObj plain = CosNewDict(cos, 1);
              for (const char* name : {"First", "Second"}) {
                const ASFixedRect fit{};
                CosDictPut(plain, A(name), PDViewDestCreate(doc, second, A("FitH"), &fit, 0));
                destNames.push_back(name);
              }
              CosDictPut(Catalog(doc), A("Dests"), plain);

              PDNameTree files = PDDocCreateNameTree(doc, A("EmbeddedFiles"));
              for (int i = 0; i < 150; ++i) {
                // 7 and 150 have no common factor, so each number from 0 to 149 comes up once,
                // again out of order: 0, 7, up to 147, then 4.
                const int k = (i * 7) % 150;
                CosObj spec = CosNewDict(cos, 1);
                CosDictPut(spec, A("Type"), Name(cos, "Filespec"));
                CosDictPut(spec, A("F"), Str(cos, Key("file", k) + ".txt"));
                CosObj ef = CosNewDict(cos, 0);
                const std::string data = "attachment " + std::to_string(k);
                // The stream reads from data, a local of this pass of the loop, so it is opened,
                // used and closed before data goes out of scope.
                ASStm in = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
                CosObj dict = CosNewDict(cos, 0);
                CosDictPut(dict, A("Type"), Name(cos, "EmbeddedFile"));
                CosDictPut(ef, A("F"), CosNewStream(cos, 1, in, 0, 1, dict, CosNewNull(),
                                                    static_cast<ASInt32>(data.size())));
                ASStmClose(in);
                CosDictPut(spec, A("EF"), ef);
                PDNameTreePut(files, Str(cos, Key("file", k)), spec);
              }
            }),
            0u);
  PDPageRelease(second);

  lark_testing::TempDir dir;
  const std::string path = (dir / "names.pdf").string();
  SaveTo(doc, path);

  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"pdfinfo", "-dests", path}, "", &out), 0) << out;
  // Page index 1 is pdfinfo's page 2. With the page turned by 90 degrees the position is the
  // rectangle's left and bottom, 100 and 500, and the unspecified zoom is saved as null.
  EXPECT_NE(out.find("   2 [ XYZ  100  500 null      ] \"a\"\n"), std::string::npos) << out;
  // The quotes and the line end tie the match to a whole name, so "a" is not found inside a longer
  // one.
  for (const std::string& name : destNames)
    EXPECT_NE(out.find("\"" + name + "\"\n"), std::string::npos) << name;

  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--list-attachments", path}, "", &out), 0) << out;
  std::istringstream lines(out);
  int listed = 0;
  for (std::string text; std::getline(lines, text);) {
    // The width 31 in the format leaves room for the terminator. A fourth converted item, the
    // character after the generation, makes the result 4 and the line is passed over.
    char key[32];
    int number = 0;
    int generation = -1;
    char end = 0;
    // "key -> number,generation" and nothing after it.
    if (std::sscanf(text.c_str(), "%31s -> %d,%d%c", key, &number, &generation, &end) != 3 ||
        std::string(key).rfind("file", 0) != 0)
      continue;
    EXPECT_EQ(generation, 0);
    // listed is both the count so far and the number expected next, so a missing, repeated or
    // misplaced attachment fails here.
    EXPECT_EQ(key, Key("file", listed)) << "attachments in key order";
    ++listed;
  }
  EXPECT_EQ(listed, 150) << out;

  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--json", "--json-key=qpdf", path}, "", &out), 0);
  // 200 is "a" plus the 199 "d" keys of the tree.
  EXPECT_EQ(lark_testing::RunPython(kLimitsWalk, out), "200 150\n");
}

}  // namespace
