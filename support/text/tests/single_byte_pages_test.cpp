// The built-in single-byte code pages against ICU's converters, which they replace: every byte,
// every code point of the first plane, the ignorable and sampled higher ones, and surrogate and
// mixed sequences, in each mode the library converts with.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/text/text_private.h"

namespace {

// A code page number and the name of the ICU converter whose answers its table must match.
struct Page {
  ASInt32 codePage;
  const char* converter;
};

const Page kPages[] = {
    {874, "windows-874-2000"},    {1250, "ibm-5346_P100-1998"}, {1251, "ibm-5347_P100-1998"},
    {1252, "ibm-5348_P100-1997"}, {1253, "ibm-5349_P100-1998"}, {1254, "ibm-5350_P100-1998"},
    {1255, "ibm-9447_P100-2002"}, {1256, "ibm-9448_X100-2005"}, {1257, "ibm-9449_P100-2002"},
    {1258, "ibm-5354_P100-1998"},
};

constexpr char kDefault = '#';

// ICU also calls this on reset and close, with reasons above UCNV_IRREGULAR, and nothing may be
// written then. For a character that cannot be converted it clears the error, so the conversion
// goes on, and writes the one byte that context points to.
void WriteDefault(const void* context, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                  UChar32, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, static_cast<const char*>(context), 1, 0, err);
}

struct Closer {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// ICU's answers, converting the way the library did before it had tables.
class Oracle {
 public:
  // Each converter carries its own callbacks and fallback setting, hence four of them. toSub_
  // keeps ICU's default callback, which substitutes for bad bytes.
  explicit Oracle(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    toSub_.reset(ucnv_open(name, &err));
    toStop_.reset(ucnv_open(name, &err));
    from_.reset(ucnv_open(name, &err));
    covers_.reset(ucnv_open(name, &err));
    ucnv_setToUCallBack(toStop_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(from_.get(), WriteDefault, kDefaultText, nullptr, nullptr, &err);
    // With fallback on, from_ uses one-way mappings as well. covers_ has it off and stops at the
    // first character it cannot map, so coverage is stricter than conversion.
    ucnv_setFallback(from_.get(), true);
    ucnv_setFromUCallBack(covers_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &err);
    ucnv_setFallback(covers_.get(), false);
    ok_ = U_SUCCESS(err);
  }
  bool ok() const { return ok_; }

  // The units, or "!" when the conversion fails.
  std::u16string ToUnicode(const std::string& bytes, bool stop) {
    UConverter* c = stop ? toStop_.get() : toSub_.get();
    ucnv_reset(c);
    // Larger than a single-byte page can need, because an overflow would also count as a failure
    // and come back as "!".
    std::u16string out(bytes.size() * 2 + 2, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()),
                              static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    if (U_FAILURE(err)) return u"!";
    out.resize(static_cast<size_t>(n));
    return out;
  }
  std::string FromUnicode(const std::u16string& units) {
    ucnv_reset(from_.get());
    std::string out(units.size() * 4 + 4, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(from_.get(), out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(units.data()),
                                static_cast<int32_t>(units.size()), &err);
    if (U_FAILURE(err)) return "!";
    out.resize(static_cast<size_t>(n));
    return out;
  }
  // Only success matters, so the bytes are thrown away. The 64 bytes are ample for the tests'
  // strings of at most 6 units.
  bool Covers(const std::u16string& units) {
    ucnv_reset(covers_.get());
    char buf[64];
    char* target = buf;
    const UChar* src = reinterpret_cast<const UChar*>(units.data());
    UErrorCode err = U_ZERO_ERROR;
    // The flush argument is true, so a high surrogate left at the end is reported and not held
    // back for more input.
    ucnv_fromUnicode(covers_.get(), &target, buf + sizeof buf, &src, src + units.size(), nullptr,
                     true, &err);
    return U_SUCCESS(err);
  }

 private:
  // The converter keeps the context pointer it is given, so the byte needs static lifetime.
  static inline char kDefaultText[1] = {kDefault};
  std::unique_ptr<UConverter, Closer> toSub_, toStop_, from_, covers_;
  bool ok_ = false;
};

// The library's side of the comparison, with the same "!" for a failure as Oracle. The extra unit
// keeps the capacity above 0 for empty input, since capacity 0 with a null buffer is a size query.
std::u16string ToUnicode(ASInt32 codePage, const std::string& bytes, bool stop) {
  std::u16string out(bytes.size() + 1, u'\0');
  ASInt32 error = 0;
  ASInt32 n = ASMultiByteToWide(codePage, stop, bytes.data(), static_cast<ASInt32>(bytes.size()),
                                out.data(), static_cast<ASInt32>(out.size()), &error);
  if (error) return u"!";
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FromUnicode(ASInt32 codePage, const std::u16string& units) {
  std::string out(units.size() + 1, '\0');
  ASInt32 error = 0;
  ASInt32 n = ASWideToMultiByte(codePage, units.data(), static_cast<ASInt32>(units.size()),
                                out.data(), static_cast<ASInt32>(out.size()), kDefault, &error);
  if (error) return "!";
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Covers(ASInt32 codePage, const std::u16string& units) {
  return ASCodePageCovers(codePage, reinterpret_cast<const ASUns16*>(units.data()),
                          static_cast<ASInt32>(units.size()));
}

// 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition. U+1F600
// gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
std::u16string Units(char32_t cp) {
  if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
  return {static_cast<char16_t>(0xD7C0 + (cp >> 10)), static_cast<char16_t>(0xDC00 | (cp & 0x3FF))};
}

class SingleBytePages : public ::testing::TestWithParam<Page> {};

TEST_P(SingleBytePages, EveryByteToUnicode) {
  const Page& page = GetParam();
  Oracle icu(page.converter);
  ASSERT_TRUE(icu.ok());
  ASSERT_NE(ASSingleBytePageFind(page.codePage), nullptr);
  std::string all;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    all += one;
    for (bool stop : {false, true})
      EXPECT_EQ(ToUnicode(page.codePage, one, stop), icu.ToUnicode(one, stop))
          << "byte " << b << (stop ? " strict" : "");
  }
  // In strict mode one undefined byte fails the entire string, so there the single bytes above
  // tell more than this run of all 256.
  for (bool stop : {false, true})
    EXPECT_EQ(ToUnicode(page.codePage, all, stop), icu.ToUnicode(all, stop));
}

TEST_P(SingleBytePages, EveryCodePointFromUnicodeAndCoverage) {
  const Page& page = GetParam();
  Oracle icu(page.converter);
  ASSERT_TRUE(icu.ok());
  int mapped = 0;
  auto check = [&](char32_t cp) {
    const std::u16string units = Units(cp);
    const std::string bytes = icu.FromUnicode(units);
    // '#' itself converts to '#', so it is counted as unmapped.
    mapped += bytes != std::string(1, kDefault);
    EXPECT_EQ(FromUnicode(page.codePage, units), bytes) << std::hex << "U+" << static_cast<unsigned>(cp);
    EXPECT_EQ(Covers(page.codePage, units), icu.Covers(units)) << std::hex << "U+" << static_cast<unsigned>(cp);
  };
  // Lone surrogates are left to the next test.
  for (char32_t cp = 0; cp < 0x10000; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) check(cp);
  // The default-ignorable characters above the first plane lie in planes 1 and 14.
  for (char32_t cp = 0x10000; cp < 0x20000; ++cp) check(cp);
  for (char32_t cp = 0xE0000; cp < 0xE1000; ++cp) check(cp);
  // The odd step changes the low bits from one sample to the next.
  for (char32_t cp = 0x20000; cp <= 0x10FFFF; cp += 251) check(cp);
  // Guards against a run in which both sides give the default for everything and so agree without
  // testing the tables.
  EXPECT_GT(mapped, 200);
}

TEST_P(SingleBytePages, SurrogatesAndMixedSequences) {
  const Page& page = GetParam();
  Oracle icu(page.converter);
  ASSERT_TRUE(icu.ok());
  // The literal with a after \xD800 is written in two pieces because a hex escape would take the a
  // as one more digit.
  const std::u16string cases[] = {
      u"",
      u"\xD800",
      u"\xDC00",
      u"a\xD800",
      u"\xD800" u"a",
      u"\xDC00\xD800",
      u"\xD800\xD800\xDC00",
      u"\xD83D\xDE00x",  // a character beyond the page
      u"\xDB40\xDC01y",  // an ignorable one beyond the first plane
      u"\x200B\x00AD\x20AC\xFEFF",
      u"A\xE9\x2014\xFF21",
  };
  for (const std::u16string& units : cases) {
    EXPECT_EQ(FromUnicode(page.codePage, units), icu.FromUnicode(units)) << units.size();
    EXPECT_EQ(Covers(page.codePage, units), icu.Covers(units)) << units.size();
  }
  // Random strings over the units where the modes differ.
  const char16_t pool[] = {u'a',    0x00AD, 0x0080, 0x20AC, 0x200B, 0xFF21, 0x0E01, 0x0410,
                           0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x0000, 0x00FF, 0xF8C1, 0x2122};
  // The fixed seed gives the same strings on every run, so the index printed on a failure finds
  // the string again.
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    std::u16string units(1 + random() % 6, u'\0');
    for (char16_t& u : units) u = pool[random() % std::size(pool)];
    EXPECT_EQ(FromUnicode(page.codePage, units), icu.FromUnicode(units)) << i;
    EXPECT_EQ(Covers(page.codePage, units), icu.Covers(units)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SingleBytePages, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::to_string(info.param.codePage); });

TEST(SingleBytePageErrors, SizesAndArguments) {
  ASInt32 error = 0;
  char16_t units[4];
  char bytes[4];
  EXPECT_EQ(ASMultiByteToWide(1252, false, "abc", -1, units, 4, &error), 0);
  EXPECT_EQ(error, 87);
  EXPECT_EQ(ASMultiByteToWide(1252, false, "abc", 3, nullptr, 0, &error), 3);  // size query
  // A buffer that is too small gives 0 and an error, not a partial count.
  EXPECT_EQ(ASMultiByteToWide(1252, false, "abc", 3, units, 2, &error), 0);
  EXPECT_EQ(error, 122);
  // The euro sign is the byte 0x80 in 1252, and the unpaired surrogate becomes the default '?'.
  EXPECT_EQ(ASWideToMultiByte(1252, u"\x20AC\xD800", 2, bytes, 4, '?', &error), 2);
  EXPECT_EQ(std::string(bytes, 2), "\x80?");
  EXPECT_EQ(ASWideToMultiByte(1252, u"abc", 3, bytes, 2, '?', &error), 0);
  EXPECT_EQ(error, 122);
  // A null source with a count of 2 gives 1113, whereas the negative length above gave 87.
  EXPECT_EQ(ASWideToMultiByte(1252, nullptr, 2, bytes, 4, '?', &error), 0);
  EXPECT_EQ(error, 1113);
  ASUns8 lead[256];
  // Set to something other than 0, so that the 0 read back proves the table was written.
  lead[0] = 9;
  ASCodePageLeadBytes(1252, lead);
  EXPECT_EQ(lead[0], 0);
  EXPECT_TRUE(ASIsKnownCodePage(1252));
  EXPECT_FALSE(ASIsKnownCodePage(1249));
}

}  // namespace
