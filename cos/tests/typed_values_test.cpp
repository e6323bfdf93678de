// Typed values: rectangles and clamped fixed values, string copies, number arrays, entries
// holding one value or an array, the structure layer's checks and pair lists.
#include <cstring>
#include <vector>

#include "cos/cos_typed_values.h"
#include "cos/tests/cos_test_env.h"

namespace {

// Tests fill dict through the functions under test or with the helpers, whose values are direct
// objects. Those values can therefore be placed in a dictionary or array without an object number
// of their own.
class TypedValuesTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    doc = CosDocNew(0);
    dict = CosNewDict(doc, 1);
  }
  static ASAtom A(const char* text) { return ASAtomFromString(text); }
  CosObj Numbers(std::initializer_list<double> values) {
    CosObj array = CosNewArray(doc, 0, 0);
    // A whole value becomes an integer object and any other a real: 10.5 is stored as a real, -2
    // as an integer. Values must lie in the 32-bit range, because the cast is undefined outside
    // it.
    for (double v : values) {
      const CosObj n = v == static_cast<ASInt32>(v) ? CosNewInteger(doc, 0, static_cast<ASInt32>(v))
                                                    : CosNewFloat(doc, 0, static_cast<float>(v));
      CosArrayPut(array, CosArrayLength(array), n);
    }
    return array;
  }
  // The length comes from the string object, so zero bytes inside it are kept, as in the
  // three-byte value a, 0, b.
  CosObj Str(const std::string& bytes) {
    return CosNewString(doc, 0, bytes.data(), static_cast<ASInt32>(bytes.size()));
  }
  CosObj Int(ASInt32 v) { return CosNewInteger(doc, 0, v); }

  CosDoc doc = nullptr;
  CosObj dict{};
};

TEST_F(TypedValuesTest, RectanglesReadAndWrittenAsFourNumbers) {
  CosDictPut(dict, A("MediaBox"), Numbers({0, 0, 612, 792}));
  // Nonzero start values make it visible that each field is written, including the zeros.
  ASFixedRect r{1, 2, 3, 4};
  EXPECT_TRUE(CosDictGetRect(dict, A("MediaBox"), &r));
  EXPECT_EQ(r.left, 0);
  // A fixed value has 16 fraction bits. 792 is 0x318, which gives 0x03180000, and 612 is 0x264.
  // The array order is left, bottom, right, top, so top comes from the fourth number.
  EXPECT_EQ(r.top, 0x03180000);
  EXPECT_EQ(r.right, 0x02640000);
  EXPECT_EQ(r.bottom, 0);

  CosDictPut(dict, A("Short"), Numbers({0, 0, 612}));
  // A wrong element count and a value that is no array are told apart by their error codes.
  EXPECT_EQ(RaisedBy([&] { CosDictGetRect(dict, A("Short"), &r); }), 0x40010017u);
  CosDictPut(dict, A("NotArray"), Int(3));
  EXPECT_EQ(RaisedBy([&] { CosDictGetRect(dict, A("NotArray"), &r); }), 0x2001000Fu);

  r = ASFixedRect{1, 2, 3, 4};
  // A missing key is no error: the call returns false and clears the rectangle, so the old 1, 2,
  // 3, 4 do not survive. The OR is 0 only when all four fields are.
  EXPECT_FALSE(CosDictGetRect(dict, A("Missing"), &r));
  EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);

  // Written back [left bottom right top]; read back unchanged, corners not reordered.
  const ASFixedRect written{0x18000, -0x10000, 0x20000, 0x7FFF0000};
  CosDictPutRect(doc, dict, A("Box"), &written);
  const CosObj box = CosDictGet(dict, A("Box"));
  ASSERT_EQ(CosArrayLength(box), 4);
  // The left edge 0x18000 is 1.5, which an integer object could not hold.
  EXPECT_EQ(CosObjGetType(CosArrayGet(box, 0)), CosReal);
  EXPECT_EQ(CosFixedValue(CosArrayGet(box, 1)), written.bottom);
  EXPECT_EQ(CosFixedValue(CosArrayGet(box, 3)), written.top);
  ASFixedRect back{};
  EXPECT_TRUE(CosDictGetRect(dict, A("Box"), &back));
  EXPECT_EQ(std::memcmp(&back, &written, sizeof back), 0);

  CosDictPut(dict, A("Matrix"), Numbers({1, 0, 0, 1, 10.5, -2}));
  ASFixedMatrix m{};
  EXPECT_TRUE(CosDictGetMatrix(dict, A("Matrix"), &m));
  // The fifth number goes to h: 10.5 is 10 * 0x10000 plus 0x8000, which is 0xA8000. The sixth goes
  // to v.
  EXPECT_EQ(m.h, 0xA8000);
  EXPECT_EQ(m.v, -0x20000);
  CosDictPut(dict, A("Matrix"), Numbers({1, 0, 0, 1, 10}));
  EXPECT_EQ(RaisedBy([&] { CosDictGetMatrix(dict, A("Matrix"), &m); }), 0x20010010u);
  EXPECT_EQ(m.h, 0xA8000);  // a failed read leaves the matrix as it was
}

// The integer part of a fixed value has 16 signed bits. 40000 is 0x9C40 and shifted up would turn
// negative, so it is held at the largest value. -32768 is exactly the smallest value and needs no
// clamping, while 32768.0 is just past the top.
TEST_F(TypedValuesTest, FixedValuesClampAtTheSixteenBitRange) {
  const struct {
    CosObj number;
    ASFixed fixed;
  } cases[] = {
      {Int(40000), static_cast<ASFixed>(0x7FFFFFFF)},
      {Int(-40000), static_cast<ASFixed>(0x80000000)},
      {Int(32767), 0x7FFF0000},
      {Int(-32767), static_cast<ASFixed>(0x80010000)},
      {Int(-32768), static_cast<ASFixed>(0x80000000)},
      {CosNewFloat(doc, 0, 1.5f), 0x18000},
      {CosNewFloat(doc, 0, 32768.0f), static_cast<ASFixed>(0x7FFFFFFF)},
      {CosNewFloat(doc, 0, -32768.0f), static_cast<ASFixed>(0x80000000)},
      {CosNewFloat(doc, 0, -1.5f), -0x18000},
  };
  for (const auto& c : cases) EXPECT_EQ(CosFixedValueClamped(c.number), c.fixed);
  EXPECT_EQ(RaisedBy([&] { CosFixedValueClamped(Str("1")); }), 0x20010010u);
}

TEST_F(TypedValuesTest, StringCopiesIntoBuffers) {
  const CosObj ten = Str("0123456789");
  char buffer[10];
  ASInt32 length = -1;
  // The limit of 4 cuts the copy, but length reports the full 10, which is how a caller notices
  // the cut. The four bytes are compared by count because no terminator is expected.
  EXPECT_EQ(CosCopyStringValueToBuffer(ten, buffer, 4, &length), buffer);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(std::string(buffer, 4), "0123");

  const CosObj four = Str("abcd");
  EXPECT_EQ(CosCopyStringValueToBuffer(four, buffer, 10, &length), buffer);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // The unused rest of the buffer is filled with 0x88, so bytes past length must not be read as
  // text. The cast is needed because a plain char may be signed and would then compare as a
  // negative number.
  for (int i = 4; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char>(buffer[i]), 0x88) << i;

  std::memset(buffer, 'x', sizeof buffer);
  // A limit of 0 asks for the length alone and leaves the buffer as it was. A negative limit or a
  // null length pointer raises.
  EXPECT_EQ(CosCopyStringValueToBuffer(four, buffer, 0, &length), buffer);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(RaisedBy([&] { CosCopyStringValueToBuffer(four, buffer, -1, &length); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { CosCopyStringValueToBuffer(four, buffer, 4, nullptr); }), 0x40000003u);

  // The copy keeps the inner zero and ends in three zero bytes, so six bytes are compared for a
  // string of three. The caller releases it with ASFree.
  char* copy = CosCopyStringValue(Str(std::string("a\0b", 3)), &length);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(copy, "a\0b\0\0\0", 6), 0);
  ASFree(copy);
  // This copy stops at the first zero byte: from a, 0, b only the a is left and the rest is zero.
  char* dup = CosStringValueDup(Str(std::string("a\0b", 3)));
  EXPECT_EQ(std::memcmp(dup, "a\0\0\0", 4), 0);
  ASFree(dup);
  EXPECT_EQ(CosStringValueAsBasicString(ten), "0123456789");
  EXPECT_EQ(RaisedBy([&] { CosStringValueAsBasicString(Int(1)); }), 0x20010013u);
}

// The sized form never writes past the buffer; the unsized one needs length + 1 bytes.
TEST_F(TypedValuesTest, DictionaryStringsByAtomAndByText) {
  CosDictPutNewString(dict, A("T"), "title", 5);
  char big[8];
  EXPECT_EQ(CosDictGetStringIntoBuffer(dict, A("T"), big), 5);
  EXPECT_STREQ(big, "title");
  // A null buffer asks for the length alone. The caller needs one byte more than this for the
  // terminator.
  EXPECT_EQ(CosDictGetStringIntoBuffer(dict, A("T"), nullptr), 5);
  // An absent key yields length 0 and an empty string, so the earlier title does not stay in the
  // buffer.
  EXPECT_EQ(CosDictGetStringIntoBuffer(dict, A("Absent"), big), 0);
  EXPECT_STREQ(big, "");

  char small[4] = {'x', 'x', 'x', 'x'};
  char guard = 'g';
  // A size of 3 leaves room for two characters and the terminator. The result is still the full
  // length 5, and the fourth byte keeps its x.
  EXPECT_EQ(CosDictGetStringIntoSizedBuffer(dict, A("T"), small, 3), 5);
  EXPECT_STREQ(small, "ti");
  EXPECT_EQ(small[3], 'x');
  EXPECT_EQ(guard, 'g');
  EXPECT_EQ(CosDictGetStringIntoSizedBuffer(dict, A("T"), small, 0), 5);
  EXPECT_EQ(CosDictGetStringIntoSizedBuffer(dict, A("Absent"), small, 4), 0);
  EXPECT_STREQ(small, "");

  CosDictPutStringByString(dict, "Lang", "en", 2);
  ASInt32 length = -1;
  // The text is read with the returned length and not up to a terminator.
  const char* bytes = CosDictGetStringByString(dict, "Lang", &length);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(length)), "en");
  CosDictPut(dict, A("N"), CosNewNameFromString(doc, 0, "en"));
  // A name is not taken for a string. A wrong value type, a missing key and an object that is no
  // dictionary all give a null pointer here instead of raising.
  EXPECT_EQ(CosDictGetStringByString(dict, "N", &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(CosDictGetStringByString(dict, "Nothing", &length), nullptr);
  EXPECT_EQ(CosDictGetStringByString(Int(1), "Lang", &length), nullptr);
}

TEST_F(TypedValuesTest, NumberArraysAndPositiveIntegers) {
  const CosObj array = Numbers({1, 2.5, -3});
  float floats[4] = {9, 9, 9, 9};
  // The count is checked before anything is stored: asking for 4 numbers of an array of 3 raises
  // and leaves all four floats at 9.
  EXPECT_EQ(RaisedBy([&] { CosArrayGetFloats(4, floats, array); }), 0x20010018u);
  for (float f : floats) EXPECT_EQ(f, 9.0f);
  CosArrayGetFloats(3, floats, array);
  EXPECT_EQ(floats[1], 2.5f);
  EXPECT_EQ(floats[3], 9.0f);

  ASFixed fixed[5] = {7, 7, 7, 7, 7};
  // Here the count is only a capacity. The three numbers present are converted, 2.5 to 0x28000,
  // and the other two slots stay at 7.
  CosArrayGetFixedValues(array, fixed, 5);
  EXPECT_EQ(fixed[0], 0x10000);
  EXPECT_EQ(fixed[1], 0x28000);
  EXPECT_EQ(fixed[2], -0x30000);
  EXPECT_EQ(fixed[3], 7);
  EXPECT_EQ(RaisedBy([&] { CosArrayGetFixedValues(Int(1), fixed, 1); }), 0x2001000Fu);

  EXPECT_EQ(CosIntegerValuePositive(Int(1)), 1);
  EXPECT_EQ(RaisedBy([&] { CosIntegerValuePositive(Int(0)); }), 0x2001000Cu);
}

TEST_F(TypedValuesTest, NumbersReadFromAStream) {
  // The last two numbers are too large for their types: 99999999999 exceeds the 32-bit limit of
  // 2147483647, and 41 nines are near 1e41, while a float ends near 3.4e38.
  const std::string text = "12 -2.5 /Name 99999999999 " + std::string(41, '9') + ".0";
  ASIOStm in = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  ASInt32 kind = -1, integer = 0;
  float real = 0;
  CosStmReadNumber(in, &kind, &integer, &real);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(integer, 12);
  // Only the output that fits the kind is written. The real goes to real, and integer still holds
  // 12 when it is checked after the name.
  CosStmReadNumber(in, &kind, &integer, &real);
  EXPECT_EQ(kind, 10);
  EXPECT_EQ(real, -2.5f);
  CosStmReadNumber(in, &kind, &integer, &real);
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(integer, 12);
  EXPECT_EQ(RaisedBy([&] { CosStmReadNumber(in, &kind, &integer, &real); }), 0x4000000Cu);
  EXPECT_EQ(RaisedBy([&] { CosStmReadNumber(in, &kind, &integer, &real); }), 0x4000000Cu);
  EXPECT_EQ(real, -2.5f);
}

TEST_F(TypedValuesTest, EntriesHoldingOneValueOrAnArray) {
  const ASAtom k = A("K");
  CosDictEntryInsertAt(dict, k, Int(1), -1);  // absent: stored bare
  EXPECT_EQ(CosDictEntryCount(dict, k, CosInteger), 1);
  // Only values of the type asked for are counted, so the single integer counts as 0 dictionaries.
  EXPECT_EQ(CosDictEntryCount(dict, k, CosDict), 0);
  CosDictEntryInsertAt(dict, k, Int(2), -1);  // single: [new old]
  CosObj entry = CosDictGet(dict, k);
  ASSERT_EQ(CosObjGetType(entry), CosArray);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(entry, 0)), 2);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(entry, 1)), 1);
  // The array is [2 1], so position 1 places the 3 at index 2 and gives [2 1 3].
  CosDictEntryInsertAt(dict, k, Int(3), 1);  // array: at position + 1
  EXPECT_EQ(CosIntegerValue(CosDictEntryGetAt(dict, k, 2)), 3);
  EXPECT_EQ(CosDictEntryCount(dict, k, CosInteger), 3);
  EXPECT_TRUE(CosObjIsNull(CosDictEntryGetAt(dict, k, 3)));

  // The value to replace is found by comparison, not by index: [2 1 3] becomes [2 10 3]. Removing
  // 2 then leaves [10 3].
  CosDictEntryReplace(dict, k, Int(1), Int(10));
  EXPECT_EQ(CosIntegerValue(CosDictEntryGetAt(dict, k, 1)), 10);
  CosDictEntryRemoveValue(dict, k, Int(2));
  CosDictEntryRemoveAt(dict, k, 1);  // one left: collapsed to the bare value
  ASSERT_EQ(CosObjGetType(CosDictGet(dict, k)), CosInteger);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, k)), 10);
  CosDictEntryRemoveAt(dict, k, 0);  // a single integer stays
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, k)), 10);
  EXPECT_TRUE(CosObjIsNull(CosDictEntryGetAt(dict, k, 1)));
  // Removal by value also takes a single integer, and the key goes with it. Removal by index left
  // the same entry alone just above.
  CosDictEntryRemoveValue(dict, k, Int(10));
  EXPECT_FALSE(CosDictKnown(dict, k));

  CosDictEntryInsertAt(dict, k, Int(1), 0);
  CosDictEntryInsertAt(dict, k, Int(2), 0);  // single, position 0: [old new]
  EXPECT_EQ(CosIntegerValue(CosDictEntryGetAt(dict, k, 1)), 2);
  // [1 2] grows to five elements, with the 5 at index 4 and nulls at 2 and 3.
  CosDictPutKAt(dict, 4, Int(5));  // grows the array with nulls
  EXPECT_EQ(CosArrayLength(CosDictGet(dict, k)), 5);
  EXPECT_TRUE(CosObjIsNull(CosDictEntryGetAt(dict, k, 3)));

  CosDictPut(dict, A("S"), CosNewNameFromString(doc, 0, "P"));
  EXPECT_EQ(CosDictEntryNameAt(dict, A("S"), 0), A("P"));
  // A bare name counts as position 0 only. Any other position, like an absent key, gives the null
  // atom.
  EXPECT_EQ(CosDictEntryNameAt(dict, A("S"), 1), ASAtomNull);
  EXPECT_EQ(CosDictEntryNameAt(dict, A("Absent"), 0), ASAtomNull);

  const CosObj child = CosNewDict(doc, 0);
  CosDictPut(dict, A("Pg"), child);
  CosDictEntryRemoveAt(dict, A("Pg"), 0);  // a single dictionary goes
  EXPECT_FALSE(CosDictKnown(dict, A("Pg")));
}

TEST_F(TypedValuesTest, StructureChecksRaiseTheParameterError) {
  const ASErrorCode wrongType = 0x40110003;
  CosDictPut(dict, A("Type"), CosNewNameFromString(doc, 0, "StructTreeRoot"));
  // The result 0 means that nothing was raised. The checks share one call, so the first to raise
  // would end it and its code would appear here.
  EXPECT_EQ(RaisedBy([&] {
              PDSCheckDict(dict);
              PDSCheckDictOrStream(dict);
              PDSCheckType(dict, A("StructTreeRoot"));
              PDSCheckStructTreeRoot(dict);
              PDSCheckKnown(dict, A("Type"));
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { PDSCheckDict(Int(1)); }), wrongType);
  EXPECT_EQ(RaisedBy([&] { PDSCheckPage(dict); }), wrongType);
  EXPECT_EQ(RaisedBy([&] { PDSCheckObjRef(dict); }), wrongType);
  EXPECT_EQ(RaisedBy([&] { PDSCheckStructElement(dict); }), wrongType);
  EXPECT_EQ(RaisedBy([&] { PDSCheckKnown(dict, A("S")); }), wrongType);
  EXPECT_EQ(RaisedBy([&] { PDSCheckType(dict, A("Page")); }), wrongType);
}

// The structure layer and the document layer stand here as fakes over the catalog.
TEST_F(TypedValuesTest, IDTreeMadeOnceUnderTheStructureRoot) {
  static int made = 0;
  // The first procedure reports a missing root by returning 0 and a root of the wrong type by
  // raising. The second builds a tree and counts the calls. The table is static because the
  // library is given its address.
  static const CosStructureProcs fakes = {
      [](CosDoc d, CosObj* root) -> ASBool {
        *root = CosDictGet(CosDocGetRoot(d), ASAtomFromString("StructTreeRoot"));
        if (CosObjIsNull(*root)) return 0;
        if (CosObjGetType(*root) != CosDict) ASRaise(0x40110001);
        return 1;
      },
      [](CosDoc d) {
        ++made;
        const CosObj tree = CosNewDict(d, 1);
        CosDictPut(tree, ASAtomFromString("Names"), CosNewArray(d, 0, 0));
        return tree;
      }};
  const CosObj catalog = CosNewDict(doc, 1);
  CosDocSetRoot(doc, catalog);
  // Before any procedures are set the call raises a different code from the one for a missing
  // root.
  EXPECT_EQ(RaisedBy([&] { PDSEnsureIDTree(catalog); }), 0x40000001u);
  CosSetStructureProcs(&fakes);
  EXPECT_EQ(RaisedBy([&] { PDSEnsureIDTree(catalog); }), 0x40110001u);
  CosDictPut(catalog, A("StructTreeRoot"), Int(1));
  EXPECT_EQ(RaisedBy([&] { PDSEnsureIDTree(catalog); }), 0x40110001u);
  const CosObj root = CosNewDict(doc, 1);
  CosDictPut(catalog, A("StructTreeRoot"), root);
  // The catalog and the structure root are both accepted. The second call finds the tree made by
  // the first, so the maker runs once.
  EXPECT_EQ(RaisedBy([&] {
              PDSEnsureIDTree(catalog);
              PDSEnsureIDTree(root);
            }),
            0u);
  // The procedures are shared state outside the fixture and must be unset here, or later tests
  // would run against these fakes.
  CosSetStructureProcs(nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(CosObjGetType(CosDictGet(root, A("IDTree"))), CosDict);
}

TEST_F(TypedValuesTest, PairListsKeepTheirOrderRules) {
  int owner = 0;
  PairList* list = PairListNew(&owner);
  EXPECT_EQ(PairListGetOwner(list), &owner);
  PairListPush(list, 1, nullptr);
  PairListPush(list, 2, ASMallocOrRaise(8));
  // The callback cannot capture and still convert to a function pointer, so the vector travels
  // through the data pointer. Returning 1 keeps the enumeration going.
  auto values = [](PairList* l) {
    std::vector<ASInt32> out;
    PairListEnum(
        l,
        [](ASInt32 v, void*, void* data) -> ASBool {
          static_cast<std::vector<ASInt32>*>(data)->push_back(v);
          return 1;
        },
        &out);
    return out;
  };
  // A push puts the new pair at the front, so 1 then 2 reads back as 2, 1. The copy reads back in
  // the opposite order.
  EXPECT_EQ(values(list), (std::vector<ASInt32>{2, 1}));
  PairList* copy = PairListCopy(list);
  EXPECT_EQ(PairListGetOwner(copy), &owner);
  EXPECT_EQ(values(copy), (std::vector<ASInt32>{1, 2}));
  EXPECT_EQ(RaisedBy([&] { PairListPush(nullptr, 1, nullptr); }), 3u);
  EXPECT_EQ(RaisedBy([&] { PairListEnum(list, nullptr, nullptr); }), 3u);
  // Destroying a null list is allowed and returns 0, whereas pushing to one raises.
  EXPECT_EQ(PairListDestroy(nullptr, 0), 0);
  PairListDestroy(copy, 0);
  PairListDestroy(list, 1);
}

}  // namespace
