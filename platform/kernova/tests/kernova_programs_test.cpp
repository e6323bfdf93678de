// Font programs written for PDF documents, read back by python3-fonttools: a TrueType subset keeps
// every glyph id, the outlines of the glyphs asked for (and of the components they use) and the
// new PostScript name; whole fonts go out as they are.
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

using Tessel_NT_MT::CKVFontDict;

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
                            const char* name, bool* failed = nullptr, uint8_t cidKeyed = 0) {
    std::string out;
    CTesselContainerRef stream;
    stream.Attach(TesselNewClientSimpleStream(new Collector(&out)), true);
    TesselErr error = Dict<KVFontDictStreamForPDFProc>(KVFontDictSlot::StreamForPDF)(
        font.Get(), stream.Get(), glyphs.data(), static_cast<int32_t>(glyphs.size()), name,
        cidKeyed, nullptr, 0);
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
  static CKVFontDict Load(const std::vector<uint8_t>& bytes) {
    TesselContainer store = NewStore(bytes, 4096);
    CKVFontDict font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
    ReleaseStore(store);
    return font;
  }
  CKVFontSet set_;
};

// What python3-fonttools reads from a bare CFF subset of NimbusSans-Regular.otf: the font name,
// whether it is CID-keyed, its glyph names, the glyphs with outlines, and per "name=source" pair
// of the argument whether the subset's outline equals the source glyph's (pen points).
const char kReadCFFSubset[] = R"PY(
from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import RecordingPen
src = TTFont(sys.argv[2])['CFF '].cff; src = src[src.fontNames[0]]
sub = CFFFontSet(); sub.decompile(open(sys.argv[1], 'rb'), None)
top = sub[sub.fontNames[0]]
def rec(t, g):
    p = RecordingPen(); t.CharStrings[g].draw(p); return p.value
print('name', sub.fontNames[0], 'cid' if hasattr(top, 'ROS') else 'names',
      '-'.join(str(x) for x in getattr(top, 'ROS', ())))
print('glyphs', len(top.charset), ' '.join(top.charset[:4]))
print('drawn', ' '.join(g for g in top.charset if rec(top, g)))
for pair in sys.argv[3].split():
    a, b = pair.split('=')
    print(a, 'same' if rec(top, a) == rec(src, b) and rec(top, a) else 'changed')
)PY";

TEST_F(ProgramsTest, CFFSubsetsKeepTheGlyphsAskedForUnderTheNewName) {
  if (!HaveFontTools()) GTEST_SKIP() << "python3-fonttools is missing";
  const std::vector<uint8_t> otfBytes = ReadFile(Fixture("NimbusSans-Regular.otf"));
  if (otfBytes.empty()) GTEST_SKIP() << "fonts-urw-base35 is missing";
  CKVFontDict otf = Load(otfBytes);
  ASSERT_TRUE(otf.IsSet());
  auto facts = [&](const std::string& program, const char* pairs) {
    const std::string file = FixtureFolder() + "/subset.cff";
    std::ofstream(file, std::ios::binary) << program;
    const std::string py = FixtureFolder() + "/subset.py";
    std::ofstream(py) << "import sys\nfrom fontTools.ttLib import TTFont\n" << kReadCFFSubset;
    std::string out;
    EXPECT_TRUE(kernova_test::Run("/usr/bin/python3 '" + py + "' '" + file + "' '" +
                                      Fixture("NimbusSans-Regular.otf") + "' '" + pairs + "' 2>&1",
                                  &out))
        << out;
    return out;
  };
  // Name-keyed, for a simple font: all 855 glyph ids stay, only A (34) and Aacute
  // (171, which calls local and global subroutines) keep outlines (.notdef has none).
  bool failed = true;
  const std::string named = Subset(otf, {34, 171}, "ABCDEF+NimbusSans-Regular", &failed);
  EXPECT_FALSE(failed);
  std::string out = facts(named, "A=A Aacute=Aacute");
  EXPECT_NE(out.find("name ABCDEF+NimbusSans-Regular names \n"), std::string::npos) << out;
  EXPECT_NE(out.find("glyphs 855 .notdef space exclam quotedbl\n"), std::string::npos) << out;
  EXPECT_NE(out.find("drawn A Aacute\n"), std::string::npos) << out;
  EXPECT_NE(out.find("A same\nAacute same\n"), std::string::npos) << out;
  // Subroutines no kept glyph calls are left out: far smaller than the whole program.
  EXPECT_LT(named.size() * 3, otfBytes.size()) << named.size();

  // CID-keyed, for a two-byte font: only the glyphs asked for, each under its glyph id as CID.
  const std::string cid = Subset(otf, {0, 34, 171}, "GHIJKL+NimbusSans-Regular", &failed, 1);
  EXPECT_FALSE(failed);
  out = facts(cid, "cid00034=A cid00171=Aacute");
  EXPECT_NE(out.find("name GHIJKL+NimbusSans-Regular cid Adobe-Identity-0\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("glyphs 3 .notdef cid00034 cid00171\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cid00034 same\ncid00171 same\n"), std::string::npos) << out;

  // That program as a bare CID-keyed font: its glyphs are asked for by CID (FreeType's index of
  // such a font), and the CIDs stay.
  CKVFontDict bare = Load(std::vector<uint8_t>(cid.begin(), cid.end()));
  ASSERT_TRUE(bare.IsSet());
  const std::string again = Subset(bare, {171, 500}, nullptr, &failed);
  EXPECT_FALSE(failed);
  out = facts(again, "cid00171=Aacute");
  EXPECT_NE(out.find("name GHIJKL+NimbusSans-Regular cid Adobe-Identity-0\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("glyphs 2 .notdef cid00171\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cid00171 same\n"), std::string::npos) << out;

  // That program inside an OpenType font (fontTools puts it there): FreeType and the callers take
  // such a font's glyphs by index, so its CIDs become the glyph ids under Adobe-Identity-0.
  const std::string cffFile = FixtureFolder() + "/cid-in.cff";
  const std::string otfFile = FixtureFolder() + "/cid.otf";
  std::ofstream(cffFile, std::ios::binary) << cid;
  std::string made;
  ASSERT_TRUE(kernova_test::Run(
      "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
      "from fontTools.cffLib import CFFFontSet\n"
      "f = TTFont('" + Fixture("NimbusSans-Regular.otf") + "'); c = CFFFontSet()\n"
      "c.decompile(open('" + cffFile + "', 'rb'), None); order = c[c.fontNames[0]].charset\n"
      "f['CFF '].cff = c; f.setGlyphOrder(order); f['maxp'].numGlyphs = len(order)\n"
      "f['hmtx'].metrics = {g: (600, 0) for g in order}\n"
      "for t in f['cmap'].tables: t.cmap = {0x41: order[1]}\n"
      "f['post'].formatType = 3.0\n"
      "for t in ('GSUB', 'GPOS', 'GDEF'):\n"
      "    if t in f: del f[t]\n"
      "f.save('" + otfFile + "'); print('ok')\" 2>&1",
      &made))
      << made;
  CKVFontDict wrapped = Load(ReadFile(otfFile));
  ASSERT_TRUE(wrapped.IsSet());
  const std::string byIndex = Subset(wrapped, {2}, "MNOPQR+Wrapped", &failed);
  EXPECT_FALSE(failed);
  out = facts(byIndex, "cid00002=Aacute");
  EXPECT_NE(out.find("name MNOPQR+Wrapped cid Adobe-Identity-0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("glyphs 2 .notdef cid00002\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cid00002 same\n"), std::string::npos) << out;

  // A program cut short is refused, not read past its end.
  CKVFontDict cut = Load(std::vector<uint8_t>(cid.begin(), cid.begin() + cid.size() / 2));
  if (cut.IsSet()) {
    EXPECT_TRUE(Subset(cut, {171}, "X", &failed).empty());
    EXPECT_TRUE(failed);
  }
}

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

  // A CFF font gives a CFF program.
  const std::vector<uint8_t> otfBytes = ReadFile(Fixture("NimbusSans-Regular.otf"));
  const std::vector<uint8_t> t1Bytes = ReadFile(Fixture("NimbusSans-Regular.t1"));
  if (otfBytes.empty() || t1Bytes.empty()) GTEST_SKIP() << "fonts-urw-base35 is missing";
  bool failed = true;
  auto load = Load;
  CKVFontDict otf = load(otfBytes);
  ASSERT_TRUE(otf.IsSet());
  const std::string cff = Subset(otf, {0, 34}, "ABCDEF+NimbusSans-Regular", &failed);
  EXPECT_FALSE(failed);
  ASSERT_GE(cff.size(), 4u);
  EXPECT_EQ(cff.substr(0, 2), std::string("\x01\x00", 2));  // a CFF header
  // A Type 1 program goes whole under the new name: only the clear-text FontName changes.
  CKVFontDict t1 = load(t1Bytes);
  ASSERT_TRUE(t1.IsSet());
  const std::string type1 = Subset(t1, {0, 34}, "ABCDEF+Nimbus", &failed);
  EXPECT_FALSE(failed);
  std::string expected(t1Bytes.begin(), t1Bytes.end());
  const std::string own = "/FontName /NimbusSans-Regular def";
  ASSERT_NE(expected.find(own), std::string::npos);
  expected.replace(expected.find(own), own.size(), "/FontName /ABCDEF+Nimbus def");
  EXPECT_TRUE(type1 == expected);
  // It has no CID-keyed form.
  EXPECT_TRUE(Subset(t1, {0, 34}, "ABCDEF+Nimbus", &failed, 1).empty());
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
