// Whole streams against pages confirmed with jbig2dec: generic regions of every template (each
// specialised loop also against the general one), MMR regions from libtiff's G4 coder, refinement
// regions and the driver's page assembly.
#include <gtest/gtest.h>

#include <random>

#include "images/jbig2/jbig2_private.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

class JBIG2RegionsTest : public JBIG2ThreadTest {
 protected:
  void TearDown() override { JBIG2SetGeneralLoopsOnly(false); }

  static void ExpectPack(const std::string& pack) { JBIG2ExpectPack(pack); }
};

TEST_F(JBIG2RegionsTest, GenericRegionsOfEveryTemplate) { ExpectPack("generic"); }

TEST_F(JBIG2RegionsTest, GeneralLoopsGiveTheSamePages) {
  JBIG2SetGeneralLoopsOnly(true);
  ExpectPack("generic");
}

TEST_F(JBIG2RegionsTest, MMRRegions) { ExpectPack("mmr"); }

TEST_F(JBIG2RegionsTest, RefinementRegions) { ExpectPack("refine"); }

TEST_F(JBIG2RegionsTest, PageAssembly) { ExpectPack("driver"); }

TEST_F(JBIG2RegionsTest, DamagedStreamsGiveAPageOrFail) {
  // Truncations and bit flips of every fixture: each decodes to a page or to -1, and the
  // sanitizers see no fault. The block limit keeps damaged sizes small.
  const uint64_t old = JBIG2SetBlockLimit(uint64_t(128) << 10);
  std::vector<JBIG2PackRecord> all;
  for (const char* pack : {"generic", "mmr", "refine", "driver"}) {
    for (auto& r : JBIG2ReadPack(pack)) all.push_back(std::move(r));
  }
  ASSERT_FALSE(all.empty());
  std::mt19937 random(95);
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> stream = all[i % all.size()].stream;
    if (i % 2) {
      stream.resize(random() % stream.size());
    } else {
      for (int flips = 1 + random() % 3; flips > 0; --flips)
        stream[random() % stream.size()] ^= 1 << (random() % 8);
    }
    uint8_t* rows = nullptr;
    uint32_t width = 0, height = 0;
    const int32_t result =
        JBIG2DecodeToBitmap(nullptr, 0, stream.data(), static_cast<uint32_t>(stream.size()), &rows,
                            &width, &height, nullptr, nullptr);
    ASSERT_TRUE(result == 0 || result == -1);
    ASSERT_EQ(result == 0, rows != nullptr);
    if (rows) rows[uint64_t((width + 7) / 8) * height] = 0;  // the spare byte is there
    JBIG2Free(rows);
  }
  JBIG2SetBlockLimit(old);
}

}  // namespace
