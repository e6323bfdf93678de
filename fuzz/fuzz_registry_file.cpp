// The registry stand-in's root file over any bytes: the root is a damaged file (1009) that no
// writer replaces, or it reads, every key it enumerates opens, a write keeps every key, and the
// text it writes is written again unchanged.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/win32/win32_registry.h"

using namespace win32;

namespace {

std::filesystem::path gFolder;

void SetUp() {
  char name[] = "/tmp/fuzz_registry_XXXXXX";
  FuzzCheck(mkdtemp(name) != nullptr, "temporary folder");
  gFolder = name;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
  });
}

std::string ReadRoot() {
  std::ifstream in(gFolder / "HKLM.reg", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteRoot(const uint8_t* data, size_t size) {
  std::ofstream out(gFolder / "HKLM.reg", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FuzzCheck(static_cast<bool>(out), "root file written");
}

// Every key path below the root in enumeration order, depth first without recursion; the first
// top-level key stays open in *first. Returns the first failure of the root itself.
LONG Keys(std::vector<std::string>* paths, HKEY* first) {
  struct Open {
    HKEY key;
    std::string path;
    uint32_t next;
  };
  std::vector<Open> stack{{HKEY_LOCAL_MACHINE, "", 0}};
  std::vector<char> name(1 << 16);
  while (!stack.empty()) {
    Open& top = stack.back();
    uint32_t length = static_cast<uint32_t>(name.size());
    const LONG rc = RegEnumKeyExA(top.key, top.next++, name.data(), &length);
    if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
      if (top.key != HKEY_LOCAL_MACHINE && top.key != *first) RegCloseKey(top.key);
      stack.pop_back();
      continue;
    }
    if (rc != ERROR_SUCCESS) {
      FuzzCheck(stack.size() == 1 && top.next == 1, "only the root itself fails");
      return rc;
    }
    const std::string child(name.data(), length);
    HKEY key = nullptr;
    FuzzCheck(RegOpenKeyExA(top.key, child.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS,
              "an enumerated key opens");
    const std::string path = top.path.empty() ? child : top.path + "\\" + child;
    paths->push_back(path);
    if (stack.size() == 1 && *first == nullptr) *first = key;
    stack.push_back({key, path, 0});
  }
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (SetUp(), true);
  (void)started;
  // Enumeration walks to each index, so very wide keys only cost time.
  if (size > (1 << 14)) return 0;
  WriteRoot(data, size);
  // A new folder setting drops the cached tree, whatever the file's time stamp says.
  Win32RegistrySetFolder(gFolder.string());

  std::vector<std::string> before;
  HKEY first = nullptr;
  const LONG rc = Keys(&before, &first);
  if (rc != ERROR_SUCCESS) {
    FuzzCheck(rc == static_cast<LONG>(ERROR_BADDB), "a root that does not read is damaged");
    HKEY created = nullptr;
    FuzzCheck(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Probe", &created) == rc,
              "a damaged root refuses writes");
    FuzzCheck(ReadRoot() == std::string(reinterpret_cast<const char*>(data), size),
              "a damaged root is left as it was");
    return 0;
  }
  if (first == nullptr) return 0;

  const uint32_t probe = 0x1234;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&probe);
  FuzzCheck(RegSetValueExA(first, "Fuzz Probe", REG_DWORD, bytes, 4) == ERROR_SUCCESS,
            "a value is written");
  const std::string written = ReadRoot();
  std::vector<std::string> after;
  HKEY again = nullptr;
  FuzzCheck(Keys(&after, &again) == ERROR_SUCCESS, "the written root reads");
  FuzzCheck(after == before, "a write keeps every key");
  uint32_t value = 0, type = 0, length = 4;
  FuzzCheck(RegQueryValueExA(first, "fuzz probe", &type, reinterpret_cast<uint8_t*>(&value),
                             &length) == ERROR_SUCCESS &&
                type == REG_DWORD && value == probe,
            "the value reads back");
  FuzzCheck(RegSetValueExA(first, "Fuzz Probe", REG_DWORD, bytes, 4) == ERROR_SUCCESS,
            "the value is written again");
  FuzzCheck(ReadRoot() == written, "the written text is written again unchanged");
  RegCloseKey(first);
  RegCloseKey(again);
  return 0;
}
