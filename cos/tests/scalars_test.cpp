// Scalars: making numbers, reading them with their range rules, and the relations over handles.
#include <map>

#include "cos/tests/cos_test_env.h"

namespace {

using CosScalarTest = CosValuesTest;

TEST_F(CosScalarTest, SixtyFourBitIntegersAreRecordsReportedAsIntegers) {
  CosDoc doc = CosDocNew(0);
  // 2147483647 is the largest signed 32-bit value, so the 64-bit constructor hands back a plain
  // CosInteger held in the handle. One more, 2147483648, no longer fits and gets the kind
  // CosInteger64.
  const CosObj small = CosNewInteger64(doc, 0, 2147483647);
  EXPECT_EQ(small.kind, CosInteger);
  EXPECT_TRUE(CosObjIsDirectScalar(small));
  EXPECT_EQ(CosIntegerValue(small), 2147483647);

  const CosObj wide = CosNewInteger64(doc, 0, 2147483648LL);
  EXPECT_EQ(wide.kind, CosInteger64);
  // CosObjGetType folds the 64-bit kind into CosInteger, so code that switches on the type sees
  // one integer type. Code that must tell the widths apart has to ask for the raw type.
  EXPECT_EQ(CosObjGetType(wide), CosInteger);
  EXPECT_EQ(CosObjGetRawType(wide), CosInteger64);
  // The 32-bit reader raises on a value out of range instead of truncating it; the fixed reader
  // below raises the same code.
  EXPECT_EQ(RaisedBy([&] { CosIntegerValue(wide); }), 0x4000000Cu);
  EXPECT_EQ(CosInteger64Value(wide), 2147483648LL);
  EXPECT_FALSE(CosNumberFitsInteger(wide));
  EXPECT_FLOAT_EQ(CosFloatValue(wide), 2147483648.0f);
  EXPECT_EQ(RaisedBy([&] { CosFixedValue(wide); }), 0x4000000Cu);

  const CosObj negative = CosNewInteger64(doc, 1, -5000000000LL);
  EXPECT_TRUE(CosObjIsIndirect(negative));
  EXPECT_EQ(CosObjGetRawType(negative), CosInteger64);
  EXPECT_EQ(CosInteger64Value(negative), -5000000000LL);
}

TEST_F(CosScalarTest, NumberReadersFollowTheRangeRules) {
  CosDoc doc = CosDocNew(0);
  const auto integer = [&](ASInt32 v) { return CosNewInteger(doc, 0, v); };
  const auto real = [&](float v) { return CosNewFloat(doc, 0, v); };
  struct Case {
    const char* what;
    CosObj obj;
    ASInt32 integerValue;  // or the raised code when raisesInteger
    bool raisesInteger;
    // Not looked at when raisesFixed is set; the 0 in those rows is a filler.
    ASFixed fixedValue;
    bool raisesFixed;
  };
  // Reals round to the nearest integer with halves going away from zero: 2.5 gives 3 and -2.5
  // gives -3. Fixed values carry 16 fraction bits, so 2.5 is 2.5 * 65536 = 0x28000. At the upper
  // edge the kinds differ: the integer 32768 raises, while the real 32768.0 is clamped to
  // 0x7FFFFFFF, and 40000.0 raises again.
  const Case cases[] = {
      {"2.5", real(2.5f), 3, false, 0x28000, false},
      {"-2.5", real(-2.5f), -3, false, -0x28000, false},
      {"0.49", real(0.49f), 0, false, ASFloatToFixedChecked(0.49f), false},
      {"32767", integer(32767), 32767, false, 0x7FFF0000, false},
      {"32768", integer(32768), 32768, false, 0, true},
      {"32768.0", real(32768.0f), 32768, false, 0x7FFFFFFF, false},
      {"-32768.0", real(-32768.0f), -32768, false, static_cast<ASFixed>(0x80000000), false},
      {"40000.0", real(40000.0f), 40000, false, 0, true},
      {"3e9", real(3e9f), 0, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.raisesInteger) {
      EXPECT_EQ(RaisedBy([&] { CosIntegerValue(c.obj); }), 0x4000000Cu);
    } else {
      EXPECT_EQ(CosIntegerValue(c.obj), c.integerValue);
    }
    if (c.raisesFixed) {
      EXPECT_EQ(RaisedBy([&] { CosFixedValue(c.obj); }), 0x4000000Cu);
    } else {
      EXPECT_EQ(CosFixedValue(c.obj), c.fixedValue);
    }
  }
  // The fit tests have to agree with the readers above, including the real 32768.0 that fits only
  // by clamping.
  EXPECT_FALSE(CosNumberFitsFixed(integer(32768)));
  EXPECT_TRUE(CosNumberFitsFixed(real(32768.0f)));
  EXPECT_FALSE(CosNumberFitsInteger(real(3e9f)));
  // 0x18000 is 98304, and 98304 / 65536 = 1.5. A fixed number is stored as a real, so there is no
  // separate kind for it.
  EXPECT_FLOAT_EQ(CosFloatValue(CosNewFixed(doc, 0, 0x18000)), 1.5f);
  EXPECT_EQ(CosNewFixed(doc, 0, 0x18000).kind, CosReal);
  EXPECT_FLOAT_EQ(CosFloatValue(CosNewFixed(doc, 1, -0x8000)), -0.5f);
  EXPECT_EQ(CosInteger64Value(real(-2.5f)), -3);
  EXPECT_TRUE(CosBooleanValue(CosNewBoolean(doc, 0, 2)));
  EXPECT_FALSE(CosBooleanValue(CosNewBoolean(doc, 1, 0)));
}

TEST_F(CosScalarTest, ReadersRaiseTheKindErrors) {
  CosDoc doc = CosDocNew(0);
  const CosObj string = CosNewString(doc, 0, "12", 2);
  // Destroying the indirect object leaves this handle behind; from then on it reads as null and
  // raises the same code as a real null.
  const CosObj stale = CosNewInteger(doc, 1, 7);
  CosObjDestroy(stale);
  // The string "12" is not parsed as a number, and a boolean does not count as 0 or 1.
  for (CosObj obj : {CosNewNull(), string, stale, CosNewBoolean(doc, 0, 1)}) {
    EXPECT_EQ(RaisedBy([&] { CosIntegerValue(obj); }), 0x20010010u);
    EXPECT_EQ(RaisedBy([&] { CosFloatValue(obj); }), 0x20010010u);
    EXPECT_EQ(RaisedBy([&] { CosNumberFitsFixed(obj); }), 0x20010010u);
  }
  EXPECT_EQ(RaisedBy([&] { CosBooleanValue(CosNewInteger(doc, 0, 1)); }), 0x20010011u);
  EXPECT_TRUE(CosObjIsNull(stale));
  EXPECT_FALSE(CosObjIsNull(string));
}

TEST_F(CosScalarTest, CompareHashAndBitwiseOrder) {
  CosDoc doc = CosDocNew(0);
  const auto integer = [&](ASInt32 v) { return CosNewInteger(doc, 0, v); };
  EXPECT_EQ(CosObjCmp(integer(5), integer(5)), 0);
  EXPECT_EQ(CosObjCmp(integer(1), integer(-1)), -1);  // unsigned order of the bits
  EXPECT_EQ(CosObjCmp(integer(1), CosNewFloat(doc, 0, 1.0f)), -1);
  EXPECT_EQ(CosObjCmp(CosNewFloat(doc, 0, 1.0f), integer(1)), 1);
  // Uses up the numbers 1 to 4 so that the next indirect object is number 5. It then shares its
  // number with the value of the direct integer 5, and the two must still compare as different.
  for (ASInt32 i = 1; i < 5; ++i) CosNewInteger(doc, 1, i);
  const CosObj five = CosNewInteger(doc, 1, 5);
  EXPECT_NE(CosObjCmp(integer(5), five), 0);
  EXPECT_FALSE(CosObjEqual(integer(5), five));
  const CosObj destroyed = CosNewInteger(doc, 1, 6);
  CosObjDestroy(destroyed);
  EXPECT_EQ(CosObjCmp(destroyed, CosNewNull()), 0);
  EXPECT_TRUE(CosObjIsNull(destroyed));

  const CosObj wideA = CosNewInteger64(doc, 0, -(1LL << 40));
  const CosObj wideB = CosNewInteger64(doc, 0, 1LL << 40);
  EXPECT_EQ(CosObjCmp(wideA, wideB), -1);
  EXPECT_EQ(CosObjCmp(wideB, CosNewInteger64(doc, 1, 1LL << 40)), 0);  // by value
  EXPECT_EQ(CosObjCmp(integer(7), wideA), -1);                         // kinds first

  EXPECT_EQ(CosObjHash(integer(5)), 5u);
  // The low bits hold the object number 5, and the bits above them keep the hash apart from that
  // of the direct integer 5.
  EXPECT_EQ(CosObjHash(five), 0x00900005u);
  EXPECT_EQ(CosObjHashBucket(five, 10), 0x00900005u % 10);
  EXPECT_TRUE(CosObjHashKeyEqual(integer(3), integer(3)));

  // The order of ordered containers: generation, indirect byte, kind byte, then value word.
  CosObj unknown = five;
  // Only the kind differs from five, so a map that keeps both keys proves that the kind takes part
  // in the order.
  unknown.kind = kCosKindAny;
  std::map<CosObj, int, CosObjLess> keyed{{five, 1}, {unknown, 2}};
  EXPECT_EQ(keyed.size(), 2u);
  EXPECT_TRUE(CosObjLess()(five, unknown));
  CosObj later = five;
  // The value word drops to 0 but the generation rises to 1, and the handle still sorts last: the
  // generation outweighs all the other parts.
  later.generation = 1;
  later.value = 0;
  EXPECT_TRUE(CosObjLess()(unknown, later));
  EXPECT_FALSE(CosObjLess()(five, five));
}

TEST_F(CosScalarTest, ComparingAHandleOfAClosedDocumentRaises) {
  CosDoc doc = CosDocNew(0);
  const CosObj obj = CosNewInteger(doc, 1, 1);
  CosGlobalsCloseDoc(doc);
  // A handle compared with itself still gives 0 after the close; comparing it with another handle,
  // or asking whether it is null, raises.
  EXPECT_EQ(CosObjCmp(obj, obj), 0);
  EXPECT_EQ(RaisedBy([&] { CosObjCmp(obj, CosNewNull()); }), 0x40010017u);
  EXPECT_EQ(RaisedBy([&] { CosObjIsNull(obj); }), 0x40010017u);
}

}  // namespace
