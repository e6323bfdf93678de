// TrueType reader and writer tests: the fixtures of make_subsets.py (made once per run), the
// corpus's FontFile2 programs, programs opened through temporary-file streams.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/tests/real_fonts.h"
#include "fonts/programs/tt_write.h"
#include "support/files/tests/files_test_env.h"
#include "support/streams/as_stm_adaptor.h"
#include "test_support.h"

namespace tt_test {

// The fixtures and the corpus programs, made on first use and kept for the run.
struct Fixtures {
  lark_testing::TempDir subsets;
  lark_testing::TempDir corpusDir;
  std::vector<std::filesystem::path> corpus;
  Fixtures() {
    std::string out;
    const std::filesystem::path script =
        std::filesystem::path(LARK_SOURCE_DIR) / "testing/fonts/make_subsets.py";
    EXPECT_EQ(lark_testing::RunProcess({"/usr/bin/python3", script.string(),
                                        subsets.path().string()},
                                       {}, &out),
              0);
    corpus = real_fonts::CorpusPrograms(corpusDir, {".ttf"});
  }
  static Fixtures& Get() {
    static Fixtures* fixtures = new Fixtures;
    return *fixtures;
  }
  std::string Path(const std::string& name) const { return (subsets / name).string(); }
};

inline std::string Fixture(const std::string& name) {
  return lark_testing::ReadFile(Fixtures::Get().subsets / name);
}

// A program's copy in a temporary file and its reader.
struct Opened {
  std::unique_ptr<PDMFStm> copy;
  std::unique_ptr<TTFRead> reader;
  explicit Opened(const std::string& bytes) {
    ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    copy.reset(new PDMFStm(source));
    ASStmClose(source);
    reader.reset(new TTFRead(copy.get(), 0));
  }
  TTFRead* operator->() { return reader.get(); }
  TTFRead& operator*() { return *reader; }
};

// A started support layer whose temporary files go to a folder of the test's own.
struct TrueTypeTest : ::testing::Test {
  FilesEnv env;
  lark_testing::TempDir temp;
  std::string near = (temp / "x").string();
  TrueTypeTest() { EXPECT_TRUE(ASSetTempFolder(nullptr, ::Path(near.c_str()))); }
  ~TrueTypeTest() override { ASSetTempFolder(nullptr, nullptr); }
  size_t TempFiles() const {
    return std::distance(std::filesystem::directory_iterator(temp.path()),
                         std::filesystem::directory_iterator());
  }
};

// The merged program of two programs, or "" when they were not merged.
inline std::string Merge(const std::string& a, const std::string& b,
                         ASStm (*merge)(ASStm, ASStm, ASInt32*) = MergeTrueTypePrograms) {
  ASStm sa = ASMemStmOpenRead(a.data(), static_cast<int32_t>(a.size()));
  ASStm sb = ASMemStmOpenRead(b.data(), static_cast<int32_t>(b.size()));
  ASInt32 length = -1;
  ASStm merged = merge(sa, sb, &length);
  ASStmClose(sa);
  ASStmClose(sb);
  if (merged == nullptr) return {};
  std::string out;
  char block[4096];
  while (const ASUns32 n = ASStmRead(block, 1, sizeof block, merged)) out.append(block, n);
  PDMFReleaseProgramStm(merged);
  EXPECT_EQ(static_cast<size_t>(length), out.size());
  return out;
}

}  // namespace tt_test
