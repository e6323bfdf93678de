// The Type 3 usage of a page and the document resources record.
#include "postscript/port/doc_resources.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"
#include "postscript/port/pd_page_t3_usage.h"

namespace {

// Checks which character codes a page is recorded as using per font, and how the document record
// stores and finds fonts. The usage test marks codes under integer keys and reads the flags back
// through a helper that lists them in ascending order; it dereferences its entry, so a null must
// be ruled out first. The record tests look dictionaries up by index and compare the record's
// layout with a hand-written mirror struct.
std::string Used(const PageT3Usage::Entry* entry) {
  std::string codes;
  for (int code = 0; code < 256; ++code)
    if (entry->used[code]) codes += static_cast<char>(code);
  return codes;
}

const ASUns8* Bytes(const char* text) { return reinterpret_cast<const ASUns8*>(text); }

class DocResourcesTest : public CosValuesTest {};

TEST_F(DocResourcesTest, PageUsageNotesEachFontOnceWithTheUnionOfItsCodes) {
  PageT3Usage usage;
  EXPECT_EQ(usage.Find(3), nullptr);
  usage.NoteCodes(3, Bytes("ABA"), 3);
  // The highest code, 255, which is negative where char is signed.
  usage.NoteCodes(7, Bytes("\xff"), 1);
  usage.MarkCodes(3, Bytes("CA"), 2);
  // Marking codes under key 3 again adds to its entry and makes no new one.
  EXPECT_EQ(usage.Count(), 2u);
  ASSERT_NE(usage.Find(3), nullptr);
  EXPECT_EQ(Used(usage.Find(3)), "ABC");
  EXPECT_EQ(Used(usage.Find(7)), "\xff");
  EXPECT_EQ(usage.Find(4), nullptr);
  // Entries keep the order in which their fonts were first noted, past the first block.
  for (ASInt32 key = 10; key < 40; ++key) usage.NoteCodes(key, Bytes("Z"), 1);
  // Keys 10 to 39 add 30 entries to the two for 3 and 7.
  EXPECT_EQ(usage.Count(), 32u);
  EXPECT_EQ(Used(usage.Find(3)), "ABC");
  EXPECT_EQ(Used(usage.Find(39)), "Z");
}

TEST_F(DocResourcesTest, NewRecordAddsAndFindsFonts) {
  DocResourcesRec* rec = nullptr;
  ASSERT_EQ(RaisedBy([&] { rec = DocResourcesRecNew(nullptr, 16); }), 0u);
  EXPECT_EQ(rec->lastDecoderName, 0xFFFF);
  EXPECT_EQ(rec->lastDecoderSubtype, 0xFFFF);
  EXPECT_EQ(rec->lastDecoderEncoding, 0xFFFF);
  EXPECT_EQ(rec->lastDecoderIndex, -1);
  EXPECT_EQ(rec->FontCount(), 0);

  CosDoc doc = CosDocNew(0);
  std::vector<CosObj> fonts;
  for (int i = 0; i < 3; ++i) fonts.push_back(CosNewDict(doc, 1));
  EXPECT_EQ(DocResourcesFindFont(rec, fonts[0]), -1);
  // Sized to the 16 given to DocResourcesRecNew; the bytes after the text are zero.
  const char record[16] = "font record";
  for (ASUns16 i = 0; i < 3; ++i) EXPECT_EQ(DocResourcesAddFont(rec, record, fonts[i]), i);
  for (ASInt32 i = 0; i < 3; ++i) EXPECT_EQ(rec->FindFontIndex(fonts[i]), i);
  EXPECT_STREQ(static_cast<const char*>(rec->FontAt(2)), "font record");
  // The new dictionary is as empty as the three added, so a miss shows that lookup goes by object
  // and not by content.
  EXPECT_EQ(rec->FindFontIndex(CosNewDict(doc, 1)), -1);
  DocResourcesRecDestroy(rec);
  RaisedBy([&] { CosDocClose(doc); });
}

// The record keeps its members in their documented order with native widths.
TEST_F(DocResourcesTest, MembersKeepTheRecordOrder) {
  // Only the types and their order matter here, not the names. The virtual destructor accounts for
  // the hidden pointer at the start.
  struct Mirror {
    virtual ~Mirror() = default;
    PDDoc document;
    ASArray* fontList;
    std::map<CosObj, ASInt32, CosObjLess> fontMap;
    ASArray* smallRecords;
    ASArray* encodingTables;
    ASArray* metricRecords;
    std::vector<ASFileClasses::SmartPointer<Type3Font>> type3Fonts;
    ASStringPool* hashTable;
    ASUns16 indexes[3];
    ASInt32 index;
    ASInt32 lastEncodingIndex;
    void* lastEncodingTable;
    ASUns32 warningFlags;
  };
  // Equal size would not reveal two swapped members of the same type, so the addresses are
  // compared as well.
  EXPECT_EQ(sizeof(DocResourcesRec), sizeof(Mirror));
  DocResourcesRec rec(nullptr);
  const std::vector<const void*> order = {&rec.document,
                                          &rec.fontList,
                                          &rec.fontMap,
                                          &rec.encodingRegistry,
                                          &rec.encodingTables,
                                          &rec.decoderCache,
                                          &rec.type3Fonts,
                                          &rec.aliasPool,
                                          &rec.lastDecoderName,
                                          &rec.lastDecoderSubtype,
                                          &rec.lastDecoderEncoding,
                                          &rec.lastDecoderIndex};
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
}

}  // namespace
