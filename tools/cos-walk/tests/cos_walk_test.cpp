// The walker program over the fixture documents: its lines equal what qpdf --json and
// --filtered-stream-data say of each object; damaged files open by rebuild; failures exit 1.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Ends in a slash, so file names are appended directly; empty means no fixtures were made, which
// skips every test here.
std::string gFolder;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output of the walker and its exit status.
std::pair<std::string, int> Walk(const std::string& file) {
  // The single quotes keep a path with spaces as one shell argument, and dropping stderr leaves
  // error text out of the test log.
  const std::string command = std::string(COS_WALK) + " '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer;
  // Reading to end of file before pclose lets the walker write more than the pipe holds without
  // blocking.
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = pclose(pipe);
  // A wait status that is not a normal exit becomes -1, so it matches neither expected value, 0 or
  // 1.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class CosWalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the six X's in place, so it needs this writable string.
    std::string folder = ::testing::TempDir() + "cos-walk-XXXXXX";
    if (!mkdtemp(folder.data())) return;
    const std::string command = "python3 " LARK_SOURCE_DIR "/cos/tests/make_open_fixtures.py " +
                                folder + " > /dev/null 2>&1";
    if (std::system(command.c_str()) == 0)
      gFolder = folder + "/";
    else
      std::filesystem::remove_all(folder);
  }
  static void TearDownTestSuite() {
    if (!gFolder.empty()) std::filesystem::remove_all(gFolder);
  }
  void SetUp() override {
    if (gFolder.empty()) GTEST_SKIP() << "the fixture script needs python3 and qpdf";
  }
};

TEST_F(CosWalkTest, LinesMatchQpdf) {
  for (const char* name : {"classic", "xrefstm", "incremental", "hybrid", "objstm"}) {
    SCOPED_TRACE(name);
    const auto [out, status] = Walk(gFolder + name + ".pdf");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, ReadFile(gFolder + name + ".walk"));
  }
}

TEST_F(CosWalkTest, DamagedFileOpensByRebuild) {
  const auto [out, status] = Walk(gFolder + "damaged.pdf");
  EXPECT_EQ(status, 0);
  // The rebuilt document must list the same objects as the classic fixture, byte for byte.
  EXPECT_EQ(out, ReadFile(gFolder + "classic.walk"));
}

TEST_F(CosWalkTest, FailuresExitOne) {
  EXPECT_EQ(Walk(gFolder + "missing.pdf").second, 1);
  // The temporary stream is destroyed at the semicolon, which flushes and closes the file before
  // the walker opens it.
  std::ofstream(gFolder + "short.pdf") << "%PDF-1.4\n%%";
  EXPECT_EQ(Walk(gFolder + "short.pdf").second, 1);
}

}  // namespace
