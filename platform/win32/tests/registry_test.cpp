/*
 * Checks the registry layer, which keeps each root key in a text file, HKLM.reg or HKCU.reg,
 * inside a folder chosen by Win32RegistrySetFolder. Tests either write a root file by hand and
 * read it through the registry calls, or write through the calls and then inspect or reload the
 * file. Setting the folder again, even to the same path, drops what was cached, so the next open
 * has to parse the file anew. The later tests feed in damaged, very deep and randomly altered
 * files, which must end in error codes and must not be overwritten.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_registry.h"
#include "test_support.h"

using namespace win32;
using lark_testing::ReadFile;
using lark_testing::TempDir;
using lark_testing::WriteFile;

namespace {

// The folder member is constructed before SetUp runs, so its path is ready to be handed to the
// registry, and every test begins without root files.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Win32RegistrySetFolder(dir_.path().string()); }
  void Machine(const std::string& text) { WriteFile(dir_ / "HKLM.reg", text); }

  // Counts the index up until the call reports that no items are left; any other error fails the
  // test and also ends the loop.
  std::vector<std::string> Subkeys(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
      // Goes in as the buffer size and comes back as the name's length without its NUL, so it has
      // to be set again for each name.
      DWORD len = sizeof name;
      LONG rc = RegEnumKeyExA(key, i, name, &len);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(rc, static_cast<LONG>(ERROR_NO_MORE_ITEMS));
        break;
      }
      EXPECT_EQ(len, std::strlen(name));
      names.push_back(name);
    }
    return names;
  }

  TempDir dir_;
};

TEST_F(RegistryTest, ReadsKeysAndTypedValuesFromTheRootFile) {
  Machine(
      "; fixture\n"
      "[SYSTEM\\Enum\\USB\\vid_1&pid_2\\5&abc]\n"
      "\"ParentIdPrefix\"=sz:6&def&0\n"
      "\"Count\"=dword:0x2A\n"
      "\"Blob\"=hex(3):01 ff,10\n"
      "@=sz:default text\n"
      "[SYSTEM\\Enum\\USB\\Alpha]\n"
      "[SYSTEM\\Enum\\USB\\beta]\n");
  HKEY key = nullptr;
  // Spelled in a different case from the file, since key lookups ignore case.
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\ENUM\\usb\\VID_1&PID_2\\5&ABC", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  char buf[64];
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "parentidprefix", &type, reinterpret_cast<uint8_t*>(buf), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);  // with its NUL
  EXPECT_STREQ(buf, "6&def&0");

  uint32_t count = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExA(key, "Count", &type, reinterpret_cast<uint8_t*>(&count), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(count, 42u);

  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "Blob", &type, reinterpret_cast<uint8_t*>(buf), &size), 0);
  EXPECT_EQ(type, REG_BINARY);
  // The three bytes are separated by both a space and a comma in the file. The size argument
  // shrinks from 64 to the 3 bytes delivered.
  EXPECT_EQ(std::string(buf, size), std::string("\x01\xff\x10", 3));

  size = sizeof buf;
  // A null name reads the key's default value, which the file writes as "@".
  ASSERT_EQ(RegQueryValueExA(key, nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size), 0);
  EXPECT_STREQ(buf, "default text");

  // Size query, too-small buffer, missing value.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ParentIdPrefix", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  // Three bytes cannot hold the 8 needed, and the call must report the 8 so that a caller can
  // retry with a larger buffer.
  size = 3;
  EXPECT_EQ(
      RegQueryValueExA(key, "ParentIdPrefix", nullptr, reinterpret_cast<uint8_t*>(buf), &size),
      static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, nullptr, &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);

  HKEY usb = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Enum\\USB", 0, KEY_READ, &usb), 0);
  // Names come sorted, not in file order, where vid_1&pid_2 is first. It is listed although only a
  // longer path mentions it, and its own subkey is not.
  EXPECT_EQ(Subkeys(usb), (std::vector<std::string>{"Alpha", "beta", "vid_1&pid_2"}));
  char tiny[4];
  DWORD len = sizeof tiny;
  // Index 2 is the 11-character vid_1&pid_2, which does not fit into 4 bytes.
  EXPECT_EQ(RegEnumKeyExA(usb, 2, tiny, &len), static_cast<LONG>(ERROR_MORE_DATA));
  RegCloseKey(usb);

  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Nothing", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // The variable still held the handle closed above, so the failed open must have cleared it.
  EXPECT_EQ(key, nullptr);
  // No file exists for this root, which counts as an empty root and not as a damaged one.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SYSTEM", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, WrittenValuesSurviveAReloadExactly) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\Product", &key), 0);
  // The trailing backslash must not be taken as an escape when the line is read back. The sizeof
  // used below includes the NUL, so that is stored too.
  const char text[] = "C:\\Program Files\\";
  const char awkward[] = "line one\nline two";  // not representable as a text line
  const uint8_t bytes[] = {0, 1, 2, 0xFE};
  ASSERT_EQ(RegSetValueExA(key, "InstallPath", REG_SZ, reinterpret_cast<const uint8_t*>(text),
                           sizeof text),
            0);
  ASSERT_EQ(RegSetValueExA(key, "Notes", REG_SZ, reinterpret_cast<const uint8_t*>(awkward),
                           sizeof awkward),
            0);
  // An unusual type number has to come back unchanged along with its bytes.
  ASSERT_EQ(RegSetValueExA(key, "Raw", 0x99, bytes, sizeof bytes), 0);
  // A quote would end the name early in the quoted form the file uses.
  EXPECT_EQ(RegSetValueExA(key, "bad\"name", REG_SZ, bytes, 1),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
  RegCloseKey(key);

  // Drop the cache: a fresh look at the same folder reads the file again.
  Win32RegistrySetFolder(dir_.path().string());
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\Product", 0, KEY_READ, &key), 0);
  char buf[64];
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "InstallPath", &type, reinterpret_cast<uint8_t*>(buf), &size), 0);
  // Comparing by explicit length checks the closing NUL as well as the visible text.
  EXPECT_EQ(std::string(buf, size), std::string(text, sizeof text));
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "Notes", &type, reinterpret_cast<uint8_t*>(buf), &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::string(buf, size), std::string(awkward, sizeof awkward));
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "Raw", &type, reinterpret_cast<uint8_t*>(buf), &size), 0);
  EXPECT_EQ(type, 0x99u);
  EXPECT_EQ(std::string(buf, size), std::string(reinterpret_cast<const char*>(bytes), 4));
  EXPECT_EQ(RegDeleteValueA(key, "Raw"), 0);
  EXPECT_EQ(RegQueryValueExA(key, "Raw", nullptr, nullptr, &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
  // Backslashes stand in the file as they are, not doubled.
  EXPECT_NE(ReadFile(dir_ / "HKCU.reg").find("\"InstallPath\"=sz:C:\\Program Files\\"),
            std::string::npos);
}

TEST_F(RegistryTest, DamagedFileAndMissingFolderFailClearly) {
  Machine("[Good]\n\"A\"=dword:1\nthis line is not an entry\n");
  HKEY key = nullptr;
  // The key asked for comes before the bad line and is well formed, yet one bad line makes the
  // whole root unreadable.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Good", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_BADDB));
  // A writer must not replace the damaged file with what little it understood.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Other", &key), static_cast<LONG>(ERROR_BADDB));
  EXPECT_NE(ReadFile(dir_ / "HKLM.reg").find("not an entry"), std::string::npos);

  // The file is still damaged here, but the refusal to store a value directly on a root takes
  // precedence over that error.
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "A", REG_SZ, nullptr, 0),
            static_cast<LONG>(ERROR_ACCESS_DENIED));  // nowhere to keep it
  // In turn: an empty key name, a number one above the 32-bit maximum, a digit that is not
  // hexadecimal, a value before any key, and an unknown type.
  for (const char* bad :
       {"[]\n\"A\"=dword:1\n", "[K]\n\"A\"=dword:0x100000000\n", "[K]\n\"A\"=hex(3):0g\n",
        "\"A\"=sz:no key yet\n", "[K]\n\"A\"=float:1\n"}) {
    Machine(bad);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_BADDB))
        << bad;
  }

  Win32RegistrySetFolder("");
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Good", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, KeyDeletedBehindAnOpenHandleIsReported) {
  Machine("[A\\B]\n\"V\"=dword:1\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A\\B", 0, KEY_READ, &key), 0);
  // Changes the file behind the open handle without resetting the folder, so the query itself must
  // notice. The parent A survives; only B is gone.
  Machine("[A]\n");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, &size),
            static_cast<LONG>(ERROR_KEY_DELETED));
  RegCloseKey(key);
}

// Three levels give "K\K\K". The loop starts at 1 because the first level is already there, so 0
// would also give one level.
std::string DeepPath(size_t levels) {
  std::string path = "K";
  for (size_t i = 1; i < levels; ++i) path += "\\K";
  return path;
}

// A key path of a hundred thousand levels once overflowed the stack on the first write and on
// freeing the tree; now any key deeper than 512 levels makes the root a damaged file.
TEST_F(RegistryTest, KeysDeeperThanTheLimitAreDamage) {
  // 513 is the smallest depth that must fail; the larger ones would show recursion that grows with
  // the depth.
  for (size_t levels : {100000, 20000, 513}) {
    const std::string text =
        "[Shallow]\n\"A\"=dword:1\n[" + DeepPath(levels) + "]\n\"V\"=dword:2\n";
    Machine(text);
    // Drops the result cached for the previous depth, so that each text is really parsed.
    Win32RegistrySetFolder(dir_.path().string());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Shallow", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_BADDB))
        << levels;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Other", &key), static_cast<LONG>(ERROR_BADDB))
        << levels;
    // The refused create must leave the file identical to the byte.
    EXPECT_EQ(ReadFile(dir_ / "HKLM.reg"), text) << levels;
  }
}

TEST_F(RegistryTest, KeysAtTheDepthLimitAreReadWrittenAndReadBack) {
  const std::string deep = DeepPath(512);
  Machine("[" + deep + "]\n\"V\"=dword:2\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, deep.c_str(), 0, KEY_READ, &key), 0);
  const uint32_t three = 3;
  // Makes the layer rewrite the whole file, so the text read next is in its own layout and not the
  // one written by hand above.
  ASSERT_EQ(RegSetValueExA(key, "W", REG_DWORD, reinterpret_cast<const uint8_t*>(&three), 4), 0);
  // One level more, through the interface, is refused and leaves the file as it was.
  const std::string before = ReadFile(dir_ / "HKLM.reg");
  HKEY deeper = nullptr;
  // The limit applies to the full path: 512 levels of the open key plus one make 513. The next
  // call reaches the same depth from the root.
  EXPECT_EQ(RegCreateKeyExA(key, "One", &deeper), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(deeper, nullptr);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (deep + "\\One").c_str(), &deeper),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadFile(dir_ / "HKLM.reg"), before);
  RegCloseKey(key);

  // Parents first, each written once with its full path.
  EXPECT_EQ(before.find("[K]\n"), 0u);
  EXPECT_NE(before.find("[" + deep + "]\n\"V\"=dword:2\n\"W\"=dword:3\n"), std::string::npos);
  size_t lines = 0;
  for (char c : before) lines += c == '\n';
  // One line for each of the 512 keys plus the two values, 514 in all, which leaves no room for
  // repeated keys or blank lines.
  EXPECT_EQ(lines, 512u + 2u);

  Win32RegistrySetFolder(dir_.path().string());
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, deep.c_str(), 0, KEY_READ, &key), 0);
  uint32_t value = 0;
  DWORD type = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(key, "W", &type, reinterpret_cast<uint8_t*>(&value), &size), 0);
  EXPECT_EQ(value, 3u);
  RegCloseKey(key);
}

// Damaged root files must give clear answers, never a crash or a read past
// the text (the sanitizers watch the reads).
TEST_F(RegistryTest, MutatedFilesAreReadSafely) {
  const std::string base =
      "[A\\B]\n\"S\"=sz:text\n\"D\"=dword:0x10\n\"H\"=hex(3):01 02\n@=sz:x\n[A\\C]\n";
  // A fixed start value makes every run produce the same 200 texts, so a failing round can be
  // repeated.
  uint32_t seed = 7;
  // Unsigned arithmetic wraps, which this generator relies on. The lowest 8 bits are dropped
  // because they repeat after a short period.
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 8; };
  // Mostly characters with a meaning in the file format, so that changes hit the parser's
  // decisions. The final NUL of the array is left out when picking.
  const char alphabet[] = "[]\\\"=:@;x0(\n ";
  for (int round = 0; round < 200; ++round) {
    // Starts from the intact text each time, so at most three characters differ and most of the
    // structure survives to be parsed.
    std::string text = base;
    for (int k = 0; k < 3; ++k)
      text[next() % text.size()] = alphabet[next() % (sizeof alphabet - 1)];
    Machine(text);
    Win32RegistrySetFolder(dir_.path().string());
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key);
    // A change may break the syntax or merely rename the key, so both errors are valid outcomes.
    if (rc != ERROR_SUCCESS) {
      EXPECT_TRUE(rc == static_cast<LONG>(ERROR_BADDB) ||
                  rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND));
      continue;
    }
    // If the file still parses, every name the enumeration returns must also open.
    for (const auto& sub : Subkeys(key)) {
      HKEY child = nullptr;
      ASSERT_EQ(RegOpenKeyExA(key, sub.c_str(), 0, KEY_READ, &child), 0) << text;
      uint8_t buf[64];
      for (const char* v : {"S", "D", "H", ""}) {
        DWORD size = sizeof buf, type = 0;
        // The result is ignored because a change may have removed the value or altered its type;
        // what counts is that the call stays within the text and the buffer.
        RegQueryValueExA(child, v, &type, buf, &size);
      }
      RegCloseKey(child);
    }
    RegCloseKey(key);
  }
}

}  // namespace
