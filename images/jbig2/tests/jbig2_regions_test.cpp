// Whole streams against pages confirmed with jbig2dec: generic regions of every template (each
// specialised loop also against the general one), MMR regions from libtiff's G4 coder, refinement
// regions and the driver's page assembly.
#include <gtest/gtest.h>

#include "images/jbig2/jbig2_private.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

class JBIG2RegionsTest : public JBIG2ThreadTest {
 protected:
  void TearDown() override { JBIG2SetGeneralLoopsOnly(false); }

  void ExpectPack(const std::string& pack) {
    const auto records = JBIG2ReadPack(pack);
    ASSERT_FALSE(records.empty());
    for (const JBIG2PackRecord& r : records) {
      const JBIG2Page page = JBIG2DecodePage(r.stream);
      ASSERT_EQ(page.code, 0) << r.name;
      EXPECT_EQ(page.width, r.width) << r.name;
      EXPECT_EQ(page.height, r.height) << r.name;
      EXPECT_TRUE(page.rows == r.rows) << r.name;
    }
  }
};

TEST_F(JBIG2RegionsTest, GenericRegionsOfEveryTemplate) { ExpectPack("generic"); }

TEST_F(JBIG2RegionsTest, GeneralLoopsGiveTheSamePages) {
  JBIG2SetGeneralLoopsOnly(true);
  ExpectPack("generic");
}

TEST_F(JBIG2RegionsTest, MMRRegions) { ExpectPack("mmr"); }

TEST_F(JBIG2RegionsTest, RefinementRegions) { ExpectPack("refine"); }

TEST_F(JBIG2RegionsTest, PageAssembly) { ExpectPack("driver"); }

}  // namespace
