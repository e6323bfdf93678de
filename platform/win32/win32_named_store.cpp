// Backing files of named objects. Every object is a file in a private folder;
// each process that holds the object keeps the file open with a shared flock,
// so the kernel drops a dead process's hold. Create, open and last close run
// under an exclusive flock on the folder's ".lock" file; a file that nobody
// holds any more is stale and is replaced or removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/win32/win32_named.h"
#include "platform/win32/win32_named_private.h"

namespace win32::detail {

namespace {

// Escaping can triple a name, from 260 bytes to 780, while Linux file systems commonly stop at 255
// bytes per file name, so EncodeName shortens anything past this.
constexpr std::size_t kMaxEncodedLength = 200;
// Bounding the size at 64 TiB keeps the page rounding in InitialiseFile and the later sum with
// kHeaderSize from overflowing.
constexpr std::uint64_t kMaxMappingSize = std::uint64_t{1} << 46;

// Guards g_names. Code that needs both takes this before the folder's NamespaceLock; the reverse
// order could deadlock two threads.
std::mutex g_names_mutex;
// Lets later calls in this process share one Backing per file. The entries are weak, so the map
// keeps no object alive, and an entry can be expired while its Backing still waits to be torn
// down.
std::unordered_map<std::string, std::weak_ptr<Backing>> g_names;  // folder + '/' + file

std::once_flag g_sweep_once;

// Codes not listed become access denied, for example ELOOP, which O_NOFOLLOW gives for a symbolic
// link.
DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
    case ENOSPC:
    case EFBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// A nonzero result with LOCK_NB is the ordinary answer for a file that someone holds, not a
// failure.
int FlockRetry(int fd, int op) {
  int r;
  do {
    r = flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Exclusive hold on a folder's namespace for the life of the object.
class NamespaceLock {
 public:
  // Waits until other holders let go. The ".lock" file stays in place afterwards: if it were
  // unlinked, two processes could lock different files under the same name.
  explicit NamespaceLock(const std::string& folder) {
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0 && FlockRetry(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the flock
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, and with it the flock, which closing here would drop.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The hash becomes part of a file name, so every process must compute the same value; std::hash
// does not promise that.
std::uint64_t Fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Takes a file we hold exclusively (or have just made) and lays out a new object.
bool InitialiseFile(int fd, const ObjectParams& p, std::string_view name, SharedHeader** out) {
  std::uint64_t data = 0;
  if (p.kind == ObjectKind::kMapping) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    if (p.data_size > kMaxMappingSize) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    // Rounds up to whole pages: with 4096-byte pages 5000 becomes 8192, and 0 stays 0.
    data = (p.data_size + page - 1) / page * page;
  }
  // Dropping the old contents first means the file grows back as zeros, so the magic of a reused
  // file reads 0 until the new layout is complete.
  if (ftruncate(fd, 0) != 0) {
    SetLastError(ErrnoToError(errno));
    return false;
  }
  // Reserve the pages now, as a committed mapping would, so that touching them
  // later cannot fault when the file system is full.
  int r = posix_fallocate(fd, 0, static_cast<off_t>(kHeaderSize + data));
  // posix_fallocate returns its error code instead of setting errno.
  if (r != 0) {
    SetLastError(ErrnoToError(r));
    return false;
  }
  // Only the header page is mapped here, for a mapping object too; its data pages are merely
  // reserved.
  void* m = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    SetLastError(ErrnoToError(errno));
    return false;
  }
  auto* h = static_cast<SharedHeader*>(m);
  h->kind = static_cast<std::uint32_t>(p.kind);
  h->data_size = p.data_size;
  h->manual_reset = p.manual_reset ? 1 : 0;
  h->maximum = p.maximum;
  h->protect = p.protect;
  // An unnamed object passes an empty view whose data pointer is null, which memcpy must not get.
  // CanonicalName limits the others to 260 bytes, so the terminator fits.
  if (!name.empty()) std::memcpy(h->name, name.data(), name.size());
  h->name[name.size()] = '\0';
  switch (p.kind) {
    case ObjectKind::kEvent:
      h->word = p.initial_state ? 1u : 0u;
      break;
    case ObjectKind::kSemaphore:
      h->word = static_cast<std::uint32_t>(p.initial);
      break;
    case ObjectKind::kMutex: {
      pthread_mutexattr_t a;
      pthread_mutexattr_init(&a);
      // Sharing lets threads of other processes lock the mutex through their own mapping. Robust
      // makes the next locker get EOWNERDEAD when the owner died, instead of waiting forever.
      // Recursive lets the owner lock it again.
      pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
      pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
      pthread_mutex_init(&h->mutex, &a);
      pthread_mutexattr_destroy(&a);
      break;
    }
    case ObjectKind::kMapping:
      break;
  }
  // Joiners check the magic; it goes in last.
  std::atomic_ref<std::uint32_t>(h->magic).store(kMagic, std::memory_order_release);
  *out = h;
  // The mapping now belongs to the caller; on the failure paths *out is left untouched, so a
  // caller's null pointer means there is nothing to unmap.
  return true;
}

// The acquire load pairs with the release store in InitialiseFile, so once the magic is seen the
// other fields are too. The full name is compared because long names share a file when their
// shortened forms collide.
bool HeaderMatches(const SharedHeader* h, std::string_view name) {
  if (std::atomic_ref<const std::uint32_t>(h->magic).load(std::memory_order_acquire) != kMagic)
    return false;
  const std::size_t n = strnlen(h->name, sizeof h->name);
  return std::string_view(h->name, n) == name;
}

bool KnownKind(std::uint32_t k) { return k >= 1 && k <= 4; }

// Checks that a name fits and gives the name objects are known by.
bool CanonicalName(const char* name, std::string_view* out) {
  // The result points into the caller's string and must not outlive it. The length is checked
  // before the prefix is cut, so "Local\" counts towards the limit.
  std::string_view n(name);
  if (n.size() > kMaxNameLength) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // "Local\Foo" and "Foo" are thus the same object. Other prefixes stay part of the name, with the
  // backslash escaped by EncodeName.
  if (n.starts_with("Local\\")) n.remove_prefix(6);
  if (n.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  *out = n;
  return true;
}

// The Backing takes over both fd and the header mapping; its destructor closes the one and unmaps
// the other.
std::shared_ptr<Backing> MakeBacking(int fd, SharedHeader* h, const std::string& folder,
                                     const std::string& file) {
  auto b = std::make_shared<Backing>();
  b->kind = static_cast<ObjectKind>(h->kind);
  b->header = h;
  b->fd = fd;
  b->folder = folder;
  b->file = file;
  struct stat st {};
  // Should fstat fail, the identity stays zero, the destructor finds no match, and the file is
  // left for a later sweep.
  if (fstat(fd, &st) == 0) {
    b->device = st.st_dev;
    b->inode = st.st_ino;
  }
  return b;
}

std::shared_ptr<Backing> CreateUnnamed(const ObjectParams& p) {
  // A memfd has no path, so there is nothing to lock, look up or unlink. The empty folder passed
  // to MakeBacking tells the destructor so.
  FileDescriptor fd(memfd_create("lark-win32", MFD_CLOEXEC));
  if (fd.get() < 0) {
    SetLastError(ErrnoToError(errno));
    return nullptr;
  }
  SharedHeader* h = nullptr;
  if (!InitialiseFile(fd.get(), p, {}, &h)) return nullptr;
  return MakeBacking(fd.release(), h, {}, {});
}

// Removes every object file in the folder that no process holds.
void SweepLocked(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    // Skips ".", ".." and the ".lock" file. Object files are not missed, since EncodeName escapes
    // dots.
    if (e->d_name[0] == '.') continue;
    const std::string path = folder + "/" + e->d_name;
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // The exclusive lock is granted only if no one has a shared one. The caller's hold on the
    // folder keeps others from joining between this test and the unlink.
    if (fd.get() >= 0 && FlockRetry(fd.get(), LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
  }
  closedir(d);
}

// Opens (create false) or creates the named object; the caller holds g_names_mutex.
std::shared_ptr<Backing> AttachLocked(const std::string& folder, const std::string& file,
                                      std::string_view name, const ObjectParams* create,
                                      ObjectKind kind, bool* existed) {
  // Declared before the descriptors, so on an early return they are closed first and the folder is
  // let go last.
  NamespaceLock lock(folder);
  if (!lock.ok()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string path = folder + "/" + file;
  FileDescriptor fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  // ENOENT alone goes on to the creating branch below; other failures say nothing about whether
  // the name is free.
  if (fd.get() < 0 && errno != ENOENT) {
    SetLastError(ErrnoToError(errno));
    return nullptr;
  }
  if (fd.get() >= 0) {
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // A flock belongs to one open of the file, so a holder blocks this attempt even if it is
    // another Backing in this same process.
    if (FlockRetry(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: its last holder died. It is gone, as far as names go.
      if (!create) {
        unlink(path.c_str());
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      SharedHeader* h = nullptr;
      // Going from exclusive to shared is not atomic in flock; the folder lock keeps others from
      // slipping in between.
      if (!InitialiseFile(fd.get(), *create, name, &h) || FlockRetry(fd.get(), LOCK_SH) != 0) {
        if (h) munmap(h, kHeaderSize);
        unlink(path.c_str());
        return nullptr;
      }
      *existed = false;
      return MakeBacking(fd.release(), h, folder, file);
    }
    // Someone holds the object, so add our own shared hold. A file without a full header page is
    // refused, since reading a mapping past the end of the file raises SIGBUS.
    if (FlockRetry(fd.get(), LOCK_SH) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    void* m = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (m == MAP_FAILED) {
      SetLastError(ErrnoToError(errno));
      return nullptr;
    }
    auto* h = static_cast<SharedHeader*>(m);
    if (!HeaderMatches(h, name) || !KnownKind(h->kind)) {
      munmap(m, kHeaderSize);
      SetLastError(ERROR_ACCESS_DENIED);  // a hash collision or a foreign file
      return nullptr;
    }
    // data_size is tested against the limit first, so the sum after it cannot wrap round and make
    // a short file look long enough.
    if (h->kind == static_cast<std::uint32_t>(ObjectKind::kMapping) &&
        (h->data_size > kMaxMappingSize ||
         static_cast<std::uint64_t>(st.st_size) < kHeaderSize + h->data_size)) {
      munmap(m, kHeaderSize);
      SetLastError(ERROR_ACCESS_DENIED);  // cut short: a view would fault
      return nullptr;
    }
    // Compared last, so that the wrong-kind error is reported only for an object that is otherwise
    // intact.
    if (static_cast<ObjectKind>(h->kind) != kind) {
      munmap(m, kHeaderSize);
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    *existed = true;
    return MakeBacking(fd.release(), h, folder, file);
  }
  if (!create) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // O_EXCL insists on a file that did not exist, so nothing that appeared at the path since the
  // first open is overwritten.
  FileDescriptor nfd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (nfd.get() < 0) {
    SetLastError(ErrnoToError(errno));
    return nullptr;
  }
  SharedHeader* h = nullptr;
  if (FlockRetry(nfd.get(), LOCK_SH) != 0 || !InitialiseFile(nfd.get(), *create, name, &h)) {
    if (h) munmap(h, kHeaderSize);
    unlink(path.c_str());
    // A failed flock sets no last error. Attach cleared it beforehand, so success here means that
    // no reason was recorded yet.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  *existed = false;
  return MakeBacking(nfd.release(), h, folder, file);
}

std::shared_ptr<Backing> Attach(const char* raw_name, const ObjectParams* create, ObjectKind kind,
                                bool* existed) {
  std::string_view name;
  if (!CanonicalName(raw_name, &name)) return nullptr;
  const std::string folder = NamedObjectFolder();
  if (folder.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Must run before the guard below: the sweep locks g_names_mutex itself, and std::mutex is not
  // recursive.
  std::call_once(g_sweep_once, [] { SweepNamedObjects(); });
  const std::string file = EncodeName(name);
  const std::string key = folder + "/" + file;
  std::shared_ptr<Backing> found;  // released after the lock, see ~Backing
  std::lock_guard<std::mutex> guard(g_names_mutex);
  auto it = g_names.find(key);
  // lock() gives null when the last reference is gone, even if ~Backing is still waiting for
  // g_names_mutex. That Backing still has its flock, so AttachLocked then joins the file as an
  // existing object.
  if (it != g_names.end()) found = it->second.lock();
  if (found) {
    if (found->kind != kind) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    *existed = true;
    return found;
  }
  SetLastError(ERROR_SUCCESS);
  auto b = AttachLocked(folder, file, name, create, kind, existed);
  if (b) g_names[key] = b;
  return b;
}

}  // namespace

std::string EncodeName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // Plain ranges rather than isalnum, so that the locale cannot change a file name. A backslash,
    // for example, becomes "%5C".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // Keeps 183 characters, then adds '~' and 16 hex digits, 200 in all. The cut may split an
  // escape, which does no harm as names are not decoded. '~' does not occur in unshortened names,
  // so the two forms cannot clash.
  if (out.size() > kMaxEncodedLength) {
    out.resize(kMaxEncodedLength - 17);
    out += '~';
    const std::uint64_t h = Fnv1a64(name);
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 15];
  }
  return out;
}

std::shared_ptr<Backing> CreateObject(const char* name, const ObjectParams& params, bool* existed) {
  *existed = false;
  return NoThrow(std::shared_ptr<Backing>(), [&] {
    if (name == nullptr || *name == '\0') {
      SetLastError(ERROR_SUCCESS);
      return CreateUnnamed(params);
    }
    return Attach(name, &params, params.kind, existed);
  });
}

std::shared_ptr<Backing> OpenObject(const char* name, ObjectKind kind) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  return NoThrow(std::shared_ptr<Backing>(), [&] { return Attach(name, nullptr, kind, &existed); });
}

// Takes g_names_mutex for a named object, so a thread holding that mutex must not drop the last
// reference.
Backing::~Backing() {
  if (header) munmap(header, kHeaderSize);
  if (folder.empty()) {
    if (fd >= 0) close(fd);
    return;
  }
  std::lock_guard<std::mutex> guard(g_names_mutex);
  const std::string path = folder + "/" + file;
  auto it = g_names.find(path);
  // A newer Backing may have replaced the entry while this one waited for the mutex; then it has
  // not expired and must stay.
  if (it != g_names.end() && it->second.expired()) g_names.erase(it);
  NamespaceLock lock(folder);
  // Our own shared hold has to go first, or the probe below would be refused by it. The folder
  // lock is already taken, so no one can join between the probe and the unlink.
  close(fd);
  FileDescriptor probe(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (probe.get() < 0 || FlockRetry(probe.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat st {};
  // The path may by now name another file than the one this Backing had open; only the same device
  // and inode are removed.
  if (fstat(probe.get(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
    unlink(path.c_str());
}

}  // namespace win32::detail

namespace win32 {

std::string NamedObjectFolder() {
  return detail::NoThrow(std::string(), [] {
    std::string folder;
    // Read again on each call; an explicit folder wins over the runtime directory, and the last
    // choice carries the user id because its parent is shared by all users.
    if (const char* e = std::getenv("LARK_WIN32_OBJECTS"); e && *e) {
      folder = e;
    } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
      folder = std::string(x) + "/lark-win32";
    } else {
      struct stat st {};
      const char* base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
      folder = std::string(base) + "/lark-win32-" + std::to_string(geteuid());
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Makes only the last component, so the parent must exist. An existing entry is accepted here
    // and judged by the lstat below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    struct stat st {};
    // Someone else's folder, or one others may write into, is not used.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
      return std::string();
    return folder;
  });
}

void SweepNamedObjects() {
  const std::string folder = NamedObjectFolder();
  if (folder.empty()) return;
  detail::NoThrow(0, [&] {
    // Same lock order as Attach and ~Backing. Objects this process holds survive the sweep through
    // their own flocks.
    std::lock_guard<std::mutex> guard(detail::g_names_mutex);
    detail::NamespaceLock lock(folder);
    if (lock.ok()) detail::SweepLocked(folder);
    return 0;
  });
}

}  // namespace win32
