#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(RunProcess, PassesInputAndOutputThroughAndReportsTheStatus) {
  const std::string big(1 << 20, 'x');  // more than a pipe holds, both ways
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"cat"}, big, &out), 0);
  EXPECT_EQ(out, big);
  EXPECT_EQ(lark_testing::RunProcess({"sh", "-c", "exit 3"}, "", &out), 3);
  EXPECT_EQ(lark_testing::RunProcess({"/nonexistent/program"}, "", &out), -1);
}

// A child that leaves its input unread ends; the test process goes on.
TEST(RunProcess, ChildThatStopsReadingEarly) {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"head", "-c", "3"}, std::string(4 << 20, 'y'), &out), 0);
  EXPECT_EQ(out, "yyy");
}

// A folder held for the whole run by an object nobody destroys goes when its process exits; a
// forked child that exits leaves its parent's folders alone, those its statics hold among them.
TEST(TempDir, FoldersOfTheRunGoAtExitOfTheProcessThatMadeThem) {
  lark_testing::TempDir mine;
  static lark_testing::TempDir held;
  int link[2];
  ASSERT_EQ(pipe(link), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(link[0]);
    static lark_testing::TempDir* kept = new lark_testing::TempDir;
    const std::string path = kept->path().string();
    const bool sent = write(link[1], path.data(), path.size()) == ssize_t(path.size());
    close(link[1]);
    std::exit(sent ? 0 : 1);
  }
  close(link[1]);
  std::string made;
  char buffer[256];
  for (ssize_t n; (n = read(link[0], buffer, sizeof buffer)) > 0;) made.append(buffer, n);
  close(link[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_FALSE(made.empty());
  EXPECT_FALSE(std::filesystem::exists(made)) << made;
  EXPECT_TRUE(std::filesystem::is_directory(mine.path()));
  EXPECT_TRUE(std::filesystem::is_directory(held.path()));
}

}  // namespace
