// Path-string algorithms of the default file system.
#include <cctype>
#include <vector>

#include "support/files/dos_paths_private.h"

namespace dos_paths {
namespace {

// Compares byte by byte with tolower, so the lengths must match. The casts are needed because
// tolower is undefined for negative char values.
bool IEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Splits at slashes and drops empty parts, so "/C//a/" gives "C" and "a". Leading, doubled and
// trailing slashes therefore make no difference to RelativeDI's part-by-part comparison.
std::vector<std::string> SplitDI(const std::string& di) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= di.size()) {
    size_t j = di.find('/', i);
    if (j == std::string::npos) j = di.size();
    if (j > i) parts.push_back(di.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Index of the last single-byte character that is one of `seps`, skipping the
// trail bytes of double-byte characters; npos when there is none.
size_t LastSep(const std::string& s, unsigned codePage, const char* seps) {
  // The scan has to run forwards from the start. The second byte of a double-byte character can
  // have the value of a backslash, and looking back from the end can't tell the two apart.
  size_t found = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A lead byte at the very end has no partner and is treated as an ordinary character.
    if (IsLeadByte(codePage, c) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    for (const char* p = seps; *p; ++p) {
      if (c == static_cast<unsigned char>(*p)) found = i;
    }
  }
  return found;
}

bool EndsWithSep(const std::string& s, unsigned codePage, const char* seps) {
  size_t i = LastSep(s, codePage, seps);
  return i != std::string::npos && i + 1 == s.size();
}

// Escapes these three characters only; other bytes, including those of UTF-8 sequences, are copied
// unchanged.
void AppendEscaped(std::string* out, char c) {
  switch (c) {
    case ' ':
      *out += "%20";
      break;
    case '#':
      *out += "%23";
      break;
    case '%':
      *out += "%25";
      break;
    default:
      *out += c;
  }
}

// Folds "." and ".." after a root that must be kept as it is.
std::string Fold(const std::string& root, const std::string& rest, char sep, bool trailing) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find(sep, i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    // With no parts left ".." does nothing, so the result can't climb above the root: "/a/../../b"
    // folds to "/b".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  // When everything has folded away the root stands alone. Adding a separator then would double
  // the one it ends with.
  if (trailing && !parts.empty()) out += sep;
  return out;
}

}  // namespace

// Tells whether b begins a two-byte character in the given code page. For code pages not listed
// the answer is false, so each byte then counts as a character.
bool IsLeadByte(unsigned codePage, unsigned char b) {
  switch (codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

std::string RelativeDI(const std::string& diPath, const std::string& diRelative, bool ignoreCase) {
  std::vector<std::string> pc = SplitDI(diPath);
  std::vector<std::string> rc = SplitDI(diRelative);
  auto eq = [&](const std::string& a, const std::string& b) {
    return ignoreCase ? IEqual(a, b) : a == b;
  };
  // The same path on both sides gives just the item's own name, "b" for "/a/b".
  if (eq(diPath, diRelative)) return pc.empty() ? std::string() : pc.back();
  // The last part of each path is left out of the comparison: one must remain to name the item,
  // and the base's last part is a file, not a folder. The tests for empty lists keep size() - 1
  // from wrapping around.
  size_t limit = std::min(pc.empty() ? 0 : pc.size() - 1, rc.empty() ? 0 : rc.size() - 1);
  size_t common = 0;
  while (common < limit && eq(pc[common], rc[common])) ++common;
  std::string out;
  // One "../" for each folder of the base below the common part. For "/a/b/c.pdf" against
  // "/a/x/y.pdf" one part is shared and x must be left, which gives "../b/c.pdf".
  for (size_t k = common; k + 1 < rc.size(); ++k) out += "../";
  for (size_t k = common; k < pc.size(); ++k) {
    if (k > common) out += '/';
    out += pc[k];
  }
  return out;
}

std::string ResolveDI(const std::string& diPath, const std::string& relativeTo) {
  // The base names a file, so its last part is dropped to get the folder. A base without a slash
  // has no folder, and diPath is returned unchanged.
  size_t slash = relativeTo.rfind('/');
  if (slash == std::string::npos) return diPath;
  std::string folder = relativeTo.substr(0, slash);
  std::string rest = diPath;
  for (;;) {
    // Only leading "../" and "./" are resolved here. "../b/c.pdf" against "/a/x/y.pdf" goes from
    // "/a/x" to "/a" and gives "/a/b/c.pdf", undoing RelativeDI.
    if (rest.compare(0, 3, "../") == 0) {
      rest.erase(0, 3);
      size_t up = folder.rfind('/');
      // Once the folder is used up it stays empty, so further "../" steps have no effect and the
      // result starts at the root.
      folder = up == std::string::npos ? std::string() : folder.substr(0, up);
    } else if (rest.compare(0, 2, "./") == 0) {
      rest.erase(0, 2);
    } else {
      break;
    }
  }
  return folder + "/" + rest;
}

// ---- Windows syntax

bool WinIsAbsolute(const std::string& path) {
  // A colon counts only before the first backslash, so "C:x" is absolute as well. Otherwise the
  // path needs two backslashes and something after them.
  size_t colon = path.find(':');
  size_t bs = path.find('\\');
  if (colon != std::string::npos && (bs == std::string::npos || colon < bs)) return true;
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\';
}

bool WinSameVolume(const std::string& a, const std::string& b) {
  size_t ca = a.find(':');
  size_t cb = b.find(':');
  // Equal colon positions mean that both have a drive part, which is compared without regard to
  // case. In all other cases both must be network paths.
  if (ca != std::string::npos && ca == cb) return IEqual(a.substr(0, ca), b.substr(0, cb));
  // Cuts a network path down to its server and share: "\\srv\pub\x" gives "\\srv\pub". Anything
  // else gives no value, so a drive path never matches a network path.
  auto share = [](const std::string& s) -> std::optional<std::string> {
    if (s.size() < 3 || s[0] != '\\' || s[1] != '\\') return std::nullopt;
    size_t server = s.find('\\', 2);
    if (server == std::string::npos) return s;
    size_t end = s.find('\\', server + 1);
    return s.substr(0, end == std::string::npos ? s.size() : end);
  };
  std::optional<std::string> sa = share(a), sb = share(b);
  return sa && sb && IEqual(*sa, *sb);
}

std::string WinSlashes(const std::string& path, unsigned codePage) {
  std::string out = path;
  for (size_t i = 0; i < out.size(); ++i) {
    // Steps over the second byte of a double-byte character, which may equal a backslash but is no
    // separator.
    if (IsLeadByte(codePage, static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
      ++i;
    } else if (out[i] == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

std::string WinToDI(const std::string& path, unsigned codePage) {
  size_t colon = path.find(':');
  // A network path may contain a colon further on, so its two leading backslashes have to rule out
  // the drive form.
  bool hasDrive = colon != std::string::npos && WinIsAbsolute(path) &&
                  !(path.size() >= 2 && path[0] == '\\' && path[1] == '\\');
  if (hasDrive) {
    std::string rest = path.substr(colon + 1);
    // Removes one separator, because the slash after the drive is added below: "C:\a\b" becomes
    // "/C/a/b".
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
    std::string out(1, '/');
    out.append(path, 0, colon);
    out += '/';
    out += WinSlashes(rest, codePage);
    return out;
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // Dropping one backslash leaves a single leading slash, so "\\srv\pub\x" becomes "/srv/pub/x".
    return WinSlashes(path.substr(1), codePage);
  }
  // A path rooted on the current drive gets a double slash, "\a" becoming "//a". That keeps it
  // apart from the drive and network forms, and WinPathFromDIPath recognises it.
  if (!path.empty() && path[0] == '\\') return WinSlashes("\\" + path, codePage);
  return WinSlashes(path, codePage);
}

std::string WinDIPathFromPath(const std::string& path, const std::string* relative,
                              unsigned codePage) {
  // No relative path leads from one volume to another, so across volumes, or when either path is
  // not absolute, the full form is returned.
  if (relative && WinIsAbsolute(path) && WinIsAbsolute(*relative) &&
      WinSameVolume(path, *relative)) {
    return RelativeDI(WinToDI(path, codePage), WinToDI(*relative, codePage), true);
  }
  return WinToDI(path, codePage);
}

std::string WinPathFromDIPath(const std::string& diPath, const std::string* relative,
                              const std::function<bool(char)>& driveExists, unsigned codePage) {
  std::string r;
  if (diPath.compare(0, 2, "//") == 0) {
    // Dropping one slash turns "//a" back into the form without a drive; the drive is taken from
    // the base further down, if there is one.
    r = diPath.substr(1);
  } else if (!diPath.empty() && diPath[0] == '/') {
    size_t end = diPath.find('/', 1);
    std::string first = diPath.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    std::string root;
    std::string rest;
    // "/C/a" can mean drive C or a server named C. Only a single letter that driveExists confirms
    // is taken as a drive.
    if (first.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0])) &&
        driveExists(first[0])) {
      root = first + ":\\";
      rest = end == std::string::npos ? std::string() : diPath.substr(end + 1);
    } else {
      // A network path; nothing is connected or mounted for it.
      size_t share = end == std::string::npos ? std::string::npos : diPath.find('/', end + 1);
      // The root takes in server and share: "/srv/pub/a/b" gives "\\srv\pub" with "a/b" as the
      // rest. Since Fold leaves the root alone, ".." can't remove either of them.
      root = "\\\\" + diPath.substr(1, share == std::string::npos ? std::string::npos : share - 1);
      for (char& c : root) {
        if (c == '/') c = '\\';
      }
      if (share != std::string::npos) root += '\\';
      rest = share == std::string::npos ? std::string() : diPath.substr(share + 1);
    }
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    // Fold drops empty parts and with them a final separator, so its presence is noted beforehand.
    bool trailing = !rest.empty() && rest.back() == '\\';
    r = Fold(root, rest, '\\', trailing);
  } else {
    r = diPath;
  }
  for (char& c : r) {
    if (c == '/') c = '\\';
  }
  if (relative && !WinIsAbsolute(r)) {
    if (!r.empty() && r[0] == '\\') {
      // The path is rooted but has no drive, so it gets that of the base: "\a" against "D:\x\y"
      // gives "D:\a".
      size_t colon = relative->find(':');
      if (colon != std::string::npos) r = relative->substr(0, colon + 1) + r;
    } else {
      // ResolveDI understands forward slashes only, so both sides are converted for it and the
      // result is converted back.
      std::string forward = ResolveDI(WinSlashes(r, codePage), WinSlashes(*relative, codePage));
      for (char& c : forward) {
        if (c == '/') c = '\\';
      }
      r = forward;
    }
  }
  return r;
}

std::string WinURLFromPath(const std::string& path, unsigned codePage) {
  std::string out = "file:///";
  bool colonSeen = false;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (IsLeadByte(codePage, static_cast<unsigned char>(c)) && i + 1 < path.size()) {
      out += c;
      out += path[++i];
    } else if (c == '\\') {
      out += '/';
    } else if (c == ':' && !colonSeen) {
      colonSeen = true;
      out += '|';
    } else {
      AppendEscaped(&out, c);
    }
  }
  return out;
}

std::optional<std::string> WinGetParent(const std::string& path, unsigned codePage) {
  std::string p = path.substr(0, kWinPathBuffer - 1);
  // Without this the parent of "C:\a\b\" would be the folder itself; with it the result is
  // "C:\a\".
  if (EndsWithSep(p, codePage, "\\")) p.pop_back();
  std::string drive;
  if (p.size() >= 2 && p[1] == ':') drive = p.substr(0, 2);
  std::string rest = p.substr(drive.size());
  size_t sep = LastSep(rest, codePage, "\\/");
  std::string folder = sep == std::string::npos ? std::string() : rest.substr(0, sep + 1);
  std::string name = sep == std::string::npos ? rest : rest.substr(sep + 1);
  bool network = p.size() >= 2 && p[0] == '\\' && p[1] == '\\';
  // Only paths with a drive or a network prefix have a parent here; a relative path gives none.
  if (drive.empty() && !network) return std::nullopt;
  // For "C:\" nothing but the drive is left after the final separator is removed, so a drive's
  // root ends the climb.
  if (folder.empty()) return std::nullopt;
  if (folder == "\\" && name.empty()) return std::nullopt;
  return drive + folder;
}

std::string WinGetName(const std::string& path, unsigned codePage) {
  // The colon counts as a separator too, so "C:a.pdf" gives "a.pdf". A path ending in a separator
  // gives an empty name.
  size_t sep = LastSep(path, codePage, "\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string WinJoin(const std::string& folder, const std::string& name, unsigned codePage) {
  std::string out = folder.substr(0, kWinPathBuffer - 1);
  if (name.empty()) return out;
  // The test respects the code page: a folder whose last character merely ends in a backslash byte
  // still gets its separator.
  if (!out.empty() && !EndsWithSep(out, codePage, "\\")) out += '\\';
  return out + name;
}

// ---- Host syntax

bool HostIsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string HostFullPath(const std::string& path, const std::string& cwd) {
  // The whole path is folded, whether given or joined: "../x" with "/home/u" as the current folder
  // gives "/home/x".
  std::string whole = HostIsAbsolute(path) ? path : cwd + "/" + path;
  bool trailing = whole.size() > 1 && whole.back() == '/';
  return Fold("/", whole, '/', trailing);
}

std::string HostDIPathFromPath(const std::string& path, const std::string* relative) {
  // DI paths and native paths have the same syntax on this host, so an absolute path needs no
  // conversion. Names are compared with regard to case, unlike in the Windows form.
  if (relative && HostIsAbsolute(path) && HostIsAbsolute(*relative)) {
    return RelativeDI(path, *relative, false);
  }
  return path;
}

std::string HostPathFromDIPath(const std::string& diPath, const std::string* relative,
                               const std::string& cwd) {
  if (HostIsAbsolute(diPath) || !relative) return HostFullPath(diPath, cwd);
  // With a base that has no folder the resolved path can still be relative; HostFullPath then
  // completes it from cwd.
  return HostFullPath(ResolveDI(diPath, *relative), cwd);
}

std::string HostURLFromPath(const std::string& path) {
  std::string out = HostIsAbsolute(path) ? "file://" : "file:///";
  for (char c : path) AppendEscaped(&out, c);
  return out;
}

std::optional<std::string> HostGetParent(const std::string& path) {
  std::string p = path;
  // The result ends in a slash, which this line removes when it is passed in again. Repeated calls
  // therefore keep climbing, "/a/b" to "/a/" to "/", and stop at the root.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/" || p.empty()) return std::nullopt;
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return p.substr(0, slash + 1);
}

// A path ending in a slash gives an empty name, so callers that may hold a folder path remove the
// slash first.
std::string HostGetName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty name returns the folder unchanged, and an empty folder returns the name without a
// leading slash, which would have made it absolute.
std::string HostJoin(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace dos_paths
