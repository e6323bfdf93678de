// Object handles: their bytes, identifier words, names and the checked view.
#include <cstddef>
#include <cstring>

#include "cos/tests/cos_test_env.h"

namespace {

// Handles are compared and copied as plain bytes, so the place of each field is part of the
// contract.
TEST(CosHandleLayout, BytesOfHandlesAndRecordFields) {
  // The fields take 1, 1, 2 and 4 bytes, which add up to 8, so there is no padding whose contents
  // could upset a memcmp.
  EXPECT_EQ(sizeof(CosObj), 8u);
  EXPECT_EQ(offsetof(CosObj, kind), 0u);
  EXPECT_EQ(offsetof(CosObj, indirect), 1u);
  EXPECT_EQ(offsetof(CosObj, generation), 2u);
  EXPECT_EQ(offsetof(CosObj, value), 4u);

  CosObj minusOne{};
  minusOne.kind = CosInteger;
  minusOne.value = static_cast<ASUns32>(-1);
  // Kind 1 is the integer, direct and with generation 0, and -1 fills the value with ones. The
  // value bytes are all equal, so this check does not depend on byte order.
  const unsigned char expected[8] = {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(&minusOne, expected, 8), 0);
  CosObj again = minusOne;
  EXPECT_EQ(std::memcmp(&minusOne, &again, 8), 0);

  // The identifier packs the slot into the top byte, the indirect mark into bit 23 and the index
  // below it: index 5 in slot 0 gives 0x00800000 + 5.
  EXPECT_EQ(CosMakeIdentifier(5, true, 0), 0x00800005u);
  // The largest index, 0x7FFFFF, fills the bits below the indirect mark, so with slot 255 only bit
  // 23 stays clear.
  EXPECT_EQ(CosMakeIdentifier(kCosMaxIndex, false, 255), 0xFF7FFFFFu);

  // In-memory records keep their fields in order with native pointers; their sizes come from
  // the declarations (LP64), so only the order and the fixed-width fields are checked here.
  EXPECT_LT(offsetof(CosCryptFilterInfoRec, method), offsetof(CosCryptFilterInfoRec, key));
  EXPECT_EQ(sizeof(CosCryptFilterInfoRec::key), 32u);
  EXPECT_LT(offsetof(CosCryptFilterInfoRec, key), offsetof(CosCryptFilterInfoRec, keyLength));
  EXPECT_LT(offsetof(CosCryptFilterInfoRec, keyLength), offsetof(CosCryptFilterInfoRec, masked));
  EXPECT_LT(offsetof(CosCryptFilterInfoRec, masked), offsetof(CosCryptFilterInfoRec, extra));
  EXPECT_EQ(sizeof(CosCryptFilterInfoRec), 48u);
  EXPECT_EQ(sizeof(CosObjCollection), 8u);
  EXPECT_EQ(sizeof(CosObjLocation), 16u);
}

using CosHandleTest = CosTest;

// The name is a letter, N for indirect or D for direct, and the decimal index; a nonzero last
// argument puts a slash in front. The slot and the indirect mark do not show up in the number.
TEST_F(CosHandleTest, MakeNameWritesKindAndIndex) {
  CosDoc doc = CosDocNew(0);
  // Both handles are put together by hand and no such objects were made in the document, so the
  // name has to come from the bits of the handle alone.
  CosObj indirect12{};
  indirect12.indirect = 1;
  indirect12.value = CosMakeIdentifier(12, true, doc->slot);
  CosObj direct7{};
  direct7.kind = CosString;
  direct7.value = CosMakeIdentifier(7, false, doc->slot);
  // Large enough for the longest name: a slash, a letter, the seven digits of 8388607 and the
  // terminating zero take 10 bytes.
  char buffer[16];
  CosObjMakeName(indirect12, buffer, 1);
  EXPECT_STREQ(buffer, "/N12");
  CosObjMakeName(direct7, buffer, 0);
  EXPECT_STREQ(buffer, "D7");
  CosObjMakeName(indirect12, buffer, 0);
  EXPECT_STREQ(buffer, "N12");
}

TEST_F(CosHandleTest, IndirectObjectFiveOfSlotZero) {
  CosDoc doc = CosDocNew(0);
  // The slot is the top byte of the identifier, so the constant 0x00800005 below is right only for
  // slot 0.
  ASSERT_EQ(doc->slot, 0u);
  // Uses up numbers 1 to 4, so the next integer becomes object 5.
  for (int i = 1; i <= 4; ++i) NewInteger(doc, i);
  CosObj five = NewInteger(doc, 5);
  EXPECT_EQ(five.value, 0x00800005u);
  EXPECT_EQ(five.indirect, 1);
  EXPECT_EQ(CosObjGetID(five), 5u);
  EXPECT_EQ(CosObjGetDoc(five), doc);
  EXPECT_EQ(CosObjGetType(five), CosInteger);
}

// A null handle belongs to no document. Asking for its type is fine, but questions that need a
// document or an object number raise 0x40010017, while acquire, release and destroy quietly do
// nothing.
TEST_F(CosHandleTest, NullHandleAndDirectScalars) {
  CosObj null = CosNewNull();
  EXPECT_EQ(CosObjGetType(null), CosNull);
  EXPECT_FALSE(CosObjIsIndirect(null));
  EXPECT_TRUE(CosObjIsDirectScalar(null));
  EXPECT_EQ(RaisedBy([&] { CosObjGetDoc(null); }), 0x40010017u);
  EXPECT_EQ(RaisedBy([&] { CosObjGetID(null); }), 0x40010017u);
  EXPECT_EQ(RaisedBy([&] { CosObjGetGeneration(null); }), 0x40010017u);
  EXPECT_EQ(RaisedBy([&] { CosObjSetWriteReport(null, 1); }), 0x40010017u);
  EXPECT_EQ(RaisedBy([&] {
              CosObjAcquire(null);
              CosObjRelease(null);
              CosObjDestroy(null);
            }),
            0u);
  // The type of a direct scalar is read from the handle itself, so a hand-made one works without a
  // document.
  CosObj real{};
  real.kind = CosReal;
  EXPECT_EQ(CosObjGetType(real), CosReal);
}

// The error code follows the kind that was expected, not the kind found: the integer viewed as a
// dictionary raises 0x2001000E, and the string viewed as an array raises 0x2001000F. Expecting a
// dictionary or stream raises the same code as expecting a dictionary.
TEST_F(CosHandleTest, CheckedViewKindMismatches) {
  CosDoc doc = CosDocNew(0);
  CosObj number = NewInteger(doc, 3);
  CosObj string = NewBodyObject(doc, false, 10);
  struct Case {
    CosObj obj;
    ASInt32 expected;
    ASErrorCode code;
  } cases[] = {
      {number, CosInteger, 0},
      {number, kCosKindAny, 0},
      {number, CosBoolean, 0x20010011},
      {number, CosDict, 0x2001000E},
      {number, kCosKindDictOrStream, 0x2001000E},
      {string, CosString, 0},
      {string, CosArray, 0x2001000F},
      {string, CosStream, 0x20010014},
      {string, CosName, 0x20010012},
      {string, CosNull, 0x2001000D},
      {CosNewNull(), CosReal, 0x20010010},
  };
  for (const Case& c : cases) {
    // Constructing the view is what performs the check, so nothing more has to be done with it
    // inside the lambda.
    EXPECT_EQ(RaisedBy([&] { CosObjectRec view(&c.obj, c.expected, true); }), c.code)
        << "expected kind " << c.expected;
  }
}

// After the close, the type needs the object's record and raises, the document lookup answers
// null, and the number can still be read because it is stored in the handle.
TEST_F(CosHandleTest, HandleOfClosedDocumentRaises) {
  CosDoc doc = CosDocNew(0);
  CosObj number = NewInteger(doc, 3);
  CosGlobalsCloseDoc(doc);
  EXPECT_EQ(RaisedBy([&] { CosObjGetType(number); }), 0x40010017u);
  EXPECT_EQ(CosObjGetDoc(number), nullptr);
  EXPECT_EQ(CosObjGetID(number), 1u);
}

// A new object counts as modified from the start, and clearing the marks drops the write report
// along with it.
TEST_F(CosHandleTest, WriteReportAndModifiedMarks) {
  CosDoc doc = CosDocNew(0);
  CosObj number = NewInteger(doc, 3);
  EXPECT_TRUE(CosObjIsModified(number));
  EXPECT_TRUE(CosIndirectObjIsModified(number));
  EXPECT_EQ(CosObjSetWriteReport(number, 1), 1);
  // The write report shares kindByte with the kind, so code reading the kind has to mask it off.
  EXPECT_TRUE(MasterOf(number)->kindByte & kCosKindWriteReport);
  CosDocClearModifiedMarks(doc);
  EXPECT_FALSE(CosObjIsModified(number));
  EXPECT_FALSE(MasterOf(number)->kindByte & kCosKindWriteReport);
  // Clearing the marks also records how many indirect objects exist at that moment.
  EXPECT_EQ(doc->saveState[0], doc->indirectCount);
  EXPECT_EQ(CosObjGetType(number), CosInteger);
}

}  // namespace
