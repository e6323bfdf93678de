// Metrics blocks written into FontDescriptors (read back through the cached metrics and, after a
// save, by qpdf), the FontMatrix of Type 3 fonts and the font's dictionary at their selectors.
#include <cstring>
#include <string>

#include "cos/cos_save.h"
#include "cos/cos_savers.h"
#include "fonts/model/tests/font_test_env.h"
#include "support/core/as_atoms.h"
#include "support/files/as_file_classes.h"
#include "support/files/as_files.h"
#include "testing/test_support.h"

namespace {

using FDMetricsTest = FontDocTest;

ASInt32 FDIntEntry(CosObj dict, const char* key) {
  return CosIntegerValue(CosDictGetByString(dict, key));
}

// The order pairs index by index with expected[] in
// EntriesAreSignExtendedAndTheCachedMetricsFollow, so an entry added or moved here must change
// there too.
const char* const kFDEntries[] = {"Ascent", "CapHeight", "Descent",      "Flags",
                                  "ItalicAngle", "StemV", "AvgWidth",   "Leading",
                                  "MaxWidth",    "MissingWidth", "StemH", "XHeight"};

// The saved document's font dictionary's descriptor, as qpdf reads it: whether it is indirect,
// then its entries in key order.
const char kDescriptorOfFont[] = R"(
import json, sys
objects = json.load(sys.stdin)['qpdf'][1]
font = next(o['value'] for o in objects.values()
            if isinstance(o.get('value'), dict) and o['value'].get('/Type') == '/Font')
d = font['/FontDescriptor']
ref = isinstance(d, str) and d.endswith(' R')
v = objects['obj:' + d]['value'] if ref else d
print('indirect' if ref else 'direct', ' '.join(k + '=' + str(v[k]) for k in sorted(v)))
)";

TEST_F(FDMetricsTest, AShortBlockIsRefusedAndANullBlockMakesADescriptorOfZeros) {
  ASSERT_TRUE(lark_testing::HaveProgram("qpdf")) << "qpdf is installed by scripts/deps.sh";
  PDDoc doc = Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  PDFontMetrics block{};
  block.ascent = 700;
  // The metrics take 52 bytes, so 51 is one byte short. The call must raise before it writes
  // anything: the dictionary still has no FontDescriptor afterwards.
  EXPECT_EQ(RaisedBy([&] { PDFontSetFDMetrics(font, &block, 51); }), 0x40000003u);
  EXPECT_FALSE(CosDictKnown(Obj(doc, 10), ASAtomFromString("FontDescriptor")));

  // A null block with the full size asks for zeros and is no error. The new descriptor must be an
  // indirect object, and PDFontAcquireFD must give that same object.
  ASSERT_EQ(RaisedBy([&] { PDFontSetFDMetrics(font, nullptr, 52); }), 0u);
  CosObj descriptor = CosDictGetByString(Obj(doc, 10), "FontDescriptor");
  ASSERT_EQ(CosObjGetType(descriptor), CosDict);
  EXPECT_TRUE(CosObjIsIndirect(descriptor));
  EXPECT_TRUE(CosObjEqual(PDFontAcquireFD(font), descriptor));

  // Saved by the object layer (the document save would also want the metadata toolkit).
  ASFileClasses::File out = CosTestFile("");
  ASFile file = ASFileClassesGetHandle(out);
  ASSERT_EQ(RaisedBy([&] { CosDocSaveToFile(PDDocGetCosDoc(doc), file, kCosSaveFull, nullptr); }),
            0u);
  // The end-of-file position gives the length of the save and sizes the string. The position then
  // goes back to 0 because the read has to start at the first byte.
  std::string bytes(ASFileGetEOF32(file), '\0');
  ASFileSetPos(file, 0);
  ASSERT_EQ(ASFileRead(file, bytes.data(), static_cast<ASInt32>(bytes.size())),
            static_cast<ASInt32>(bytes.size()));
  lark_testing::TempDir dir;
  const std::string path = (dir / "saved.pdf").string();
  lark_testing::WriteFile(path, bytes);
  std::string json, seen;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--json", "--json-key=qpdf", path}, "", &json), 0);
  ASSERT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c", kDescriptorOfFont}, json, &seen),
            0);
  // The text holds twelve zeros and the Type, so any further key in the descriptor would fail the
  // comparison. The newline at the end comes from Python's print.
  EXPECT_EQ(seen,
            "indirect /Ascent=0 /AvgWidth=0 /CapHeight=0 /Descent=0 /Flags=0 /ItalicAngle=0 "
            "/Leading=0 /MaxWidth=0 /MissingWidth=0 /StemH=0 /StemV=0 /Type=/FontDescriptor "
            "/XHeight=0\n");
}

TEST_F(FDMetricsTest, EntriesAreSignExtendedAndTheCachedMetricsFollow) {
  PDDoc doc = Open({"<< /Type /Font /Subtype /TrueType /BaseFont /Kept /FontDescriptor 11 0 R "
                    "/FirstChar 32 /LastChar 32 /Widths [500] >>",
                    "<< /Type /FontDescriptor /FontName /Kept /Flags 32 /FontBBox [0 -200 1000 "
                    "900] /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFamily (Kept) "
                    ">>"});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  PDFontMetrics before{};
  // Reading the metrics before the change lets them be cached, so the later read shows whether the
  // cache follows. It also supplies the fields that the block below leaves as they were.
  ASSERT_EQ(RaisedBy([&] { PDFontGetDefaultMetrics(font, &before, sizeof before); }), 0u);
  // A block of 60 bytes; the eight past the metrics are never read as metrics.
  unsigned char bytes[60];
  std::memset(bytes, 0x5A, sizeof bytes);
  PDFontMetrics block = before;
  block.flags = 0x40022;
  block.missingWidth = -1;
  block.stemV = 91, block.stemH = 42, block.capHeight = 650, block.xHeight = 450;
  block.ascent = 880, block.descent = -320, block.leading = 30, block.maxWidth = 1200;
  block.avgWidth = 520, block.italicAngle = -12;
  std::memcpy(bytes, &block, sizeof block);
  const unsigned char missingWidth[2] = {0xFF, 0xFF};
  // Pins missingWidth to two bytes at offset 20. FF FF read without its sign would be 65535, so
  // the -1 expected below proves the sign extension.
  ASSERT_EQ(std::memcmp(bytes + 20, missingWidth, 2), 0);
  ASSERT_EQ(RaisedBy([&] { PDFontSetFDMetrics(font, bytes, sizeof bytes); }), 0u);

  CosObj descriptor = Obj(doc, 11);
  // Values stand in the order of kFDEntries. The flags 0x40022 need more than 16 bits; cut to 16
  // they would come back as 0x22.
  const ASInt32 expected[] = {880, 650, -320, 0x40022, -12, 91, 520, 30, 1200, -1, 42, 450};
  for (size_t i = 0; i < std::size(kFDEntries); ++i)
    EXPECT_EQ(FDIntEntry(descriptor, kFDEntries[i]), expected[i]) << kFDEntries[i];
  // FontFamily is not among the entries written, so its survival shows that the existing
  // descriptor is updated in place and not replaced.
  EXPECT_EQ(CosObjGetType(CosDictGetByString(descriptor, "FontFamily")), CosString);
  PDFontMetrics after{};
  ASSERT_EQ(RaisedBy([&] { PDFontGetDefaultMetrics(font, &after, sizeof after); }), 0u);
  EXPECT_EQ(std::memcmp(&after, &block, sizeof after), 0);
}

TEST_F(FDMetricsTest, Type3FontsKeepTheirDictionaryAndGiveTheirMatrix) {
  const std::string t3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /CharProcs << >> "
      "/FirstChar 65 /LastChar 65 /Widths [500] /FontMatrix [0.5 0 0 0.5 0 0] >>";
  PDDoc doc = Open({t3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  ASSERT_TRUE(doc);
  PDFont type3 = AcquireOk(doc, 10);
  // The same null block and size succeed for a Type 1 font in the first test, so here it is the
  // font's type that causes the refusal.
  EXPECT_EQ(RaisedBy([&] { PDFontSetFDMetrics(type3, nullptr, 52); }), 0x40000003u);
  EXPECT_FALSE(CosDictKnown(Obj(doc, 10), ASAtomFromString("FontDescriptor")));
  // Each element starts at 1, a raw value the expected matrix does not hold, so an element left
  // unwritten is noticed even where 0 is due.
  ASFixedMatrix m{1, 1, 1, 1, 1, 1};
  ASSERT_EQ(RaisedBy([&] { PDFontGetType3Matrix(type3, &m); }), 0u);
  // ASFixed has 16 fraction bits, so 0.5 is 0.5 * 65536 = 32768, or 0x8000.
  const ASFixed half[6] = {0x8000, 0, 0, 0x8000, 0, 0};
  EXPECT_EQ(std::memcmp(&m, half, sizeof half), 0);
  PDFont type1 = AcquireOk(doc, 11);
  EXPECT_EQ(RaisedBy([&] { PDFontGetType3Matrix(type1, &m); }), 0x40000003u);
  EXPECT_TRUE(CosObjEqual(PDFontGetCosObj(type1), Obj(doc, 11)));
  EXPECT_EQ(PDFontModelEntry(133), ASFuncTableProcOf(&PDFontGetType3Matrix));
  EXPECT_EQ(PDFontModelEntry(134), ASFuncTableProcOf(&PDFontSetFDMetrics));
  EXPECT_EQ(PDFontModelEntry(135), ASFuncTableProcOf(&PDFontGetCosObj));
}

}  // namespace
