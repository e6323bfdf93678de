/*
 * These tests run the password entries on UTF-16 literals and compare the byte strings or units
 * that come back. The calls that turn or prepare text run inside ASCatchToCode, so a raised error
 * shows as a non-zero code instead of leaving the test. The fixture chooses the code page before
 * it starts the library, then resets both the code page and the profile location afterwards.
 * Helpers copy each result into a standard string before freeing the buffer the entry returned.
 */
#include <unicode/usprep.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/lifecycle/tests/outside_log.h"
#include "frame/password/as_password.h"
#include "platform/win32/win32_codepage.h"
#include "security/saslprep/saslprep_profile.h"
#include "security/saslprep/saslprep_profile_private.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"

namespace {

// The count is in bytes, as the password entries report lengths, so 4 bytes give 2 units.
std::u16string Units(const ASUns16* units, ASInt32 bytes) {
  return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(bytes) / 2);
}

class PasswordTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    Win32SetACP(codePage_);
    ASSERT_EQ(FrameInitialize(nullptr, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    LifecycleTest::TearDown();
    Win32SetACP(0);
    // The location is stored process-wide, so one set by a test would otherwise still be in force
    // for the next.
    ASSetSaslPrepProfileLocation(nullptr, nullptr);
  }
  std::string Bytes(const std::u16string& password, bool utf8) {
    char* out = nullptr;
    EXPECT_EQ(ASCatchToCode([&] {
                ASPasswordToBytes(reinterpret_cast<const ASUns16*>(password.c_str()), &out, utf8);
              }),
              0u);
    // The marker keeps a missing result apart from an empty password, which is a valid answer.
    std::string result = out ? out : "<null>";
    ASFree(out);
    return result;
  }
  std::u16string Prepared(const std::u16string& text) {
    ASUns16* out = nullptr;
    ASInt32 length = -1;
    EXPECT_EQ(ASCatchToCode([&] {
                ASSaslPrep(reinterpret_cast<const ASUns16*>(text.c_str()), -1, &out, &length);
              }),
              0u);
    std::u16string result = out ? Units(out, length) : u"<null>";
    // The length is in bytes, so the closing zero unit stands at index length / 2: after "IX", 4
    // bytes, it is unit 2.
    EXPECT_TRUE(!out || out[length / 2] == 0);
    ASFree(out);
    return result;
  }
  // Read in SetUp, so a derived fixture has to choose it in its constructor, which runs earlier.
  unsigned codePage_ = 0;
};

TEST_F(PasswordTest, NullAndEmptyGiveEmptyStringsInBothForms) {
  for (bool utf8 : {true, false}) {
    // A start value other than null shows that the entry replaces *out itself, even for a null
    // password.
    char* out = reinterpret_cast<char*>(1);
    ASSERT_EQ(ASCatchToCode([&] { ASPasswordToBytes(nullptr, &out, utf8); }), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    ASFree(out);
    EXPECT_EQ(Bytes(u"", utf8), "");
  }
  // Nothing happens without a place for the result.
  EXPECT_EQ(ASCatchToCode([] { ASPasswordToBytes(nullptr, nullptr, 1); }), 0u);
}

TEST_F(PasswordTest, HostFormIsCutTo254BytesAndMappedToPDFDocEncoding) {
  EXPECT_EQ(Bytes(std::u16string(300, u'a'), false), std::string(254, 'a'));
  EXPECT_EQ(Bytes(u"Secret 42", false), "Secret 42");
  // In code page 1252 e-acute is 0xE9, which PDFDocEncoding keeps.
  EXPECT_EQ(Bytes(u"caf\u00E9", false), "caf\xE9");
  char buffer[256];
  // The fill makes sure that a zero first byte was written by the call and was not there by
  // chance.
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(ASCatchToCode([&] { ASPasswordToHostBytes(nullptr, buffer); }), 0u);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(PasswordTest, UTF8FormIsPreparedBySaslPrep) {
  EXPECT_EQ(Bytes(u"I\u00ADX", true), "IX");  // the soft hyphen maps to nothing
  EXPECT_EQ(Bytes(u"user", true), "user");
  EXPECT_EQ(Bytes(u"\u00AA", true), "a");
  EXPECT_EQ(Bytes(u"\u2168", true), "IX");
  // The accented letter stays one composed character, U+00E9, which UTF-8 writes as the two bytes
  // C3 A9.
  EXPECT_EQ(Bytes(u"caf\u00E9", true), "caf\xC3\xA9");
  // A result longer than the first guess of its size: every ligature becomes two letters.
  std::u16string ligatures(1000, u'\uFB01');
  std::u16string expected;
  for (int i = 0; i < 1000; ++i) expected += u"fi";
  EXPECT_EQ(Prepared(ligatures), expected);
}

TEST_F(PasswordTest, AProfileThatCannotBeOpenedTakesTheNFKCFallback) {
  ASFileSys dos = ASGetDefaultFileSys();
  ASPathName nowhere = nullptr;
  ASSERT_EQ(ASCatchToCode([&] {
              nowhere = ASFileSysCreatePathName(dos, ASAtomFromString("Cstring"),
                                                "/nonexistent/saslprep/", nullptr);
              ASSetSaslPrepProfileLocation(dos, nowhere);
            }),
            0u);
  // The location was stored as platform path text, so the path name can go before the first lookup
  // uses it.
  ASFileSysReleasePathName(dos, nowhere);
  // NFKC keeps the soft hyphen that SASLprep would remove, and folds the ligature.
  EXPECT_EQ(Prepared(u"I\u00ADX"), u"I\u00ADX");
  EXPECT_EQ(Prepared(u"\uFB01"), u"fi");
  // A prohibited character fails SASLprep with an open profile too, and falls back the same way.
  ASSetSaslPrepProfileLocation(nullptr, nullptr);
  EXPECT_EQ(Prepared(u"a\u0007"), u"a\u0007");
}

TEST_F(PasswordTest, TheWrittenProfileIsOpenedFromItsFolder) {
  ASSERT_EQ(ASCatchToCode([] { ASSaslPrepWriteProfile(); }), 0u);
  const char* folder = ASSaslPrepProfileFolder();
  ASSERT_NE(folder, nullptr);
  // Only this line tells SASLprep from the NFKC fallback, which would keep the soft hyphen; U+00AA
  // becomes "a" either way.
  EXPECT_EQ(Prepared(u"I\u00ADX"), u"IX");
  EXPECT_EQ(Prepared(u"\u00AA"), u"a");
  // The folder name is used up before the profile is forgotten, and forgetting it keeps later
  // tests from looking in a deleted folder.
  std::filesystem::remove_all(folder);
  ASSaslPrepForgetProfile();
}

TEST_F(PasswordTest, NormalizationForms) {
  // Form 9 is none of the four, so its ligature comes back unchanged. The last row checks that
  // empty input still gives a buffer with a zero unit.
  const struct {
    ASInt32 form;
    std::u16string in, out;
  } cases[] = {
      {1, u"\u00E9", u"e\u0301"}, {2, u"e\u0301", u"\u00E9"}, {3, u"\uFB01", u"fi"},
      {4, u"\u2168", u"IX"},      {9, u"\uFB01", u"\uFB01"},  {4, u"", u""},
  };
  for (const auto& c : cases) {
    ASUns16* out = nullptr;
    ASInt32 length = -1;
    ASBool ok = 0;
    ASSERT_EQ(ASCatchToCode([&] {
                ok = ASUCS2Normalize(reinterpret_cast<const ASUns16*>(c.in.c_str()),
                                     static_cast<ASInt32>(c.in.size() * 2), &out, &length, c.form);
              }),
              0u);
    EXPECT_TRUE(ok) << c.form;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Units(out, length), c.out) << c.form;
    EXPECT_EQ(out[length / 2], 0);
    ASFree(out);
  }
}

class JapanesePasswordTest : public PasswordTest {
 protected:
  // Code page 932 is the Japanese Shift-JIS one, where a hiragana letter takes two bytes.
  JapanesePasswordTest() { codePage_ = 932; }
};

TEST_F(JapanesePasswordTest, ALeadByteCutFromItsTrailIsDropped) {
  // One letter then two-byte characters: byte 254 is the lead byte of the 128th character.
  const std::u16string password = u"A" + std::u16string(200, u'\u3042');
  char buffer[256];
  ASSERT_EQ(ASCatchToCode([&] {
              ASPasswordToHostBytes(reinterpret_cast<const ASUns16*>(password.c_str()), buffer);
            }),
            0u);
  // The letter takes 1 byte and 126 whole characters take 252, which makes 253; the lead byte that
  // would fill place 254 is dropped.
  EXPECT_EQ(std::strlen(buffer), 253u);
  EXPECT_EQ(static_cast<unsigned char>(buffer[1]), 0x82);
  EXPECT_EQ(static_cast<unsigned char>(buffer[2]), 0xA0);
  EXPECT_EQ(Bytes(password, false).size(), 253u);
  // Without a cut character all 254 bytes stay.
  EXPECT_EQ(Bytes(std::u16string(127, u'\u3042'), false).size(), 254u);
}

}  // namespace
