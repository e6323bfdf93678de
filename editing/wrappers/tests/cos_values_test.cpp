// Typed reads and writes of dictionary entries and array elements.
#include <vector>

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

using WrapperCosValuesTest = WrapperTest;

// Exercises the free functions that read and write typed values in Cos dictionaries and arrays.
// Reads of something absent give a neutral or caller-supplied value and clear the found flag,
// while a value of the wrong kind raises an error. Writers answer 1 or 0, refuse null values and
// null containers, and copy an indirect value of another document before storing it. Each test
// fills its own containers in the fixture's document.
TEST_F(WrapperCosValuesTest, ReadersReportAbsenceWithNeutralValues) {
  const CosObj image = CosNewDict(cosDoc, 1);
  const CosObj numbers = CosNewArray(cosDoc, 0, 6);
  // The elements are 10 to 15, so a value read back tells which index it came from.
  for (ASInt32 i = 0; i < 6; ++i) CosArrayPut(numbers, i, CosNewInteger(cosDoc, 0, 10 + i));
  CosDictPut(image, Atom("Size"), numbers);
  CosDictPut(image, Atom("N"), CosNewFloat(cosDoc, 0, 40000.5f));
  CosDictPut(image, Atom("Interpolate"), CosNewBoolean(cosDoc, 0, 1));
  CosDictPut(image, Atom("Name"), CosNewName(cosDoc, 0, Atom("Im1")));
  const CosObj null = CosNewNull();

  // Starts at 7, so a reader that left the flag alone would be noticed for found and not found
  // alike.
  ASBool found = 7;
  float out[4] = {9, 9, 9, 9};
  // An absent array gives -1, not 0, and the output keeps its nines.
  EXPECT_EQ(CosDictCopyFloats(image, Atom("Decode"), out, 4, &found), -1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(out[0], 9.0f);

  ASInt32 ints[6] = {};
  // The capacity of 4 limits the copy to 10 to 13, and ints[4] keeps its zero.
  EXPECT_EQ(CosArrayCopyInts(numbers, ints, 4), 4);
  EXPECT_EQ(ints[3], 13);
  EXPECT_EQ(ints[4], 0);
  // With a null output the capacity is ignored and the full length of 6 comes back, which lets a
  // caller size its buffer first.
  EXPECT_EQ(CosArrayCopyInts(numbers, nullptr, 4), 6);
  EXPECT_EQ(CosArrayCopyInts(null, ints, 4), -1);
  // A negative capacity copies nothing and counts as 0. It is not reported as -1, which stands for
  // a missing array.
  EXPECT_EQ(CosArrayCopyInts(numbers, ints, -3), 0);

  const float defaults[2] = {0.0f, 1.0f};
  EXPECT_EQ(CosDictCopyFloatsDefault(image, Atom("Decode"), out, 2, defaults, &found), 2);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  // Size is present, so the defaults are ignored. Its integers are converted to float, and only
  // the first two of six are taken.
  EXPECT_EQ(CosDictCopyFloatsDefault(image, Atom("Size"), out, 2, defaults, &found), 2);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(out[1], 11.0f);

  // Atom 0 is the empty name, so a missing name is -1.
  EXPECT_EQ(CosDictGetName(image, Atom("Missing"), &found), ASAtomNull);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(CosDictGetName(image, Atom("Name"), &found), Atom("Im1"));
  EXPECT_EQ(found, 1);
  // A null container reads like one that lacks the key, so the default is returned.
  EXPECT_EQ(CosDictGetNameDefault(null, Atom("Name"), Atom("X"), &found), Atom("X"));
  EXPECT_EQ(CosDictGetBool(image, Atom("Interpolate"), nullptr), 1);
  EXPECT_EQ(CosDictGetIntDefault(image, Atom("BitsPerComponent"), 8, &found), 8);
  // Reals far beyond the 16.16 range read exactly.
  EXPECT_EQ(CosDictGetFloat(image, Atom("N"), &found), 40000.5f);
  // Index 9 is past the six elements and counts as absent, not as an error.
  EXPECT_EQ(CosArrayGetInt(numbers, 9, &found), 0);
  EXPECT_EQ(found, 0);
  // Element 1 is the integer 11, and in 16.16 form that is 11 x 65536 = 720896.
  EXPECT_EQ(CosArrayGetFixed(numbers, 1, &found), 11 << 16);
  EXPECT_EQ(CosArrayGetValue(null, 0, &found), null);

  // A value of the wrong kind raises the object layer's kind error.
  EXPECT_EQ(RaisedBy([&] { CosDictGetInt(image, Atom("Name"), nullptr); }), 0x20010010u);
  EXPECT_EQ(RaisedBy([&] { CosDictGetFloat(image, Atom("Name"), nullptr); }), 0x20010010u);
  // Names have their own kind error, different from the one the number readers raise.
  EXPECT_EQ(RaisedBy([&] { CosArrayGetName(numbers, 0, nullptr); }), 0x20010012u);
}

TEST_F(WrapperCosValuesTest, WritersNeverStoreNullAndCopyForeignValues) {
  const CosObj dict = CosNewDict(cosDoc, 1);
  // Storing null answers 0 and adds no key, so the dictionary stays empty.
  EXPECT_EQ(CosDictPutValue(dict, Atom("K"), CosNewNull()), 0);
  EXPECT_EQ(CosDictLength(dict), 0);
  EXPECT_EQ(CosDictPutValue(CosNewNull(), Atom("K"), CosNewInteger(cosDoc, 0, 1)), 0);
  EXPECT_EQ(CosArrayPutValue(CosNewNull(), 0, CosNewInteger(cosDoc, 0, 1)), 0);

  // An indirect dictionary of another document arrives as a copy that belongs to this one.
  CosDoc other = CosDocNew(0);
  const CosObj foreign = CosNewDict(other, 1);
  CosDictPut(foreign, Atom("V"), CosNewInteger(other, 0, 5));
  EXPECT_EQ(CosDictPutValue(dict, Atom("F"), foreign), 1);
  const CosObj stored = CosDictGet(dict, Atom("F"));
  EXPECT_EQ(CosObjGetDoc(stored), cosDoc);
  EXPECT_FALSE(stored == foreign);
  EXPECT_EQ(CosDictGetInt(stored, Atom("V"), nullptr), 5);
  // Closing the source document before the last read shows that the stored dictionary depends on
  // nothing in it.
  CosDocClose(other);
  EXPECT_EQ(CosDictGetInt(CosDictGet(dict, Atom("F")), Atom("V"), nullptr), 5);

  // Values of the same document and direct scalars go in as they are.
  const CosObj own = CosNewArray(cosDoc, 1, 0);
  // Starts at 1 so that the call is seen to clear it on success.
  ASBool failed = 1;
  EXPECT_EQ(CosObjForDoc(cosDoc, own, &failed), own);
  EXPECT_EQ(failed, 0);

  // Fillers and array entries.
  const float floats[3] = {0.5f, 1.0f, 2.5f};
  const ASInt32 ints[2] = {4, 3};
  const ASBool bools[2] = {1, 0};
  const ASAtom names[2] = {Atom("a"), Atom("b")};
  EXPECT_EQ(CosDictPutFloatArray(cosDoc, dict, Atom("Domain"), floats, 3), 1);
  EXPECT_EQ(CosDictPutIntArray(cosDoc, dict, Atom("Size"), ints, 2), 1);
  EXPECT_EQ(CosDictPutBoolArray(cosDoc, dict, Atom("Extend"), bools, 2), 1);
  // A count of 0 or a null source writes nothing: the key is not even created with an empty array.
  EXPECT_EQ(CosDictPutIntArray(cosDoc, dict, Atom("None"), ints, 0), 0);
  EXPECT_EQ(CosDictPutIntArray(cosDoc, dict, Atom("None"), nullptr, 2), 0);
  EXPECT_FALSE(CosDictKnown(dict, Atom("None")));
  float readFloats[3] = {};
  EXPECT_EQ(CosDictCopyFloats(dict, Atom("Domain"), readFloats, 3, nullptr), 3);
  EXPECT_EQ(readFloats[2], 2.5f);
  // Element 1 is 1.0, a whole number, yet it is stored as a real and not as an integer.
  EXPECT_EQ(CosObjGetType(CosArrayGet(CosDictGet(dict, Atom("Domain")), 1)), CosReal);
  EXPECT_EQ(CosArrayGetInt(CosDictGet(dict, Atom("Size")), 1, nullptr), 3);
  EXPECT_EQ(CosBooleanValue(CosArrayGet(CosDictGet(dict, Atom("Extend")), 0)), 1);
  // Made with length 0: filling it extends the array to the two names.
  const CosObj array = CosNewArray(cosDoc, 0, 0);
  EXPECT_EQ(CosArrayFillNames(cosDoc, array, names, 2), 1);
  ASAtom readNames[2] = {};
  EXPECT_EQ(CosArrayCopyNames(array, readNames, 2), 2);
  EXPECT_EQ(readNames[1], Atom("b"));
  EXPECT_EQ(CosArrayFillNames(cosDoc, CosNewNull(), names, 2), 0);
  EXPECT_EQ(CosDictPutBool(cosDoc, dict, Atom("Interpolate"), 1), 1);
  EXPECT_EQ(CosDictPutInt(cosDoc, dict, Atom("Width"), 12), 1);
  EXPECT_EQ(CosDictPutFloat(cosDoc, dict, Atom("N"), 1.5f), 1);
  EXPECT_EQ(CosDictGetFloat(dict, Atom("N"), nullptr), 1.5f);
}

}  // namespace
