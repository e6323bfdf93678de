// Layouts of the print parameters and the print client record on LP64: the fields keep their
// record order, and only the widths of the pointers move what follows them.
#include <gtest/gtest.h>

#include <cstddef>

#include "postscript/job/pd_print_client.h"

namespace {

// The 32-bit records are 2,092 and 184 bytes; the pointers here are 8 bytes wide.
TEST(PrintRecords, ParamsLayout) {
  EXPECT_EQ(sizeof(PSFlattenerParams), 48u);
  EXPECT_EQ(offsetof(PSFlattenerParams, flagMT), 46u);
  // Before the first pointer the positions are the 32-bit ones.
  EXPECT_EQ(offsetof(PDPrintParams, ranges), 8u);
  // Between fixed-width members the gaps of the 32-bit record stay as they were.
  EXPECT_EQ(offsetof(PDPrintParams, profileName) - offsetof(PDPrintParams, placementOptionB),
            148u - 144u);
  EXPECT_EQ(offsetof(PDPrintParams, jpxFullResolution) - offsetof(PDPrintParams, resolution),
            450u - 432u);
  EXPECT_EQ(offsetof(PDPrintParams, patternsAsReusableStreams) -
                offsetof(PDPrintParams, colorSettingsMode),
            2090u - 776u);
  EXPECT_EQ(sizeof(PDPrintParams), 2112u);
}

TEST(PrintRecords, ClientLayout) {
  EXPECT_EQ(offsetof(PDPrintClient, doc), 8u);
  // 32-bit positions 4..144 are 36 pointer slots; 148..180 hold four 32-bit values and five
  // pointers.
  EXPECT_EQ(offsetof(PDPrintClient, hostProc), 8u + 35u * 8u);
  EXPECT_EQ(sizeof(PDPrintClient), 368u);
}

}  // namespace
