// The dynamic symbols a deliverable defines, as nm lists them.
#pragma once

#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace device_library_tests {

// Strong text and data symbols only: sanitizer builds add weak interceptor hooks.
inline std::set<std::string> DefinedExports(const std::string& library) {
  std::string out;
  if (lark_testing::RunProcess({"nm", "-D", "--defined-only", library}, "", &out) != 0) return {};
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    const char kind = line.size() > 17 ? line[17] : ' ';
    if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'R')
      names.insert(line.substr(space + 1));
  }
  return names;
}

}  // namespace device_library_tests
