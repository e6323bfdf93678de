// Font programs written for PDF documents, read back by python3-fonttools: a TrueType subset keeps
// every glyph id, the outlines of the glyphs asked for (and of the components they use) and the
// new PostScript name; whole fonts go out as they are.
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

using Tessel_NT_MT::CKVFontDict;

// Collects what the engine writes.
class Collector : public Tessel_NT_MT::TesselClientSimpleStream {
 public:
  explicit Collector(std::string* out) : out_(out) {}
  Tessel_NT_MT::CTesselError Read(int32_t* outCount, void*, int32_t) override {
    if (outCount) *outCount = 0;
    return {};
  }
  Tessel_NT_MT::CTesselError Write(const void* buffer, int32_t count) override {
    out_->append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return {};
  }

 private:
  std::string* out_;
};

class ProgramsTest : public EngineTest {
 protected:
  void TearDown() override {
    set_ = CKVFontSet();
    EngineTest::TearDown();
  }
  CKVFontDict Font(const char* name) {
    set_ = KVFontSetNew(1);
    return set_.FindFontSimple(name, kKVAnyKind).font;
  }
  // The program StreamForPDF writes; the error it answered in *failed.
  static std::string Subset(const CKVFontDict& font, const std::vector<int32_t>& glyphs,
                            const char* name, bool* failed = nullptr) {
    std::string out;
    CTesselContainerRef stream;
    stream.Attach(TesselNewClientSimpleStream(new Collector(&out)), true);
    TesselErr error = Dict<KVFontDictStreamForPDFProc>(KVFontDictSlot::StreamForPDF)(
        font.Get(), stream.Get(), glyphs.data(), static_cast<int32_t>(glyphs.size()), name, 0,
        nullptr, 0);
    if (failed) *failed = error != nullptr;
    TesselErrorRelease(error);
    return out;
  }
  // python3-fonttools' reading of a program written to a file.
  static std::string FontTools(const std::string& program, const std::string& script) {
    const std::string file = FixtureFolder() + "/program.bin";
    std::ofstream(file, std::ios::binary) << program;
    const std::string py = FixtureFolder() + "/program.py";
    std::ofstream(py) << "import sys\nfrom fontTools.ttLib import TTFont\n" << script;
    std::string out;
    EXPECT_TRUE(kernova_test::Run("/usr/bin/python3 '" + py + "' '" + file + "' 2>&1", &out)) << out;
    return out;
  }
  CKVFontSet set_;
};

TEST_F(ProgramsTest, TrueTypeSubsetKeepsGlyphIdsAndTakesTheName) {
  if (!HaveFontTools()) GTEST_SKIP() << "python3-fonttools is missing";
  CKVFontDict font = Font("DejaVuSans");
  ASSERT_TRUE(font.IsSet());
  // 36 is 'A'; 'Aacute' (a composite over "A" and "Acute") brings its components along.
  const std::string program = Subset(font, {0, 36, 131}, "ABCDEF+DejaVuSans");
  ASSERT_FALSE(program.empty());
  const std::string script = R"PY(
from fontTools.pens.recordingPen import RecordingPen
sub = TTFont(sys.argv[1]); src = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')
order = sub.getGlyphOrder()
def rec(f, g):
    p = RecordingPen(); f.getGlyphSet()[g].draw(p); return p.value
kept = [g for g in order if sub['glyf'][g].numberOfContours != 0]
comps = sorted(sub['glyf'][order[131]].getComponentNames(sub['glyf']))
print(len(order), sub['name'].getDebugName(6))
print('same' if rec(sub, order[36]) == rec(src, order[36]) else 'changed')
print(' '.join(sorted(kept)), '|', ' '.join(comps))
print('checksum', sub['head'].checkSumAdjustment != 0)
)PY";
  std::string facts = FontTools(program, script);
  EXPECT_NE(facts.find("6253 ABCDEF+DejaVuSans\n"), std::string::npos) << facts;
  EXPECT_NE(facts.find("same\n"), std::string::npos) << facts;
  // .notdef, A, Aacute and Aacute's components; nothing else has an outline.
  EXPECT_NE(facts.find(".notdef A Aacute Acute | A Acute"), std::string::npos) << facts;
}

TEST_F(ProgramsTest, WholeFontsAndRefusals) {
  CKVFontDict dejavu = Font("DejaVuSans");
  ASSERT_TRUE(dejavu.IsSet());
  // StreamFont: the file as it is.
  std::string whole;
  {
    CTesselContainerRef stream;
    stream.Attach(TesselNewClientSimpleStream(new Collector(&whole)), true);
    TesselErr error =
        Dict<KVFontDictStreamFontProc>(KVFontDictSlot::StreamFont)(dejavu.Get(), stream.Get());
    EXPECT_EQ(error, nullptr);
    TesselErrorRelease(error);
  }
  const std::vector<uint8_t> file = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_EQ(whole, std::string(file.begin(), file.end()));

  // A CFF font goes whole as its CFF program; a Type 1 program has no PDF form here.
  const std::vector<uint8_t> otfBytes = ReadFile(Fixture("NimbusSans-Regular.otf"));
  const std::vector<uint8_t> t1Bytes = ReadFile(Fixture("NimbusSans-Regular.t1"));
  if (otfBytes.empty() || t1Bytes.empty()) GTEST_SKIP() << "fonts-urw-base35 is missing";
  bool failed = true;
  auto load = [](const std::vector<uint8_t>& bytes) {
    TesselContainer store = NewStore(bytes, 4096);
    CKVFontDict font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
    ReleaseStore(store);
    return font;
  };
  CKVFontDict otf = load(otfBytes);
  ASSERT_TRUE(otf.IsSet());
  const std::string cff = Subset(otf, {0, 34}, "ABCDEF+NimbusSans-Regular", &failed);
  EXPECT_FALSE(failed);
  ASSERT_GE(cff.size(), 4u);
  EXPECT_EQ(cff.substr(0, 2), std::string("\x01\x00", 2));  // a CFF header
  CKVFontDict t1 = load(t1Bytes);
  ASSERT_TRUE(t1.IsSet());
  EXPECT_TRUE(Subset(t1, {0, 34}, "ABCDEF+NimbusSans-Regular", &failed).empty());
  EXPECT_TRUE(failed);
  // Bad arguments: a negative count, glyphs missing.
  Subset(dejavu, {}, nullptr, &failed);
  EXPECT_FALSE(failed);
  std::string none;
  CTesselContainerRef stream;
  stream.Attach(TesselNewClientSimpleStream(new Collector(&none)), true);
  TesselErr error = Dict<KVFontDictStreamForPDFProc>(KVFontDictSlot::StreamForPDF)(
      dejavu.Get(), stream.Get(), nullptr, 3, nullptr, 0, nullptr, 0);
  EXPECT_NE(error, nullptr);
  TesselErrorRelease(error);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kernova_test
