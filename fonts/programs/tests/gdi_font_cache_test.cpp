// The thread's GDI font cache over the GDI stand-in, and the font model reaching host TrueType
// fonts through it once the core start has filled the model's procedures.
#include "fonts/programs/gdi_font_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/programs/tt_builder.h"
#include "support/notify/as_notify.h"
#include "support/files/tests/files_test_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDejaVuFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

KVLogFontA LogFontOf(const char* face, int32_t height) {
  KVLogFontA lf{};
  lf.height = height;
  lf.weight = 400;
  std::snprintf(lf.faceName, sizeof lf.faceName, "%s", face);
  return lf;
}

// A started support layer, a host font folder holding a copy of DejaVu Sans, and the thread's
// GDI font state (device context and cache) around each case.
struct GDIFontCacheTest : ::testing::Test {
  FilesEnv env;
  lark_testing::TempDir fonts;
  fs::path dejaVu = fonts / "DejaVuSans.ttf";
  GDIFontCacheTest() {
    fs::copy_file(kDejaVuFile, dejaVu);
    setenv("LARK_FONT_DIRS", fonts.path().c_str(), 1);
    Win32GdiResetFaces();
    EXPECT_EQ(ASCatchToCode([] {
                Notify_Init();
                HostFontContextStart();
              }),
              0u);
  }
  ~GDIFontCacheTest() override {
    ASCatchToCode([] { HostFontContextEnd(); });
    EXPECT_EQ(GDIFontCacheGet(), nullptr);
    ASCatchToCode([] { FontEngineThreadStateFree(); });
    ASCatchToCode([] { Notify_Terminate(); });
    Win32GdiResetFaces();
    unsetenv("LARK_FONT_DIRS");
  }
  static HFONT Find(const KVLogFontA& lf, ASUns16* index, ASBool create) {
    HFONT font = nullptr;
    EXPECT_EQ(ASCatchToCode([&] { font = GDIFontCacheFind(&lf, index, create); }), 0u);
    return font;
  }
  static std::string DataOf(const KVLogFontA& lf, ASUns16 index) {
    ASUns32 size = 0;
    const void* data = GDIFontCacheGetData(&lf, index, &size);
    return data ? std::string(static_cast<const char*>(data), size) : std::string();
  }
};

TEST_F(GDIFontCacheTest, LeastRecentlyUsedSlotIsEvictedAndStaleIndicesAreCaught) {
  ASSERT_NE(GDIFontCacheGet(), nullptr);
  ASUns16 index[21];
  HFONT font[21];
  for (int i = 0; i < 20; ++i) {
    index[i] = kGDIFontCacheNoSlot;
    font[i] = Find(LogFontOf("DejaVu Sans", 10 + i), &index[i], true);
    ASSERT_NE(font[i], nullptr);
    EXPECT_EQ(index[i], i);
  }
  // A known index answers the slot's own font and counts as a use; an unknown font is not made
  // without the create flag.
  EXPECT_EQ(Find(LogFontOf("DejaVu Sans", 10), &index[0], false), font[0]);
  ASUns16 none = kGDIFontCacheNoSlot;
  EXPECT_EQ(Find(LogFontOf("DejaVu Sans", 99), &none, false), nullptr);
  EXPECT_EQ(none, kGDIFontCacheNoSlot);
  EXPECT_EQ(GDIFontCacheGet()->count, 20);

  // The second slot was used longest ago, not the first.
  index[20] = kGDIFontCacheNoSlot;
  font[20] = Find(LogFontOf("DejaVu Sans", 30), &index[20], true);
  EXPECT_EQ(index[20], 1);
  EXPECT_EQ(GDIFontCacheGet()->count, 20);

  // Slot 1 now holds another font: the old index finds nothing, or a new slot (the third, now
  // the oldest) when creating is allowed.
  const KVLogFontA second = LogFontOf("DejaVu Sans", 11);
  ASUns16 stale = 1;
  EXPECT_EQ(Find(second, &stale, false), nullptr);
  EXPECT_EQ(stale, 1);
  HFONT again = Find(second, &stale, true);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, font[20]);
  EXPECT_EQ(stale, 2);
  EXPECT_EQ(GDIFontCacheGet()->slots[1].font, font[20]);
  EXPECT_EQ(GDIFontCacheGet()->count, 20);
}

TEST_F(GDIFontCacheTest, RemovalByFaceNameAndClearEmptyTheirSlots) {
  ASUns16 a = kGDIFontCacheNoSlot, b = kGDIFontCacheNoSlot, c = kGDIFontCacheNoSlot;
  HFONT selected = Find(LogFontOf("DejaVu Sans", 12), &a, true);
  Find(LogFontOf("Other Face", 12), &b, true);
  Find(LogFontOf("DejaVu Sans", 40), &c, true);
  // A font selected into the thread's context is let go before it is deleted.
  HostFontSelect(selected);
  const KVLogFontA face = LogFontOf("DejaVu Sans", 7);
  GDIFontCacheRemoveFace(&face);
  EXPECT_EQ(GDIFontCacheGet()->count, 1);
  EXPECT_EQ(GDIFontCacheGet()->slots[a].font, nullptr);
  EXPECT_EQ(GDIFontCacheGet()->slots[c].font, nullptr);
  EXPECT_EQ(HostFontContextSelected(), nullptr);
  const KVLogFontA other = LogFontOf("Other Face", 12);
  EXPECT_EQ(GDIFontCacheIndexOf(&other), b);
  // Freed slots are taken again first.
  ASUns16 d = kGDIFontCacheNoSlot;
  Find(LogFontOf("Third", 1), &d, true);
  EXPECT_EQ(d, a);
  GDIFontCacheClear();
  EXPECT_EQ(GDIFontCacheGet()->count, 0);
  EXPECT_EQ(GDIFontCacheIndexOf(&other), kGDIFontCacheNoSlot);
}

TEST_F(GDIFontCacheTest, DataCopyIsTheWholeFontFileAndFailuresGiveNull) {
  const KVLogFontA lf = LogFontOf("DejaVu Sans", 12);
  ASUns16 index = kGDIFontCacheNoSlot;
  HostFontSelect(Find(lf, &index, true));
  ASUns32 size = 0;
  const void* first = GDIFontCacheGetData(&lf, index, &size);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(first), size), lark_testing::ReadFile(dejaVu));
  EXPECT_EQ(GDIFontCacheGetData(&lf, index, &size), first);  // copied once
  // Another font's slot, and no slot at all.
  const KVLogFontA other = LogFontOf("DejaVu Sans", 13);
  EXPECT_EQ(DataOf(other, index), "");
  EXPECT_EQ(DataOf(lf, kGDIFontCacheNoSlot), "");
  // GDI can no longer read the face's file: no copy, and the slot keeps its font.
  fs::remove(dejaVu);
  ASUns16 otherIndex = kGDIFontCacheNoSlot;
  HostFontSelect(Find(other, &otherIndex, true));
  EXPECT_EQ(DataOf(other, otherIndex), "");
  EXPECT_NE(GDIFontCacheGet()->slots[otherIndex].font, nullptr);
  EXPECT_EQ(GDIFontCacheGet()->slots[otherIndex].data, nullptr);
  EXPECT_EQ(GDIFontCacheGet()->count, 2);
}

// A small TrueType file from the builder: one square glyph, the given family and weight class.
std::string BuiltFont(const char* family, ASUns16 weightClass) {
  struct Out {
    std::string file;
    size_t at = 0;
    static ASInt32 Write(const void* data, ASInt32 offset, ASUns16 length, void* client) {
      Out* o = static_cast<Out*>(client);
      if (offset >= 0) o->at = static_cast<size_t>(offset);
      if (!data) return 0;
      if (o->file.size() < o->at + length) o->file.resize(o->at + length);
      std::memcpy(&o->file[o->at], data, length);
      o->at += length;
      return length;
    }
    static ASInt32 Reallocate(void** block, ASUns32 size, void*) {
      if (size == 0) {
        std::free(*block);
        *block = nullptr;
        return 1;
      }
      void* p = std::realloc(*block, size);
      if (p) *block = p;
      return p != nullptr;
    }
  } out;
  const TTBuilderProcs procs = {
      Out::Write, &out, Out::Reallocate, nullptr,
      [](const char* t) { return static_cast<ASUns16>(std::strlen(t)); },
      [](void* d, const void* s, ASUns32 n) { std::memcpy(d, s, n); },
      [](void* d, ASUns8 v, ASUns32 n) { std::memset(d, v, n); }, nullptr};
  const TTHeadInfo head{0, 2, 1000, {}, {}, 0, 1, 2};
  const TTHheaInfo hhea{667, -333, 32, 1, 0};
  const TTPostInfo post{0, -100, 50, 0, 0, 0, 0, 0};
  TTOS2Info os2{{478, weightClass, 5, 4}, {}, {}, {}, 64, 728, -210, 150};
  const char* names[8] = {"", family, "Regular", "unique", family, "1.0", "BuiltFont", ""};
  TTBuilder b = nullptr;
  EXPECT_EQ(TTBuilderNew(&b, &procs, &head, &hhea, &post, &os2, names), 0);
  TTBuilderBeginGlyph(b, 65, 600);
  TTBuilderResetGlyph(b);
  TTBuilderMoveTo(b, 0, 0);
  TTBuilderLineTo(b, 0, 500 << 16);
  TTBuilderLineTo(b, 500 << 16, 500 << 16);
  TTBuilderClosePath(b);
  TTBuilderEndGlyph(b);
  EXPECT_EQ(TTBuilderFinish(&b), 0);
  return out.file;
}

TEST_F(GDIFontCacheTest, FontModelMakesHostFontsFromBuiltFilesAndReadsThemThroughTheCache) {
  const std::string bytes = BuiltFont("Lark Built", 500);
  const std::string ttf = (fonts / "built.ttf").string(), res = (fonts / "built.fot").string();
  lark_testing::WriteFile(ttf, bytes);
  KVLogFontA lf{};
  ASBool made = false;
  ASSERT_EQ(ASCatchToCode([&] { made = HostFontMakeResource(ttf.c_str(), res.c_str(), &lf); }),
            0u);
  ASSERT_TRUE(made);
  EXPECT_STREQ(lf.faceName, "Lark Built");
  EXPECT_EQ(lf.weight, 500);
  EXPECT_EQ(lf.italic, 0);

  std::string read;
  void* handle = nullptr;
  ASUns32 size = 0, position = 0;
  char block[700];
  for (int guard = 0; guard < 1000; ++guard) {
    ASUns32 count = sizeof block;
    HostFontGetData(block, &count, &lf, &handle, &size, &position);
    if (count == 0) break;
    read.append(block, count);
  }
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(read, bytes);
  ASSERT_NE(handle, nullptr);
  const ASUns16 index = GDIFontCacheIndexOf(&lf);
  ASSERT_NE(index, kGDIFontCacheNoSlot);
  EXPECT_NE(GDIFontCacheGet()->slots[index].data, nullptr);
  // Releasing the face empties its slot.
  HostFontResource resource{};
  std::snprintf(resource.trueTypePath, sizeof resource.trueTypePath, "%s", ttf.c_str());
  std::snprintf(resource.resourcePath, sizeof resource.resourcePath, "%s", res.c_str());
  resource.logFont = lf;
  HostFontResourceRelease(&resource, 3);
  EXPECT_EQ(GDIFontCacheIndexOf(&lf), kGDIFontCacheNoSlot);
  EXPECT_FALSE(fs::exists(ttf));
}

}  // namespace
