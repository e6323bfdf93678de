// A thread with the support and object layers started, one new document, and a runner that tells
// a PDFError from a library raise.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"
#include "editing/wrappers/pdf_object.h"

// The code that came out of a body and whether it came as PDFError.
struct WrapperOutcome {
  ASErrorCode code = 0;
  bool pdfError = false;
};

template <class Body>
WrapperOutcome WrapperRun(Body&& body) {
  WrapperOutcome out;
  try {
    ASExceptionScope scope;
    body();
  } catch (const PDFError& error) {
    out.code = error.Code();
    out.pdfError = true;
  } catch (...) {
    out.code = ASErrorFromCurrentException();
  }
  return out;
}

#define EXPECT_PDF_ERROR(body, expected)                \
  do {                                                  \
    const WrapperOutcome outcome_ = WrapperRun(body);   \
    EXPECT_TRUE(outcome_.pdfError);                     \
    EXPECT_EQ(outcome_.code, ASErrorCode{expected});    \
  } while (0)

class WrapperTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    cosDoc = CosDocNew(0);
  }
  void TearDown() override {
    if (cosDoc) CosDocClose(cosDoc);
    cosDoc = nullptr;
    CosValuesTest::TearDown();
  }
  static ASAtom Atom(const char* text) { return ASAtomFromString(text); }
  CosDoc cosDoc = nullptr;
};

// The object layer on a thread whose fixture is not a CosTest (binder and graphics-manager
// fixtures): started with a library frame and one new document, stopped in reverse.
class WrapperCosThread {
 public:
  void Start() {
    ASSERT_EQ(RaisedBy([] { CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000); }), 0u);
    CosInstallBodyMakers();
    scope_.emplace();
    cosDoc = CosDocNew(0);
  }
  void Stop() {
    if (cosDoc) CosDocClose(cosDoc);
    cosDoc = nullptr;
    scope_.reset();
    EXPECT_EQ(RaisedBy([] { CosTermThread(); }), 0u);
  }
  CosDoc cosDoc = nullptr;

 private:
  std::optional<ASExceptionScope> scope_;
};

// Runs a shell command in a temporary folder holding "in" with the bytes; answers what the command
// left in "out", or "!" when it failed.
inline std::string RunOverFile(const std::string& bytes, const std::string& command) {
  std::string dir = ::testing::TempDir() + "wrappers-XXXXXX";
  if (!mkdtemp(dir.data())) return "!";
  std::ofstream(dir + "/in", std::ios::binary) << bytes;
  const int rc = std::system(("cd " + dir + " && " + command + " > out 2> err").c_str());
  std::string out = "!";
  if (rc == 0) {
    std::ifstream in(dir + "/out", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    out = all.str();
  }
  std::filesystem::remove_all(dir);
  return out;
}

// Python's zlib over the bytes: "compress" or "decompress".
inline std::string PythonZlib(const std::string& bytes, const char* operation) {
  return RunOverFile(bytes, std::string("/usr/bin/python3 -c \"import sys, zlib; "
                                        "sys.stdout.buffer.write(zlib.") +
                                operation + "(open('in', 'rb').read()))\"");
}
