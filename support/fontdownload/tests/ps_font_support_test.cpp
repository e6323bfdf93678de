// Font-download support: font map, base-font names, suffix, CJK classes and resource parsing.
#include "support/fontdownload/ps_font_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/core/tests/thread_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/text/as_progress.h"

namespace {

// Exercises the font support routines with fakes for what they depend on: a font model whose fonts
// are plain structs cast to PDFont, and a resource locator that knows one name. Two globals,
// gMetricsKey and gParsed, record what the fakes were handed. The accessor table is process-wide
// and the locator is set on the thread, so the tests that install them set them back to null at
// the end.
class FontSupportTest : public SupportThreadTest {};

TEST_F(FontSupportTest, FontMapKeepsTheLastRecordPerFont) {
  PSFontDownloadState state;
  int fontA = 0;
  int fontB = 0;
  int first = 0;
  int second = 0;
  // Reading first shows that a lookup does not create the map; only a set does.
  EXPECT_EQ(PSFontMapGet(&state, &fontA), nullptr);
  EXPECT_EQ(state.fontMap, nullptr);
  PSFontMapSet(&state, &fontA, &first);
  PSFontMapSet(&state, &fontA, &second);
  EXPECT_EQ(PSFontMapGet(&state, &fontA), &second);
  EXPECT_EQ(PSFontMapGet(&state, &fontB), nullptr);
  PSFontMapSet(&state, &fontB, &first);
  EXPECT_EQ(PSFontMapGet(&state, &fontB), &first);
  PSFontMapFree(&state);
  EXPECT_EQ(PSFontMapGet(&state, &fontA), nullptr);
}

TEST_F(FontSupportTest, BaseFontNames) {
  for (const char* name :
       {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Helvetica",
        "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold",
        "Times-Italic", "Times-BoldItalic", "Symbol"})
    EXPECT_TRUE(ASIsBaseFontName(name)) << name;
  // Near misses such as a bare family name, another case or a trailing space fail because the
  // whole text must match exactly.
  for (const char* name : {"ZapfDingbats", "Times", "courier", "Symbol ", ""})
    EXPECT_FALSE(ASIsBaseFontName(name)) << name;
  EXPECT_FALSE(ASIsBaseFontName(nullptr));
}

TEST_F(FontSupportTest, IdentityHSuffixOnlyWithACondition) {
  char buffer[32] = "MSung";
  PSFontAppendIdentityH(sizeof buffer, buffer, nullptr);
  EXPECT_STREQ(buffer, "MSung");
  const int yes = 1;
  PSFontAppendIdentityH(sizeof buffer, buffer, &yes);
  EXPECT_STREQ(buffer, "MSung-Identity-H");
  // Ten bytes hold nine characters and the terminator, so after the 5 of MSung only 4 of the
  // suffix's 11 characters fit.
  char small[10] = "MSung";
  PSFontAppendIdentityH(sizeof small, small, &yes);
  EXPECT_STREQ(small, "MSung-Ide");
}

TEST_F(FontSupportTest, CJKClassesFromClassificationBytes) {
  // The last two rows put telling values at the wrong index: in 9, 2, 8, 12, 15, 9 the 9 would
  // count at index 1 and the 15 at index 3, but they stand at 0, 4 and 5, so the class is 0.
  const struct {
    ASUns8 classes[6];
    ASInt32 expected;
  } cases[] = {
      {{0, 9, 0, 0, 0, 0}, 2}, {{0, 0, 0, 15, 0, 0}, 2},  {{8, 9, 0, 11, 0, 0}, 2},
      {{8, 0, 0, 0, 0, 0}, 1}, {{0, 1, 0, 0, 0, 0}, 1},   {{0, 0, 0, 11, 0, 0}, 1},
      {{0, 0, 0, 0, 0, 0}, 0}, {{9, 2, 8, 12, 15, 9}, 0}, {{1, 8, 1, 1, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    // The collection code can stay 1 throughout, as the classification reads only the bytes.
    PSFontCJKRecord record{1, {}};
    std::memcpy(record.classes, c.classes, sizeof record.classes);
    EXPECT_EQ(PSFontCJKClassify(record), c.expected)
        << int(c.classes[0]) << " " << int(c.classes[1]) << " " << int(c.classes[3]);
  }
  EXPECT_EQ(PSFontCollectionCode(ASAtomFromString("Adobe-Japan1")), 1);
  EXPECT_EQ(PSFontCollectionCode(ASAtomFromString("Adobe-Korea1")), 3);
  EXPECT_EQ(PSFontCollectionCode(ASAtomFromString("Adobe-GB1")), 25);
  EXPECT_EQ(PSFontCollectionCode(ASAtomFromString("Adobe-CNS1")), 2);
  EXPECT_EQ(PSFontCollectionCode(ASAtomFromString("Adobe-Japan2")), 0);
}

// A fake font model: a composite font whose descendant carries the metrics.
struct FakeFont {
  const char* collection;
  FakeFont* descendant;
  ASUns8 metrics[kPDFontMetricsSize];
};
FakeFont* Fake(PDFont font) { return reinterpret_cast<FakeFont*>(font); }
// An index other than 0 gives null, which FakeMetrics would then dereference, so the CJK test
// relies on descendant 0 being asked for.
PDFont FakeDescendant(PDFont font, ASInt32 index) {
  return index == 0 ? reinterpret_cast<PDFont>(Fake(font)->descendant) : nullptr;
}
ASAtom FakeOrdering(PDFont font) { return ASAtomFromString(Fake(font)->collection); }
std::string gMetricsKey;
void FakeMetrics(PDFont font, ASAtom key, void* buffer, ASInt32 size) {
  gMetricsKey = ASAtomGetString(key);
  std::memcpy(buffer, Fake(font)->metrics, static_cast<size_t>(size));
}
const PSFontModelProcs kFakeModel = {FakeDescendant, FakeOrdering, FakeMetrics};

TEST_F(FontSupportTest, FontTestsReadTheDescendantsMetrics) {
  // Until the font model installs its accessors, the tests that read them fail.
  EXPECT_EQ(RaisedBy([] { PSFontIsSansSerif(nullptr); }), 0x40000001u);
  // The table is checked before the font is used, so the null font never reaches an accessor.
  EXPECT_EQ(RaisedBy([] { PSFontCJKClass(nullptr); }), 0x40000001u);
  EXPECT_FALSE(PSFontModelInstalled());
  // A table lacking one accessor counts as not installed. It is a local whose address is stored,
  // so another must replace it before the test returns.
  const PSFontModelProcs partial = {FakeDescendant, FakeOrdering, nullptr};
  PSFontSetModelProcs(&partial);
  EXPECT_FALSE(PSFontModelInstalled());
  EXPECT_EQ(RaisedBy([] { PSFontIsSansSerif(nullptr); }), 0x40000001u);

  PSFontSetModelProcs(&kFakeModel);
  EXPECT_TRUE(PSFontModelInstalled());
  FakeFont descendant{"Adobe-Japan1", nullptr, {}};
  FakeFont composite{"Adobe-Japan1", &descendant, {}};
  descendant.metrics[42 + 1] = 9;
  EXPECT_EQ(PSFontCJKClass(reinterpret_cast<PDFont>(&composite)), 2);
  EXPECT_EQ(gMetricsKey, "Default");
  // Cleared first, since a 9 at index 1 would outrank the 8 set next.
  descendant.metrics[42 + 1] = 0;
  descendant.metrics[42 + 0] = 8;
  EXPECT_EQ(PSFontCJKClass(reinterpret_cast<PDFont>(&composite)), 1);
  descendant.metrics[42 + 0] = 0;
  composite.metrics[42 + 0] = 8;  // the composite's own metrics are not read
  EXPECT_EQ(PSFontCJKClass(reinterpret_cast<PDFont>(&composite)), 0);

  FakeFont font{"", nullptr, {}};
  EXPECT_TRUE(PSFontIsSansSerif(reinterpret_cast<PDFont>(&font)));
  font.metrics[0] = 0x2;
  EXPECT_FALSE(PSFontIsSansSerif(reinterpret_cast<PDFont>(&font)));
  // 0xFD is 1111 1101 in binary, every flag but 0x2, so the result shows that only this bit
  // decides.
  font.metrics[0] = 0xFD;
  EXPECT_TRUE(PSFontIsSansSerif(reinterpret_cast<PDFont>(&font)));
  PSFontSetModelProcs(nullptr);
  EXPECT_FALSE(PSFontModelInstalled());
}

const std::string kResource = "/CIDInit /ProcSet findresource";

// An unknown name returns null before either output is written; for the known one the stream also
// serves as the returned handle.
void* LocatorRead(const char* name, ASInt32, ASInt32, ASInt32* lengthOut, void*,
                  _t_ASStmRec** streamOut) {
  if (std::strcmp(name, "Known") != 0) return nullptr;
  *lengthOut = static_cast<ASInt32>(kResource.size());
  *streamOut = ASMemStmOpenRead(kResource.data(), *lengthOut);
  return *streamOut;
}
void LocatorDone(_t_ASStmRec* stream, void*, void*) { ASStmClose(stream); }
const ResourceLocatorProcs kLocator = {LocatorRead, LocatorDone, nullptr};

std::string gParsed;
// Returning the flag lets the expected 1 below show both that the parser's result is passed back
// and that the flag it received was 1.
ASInt32 Parse(const char* bytes, ASInt32 length, ASInt32 flag, PSResourceParser*) {
  gParsed.assign(bytes, static_cast<size_t>(length));
  return flag;
}
ASInt32 ParseAndRaise(const char*, ASInt32, ASInt32, PSResourceParser*) { ASRaise(0x40000003); }

TEST_F(FontSupportTest, NamedResourceGoesToTheParser) {
  ASSetThreadResourceLocator(&kLocator);
  PSResourceParser parser{Parse};
  EXPECT_EQ(PSFontParseNamedResource("Known", &parser), 1);
  EXPECT_EQ(gParsed, kResource);
  PSResourceParser raising{ParseAndRaise};
  EXPECT_EQ(PSFontParseNamedResource("Known", &raising), 0);  // caught; the bytes are freed
  EXPECT_EQ(PSFontParseNamedResource("Unknown", &parser), 0);
  ASSetThreadResourceLocator(nullptr);
}

}  // namespace
