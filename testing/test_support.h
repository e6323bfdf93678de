// Small helpers for tests: scratch folders, running independent tools.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lark_testing {

// A fresh folder under the system temporary folder, removed with its contents when the object goes,
// or at the latest when the process that made it exits (for suites that never destroy theirs).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs argv (no shell), feeding `input` on standard input; returns the exit
// status (-1 when it could not run) and stores standard output in *out.
int RunProcess(const std::vector<std::string>& argv, const std::string& input, std::string* out);

// RunProcess with no input, standard error going where standard output goes: the failure a
// test reports then shows the program's own message.
int RunProcessWithErrors(const std::vector<std::string>& argv, std::string* out);

// True when an executable of this name is on PATH.
bool HaveProgram(const std::string& name);

// Runs a Python 3 script with `input` on standard input; returns its stdout.
// Fails the current test when Python is missing or the script fails.
std::string RunPython(const std::string& script, const std::string& input = {});

// The dynamic symbols a shared library defines, as `nm -D --defined-only` lists
// them, without version nodes and weak functions (sanitizer builds add weak
// interceptor hooks). Empty when nm is missing or fails.
std::set<std::string> DefinedExports(const std::string& library);

std::string ReadFile(const std::filesystem::path& p);
// How many times what occurs in text, overlaps counted.
size_t Occurrences(const std::string& text, const std::string& what);
void WriteFile(const std::filesystem::path& p, const std::string& data);

// A new folder under the test temporary folder filled by `python3 <source>/script folder`, with a
// trailing slash; empty, with nothing left behind, when the script fails. For a suite's set-up;
// like a TempDir it goes at the process's exit if nobody removed it before.
std::string MakeFixtureFolder(const std::string& script, const std::string& prefix);
// Removes such a folder and empties the name.
void RemoveFixtureFolder(std::string& folder);

}  // namespace lark_testing
