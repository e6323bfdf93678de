/*
 * Checks the conversions between PDF text strings and the host encoding, on a thread where the
 * fixture starts the core before a test and stops it afterwards. Hand-made byte strings go in, and
 * the returned count, the output bytes and the reported script are compared. Several buffers are
 * filled with 0xAA first, so a write past the stated capacity shows up as a changed byte. The
 * expected bytes, such as 0x95 for a bullet, hold for a host whose script is 0.
 */
#include <string>
#include <vector>

#include "frame/core/tests/core_test_env.h"
#include "support/text/as_text.h"

namespace {

using CoreTextTest = CoreTest;
using Bytes = std::vector<ASUns8>;

TEST_F(CoreTextTest, UTF16ConvertsOnlyWhatFollowsTheLanguageEscape) {
  // Mark and escape take eight bytes: FE FF, then 00 1B, the code "en" and 00 1B. The four bytes
  // left are two units and give two host bytes.
  const Bytes text = {0xFE, 0xFF, 0x00, 0x1B, 'e', 'n', 0x00, 0x1B, 0x00, 'H', 0x00, 'i'};
  ASUns8 out[16] = {};
  ASInt32 script = -1;
  EXPECT_EQ(
      CorePDFTextToHost(text.data(), static_cast<ASInt32>(text.size()), &script, out, sizeof out),
      2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "Hi");
  EXPECT_EQ(script, 0);
  // Little-endian mark is taken as UTF-16 too, and a lone mark converts nothing.
  const Bytes mark = {0xFE, 0xFF};
  // Reset to a value no result uses, so the check below proves that the call wrote the script on
  // its early return too.
  script = -1;
  EXPECT_EQ(CorePDFTextToHost(mark.data(), 2, &script, out, sizeof out), 0);
  EXPECT_EQ(script, CoreGetHostEncoding());
  // An escape with nothing after its code: nothing left.
  const Bytes escapeOnly = {0xFE, 0xFF, 0x00, 0x1B, 'e', 'n'};
  EXPECT_EQ(CorePDFTextToHostBytes(escapeOnly.data(), 6, out, sizeof out), 0);
}

TEST_F(CoreTextTest, LittleEndianUTF16IsTurnedAroundAndShortDestinationsHold) {
  // Swapping the units also turns the language code into "ed", which does no harm because the code
  // is skipped unread.
  const Bytes text = {0xFF, 0xFE, 0x1B, 0x00, 'd', 'e', 0x1B, 0x00, 'H', 0x00, 'i', 0x00};
  ASUns8 out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(CorePDFTextToHostBytes(text.data(), static_cast<ASInt32>(text.size()), out, 3), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "Hi");
  std::fill(std::begin(out), std::end(out), 0xAA);
  // One byte of room: the test leaves open whether 0 or 1 byte is converted and insists only that
  // the second byte stays untouched.
  EXPECT_LE(CorePDFTextToHostBytes(text.data(), static_cast<ASInt32>(text.size()), out, 1), 1);
  EXPECT_EQ(out[1], 0xAA);
}

TEST_F(CoreTextTest, PDFDocEncodingIntoAShortDestination) {
  // 0x80 (bullet) has a host byte; 0x7F has none and becomes a space.
  const Bytes text = {'a', 0x7F, 0x80, 'b', 'c'};
  ASUns8 out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  ASInt32 script = -1;
  // Capacity 3 cuts the five bytes to three, and the fourth output byte keeps its filler.
  EXPECT_EQ(CorePDFTextToHost(text.data(), 5, &script, out, 3), 3);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], ' ');
  EXPECT_EQ(out[2], 0x95);
  EXPECT_EQ(out[3], 0xAA);
  EXPECT_EQ(script, CoreGetTextScript());
  // No capacity: the length only.
  EXPECT_EQ(CorePDFTextToHost(text.data(), 5, nullptr, nullptr, 0), 5);
  script = -1;
  // Empty text reports the host encoding, whereas the non-empty text above reported the text
  // script.
  EXPECT_EQ(CorePDFTextToHost(text.data(), 0, &script, out, 3), 0);
  EXPECT_EQ(script, CoreGetHostEncoding());
}

TEST_F(CoreTextTest, HostToPDFTextWithoutForceGivesPDFDocEncoding) {
  const Bytes host = {'A', 0x95, 0x80, 0x81};  // bullet, euro, a byte without a glyph
  ASUns8 out[8] = {};
  EXPECT_EQ(CoreHostToPDFText(0, host.data(), 4, out, sizeof out), 4);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0xA0);
  EXPECT_EQ(out[3], ' ');
  // Without UTF-16 one byte gives one byte, so the result is the smaller of capacity and length;
  // without a destination it is the length.
  EXPECT_EQ(CoreHostToPDFText(0, host.data(), 4, out, 2), 2);
  EXPECT_EQ(CoreHostToPDFText(0, host.data(), 4, nullptr, 0), 4);
}

TEST_F(CoreTextTest, HostToPDFTextForcedGivesMarkUnitsAndTwoZeroBytesWhenTheyFit) {
  const Bytes host = {'H', 'i'};
  ASUns8 out[10];
  std::fill(std::begin(out), std::end(out), 0xAA);
  // Two bytes of mark and four of units make 6. The two zeros at 6 and 7 fit into ten bytes but
  // are not counted.
  EXPECT_EQ(CoreHostToPDFText(1, host.data(), 2, out, sizeof out), 6);
  const Bytes expected = {0xFE, 0xFF, 0x00, 'H', 0x00, 'i', 0x00, 0x00, 0xAA, 0xAA};
  EXPECT_EQ(Bytes(out, out + 10), expected);
  // The size asked without a destination: mark plus units.
  EXPECT_EQ(CoreHostToPDFText(1, host.data(), 2, nullptr, 0), 6);
  // Exactly the mark and the units: no room for the zeros, nothing past the end.
  std::fill(std::begin(out), std::end(out), 0xAA);
  EXPECT_EQ(CoreHostToPDFText(1, host.data(), 2, out, 6), 6);
  EXPECT_EQ(out[6], 0xAA);
}

TEST_F(CoreTextTest, UTF16WithMarkNeverWritesPastTheCapacity) {
  const Bytes host = {'H', 'i'};
  ASUns8 out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // One byte cannot hold the mark, so the capacity comes back and nothing is written.
  EXPECT_EQ(CoreHostToUTF16WithBOM(2, host.data(), out, 1, 0), 1);
  EXPECT_EQ(out[0], 0xAA);
  // The room after the mark is 1, rounded down to 0 whole units, so only the mark is written.
  EXPECT_EQ(CoreHostToUTF16WithBOM(2, host.data(), out, 3, 0), 3);
  EXPECT_EQ(out[0], 0xFE);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[3], 0xAA);
  EXPECT_EQ(CoreHostToUTF16WithBOM(2, host.data(), nullptr, 0, 0), 6);
}

TEST_F(CoreTextTest, PDFDocBytesFromAHostText) {
  ASText text = ASTextFromEncoded("\x95x", 0);
  ASUns8 out[2] = {};
  CoreHostToPDFDocBytes(text, out, 2);
  ASTextDestroy(text);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 'x');
  // The way back uses the other table: 0xA0 becomes host byte 0x80, the same pair that the
  // unforced test above checks in the other direction.
  const ASUns8 pdf[] = {0xA0, 'y'};
  CorePDFDocToHostBytes(pdf, out, 2);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 'y');
}

}  // namespace
