/*
 * Checks binary resources fetched by table index and text resources fetched by number. The macros
 * at namespace scope register sample data, which the loaders then find through the table or the
 * numbered runs. Loaded binary resources are copies that the caller releases with ASFree.
 */
#include <cstring>

#include "support/core/as_resources.h"
#include "support/core/tests/thread_env.h"

namespace {

using ModuleResourcesTest = SupportThreadTest;

// The zero in the middle shows that the length comes from the registration and not from a string
// scan.
const char kSample[] = {'a', 'b', '\0', 'c'};
AS_MODULE_RESOURCE(testSample, "RCDATA", "WXEEncInfo", kSample, sizeof kSample);
AS_MODULE_RESOURCE(testEmpty, "GLYPHDATA", "glyphExpertEncoding", kSample, 0);

TEST_F(ModuleResourcesTest, LoadsCopiesByTableIndex) {
  ASInt32 length = -1;
  char* header = ASLoadModuleResource(24, &length);
  EXPECT_STREQ(header, "%!PS-Adobe-3.0\n");
  EXPECT_EQ(length, static_cast<ASInt32>(std::strlen(header)));
  ASFree(header);

  char* sample = ASLoadModuleResource(25, &length);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(sample, kSample, 4), 0);
  // A terminator follows the copy but is not counted in length.
  EXPECT_EQ(sample[4], '\0');
  ASFree(sample);

  EXPECT_STREQ(ASModuleResourceTableEntry(7)->name, "Courier");
  EXPECT_EQ(ASModuleResourceTableEntry(28)->number, 29);
}

TEST_F(ModuleResourcesTest, MissingOrEmptyResourcesRaise) {
  // The length is set to 0 even though the call raises; starting at -1 makes that visible.
  for (ASInt32 index : {-1, 29, 28, 0}) {
    ASInt32 length = -1;
    EXPECT_EQ(RaisedBy([&] { ASLoadModuleResource(index, &length); }), kASErrNoResource) << index;
    EXPECT_EQ(length, 0);
  }
}

}  // namespace

namespace {

const char* const kRun[] = {"zero", nullptr, "two, a longer text"};
AS_STRING_RESOURCES(testRun, 90000, kRun, 3);
const char* const kOverride[] = {"replaced"};
// Shares number 90002 with the third entry of testRun and replaces it, while 90000 and the gap at
// 90001 stay as they were.
AS_STRING_RESOURCES(testOverride, 90002, kOverride, 1);

TEST(StringResources, NumberedRunsWithGapsAndReplacement) {
  EXPECT_STREQ(ASGetStringResource(90000), "zero");
  EXPECT_EQ(ASGetStringResource(90001), nullptr);
  EXPECT_STREQ(ASGetStringResource(90002), "replaced");
  EXPECT_EQ(ASGetStringResource(90003), nullptr);
  EXPECT_EQ(ASGetStringResource(89999), nullptr);
}

TEST(StringResources, LoadCutsAndTerminatesOrLeavesBuffer) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // Four bytes hold three characters and the terminator, and a cut text still counts as loaded.
  EXPECT_TRUE(ASLoadStringResource(90002, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "rep");
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(ASLoadStringResource(90001, buffer, sizeof buffer));
  EXPECT_EQ(std::memcmp(buffer, "xxxx", 4), 0);
}

}  // namespace
