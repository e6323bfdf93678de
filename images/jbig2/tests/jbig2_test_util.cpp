#include "images/jbig2/tests/jbig2_test_util.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> JBIG2Fixture(const std::string& name) {
  // Tests run in the module's folder.
  std::ifstream in("tests/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
