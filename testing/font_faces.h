// Faces cut from a Debian font file by python3-fonttools for tests: renamed, with code-page
// bits, weight, permissions and cmaps edited, written once per process into a scratch folder
// removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace font_faces {

namespace fs = std::filesystem;

inline const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char kDejaVuBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const char kDejaVuMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline const char kNimbusSans[] = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// Runs a command; its output into *out. True when it exited with 0.
inline bool RunCommand(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out) *out = text;
  return status == 0;
}

inline bool HaveFaceTools() {
  return fs::exists(kDejaVu) && RunCommand("/usr/bin/python3 -c 'import fontTools' 2>/dev/null");
}

// The process's scratch folder, removed at exit.
inline const fs::path& Scratch() {
  static const fs::path* dir = new fs::path([] {
    fs::path d = fs::temp_directory_path() / ("font-faces-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Scratch(), ec);
    });
    return d;
  }());
  return *dir;
}

// One face: its names, OS/2 code-page bits 17 to 20 (932, 936, 949, 950; the other bits kept),
// weight and fsType, and Python run on the font `f` before it is saved (cmap edits).
struct Face {
  Face(std::string ps, std::string fam, std::string sty = "Regular", unsigned pages = 0, int w = 0,
       int fs = 0, std::string python = "")
      : psName(std::move(ps)),
        family(std::move(fam)),
        style(std::move(sty)),
        codePages(pages),
        weight(w),
        fsType(fs),
        edit(std::move(python)) {}
  std::string psName;
  std::string family;
  std::string style;
  unsigned codePages;  // bit 0: 932, bit 1: 936, bit 2: 949, bit 3: 950
  int weight;
  int fsType;
  std::string edit;
  std::string source = kDejaVu;  // the file it is cut from
  std::string file;              // the file name; empty: the PostScript name and ".ttf"
  std::string fullName;          // name ID 4; empty: family, a space and style
};

// The face's file in the scratch folder, made once per process; empty when it could not be made.
inline std::string MakeFace(const Face& face) {
  const fs::path out = Scratch() / "faces" / (face.file.empty() ? face.psName + ".ttf" : face.file);
  if (fs::exists(out)) return out.string();
  fs::create_directories(out.parent_path());
  const fs::path script = Scratch() / (out.filename().string() + ".py");
  std::ofstream(script)
      << "import sys\n"
         "from fontTools import subset\n"
         "from fontTools.ttLib import TTFont\n"
         "opts = subset.Options(); opts.name_IDs = ['*']; opts.notdef_outline = True\n"
         "opts.layout_features = []\n"
         "f = TTFont(sys.argv[1]); s = subset.Subsetter(opts)\n"
         "s.populate(unicodes=range(0x20, 0x7f)); s.subset(f)\n"
         "name = f['name']\n"
         "name.names = [n for n in name.names if n.nameID not in (1, 2, 3, 4, 6, 16, 17)]\n"
         "ps, fam, sty, full = sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[10]\n"
         "for i, t in ((1, fam), (2, sty), (3, ps), (4, full or fam + ' ' + sty), (6, ps)):\n"
         "  name.setName(t, i, 3, 1, 0x409); name.setName(t, i, 1, 0, 0)\n"
         "os2 = f['OS/2']\n"
         "os2.ulCodePageRange1 = (os2.ulCodePageRange1 & ~(0xF << 17)) | (int(sys.argv[6]) << 17)\n"
         "if int(sys.argv[7]): os2.usWeightClass = int(sys.argv[7])\n"
         "os2.fsType = int(sys.argv[8])\n"
         "exec(sys.argv[9])\n"
         "f.save(sys.argv[2])\n";
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + face.source +
                              "' '" + out.string() + "' '" + face.psName + "' '" + face.family +
                              "' '" + face.style + "' " + std::to_string(face.codePages) + " " +
                              std::to_string(face.weight) + " " + std::to_string(face.fsType) +
                              " \"" + face.edit + "\" '" + face.fullName + "' 2>&1";
  std::string log;
  if (!RunCommand(command, &log)) {
    ADD_FAILURE() << log;
    return "";
  }
  return out.string();
}

// Python edits of the cmaps.
inline const char kAddU5029[] =
    "[t.cmap.__setitem__(0x5029, 'A') for t in f['cmap'].tables if t.isUnicode()]";
inline const char kOnlyUnicodeFull[] =
    "f['cmap'].tables = [t for t in f['cmap'].tables if (t.platformID, t.platEncID) == (0, 3)]";
// Only a (3,0) symbol cmap, codes at U+F020 to U+F07E.
inline const char kOnlySymbolCmap[] =
    "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable; "
    "b = f.getBestCmap(); t = CmapSubtable.newSubtable(4); t.platformID = 3; t.platEncID = 0; "
    "t.language = 0; t.cmap = {0xF000 + c: g for c, g in b.items()}; f['cmap'].tables = [t]";
// No (3,1) cmap.
inline const char kNoWindowsUnicode[] =
    "f['cmap'].tables = [t for t in f['cmap'].tables if (t.platformID, t.platEncID) != (3, 1)]";

}  // namespace font_faces
