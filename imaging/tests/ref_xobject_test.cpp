// Reference forms: their target file found beside the document, through a base path or the
// catalog's base URI, checked against the identifiers, and the target page by number or label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "frame/core/core_globals.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "imaging/tests/machine_env.h"
#include "test_support.h"

namespace {

std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Three pages labelled i, ii, iii, identifiers <0102> and <0304>.
std::string Target() {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels 6 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int n = 3; n <= 5; ++n)
    w.Object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  w.Object(6, "<< /Nums [0 << /S /r >>] >>");
  w.Finish("/Root 1 0 R /ID [<0102> <0304>]");
  return w.text;
}

// A host whose object 10 + i is a form with the i-th Ref entries (none when empty).
std::string Host(const std::vector<std::string>& refs, const std::string& catalogExtra = "") {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  for (size_t i = 0; i < refs.size(); ++i)
    w.Object(static_cast<int>(10 + i),
             Stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]" +
                        (refs[i].empty() ? std::string() : " /Ref << " + refs[i] + " >>"),
                    "0 0 m 10 10 l S"));
  w.Finish();
  return w.text;
}

class RefXObjectTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    labelFlag_ = CorePrefPageLabelFlag();
    CoreSetPrefPageLabelFlag(1);  // labels are read
  }
  void TearDown() override {
    CoreSetPrefPageLabelFlag(labelFlag_);
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    MachineTest::TearDown();
  }
  ASPathName Path(const std::filesystem::path& p) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), p.string().c_str(), nullptr);
    paths_.push_back(path);
    return path;
  }
  PDDoc OpenHost(const std::string& name, const std::string& text) {
    lark_testing::WriteFile(dir_ / name, text);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(Path(dir_ / name), nullptr, nullptr, nullptr, 1); }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  CosObj Form(PDDoc doc, int number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
  }

  struct Opened {
    ASBool result;
    ASInt32 status;
    ASInt32 index;
  };
  Opened OpenTarget(CosObj form, ASInt32 mode, ASPathName base = nullptr) {
    Opened out{9, 9, 9};
    ASFileSys fs = nullptr;
    ASPathName path = nullptr;
    PDDoc target = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                out.result = PDRefXObjectOpenTarget(form, mode, nullptr, base, &fs, &path, &target,
                                                    &out.index, &out.status);
              }),
              0u);
    EXPECT_EQ(out.result != 0, target != nullptr);
    EXPECT_EQ(out.result != 0, path != nullptr);
    if (target) {
      EXPECT_EQ(PDDocGetNumPages(target), 3);
      EXPECT_EQ(RaisedBy([&] { PDDocClose(target); }), 0u);
    }
    if (path) ASFileSysReleasePathName(fs, path);
    return out;
  }

  lark_testing::TempDir dir_;
  ASUns16 labelFlag_ = 0;
  std::vector<PDDoc> docs_;
  std::vector<ASPathName> paths_;
};

TEST_F(RefXObjectTest, TargetFileBesideTheDocument) {
  lark_testing::WriteFile(dir_ / "t.pdf", Target());
  if (lark_testing::HaveProgram("qpdf")) {
    std::string out;
    EXPECT_EQ(
        lark_testing::RunProcess({"qpdf", "--show-npages", (dir_ / "t.pdf").string()}, "", &out),
        0);
    EXPECT_EQ(out, "3\n");
  }
  struct Case {
    const char* what;
    std::string ref;
    ASInt32 mode;
    Opened want;
  };
  const std::vector<Case> cases = {
      {"mode 0", "/F (t.pdf) /Page 0", 0, {0, 0, -1}},
      {"no Ref", "", 1, {0, 0, -1}},
      {"F without Page", "/F (t.pdf)", 1, {0, 1, -1}},
      {"missing file", "/F (none.pdf) /Page 0", 1, {0, 2, -1}},
      {"Page a name", "/F (t.pdf) /Page /Foo", 1, {0, 3, -1}},
      {"Page out of range", "/F (t.pdf) /Page 5", 1, {0, 4, -1}},
      {"Page a label", "/F (t.pdf) /Page (ii)", 1, {1, 0, 1}},
      {"unknown label", "/F (t.pdf) /Page (x)", 1, {0, 4, -1}},
      {"other ID", "/F (t.pdf) /Page 0 /ID [<0102> <0305>]", 1, {0, 2, -1}},
      {"equal ID", "/F (t.pdf) /Page 2 /ID [<0102> <0304>]", 3, {1, 0, 2}},
      {"ID not two strings", "/F (t.pdf) /Page 0 /ID [<0102>]", 1, {0, 2, -1}},
  };
  std::vector<std::string> refs;
  for (const Case& c : cases) refs.push_back(c.ref);
  PDDoc host = OpenHost("host.pdf", Host(refs));
  ASSERT_NE(host, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Opened got = OpenTarget(Form(host, static_cast<int>(10 + i)), cases[i].mode);
    EXPECT_EQ(got.result, cases[i].want.result);
    EXPECT_EQ(got.status, cases[i].want.status);
    EXPECT_EQ(got.index, cases[i].want.index);
  }
}

TEST_F(RefXObjectTest, RelativeTargetElsewhereThroughBasePathOrCatalogBase) {
  std::filesystem::create_directory(dir_ / "sub");
  lark_testing::WriteFile(dir_ / "sub" / "u.pdf", Target());
  const std::string sub = (dir_ / "sub").string();  // no final "/"
  const std::string ref = "/F (u.pdf) /Page 1";

  PDDoc plain = OpenHost("plain.pdf", Host({ref}));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(OpenTarget(Form(plain, 10), 1).status, 2);
  const Opened viaBase = OpenTarget(Form(plain, 10), 1, Path(dir_ / "sub"));
  EXPECT_EQ(viaBase.result, 1);
  EXPECT_EQ(viaBase.index, 1);

  for (const char* key : {"RefBaseURI", "Base"}) {
    SCOPED_TRACE(key);
    PDDoc host = OpenHost(std::string(key) + ".pdf",
                          Host({ref}, std::string("/URI << /") + key + " (" + sub + ") >>"));
    ASSERT_NE(host, nullptr);
    const Opened got = OpenTarget(Form(host, 10), 1);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.index, 1);
  }
  // RefBaseURI wins over Base.
  PDDoc both =
      OpenHost("both.pdf", Host({ref}, "/URI << /RefBaseURI (" + sub + ") /Base (/nowhere) >>"));
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(OpenTarget(Form(both, 10), 1).result, 1);
}

}  // namespace
