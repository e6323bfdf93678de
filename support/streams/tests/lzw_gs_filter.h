// Runs one of Ghostscript's filters over bytes, as an independent codec to check ours against.
#pragma once

#include <string>

#include "test_support.h"

namespace stream_testing {

// Passes input through Ghostscript's filter (e.g. "/LZWDecode") made with the PostScript
// dictionary text dict; encode filters write to a file, decode filters read from one. Returns
// false when Ghostscript is missing or failed.
inline bool RunGsFilter(const std::string& filter, const std::string& dict, bool encode,
                        const std::string& input, std::string* output) {
  if (!lark_testing::HaveProgram("gs")) return false;
  lark_testing::TempDir dir;
  const std::string in = (dir / "in.bin").string(), out = (dir / "out.bin").string();
  lark_testing::WriteFile(dir / "in.bin", input);
  std::string ps = "/buf 65536 string def\n";
  if (encode) {
    ps += "/src (" + in + ") (r) file def\n/dst (" + out + ") (w) file " + dict + " " + filter +
          " filter def\n";
  } else {
    ps += "/src (" + in + ") (r) file " + dict + " " + filter + " filter def\n/dst (" + out +
          ") (w) file def\n";
  }
  ps +=
      "{ src buf readstring exch dst exch writestring not { exit } if } loop\n"
      "dst closefile\n";
  lark_testing::WriteFile(dir / "run.ps", ps);
  std::string ignored;
  const int status = lark_testing::RunProcess(
      {"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-dBATCH", "-dNOPAUSE", (dir / "run.ps").string()},
      "", &ignored);
  if (status != 0) return false;
  *output = lark_testing::ReadFile(dir / "out.bin");
  return true;
}

}  // namespace stream_testing
