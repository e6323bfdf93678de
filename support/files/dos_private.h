// Internals of the default ("DOS") file system on this host.
#pragma once

#include <string>

#include "support/files/as_files.h"

namespace dos_fs {

// File error code of a Windows error number (the file layer's mapping table).
ASErrorCode MapWinError(ASUns32 winError);
// The Windows error number that stands for a POSIX errno value.
ASUns32 WinErrorFromErrno(int err);
inline ASErrorCode MapErrno(int err) { return MapWinError(WinErrorFromErrno(err)); }

// The system's temporary folder: $TMPDIR when it is a folder, else /tmp.
std::string SystemTempFolder();

// getTempPathName: makes a new unique name next to `near` (or in the system
// temporary folder) and creates the file exclusively (0600, no symlink
// followed) so that nobody else can take the name; null when none can be made.
char* MakeTempName(const char* near);
// True when `path` was created by MakeTempName and is still ours.
bool IsReservedTempName(const std::string& path);
void ForgetTempName(const std::string& path);

// Opens an anonymous, already unlinked scratch file in the system temporary
// folder; -1 with errno set on failure.
int OpenAnonymousFile();

}  // namespace dos_fs
