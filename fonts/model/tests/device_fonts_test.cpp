// Device fonts: font files of the resource folders read through the stream procedures of a fake
// provider, shared by resource path, closed after the last release, and refused for names that
// would leave the folder.
#include <cstdio>
#include <map>

#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/tests/engine_binding_env.h"

namespace {

using engine_env::EngineDocTest;

// Serves "fonts/<name>" from files the test names; counts opens, closes and the paths asked for.
struct FakeProvider {
  // Maps the path the engine asks for, such as fonts/DejaVuSans, to a real file on disk. The
  // address of this map also serves as the client data that Provide recognises.
  static inline std::map<std::string, std::string> files;
  static inline std::vector<std::string> asked;
  static inline int opens = 0, closes = 0;
  static ASInt32 Open(const char* path, const char* mode, void** handle) {
    // The path is noted before the lookup, so a refused path still shows in asked. An empty asked
    // therefore means that Open was not reached at all.
    asked.emplace_back(path);
    auto it = files.find(path);
    if (it == files.end() || std::string(mode) != "rb") return -1;
    FILE* f = std::fopen(it->second.c_str(), "rb");
    if (!f) return -1;
    // Counted after fopen succeeded, so failed opens need no matching close and opens can be
    // compared with closes.
    ++opens;
    *handle = f;
    return 0;
  }
  static void Close(void* handle) {
    ++closes;
    std::fclose(static_cast<FILE*>(handle));
  }
  static ASInt32 Seek(void* handle, ASUns32 position) {
    return std::fseek(static_cast<FILE*>(handle), static_cast<long>(position), SEEK_SET);
  }
  static ASInt32 Read(void* buffer, ASInt32 size, ASInt32 count, void* handle, ASInt32* error) {
    // fread returns whole items of the given size, not bytes. A short count at the end of the file
    // leaves the error at 0, because ferror reports real read errors and not the end.
    const size_t n = std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                static_cast<FILE*>(handle));
    *error = std::ferror(static_cast<FILE*>(handle)) ? 1 : 0;
    return static_cast<ASInt32>(n);
  }
  static const DeviceFontStreamProcs* Provide(void* clientData) {
    static const DeviceFontStreamProcs procs = {Open, Close, Seek, Read};
    // A font hands out the procedures only when its client data is the address of files. A null
    // pointer gives no procedures, which the tests use to switch the provider off for one font.
    return clientData == &files ? &procs : nullptr;
  }
};

class DeviceFontsTest : public EngineDocTest {
 protected:
  void SetUp() override {
    engine_env::ServeDataStores();
    EngineDocTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before the provider is installed.
    if (IsSkipped()) return;
    // Assigning the whole map drops entries that an earlier test added, such as fonts/Garbage. The
    // members are static and would otherwise carry over.
    FakeProvider::files = {{"fonts/DejaVuSans", engine_env::kDejaVu}};
    FakeProvider::asked.clear();
    FakeProvider::opens = FakeProvider::closes = 0;
    PDFontSetDeviceFontProvider(FakeProvider::Provide);
  }
  void TearDown() override {
    // The provider is set globally, not per fixture, so it is taken out before the next test runs.
    PDFontSetDeviceFontProvider(nullptr);
    EngineDocTest::TearDown();
  }
  // A document of non-embedded Type 1 fonts of those names, with the provider's client data.
  std::vector<PDFont> Fonts(const std::vector<std::string>& names) {
    std::vector<std::string> bodies;
    for (const std::string& n : names)
      bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /" + n + " >>");
    PDDoc doc = Open(bodies);
    std::vector<PDFont> fonts;
    // An empty list makes the size assertion in the calling test fail before any font is used.
    if (!doc) return fonts;
    for (size_t i = 0; i < names.size(); ++i) {
      // The bodies are fetched by object number from 10 upwards in list order, so Missing and
      // Garbage become 10 and 11. A font that could not be acquired is still stored as null, which
      // keeps indexes in step with the names.
      PDFont font = AcquireOk(doc, static_cast<int>(10 + i));
      if (font) PDFontSetClientData(font, &FakeProvider::files);
      fonts.push_back(font);
    }
    return fonts;
  }
};

TEST_F(DeviceFontsTest, FontsNamingOnePathShareOneDeviceFont) {
  StartFontSet();
  std::vector<PDFont> fonts = Fonts({"DejaVuSans", "DejaVuSans"});
  ASSERT_EQ(fonts.size(), 2u);
  ASSERT_TRUE(fonts[0] && fonts[1]);
  CKVFontDict first, second;
  ASSERT_EQ(RaisedBy([&] {
              // With a null name the path comes from the font's own BaseFont, here
              // fonts/DejaVuSans.
              first = PDFontOpenDeviceFont(fonts[0], nullptr);
              second = PDFontOpenDeviceFont(fonts[1], nullptr);
            }),
            0u);
  ASSERT_TRUE(first.IsSet());
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(NameOf(first), "DejaVuSans");  // the engine read the whole file through the store
  EXPECT_EQ(FakeProvider::opens, 1);
  DeviceFontEntry* entry = DeviceFontListFind("fonts/DejaVuSans");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->useCount, 2);
  // The first release takes the count from 2 to 1, so the file stays open and the entry stays
  // listed. The second takes it to 0, which closes the file and removes the entry. After that the
  // test looks the path up again instead of reading through entry.
  PDFontReleaseDeviceFont(entry);
  EXPECT_EQ(FakeProvider::closes, 0);
  EXPECT_EQ(DeviceFontListFind("fonts/DejaVuSans"), entry);
  PDFontReleaseDeviceFont(entry);
  EXPECT_EQ(FakeProvider::closes, 1);
  EXPECT_EQ(DeviceFontListFind("fonts/DejaVuSans"), nullptr);
}

TEST_F(DeviceFontsTest, AbsentOrRefusedFilesGiveNoFontAndNoEntry) {
  StartFontSet();
  // This file exists and opens, so it fails later than Missing does: the engine rejects its
  // contents, while Missing already fails in Open.
  const std::string notAFont = (engine_env::Scratch() / "not-a-font").string();
  std::FILE* f = std::fopen(notAFont.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a font program", f);
  std::fclose(f);
  FakeProvider::files["fonts/Garbage"] = notAFont;
  std::vector<PDFont> fonts = Fonts({"Missing", "Garbage"});
  ASSERT_EQ(fonts.size(), 2u);
  for (PDFont font : fonts) {
    ASSERT_TRUE(font);
    CKVFontDict made;
    ASSERT_EQ(RaisedBy([&] { made = PDFontOpenDeviceFont(font, nullptr); }), 0u);
    EXPECT_FALSE(made.IsSet());
  }
  EXPECT_EQ(DeviceFontListFind("fonts/Missing"), nullptr);
  EXPECT_EQ(DeviceFontListFind("fonts/Garbage"), nullptr);
  EXPECT_EQ(FakeProvider::opens, FakeProvider::closes);  // the garbage file was closed again
  // Without the provider's procedures nothing is opened.
  PDFontSetClientData(fonts[0], nullptr);
  FakeProvider::asked.clear();
  // DejaVuSans is a name the provider could serve, so the missing client data is the one reason
  // for the refusal.
  EXPECT_FALSE(PDFontOpenDeviceFont(fonts[0], "DejaVuSans").IsSet());
  EXPECT_TRUE(FakeProvider::asked.empty());
}

TEST_F(DeviceFontsTest, NamesThatWouldLeaveTheFolderAreNotOpened) {
  StartFontSet();
  std::vector<PDFont> fonts = Fonts({"Plain"});
  ASSERT_EQ(fonts.size(), 1u);
  ASSERT_TRUE(fonts[0]);
  // The list covers both kinds of slash, a drive-like colon, the two dot names and the empty name.
  for (const char* name : {"../DejaVuSans", "a/b", "a\\b", "c:x", ".", "..", ""}) {
    CKVFontDict made;
    ASSERT_EQ(RaisedBy([&] { made = PDFontOpenDeviceFont(fonts[0], name); }), 0u) << name;
    EXPECT_FALSE(made.IsSet()) << name;
  }
  // Since Open notes a path before looking it up, this shows that the names were refused before
  // the provider was asked, not that the files were absent.
  EXPECT_TRUE(FakeProvider::asked.empty());
  // The same font opens with a plain name, so the refusals above came from the names and not from
  // the font or its client data.
  EXPECT_TRUE(PDFontOpenDeviceFont(fonts[0], "DejaVuSans").IsSet());
  EXPECT_EQ(FakeProvider::asked, std::vector<std::string>{"fonts/DejaVuSans"});
}

TEST_F(DeviceFontsTest, ResolutionTakesTheDeviceFontOfAnUnlistedName) {
  StartFontSet();  // the host folder is empty
  std::vector<PDFont> fonts = Fonts({"DejaVuSans"});
  ASSERT_EQ(fonts.size(), 1u);
  ASSERT_TRUE(fonts[0]);
  ASInt32 handle = -1;
  ASSERT_EQ(RaisedBy([&] { handle = EngineFontBuild(fonts[0]); }), 0u);
  // Neither flag may be set: the build has to end with the device font, not with a last-resort or
  // synthetic one.
  EXPECT_EQ(EngineFontFlags(handle) & (kEngineFontLastResort | kEngineFontSynthetic), 0u);
  EXPECT_EQ(FakeProvider::opens, 1);
  ASSERT_NE(DeviceFontListFind("fonts/DejaVuSans"), nullptr);
}

}  // namespace

namespace {

// A standard name with nothing listed takes the device font of that name first.
TEST_F(DeviceFontsTest, AnUnlistedStandardNameTakesItsDeviceFont) {
  // Replaces the map from SetUp, so DejaVuSans can no longer be reached under its own name.
  FakeProvider::files = {{"fonts/Helvetica-Bold", engine_env::kDejaVu}};
  StartFontSet();
  std::vector<PDFont> fonts = Fonts({"Arial,Bold"});
  ASSERT_EQ(fonts.size(), 1u);
  ASSERT_TRUE(fonts[0]);
  // The call rewrites this buffer with the standard name, and Helvetica-Bold is longer than
  // Arial,Bold, so it needs spare room.
  char name[128] = "Arial,Bold";
  CKVFontDict found;
  ASSERT_EQ(RaisedBy([&] { found = StandardFontAliasFind(CKVFontDict(), fonts[0], name); }), 0u);
  ASSERT_TRUE(found.IsSet());
  // The name comes from the font program itself, while the path and the device font entry go by
  // Helvetica-Bold.
  EXPECT_EQ(NameOf(found), "DejaVuSans");
  EXPECT_STREQ(name, "Helvetica-Bold");
  // Exactly one path was asked for, so the alias was resolved first and fonts/Arial,Bold was not
  // tried.
  EXPECT_EQ(FakeProvider::asked, std::vector<std::string>{"fonts/Helvetica-Bold"});
  EXPECT_NE(DeviceFontListFind("fonts/Helvetica-Bold"), nullptr);
}

}  // namespace
