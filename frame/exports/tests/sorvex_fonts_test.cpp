// The font exports and the conversion's font check through libsorvex.so itself: a substitute
// name set by the host reaches the job, handles the library never gave out are refused, and with
// missing fonts as errors the check classifies an embedded TrueType font whose licence forbids
// embedding, a Type 0 font and a simple font the engine replaces.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frame/exports/sorvex.h"
#include "test_support.h"

namespace {

// /F1: DejaVu Sans embedded as TrueType with OS/2 fsType 2 (restricted-licence embedding);
// /F2: a Type 0 font over an Identity CID font nobody has; /F3: a Type 1 font nobody has.
const char kFixture[] = R"PY(import struct, sys
sys.path.insert(0, sys.argv[2])
import pdfgen, pdfgen_fonts
program = open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb").read()
tables = pdfgen_fonts.read_tables(program)
os2 = tables["OS/2"]
tables["OS/2"] = os2[:8] + struct.pack(">H", 2) + os2[10:]
program = pdfgen_fonts.build_sfnt(tables)
shared = [
    pdfgen.stream_object(b"/Length1 %d" % len(program), program),
    b"<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232]"
    b" /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 3 0 R >>",
    b"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 /LastChar 67"
    b" /Widths [684 686 698] /Encoding /WinAnsiEncoding /FontDescriptor 4 0 R >>",
    b"<< /Type /Font /Subtype /Type0 /BaseFont /NoSuchSans /Encoding /Identity-H"
    b" /DescendantFonts [8 0 R] >>",
    b"<< /Type /FontDescriptor /FontName /NoSuchSans /Flags 32 /FontBBox [0 -120 1000 880]"
    b" /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 740 /StemV 80 >>",
    b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NoSuchSans /CIDSystemInfo"
    b" << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R"
    b" /DW 600 >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Frutiger-Bold /FirstChar 65 /LastChar 67"
    b" /Widths [684 686 698] /FontDescriptor 10 0 R >>",
    b"<< /Type /FontDescriptor /FontName /Frutiger-Bold /Flags 262176 /FontBBox [-100 -200 1000"
    b" 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 140 >>",
]
fonts = sys.argv[3].split(",")
refs = {"F1": 5, "F2": 6, "F3": 9}
content, resources = b"", b""
for i, name in enumerate(fonts):
    shown = b"<00240025>" if name == "F2" else b"(ABC)"
    content += b"BT /%s 24 Tf 20 %d Td %s Tj ET\n" % (name.encode(), 150 - 40 * i, shown)
    resources += b"/%s %d 0 R " % (name.encode(), refs[name])
open(sys.argv[1], "wb").write(pdfgen.build_shared_pdf(shared, [{
    "width": 300, "height": 200, "content": content,
    "resources": b"<< /Font << " + resources + b">> >>"}]))
)PY";

class SorvexFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dlopen(SORVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
#define SORVEX_BIND(name) \
  name = reinterpret_cast<decltype(&Sorvex##name)>(dlsym(lib_, "Sorvex" #name))
    SORVEX_BIND(Initialize);
    SORVEX_BIND(Shutdown);
    SORVEX_BIND(OpenDocument);
    SORVEX_BIND(CloseDocument);
    SORVEX_BIND(EnumerateFonts);
    SORVEX_BIND(AliasFont);
    SORVEX_BIND(DefaultParams);
    ConvertJob = reinterpret_cast<decltype(&SorvexConvert)>(dlsym(lib_, "SorvexConvert"));
    SORVEX_BIND(GetErrorString);
#undef SORVEX_BIND
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    if (doc_) CloseDocument(doc_);
    Shutdown();
    dlclose(lib_);
  }

  // Opens a document showing text in the fixture's fonts of the list ("F1,F3") and collects the
  // handles the library gives out for them, by name.
  void Open(const std::string& fonts) {
    const std::string pdf = (dir_ / (fonts + ".pdf")).string();
    std::string out;
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", "-c", kFixture, pdf, LARK_SOURCE_DIR "/testing", fonts}, "", &out),
              0)
        << out;
    ASSERT_EQ(OpenDocument(nullptr, pdf.c_str(), nullptr, &doc_, nullptr), 0u);
    ASSERT_EQ(EnumerateFonts(doc_, 0, 0, &Collect, &handles_), 0u);
  }
  static SorvexBool Collect(const char* name, SorvexBool, SorvexFont font, void* data) {
    (*static_cast<std::map<std::string, SorvexFont>*>(data))[name] = font;
    return 1;
  }
  static int32_t Append(const void* bytes, int32_t count, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes),
                                            static_cast<size_t>(count));
    return count;
  }
  // Converts the open document at level 2, missing fonts as errors or not.
  SorvexError Convert(bool missingAreErrors, std::string* job) {
    SorvexConvertParams params = *DefaultParams();
    params.a.psLevel = 2;
    params.a.missingFontsAreErrors = missingAreErrors ? 1 : 0;
    job->clear();
    return ConvertJob(doc_, &Append, &params, nullptr, 612, 792, job);
  }
  std::string ErrorText(SorvexError code) {
    char text[256] = {};
    GetErrorString(code, text, sizeof text);
    return text;
  }

  void* lib_ = nullptr;
  decltype(&SorvexInitialize) Initialize = nullptr;
  decltype(&SorvexShutdown) Shutdown = nullptr;
  decltype(&SorvexOpenDocument) OpenDocument = nullptr;
  decltype(&SorvexCloseDocument) CloseDocument = nullptr;
  decltype(&SorvexEnumerateFonts) EnumerateFonts = nullptr;
  decltype(&SorvexAliasFont) AliasFont = nullptr;
  decltype(&SorvexDefaultParams) DefaultParams = nullptr;
  decltype(&SorvexConvert) ConvertJob = nullptr;
  decltype(&SorvexGetErrorString) GetErrorString = nullptr;
  lark_testing::TempDir dir_;
  SorvexDocHandle* doc_ = nullptr;
  std::map<std::string, SorvexFont> handles_;
};

TEST_F(SorvexFontsTest, AliasReachesTheJobAndForeignHandlesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Open("F3"));
  ASSERT_EQ(handles_.count("Frutiger-Bold"), 1u);
  const SorvexFont font = handles_["Frutiger-Bold"];
  // Handles the library never gave out are refused without being followed.
  EXPECT_EQ(AliasFont(reinterpret_cast<SorvexFont>(16), "Helvetica-Bold"), 0x40000003u);
  EXPECT_EQ(AliasFont(nullptr, "Helvetica-Bold"), 0x40000003u);

  std::string plain, aliased, cleared;
  ASSERT_EQ(Convert(false, &plain), 0u);
  EXPECT_EQ(AliasFont(font, "Helvetica-Bold"), 0u);
  ASSERT_EQ(Convert(false, &aliased), 0u);
  EXPECT_EQ(plain.find("Helvetica-Bold"), std::string::npos);
  EXPECT_NE(aliased.find("font Helvetica-Bold"), std::string::npos) << aliased.substr(0, 2000);
  // A null name clears the substitute again.
  EXPECT_EQ(AliasFont(font, nullptr), 0u);
  ASSERT_EQ(Convert(false, &cleared), 0u);
  EXPECT_EQ(cleared.find("Helvetica-Bold"), std::string::npos);
}

TEST_F(SorvexFontsTest, FontCheckClassifiesFontsWhenMissingFontsAreErrors) {
  // Embedded: available to the job whatever its licence says, so nothing is missing.
  ASSERT_NO_FATAL_FAILURE(Open("F1"));
  std::string job;
  EXPECT_EQ(Convert(true, &job), 0u);
  EXPECT_NE(job.find("DejaVuSans"), std::string::npos);
  CloseDocument(doc_);
  doc_ = nullptr;

  // A Type 0 font over an Identity CID font the engine serves under the font's own name: not
  // missing, with or without the switch.
  ASSERT_NO_FATAL_FAILURE(Open("F2"));
  EXPECT_EQ(Convert(false, &job), 0u);
  EXPECT_EQ(Convert(true, &job), 0u);
  CloseDocument(doc_);
  doc_ = nullptr;

  // A simple font the engine replaces by a substitute: missing when the host asks, and the job
  // ends with the missing-font error; without the switch the job goes on.
  ASSERT_NO_FATAL_FAILURE(Open("F3"));
  EXPECT_EQ(Convert(false, &job), 0u);
  EXPECT_EQ(Convert(true, &job), 0x20030032u);
  // The text names the font as the font model answers for it once substituted.
  EXPECT_EQ(ErrorText(0x40030032).rfind("Unable to find the font '", 0), 0u);
}

}  // namespace
