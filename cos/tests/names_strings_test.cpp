// Names as atoms or extended names, and strings with their bytes, written form and spill.
#include <string>

#include "cos/tests/cos_test_env.h"

namespace {

using CosNameTest = CosValuesTest;

// Reads a name through the copying call. The copy belongs to the caller and is freed here; a
// length left at -1 would become a huge size and make the string constructor throw, so a missing
// length cannot go unnoticed.
std::string NameText(CosObj name) {
  ASInt32 length = -1;
  char* copy = CosCopyNameString(name, &length);
  std::string text(copy, static_cast<size_t>(length));
  ASFree(copy);
  return text;
}

// A name whose text has no atom is kept as an extended name, so reading many unknown names does
// not fill the atom table. The atom is made only when CosNameValue asks for it.
TEST_F(CosNameTest, TextWithoutAtomIsExtendedUntilItsAtomIsAskedFor) {
  CosDoc doc = CosDocNew(0);
  const char* text = "NoAtomYetForThisName";
  ASAtom atom = 0;
  // If the text already had an atom, the name would not be extended and the rest would prove
  // nothing, so the test stops here in that case.
  ASSERT_FALSE(ASAtomExistsForString(text, &atom));
  const CosObj name = CosNewNameFromString(doc, 0, text);
  EXPECT_EQ(name.kind, CosName);
  // Values from 0x40000000 up stand for extended names, and smaller ones are atoms.
  EXPECT_GE(name.value, 0x40000000u);
  EXPECT_FALSE(ASAtomExistsForString(text, &atom));  // making the name added no atom
  EXPECT_EQ(NameText(name), text);
  EXPECT_EQ(std::string(CosNameValueAsStringAtom(name).c_str()), text);
  // This call needs an atom to return, so it creates one.
  const ASAtom made = CosNameValue(name);
  ASSERT_TRUE(ASAtomExistsForString(text, &atom));
  EXPECT_EQ(made, atom);
  EXPECT_STREQ(ASAtomGetString(made), text);
  // Now the text has an atom, so a new name is that atom; both compare equal by text.
  const CosObj again = CosNewNameFromString(doc, 1, text);
  EXPECT_EQ(CosNameRawValue(again), atom);
  // The two names have different raw values, one extended and one an atom, so comparing handles
  // would call them different; the comparison has to go by text.
  EXPECT_EQ(CosObjCmp(name, again), 0);
  EXPECT_NE(CosObjCmp(name, CosNewNameFromString(doc, 0, "Other")), 0);

  const CosObj empty = CosNewNameFromString(doc, 0, "");
  // Empty text is stored as value 0, not as an extended name.
  EXPECT_EQ(empty.value, 0u);
  EXPECT_EQ(NameText(empty), "");
  EXPECT_EQ(CosNameValueAsString(name), text);
  EXPECT_EQ(CosNameValueAsString(CosNewName(doc, 0, ASAtomFromString("Type"))), "Type");
  EXPECT_EQ(RaisedBy([&] { CosNameValueAsString(CosNewInteger(doc, 0, 1)); }), 0x20010012u);
  // The length pointer is optional; without it the caller relies on the terminating zero.
  char* copy = CosCopyNameString(CosNewName(doc, 0, ASAtomFromString("Type")), nullptr);
  EXPECT_STREQ(copy, "Type");
  ASFree(copy);
  EXPECT_EQ(RaisedBy([&] { CosNameValue(CosNewInteger(doc, 0, 1)); }), 0x20010012u);
  EXPECT_EQ(RaisedBy([&] { CosCopyNameString(CosNewNull(), nullptr); }), 0x20010012u);
}

// Extended names live in one store shared by the documents. An entry counts the documents that use
// it, not the handles, and goes on the free list when the last of them closes.
TEST_F(CosNameTest, DocumentsShareGlobalEntriesAndFreeThemWhenAllClose) {
  CosGlobalExtendedNameStore& store = CosExtendedNames();
  CosDoc first = CosDocNew(0);
  CosDoc second = CosDocNew(0);
  const CosObj a = CosNewNameFromString(first, 0, "SharedUnknownName");
  const CosObj b = CosNewNameFromString(second, 1, "SharedUnknownName");
  CosNewNameFromString(first, 0, "SharedUnknownName");  // one reference per document
  // The raw value is the entry's index plus 0x40000000, so subtracting the base gives the place in
  // the store.
  const ASUns32 index = a.value - 0x40000000;
  EXPECT_EQ(CosNameRawValue(b), a.value);
  ASSERT_LT(index, store.entries.size());
  // Three names were made but only two documents use the text, so the count is 2.
  EXPECT_EQ(store.entries[index].count, 2);
  CosGlobalsCloseDoc(first);
  EXPECT_EQ(store.entries[index].count, 1);
  EXPECT_EQ(NameText(a), "SharedUnknownName");  // the direct handle still reads while used
  CosGlobalsCloseDoc(second);
  EXPECT_EQ(store.entries[index].count, 0);
  // The freed entry becomes the head of the free list, which is why the next new name takes it.
  EXPECT_EQ(store.freeHead, static_cast<ASInt32>(index));
  // A direct name kept past its documents reads as no name rather than a freed entry.
  EXPECT_EQ(RaisedBy([&] { CosNameValue(a); }), 0x20010012u);
  CosObj beyond = a;
  // An index far beyond the entries has to be caught by a range check before the store is read.
  beyond.value = 0x40000000 + 100000;
  EXPECT_EQ(RaisedBy([&] { CosCopyNameString(beyond, nullptr); }), 0x20010012u);

  CosDoc third = CosDocNew(0);
  const CosObj reused = CosNewNameFromString(third, 0, "AnotherUnknownName");
  // The freed entry is used again, so the new name has exactly the raw value that the first one
  // had.
  EXPECT_EQ(reused.value, a.value);
  EXPECT_EQ(NameText(reused), "AnotherUnknownName");
  // Copying a name into another document takes that document's own reference.
  CosDoc fourth = CosDocNew(0);
  // Takes the raw value instead of the text. The document still has to add its own reference, or
  // the entry would be freed when the third one closes.
  const CosObj copied = CosNewNameForDoc(fourth, 0, reused.value);
  EXPECT_EQ(copied.value, reused.value);
  EXPECT_EQ(store.entries[index].count, 2);
  CosGlobalsCloseDoc(third);
  EXPECT_EQ(NameText(copied), "AnotherUnknownName");
}

using CosStringTest = CosValuesTest;

// String data may contain zeros, so length and bytes are kept apart from the terminator, in memory
// as well as after a spill and reload.
TEST_F(CosStringTest, BytesWithZerosSurviveTheSpill) {
  CosDoc doc = CosDocNew(0);
  const char bytes[] = {'a', 0, 'b', 0, 0};
  const CosObj string = CosNewString(doc, 0, bytes, 5);
  // Five bytes of data and one terminating zero make the 6; the string's own structure is charged
  // separately.
  const ASUns32 charge = CosHeapCost(sizeof(StringBody)) + CosHeapCost(6);
  EXPECT_EQ(doc->bodyMemory, charge);
  ASInt32 length = 0;
  const char* value = CosStringValue(string, &length);
  // Built with an explicit length, because a comparison of C strings would stop at the zero after
  // 'a'.
  EXPECT_EQ(std::string(value, 5), std::string(bytes, 5));
  EXPECT_EQ(value[5], '\0');
  // The string was changed and not saved, so purging writes it to the spill instead of dropping
  // it, and its memory charge falls to 0.
  CosObjPurge(string);
  EXPECT_EQ(MasterOf(string)->state, kCosMasterSpilled);
  EXPECT_EQ(doc->bodyMemory, 0u);
  // The value is fetched again because the purge released the body that the earlier pointer led
  // into. Reading it loads the bytes back and restores the same charge.
  value = CosStringValue(string, &length);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(value, 5), std::string(bytes, 5));
  EXPECT_EQ(doc->bodyMemory, charge);

  // A null pointer is accepted together with length 0, and the value is still a terminated empty
  // string.
  const CosObj empty = CosNewString(doc, 1, nullptr, 0);
  EXPECT_STREQ(CosStringValue(empty, &length), "");
  EXPECT_EQ(length, 0);
  // A negative length raises before any byte is read.
  EXPECT_EQ(RaisedBy([&] { CosNewString(doc, 0, "x", -1); }), 0x4000000Cu);
  EXPECT_EQ(RaisedBy([&] { CosStringValue(CosNewInteger(doc, 0, 1), &length); }), 0x20010013u);
}

// The flag says how the string is written and is not part of its value, so setting it does not
// mark the object as modified.
TEST_F(CosStringTest, HexFlagIsKeptInTheRecordAndMarksNothing) {
  CosDoc doc = CosDocNew(0);
  const CosObj string = CosNewString(doc, 1, "ab", 2);
  // A new string starts out modified, so the marks are cleared first; otherwise the check below
  // could not show that the flag left them alone.
  CosDocClearModifiedMarks(doc);
  EXPECT_FALSE(CosStringGetHexFlag(string));
  // Any nonzero value sets the flag, and the call hands back the argument as given.
  EXPECT_EQ(CosStringSetHexFlag(string, 7), 7);
  EXPECT_TRUE(CosStringGetHexFlag(string));
  EXPECT_FALSE(CosObjIsModified(string));
  EXPECT_EQ(CosObjGetType(string), CosString);
  CosObjPurge(string);
  // The flag is kept in the record and not in the body, so it outlives the purge.
  EXPECT_TRUE(CosStringGetHexFlag(string));
  CosStringSetHexFlag(string, 0);
  EXPECT_FALSE(CosStringGetHexFlag(string));
  EXPECT_EQ(RaisedBy([&] { CosStringGetHexFlag(CosNewNull()); }), 0x20010013u);
}

}  // namespace
