/*
 * Checks the test engine behind the colour table: its profile database, its 8-bit transforms and
 * its on-disk colour cache. Profiles are made from built-in ICC data, sometimes patched byte by
 * byte, and transforms made from them are run on small pixel arrays. Results are compared with
 * fixed bounds, with each other, or with the transicc command. A counter of transforms made shows
 * when work was shared or answered from the cache. Each transform handle has to be unreferenced,
 * and the cache tests stop and restart the engine to act as successive processes.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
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
  // The length comes from the profile data itself, so data must point to a complete profile.
  return std::vector<uint8_t>(b, b + HuekoProfileDataSize(data));
}

// The built-in sRGB profile under another description of the same length.
std::vector<uint8_t> RenamedSRGB(const std::string& name) {
  std::vector<uint8_t> bytes = Bytes(HuekoBuiltinSRGBData());
  const std::string old = "sRGB IEC61966-2.1";
  // Equal length keeps the offsets and sizes inside the profile valid; a longer or shorter name
  // would shift everything behind it. Both strings have 17 characters.
  EXPECT_EQ(name.size(), old.size());
  // Each occurrence is replaced, not just the first. The bound stops at the last position where a
  // full name still fits, so memcmp never reads past the end.
  for (size_t i = 0; i + old.size() <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, old.data(), old.size()) == 0)
      std::memcpy(bytes.data() + i, name.data(), name.size());
  return bytes;
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before a caller hands its path to the engine or to transicc. An existing file is replaced.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Copies the text and then gives up the string handle, so the caller must not use the handle
// again.
std::string TakeText(HuekoHandle string) {
  char text[128] = {};
  Entry<Hueko_StringASCIIProc2>(36)(string, text, sizeof text);
  Entry<Hueko_UnReferenceStringProc2>(39)(string);
  return text;
}

class HuekoFolderTest : public HuekoTest {
 protected:
  void TearDown() override {
    // The folder setting outlives a single test, so it is cleared before the base teardown. The
    // directory itself is removed later, when the fixture is destroyed.
    HuekoSetProfileFolder(nullptr);
    HuekoTest::TearDown();
  }
  lark_testing::TempDir dir_;
};

TEST_F(HuekoFolderTest, FolderProfilesJoinTheDatabaseAndItsLists) {
  // Three files, one usable: the extension is matched without regard to case, a damaged profile is
  // skipped without an error, and a valid profile named .txt is not looked at.
  Write(dir_ / "press.ICC", RenamedSRGB("Folder RGB Test 1"));
  Write(dir_ / "broken.icc", {0, 0, 0, 4, 'j', 'u', 'n', 'k'});
  Write(dir_ / "notes.txt", RenamedSRGB("Folder RGB Test 2"));
  HuekoSetProfileFolder(dir_.path().c_str());

  HuekoProfileRef found = 0;
  ASSERT_EQ(Entry<Hueko_ProfileFromDescriptionProc2>(21)(&found, "Folder RGB Test 1"), 0);
  CHuekoProfile held(found);
  EXPECT_EQ(Entry<Hueko_ProfileFromDescriptionProc2>(21)(&found, "Folder RGB Test 2"),
            kHuekoErrNotFound);

  // Built-in profiles come first in the expected order and folder profiles follow. Space 0 applies
  // no filter and lists every profile.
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
    // The first item is sRGB in the RGB list and in the unfiltered one, and it carries the monitor
    // code. The CMYK profile has no code and reports 0.
    EXPECT_EQ(code, c.space == 0x434D594B ? 0u : kHuekoMonitorRGBCode);
    HuekoHandle string = 0;
    // Valid indexes run from 0 to count - 1, so count itself and -1 are both refused.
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
  // Two RGB pixels, white then black, become two CMYK pixels: bytes 0 to 3 of out belong to white
  // and 4 to 7 to black, which puts black's own black ink at out[7].
  const uint8_t in[6] = {255, 255, 255, 0, 0, 0};
  uint8_t out[8] = {};
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, in, out, 2, 0, 0), 0);
  for (int i = 0; i < 4; ++i) EXPECT_LE(out[i], 8) << i;  // white takes no ink
  // Black is full black ink alone: no colour laid under it.
  EXPECT_EQ(out[7], 255);
  for (int i = 4; i < 7; ++i) EXPECT_LE(out[i], 8) << i;
  // A nonzero fifth argument is not supported by this entry. The following calls show that a null
  // input and a negative count are reported as parameter errors instead.
  EXPECT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, in, out, 1, 1, 0),
            kHuekoErrUnsupported);
  EXPECT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, nullptr, out, 1, 0, 0),
            kHuekoErrParam);
  EXPECT_EQ(Entry<LarkColorApplyTransformProc>(33)(transform, in, out, -1, 0, 0), kHuekoErrParam);
  // Intents run from 0 to 3, so 4 is refused. The nonzero start shows that a failed call clears
  // the handle.
  HuekoHandle refused = 9;
  EXPECT_EQ(Entry<LarkColorMakeColorTransformProc>(32)(&refused, rgb.Get(), cmyk.Get(), 4),
            kHuekoErrParam);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(transform), 0);
  // A handle that was let go is recognised and answered with an error code.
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
  // Sharing happens below the handles: each request still gets a handle of its own, and each one
  // needs its own unreference.
  EXPECT_NE(a, b);
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(a, in, first, 1, 0, 0), 0);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(a), 0);
  // b is used only after a is gone. If releasing a freed the shared transform, this call would
  // fail or give other bytes.
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(b, in, again, 1, 0, 0), 0);
  EXPECT_TRUE(std::equal(first, first + 4, again));
  // Only the success of the call is checked. The result is not compared with first, because two
  // intents may agree on a given colour.
  ASSERT_EQ(Entry<LarkColorApplyTransformProc>(33)(c, in, other, 1, 0, 0), 0);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(b), 0);
  EXPECT_EQ(Entry<Hueko_UnReferenceTransformProc2>(34)(c), 0);
}

// The built-in sRGB profile with its red and blue colorants exchanged: the same size, other bytes,
// another colour for every sample that is not gray.
std::vector<uint8_t> SwappedSRGB() {
  std::vector<uint8_t> bytes = Bytes(HuekoBuiltinSRGBData());
  // ICC profiles store their numbers with the high byte first, whatever the machine's own byte
  // order.
  auto word = [&](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  size_t red = 0, blue = 0;
  // The tag count sits right after the 128-byte header, and 12-byte entries follow from offset
  // 132: signature, data offset, data size. Entry 2, for example, starts at 132 + 24 = 156.
  for (uint32_t i = 0, count = word(128); i < count; ++i) {
    const size_t entry = 132 + 12 * i;
    if (word(entry) == 0x7258595A) red = entry;   // rXYZ
    if (word(entry) == 0x6258595A) blue = entry;  // bXYZ
  }
  // Zero can stand for "not found", since the first entry is at 132.
  EXPECT_TRUE(red && blue);
  if (red && blue)
    for (size_t k = 4; k < 12; ++k) std::swap(bytes[red + k], bytes[blue + k]);
  return bytes;
}

// Profiles come from documents: two of equal size whose digests agree still get transforms of
// their own, and an equal pair still shares one.
TEST_F(HuekoTest, TransformsOfProfilesInOneBucketAreTheirOwn) {
  // Makes the digests of different profiles agree, so that with equal sizes only a comparison of
  // the bytes can tell them apart. A cache that relied on digest and size would hand the second
  // request the first one's transform.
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
  // The third source repeats the first, to show that an equal pair gives equal results even with a
  // different profile of the same digest requested in between.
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

namespace {

// Packs four characters into one number, first character highest: "g8k0" becomes 0x67386B30. The
// array size of 5 counts the terminator, so only four-character literals compile, and shorter
// names need padding as in "lab ". The casts to uint8_t keep a negative char from spreading its
// sign into the higher bytes.
constexpr uint32_t Layout(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// The caller owns the returned handle and must unreference it.
HuekoHandle MakeTransform(HuekoProfileRef from, HuekoProfileRef to, uint32_t intent) {
  HuekoHandle transform = 0;
  EXPECT_EQ(HuekoProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform)(&transform, from, to,
                                                                               intent, 0),
            0);
  return transform;
}

// A failed ASSERT returns from this helper only, so the calling test carries on with out unchanged
// or incomplete. in and out may be the same buffer.
void Apply(HuekoHandle transform, const void* in, void* out, int32_t count, uint32_t format) {
  ASSERT_EQ(HuekoProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform)(transform, in, out, count,
                                                                       format, 0, 0),
            0);
}

// The RGB triples the Little CMS calculator gives for CMYK percentages under an intent.
std::vector<std::vector<double>> TransiccRGB(const std::filesystem::path& profile,
                                             const std::string& input, int intent) {
  // Feeds the rows to transicc through printf, which turns each \n in the input into a line break.
  // -t selects the intent, -n asks for terse output, and *sRGB is quoted so that the shell does
  // not expand it as a file pattern. Error output is dropped.
  const std::string command = "printf '" + input + "' | transicc -t" + std::to_string(intent) +
                              " -i '" + profile.string() + "' -o '*sRGB' -n 2>/dev/null";
  std::vector<std::vector<double>> rows;
  FILE* pipe = popen(command.c_str(), "r");
  // A missing transicc does not show up here, because popen succeeds as long as the shell starts.
  // It shows as an empty result, which callers must check before indexing.
  if (!pipe) return rows;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    double r, g, b;
    // Lines that do not begin with three numbers are skipped, so messages in between do not count
    // as rows.
    if (sscanf(line, "%lf %lf %lf", &r, &g, &b) == 3) rows.push_back({r, g, b});
  }
  pclose(pipe);
  return rows;
}

}  // namespace

TEST_F(HuekoTest, CMYKLayoutAgreesWithTheLittleCMSCalculator) {
  lark_testing::TempDir dir;
  Write(dir / "cmyk.icc", Bytes(HuekoBuiltinCMYKData()));
  CHuekoProfile rgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
  const std::vector<std::array<uint8_t, 4>> samples = {
      {0, 0, 0, 0},    {255, 0, 0, 0},   {0, 255, 0, 0}, {0, 0, 255, 0},
      {0, 128, 64, 0}, {20, 40, 60, 80}, {0, 0, 0, 255}, {255, 255, 255, 255}};
  std::string input;
  // Bytes become percentages, since transicc takes CMYK from 0 to 100: 255 turns into 100 and 128
  // into about 50.2. The fourth value of each sample ends its row.
  for (const auto& s : samples)
    for (int i = 0; i < 4; ++i)
      input += std::to_string(s[i] * 100.0 / 255.0) + (i < 3 ? " " : "\\n");
  for (uint32_t intent = 0; intent < 4; ++intent) {
    const HuekoHandle transform = MakeTransform(cmyk.Get(), rgb.Get(), intent);
    std::vector<uint8_t> out(3 * samples.size());
    // The samples lie back to back in memory, four bytes each, so the vector can be passed as one
    // pixel buffer. The count is in pixels, not bytes.
    Apply(transform, samples.data(), out.data(), static_cast<int32_t>(samples.size()),
          Layout("cmyw"));
    if (intent == 0)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], 255) << i;  // no ink is white paper
    const auto want = TransiccRGB(dir / "cmyk.icc", input, static_cast<int>(intent));
    // Stops here if transicc gave too few rows; the loop below would otherwise read past the end
    // of want.
    ASSERT_EQ(want.size(), samples.size()) << "transicc (liblcms2-utils) gave no answer";
    for (size_t n = 0; n < samples.size(); ++n)
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[3 * n + i], want[n][i], 1.0) << "intent " << intent << " sample " << n;
    HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
  }
}

TEST_F(HuekoTest, CalibratedGrayAndLabThroughTheirLayouts) {
  CHuekoProfile rgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
  const float grayParams[7] = {0.9505f, 1.0f, 1.089f, 0, 0, 0, 2.2f};
  HuekoProfileRef gray = 0;
  ASSERT_EQ(HuekoProc<Hueko_MakeCalGrayProc2>(kHuekoMakeCalGray)(&gray, grayParams), 0);
  CHuekoProfile grayHeld(gray);
  HuekoHandle transform = MakeTransform(gray, rgb.Get(), 0);
  const uint8_t mid = 128;
  uint8_t out[3] = {};
  Apply(transform, &mid, out, 1, Layout("g8k0"));
  // A gray source must come out neutral, with all three channels equal. The range that follows
  // only brackets the input of 128, leaving room for the source and sRGB curves to differ.
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[1], out[2]);
  EXPECT_GT(out[0], 100);
  EXPECT_LT(out[0], 160);
  // Gray pixels do not fit a transform whose source has three channels.
  HuekoHandle fromRGB = MakeTransform(rgb.Get(), rgb.Get(), 0);
  EXPECT_EQ(HuekoProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform)(fromRGB, &mid, out, 1,
                                                                       Layout("g8k0"), 0, 0),
            kHuekoErrUnsupported);
  HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(fromRGB);
  HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);

  const float labParams[10] = {0.9505f, 1.0f, 1.089f, 0, 0, 0, -100, 100, -100, 100};
  HuekoProfileRef lab = 0;
  ASSERT_EQ(HuekoProc<Hueko_MakeCalLabProc2>(kHuekoMakeCalLab)(&lab, labParams), 0);
  CHuekoProfile labHeld(lab);
  transform = MakeTransform(lab, rgb.Get(), 0);
  const uint8_t white[3] = {255, 128, 128};  // L 100, a = b = 0
  Apply(transform, white, out, 1, Layout("lab "));
  // Lab white may miss 255 by a few steps through rounding, hence the lower bound instead of
  // equality.
  for (int i = 0; i < 3; ++i) EXPECT_GE(out[i], 250) << i;
  HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);

  // Parameters that are no colour make no profile.
  const float noWhite[10] = {0, 0, 0, 0, 0, 0, -100, 100, -100, 100};
  HuekoProfileRef none = 7;
  EXPECT_NE(HuekoProc<Hueko_MakeCalLabProc2>(kHuekoMakeCalLab)(&none, noWhite), 0);
  EXPECT_EQ(none, 0u);
}

// Transforms between the built-in profiles leave the colours they gave in the user's cache
// folder, so that a later process converting only those makes no transform; what it reads is
// what the transform gave. Calls of many colours, damaged caches and profiles of documents are
// left to the transform itself.
TEST_F(HuekoTest, BuiltInTransformsKeepTheirColoursForTheNextProcess) {
  lark_testing::TempDir dir;
  // The user's cache folder is the test's own until it ends, however it ends.
  struct CacheHome {
    // Stays empty if the variable was not set at all, which the destructor must tell apart from an
    // empty value. The text is copied because setenv may invalidate the pointer that getenv
    // returned.
    std::optional<std::string> saved;
    explicit CacheHome(const std::string& folder) {
      if (const char* was = std::getenv("XDG_CACHE_HOME")) saved = was;
      setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~CacheHome() {
      if (saved)
        setenv("XDG_CACHE_HOME", saved->c_str(), 1);
      else
        unsetenv("XDG_CACHE_HOME");
    }
  } cacheHome(dir.path().string());
  const std::filesystem::path cache = dir / "lark" / "hueko-colours.cache";
  const uint8_t flat[3][4] = {{0, 0, 0, 0}, {20, 40, 60, 80}, {255, 0, 128, 0}};
  // The bytes wrap at 256 and the pattern repeats after 64 pixels, so these 300 pixels hold just
  // 64 different colours. What keeps them out of the cache is the size of the call: calls of 256
  // pixels further down are kept.
  std::vector<uint8_t> many(4 * 300);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i * 7);
  // One process's conversions: the flat colours, then the many; the transforms made and the
  // flat colours' RGB.
  const auto convert = [&](bool withMany, std::vector<uint8_t>* rgb) {
    const int64_t before = HuekoTestWork().made;
    {
      CHuekoProfile srgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
      CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
      const HuekoHandle transform = MakeTransform(cmyk.Get(), srgb.Get(), 0);
      rgb->assign(9, 0);
      Apply(transform, flat, rgb->data(), 3, 0);
      std::vector<uint8_t> out(3 * 300);
      if (withMany) Apply(transform, many.data(), out.data(), 300, 0);
      HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
    }
    HuekoStop();  // the process ends
    // Started again at once, so that the caller and the test's teardown find a running engine. The
    // counter is read after the restart and is not reset by it.
    EXPECT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    return HuekoTestWork().made - before;
  };
  std::vector<uint8_t> first, again;
  // The first run finds no cache and makes one transform. The second converts the same three
  // colours and makes none.
  EXPECT_EQ(convert(false, &first), 1);
  ASSERT_TRUE(std::filesystem::exists(cache));
  EXPECT_EQ(convert(false, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first[0], 255);  // no ink is white paper
  // The many colours were not kept: each process that converts them makes the transform.
  EXPECT_EQ(convert(true, &again), 1);
  EXPECT_EQ(convert(true, &again), 1);
  // A damaged cache is not read.
  std::string bytes;
  {
    std::ifstream in(cache, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 40u);
  // One flipped bit is enough to have the cache rejected. The run then makes its own transform and
  // still gives the right colours, so damage costs time but does not change results.
  bytes[30] ^= 1;
  Write(cache, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(convert(false, &again), 1);
  EXPECT_EQ(again, first);
  // A colour converted in place is kept as the colour it was.
  uint8_t inPlace[4] = {10, 20, 30, 40};
  uint8_t wanted[3] = {};
  {
    CHuekoProfile srgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
    CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
    const HuekoHandle transform = MakeTransform(cmyk.Get(), srgb.Get(), 0);
    // The three output bytes overwrite the first three input bytes, so the cache must note the
    // colour before converting. Stored under the overwritten bytes, the colour 10, 20, 30, 40
    // would not be found by the next process.
    Apply(transform, inPlace, inPlace, 1, 0);
    std::copy(inPlace, inPlace + 3, wanted);
    HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
  }
  HuekoStop();
  EXPECT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
  {
    CHuekoProfile srgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
    CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
    const HuekoHandle transform = MakeTransform(cmyk.Get(), srgb.Get(), 0);
    const uint8_t colour[4] = {10, 20, 30, 40};
    uint8_t out[3] = {};
    // Read just before the conversion, so the check below covers Apply alone.
    const int64_t before = HuekoTestWork().made;
    Apply(transform, colour, out, 1, 0);
    EXPECT_EQ(HuekoTestWork().made, before);
    EXPECT_TRUE(std::equal(out, out + 3, wanted));
    HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
  }
  // A document's profile, even one of the built-in sRGB's colours, is made at once and its
  // colours are not kept.
  const auto sizeBefore = std::filesystem::file_size(cache);
  {
    // One changed character in the description makes these bytes differ from the built-in profile,
    // although the colours they describe are the same.
    const std::vector<uint8_t> renamed = RenamedSRGB("sRGB IEC61966-2.X");
    HuekoProfileRef other = 0;
    ASSERT_EQ(HuekoProc<Hueko_MakeBufferProfileProc2>(kHuekoMakeBufferProfile)(
                  &other, renamed.data(), static_cast<uint32_t>(renamed.size())),
              0);
    CHuekoProfile held(other);
    CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
    const int64_t before = HuekoTestWork().made;
    const HuekoHandle transform = MakeTransform(cmyk.Get(), other, 0);
    // The transform exists as soon as MakeTransform returns, before any pixel is converted, unlike
    // with the built-in pair.
    EXPECT_EQ(HuekoTestWork().made - before, 1);
    uint8_t out[9] = {};
    Apply(transform, flat, out, 3, 0);
    EXPECT_TRUE(std::equal(out, out + 9, first.begin()));
    HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
  }
  HuekoStop();
  EXPECT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
  // An unchanged size after a stop and restart shows that the three colours converted here were
  // not added to the file.
  EXPECT_EQ(std::filesystem::file_size(cache), sizeBefore);

  // A full cache makes room for a later process's colours: it keeps those that process used and
  // lets go of the others, rather than refusing every colour from then on.
  const auto convertAll = [&](const std::vector<uint8_t>& colours) {
    const int64_t before = HuekoTestWork().made;
    {
      CHuekoProfile srgb = CHuekoProfile::FromROMData(HuekoBuiltinSRGBData());
      CHuekoProfile cmyk = CHuekoProfile::FromROMData(HuekoBuiltinCMYKData());
      const HuekoHandle transform = MakeTransform(cmyk.Get(), srgb.Get(), 0);
      std::vector<uint8_t> out(3 * 256);
      for (size_t at = 0; at < colours.size(); at += 4 * 256)
        Apply(transform, colours.data() + at, out.data(),
              static_cast<int32_t>(std::min<size_t>(256, (colours.size() - at) / 4)), 0);
      HuekoProc<Hueko_UnReferenceTransformProc2>(kHuekoUnReferenceTransform)(transform);
    }
    HuekoStop();
    EXPECT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    return HuekoTestWork().made - before;
  };
  // Starts from an empty cache, so that the 32768 colours below account for all of its contents.
  std::filesystem::remove(cache);
  std::vector<uint8_t> full(4 * 32768);
  for (size_t i = 0; i < 32768; ++i) {
    // The first two bytes spell out i, which makes every colour different: i = 300 gives 44, 1, 7,
    // 9. The third byte is 7 throughout, and the colours added to mixed rely on that.
    full[4 * i] = static_cast<uint8_t>(i);
    full[4 * i + 1] = static_cast<uint8_t>(i >> 8);
    full[4 * i + 2] = 7;
    full[4 * i + 3] = 9;
  }
  EXPECT_EQ(convertAll(full), 1);
  EXPECT_EQ(convertAll(full), 0);  // every one kept: the cache is full
  std::vector<uint8_t> mixed(full.begin(), full.begin() + 4 * 256);
  // The two colours are 1, 2, 3, 4 and 5, 6, 8, 8. Their third bytes are 3 and 8, so neither can
  // be among the full set.
  for (uint8_t v : {1, 2, 3, 4, 5, 6, 8, 8}) mixed.push_back(v);  // two colours not among them
  EXPECT_EQ(convertAll(mixed), 1);
  // All 258 colours are now on disk: the 256 that were used stayed, and the two new ones took
  // freed places.
  EXPECT_EQ(convertAll(mixed), 0);
  // The last 256 colours of the full set were not used by the mixed run, so they were let go and
  // need a transform again.
  EXPECT_EQ(convertAll(std::vector<uint8_t>(full.end() - 4 * 256, full.end())), 1);
}
