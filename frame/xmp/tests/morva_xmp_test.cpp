/*
 * Exercises the toolkit wrappers on a started binder and toolkit, covering values, dates,
 * iteration, arrays, serialisation and failures. The fixture expects no live toolkit object at
 * teardown, so the wrappers a test makes must be gone when its body returns. Tests that take a
 * table entry away do that first, then unregister an interface so that the cached tables are
 * fetched again, and only then make the call. Two helpers turn a thrown exception into text, so
 * that one string comparison covers type and content.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/xmp/tests/xmp_env.h"

using Tessel_NT_MT::CTesselError;
using Meta = TMorvaMeta<std::string>;
using Iterator = TMorvaIterator<std::string>;

namespace {

// The text, component and id of the binder error a call throws.
template <class F>
std::string ThrownBinderError(F call) {
  // The parts are joined as text|component|id, for example "SetProperty|XMP|2". An exception of an
  // unrelated type is not caught here and fails the test that made the call.
  try {
    call();
  } catch (const CTesselError& e) {
    return std::string(e.what()) + "|" + e.GetComponent().Text() + "|" + std::to_string(e.GetID());
  }
  return "no error";
}

// The counterpart for std::logic_error, which the binding throws for a table that cannot be bound;
// it returns the bare text.
template <class F>
std::string ThrownLogicError(F call) {
  try {
    call();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST_F(XmpTest, StaticTablesResolveWholeAndObjectsRoundTrip) {
  Meta meta(nullptr, 0);
  ASSERT_FALSE(meta.Empty());
  EXPECT_EQ(AskedCount("ZMorvaMeta_StaticInterface/"), kMorvaMetaStaticCount);
  meta.SetProperty(kPdfNS, "Producer", "Lark", 0);
  std::string value;
  // Starts at 99 so that the 0 expected below proves the call wrote the options.
  uint32_t options = 99;
  EXPECT_TRUE(meta.GetProperty(kPdfNS, "Producer", &value, &options));
  EXPECT_EQ(value, "Lark");
  EXPECT_EQ(options, 0u);
  // A missing property answers false without throwing and leaves the earlier "Lark" in value; a
  // null options pointer is accepted.
  EXPECT_FALSE(meta.GetProperty(kPdfNS, "Absent", &value, nullptr));
  EXPECT_EQ(value, "Lark");

  std::string packet;
  meta.SerializeToBuffer(&packet, kMorvaSerializeText, "\n", nullptr, 0, 0);
  Meta again(packet);
  EXPECT_TRUE(again.GetProperty(kPdfNS, "Producer", &value, nullptr));
  EXPECT_EQ(value, "Lark");
  again.DeleteProperty(kPdfNS, "Producer");
  EXPECT_FALSE(again.DoesPropertyExist(kPdfNS, "Producer"));
  // The copy is the same toolkit object.
  Meta copy = meta;
  EXPECT_EQ(copy.Get(), meta.Get());

  std::string prefix;
  // The prefix goes in without its colon and comes back with it.
  Meta::RegisterNamespace("http://ns.adobe.com/pdfx/1.3/", "pdfx", &prefix);
  EXPECT_EQ(prefix, "pdfx:");
}

TEST_F(XmpTest, UnparsableTextThrowsToolkitError) {
  const std::string garbage = "<x:xmpmeta <<<";
  EXPECT_NE(ThrownBinderError([&] { Meta bad(garbage); }), "no error");
  // A toolkit error object travels as the binder error it is.
  MorvaXMPTestFailMember("SetProperty");
  // The object is built after the hook is set, so creation does not depend on the failing member;
  // the hook stays set until the fixture's teardown clears it.
  Meta meta(nullptr, 0);
  EXPECT_EQ(ThrownBinderError([&] { meta.SetProperty(kPdfNS, "Title", "x", 0); }),
            "SetProperty|XMP|2");
}

TEST_F(XmpTest, CallsOnInvalidWrappersThrowObjectIsInvalid) {
  Meta meta(nullptr, 0);
  Meta empty;
  EXPECT_EQ(ThrownBinderError([&] { empty.GetProperty(kPdfNS, "Title", nullptr, nullptr); }),
            "CMorvaMeta object is invalid|XMP|3");
  // An object whose method set lacks a member: its wrapper lets it go again.
  // Method tables are cached until the binder's unregister count moves.
  TesselTestOmitMember(kMorvaMetaImplName, "Clone");
  // The interface named here does not matter: any unregistration makes the binding fetch its
  // tables again, and without it the cached full table would hide the omitted member.
  TesselTestUnregisterInterface("SomeOtherInterface");
  // Creation does not throw here; the failure shows as an empty wrapper and then as an error on
  // the first method call.
  Meta noMethods(nullptr, 0);
  EXPECT_TRUE(noMethods.Empty());
  EXPECT_EQ(ThrownBinderError([&] { noMethods.SetProperty(kPdfNS, "Title", "x", 0); }),
            "CMorvaMeta object is invalid|XMP|3");
  // The object methods must be whole again, so that the iterator's missing member is the only
  // fault in the next step.
  TesselTestClearHooks();
  TesselTestOmitMember(kMorvaIteratorImplName, "Skip");
  TesselTestUnregisterInterface("SomeOtherInterface");
  Iterator it(meta, kPdfNS, nullptr, 0);
  EXPECT_EQ(ThrownBinderError([&] { it.Next(nullptr, nullptr, nullptr, nullptr); }),
            "CMorvaIterator object is invalid|XMP|3");
}

TEST_F(XmpTest, StaticTablesResolveAgainAfterAnUnregistration) {
  Meta first(nullptr, 0);
  // The doubling expected below holds only if the count up to here covers exactly one fetch of the
  // table: second adds nothing, third adds one more full fetch.
  const size_t asked = AskedCount("ZMorvaMeta_StaticInterface/");
  Meta second(nullptr, 0);
  EXPECT_EQ(AskedCount("ZMorvaMeta_StaticInterface/"), asked);
  TesselTestUnregisterInterface("SomeOtherInterface");
  Meta third(nullptr, 0);
  EXPECT_EQ(AskedCount("ZMorvaMeta_StaticInterface/"), 2 * asked);
  EXPECT_FALSE(third.Empty());
}

TEST_F(XmpTest, MissingMembersFailInitialization) {
  struct Case {
    const char* missing;
    std::function<void()> call;
    const char* text;
  };
  // Built before any name is missing, because the first two cases capture it and need a valid
  // object while another table fails.
  Meta meta(nullptr, 0);
  const Case cases[] = {
      {"ZMorvaIterator_StaticInterface/NewFuncNoObj",
       [&] { Iterator it(meta, kPdfNS, nullptr, 0); },
       "ZMorvaIterator Client initialization failure"},
      {"ZMorvaUtils_StaticInterface/UnlockUtils",
       [&] { TMorvaUtils::SeparateArrayItems(&meta, kXmpNS, "Keywords", 0, "a"); },
       "ZMorvaUtils Client initialization failure"},
      {"ZMorvaMeta_StaticInterface/RegisterPropertyTraits", [] { Meta m(nullptr, 0); },
       "ZMorvaMeta Client initialization failure"},
  };
  for (const Case& c : cases) {
    gAsks.missing.insert(c.missing);
    // Must follow the insert and precede the call; otherwise a table cached earlier would answer.
    // One missing entry fails the whole table, and clearing the set afterwards keeps each case to
    // a single missing name.
    TesselTestUnregisterInterface("SomeOtherInterface");
    EXPECT_EQ(ThrownLogicError(c.call), c.text) << c.missing;
    gAsks.missing.clear();
  }
  // No name is missing any more, so this text comes from the null object and not from a table.
  EXPECT_EQ(ThrownLogicError([] { TMorvaUtils::SeparateArrayItems(nullptr, kXmpNS, "K", 0, "a"); }),
            "XMP error");
}

// Uses no fixture, so the conversions must work without a started toolkit. Offsets count half
// hours: -11 is 330 minutes west, giving sign -1, 5 hours and 30 minutes. A full day, -48, gives a
// zero zone and comes back as 0.
TEST(XmpDates, ZonesConvertBothWays) {
  struct Case {
    int16_t halfHours;
    int32_t sign, hour, minute;
    int16_t back;
  };
  const Case cases[] = {
      {-11, -1, 5, 30, -11}, {11, 1, 5, 30, 11},   {-48, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},       {-10, -1, 5, 0, -10}, {3, 1, 1, 30, 3},
  };
  for (const Case& c : cases) {
    ASTimeRec r{2024, 1, 31, 23, 59, 58, 7, 0, c.halfHours};
    const MorvaDateTime d = XMPDateFromASDate(r);
    EXPECT_EQ(d.tzSign, c.sign) << c.halfHours;
    EXPECT_EQ(d.tzHour, c.hour) << c.halfHours;
    EXPECT_EQ(d.tzMinute, c.minute) << c.halfHours;
    // The 7 milliseconds go out as 7000 microseconds, but the way back yields 0 milliseconds, so
    // the round trip is exact only to the second.
    EXPECT_EQ(d.subSecond, 7000);
    const ASTimeRec back = ASDateFromXMPDate(d);
    EXPECT_EQ(back.gmtOffset, c.back) << c.halfHours;
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.millisecond, 0);
  }
}

TEST_F(XmpTest, DatesKeepMicrosecondsThroughTheToolkit) {
  Meta meta(nullptr, 0);
  // 123456 is no whole number of milliseconds, so a path that rounded to them would show.
  const MorvaDateTime in{2024, 1, 31, 23, 59, 59, -1, 5, 30, 123456};
  meta.SetProperty_Date(kXmpNS, "MetadataDate", in, 0);
  MorvaDateTime out{};
  ASSERT_TRUE(meta.GetProperty_Date(kXmpNS, "MetadataDate", &out, nullptr));
  EXPECT_EQ(out.subSecond, 123456);
  EXPECT_EQ(out.tzSign, -1);
  EXPECT_EQ(out.tzHour, 5);
  EXPECT_EQ(out.tzMinute, 30);
  EXPECT_FALSE(meta.GetProperty_Date(kXmpNS, "CreateDate", &out, nullptr));
}

TEST_F(XmpTest, IterationAddsAliasesWhoseTargetsExist) {
  Meta meta(nullptr, 0);
  meta.SetProperty(kPdfNS, "Title", "T", 0);     // kept as dc:title
  meta.SetProperty(kPdfNS, "Producer", "P", 0);  // a property of its own
  std::vector<std::string> plain, withAliases;
  for (uint32_t options : {0u, kMorvaIterIncludeAliases}) {
    Iterator it(meta, kPdfNS, nullptr, options);
    std::string ns, path, value;
    uint32_t bits = 0;
    // Schema nodes are skipped because they stand for the namespace, not for a property. The
    // strings are reused between steps, and a node without a value text would keep the previous
    // value.
    while (it.Next(&ns, &path, &value, &bits))
      if (!(bits & kMorvaSchemaNode)) (options ? withAliases : plain).push_back(path + "=" + value);
  }
  EXPECT_EQ(plain, (std::vector<std::string>{"pdf:Producer=P"}));
  EXPECT_EQ(withAliases, (std::vector<std::string>{"pdf:Producer=P", "pdf:Title=T"}));
}

TEST_F(XmpTest, ArrayItemsSeparateAndCatenate) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
    const char* joined;
  };
  // Commas and semicolons both separate, blanks around items go, and empty items are dropped, so "
  // ; x ;; " leaves only x. A separator inside quotes stays in its item, and joining puts the
  // quotes back around that item.
  const Case cases[] = {
      {"a, b;c", {"a", "b", "c"}, "a; b; c"},
      {" ; x ;; ", {"x"}, "x"},
      {"\"one; two\", three", {"one; two", "three"}, "\"one; two\"; three"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    Meta meta(nullptr, 0);
    TMorvaUtils::SeparateArrayItems(&meta, kXmpNS, "Keywords", 0, c.text);
    const int32_t n = meta.CountArrayItems(kXmpNS, "Keywords");
    std::vector<std::string> items;
    for (int32_t i = 1; i <= n; ++i) {
      std::string item;
      ASSERT_TRUE(meta.GetArrayItem(kXmpNS, "Keywords", i, &item, nullptr));
      items.push_back(item);
    }
    EXPECT_EQ(items, c.items) << c.text;
    // The preset text shows that an empty array still writes an empty result. Null separator and
    // quotes select the defaults seen in the table, "; " and double quotes.
    std::string joined = "unset";
    TMorvaUtils::CatenateArrayItems(meta, kXmpNS, "Keywords", nullptr, nullptr, 0, &joined);
    EXPECT_EQ(joined, c.joined) << c.text;
  }
  Meta meta(nullptr, 0);
  // A null other document is accepted; the test only requires that nothing is thrown.
  TMorvaUtils::InitializeDerivedDocument(meta, "x", nullptr);
}

TEST_F(XmpTest, SerialisationPadsOnlyWhenAsked) {
  Meta meta(nullptr, 0);
  meta.SetProperty(kPdfNS, "Producer", "P", 0);
  // Counts the blanks and newlines directly before the closing packet instruction, which is where
  // the padding goes.
  auto spaceBeforeEnd = [](const std::string& packet) {
    const size_t end = packet.rfind("<?xpacket end=\"w\"?>");
    EXPECT_NE(end, std::string::npos);
    size_t start = end;
    while (start > 0 && (packet[start - 1] == ' ' || packet[start - 1] == '\n')) --start;
    return end - start;
  };
  std::string padded, unpadded, text;
  meta.SerializeToBuffer(&padded, kMorvaSerializePadded, "\n", nullptr, 0, 2048);
  // Is given the same 2048 as the padded call, so the option alone must suppress the padding.
  meta.SerializeToBuffer(&unpadded, kMorvaSerializeUnpadded, "\n", nullptr, 0, 2048);
  meta.SerializeToBuffer(&text, kMorvaSerializeText, "\r\n", nullptr, 0, 0);
  EXPECT_GE(spaceBeforeEnd(padded), 2048u);
  EXPECT_LE(spaceBeforeEnd(unpadded), 1u);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // Encodings other than UTF-8 are not offered.
  EXPECT_NE(ThrownBinderError([&] { meta.SerializeToBuffer(&text, 1, "\n", nullptr, 0, 0); }),
            "no error");
}

TEST_F(XmpTest, EveryMemberExistsAndUnansweredOnesGiveErrorObjects) {
  struct Table {
    TesselProcs procs;
    uint32_t count;
    uint32_t unanswered;
  };
  for (const Table& t : {Table{MorvaMetaStaticProcs(), kMorvaMetaStaticCount, 2},
                         Table{MorvaIteratorStaticProcs(), kMorvaIteratorStaticCount, 1},
                         Table{MorvaUtilsStaticProcs(), kMorvaUtilsStaticCount, 0}}) {
    for (uint32_t i = 0; i < t.count; ++i) EXPECT_NE(t.procs[i].load(), nullptr) << i;
    // The slot at index unanswered is called without arguments and must return an error object,
    // which the wrapper then holds; the other slots are only checked for being filled.
    const CTesselError error(TesselSlot<TesselErr (*)()>(t.procs, t.unanswered)());
    EXPECT_FALSE(error.Empty());
    EXPECT_STREQ(error.GetComponent().Text(), "XMP");
  }
}
