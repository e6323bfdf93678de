// Renderings of PDF pages compared pixel by pixel, as the round trips of written contents need.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace render_compare {

struct Gray {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline bool ReadPGM(const std::string& path, Gray* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  int maximum = 0;
  char magic[3] = {};
  const bool ok = std::fscanf(file, "%2s %d %d %d", magic, &out->width, &out->height, &maximum) == 4 &&
                  std::string(magic) == "P5";
  std::fgetc(file);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  const bool read = ok && std::fread(out->pixels.data(), 1, out->pixels.size(), file) ==
                              out->pixels.size();
  std::fclose(file);
  return read;
}

// Renders page `number` (from 1) of the file in gray at 72 dpi without anti-aliasing into
// folder/stem.pgm; false when the renderer fails.
inline bool Render(const std::string& file, int number, const std::string& folder,
                   const std::string& stem, Gray* out) {
  std::string log;
  const std::string page = std::to_string(number);
  const int rc = lark_testing::RunProcess({"pdftoppm", "-r", "72", "-gray", "-aa", "no", "-aaVector",
                                           "no", "-f", page, "-l", page, "-singlefile", file,
                                           folder + "/" + stem},
                                          "", &log);
  return rc == 0 && ReadPGM(folder + "/" + stem + ".pgm", out);
}

// Pixels of `a` with no pixel within one pixel of them in `b` within 32 levels.
inline size_t DifferentPixels(const Gray& a, const Gray& b) {
  size_t n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u < 0 || v < 0 || u >= b.width || v >= b.height) continue;
          near = std::abs(a.At(x, y) - b.At(u, v)) <= 32;
        }
      if (!near) ++n;
    }
  return n;
}

}  // namespace render_compare
