/*
 * Runs small documents through the parser wrappers and compares the callbacks they cause, written
 * as lines of text, with the expected lines. ParseAll makes a parser, hands it the callbacks and
 * an Events object as user data, parses the input in one piece, then reads the error code before
 * it frees the parser. The fixture starts the shared library after the binder is set up and stops
 * it before the binder goes down. Later tests unregister the interface or register it without a
 * resolver, and check that the wrappers follow.
 */
#include <string>
#include <vector>

#include "frame/binder/tests/binder_env.h"
#include "frame/xml/zep16_expat.h"

namespace {

// Holds one line per callback in order of arrival; seenUserData stays null until a start tag
// arrives.
struct Events {
  std::vector<std::u16string> log;
  void* seenUserData = nullptr;
};

void OnStart(void* data, const ZEP16Char* name, const ZEP16Char** attributes) {
  auto* e = static_cast<Events*>(data);
  e->seenUserData = data;
  std::u16string line = u"start " + std::u16string(name);
  // Names and values alternate and a null name ends the list, so x='1' fills entries 0 and 1 and
  // entry 2 is null.
  for (size_t i = 0; attributes[i]; i += 2)
    line += u" " + std::u16string(attributes[i]) + u"=" + std::u16string(attributes[i + 1]);
  e->log.push_back(line);
}

void OnEnd(void* data, const ZEP16Char* name) {
  static_cast<Events*>(data)->log.push_back(u"end " + std::u16string(name));
}

void OnText(void* data, const ZEP16Char* text, int length) {
  // Each piece is zero-terminated as well as counted.
  EXPECT_EQ(text[length], 0);
  static_cast<Events*>(data)->log.push_back(u"text " + std::u16string(text, length));
}

std::vector<std::u16string> ParseAll(const std::string& xml, ZEP16Char separator = u'|',
                                     int* status = nullptr, int* error = nullptr) {
  Events events;
  ZEP16Parser parser = ZEP16ExpatParserCreateNS(nullptr, separator);
  EXPECT_NE(parser, nullptr);
  if (!parser) return {};
  ZEP16ExpatSetElementHandler(parser, &OnStart, &OnEnd);
  ZEP16ExpatSetCharacterDataHandler(parser, &OnText);
  ZEP16ExpatSetUserData(parser, &events);
  const int result = ZEP16ExpatParse(parser, xml.data(), static_cast<int>(xml.size()), 7);
  if (status) *status = result;
  if (error) *error = ZEP16ExpatGetErrorCode(parser);
  ZEP16ExpatParserFree(parser);
  // A failed parse may stop at any point, so the user data is checked only after success, where a
  // non-empty log means OnStart has run.
  if (result) {
    EXPECT_EQ(events.seenUserData, events.log.empty() ? nullptr : &events);
  }
  return events.log;
}

class XmlBindingTest : public BinderTest {
 protected:
  void SetUp() override {
    BinderTest::SetUp();
    ASSERT_EQ(ZEP16SharedExpatStart(&TesselGetProcAddress), 1);
  }
  void TearDown() override {
    ZEP16SharedExpatStop();
    BinderTest::TearDown();
  }
};

}  // namespace

TEST_F(XmlBindingTest, ElementAttributeAndText) {
  // The final flag 7 reaches the parser as 1, or the document would stay unfinished.
  EXPECT_EQ(ParseAll("<a x='1'>t</a>"),
            (std::vector<std::u16string>{u"start a x=1", u"text t", u"end a"}));
}

TEST_F(XmlBindingTest, TextArrivesAsUtf16WithNamespacesJoined) {
  const std::string xml =
      "<?xml version='1.0' encoding='UTF-8'?><r xmlns='urn:x'>A\xC3\xA9\xF0\x9F\x98\x80</r>";
  const auto log = ParseAll(xml, u'\x2192');
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], u"start urn:x\x2192r");
  // C3 A9 becomes the single unit 00E9, while F0 9F 98 80 becomes a surrogate pair, so this text
  // has four units.
  EXPECT_EQ(log[1], u"text A\u00E9\U0001F600");
  const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9</r>";
  EXPECT_EQ(ParseAll(latin1)[1], u"text \u00E9");
}

TEST_F(XmlBindingTest, MalformedInputReportsTheParserError) {
  int status = -1, error = 0;
  ParseAll("<a><b></a>", u'|', &status, &error);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(error, 7);  // mismatched tag
  // Entity expansion is bounded by the parser: a nested-entity bomb fails instead of growing.
  status = -1;
  std::string lol = "<!DOCTYPE d [<!ENTITY a 'aaaaaaaaaa'>";
  // Entity a holds 10 characters and each later one names the one before it ten times: b gives
  // 100, and j, the ninth added here, would give 10,000,000,000.
  for (int i = 1; i < 10; ++i) {
    std::string refs;
    for (int k = 0; k < 10; ++k) refs += "&" + std::string(1, char('a' + i - 1)) + ";";
    lol += "<!ENTITY " + std::string(1, char('a' + i)) + " '" + refs + "'>";
  }
  lol += "]><d>&j;</d>";
  ParseAll(lol, u'|', &status, &error);
  EXPECT_EQ(status, 0);
}

TEST_F(XmlBindingTest, UnregisteringTakesTheInterfaceAwayUntilItReturns) {
  ASSERT_NE(GetZEP16ExpatProcs(), nullptr);
  EXPECT_EQ(ParseAll("<a/>").size(), 2u);
  TesselTestUnregisterInterface(kZEP16ExpatInterface);
  // The changed unregister count makes the wrappers ask again and find nothing.
  EXPECT_EQ(ZEP16ExpatParserCreateNS(nullptr, u'|'), nullptr);
  // With no table the wrappers return before any call, so the null parser reaches no library code.
  EXPECT_EQ(ZEP16ExpatParse(nullptr, "<a/>", 4, 1), 0);
  EXPECT_EQ(ZEP16ExpatGetErrorCode(nullptr), 0);
  ZEP16ExpatSetUserData(nullptr, nullptr);
  ZEP16ExpatParserFree(nullptr);
  // A stop and start registers it again; the wrappers find the new table.
  ZEP16SharedExpatStop();
  ASSERT_EQ(ZEP16SharedExpatStart(&TesselGetProcAddress), 1);
  EXPECT_EQ(ParseAll("<a/>").size(), 2u);
}

// Served through a resolver where the binder takes one, else registered one by one; either way
// each member under its own proc type only.
TEST_F(XmlBindingTest, AllMembersAreServedUnderTheirProcTypes) {
  for (const bool resolved : {true, false}) {
    SCOPED_TRACE(resolved ? "resolved" : "registered");
    if (!resolved) {
      ZEP16SharedExpatStop();
      TesselTestOmitMember("Tessel", "TesselRegisterInterfaceResolver");
      ASSERT_EQ(ZEP16SharedExpatStart(&TesselGetProcAddress), 1);
      TesselTestClearHooks();
    }
    for (uint32_t i = 0; i < kZEP16ExpatMemberCount; ++i) {
      const std::string member = ZEP16ExpatMemberName(i);
      EXPECT_NE(TesselGetProcAddress(kZEP16ExpatInterface, member.c_str(),
                                     ("ZEP16Expat_" + member).c_str()),
                nullptr)
          << member;
    }
    const std::string first = ZEP16ExpatMemberName(0), second = ZEP16ExpatMemberName(1);
    // A member name with its neighbour's proc type must find nothing, since a caller would
    // otherwise call it through the wrong signature.
    EXPECT_EQ(
        TesselGetProcAddress(kZEP16ExpatInterface, first.c_str(), ("ZEP16Expat_" + second).c_str()),
        nullptr);
    EXPECT_EQ(ParseAll("<a/>").size(), 2u);
  }
  EXPECT_EQ(ZEP16ExpatMemberName(kZEP16ExpatMemberCount), nullptr);
}
