/*
 * Checks identifiers made from names, digests and fresh creation, along with their text form.
 * Results are mostly compared as text, and name-based ones are held against the output of Python's
 * uuid module. The fixtures provide the support layer that ASGuidCreate is tested under, while the
 * other tests run without it.
 */
#include <set>
#include <string>

#include "support/core/as_guid.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

namespace {

std::string Text(const ASGuid& g) {
  // One byte more than the text length, for the terminator.
  char buf[kASGuidStringLength + 1];
  ASGuidToString(buf, &g);
  return buf;
}

TEST(Guid, NameBasedAgreesWithPython) {
  // The DNS and URL namespaces of RFC 4122.
  ASGuid dns, url;
  ASSERT_TRUE(ASGuidFromString(&dns, "6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  ASSERT_TRUE(ASGuidFromString(&url, "6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
  const std::string kNames[] = {"python.org", "", "http://example.com/a?b=c",
                                std::string(200, 'n')};
  std::string ours;
  for (const ASGuid* ns : {&dns, &url}) {
    for (const std::string& name : kNames) {
      ASGuid g;
      ASGuidFromName(&g, ns, name.data(), name.size());
      ours += Text(g) + "\n";
      // The top four bits of data3 hold the version, 3 for identifiers hashed from a name with
      // MD5.
      EXPECT_EQ(g.data3 >> 12, 3) << "version nibble";
      EXPECT_EQ(g.data4[0] >> 6, 2) << "variant bits 1 0";
    }
  }
  // The script must keep the order of the loops above, namespaces outside and names inside, and
  // the two name lists have to change together. print ends each line with the newline that the
  // loop adds.
  std::string python = lark_testing::RunPython(
      "import uuid\n"
      "names = ['python.org', '', 'http://example.com/a?b=c', 'n' * 200]\n"
      "for ns in (uuid.NAMESPACE_DNS, uuid.NAMESPACE_URL):\n"
      "    for n in names: print(uuid.uuid3(ns, n))\n");
  EXPECT_EQ(ours, python);
}

TEST(Guid, TextFormRoundTripsAndRejectsExtras) {
  ASGuid zero{};
  EXPECT_EQ(Text(zero), "00000000-0000-0000-0000-000000000000");
  // The first two bytes of data4 form the fourth text group and the other six the last.
  ASGuid g = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  std::string text = Text(g);
  EXPECT_EQ(text, "12345678-9abc-def0-0123-456789abcdef");
  ASGuid back{};
  ASSERT_TRUE(ASGuidFromString(&back, text.c_str()));
  EXPECT_EQ(Text(back), text);
  EXPECT_TRUE(ASGuidFromString(&back, "12345678-9ABC-DEF0-0123-456789ABCDEF")) << "upper case";

  const char* kBad[] = {
      "00000000-0000-0000-0000-000000000000x",  // one more character
      "00000000-0000-0000-0000-00000000000",    // a digit short
      "00000000-0000-0000-0000",                // groups missing
      "00000000_0000-0000-0000-000000000000",   // wrong separator
      " 0000000-0000-0000-0000-000000000000",   // blank where a digit goes
      "0x000000-0000-0000-0000-000000000000",   // prefix
      "00000000-0000-0000-0000-00000000000g",   // not hex
      "",
  };
  for (const char* bad : kBad) {
    // Starts from a known value so that a partial write would show. Parsing must succeed as a
    // whole before the target is changed.
    ASGuid untouched = g;
    EXPECT_FALSE(ASGuidFromString(&untouched, bad)) << bad;
    EXPECT_EQ(Text(untouched), text) << "written on failure: " << bad;
  }
  EXPECT_FALSE(ASGuidFromString(&back, nullptr));
}

TEST(Guid, DigestSetsVersionAndVariant) {
  ASUns8 ones[16];
  for (ASUns8& b : ones) b = 0xFF;
  ASGuid g;
  ASGuidFromDigest(&g, ones);
  // Only the marker bits differ from the digest: ffff becomes 3fff for version 3, and the byte ff
  // becomes bf for variant bits 1 0.
  EXPECT_EQ(Text(g), "ffffffff-ffff-3fff-bfff-ffffffffffff");
}

using GuidTest = SupportThreadTest;

TEST_F(GuidTest, CreatedIdentifiersDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    ASGuid g;
    ASSERT_TRUE(ASGuidCreate(&g));
    // Version 4 marks a random identifier.
    EXPECT_EQ(g.data3 >> 12, 4);
    seen.insert(Text(g));
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_FALSE(ASGuidCreate(nullptr));
}

class DeterministicGuidTest : public SupportThreadTest {
 protected:
  // The argument 1 selects the mode in which creation returns a constant.
  DeterministicGuidTest() : SupportThreadTest(1) {}
};

TEST_F(DeterministicGuidTest, FixedValue) {
  for (int i = 0; i < 2; ++i) {
    ASGuid g;
    ASSERT_TRUE(ASGuidCreate(&g));
    // The version digit here is 1, not 4, so the constant is returned without the usual version
    // mark. The second round shows that nothing counts up between calls.
    EXPECT_EQ(Text(g), "11111111-1111-1111-1111-111111111111");
  }
}

}  // namespace
