// Editing-layer tests: the document model's thread (binder, XMP toolkit, object layer, core
// record, notifications) with the editing layer started; a type table of the test's own that
// counts destructions; documents made through the document model, closed before the layer ends.
#pragma once

#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "document/pd_doc_create.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "document/tests/docsave_env.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_object.h"
#include "editing/pde_services.h"
#include "test_support.h"

namespace editing_test {

constexpr ASErrorCode kWrongType = 0x40100002;

// Destructions of objects made with TestMethods, by address.
inline std::vector<void*> gDestroyed;

inline void TestDestroy(PDEObject object) {
  gDestroyed.push_back(object);
  PDEObjectFree(object);
}
// Zero-filled records large enough for any header the layer reads (elements included).
constexpr ASSize kTestObjectSize = 256;
// A type that has only the destroy method.
inline const PDETypeMethodTable kTestMethods = {.PDEMethodDestroy = TestDestroy};

// One page of a letter-size file as pdftoppm draws it at 72 dpi in gray: 612 x 792 bytes, rows
// from the top; empty, with the tool's report, when the drawing failed.
inline std::string RenderLetterPageGray(const std::filesystem::path& pdf, int page,
                                        std::string* report) {
  const std::string prefix = (pdf.parent_path() / ("page" + std::to_string(page))).string();
  const std::string number = std::to_string(page);
  if (lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", "-singlefile", "-f", number, "-l",
                                number, pdf.string(), prefix},
                               "", report) != 0)
    return {};
  const std::string pgm = lark_testing::ReadFile(prefix + ".pgm");
  const std::string header = "P5\n612 792\n255\n";
  if (pgm.size() != header.size() + 612 * 792 || pgm.compare(0, header.size(), header) != 0) {
    *report = "not a 612 x 792 gray page";
    return {};
  }
  return pgm.substr(header.size());
}

// A document of the document model over a bare catalog whose permission requests go to the
// procedure, made before any answer is cached. The caller takes the handler away and releases it.
struct AskingDoc {
  PDSecurityHandlerRec handler{};
  PDSecurityHandlerEntryRec entry{};
  PDDoc doc = nullptr;

  explicit AskingDoc(ASInt16 (*request)(PDDoc, ASInt32, ASInt32, void*)) {
    handler.size = sizeof handler;
    handler.requestPermission = request;
    entry.handler = &handler;
    EXPECT_EQ(RaisedBy([&] {
                CosDoc cos = CosDocNew(0);
                const CosObj root = CosNewDict(cos, 1);
                CosDictPut(root, ASAtomFromString("Type"),
                           CosNewName(cos, 0, ASAtomFromString("Catalog")));
                CosDocSetRoot(cos, root);
                doc = PDDocNewFromCosDoc(cos);
              }),
              0u);
    if (doc) PDDocSetSecurityHandlerEntry(doc, &entry);
  }
};

class EditingTest : public docsave_test::DocSaveTest {
 protected:
  void SetUp() override {
    DocSaveTest::SetUp();
    gDestroyed.clear();
    ASSERT_EQ(RaisedBy([] { PDEInit(); }), 0u);
  }
  void TearDown() override {
    CloseDocsAndEndLayer();
    DocSaveTest::TearDown();
  }
  // Documents close before the layer ends.
  void CloseDocsAndEndLayer() {
    for (PDDoc doc : created_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    created_.clear();
    for (PDDoc doc : open_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    open_.clear();
    EXPECT_EQ(RaisedBy([] { PDETerm(); }), 0u);
  }

  // A new empty document of the document model, closed at tear-down.
  PDDoc NewDoc() {
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocCreate(); }), 0u);
    if (doc) created_.push_back(doc);
    return doc;
  }
  void Close(PDDoc doc) {
    std::erase(created_, doc);
    std::erase(open_, doc);
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
  }
  // An object of the test type in the document (null: no document).
  static PDEObject Make(ASInt16 type, CosDoc doc = nullptr) {
    PDEObject object = nullptr;
    EXPECT_EQ(RaisedBy([&] { object = PDENewObject(type, kTestObjectSize, &kTestMethods, doc); }),
              0u);
    return object;
  }
  static CosDoc CosOf(PDDoc doc) { return PDDocGetCosDoc(doc); }
  // Whether the object is on the list of the document's record (null: the no-document list).
  static bool Listed(PDEObject object, CosDoc doc) {
    PDEObjectList* list = PDEObjectListOfCosDoc(doc);
    for (PDEObject o = list->first; o; o = o->next)
      if (o == object) return true;
    return false;
  }

  std::vector<PDDoc> created_;
};

}  // namespace editing_test
