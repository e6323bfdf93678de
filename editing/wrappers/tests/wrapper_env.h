// A thread with the support and object layers started, one new document, and a runner that tells
// a PDFError from a library raise.
#pragma once

#include <gtest/gtest.h>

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
