// Path-string algorithms of the default file system, as pure functions.
//
// The Win* functions work on Windows-syntax paths ("c:\dir\f.pdf", "\\server\share\f")
// in an ANSI code page, where the second byte of a double-byte character may be
// 0x5C and must not be taken for a backslash.  The Host* functions are their
// counterparts for this host's native absolute paths ("/dir/f.pdf"), which the
// default file system uses for real files.  Device-independent (DI) paths are
// '/'-separated in both.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dos_paths {

// Working limit of Windows path buffers (bytes, terminator included).
constexpr size_t kWinPathBuffer = 520;
// Working limit of host paths (bytes, terminator included).
constexpr size_t kHostPathBuffer = 4096;

// Code pages whose lead bytes start double-byte characters: 932, 936, 949, 950.
bool IsLeadByte(unsigned codePage, unsigned char byte);

// Components of an absolute DI path ("/c/a/f.pdf" -> c, a, f.pdf).
// DI path of `path` relative to the folder of `relative`, both absolute DI
// paths: equal paths give the last component; otherwise common leading
// folders are dropped and "../" steps lead from relative's folder to path.
std::string RelativeDI(const std::string& diPath, const std::string& diRelative, bool ignoreCase);

// Resolves a relative DI path against the folder of `relativeTo` (a path in
// the same '/'-separated form): each leading "../" climbs one folder.
std::string ResolveDI(const std::string& diPath, const std::string& relativeTo);

// ---- Windows syntax

bool WinIsAbsolute(const std::string& path);
bool WinSameVolume(const std::string& a, const std::string& b);
// '\\' to '/', skipping the byte after each lead byte.
std::string WinSlashes(const std::string& path, unsigned codePage);
// The absolute DI form of a Windows path (x:\rest -> /x/rest, \\srv\share -> /srv/share,
// \rest -> //rest); a relative path is converted as it stands.
std::string WinToDI(const std::string& path, unsigned codePage);
// diPathFromPath: relative to `relative` when both are absolute on one volume.
std::string WinDIPathFromPath(const std::string& path, const std::string* relative,
                              unsigned codePage);
// pathFromDIPath without touching the network: /x/rest becomes x:\rest when
// driveExists(x), any other /name/rest the network path \\name\rest.
std::string WinPathFromDIPath(const std::string& diPath, const std::string* relative,
                              const std::function<bool(char)>& driveExists, unsigned codePage);
std::string WinURLFromPath(const std::string& path, unsigned codePage);
// The parent folder with its trailing backslash; none for a drive root.
std::optional<std::string> WinGetParent(const std::string& path, unsigned codePage);
// File name and extension.
std::string WinGetName(const std::string& path, unsigned codePage);
// Folder, a backslash unless the folder is empty or ends in one, then the name.
std::string WinJoin(const std::string& folder, const std::string& name, unsigned codePage);

// ---- Host syntax

bool HostIsAbsolute(const std::string& path);
// Lexical full path: made absolute against cwd, "." and ".." folded, '/' runs collapsed.
std::string HostFullPath(const std::string& path, const std::string& cwd);
std::string HostDIPathFromPath(const std::string& path, const std::string* relative);
std::string HostPathFromDIPath(const std::string& diPath, const std::string* relative,
                               const std::string& cwd);
std::string HostURLFromPath(const std::string& path);
std::optional<std::string> HostGetParent(const std::string& path);
std::string HostGetName(const std::string& path);
std::string HostJoin(const std::string& folder, const std::string& name);

}  // namespace dos_paths
