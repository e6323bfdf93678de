// Path-string algorithms on Windows-syntax strings and on host paths.
#include <gtest/gtest.h>

#include "support/files/dos_paths_private.h"

namespace {

using namespace dos_paths;

// Passed as the test that tells which drive letters exist. Accepting every letter keeps the
// relative cases free of the host's drives.
bool AnyDrive(char) { return true; }

TEST(WinPaths, DIPathFromPath) {
  struct Case {
    const char* path;
    const char* relative;  // null: absolute form
    // Decides whether a 5C byte is a separator or the second half of a character. Under 932 the
    // pair 95 5C stays together; under 1252 its 5C becomes a slash.
    unsigned codePage;
    const char* di;
  };
  // The relative form drops the base's file name, climbs one ".." for each base folder not shared,
  // then descends. For c:\a\x\y.pdf against c:\a\b\f.pdf the shared part is c:\a and b is left,
  // which gives ../x/y.pdf. A base on another volume yields the absolute form.
  const Case cases[] = {
      {"c:\\a\\x\\y.pdf", "c:\\a\\b\\f.pdf", 1252, "../x/y.pdf"},
      {"C:\\A\\x\\y.pdf", "c:\\a\\b\\f.pdf", 1252, "../x/y.pdf"},  // same volume ignores case
      {"c:\\a\\x\\y.pdf", "d:\\a\\b\\f.pdf", 1252, "/c/a/x/y.pdf"},
      {"c:\\a\\f.pdf", "c:\\a\\f.pdf", 1252, "f.pdf"},
      {"c:\\a\\b\\c\\y.pdf", "c:\\a\\f.pdf", 1252, "b/c/y.pdf"},
      {"c:\\a\\x\\y.pdf", nullptr, 1252, "/c/a/x/y.pdf"},
      {"\\\\srv\\share\\d\\f.pdf", nullptr, 1252, "/srv/share/d/f.pdf"},
      {"\\\\srv\\share\\d\\f.pdf", "\\\\SRV\\share\\e\\g.pdf", 1252, "../d/f.pdf"},
      {"\\\\srv\\share\\d\\f.pdf", "\\\\srv\\other\\d\\g.pdf", 1252, "/srv/share/d/f.pdf"},
      {"\\top\\f.pdf", nullptr, 1252, "//top/f.pdf"},
      {"rel\\f.pdf", nullptr, 1252, "rel/f.pdf"},
      // Shift-JIS: 0x95 0x5C is one character whose trail byte is a backslash.
      {"c:\\\x95\x5c\\x.pdf", nullptr, 932, "/c/\x95\x5c/x.pdf"},
      {"c:\\\x95\x5c\\x.pdf", nullptr, 1252, "/c/\x95//x.pdf"},
      {"c:\\\x83\x5c\x83\x5c\\x.pdf", "c:\\f.pdf", 932, "\x83\x5c\x83\x5c/x.pdf"},
  };
  for (const Case& c : cases) {
    std::string rel = c.relative ? c.relative : "";
    EXPECT_EQ(WinDIPathFromPath(c.path, c.relative ? &rel : nullptr, c.codePage), c.di) << c.path;
  }
}

TEST(WinPaths, PathFromDIPathNeverConnects) {
  std::string rel = "c:\\a\\b\\f.pdf";
  // Knows drive c in either case, so /c/... becomes a drive path while /q/... has to be read as a
  // server name.
  auto onlyC = [](char d) { return d == 'c' || d == 'C'; };
  EXPECT_EQ(WinPathFromDIPath("../x/y.pdf", &rel, AnyDrive, 1252), "c:\\a\\x\\y.pdf");
  EXPECT_EQ(WinPathFromDIPath("y.pdf", &rel, AnyDrive, 1252), "c:\\a\\b\\y.pdf");
  EXPECT_EQ(WinPathFromDIPath("/c/a/x/y.pdf", nullptr, onlyC, 1252), "c:\\a\\x\\y.pdf");
  EXPECT_EQ(WinPathFromDIPath("/c/a/./z/../y.pdf", nullptr, onlyC, 1252), "c:\\a\\y.pdf");
  // No such drive: a network name, made without connecting to anything.
  EXPECT_EQ(WinPathFromDIPath("/q/share/y.pdf", nullptr, onlyC, 1252), "\\\\q\\share\\y.pdf");
  // The doubled slash marks a rooted path without a volume, so srv is a plain folder here. It
  // mirrors \top\f.pdf giving //top/f.pdf.
  EXPECT_EQ(WinPathFromDIPath("//srv/share/y.pdf", nullptr, onlyC, 1252), "\\srv\\share\\y.pdf");
  // A name that starts with a backslash takes just the volume from the base, not its folders.
  EXPECT_EQ(WinPathFromDIPath("\\z.pdf", &rel, AnyDrive, 1252), "c:\\z.pdf");
}

TEST(WinPaths, URLParentNameAndJoin) {
  EXPECT_EQ(WinURLFromPath("C:\\a b\\x#1.pdf", 1252), "file:///C|/a%20b/x%231.pdf");
  // The percent sign is escaped itself, or a reader would take it for the start of an escape. Only
  // the drive's colon turns into a bar; the one in a:b stays.
  EXPECT_EQ(WinURLFromPath("C:\\50%\\a:b", 1252), "file:///C|/50%25/a:b");
  EXPECT_EQ(WinURLFromPath("c:\\\x95\x5c\\f", 932), "file:///c|/\x95\x5c/f");

  struct ParentCase {
    const char* path;
    const char* parent;  // null: none
  };
  const ParentCase parents[] = {
      {"c:\\a\\b.pdf", "c:\\a\\"},
      {"c:\\a\\b\\", "c:\\a\\"},
      {"c:\\a", "c:\\"},
      {"c:\\", nullptr},
      {"c:", nullptr},
      {"\\\\srv\\share\\f.pdf", "\\\\srv\\share\\"},
      {"rel\\f.pdf", nullptr},
  };
  for (const ParentCase& c : parents) {
    std::optional<std::string> got = WinGetParent(c.path, 1252);
    if (c.parent) {
      EXPECT_EQ(got.value_or("<none>"), c.parent) << c.path;
    } else {
      EXPECT_FALSE(got) << c.path;
    }
  }
  // The final 5C is a trail byte, not a closing separator, so the last component is that single
  // character and the parent is the root.
  EXPECT_EQ(WinGetParent("c:\\\x95\x5c", 932).value_or("<none>"), "c:\\");
  EXPECT_EQ(WinGetName("c:\\dir\\f.pdf", 1252), "f.pdf");
  EXPECT_EQ(WinGetName("c:\\dir\\\x95\x5c.pdf", 932), "\x95\x5c.pdf");
  EXPECT_EQ(WinGetName("c:f.pdf", 1252), "f.pdf");
  EXPECT_EQ(WinJoin("c:\\dir", "f.pdf", 1252), "c:\\dir\\f.pdf");
  EXPECT_EQ(WinJoin("c:\\dir\\", "f.pdf", 1252), "c:\\dir\\f.pdf");
  // The folder ends in a 5C byte that is no separator, so one must still be added.
  EXPECT_EQ(WinJoin("c:\\\x95\x5c", "f.pdf", 932), "c:\\\x95\x5c\\f.pdf");
  EXPECT_EQ(WinJoin("", "f.pdf", 1252), "f.pdf");
}

TEST(WinPaths, AbsoluteAndSameVolume) {
  EXPECT_TRUE(WinIsAbsolute("c:\\x"));
  EXPECT_TRUE(WinIsAbsolute("\\\\srv\\s"));
  EXPECT_FALSE(WinIsAbsolute("\\x"));
  EXPECT_FALSE(WinIsAbsolute("dir\\c:x"));
  EXPECT_TRUE(WinSameVolume("C:\\a", "c:\\b"));
  EXPECT_FALSE(WinSameVolume("c:\\a", "d:\\a"));
  EXPECT_TRUE(WinSameVolume("\\\\srv\\share\\a", "\\\\SRV\\Share\\b"));
  // The volume is server plus share, and the comparison has to end at a component boundary: share
  // is a mere prefix of sharex.
  EXPECT_FALSE(WinSameVolume("\\\\srv\\share\\a", "\\\\srv\\sharex\\a"));
}

TEST(HostPaths, ConversionsOnNativePaths) {
  std::string rel = "/data/a/b/f.pdf";
  EXPECT_EQ(HostDIPathFromPath("/data/a/x/y.pdf", &rel), "../x/y.pdf");
  EXPECT_EQ(HostDIPathFromPath("/data/a/x/y.pdf", nullptr), "/data/a/x/y.pdf");
  // Host paths respect case, so Data and data share just the root, and the base folders data, a
  // and b cost three "..".
  EXPECT_EQ(HostDIPathFromPath("/Data/a/x/y.pdf", &rel), "../../../Data/a/x/y.pdf");
  EXPECT_EQ(HostPathFromDIPath("../x/y.pdf", &rel, "/cwd"), "/data/a/x/y.pdf");
  // The last argument is the current folder, which fills in when no base path is given.
  EXPECT_EQ(HostPathFromDIPath("y.pdf", nullptr, "/cwd"), "/cwd/y.pdf");
  EXPECT_EQ(HostFullPath("a//b/./c/../d/", "/w"), "/w/a/b/d/");
  EXPECT_EQ(HostFullPath("/../..", "/w"), "/");
  EXPECT_EQ(HostURLFromPath("/a b/x#1%.pdf"), "file:///a%20b/x%231%25.pdf");
  EXPECT_EQ(HostGetParent("/a/b.pdf").value_or("<none>"), "/a/");
  EXPECT_EQ(HostGetParent("/a/").value_or("<none>"), "/");
  EXPECT_FALSE(HostGetParent("/"));
  EXPECT_EQ(HostJoin("/dir", "f.pdf"), "/dir/f.pdf");
  EXPECT_EQ(HostJoin("/dir/", "f.pdf"), "/dir/f.pdf");
}

}  // namespace
