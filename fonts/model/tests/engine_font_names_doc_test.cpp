// Font names over font records: resource paths, Identity tests, scripts and slants.
#include <string>

#include "fonts/model/pd_font_names.h"
#include "fonts/model/tests/font_test_env.h"

namespace {

using FontNamesDocTest = FontDocTest;

// The encoding is given without its slash, and kid is the text of a reference such as "11 0 R",
// which becomes the single entry of the descendants array.
std::string Type0(const char* encoding, const char* kid) {
  return std::string("<< /Type /Font /Subtype /Type0 /BaseFont /Parent /Encoding /") + encoding +
         " /DescendantFonts [" + kid + "] >>";
}

// The embedded flag only picks the descriptor, object 13 or 12. The caller must therefore place
// the plain descriptor as the third body and the embedded one as the fourth, counting from object
// 10.
std::string Kid(const char* subtype, const char* ordering, int supplement, bool embedded) {
  return std::string("<< /Type /Font /Subtype /") + subtype + " /BaseFont /Kid " +
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (" + ordering + ") /Supplement " +
         std::to_string(supplement) + " >> /FontDescriptor " + (embedded ? "13" : "12") + " 0 R >>";
}

const char* const kPlainDesc =
    "<< /Type /FontDescriptor /FontName /Kid /Flags 4 /FontBBox [0 -200 1000 900] "
    "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>";
// Differs from the plain descriptor in the font file reference, which makes the font count as
// embedded, and in the italic angle, which the slant test reads.
const char* const kEmbeddedDesc =
    "<< /Type /FontDescriptor /FontName /Kid /Flags 4 /FontBBox [0 -200 1000 900] "
    "/ItalicAngle -12 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 14 0 R >>";

// An Identity CMap alone is not enough. A CIDFontType0 passes with it, but a CIDFontType2 also
// needs the Identity ordering or an embedded program: Japan1 passes when embedded and fails when
// not.
TEST_F(FontNamesDocTest, IdentityTestsFollowTheEncodingTheDescendantAndItsCollection) {
  const struct {
    const char* encoding;
    const char* subtype;
    const char* ordering;
    int supplement;
    bool embedded;
    // The second answer is narrower: of these rows only the one with ordering Identity and
    // supplement 0 gives true, and supplement 1 already turns it off.
    bool identity, noSupplement;
  } cases[] = {
      {"Identity-H", "CIDFontType0", "Japan1", 2, false, true, false},
      {"Identity-V", "CIDFontType2", "Identity", 0, false, true, true},
      {"Identity-H", "CIDFontType2", "Identity", 1, false, true, false},
      {"Identity-H", "CIDFontType2", "Japan1", 2, true, true, false},
      {"Identity-H", "CIDFontType2", "Japan1", 2, false, false, false},
      {"UniJIS-UCS2-H", "CIDFontType0", "Japan1", 2, false, false, false},
  };
  for (const auto& c : cases) {
    PDDoc doc =
        Open({Type0(c.encoding, "11 0 R"), Kid(c.subtype, c.ordering, c.supplement, c.embedded),
              kPlainDesc, kEmbeddedDesc, "stream:|data"});
    ASSERT_TRUE(doc);
    PDFont font = AcquireOk(doc, 10);
    ASSERT_TRUE(font) << c.encoding << " " << c.ordering;
    bool identity = false, noSupplement = false, hasScript = false;
    char path[128] = {};
    ASInt32 script = -1;
    EXPECT_EQ(RaisedBy([&] {
                identity = PDFontIsIdentityCID(font);
                noSupplement = PDFontIsIdentityCIDNoSupplement(font);
                // The Type 0 font is named Parent and its descendant Kid, so the expected path
                // shows that the name is taken from the descendant.
                PDFontGetResourcePath(font, path, nullptr);
                hasScript = PDFontGetScript(font->descendants[0], &script);
              }),
              0u)
        << c.encoding << " " << c.ordering;
    EXPECT_EQ(identity, c.identity) << c.encoding << " " << c.ordering;
    EXPECT_EQ(noSupplement, c.noSupplement) << c.ordering << " " << c.supplement;
    EXPECT_STREQ(path, "Resource/CIDFont/Kid");
    EXPECT_EQ(hasScript, std::string(c.ordering) == "Japan1");
  }
}

TEST_F(FontNamesDocTest, ResourcePathsStopAt128BytesAndSlantsComeFromTheDescriptor) {
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold "
            "/FontDescriptor 11 0 R >>",
            kEmbeddedDesc});
  ASSERT_TRUE(doc);
  PDFont font = AcquireOk(doc, 10);
  ASSERT_TRUE(font);
  // No size is passed along, so the buffer has to be 128 bytes. A long name is cut to fit: 6
  // characters of "fonts/", 121 of the name and the terminating null make 128.
  char path[128];
  PDFontGetResourcePath(font, path, nullptr);
  EXPECT_STREQ(path, "fonts/Arial,Bold");
  PDFontGetResourcePath(font, path, "Other");
  EXPECT_STREQ(path, "fonts/Other");
  const std::string longName(300, 'x');
  PDFontGetResourcePath(font, path, longName.c_str());
  EXPECT_EQ(std::string(path), "fonts/" + std::string(121, 'x'));
  // The sign of the angle is kept: -12 times 0.01898 gives about -0.2278.
  EXPECT_NEAR(PDFontGetSlant(font), -12 * 0.01898f, 1e-5);
  EXPECT_FALSE(PDFontIsIdentityCID(font));
}

}  // namespace
