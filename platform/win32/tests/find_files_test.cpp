// File searches by pattern, the user name and file times.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/win32/win32_find_files.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "platform/win32/win32_spooler.h"
#include "test_support.h"

namespace {

// Gathers the matches into a set, so tests do not depend on the order of the search. A null handle
// means nothing matched and there is nothing to close. The first call already fills data, hence
// the do-while.
std::set<std::string> Found(const std::string& pattern, std::set<std::string>* hidden = nullptr) {
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  HFINDFILE find = FindFirstFileA(pattern.c_str(), &data);
  if (!find) return names;
  do {
    names.insert(data.cFileName);
    if (hidden && (data.dwFileAttributes & kWin32FileAttributeHidden)) hidden->insert(data.cFileName);
  } while (FindNextFileA(find, &data));
  EXPECT_TRUE(FindClose(find));
  return names;
}

TEST(Win32FindFiles, PatternsMatchWithinTheFolderAndReportAttributes) {
  lark_testing::TempDir dir;
  for (const char* name : {"ZTS1.TMP", "ZTS2", "ZTR1.TMP", "xZTS.TMP", ".ZTS3"})
    lark_testing::WriteFile(dir / name, "x");
  SetFileAttributesA((dir / "ZTS2").c_str(), kWin32FileAttributeHidden);
  std::set<std::string> hidden;
  // "*.*" also matches ZTS2, which has no dot, while xZTS.TMP and .ZTS3 fail because the pattern
  // starts at the name's first character.
  EXPECT_EQ(Found((dir / "ZTS*.*").string(), &hidden), (std::set<std::string>{"ZTS1.TMP", "ZTS2"}));
  EXPECT_EQ(hidden, std::set<std::string>{"ZTS2"});
  EXPECT_EQ(Found((dir / "ZT?1.TMP").string()), (std::set<std::string>{"ZTR1.TMP", "ZTS1.TMP"}));
  EXPECT_TRUE(Found((dir / "none*.*").string()).empty());
  // A missing folder answers like a folder without matches.
  EXPECT_TRUE(Found((dir / "missing/ZTS*.*").string()).empty());
}

TEST(Win32UserName, LengthCountsTheTerminator) {
  win32::Win32SetUserName("ann");
  char name[8];
  uint32_t size = 3;
  // "ann" needs 4 bytes with its NUL. The failed call stores that in size, which lets the second
  // call succeed with the same variable.
  EXPECT_FALSE(win32::GetUserNameA(name, &size));
  EXPECT_EQ(size, 4u);
  ASSERT_TRUE(win32::GetUserNameA(name, &size));
  EXPECT_STREQ(name, "ann");
  win32::Win32SetUserName("");
  size = sizeof name;
  EXPECT_FALSE(win32::GetUserNameA(name, &size));
  win32::Win32SetUserName(nullptr);
  size = sizeof name;
  // The name is no longer fixed by the test, so either success or a needed size above 1 is
  // accepted.
  EXPECT_TRUE(win32::GetUserNameA(nullptr, &size) || size > 1);
}

TEST(Win32FileTimes, SystemTimesAndTheInjectedClockAgree) {
  win32::Win32SetSystemClock([]() -> int64_t { return 86400; });  // 1970-01-02 00:00:00
  win32::FILETIME now, day;
  win32::GetSystemTimeAsFileTime(&now);
  // The third field is the day of the week, so this is Friday the 2nd, the same instant as the
  // injected clock.
  const win32::SYSTEMTIME second{1970, 1, 5, 2, 0, 0, 0, 0};
  ASSERT_TRUE(win32::SystemTimeToFileTime(&second, &day));
  EXPECT_EQ(win32::CompareFileTime(&now, &day), 0);
  // File times count 100 ns steps from 1601: the first number is 1970-01-01, the second one day,
  // 86400 times 10,000,000.
  EXPECT_EQ(static_cast<uint64_t>(day.dwHighDateTime) << 32 | day.dwLowDateTime,
            116444736000000000ull + 864000000000ull);
  const win32::SYSTEMTIME bad{1970, 13, 0, 2, 0, 0, 0, 0};
  EXPECT_FALSE(win32::SystemTimeToFileTime(&bad, &day));
  win32::FILETIME localNow, localDay;
  win32::FileTimeToLocalFileTime(&now, &localNow);
  win32::FileTimeToLocalFileTime(&day, &localDay);
  // Equal instants must stay equal in local time whatever zone the host uses.
  EXPECT_EQ(win32::CompareFileTime(&localNow, &localDay), 0);
  win32::Win32SetSystemClock(nullptr);
}

}  // namespace
