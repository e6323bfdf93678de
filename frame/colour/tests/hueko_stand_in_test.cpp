#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frame/colour/colour_table.h"
#include "frame/hueko/tests/hueko_env.h"
#include "test_support.h"

namespace {

template <class Proc>
Proc Entry(uint32_t selector) {
  return reinterpret_cast<Proc>(LarkColorHFTEntry(selector));
}

std::vector<uint8_t> Bytes(const void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(b, b + HuekoProfileDataSize(data));
}

// The built-in sRGB profile under another description of the same length.
std::vector<uint8_t> RenamedSRGB(const std::string& name) {
  std::vector<uint8_t> bytes = Bytes(HuekoBuiltinSRGBData());
  const std::string old = "sRGB IEC61966-2.1";
  EXPECT_EQ(name.size(), old.size());
  for (size_t i = 0; i + old.size() <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, old.data(), old.size()) == 0)
      std::memcpy(bytes.data() + i, name.data(), name.size());
  return bytes;
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string TakeText(HuekoHandle string) {
  char text[128] = {};
  Entry<Hueko_StringASCIIProc2>(36)(string, text, sizeof text);
  Entry<Hueko_UnReferenceStringProc2>(39)(string);
  return text;
}

class HuekoFolderTest : public HuekoTest {
 protected:
  void TearDown() override {
    HuekoSetProfileFolder(nullptr);
    HuekoTest::TearDown();
  }
  lark_testing::TempDir dir_;
};

TEST_F(HuekoFolderTest, FolderProfilesJoinTheDatabaseAndItsLists) {
  Write(dir_ / "press.ICC", RenamedSRGB("Folder RGB Test 1"));
  Write(dir_ / "broken.icc", {0, 0, 0, 4, 'j', 'u', 'n', 'k'});
  Write(dir_ / "notes.txt", RenamedSRGB("Folder RGB Test 2"));
  HuekoSetProfileFolder(dir_.path().c_str());

  HuekoProfileRef found = 0;
  ASSERT_EQ(Entry<Hueko_ProfileFromDescriptionProc2>(21)(&found, "Folder RGB Test 1"), 0);
  CHuekoProfile held(found);
  EXPECT_EQ(Entry<Hueko_ProfileFromDescriptionProc2>(21)(&found, "Folder RGB Test 2"),
            kHuekoErrNotFound);

  const struct {
    uint32_t space;
    std::vector<std::string> names;
  } cases[] = {{0x52474220, {"sRGB IEC61966-2.1", "Folder RGB Test 1"}},
               {0x434D594B, {"Coated Web Offset CMYK (SWOP) v2"}},
               {0, {"sRGB IEC61966-2.1", "Coated Web Offset CMYK (SWOP) v2", "Folder RGB Test 1"}}};
  for (const auto& c : cases) {
    HuekoHandle list = 0;
    ASSERT_EQ(Entry<Hueko_MakeProfileListProc2>(4)(&list, c.space, 0), 0);
    int32_t count = -1;
    EXPECT_EQ(Entry<Hueko_ProfileListCountProc2>(5)(list, &count), 0);
    ASSERT_EQ(count, static_cast<int32_t>(c.names.size()));
    for (int32_t i = 0; i < count; ++i) {
      HuekoHandle string = 0;
      ASSERT_EQ(Entry<Hueko_ProfileListItemDescriptionProc2>(6)(list, i, &string), 0);
      EXPECT_EQ(TakeText(string), c.names[static_cast<size_t>(i)]);
    }
    uint32_t code = 1;
    EXPECT_EQ(Entry<Hueko_ProfileListItemCodeProc2>(7)(list, 0, &code), 0);
    EXPECT_EQ(code, c.space == 0x434D594B ? 0u : kHuekoMonitorRGBCode);
    HuekoHandle string = 0;
    EXPECT_EQ(Entry<Hueko_ProfileListItemDescriptionProc2>(6)(list, count, &string),
              kHuekoErrParam);
    EXPECT_EQ(Entry<Hueko_ProfileListItemCodeProc2>(7)(list, -1, &code), kHuekoErrParam);
    EXPECT_EQ(Entry<Hueko_UnReferenceProfileListProc2>(8)(list), 0);
  }
  // Without the folder only the built-in profiles remain.
  HuekoSetProfileFolder("");
  EXPECT_EQ(Entry<Hueko_ProfileFromDescriptionProc2>(21)(&found, "Folder RGB Test 1"),
            kHuekoErrNotFound);
}

TEST_F(HuekoTest, TransformsConvertEightBitSamples) {
  CHuekoProfile rgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
  HuekoHandle transform = 0;
  ASSERT_EQ(Entry<LarkColorMakeColorTransformProc>(32)(&transform, rgb.Get(), cmyk.Get(), 0), 0);
  const uint8_t in[6] = {255, 255, 255, 0, 0, 0};
  uint8_t out[8] = {};
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, in, out, 2, 0, 0), 0);
  for (int i = 0; i < 4; ++i) EXPECT_LE(out[i], 8) << i;  // white takes no ink
  // Black is full black ink alone: no colour laid under it.
  EXPECT_EQ(out[7], 255);
  for (int i = 4; i < 7; ++i) EXPECT_LE(out[i], 8) << i;
  EXPECT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, in, out, 1, 1, 0),
            kHuekoErrUnsupported);
  EXPECT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, nullptr, out, 1, 0, 0),
            kHuekoErrParam);
  EXPECT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, in, out, -1, 0, 0), kHuekoErrParam);
  HuekoHandle refused = 9;
  EXPECT_EQ(Entry<LarkColorMakeColorTransformProc>(32)(&refused, rgb.Get(), cmyk.Get(), 4),
            kHuekoErrParam);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(transform), 0);
  EXPECT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, in, out, 1, 0, 0), kHuekoErrParam);
}

// A transform between profiles of the same bytes is made once and shared: each handle converts
// alike and lives on its own, whichever is let go first; another intent is another transform.
TEST_F(HuekoTest, TransformsOfEqualProfilesShareOneAndLiveApart) {
  const uint8_t in[3] = {200, 40, 90};
  uint8_t first[4] = {}, again[4] = {}, other[4] = {};
  HuekoHandle a = 0, b = 0, c = 0;
  {
    CHuekoProfile rgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
    CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
    ASSERT_EQ(Entry<LarkColorMakeColorTransformProc>(32)(&a, rgb.Get(), cmyk.Get(), 0), 0);
  }
  CHuekoProfile rgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
  ASSERT_EQ(Entry<LarkColorMakeColorTransformProc>(32)(&b, rgb.Get(), cmyk.Get(), 0), 0);
  ASSERT_EQ(Entry<LarkColorMakeColorTransformProc>(32)(&c, rgb.Get(), cmyk.Get(), 3), 0);
  EXPECT_NE(a, b);
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(a, in, first, 1, 0, 0), 0);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(a), 0);
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(b, in, again, 1, 0, 0), 0);
  EXPECT_TRUE(std::equal(first, first + 4, again));
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(c, in, other, 1, 0, 0), 0);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(b), 0);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(c), 0);
}

// The built-in sRGB profile with its red and blue colorants exchanged: the same size, other bytes,
// another colour for every sample that is not gray.
std::vector<uint8_t> SwappedSRGB() {
  std::vector<uint8_t> bytes = Bytes(HuekoBuiltinSRGBData());
  auto word = [&](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  size_t red = 0, blue = 0;
  for (uint32_t i = 0, count = word(128); i < count; ++i) {
    const size_t entry = 132 + 12 * i;
    if (word(entry) == 0x7258595A) red = entry;   // rXYZ
    if (word(entry) == 0x6258595A) blue = entry;  // bXYZ
  }
  EXPECT_TRUE(red && blue);
  if (red && blue)
    for (size_t k = 4; k < 12; ++k) std::swap(bytes[red + k], bytes[blue + k]);
  return bytes;
}

// Profiles come from documents: two of equal size whose digests agree still get transforms of
// their own, and an equal pair still shares one.
TEST_F(HuekoTest, TransformsOfProfilesInOneBucketAreTheirOwn) {
  HuekoTestOneDigest(true);
  const std::vector<uint8_t> swapped = SwappedSRGB();
  ASSERT_EQ(swapped.size(), Bytes(HuekoBuiltinSRGBData()).size());
  CHuekoProfile rgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  CHuekoProfile other = CHuekoProfile::FromROMData(swapped.data());
  CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
  ASSERT_TRUE(rgb.Get() && other.Get() && cmyk.Get());
  const uint8_t red[3] = {255, 0, 0};
  uint8_t out[3][4] = {};
  HuekoHandle made[3] = {};
  const HuekoProfileRef sources[3] = {rgb.Get(), other.Get(), rgb.Get()};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Entry<LarkColorMakeColorTransformProc>(32)(&made[i], sources[i], cmyk.Get(), 0), 0);
    ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(made[i], red, out[i], 1, 0, 0), 0);
  }
  // sRGB red takes magenta and yellow; the exchanged profile's "red" is blue: cyan, little yellow.
  EXPECT_GT(out[0][2], 200);
  EXPECT_LT(out[1][2], 60);
  EXPECT_GT(out[1][0], 150);
  EXPECT_TRUE(std::equal(out[0], out[0] + 4, out[2]));
  for (HuekoHandle h : made) EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(h), 0);
}

}  // namespace
