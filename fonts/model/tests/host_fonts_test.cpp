// Host fonts through GDI: temporary resources from an embedded TrueType program and their
// logical fonts, the face check, block reads of host font data, releases, and the attribute
// record of a host font. The TrueType side is the test's own.
#include <cstring>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "support/core/as_atoms.h"

namespace {

using engine_env::EngineDocTest;

// The TrueType side: names, weight and style flags as the test sets them, and host fonts made
// through GDI and selected into the thread's context.
struct FakeTrueType {
  // These statics are shared by the whole test program. SetUp puts weight, style and readResult
  // back to their defaults, but neither family nor a font still cached in font.
  static inline const char* family = "DejaVu Sans";
  static inline ASInt32 weight = 0;
  static inline ASUns32 style = 0;
  static inline ASInt32 readResult = 1;
  static inline HFONT font = nullptr;

  // Fills three slots of 31 bytes each. snprintf cuts a longer name to 30 characters and always
  // ends it with a zero.
  static ASInt32 ReadNames(const char*, char names[3][31], ASInt32* w, ASUns32* s) {
    std::snprintf(names[0], 31, "%s", family);
    std::snprintf(names[1], 31, "%s", "Book");
    std::snprintf(names[2], 31, "%s", family);
    *w = weight;
    *s = style;
    return readResult;
  }
  // Creates the GDI font at most once. Later calls select the cached handle whatever logical font
  // they pass, until Delete clears it. With create false and nothing cached, it selects nothing
  // and returns null.
  static void* Select(const KVLogFontA* logFont, ASBool create) {
    if (!font && create) {
      LOGFONTA lf;
      // Reads sizeof(LOGFONTA) bytes straight out of the KVLogFontA, so the two types must keep
      // the same layout.
      std::memcpy(&lf, logFont, sizeof lf);
      font = CreateFontIndirectA(&lf);
    }
    if (font) HostFontSelect(font);
    return font;
  }
  static void Delete(const KVLogFontA*) {
    if (!font) return;
    // The font leaves the device context before DeleteObject, because GDI objects must not be
    // deleted while selected. Clearing the pointer afterwards lets the next Select create a new
    // font.
    HostFontSelect(nullptr);
    DeleteObject(font);
    font = nullptr;
  }
  static const HostFontTrueTypeProcs* Procs() {
    // Static storage keeps the table valid for as long as it is installed. The five null entries
    // are procedures this fake does not supply.
    static const HostFontTrueTypeProcs procs = {ReadNames, Select,  Delete,  nullptr,
                                                nullptr,   nullptr, nullptr, nullptr};
    return &procs;
  }
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<ASUns8> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<ASUns8>(std::istreambuf_iterator<char>(in), {});
}

class HostFontsTest : public EngineDocTest {
 protected:
  void SetUp() override {
    EngineDocTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be tested again here.
    // TearDown makes the same test before undoing the steps below.
    if (IsSkipped()) return;
    InstallFile(engine_env::kDejaVu);
    temp_ = folder_ / "temp";
    std::filesystem::create_directories(temp_);
    ASFileSys fs = ASGetDefaultFileSys();
    ASSERT_EQ(RaisedBy([&] {
                // A name in the folder stands for the folder.
                const std::string inside = (temp_ / "x").string();
                ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"),
                                                          inside.c_str(), nullptr);
                ASSetTempFolder(fs, path);
                ASFileSysReleasePathName(fs, path);
              }),
              0u);
    FakeTrueType::weight = 0;
    FakeTrueType::style = 0;
    FakeTrueType::readResult = 1;
    HostFontSetTrueTypeProcs(FakeTrueType::Procs());
    ASSERT_EQ(RaisedBy([] { HostFontContextStart(); }), 0u);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      // Undoes SetUp in reverse: the context, the procedures, the temporary folder, then the base
      // class. The error codes are dropped so that a failure in one step does not stop the next.
      RaisedBy([] { HostFontContextEnd(); });
      HostFontSetTrueTypeProcs(nullptr);
      RaisedBy([] { ASSetTempFolder(ASGetDefaultFileSys(), nullptr); });
    }
    EngineDocTest::TearDown();
  }
  // A resource made from DejaVuSans.ttf written in blocks.
  void Load(HostFontResource* resource) {
    const std::vector<ASUns8> bytes = ReadAll(engine_env::kDejaVu);
    ASSERT_EQ(RaisedBy([&] { HostFontResourceBegin(resource); }), 0u);
    // The last block may be short: 10000 bytes would go as 4096, 4096 and 1808.
    for (size_t at = 0; at < bytes.size(); at += 4096) {
      const ASUns32 n = static_cast<ASUns32>(std::min<size_t>(4096, bytes.size() - at));
      ASSERT_TRUE(HostFontResourceWrite(resource, bytes.data() + at, n));
    }
    // An empty write with a null pointer must succeed and add nothing, which the dataSize check
    // below confirms.
    EXPECT_TRUE(HostFontResourceWrite(resource, nullptr, 0));
    HostFontResourceEnd(resource);
    EXPECT_EQ(resource->dataSize, bytes.size());
  }
  std::filesystem::path temp_;
};

TEST_F(HostFontsTest, ResourcesTakeTheNameTableWeightAndLeaveNoFileBehind) {
  // A reported weight of 650 is kept. Weight 0 falls back on the style: 800 with style 1, 400 with
  // style 0. 950 is not kept either, and with style 2 it gives 400 and italic.
  const struct {
    ASInt32 weight;
    ASUns32 style;
    ASInt32 logWeight;
    ASUns8 italic;
  } cases[] = {{0, 1, 800, 0}, {650, 1, 650, 0}, {0, 0, 400, 0}, {950, 2, 400, 1}};
  for (const auto& c : cases) {
    FakeTrueType::weight = c.weight;
    FakeTrueType::style = c.style;
    HostFontResource resource{};
    Load(&resource);
    // The paths are copied now because the files are looked up by name after the release.
    const std::string ttf = resource.trueTypePath, res = resource.resourcePath;
    EXPECT_EQ(std::filesystem::path(ttf).filename().string().substr(0, 3), "ZTR");
    EXPECT_EQ(std::filesystem::path(res).filename().string().substr(0, 3), "ZTS");
    EXPECT_EQ(std::filesystem::path(ttf).parent_path(), temp_);
    ASBool made = false;
    ASSERT_EQ(RaisedBy([&] { made = HostFontRegisterResource(&resource, 3); }), 0u);
    EXPECT_TRUE(made) << c.weight;
    EXPECT_EQ(resource.logFont.weight, c.logWeight) << c.weight << " " << c.style;
    EXPECT_EQ(resource.logFont.italic, c.italic);
    // In a GDI logical font a negative height asks for the character height, not the cell height.
    EXPECT_EQ(resource.logFont.height, -128);
    EXPECT_EQ(resource.logFont.width, 100);
    EXPECT_EQ(resource.logFont.outPrecision, 7);
    EXPECT_EQ(resource.logFont.clipPrecision, 128);
    EXPECT_STREQ(resource.logFont.faceName, "DejaVu Sans");
    // Compares the whole attribute value, so hidden must be the only attribute set.
    EXPECT_EQ(GetFileAttributesA(ttf.c_str()), kWin32FileAttributeHidden);
    EXPECT_EQ(GetFileAttributesA(res.c_str()), kWin32FileAttributeHidden);
    ASSERT_EQ(RaisedBy([&] { HostFontResourceRelease(&resource, 3); }), 0u);
    EXPECT_FALSE(std::filesystem::exists(ttf));
    EXPECT_FALSE(std::filesystem::exists(res));
  }
  // Looks at the folder instead of the known names, so any other file left by one of the cases
  // fails the test too.
  EXPECT_TRUE(std::filesystem::is_empty(temp_));
}

TEST_F(HostFontsTest, WithoutTheTrueTypeSideNoResourceIsMadeAndNoDataRead) {
  // Takes away the procedures SetUp installed. Writing the resource still succeeds, and only the
  // registration is refused.
  HostFontSetTrueTypeProcs(nullptr);
  HostFontResource resource{};
  Load(&resource);
  EXPECT_FALSE(HostFontRegisterResource(&resource, 3));
  ASUns8 block[512];
  // count goes in as the capacity of the block and comes back as the number of bytes delivered,
  // here 0.
  ASUns32 count = sizeof block, size = 0, position = 0;
  void* handle = nullptr;
  HostFontGetData(block, &count, &resource.logFont, &handle, &size, &position);
  EXPECT_EQ(count, 0u);
  // The release is needed after a refused registration as well, since Load has already written a
  // file.
  HostFontResourceRelease(&resource, 3);
  EXPECT_TRUE(std::filesystem::is_empty(temp_));
}

TEST_F(HostFontsTest, FacesGDIMapsToAnotherNameAreNotFound) {
  // GDI answers an unknown face name with some other installed font, so getting a font proves
  // nothing and the names must be compared. The last two cases differ only in the alternative
  // name, which turns the answer to true.
  const struct {
    const char* name;
    const char* alternative;
    bool found;
  } cases[] = {{"DejaVu Sans", nullptr, true},
               {"dejavu sans", nullptr, false},  // found without case, shown as "DejaVu Sans"
               {"No Such Face", "DejaVu Sans", true},
               {"No Such Face", nullptr, false}};
  for (const auto& c : cases) {
    KVLogFontA lf{};
    EXPECT_EQ(HostFontFaceExists(&lf, c.alternative, c.name), c.found) << c.name;
  }
}

TEST_F(HostFontsTest, BlocksOfHostFontDataReassembleTheFontFile) {
  KVLogFontA lf{};
  std::snprintf(lf.faceName, sizeof lf.faceName, "%s", "DejaVu Sans");
  const std::filesystem::path out = temp_ / "copy.ttf";
  {
    // The inner scope closes the stream, and so flushes it, before cmp reads the file.
    std::ofstream file(out, std::ios::binary);
    // These three carry the progress of the read from call to call, so they start at zero and live
    // outside the loop. A font of 1200 bytes read in full blocks would arrive as 512, 512 and 176
    // bytes, then a count of 0.
    ASUns32 size = 0, position = 0;
    void* handle = nullptr;
    for (;;) {
      ASUns8 block[512];
      // Set again on each round, because the call overwrites it with the bytes delivered.
      ASUns32 count = sizeof block;
      HostFontGetData(block, &count, &lf, &handle, &size, &position);
      if (count == 0) break;
      file.write(reinterpret_cast<const char*>(block), count);
    }
    EXPECT_EQ(size, std::filesystem::file_size(engine_env::kDejaVu));
    EXPECT_EQ(position, size);
    EXPECT_NE(handle, nullptr);
  }
  EXPECT_TRUE(engine_env::Run("cmp -s '" + out.string() + "' '" + engine_env::kDejaVu + "'"));
  // A font cached during the reads would outlive this test and be selected again by the next one.
  FakeTrueType::Delete(&lf);
  std::filesystem::remove(out);
}

TEST_F(HostFontsTest, AttributesFromTheLogicalFontOrTheEngine) {
  StartFontSet();
  CKVFontDict base = Find("DejaVuSans");
  ASSERT_TRUE(base.IsSet());
  // The upper four bits hold the GDI family: 0x10 roman, 0x20 swiss, 0x40 script, 0x50 decorative.
  // 0x00, no preference, gives -1, while 0x30, modern, leaves the field as the caller set it.
  const struct {
    ASUns8 pitchAndFamily;
    const char* generic;  // null: -1
  } cases[] = {{0x10, "serif"},   {0x20, "sans-serif"}, {0x40, "cursive"},
               {0x50, "fantasy"}, {0x00, nullptr},      {0x30, "unchanged"}};
  for (const auto& c : cases) {
    KVLogFontA lf{};
    lf.weight = 600;
    lf.italic = 1;
    lf.charSet = 128;
    lf.pitchAndFamily = c.pitchAndFamily;
    std::snprintf(lf.faceName, sizeof lf.faceName, "%s", "Face Name");
    KVObject made = nullptr;
    ASSERT_EQ(TesselSlot<KVFontValuesNewProc>(GetKVFontDictProcs(), KVFontDictSlot::FontValuesNew)(
                  &made),
              nullptr);
    CKVObjectRef values(made, true);
    KVFontValuesSetWinLOGFONT(values, &lf);
    // The copy carries this case's logical font, so the family expected below is "Face Name" and
    // not the name of the base font.
    CKVFontDict font(KVFontDictNewCopiedFont(base.Get(), values.Get()), true);
    ASSERT_TRUE(font.IsSet());
    HostFontAttributes attributes{};
    attributes.script = -1;
    // A marker value: it tells a field left alone from one that was written, which the 0x30 case
    // depends on.
    attributes.genericFamily = ASAtomFromString("unchanged");
    ASSERT_EQ(RaisedBy([&] { HostFontFillAttributes(font, &attributes); }), 0u);
    EXPECT_EQ(attributes.genericFamily,
              c.generic ? ASAtomFromString(c.generic) : static_cast<ASAtom>(-1))
        << std::hex << int(c.pitchAndFamily);
    EXPECT_EQ(attributes.family, ASAtomFromString("Face Name"));
    EXPECT_EQ(attributes.weight, 600);
    EXPECT_EQ(attributes.italic, 1);
    EXPECT_EQ(attributes.filled, 1);
    EXPECT_EQ(attributes.script, 1);  // character set 128
  }
  // Without a logical font the engine's family and weight class answer.
  HostFontAttributes attributes{};
  attributes.script = -1;
  ASSERT_EQ(RaisedBy([&] { HostFontFillAttributes(CKVFontDict(), &attributes); }), 0u);
  EXPECT_EQ(attributes.filled, 1);
  // Takes any error the empty font left pending, so that it does not reach a later test.
  TesselErrorRelease(TesselTakePendingError());
}

TEST_F(HostFontsTest, NameCallbacksAndSelection) {
  StartFontSet();
  CKVFontDict base = Find("DejaVuSans");
  ASSERT_TRUE(base.IsSet());
  // Two procedures: 8 bytes on the original platform, two pointers here.
  static_assert(sizeof(HostFontNameCallback) == 2 * sizeof(void*));
  HostFontNameCallback* first = PDHostFontAccessNew();
  EXPECT_EQ(first->name, &HostFontGetFaceName);
  HostFontNameCallbackSet(first);
  PDSetHostFontAccess(HostFontNameCallbackNew());  // the first is freed (the checker sees it)
  // Both calls give the same pointer, so this is one shared object and not a new allocation each
  // time.
  EXPECT_EQ(HostFontAuxCallbackNew(), HostFontAuxCallbackNew());
  char name[8];
  KVLogFontA lf{};
  // Eight bytes hold seven characters and the zero, so "DejaVu Sans" would come back as "DejaVu "
  // with length 7.
  const ASInt32 length = HostFontGetFaceName(base.Get(), name, sizeof name);
  // The name is compared only if the engine has a logical font with a face name for this font.
  if (font_engine::WinLogFont(base, &lf) && lf.faceName[0]) {
    EXPECT_EQ(length, std::min<ASInt32>(7, static_cast<ASInt32>(std::strlen(lf.faceName))));
    EXPECT_EQ(std::string(name), std::string(lf.faceName).substr(0, 7));
  }
  const ASUns16 wide[] = {'F', 0xE9, 'e', 0};
  // U+00E9 becomes the two UTF-8 bytes C3 A9. The literal is split before the "e" because the
  // compiler would otherwise read it as one more hex digit of the escape.
  EXPECT_STREQ(ASAtomGetString(HostFontFaceNameAtom(wide)), "F\xC3\xA9" "e");
  // Selecting the selected font does nothing; none is the stock font.
  EXPECT_EQ(HostFontSelect(nullptr), nullptr);
  EXPECT_NE(HostFontContextDC(), nullptr);
  EXPECT_TRUE(HostFontContextActive());
}

}  // namespace
