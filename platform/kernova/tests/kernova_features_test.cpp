// Layout features and translators of the engine: DejaVu Sans given "vert" and "vrt2" single
// substitutions by python3-fonttools' feature compiler (which also names the glyph ids), the
// features found and applied through a font instance, and glyphs translated back to the codes
// that give them.
#include "platform/kernova/kernova_features.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernova/tests/kernova_env.h"

namespace {

using namespace kernova_test;

uint32_t Tag(const char* t) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

struct Made {
  std::vector<uint8_t> bytes;
  std::map<std::string, int32_t> ids;  // glyph ids fontTools gives the names
};

// DejaVu Sans with "vert" (parenleft to parenright, then a second lookup parenright to
// braceright, so the two compose) and "vrt2" for the latn script only.
const Made& VerticalFont() {
  static const Made* made = [] {
    auto* m = new Made;
    const std::string out =
        (fs::temp_directory_path() / ("kernova-vert-" + std::to_string(getpid()) + ".ttf"))
            .string();
    const std::string script =
        "from fontTools.ttLib import TTFont\n"
        "from fontTools.feaLib.builder import addOpenTypeFeaturesFromString as add\n"
        "f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')\n"
        "add(f, '''languagesystem DFLT dflt; languagesystem latn dflt;\n"
        "lookup A { sub parenleft by parenright; } A;\n"
        "lookup B { sub parenright by braceright; } B;\n"
        "feature vert { script DFLT; lookup A; lookup B; } vert;\n"
        "feature vrt2 { script latn; sub [a b] by [c d]; } vrt2;''', tables=['GSUB'])\n"
        "f.save('" +
        out +
        "')\n"
        "for n in ['parenleft', 'parenright', 'braceright', 'a', 'b', 'c', 'd', 'A']:\n"
        "  print(n, f.getGlyphID(n))\n";
    std::string text;
    if (Run("/usr/bin/python3 -c \"" + script + "\" 2>/dev/null", &text)) {
      m->bytes = ReadFile(out);
      std::istringstream lines(text);
      std::string name;
      int32_t id;
      while (lines >> name >> id) m->ids[name] = id;
    }
    std::remove(out.c_str());
    return m;
  }();
  return *made;
}

class EngineFeatureTest : public EngineTest {
 protected:
  static CKVObjectRef FontOf(const std::vector<uint8_t>& bytes) {
    TesselContainer store = NewStore(bytes, 4096);
    CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
    ReleaseStore(store);
    return font;
  }
  static bool Has(KVObject font, uint32_t feature, uint32_t script) {
    uint8_t has = 9;
    EXPECT_EQ(
        Dict<KVFontDictHasFeatureProc>(KVFontDictSlot::HasFeature)(font, &has, feature, 0, script),
        nullptr);
    return has != 0;
  }
  // The glyphs after ApplyFeatures with one feature of the value.
  static std::vector<int32_t> Apply(KVObject font, const std::vector<int32_t>& glyphs,
                                    uint32_t feature, uint32_t script, int32_t value,
                                    uint8_t* applied) {
    KVObject instance = nullptr;
    const float matrix[6] = {1, 0, 0, 1, 0, 0};
    EXPECT_EQ(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(GetKVFontInstanceProcs(),
                                                              KVFontInstanceSlot::NewFontInstance)(
                  &instance, font, matrix, nullptr, nullptr),
              nullptr);
    CKVObjectRef held(instance, true);
    const size_t size = 12 * glyphs.size();
    auto* data = static_cast<uint8_t*>(std::calloc(size, 1));
    for (size_t i = 0; i < glyphs.size(); ++i) std::memcpy(data + 12 * i, &glyphs[i], 4);
    TesselProcs buffers = GetTesselSharedBuffProcs();
    TesselSharedBuff buffer = TesselSlot<TesselSharedBuffNewBufferV2Proc>(
        buffers, TesselSharedBuffSlot::NewBuffer)(size, data, &std::free, 0);
    KVFeatureList list{};
    list.count = 1;
    list.entries[0].value = value;
    list.entries[0].feature = feature;
    list.entries[0].script = script;
    EXPECT_EQ(TesselSlot<KVFontInstanceApplyFeaturesProcV2>(
                  GetKVFontInstanceProcs(), KVFontInstanceSlot::ApplyFeatures)(instance, buffer,
                                                                               &list, applied),
              nullptr);
    std::vector<int32_t> out(glyphs.size());
    for (size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], data + 12 * i, 4);
    TesselSlot<TesselSharedBuffReleaseProc>(buffers, TesselSharedBuffSlot::Release)(buffer);
    return out;
  }
};

TEST_F(EngineFeatureTest, FeaturesAreFoundByScriptAndApplied) {
  if (!HaveFontTools() || VerticalFont().bytes.empty()) GTEST_SKIP() << "no python3-fonttools";
  const Made& made = VerticalFont();
  CKVObjectRef font = FontOf(made.bytes);
  ASSERT_TRUE(font.IsSet());
  const struct {
    const char* feature;
    const char* script;
    bool has;
  } cases[] = {{"vert", "dflt", true},
               {"vert", "DFLT", true},
               {"vrt2", "latn", true},
               {"vrt2", "dflt", false},
               {"smcp", "dflt", false},
               // A script the font lacks falls back to one that has the feature.
               {"vrt2", "kana", true}};
  for (const auto& c : cases)
    EXPECT_EQ(Has(font.Get(), Tag(c.feature), Tag(c.script)), c.has)
        << c.feature << " " << c.script;
  // A Type 1 font has no GSUB table.
  CKVObjectRef type1 = FontOf(ReadFile(Fixture("NimbusSans-Regular.t1")));
  ASSERT_TRUE(type1.IsSet());
  EXPECT_FALSE(Has(type1.Get(), Tag("vert"), Tag("dflt")));

  auto id = [&](const char* name) { return made.ids.at(name); };
  ASSERT_EQ(id("parenleft"), 11);
  uint8_t applied = 0;
  // The two lookups compose; glyphs no lookup covers stay.
  EXPECT_EQ(Apply(font.Get(), {id("parenleft"), id("parenright"), id("A")}, Tag("vert"),
                  Tag("dflt"), 1, &applied),
            (std::vector<int32_t>{id("braceright"), id("braceright"), id("A")}));
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(Apply(font.Get(), {id("a"), id("b")}, Tag("vrt2"), Tag("latn"), 1, &applied),
            (std::vector<int32_t>{id("c"), id("d")}));
  // A feature asked with value 0, or missing, leaves the glyphs and says so.
  EXPECT_EQ(Apply(font.Get(), {11}, Tag("vert"), Tag("dflt"), 0, &applied),
            std::vector<int32_t>{11});
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(Apply(font.Get(), {11}, Tag("smcp"), Tag("dflt"), 1, &applied),
            std::vector<int32_t>{11});
  EXPECT_EQ(applied, 0);
}

TEST_F(EngineFeatureTest, TranslatorsGiveACodeOfEachEncodedGlyph) {
  CKVObjectRef font = FontOf(ReadFile(Fixture("DejaVuSans.ttf")));
  ASSERT_TRUE(font.IsSet());
  CKVObjectRef winAnsi(KVEncodingNewFromPreDefEncoding(2), true);
  CKVFontSet set = KVFontSetNew(1);
  CKVObjectRef identity(set.FindCMap("Identity-H"), true);
  ASSERT_TRUE(identity.IsSet());
  CKVObjectRef cmapEncoding(KVEncodingNewFromKVCMap(identity.Get()), true);
  TesselProcs procs = GetKVTranslatorProcs();
  auto make = [&](KVObject encoding) {
    KVObject out = nullptr;
    EXPECT_EQ(TesselSlot<KVTranslatorNewTranslatorProc>(procs, KVTranslatorSlot::NewTranslator)(
                  &out, font.Get(), encoding),
              nullptr);
    return CKVObjectRef(out, true);
  };
  auto translate = [&](KVObject translator, int32_t glyph, std::vector<uint8_t>* codes) {
    uint8_t done = 9, buffer[4] = {};
    int32_t length = -1;
    EXPECT_EQ(
        TesselSlot<KVTranslatorTranslateGlyphIDProc>(procs, KVTranslatorSlot::TranslateGlyphID)(
            translator, &done, glyph, buffer, sizeof buffer, &length, 0),
        nullptr);
    codes->assign(buffer, buffer + (length > 0 ? length : 0));
    return done != 0;
  };
  CKVObjectRef simple = make(winAnsi.Get());
  ASSERT_TRUE(simple.IsSet());
  // Each printable code's glyph translates to a code that gives the same glyph.
  for (uint32_t code = 0x20; code < 0x7F; ++code) {
    const int32_t glyph = GlyphOf(font.Get(), winAnsi.Get(), code);
    if (glyph <= 0) continue;
    std::vector<uint8_t> codes;
    ASSERT_TRUE(translate(simple.Get(), glyph, &codes)) << code;
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(GlyphOf(font.Get(), winAnsi.Get(), codes[0]), glyph) << code;
  }
  // A glyph no code reaches (DejaVu's last one) has none.
  std::vector<uint8_t> codes;
  EXPECT_FALSE(translate(simple.Get(), 6000, &codes));
  EXPECT_TRUE(codes.empty());
  // Under an Identity CMap a glyph's code is its id in two bytes.
  CKVObjectRef cid = make(cmapEncoding.Get());
  ASSERT_TRUE(translate(cid.Get(), 300, &codes));
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x01, 0x2C}));
  // Under the Unicode encoding a glyph gives its character in UTF-16BE: 'A' (fontTools' glyph 36).
  CKVObjectRef unicodeEncoding(KVEncodingNewFromPreDefEncoding(kKVEncodingUnicode), true);
  CKVObjectRef toUnicode = make(unicodeEncoding.Get());
  ASSERT_TRUE(translate(toUnicode.Get(), 36, &codes));
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x00, 0x41}));
  EXPECT_EQ(GlyphOf(font.Get(), unicodeEncoding.Get(), 0x41), 36);
  EXPECT_FALSE(translate(toUnicode.Get(), 0, &codes));
  // Handles of other kinds are refused.
  uint8_t done = 0;
  int32_t length = 0;
  uint8_t buffer[2];
  TesselErr error = TesselSlot<KVTranslatorTranslateGlyphIDProc>(
      procs, KVTranslatorSlot::TranslateGlyphID)(font.Get(), &done, 1, buffer, 2, &length, 0);
  EXPECT_NE(error, nullptr);
  TesselErrorRelease(error);
}

// Text into a code page's bytes, as Python's codecs give them; a character the page lacks or too
// little room translates nothing.
TEST_F(EngineFeatureTest, TranslatorsGiveTheCodePageBytesOfText) {
  CKVObjectRef font = FontOf(ReadFile(Fixture("DejaVuSans.ttf")));
  ASSERT_TRUE(font.IsSet());
  TesselProcs procs = GetKVTranslatorProcs();
  const struct {
    int32_t codePage;
    std::u16string text;
    int32_t room;
    bool done;
    std::vector<uint8_t> bytes;
  } cases[] = {{1252, u"A\u20AC", 8, true, {0x41, 0x80}},
               {1251, u"\u042F", 8, true, {0xDF}},
               {932, u"\u3042\u30A2", 8, true, {0x82, 0xA0, 0x83, 0x41}},
               {-10000, u"\u00E9", 8, true, {0x8E}},
               {1252, u"A\u042F", 8, false, {}},
               {932, u"\u3042\u30A2", 3, false, {}}};
  for (const auto& c : cases) {
    CKVObjectRef encoding(KVEncodingNewFromCodePage(c.codePage), true);
    ASSERT_TRUE(encoding.IsSet()) << c.codePage;
    KVObject out = nullptr;
    ASSERT_EQ(TesselSlot<KVTranslatorNewTranslatorProc>(procs, KVTranslatorSlot::NewTranslator)(
                  &out, font.Get(), encoding.Get()),
              nullptr);
    CKVObjectRef translator(out, true);
    uint8_t done = 9, buffer[8] = {};
    int32_t length = -1;
    ASSERT_EQ(TesselSlot<KVTranslatorTranslateEncodingProc>(
                  procs, KVTranslatorSlot::TranslateEncoding)(
                  translator.Get(), &done, reinterpret_cast<const uint16_t*>(c.text.data()),
                  static_cast<int32_t>(c.text.size()), buffer, c.room, &length),
              nullptr);
    EXPECT_EQ(done != 0, c.done) << c.codePage;
    if (c.done) EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), c.bytes) << c.codePage;
  }
}

}  // namespace
