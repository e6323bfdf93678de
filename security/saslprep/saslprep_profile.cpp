// Writes the carried SASLprep profile to a file that ICU can open by folder.
#include "security/saslprep/saslprep_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "security/saslprep/saslprep_profile_private.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_mem.h"

namespace {

#include "security/saslprep/saslprep_profile_data.inc"

constexpr char kProfileFile[] = "SaslPrepProfile_norm_bidi.spp";

std::mutex gLock;
std::string gFolder;  // set only once the file is complete
pid_t gFolderPid = 0;

// Native path of the folder where the default file system makes its temporary names.
std::string TempFolder() {
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName temp = ASFileSysGetTempPathName(fs, nullptr);
  if (!temp) ASRaise(kASErrFileGeneral);
  ASPathName parent = nullptr;
  char* native = nullptr;
  const ASErrorCode err = ASCatchToCode([&] {
    parent = ASFileSysGetParent(fs, temp);
    if (parent) native = ASFileSysDIPathFromPath(fs, parent, nullptr);
  });
  // The temporary name is taken at once as an empty file; give it back.
  ASFileSysRemoveFile(fs, temp);
  ASFileSysReleasePathName(fs, temp);
  if (parent) ASFileSysReleasePathName(fs, parent);
  std::string folder = native ? native : "";
  ASFree(native);
  if (err) ASRaise(err);
  if (folder.empty() || folder[0] != '/') ASRaise(kASErrFileGeneral);
  return folder;
}

// Inflates the carried profile into an open file through a memory stream and the Flate filter.
void CopyProfile(ASFile file) {
  ASStm source = ASStmOpenOnMemory(const_cast<uint8_t*>(kSaslPrepProfileDeflated),
                                   static_cast<int32_t>(sizeof kSaslPrepProfileDeflated), 1);
  if (!source) ASRaise(kASErrNoMemory);
  ASStm inflate = FlateDecodeFilterOpenDefault(source, 1);
  if (!inflate) {
    ASStmClose(source);
    ASRaise(kASErrNoMemory);
  }
  ASStm target = ASFileStmOpenWrite(file, 0);
  if (!target) {
    ASStmClose(inflate);
    ASRaise(kASErrNoMemory);
  }
  uint8_t piece[256];
  uint32_t total = 0;
  bool lost = false;
  for (;;) {
    const uint32_t got = ASStmRead(piece, 1, sizeof piece, inflate);
    if (got == 0) break;
    total += got;
    if (ASStmWrite(piece, 1, got, target) != got) {
      lost = true;
      break;
    }
  }
  const bool damaged = (inflate->flags & kASStmError) != 0;
  ASStmClose(inflate);
  const bool unflushed = ASStmFlush(target) != 0;
  const bool unclosed = ASStmClose(target) != 0;
  if (lost || unflushed || unclosed) ASRaise(kASErrFileWrite);
  if (damaged || total != kSaslPrepProfileSize) ASRaise(kASErrFileIO);
}

// Makes a private folder, writes the profile into it and answers the folder; on failure nothing
// is left behind.
std::string WriteProfile() {
  std::string folder = TempFolder();
  if (folder.back() != '/') folder += '/';
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "saslPrep_%d_XXXXXX", static_cast<int>(::getpid()));
  std::string made = folder + pattern;
  if (!::mkdtemp(made.data())) ASRaise(kASErrFileNoPermission);
  const std::string path = made + "/" + kProfileFile;
  // Only this user can enter the folder; the file is still made exclusively, following no link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ::rmdir(made.c_str());
    ASRaise(kASErrFileNoPermission);
  }
  ::close(fd);

  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName name = nullptr;
  ASFile file = nullptr;
  ASErrorCode err = ASCatchToCode([&] {
    name = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), path.c_str(), nullptr);
    if (!name) ASRaise(kASErrFileGeneral);
    const ASErrorCode opened = ASFileSysOpenFile(fs, name, kASFileModeWrite, &file);
    if (opened) ASRaise(opened);
    CopyProfile(file);
    ASFileFlush(file);
  });
  if (file) {
    const ASErrorCode closed = ASFileClose(file);
    if (!err) err = closed;
  }
  if (name) ASFileSysReleasePathName(fs, name);
  if (err) {
    ::unlink(path.c_str());
    ::rmdir(made.c_str());
    ASRaise(err);
  }
  return made;
}

}  // namespace

void ASSaslPrepWriteProfile() {
  ASErrorCode err = 0;
  {
    std::lock_guard<std::mutex> hold(gLock);
    // A forked child inherits the parent's folder but must write its own.
    if (!gFolder.empty() && gFolderPid == ::getpid()) return;
    std::string folder;
    err = ASCatchToCode([&] { folder = WriteProfile(); });
    if (!err) {
      gFolder = folder;
      gFolderPid = ::getpid();
    }
  }
  if (err) ASRaise(err);
}

const char* ASSaslPrepProfileFolder() {
  std::lock_guard<std::mutex> hold(gLock);
  return gFolder.empty() || gFolderPid != ::getpid() ? nullptr : gFolder.c_str();
}

void ASSaslPrepForgetProfile() {
  std::lock_guard<std::mutex> hold(gLock);
  gFolder.clear();
  gFolderPid = 0;
}
