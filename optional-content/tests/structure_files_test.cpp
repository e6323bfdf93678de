// Tagged documents built with the structure layer and with page replacement, saved and read back
// by qpdf and pdfinfo. Marked-content containers are stand-ins behind the editing layer's table;
// the MCIDs the structure layer gives them are written into the content streams here, since the
// editing layer's content reader and writer come later.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_doc_save.h"
#include "document/pd_page_delete.h"
#include "document/pd_page_replace.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_structure.h"
#include "optional-content/tests/oc_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "test_support.h"

namespace {

using oc_test::A;

// Holds the property dictionary that the structure layer writes through kMarks and that MCID()
// reads afterwards. It starts null, so a mark has no MCID until it has been inserted under an
// element.
struct Mark {
  CosObj dict = CosNewNull();
};
// The cast result is a handle, not a real editing object: the callbacks in kMarks cast it back to
// Mark, so the Mark must still be alive whenever the layer may call them.
_t_PDEObject* AsObject(Mark* m) { return reinterpret_cast<_t_PDEObject*>(m); }

// The entries are positional: object type, read the dictionary, write the dictionary. The slots
// after these are null, so tests with this table must keep to operations that don't walk page
// content.
const PDSEditingProcs kMarks = {
    [](_t_PDEObject*) -> ASInt16 { return kPDSEditContainer; },
    [](_t_PDEObject* o, CosObj* dict, ASBool*) -> ASBool {
      *dict = reinterpret_cast<Mark*>(o)->dict;
      // A null dictionary is still copied out, but the false result tells the layer that the
      // container has no property list yet.
      return CosObjGetType(*dict) == CosDict;
    },
    [](_t_PDEObject* o, CosDoc, CosObj dict, ASBool) { reinterpret_cast<Mark*>(o)->dict = dict; },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

// The length counts just the data bytes, not the newline added before endstream: "abc" gives
// /Length 3.
std::string Stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The props argument carries the operator too. "BMC" gives "/P BMC BT ...", while the result of
// MCID() gives "/P << /MCID 0 >> BDC BT ...". The text goes into a PDF literal string unescaped,
// so it must hold no backslash or unbalanced parenthesis.
std::string Shown(const char* tag, const std::string& props, const char* text, int y) {
  return "/" + std::string(tag) + " " + props + " BT /F1 24 Tf 72 " + std::to_string(y) +
         " Td (" + text + ") Tj ET EMC\n";
}

class StructureFilesTest : public oc_test::OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    PDSSetEditingProcs(&kMarks);
  }
  // The table is set without naming a document, so it is cleared here to keep it from reaching
  // tests that run later.
  void TearDown() override {
    PDSSetEditingProcs(nullptr);
    OCTest::TearDown();
  }
  // Creation alone leaves the element without a type and outside the tree, so the caller still has
  // to insert it under the root or another element.
  CosObj NewElement(PDDoc doc, const char* type) {
    CosObj element = CosNewNull();
    PDSElementCreate(doc, &element);
    PDSElementSetType(element, A(type));
    return element;
  }
  // The page's content replaced by new bytes.
  void SetContents(CosObj page, const std::string& data) {
    CosDoc cos = CosObjGetDoc(page);
    ASIOStm source = ASIOMemRdStmNew(data.data(), static_cast<int32_t>(data.size()));
    const CosObj stream = CosNewStreamFromIOStm(cos, source, 0, 0, CosNewDict(cos, 0),
                                                CosNewNull(), static_cast<ASInt64>(data.size()), 0);
    // The old content stream is not edited; the page just points to the new one. The structure
    // tree isn't touched either, so the new bytes must use the MCIDs already given to this page.
    CosDictPut(page, A("Contents"), stream);
  }
  // Valid only after the mark has been inserted, since that is when the layer writes the MCID into
  // its dictionary. MCID 1 gives "<< /MCID 1 >> BDC", ready to pass to Shown as props.
  static std::string MCID(Mark& mark) {
    return "<< /MCID " + std::to_string(CosIntegerValue(CosDictGet(mark.dict, A("MCID")))) + " >> BDC";
  }
  std::filesystem::path Save(PDDoc doc, const std::string& name) {
    PDDocSaveParamsRec rec = Params(kPDSaveFull, Path(name));
    // A code of 0 means nothing was raised. The check is non-fatal, so the path is returned even
    // when the save failed.
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
    return File(name);
  }
  static void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
      const size_t found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << text;
      // The next search starts after this match, so the parts must appear in the given order and
      // without overlap, and a part listed twice needs two occurrences.
      at = found + part.size();
    }
  }
};

// The font's object number depends on its place in each file's list: 7 in the plain file, 20 in
// FivePages and 11 in TwoPages. The pages' /Resources must name the same number.
const char* const kPageObjects =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

TEST_F(StructureFilesTest, ElementsAndMarkedContentMakeATaggedFile) {
  ASSERT_TRUE(lark_testing::HaveProgram("qpdf"));
  ASSERT_TRUE(lark_testing::HaveProgram("pdfinfo"));
  // The text starts out in plain BMC marks without MCIDs, because no structure element owns it
  // yet.
  const std::string page1 = Shown("P", "BMC", "Hello", 700) + Shown("Span", "BMC", "World", 600);
  const std::string page2 = Shown("P", "BMC", "Again", 700);
  const std::string resources = " /Resources << /Font << /F1 7 0 R >> >> /MediaBox [0 0 612 792]";
  // Objects are numbered from 1 in list order: the pages are 3 and 4, their contents 5 and 6, and
  // the font 7. Inserting an entry shifts the references that follow.
  doc_ = OpenBytes("plain.pdf",
                   docsave_test::BuildPdf({
                       "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> >>",
                       "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                       "<< /Type /Page /Parent 2 0 R /Contents 5 0 R" + resources + " >>",
                       "<< /Type /Page /Parent 2 0 R /Contents 6 0 R" + resources + " >>",
                       Stream(page1), Stream(page2), kPageObjects}));
  ASSERT_TRUE(doc_);
  const CosObj p1 = Obj(3), p2 = Obj(4);
  Mark hello, world, again;
  CosObj root = CosNewNull(), document, p, span;
  ASSERT_EQ(RaisedBy([&] {
              PDDocCreateStructTreeRoot(doc_, &root);
              document = NewElement(doc_, "Document");
              p = NewElement(doc_, "P");
              span = NewElement(doc_, "Span");
              PDSTreeRootInsertKid(root, document, -1);
              PDSElementInsertKid(document, p, -1);
              // Index 0 inserts after kid 0, so Document's kids become [P Span]. With -1, Span
              // would come first and the order checked at the end would change.
              PDSElementInsertKid(document, span, 0);
              PDSElementInsertMCKid(p, p1, AsObject(&hello), -1);
              // MCIDs count up within a page: "Hello" took 0 on page 1, so "World" takes 1.
              PDSElementInsertMCKid(span, p1, AsObject(&world), -1);
              // P now owns content on two pages. Page 2 has its own numbering, so "Again" can have
              // MCID 0 there as "Hello" does on page 1.
              PDSElementInsertMCKid(p, p2, AsObject(&again), 0);
            }),
            0u);
  // The contents can be written only now, because the MCIDs didn't exist before the inserts above.
  SetContents(p1, Shown("P", MCID(hello), "Hello", 700) + Shown("Span", MCID(world), "World", 600));
  SetContents(p2, Shown("P", MCID(again), "Again", 700));

  // Page 1 is parent-tree key 0 with [P Span]; P's K is [0 MCR(page 2)].
  EXPECT_EQ(CosIntegerValue(CosDictGet(p1, A("StructParents"))), 0);
  // The position in this array is the MCID: slot 0 leads back to P and slot 1 to Span.
  const CosObj array = PDSParentTreeGet(root, 0);
  ASSERT_EQ(CosArrayLength(array), 2);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(array, 0), p));
  EXPECT_TRUE(CosObjEqual(CosArrayGet(array, 1), span));
  const CosObj k = CosDictGet(p, A("K"));
  ASSERT_EQ(CosArrayLength(k), 2);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(k, 0)), 0);
  // A bare integer in K refers to the element's own Pg, here page 1. Content on another page
  // therefore needs an MCR dictionary that names its page.
  const CosObj mcr = CosArrayGet(k, 1);
  EXPECT_EQ(CosNameValue(CosDictGet(mcr, A("Type"))), A("MCR"));
  EXPECT_TRUE(CosObjEqual(CosDictGet(mcr, A("Pg")), p2));
  // Document has no content of its own, so its first page comes from its kids, here P on page 1.
  CosObj firstPage = PDSElementGetFirstPage(document, nullptr, nullptr, nullptr);
  EXPECT_TRUE(CosObjEqual(firstPage, p1));

  const auto saved = Save(doc_, "tagged.pdf");
  std::string report;
  EXPECT_TRUE(QpdfCheck(saved, &report)) << report;
  const std::string tree = PdfInfo(saved, {"-struct-text"});
  // The order is that of the tree, not of the pages: "Again" from page 2 comes before "World" from
  // page 1, because both paragraphs' text belongs to P.
  ExpectInOrder(tree, {"Document", "P", "\"Hello\"", "\"Again\"", "Span", "\"World\""});
}

// Five tagged pages, "One" to "Five", each a P with MCID 0; a Link on page 4 is an OBJR kid.
std::string FivePages() {
  // Entry n of this list becomes object n + 1: 3 is the tree root, 4 Document, 5 to 9 the P
  // elements, 10 to 14 the pages, 15 to 19 their contents, 20 the font, 21 the annotation and 25
  // the Link element.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 3 0 R >>",
      "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /Count 5 >>",
      "<< /Type /StructTreeRoot /K 4 0 R /ParentTree << /Nums [0 [5 0 R] 1 [6 0 R] 2 [7 0 R]"
      " 3 [8 0 R] 4 [9 0 R] 5 25 0 R] >> /ParentTreeNextKey 6 >>",
      "<< /S /Document /P 3 0 R /K [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 25 0 R] >>"};
  const char* words[] = {"One", "Two", "Three", "Four", "Five"};
  for (int i = 0; i < 5; ++i)
    objects.push_back("<< /S /P /P 4 0 R /Pg " + std::to_string(10 + i) + " 0 R /K 0 >>");
  // For i = 3 this writes object 13, the page "Four", with contents 18 and parent-tree key 3, and
  // it is the one page that carries the annotation.
  for (int i = 0; i < 5; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(15 + i) + " 0 R /Resources << /Font << /F1 20 0 R >> >>" +
                      " /StructParents " + std::to_string(i) + (i == 3 ? " /Annots [21 0 R]" : "") +
                      " >>");
  for (int i = 0; i < 5; ++i) objects.push_back(Stream(Shown("P", "<< /MCID 0 >> BDC", words[i], 700)));
  objects.push_back(kPageObjects);  // 20
  // StructParent 5 leads to the parent-tree entry that names object 25 directly. A page's key
  // leads to an array instead, as a page can hold many MCIDs.
  objects.push_back(                // 21
      "<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Border [0 0 0] /StructParent 5"
      " /A << /S /URI /URI (http://example.invalid/) >> >>");
  // The three nulls fill numbers 22 to 24 so that the Link element lands on 25, the number that
  // Document's K and the parent tree use.
  objects.push_back("null");  // 22
  objects.push_back("null");  // 23
  objects.push_back("null");  // 24
  objects.push_back("<< /S /Link /P 4 0 R /K << /Type /OBJR /Obj 21 0 R /Pg 13 0 R >> >>");  // 25
  return docsave_test::BuildPdf(objects);
}

// Two tagged pages "Alpha" and "Beta" in the same shape.
std::string TwoPages() {
  // The pages use parent-tree keys 0 and 1, which the five-page file uses too. If they kept these
  // keys after being copied there, they would point at the elements of "One" and "Two".
  return docsave_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 3 0 R >>",
      "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 >>",
      "<< /Type /StructTreeRoot /K 4 0 R /ParentTree << /Nums [0 [5 0 R] 1 [6 0 R]] >>"
      " /ParentTreeNextKey 2 >>",
      "<< /S /Document /P 3 0 R /K [5 0 R 6 0 R] >>",
      "<< /S /P /P 4 0 R /Pg 7 0 R /K 0 >>",
      "<< /S /P /P 4 0 R /Pg 8 0 R /K 0 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R"
      " /Resources << /Font << /F1 11 0 R >> >> /StructParents 0 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R"
      " /Resources << /Font << /F1 11 0 R >> >> /StructParents 1 >>",
      Stream(Shown("P", "<< /MCID 0 >> BDC", "Alpha", 700)),
      Stream(Shown("P", "<< /MCID 0 >> BDC", "Beta", 700)),
      kPageObjects,
  });
}

TEST_F(StructureFilesTest, ReplacedPagesLeaveTheStructureTree) {
  ASSERT_TRUE(lark_testing::HaveProgram("qpdf"));
  ASSERT_TRUE(lark_testing::HaveProgram("pdfinfo"));
  PDDoc target = OpenBytes("five.pdf", FivePages());
  PDDoc source = OpenBytes("two.pdf", TwoPages());
  ASSERT_TRUE(target && source);
  doc_ = target;
  ASSERT_EQ(RaisedBy([&] {
              // Pages count from 0, so source pages 0 and 1 take the places of "Three" and "Four",
              // objects 12 and 13.
              PDDocReplacePages(target, 2, source, 0, 2, 0, nullptr, nullptr, nullptr, nullptr);
            }),
            0u);
  const CosObj three = Obj(7), four = Obj(8), link = Obj(25), annot = Obj(21);
  // The element objects stay in the file but lose their K and Pg, so nothing in them refers to a
  // page that is gone.
  EXPECT_FALSE(CosDictKnown(three, A("K")));
  EXPECT_FALSE(CosDictKnown(three, A("Pg")));
  EXPECT_FALSE(CosDictKnown(four, A("K")));
  EXPECT_FALSE(CosDictKnown(link, A("K")));
  // The annotation went with page "Four", so its own key is removed as well as the Link element's
  // kid.
  EXPECT_FALSE(CosDictKnown(annot, A("StructParent")));
  EXPECT_TRUE(CosDictKnown(Obj(6), A("K")));
  // The incoming pages arrive without keys, so they can't be mistaken for pages that the target's
  // tree describes.
  for (ASInt32 i : {2, 3})
    EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(target, i), A("StructParents"))) << i;
  EXPECT_TRUE(CosDictKnown(PDDocGetPageObjByNum(target, 4), A("StructParents")));
  CosObj root = CosNewNull();
  ASSERT_TRUE(PDDocGetStructTreeRoot(target, &root));
  // Keys 2 and 3 belonged to the replaced pages and key 5 to the annotation.
  for (ASInt32 key : {2, 3, 5}) EXPECT_TRUE(CosObjIsNull(PDSParentTreeGet(root, key))) << key;

  const auto saved = Save(target, "replaced.pdf");
  std::string report;
  EXPECT_TRUE(QpdfCheck(saved, &report)) << report;
  const std::string tree = PdfInfo(saved, {"-struct-text"});
  // Link is still listed, because the element stays in the tree even after its one kid is removed.
  ExpectInOrder(tree, {"Document", "\"One\"", "\"Two\"", "\"Five\"", "Link"});
  for (const char* gone : {"Three", "Four", "Alpha", "Beta"})
    EXPECT_EQ(tree.find(gone), std::string::npos) << gone << " in\n" << tree;
}

TEST_F(StructureFilesTest, DeletedPagesLeaveTheTreeEvenWhereItIsDamaged) {
  PDDoc doc = OpenBytes("five.pdf", FivePages());
  ASSERT_TRUE(doc);
  doc_ = doc;
  // An OBJR straight under the root (no element owns it) is damage the deletion steps over.
  CosObj root = CosNewNull();
  ASSERT_TRUE(PDDocGetStructTreeRoot(doc, &root));
  // The parent tree names Link as the annotation's owner, so this extra reference under Document
  // has no reverse link leading to it.
  CosArrayInsert(CosDictGet(Obj(4), A("K")), 0, Dict("<< /Type /OBJR /Obj 21 0 R /Pg 13 0 R >>"));
  CosDictPut(root, A("K"), Dict("[4 0 R << /Type /OBJR /Obj 21 0 R /Pg 13 0 R >>]"));
  // Page index 3 is "Four", whose content belongs to object 8 and whose annotation belongs to
  // object 25.
  ASSERT_EQ(RaisedBy([&] { PDDocDeletePages(doc, 3, 3, nullptr, nullptr); }), 0u);
  EXPECT_FALSE(CosDictKnown(Obj(8), A("K")));
  EXPECT_FALSE(CosDictKnown(Obj(25), A("K")));
  EXPECT_TRUE(CosObjIsNull(PDSParentTreeGet(root, 3)));
  // The neighbouring page "Three" keeps its element's content, so the damage didn't widen the
  // removal.
  EXPECT_TRUE(CosDictKnown(Obj(7), A("K")));
}

}  // namespace
