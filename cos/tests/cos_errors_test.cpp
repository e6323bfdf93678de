/*
 * Checks the wiring between error codes and their messages, the extent of both text tables, and
 * the bits set by the code builders. A code is split into its system and its number; the system
 * picks a resource base, and base plus number is looked up as a string resource. The texts have to
 * be registered before a lookup.
 */
#include "cos/cos_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "support/core/as_resources.h"

namespace {

// The error-text export's rule for the two systems: base by system, plus the low part.
std::string TextOf(ASErrorCode code) {
  // Registering on each lookup lets the tests run alone or in any order, so registration has to
  // tolerate repeats.
  CosRegisterErrorTexts();
  const ASInt32 base =
      ASErrorSystem(code) == kCosErrorSystem ? kCosErrorTextBase : kCosSyntaxTextBase;
  // For example, 0x20020011 is not of kCosErrorSystem, so it looks up kCosSyntaxTextBase + 0x11.
  const char* text = ASGetStringResource(base + static_cast<ASInt32>(ASErrorNumber(code)));
  return text ? text : "<none>";
}

TEST(CosErrorTexts, CodesAnswerTheirMessages) {
  const struct {
    ASErrorCode code;
    const char* text;
  } cases[] = {
      {0x40010021, "Bad master index."},
      {0x20010021, "Bad master index."},  // the severity bit does not change the message
      {0x20020011, "Non-hex character in a hex string."},
      {0x40010000, "No error"},
      {0x20020000, "No syntax error."},
      {0x30010034, "Saving file"},
      {0x40010022, "Obsolete format: treating file as non-linearized"},
      {0x40010038, "This file requires a cross-reference stream (PDF 1.5)"},
      {0x20020001, "File does not begin with '%PDF-'."},
      {0x20020033, "Illegal indirect reference"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.code), c.text) << std::hex << c.code;
}

TEST(CosErrorTexts, TablesHold57And52Codes) {
  CosRegisterErrorTexts();
  for (ASInt32 n = 0; n < kCosErrorCount; ++n)
    EXPECT_NE(ASGetStringResource(kCosErrorTextBase + n), nullptr) << n;
  for (ASInt32 n = 0; n < kCosSyntaxErrorCount; ++n)
    EXPECT_NE(ASGetStringResource(kCosSyntaxTextBase + n), nullptr) << n;
  EXPECT_EQ(kCosErrorCount, 57);
  EXPECT_EQ(kCosSyntaxErrorCount, 52);
  // Numbers start at 0, so the first one past each table, 57 or 52, must find no string.
  EXPECT_EQ(ASGetStringResource(kCosErrorTextBase + kCosErrorCount), nullptr);
  EXPECT_EQ(ASGetStringResource(kCosSyntaxTextBase + kCosSyntaxErrorCount), nullptr);
}

TEST(CosErrorTexts, CodeBuildersSetSeverityAndSystem) {
  // Checked while compiling, so the builders must remain usable in constant expressions.
  static_assert(CosError(kCosErrBadMasterIndex) == 0x40010021);
  static_assert(CosRecoverable(kCosErrAlreadyReleased) == 0x20010035);
  static_assert(CosSyntaxError(kCosSynErrBadHexChar) == 0x20020011);
  static_assert(CosMessage(kCosMsgSavingFile) == 0x30010034);
  EXPECT_EQ(TextOf(CosMessage(kCosMsgRemovingUnused)), "Removing unused objects");
}

}  // namespace
