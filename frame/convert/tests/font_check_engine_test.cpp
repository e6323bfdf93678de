// The font check over real font records and the font-engine stand-in: standard fonts the engine
// has by name, fonts it replaces, embedded fonts and Type 3 fonts, with the engine's answers read
// through the font model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "fonts/model/engine/engine_font_check.h"
#include "fonts/model/engine/engine_resolve.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/colour/colour_state.h"
#include "frame/convert/convert.h"
#include "frame/core/core_globals.h"
#include "frame/fontengine/kv_thread.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "platform/kernova/kernova.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"

namespace {

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

Tessel_NT_MT::TesselDataStoreImpl* StoreOf(TesselContainer container) {
  auto* object = static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(
      TesselContainerGetInstance(container, TesselSizedDataStoreInterfaceName().Atom()));
  return dynamic_cast<Tessel_NT_MT::TesselDataStoreImpl*>(object);
}
// The data-store procedures the imaging layer serves in the library.
TesselErr ServedGetBlock(TesselContainer container, uint32_t index, const void** data,
                         uint32_t* size) {
  *data = nullptr;
  *size = 0;
  if (auto* store = StoreOf(container)) store->GetBlock(index, data, size);
  return nullptr;
}
TesselErr ServedGetSize(TesselContainer container, uint64_t* size) {
  auto* store = StoreOf(container);
  *size = store ? store->GetSize() : 0;
  return nullptr;
}

TesselGetProcFn g_getProc = nullptr;

class FontCheckEngineTest : public CosTest {
 protected:
  static void SetUpTestSuite() {
    setenv("LARK_FONT_DIRS",
           "/usr/share/fonts/type1/urw-base35:/usr/share/fonts/opentype/urw-base35:"
           "/usr/share/fonts/truetype/dejavu",
           1);
    TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&ServedGetBlock),
                                  reinterpret_cast<void*>(&ServedGetSize));
    g_getProc =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    if (g_getProc && !(KernovaStart(g_getProc, 240, 0, 0) && TesselBindStart(g_getProc)))
      g_getProc = nullptr;
  }

  void SetUp() override {
    CosTest::SetUp();
    ASSERT_NE(g_getProc, nullptr);
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
                ThreadFontEngineRecCreate(g_getProc, CKVFontSet());
                FontThreadInit();
              }),
              0u);
  }
  void TearDown() override {
    if (doc_) RaisedBy([&] { PDDocClose(doc_); });
    doc_ = nullptr;
    file_ = {};
    RaisedBy([] {
      FontThreadTerminate();
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    TesselErrorRelease(TesselTakePendingError());
    CosTest::TearDown();
  }

  // Opens a document whose objects 10, 11, ... are the given bodies; "stream:<dict>|<path>" makes
  // a stream of the file's bytes, "stream:<dict>|=<data>" one of the data.
  void Open(const std::vector<std::string>& bodies) {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::string& body = bodies[i];
      const int number = static_cast<int>(10 + i);
      if (body.rfind("stream:", 0) == 0) {
        const size_t bar = body.find('|');
        const std::string tail = body.substr(bar + 1);
        const std::string data = tail[0] == '=' ? tail.substr(1) : lark_testing::ReadFile(tail);
        ASSERT_FALSE(data.empty());
        w.Stream(number, body.substr(7, bar - 7), data);
      } else {
        w.Object(number, body);
      }
    }
    w.Finish();
    file_ = CosTestFile(w.text);
    ASSERT_EQ(RaisedBy([&] {
                doc_ = PDDocOpenFromASFile(ASFileClassesGetHandle(file_), nullptr, nullptr, 1);
              }),
              0u);
  }
  PDFont Font(int number) {
    PDFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                DocResourcesRec* resources = PDDocGetResourcesRec(doc_);
                CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number);
                font = DocResourcesRecGetFont(resources,
                                              PDFontAcquireFromCosObj(resources, dict, nullptr));
              }),
              0u);
    return font;
  }
  // The print client's check of the font: its result, or the error it raised.
  ASErrorCode Check(PDFont font, bool missingAreErrors, ASBool* result) {
    SorvexPrintHostBlock host{};
    host.missingFontsAreErrors = missingAreErrors;
    PDPrintParams params{};
    PDPrintClient client{};
    client.params = &params;
    client.clientData = &host;
    *result = 9;
    return RaisedBy([&] { *result = ConvertFontCheck(font, &client); });
  }

  PDDoc doc_ = nullptr;
  ASFileClasses::File file_;
};

std::string EngineName(PDFont font, ASInt32 size = 256) {
  std::vector<char> buffer(static_cast<size_t>(size), 'x');
  PDFontGetEngineName(font, buffer.data(), size);
  return buffer.data();
}

// The engine flag and the engine name of the font; the code raised, 0 when none.
ASErrorCode EngineAnswers(PDFont font, ASUns32* flag, std::string* name) {
  return RaisedBy([&] {
    *flag = PDFontHasEngineFlag(font);
    *name = EngineName(font);
  });
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string kMetrics =
    "/FirstChar 65 /LastChar 67 /Widths [684 686 698] /FontDescriptor 11 0 R";

TEST_F(FontCheckEngineTest, FontsTheEngineHasReplacesOrBuildsFromTheirProgram) {
  const std::string program = lark_testing::ReadFile(kDejaVu);
  ASSERT_FALSE(program.empty());
  Open({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /FontDescriptor /FontName /Frutiger-Bold /Flags 262176 /FontBBox [-100 -200 "
        "1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 140 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Frutiger-Bold " + kMetrics + " >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold " + kMetrics + " >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 /LastChar 67 "
        "/Widths [684 686 698] /FontDescriptor 15 0 R >>",
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 "
        "1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 16 "
        "0 R >>",
        "stream:/Length1 " + std::to_string(program.size()) + "|" + kDejaVu,
        "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
        "/DescendantFonts [18 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 19 0 R /DW 1000 >>",
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 "
        "1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 >>"});
  const struct {
    int object;
    ASUns32 flag;      // of PDFontHasEngineFlag
    const char* name;  // the engine name, or its tail after a subset tag
    ASBool result;     // of the check without the missing-font error
    bool missing;      // the check raises the missing-font error when asked to
  } cases[] = {
      // The engine has the standard font under its own name: nothing is replaced.
      {10, 0, "", 0, false},
      // No such font: a substitute made from the descriptor stands in under a tagged name.
      {12, 0x40000, "+Frutiger-Bold", 1, true},
      // A standard-font alias: the engine shows another font.
      {13, 0, "Helvetica-Bold", 1, true},
      // Embedded: the check answers before asking the engine anything.
      {14, 0, "", 1, false},
      // A Type 0 font whose descendant the engine has by name.
      {17, 0, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    PDFont font = Font(c.object);
    ASSERT_TRUE(font);
    ASBool result = 9;
    EXPECT_EQ(Check(font, false, &result), 0u);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Check(font, true, &result), c.missing ? 0x20030032u : 0u);
    ASUns32 flag = 9;
    std::string name = "?";
    ASSERT_EQ(EngineAnswers(font, &flag, &name), 0u);
    EXPECT_EQ(flag, c.flag);
    if (c.name[0] == '+') {
      EXPECT_EQ(name.size(), 7 + std::strlen(c.name + 1)) << name;
      EXPECT_TRUE(EndsWith(name, c.name)) << name;
    } else if (c.object != 14) {
      EXPECT_EQ(name, c.name);
    }
  }
  // The first missing font is reported on the document, once, under its PDF name.
  ASSERT_EQ(doc_->warningCount, 1);
  EXPECT_EQ(doc_->warnings[0].code, 0x20030032u);
  char* text = reinterpret_cast<char*>(ASTextGetUnicodeCopy(doc_->warnings[0].text, kUTF8));
  EXPECT_STREQ(text, "Frutiger-Bold");
  ASFree(text);
  PDFont arial = Font(13);
  // Names are cut to the buffer and terminated.
  EXPECT_EQ(EngineName(arial, 5), "Helv");
  EXPECT_EQ(EngineName(arial, 1), "");
}

// The program with its OS/2 fsType replaced.
std::string WithFsType(std::string program, uint16_t fsType) {
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(program[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(program[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(program[at + 2])) << 8 |
           static_cast<uint8_t>(program[at + 3]);
  };
  const uint32_t tables = word(4) >> 16;
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t entry = 12 + 16 * i;
    if (program.compare(entry, 4, "OS/2") != 0) continue;
    const size_t at = word(entry + 8) + 8;
    program[at] = static_cast<char>(fsType >> 8);
    program[at + 1] = static_cast<char>(fsType & 0xFF);
  }
  return program;
}

// The engine's permissions as the check reads them: bit 2 (value 4) embedding, bit 3 (value 8)
// subsetting, bit 1 (value 2) outlines, from the program's fsType; an embedded font is available
// to the job whatever they say.
TEST_F(FontCheckEngineTest, PermissionsFollowTheProgramsLicence) {
  const std::string program = lark_testing::ReadFile(kDejaVu);
  ASSERT_FALSE(program.empty());
  const struct {
    uint16_t fsType;
    ASUns32 permissions;
  } cases[] = {
      {0x0000, 2 | 4 | 8},       // installable
      {0x0002, 2 | 8},           // restricted licence: no embedding
      {0x0004, 2 | 4 | 8},       // preview and print
      {0x0008 | 0x0100, 2 | 4},  // editable, no subsetting
      {0x0002 | 0x0200, 8},      // bitmaps only and restricted
  };
  lark_testing::TempDir dir;
  std::vector<std::string> bodies;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = (dir / ("font" + std::to_string(i) + ".ttf")).string();
    lark_testing::WriteFile(path, WithFsType(program, cases[i].fsType));
    const int descriptor = static_cast<int>(10 + bodies.size() + 1);
    bodies.push_back(
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 "
        "/LastChar 67 /Widths [684 686 698] /FontDescriptor " +
        std::to_string(descriptor) + " 0 R >>");
    bodies.push_back(
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 "
        "-463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 "
        "/StemV 80 /FontFile2 " +
        std::to_string(descriptor + 1) + " 0 R >>");
    bodies.push_back("stream:/Length1 " + std::to_string(program.size()) + "|" + path);
  }
  Open(bodies);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fsType);
    PDFont font = Font(static_cast<int>(10 + 3 * i));
    ASSERT_TRUE(font);
    KVObject engineFont = nullptr;
    ASSERT_EQ(RaisedBy([&] { engineFont = PDFontGetEngineFontObject(font); }), 0u);
    ASSERT_NE(engineFont, nullptr);
    EXPECT_EQ(KVFontDictGetFontType(engineFont), 1);
    EXPECT_EQ(KVFontDictGetEmbeddingPermissions(engineFont), cases[i].permissions);
    ASBool result = 9;
    EXPECT_EQ(Check(font, true, &result), 0u);
    EXPECT_EQ(result, 1);
  }
  EXPECT_EQ(PDFontGetEngineFontObject(nullptr), nullptr);
  EXPECT_EQ(KVFontDictGetFontType(nullptr), 0);
  EXPECT_EQ(KVFontDictGetEmbeddingPermissions(nullptr), 0u);
}

TEST_F(FontCheckEngineTest, Type3FontsHaveNoEngineFont) {
  Open(
      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
       "0 0] /CharProcs << /a 11 0 R >> /Encoding << /Differences [65 /a] >> /FirstChar 65 "
       "/LastChar 65 /Widths [1000] >>",
       "stream:|=1000 0 d0"});
  PDFont font = Font(10);
  ASSERT_TRUE(font);
  ASUns32 flag = 9;
  std::string name = "?";
  ASSERT_EQ(EngineAnswers(font, &flag, &name), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(name, "");
  EXPECT_FALSE(PDFontHasEngineFont(font));
}

}  // namespace
