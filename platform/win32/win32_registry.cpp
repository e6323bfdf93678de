/*
 * Keeps a small registry in two text files, one per root, and answers calls from trees parsed out
 * of them. A handle stores just a root and a path; calls that read or change a key take gMutex,
 * let Resolve reload the file if it changed, and walk to the key again. Writers also hold the
 * root's lock file from before that reload until the new text has been renamed into place, so no
 * other process's change is lost in between. A save marks the cached tree stale, and the next use
 * reads the file back.
 */
#include "platform/win32/win32_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace win32 {
namespace {

// ASCII only and independent of the locale; bytes above 127 stay as they are.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct CaseLess {
  // Names that differ only in case are equal to the maps. Bytes compare as unsigned, so those
  // above 127 sort after ASCII, and a prefix sorts first: "App" before "Apple".
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      char x = Fold(a[i]), y = Fold(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
  }
};

struct Value {
  std::string name;  // as first written
  uint32_t type = REG_NONE;
  // Exactly what a query returns: a string parsed from "sz:" includes its terminating NUL, a dword
  // is four bytes in host order.
  std::string bytes;
};

// Deeper keys are damage: real keys stay far below this, and it bounds the work per line.
constexpr size_t kMaxKeyDepth = 512;

struct Key {
  using Subkeys = std::map<std::string, Key, CaseLess>;

  Key() = default;
  // Declaring the destructor suppresses the implicit moves, which Walk and the cache resets need.
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;
  ~Key();

  // Spelling from when the key was first made. Lookups ignore case; enumeration and saving give
  // this form back.
  std::string name;
  Subkeys subkeys;
  std::map<std::string, Value, CaseLess> values;
};

// Detaches the children level by level, so freeing a deep tree never nests destructors.
Key::~Key() {
  if (subkeys.empty()) return;
  std::vector<Subkeys> pending(1);
  pending.back().swap(subkeys);
  while (!pending.empty()) {
    Subkeys level;
    level.swap(pending.back());
    pending.pop_back();
    // Once a child's subkeys are moved to pending, its destructor finds none and returns at once,
    // so clearing a level goes no deeper.
    for (auto& [_, child] : level) {
      if (child.subkeys.empty()) continue;
      pending.emplace_back();
      pending.back().swap(child.subkeys);
    }
  }
}

// The values index gCache.
enum Root { kMachine = 0, kUser = 1 };

}  // namespace

// What a handle points to. It names a key rather than pointing into the tree, because a reload
// frees all the Key nodes.
struct RegKeyObject {
  Root root;
  std::vector<std::string> path;  // components below the root
  // Marks the two static root handles, which RegCloseKey must not delete.
  bool predefined;
};

namespace {

RegKeyObject gMachine{kMachine, {}, true};
RegKeyObject gUser{kUser, {}, true};

// Guards the folder settings and gCache. The functions ending in "Locked", and Resolve, expect it
// to be held.
std::mutex gMutex;
std::string gFolder;
// Tells a folder deliberately set to empty from one not set, which falls back to the environment.
bool gFolderSet = false;

struct Cache {
  bool loaded = false;
  // Outcome of the last parse, kept so that a damaged file is not parsed again until it changes.
  LONG status = ERROR_SUCCESS;
  struct stat st {};
  Key tree;
};
Cache gCache[2];

const char* RootFile(Root r) { return r == kMachine ? "HKLM.reg" : "HKCU.reg"; }

std::string FolderLocked() {
  if (gFolderSet) return gFolder;
  const char* env = std::getenv("LARK_REGISTRY_DIR");
  return env ? env : "";
}

// Appends to out, which may already contain a parent's path. Empty components are dropped, so
// "\A\\B\" gives A and B, and a null text adds nothing and so means the key itself. After a false
// result out may be partly filled.
bool SplitPath(const char* text, std::vector<std::string>* out) {
  if (!text) return true;
  std::string part;
  for (const char* p = text;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!part.empty()) out->push_back(part);
      part.clear();
      if (*p == 0) break;
    } else if (*p == '\n' || *p == '\r' || *p == ']') {
      return false;  // cannot be kept in the file form
    } else {
      part += *p;
    }
  }
  return true;
}

// An empty path gives the root itself. The pointer stays good while keys are added, as map nodes
// do not move, but not past a reload. With create set, missing parents are made on the way.
Key* Walk(Key* root, const std::vector<std::string>& path, bool create) {
  Key* k = root;
  for (const auto& part : path) {
    auto it = k->subkeys.find(part);
    if (it == k->subkeys.end()) {
      if (!create) return nullptr;
      it = k->subkeys.emplace(part, Key{}).first;
      it->second.name = part;
    }
    k = &it->second;
  }
  return k;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Fold(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Separators may stand between pairs but not inside one: "0a ff", "0a,ff" and "0aff" all give two
// bytes, while "a b" and a lone last digit fail.
bool ParseHexBytes(const std::string& text, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == ',' || c == '\t') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Expects a line starting with '@' for the unnamed value or with a quote, as Parse ensures.
bool ParseValueLine(const std::string& line, Value* v) {
  size_t eq;
  if (line[0] == '@') {
    eq = 1;
    v->name.clear();
  } else {
    // There is no escape for a quote, so the next one ends the name; ValidValueName refuses names
    // that contain one.
    size_t close = line.find('"', 1);
    if (close == std::string::npos) return false;
    v->name = line.substr(1, close - 1);
    eq = close + 1;
  }
  if (eq >= line.size() || line[eq] != '=') return false;
  std::string rest = line.substr(eq + 1);
  // Only the first colon splits, so "sz:C:\x" keeps "C:\x" as its text.
  size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  std::string kind = rest.substr(0, colon), body = rest.substr(colon + 1);
  if (kind == "sz" || kind == "expand_sz") {
    v->type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
    v->bytes = body;
    // The file leaves out the terminating NUL; WriteValues strips it and this puts it back.
    v->bytes.push_back('\0');
    return true;
  }
  if (kind == "dword") {
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts "0x10" as 16, and reads "010" as octal 8.
    unsigned long n = std::strtoul(body.c_str(), &end, 0);
    if (body.empty() || *end != 0 || errno != 0 || n > 0xFFFFFFFFul) return false;
    uint32_t w = static_cast<uint32_t>(n);
    v->type = REG_DWORD;
    v->bytes.assign(reinterpret_cast<const char*>(&w), 4);
    return true;
  }
  if (kind.rfind("hex(", 0) == 0 && kind.back() == ')') {
    char* end = nullptr;
    // Cuts out the number: "hex(7)" has 6 characters, so one is taken from position 4, "7". The
    // closing bracket was checked, so the length cannot go below zero.
    std::string num = kind.substr(4, kind.size() - 5);
    unsigned long t = std::strtoul(num.c_str(), &end, 0);
    if (num.empty() || *end != 0 || t > 0xFFFFFFFFul) return false;
    v->type = static_cast<uint32_t>(t);
    return ParseHexBytes(body, &v->bytes);
  }
  return false;
}

// One malformed line fails the whole file. LoadLocked then reports it as damaged, and the writers
// stop before saving, so a half-read tree does not replace it.
bool Parse(std::istream& in, Key* tree) {
  std::string line;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // Blank and comment lines do not enter the tree, so the next save leaves them out.
    if (start == std::string::npos || line[start] == ';') continue;
    line = line.substr(start);
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      if (close == std::string::npos) return false;
      std::vector<std::string> path;
      // Values belong to keys below a root, never to the root itself.
      if (!SplitPath(line.substr(1, close - 1).c_str(), &path) || path.empty() ||
          path.size() > kMaxKeyDepth)
        return false;
      // Missing parents are created, so "[A\B]" needs no "[A]" before it, and a repeated heading
      // adds to the same key.
      current = Walk(tree, path, true);
    } else if (line[0] == '"' || line[0] == '@') {
      Value v;
      if (!current || !ParseValueLine(line, &v)) return false;
      // std::move is only a cast, so v.name is still whole when the map looks it up; the value is
      // moved afterwards. A later line with the same name wins.
      current->values[v.name] = std::move(v);
    } else {
      return false;
    }
  }
  return true;
}

// True if the text fits on one line: a single NUL at the very end and no control characters. Empty
// data or a NUL in the middle fails and is written as hex.
bool PlainText(const std::string& bytes) {
  if (bytes.empty() || bytes.back() != '\0') return false;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void WriteValues(std::ostream& out, const Key& key) {
  for (const auto& [_, v] : key.values) {
    if (v.name.empty())
      out << '@';
    else
      out << '"' << v.name << '"';
    out << '=';
    // Data that does not suit its type falls through to hex, which keeps type and bytes exactly. A
    // REG_DWORD of three bytes becomes, say, "hex(4):01 02 03".
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && PlainText(v.bytes)) {
      out << (v.type == REG_SZ ? "sz:" : "expand_sz:") << v.bytes.substr(0, v.bytes.size() - 1);
    } else if (v.type == REG_DWORD && v.bytes.size() == 4) {
      uint32_t w;
      std::memcpy(&w, v.bytes.data(), 4);
      out << "dword:" << w;
    } else {
      out << "hex(" << v.type << "):";
      // Room for a space, two digits and the NUL.
      char buf[4];
      for (size_t i = 0; i < v.bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x",
                      static_cast<unsigned char>(v.bytes[i]));
        out << buf;
      }
    }
    out << '\n';
  }
}

// Every key below the root, parents first and in name order. The walk keeps its own stack and
// one path text that grows and shrinks with it, so depth costs neither call stack nor copies.
void WriteTree(std::ostream& out, const Key& root) {
  struct Level {
    const Key* key;
    Key::Subkeys::const_iterator next;
    // Length of path for this level's key. Below "A" it is 1, so after visiting "A\B" the text is
    // cut back to "A" before "\C" is added.
    size_t pathLength;
  };
  std::vector<Level> stack{{&root, root.subkeys.begin(), 0}};
  std::string path;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.key->subkeys.end()) {
      stack.pop_back();
      continue;
    }
    // The iterator moves on before the push below, which may reallocate the stack and leave top
    // dangling.
    const Key& sub = (top.next++)->second;
    path.resize(top.pathLength);
    if (!path.empty()) path += '\\';
    path += sub.name;
    out << '[' << path << "]\n";
    WriteValues(out, sub);
    stack.push_back({&sub, sub.subkeys.begin(), path.size()});
  }
}

std::string RootPathLocked(Root r) {
  std::string folder = FolderLocked();
  if (folder.empty()) return "";
  return folder + "/" + RootFile(r);
}

// Loads the root's tree when the file changed since the last look.
LONG LoadLocked(Root r, Key** tree) {
  Cache& c = gCache[r];
  std::string file = RootPathLocked(r);
  if (file.empty()) return ERROR_FILE_NOT_FOUND;
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    // A missing file is an empty root.
    c = Cache{};
    c.loaded = true;
    *tree = &c.tree;
    return ERROR_SUCCESS;
  }
  // A save replaces the file by rename, which normally changes the inode as well, so a new file is
  // noticed even if size and time happen to agree.
  bool same = c.loaded && c.st.st_ino == st.st_ino && c.st.st_size == st.st_size &&
              c.st.st_mtim.tv_sec == st.st_mtim.tv_sec &&
              c.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
  if (!same) {
    c = Cache{};
    std::ifstream in(file, std::ios::binary);
    c.loaded = true;
    // This stat was taken before reading. If the file changes during the read, the older stamp no
    // longer matches and the next call loads it again.
    c.st = st;
    c.status = (in && Parse(in, &c.tree)) ? ERROR_SUCCESS : ERROR_BADDB;
  }
  *tree = &c.tree;
  // *tree is set even when the file is damaged, so callers must look at the status first.
  return c.status;
}

LONG SaveLocked(Root r) {
  std::string file = RootPathLocked(r);
  if (file.empty()) return ERROR_FILE_NOT_FOUND;
  std::ostringstream out;
  WriteTree(out, gCache[r].tree);
  // In the same folder, so that the rename stays within one file system and replaces the file in
  // one step; readers see the old text or the new, not a mix. The process id keeps two processes
  // apart.
  std::string tmp = file + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  std::string text = out.str();
  // A short write counts as failure, so a cut-off file is not renamed into place.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that it runs even after a failed write.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return ERROR_ACCESS_DENIED;
  }
  gCache[r].loaded = false;  // re-read (and re-stat) on next use
  return ERROR_SUCCESS;
}

// Serialises writers of one root between processes.
class RootFileLock {
 public:
  explicit RootFileLock(Root r) {
    std::string file = RootPathLocked(r);
    if (file.empty()) return;
    // A separate file is locked because the rename in SaveLocked replaces the data file, and a
    // lock on that would stay with the old one.
    fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~RootFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The key found may be used only while gMutex is held and until the next load of this root. A
// handle whose path is gone from the file gives ERROR_KEY_DELETED.
LONG Resolve(HKEY key, Key** out) {
  if (!key) return ERROR_INVALID_HANDLE;
  Key* tree = nullptr;
  LONG rc = LoadLocked(key->root, &tree);
  if (rc != ERROR_SUCCESS) return rc;
  Key* k = Walk(tree, key->path, false);
  if (!k) return ERROR_KEY_DELETED;
  *out = k;
  return ERROR_SUCCESS;
}

// A quote would end the name early when read back, and a control character such as a newline would
// break the line.
bool ValidValueName(const char* name) {
  for (const char* p = name; *p; ++p)
    if (*p == '"' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &gMachine;
const HKEY HKEY_CURRENT_USER = &gUser;

void Win32RegistrySetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(gMutex);
  gFolder = folder;
  gFolderSet = true;
  // The cache compares inode, size and time but not the path, so it is cleared when the folder
  // changes. Open handles carry on and look up their paths in the new folder.
  gCache[0] = Cache{};
  gCache[1] = Cache{};
}

std::string Win32RegistryFolder() {
  std::lock_guard<std::mutex> g(gMutex);
  return FolderLocked();
}

// The two unnamed numbers are ignored. The caller frees the new handle with RegCloseKey.
LONG RegOpenKeyExA(HKEY parent, const char* subKey, uint32_t, uint32_t, HKEY* result) {
  if (!result || !parent) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::string> path = parent->path;
  if (!SplitPath(subKey, &path)) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> g(gMutex);
  Key* base = nullptr;
  // The parent is resolved by itself first, so that a vanished parent gives ERROR_KEY_DELETED and
  // a missing subkey ERROR_FILE_NOT_FOUND.
  LONG rc = Resolve(parent, &base);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> rest;
  SplitPath(subKey, &rest);
  if (!Walk(base, rest, false)) return ERROR_FILE_NOT_FOUND;
  *result = new RegKeyObject{parent->root, std::move(path), false};
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY parent, const char* subKey, HKEY* result) {
  if (!result || !parent) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::string> rest;
  if (!SplitPath(subKey, &rest)) return ERROR_INVALID_PARAMETER;
  // Parse rejects deeper headings, so saving one would make the whole file unreadable. A parent at
  // depth 510 can take two more components, not three.
  if (parent->path.size() + rest.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gMutex);
  // Taken before Resolve, so the tree is checked against the file under the lock and includes what
  // other processes saved last.
  RootFileLock lock(parent->root);
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  Key* base = nullptr;
  LONG rc = Resolve(parent, &base);
  if (rc != ERROR_SUCCESS) return rc;
  // A key that already exists is just opened, without rewriting the file.
  if (!Walk(base, rest, false)) {
    Walk(base, rest, true);
    rc = SaveLocked(parent->root);
    if (rc != ERROR_SUCCESS) return rc;
  }
  std::vector<std::string> path = parent->path;
  path.insert(path.end(), rest.begin(), rest.end());
  *result = new RegKeyObject{parent->root, std::move(path), false};
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, uint32_t index, char* name, uint32_t* nameLength) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gMutex);
  Key* k = nullptr;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  // The index counts in case-blind name order, so adding a key during an enumeration can shift the
  // ones after it.
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = k->subkeys.begin();
  std::advance(it, index);
  const std::string& n = it->second.name;
  // The length counts the NUL going in but not coming out: "Soft" needs at least 5 and returns 4.
  // When it is too small, it is left unchanged.
  if (n.size() + 1 > *nameLength) return ERROR_MORE_DATA;
  std::memcpy(name, n.c_str(), n.size() + 1);
  *nameLength = static_cast<uint32_t>(n.size());
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, uint32_t* type, uint8_t* data,
                      uint32_t* dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gMutex);
  Key* k = nullptr;
  LONG rc = Resolve(key, &k);
  if (rc != ERROR_SUCCESS) return rc;
  // A null name means the unnamed value, written as '@' in the file.
  auto it = k->values.find(valueName ? valueName : "");
  if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& v = it->second;
  if (type) *type = v.type;
  if (!dataSize) return ERROR_SUCCESS;
  // Saved before the real size overwrites it, so the caller learns the needed size even when the
  // answer is ERROR_MORE_DATA or data is null.
  uint32_t capacity = *dataSize;
  *dataSize = static_cast<uint32_t>(v.bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (v.bytes.size() > capacity) return ERROR_MORE_DATA;
  std::memcpy(data, v.bytes.data(), v.bytes.size());
  return ERROR_SUCCESS;
}

// Runs change on the key under both locks and saves the root when it
// reports success.
template <typename Change>
LONG ChangeKey(HKEY key, Change change) {
  if (!key) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(gMutex);
  RootFileLock lock(key->root);
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  Key* k = nullptr;
  LONG rc = Resolve(key, &k);
  // change runs only on a key that was found. Any result but success skips the save, so it should
  // leave the tree as it was in that case.
  if (rc == ERROR_SUCCESS) rc = change(k);
  return rc == ERROR_SUCCESS ? SaveLocked(key->root) : rc;
}

LONG RegSetValueExA(HKEY key, const char* valueName, uint32_t type, const uint8_t* data,
                    uint32_t dataSize) {
  const char* name = valueName ? valueName : "";
  if (!ValidValueName(name) || (dataSize && !data)) return ERROR_INVALID_PARAMETER;
  // WriteTree emits no values for the root and Parse accepts none there, so one set here would be
  // lost. A null key passes on to ChangeKey, which reports it.
  if (key && key->path.empty()) return ERROR_ACCESS_DENIED;
  return ChangeKey(key, [&](Key* k) {
    Value v;
    v.name = name;
    v.type = type;
    // The bytes are taken as given, with no NUL added; a string without one is written as hex.
    v.bytes.assign(reinterpret_cast<const char*>(data), dataSize);
    k->values[v.name] = std::move(v);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
  return ChangeKey(key, [&](Key* k) {
    // Deleting a missing value reports ERROR_FILE_NOT_FOUND, and the file is then not rewritten.
    return static_cast<LONG>(k->values.erase(valueName ? valueName : "") ? ERROR_SUCCESS
                                                                         : ERROR_FILE_NOT_FOUND);
  });
}

}  // namespace win32
