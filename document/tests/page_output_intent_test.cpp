// The output-intent profile over the colour-engine stand-in (Little CMS inside): an embedded
// destination profile, the output-condition table, and no engine at all.
#include <cstdio>
#include <fstream>

#include "document/pd_utils.h"
#include "document/tests/page_test_env.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/hueko/hueko_binding.h"
#include "platform/hueko/hueko.h"
#include "platform/tessel/tessel.h"

namespace {

using page_test::PageTest;

// Size from an ICC header's first four bytes.
uint32_t ProfileSize(const void* data) {
  // The size is stored with the high byte first: 00 00 0C 48 gives 3144. Widening each byte before
  // its shift keeps a high first byte out of the sign bit of an int.
  const auto* b = static_cast<const uint8_t*>(data);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// One page; the catalog's OutputIntents holds the given entries; object 5 is the profile stream.
std::string IntentFile(const std::string& intents, const std::string& profile) {
  // The entry at position i becomes object i + 1, so the references inside the strings depend on
  // this order. Object 4 is an intent that callers can name as 4 0 R, object 5 the profile.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /OutputIntents [" + intents + "] >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< /S /GTS_PDFA /OutputConditionIdentifier (ignored) >>",
      "<< /N 3 /Length " + std::to_string(profile.size()) + " >>\nstream\n" + profile +
          "\nendstream"};
  std::string pdf = "%PDF-1.6\n";
  std::string table;
  for (size_t i = 0; i < objects.size(); ++i) {
    char line[24];
    // The offset is taken before the object's text is appended, so it points at the object's first
    // byte. An entry is 20 bytes, as the xref format demands, and with the terminator it fits into
    // 24.
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", pdf.size());
    table += line;
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table has one entry more than there are objects, for the free object 0: five objects give
  // a size of 6.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n" + table;
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Builds on the page fixture and adds the engine and its binder. A test calls StartEngine before
// it opens documents, and tear-down stops the engine only if the start went through.
class OutputIntentTest : public PageTest {
 protected:
  void StartEngine(bool absent) {
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    // Drops what an earlier test left bound before choosing whether the engine is present; both
    // must come before HuekoStart. The start answers 1 even when the engine is absent.
    HuekoTestForgetEngine();
    HuekoTestSetAbsent(absent);
    ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    // A failed assertion returns from this function early, so the flag stays false and tear-down
    // skips stopping what was not fully started.
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      // Counts the profiles while the engine is still up. Tests therefore keep their profiles in
      // inner blocks, so that they are gone by now.
      EXPECT_EQ(HuekoTestLiveProfiles(), 0);
      HuekoStop();
      HuekoTestClearHooks();
      HuekoTestForgetEngine();
      StopBinderForTest();
      TesselTestClearHooks();
    }
    PageTest::TearDown();
  }
  PDDoc OpenIntents(const std::string& name, const std::string& intents) {
    const void* srgb = HuekoBuiltinSRGBData();
    // The built-in data comes as a bare pointer, so its length is read from the profile's own
    // header.
    const std::string profile(static_cast<const char*>(srgb), ProfileSize(srgb));
    // Binary mode keeps the bytes as they are; a changed line ending would shift the xref offsets
    // and damage the profile.
    std::ofstream(page_test::Folder() + name, std::ios::binary) << IntentFile(intents, profile);
    return Open(name);
  }
  // Asks the engine for the description as a string handle, copies up to 64 bytes of it and gives
  // the handle back. A failed query answers an empty text.
  static std::string Description(const CHuekoProfile& profile) {
    HuekoHandle string = 0;
    if (HuekoProc<Hueko_ProfileDescriptionProc2>(kHuekoProfileDescription)(profile.Get(),
                                                                           &string) != 0)
      return "";
    char text[64] = {};
    HuekoProc<Hueko_StringASCIIProc2>(kHuekoStringASCII)(string, text, sizeof text);
    HuekoProc<Hueko_UnReferenceStringProc2>(kHuekoUnReferenceString)(string);
    return text;
  }

  bool started_ = false;
};

TEST_F(OutputIntentTest, EmbeddedProfileComesFirstThenTheConditionTable) {
  StartEngine(false);
  // An intent of another kind is passed over; the embedded sRGB profile wins over the condition.
  PDDoc embedded = OpenIntents(
      "embedded.pdf",
      "<< /S /GTS_Other /OutputConditionIdentifier (CGATS TR 001) >> "
      "<< /S /GTS_PDFX /OutputConditionIdentifier (FOGRA27) /DestOutputProfile 5 0 R >> 4 0 R");
  ASSERT_NE(embedded, nullptr);
  {
    CHuekoProfile profile = PDDocGetOutputIntentProfile(embedded);
    ASSERT_NE(profile.Get(), 0u);
    // The condition in the same intent, FOGRA27, yields no profile further down, so this name can
    // only come from the embedded stream.
    EXPECT_EQ(Description(profile), "sRGB IEC61966-2.1");
  }
  CosObj value;
  // DestOutputProfile is in the second of the three intents, so the search goes beyond the first.
  // None of them has Info.
  EXPECT_TRUE(PDDocHasOutputIntentKey(embedded, ASAtomFromString("DestOutputProfile"), &value));
  EXPECT_FALSE(PDDocHasOutputIntentKey(embedded, ASAtomFromString("Info"), &value));

  PDDoc named = OpenIntents("named.pdf", "<< /S /GTS_PDFX /OutputConditionIdentifier (CGATS TR 001) >>");
  ASSERT_NE(named, nullptr);
  {
    CHuekoProfile profile = PDDocGetOutputIntentProfile(named);
    ASSERT_NE(profile.Get(), 0u);
    // Without an embedded profile, the condition is looked up in the table and leads to a profile
    // that the engine holds.
    EXPECT_EQ(Description(profile), "Coated Web Offset CMYK (SWOP) v2");
  }
  // A table row whose profile the engine does not hold, and a condition the table lacks.
  PDDoc missing = OpenIntents("missing.pdf", "<< /S /GTS_PDFX /OutputConditionIdentifier (FOGRA27) >>");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(PDDocGetOutputIntentProfile(missing).Get(), 0u);
  // CGATS is only the beginning of a known condition, CGATS TR 001; a partial match must not
  // count.
  PDDoc unknown = OpenIntents("unknown.pdf", "<< /S /GTS_PDFX /OutputConditionIdentifier (CGATS) >>");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(PDDocGetOutputIntentProfile(unknown).Get(), 0u);
  // A destination profile without a condition identifier is not used.
  PDDoc bare = OpenIntents("bare.pdf", "<< /S /GTS_PDFX /DestOutputProfile 5 0 R >>");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(PDDocGetOutputIntentProfile(bare).Get(), 0u);
}

// The document still opens without an engine. Both ways to a profile, the embedded stream and the
// condition table, end in an empty handle and not in an error.
TEST_F(OutputIntentTest, WithoutTheEngineTheProfileIsEmpty) {
  StartEngine(true);
  PDDoc doc = OpenIntents(
      "absent.pdf", "<< /S /GTS_PDFX /OutputConditionIdentifier (CGATS TR 001) /DestOutputProfile 5 0 R >>");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(PDDocGetOutputIntentProfile(doc).Get(), 0u);
  PDDoc named = OpenIntents("absent_named.pdf",
                            "<< /S /GTS_PDFX /OutputConditionIdentifier (CGATS TR 001) >>");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(PDDocGetOutputIntentProfile(named).Get(), 0u);
}

}  // namespace
