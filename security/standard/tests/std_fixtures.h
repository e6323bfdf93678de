// Editing the standard handler's qpdf fixtures in tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/test_support.h"

// The fixture folder + source + ".pdf" with its Encrypt object replaced, as an incremental update,
// by the dictionary text, written as folder + target; its path, or empty when the file has no
// Encrypt entry.
inline std::string StdFixtureWithEncrypt(const std::string& folder, const std::string& source,
                                         const std::string& dictText, const std::string& target) {
  std::string bytes = lark_testing::ReadFile(folder + source + ".pdf");
  const size_t trailer = bytes.rfind("trailer");
  const size_t startxref = bytes.rfind("startxref");
  const size_t encrypt = bytes.find("/Encrypt ", trailer);
  if (trailer == std::string::npos || startxref == std::string::npos ||
      encrypt == std::string::npos)
    return {};
  const int number = std::atoi(bytes.c_str() + encrypt + 9);
  const long previous = std::atol(bytes.c_str() + startxref + 9);
  std::string dict = bytes.substr(trailer + 7, startxref - trailer - 7);
  dict = dict.substr(0, dict.rfind(">>")) + " /Prev " + std::to_string(previous) + " >>";
  const size_t object = bytes.size();
  bytes += std::to_string(number) + " 0 obj\n" + dictText + "\nendobj\n";
  const size_t xref = bytes.size();
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", object);
  bytes += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(number) + " 1\n" + line;
  bytes += "trailer\n" + dict + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  const std::string path = folder + target;
  lark_testing::WriteFile(path, bytes);
  return path;
}
