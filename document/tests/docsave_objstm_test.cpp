/*
 * Checks which objects a full save packs into object streams under the structure-only and
 * all-categories modes, and how it copes with malformed or cyclic trees. Small tagged files with
 * fixed object numbers are opened and saved, and qpdf's cross-reference listing is turned into a
 * map from object number to containing stream. The assertions then name objects by number, so the
 * order of the object lists is part of the tests.
 */
#include <map>
#include <sstream>

#include "document/tests/docsave_env.h"

using namespace docsave_test;

namespace {

// A tagged one-page file with two outline items; `idValue` is the IDTree's value for (p1).
std::string TaggedPdf(const std::string& idValue = "6 0 R") {
  // Position gives the number, and the references inside rely on it: 5 is the structure root, 6
  // its element, 9 the outline root, 12 the font, 13 to 15 the structure's arrays and
  // marked-content reference. Inserting an object in the middle would break both the references
  // and the numbers in the tests; Info becomes 16.
  return BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /Outlines 9 0 R "
      "/MarkInfo << /Marked true >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources 4 0 R /StructParents 0 >>",
      "<< /Font << /F1 12 0 R >> >>",
      "<< /Type /StructTreeRoot /K 6 0 R /IDTree 7 0 R /ParentTree 8 0 R >>",
      "<< /Type /StructElem /S /P /P 5 0 R /Pg 3 0 R /K 13 0 R /ID (p1) >>",
      "<< /Names [(p1) " + idValue + "] >>",
      "<< /Nums [0 15 0 R] >>",
      "<< /Type /Outlines /First 10 0 R /Last 11 0 R /Count 2 >>",
      "<< /Title (a) /Parent 9 0 R /Next 11 0 R /Dest [3 0 R /Fit] >>",
      "<< /Title (b) /Parent 9 0 R /Prev 10 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "[0 14 0 R]",
      "<< /Type /MCR /Pg 3 0 R /MCID 1 >>",
      "[6 0 R]",
  });
}

// Object number -> the object stream holding it, 0 for an object stored uncompressed.
std::map<int, int> StreamsOf(const std::filesystem::path& file) {
  std::string text;
  EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--show-xref", file.string()}, "", &text), 0);
  std::map<int, int> result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    int number = 0, generation = 0, stream = 0;
    // The compressed form has to be tried first. sscanf counts conversions and not trailing text,
    // so the second pattern would also return 2 for "6/0: compressed; stream = 20" and record the
    // object as uncompressed.
    if (std::sscanf(line.c_str(), "%d/%d: compressed; stream = %d", &number, &generation,
                    &stream) == 3)
      result[number] = stream;
    else if (std::sscanf(line.c_str(), "%d/%d: uncompressed", &number, &generation) == 2)
      result[number] = 0;
  }
  return result;
}

}  // namespace

TEST_F(DocSaveTest, LogicalStructureModeCompressesOnlyTheStructure) {
  PDDoc doc = OpenBytes("tagged.pdf", TaggedPdf());
  ASSERT_NE(doc, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("structure.pdf"));
  rec.compressionFlags = kPDSaveObjStmsStructure;
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  std::string report;
  ASSERT_TRUE(QpdfCheck(File("structure.pdf"), &report)) << report;
  // Lookups below use at(), which throws for an object absent from the listing, so a dropped
  // object fails the test instead of passing as 0.
  const auto streams = StreamsOf(File("structure.pdf"));
  // Structure root, element, IDTree, ParentTree, K array, MCR and the ParentTree's array.
  for (int n : {5, 6, 7, 8, 13, 14, 15}) EXPECT_NE(streams.at(n), 0) << n;
  // Outline items, pages and fonts stay outside.
  for (int n : {2, 3, 9, 10, 11, 12}) EXPECT_EQ(streams.at(n), 0) << n;
  // This trailer key belongs to hybrid files: a classic table lists the plain objects and points
  // to a cross-reference stream for the compressed ones.
  EXPECT_NE(ReadBytes(File("structure.pdf")).find("/XRefStm"), std::string::npos);
}

TEST_F(DocSaveTest, AllCategoriesModeSortsEachKindIntoItsOwnStream) {
  PDDoc doc = OpenBytes("tagged.pdf", TaggedPdf());
  ASSERT_NE(doc, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("all.pdf"));
  rec.compressionFlags = kPDSaveObjStmsAll;
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  std::string report;
  ASSERT_TRUE(QpdfCheck(File("all.pdf"), &report)) << report;
  const auto streams = StreamsOf(File("all.pdf"));
  for (int n : {2, 3, 4, 5, 6, 9, 10, 11, 12}) EXPECT_NE(streams.at(n), 0) << n;
  // The stream numbers themselves are not fixed, so the grouping is checked by comparing them:
  // root with element, and one outline item with the other, must match, while structure, outline,
  // page and font must differ where compared.
  EXPECT_EQ(streams.at(6), streams.at(5));
  EXPECT_NE(streams.at(10), streams.at(6));
  EXPECT_EQ(streams.at(10), streams.at(11));
  EXPECT_NE(streams.at(3), streams.at(6));
  EXPECT_NE(streams.at(12), streams.at(3));
  EXPECT_EQ(Field(PdfInfo(File("all.pdf")), "Pages"), "1");
}

TEST_F(DocSaveTest, AStructureElementThatIsNoDictionaryFailsTheSave) {
  // The IDTree now maps (p1) to the integer 5 instead of a reference to the element. Nothing else
  // differs from the file that saves without error above.
  PDDoc doc = OpenBytes("tagged.pdf", TaggedPdf("5"));
  ASSERT_NE(doc, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("bad.pdf"));
  rec.compressionFlags = kPDSaveObjStmsAll;
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0x2001000Eu);
  // The failure must leave no partial target behind and must not alter the source.
  EXPECT_FALSE(std::filesystem::exists(File("bad.pdf")));
  EXPECT_EQ(ReadBytes(File("tagged.pdf")), TaggedPdf("5"));
}

// The outline loops as well: item 7 names itself as Next, so item 8 is reachable only through
// Last. A walk that did not remember visited objects would hang here rather than fail an
// assertion.
TEST_F(DocSaveTest, ACycleInTheStructureEndsTheWalk) {
  // The element's K refers back to the element itself.
  PDDoc doc = OpenBytes("cycle.pdf", BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 4 0 R /Outlines 6 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
      "<< /Type /StructTreeRoot /K 5 0 R >>",
      "<< /Type /StructElem /S /P /P 4 0 R /K [5 0 R] >>",
      "<< /Type /Outlines /First 7 0 R /Last 8 0 R >>",
      "<< /Title (a) /Parent 6 0 R /Next 7 0 R >>",
      "<< /Title (b) /Parent 6 0 R >>",
  }));
  ASSERT_NE(doc, nullptr);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("cycle-out.pdf"));
  rec.compressionFlags = kPDSaveObjStmsAll;
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  EXPECT_TRUE(QpdfCheck(File("cycle-out.pdf")));
}
