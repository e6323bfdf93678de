// Maps from the object layer: names, CMap streams with collection, the script of a ToUnicode map
// and the scanner an embedded encoding gets.
#include <gtest/gtest.h>

#include <string>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "cos/tests/cos_test_env.h"
#include "fonts/model/cmap/cmap_private.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/text/as_text.h"

namespace {

class CMapCosTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    doc_ = CosDocCreate(0);
  }
  void TearDown() override {
    CosDocClose(doc_);
    CosValuesTest::TearDown();
  }
  CosObj Stream(const std::string& text) {
    ASStm source = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
    const CosObj stream = CosNewStream(doc_, 1, source, 0, 0, CosNewNull(), CosNewNull(), 0);
    ASStmClose(source);
    return stream;
  }
  CosDoc doc_ = nullptr;
};

TEST_F(CMapCosTest, NamesStreamsAndScripts) {
  CMapRec* byName = CMapFromCosObj(CosNewNameFromString(doc_, 0, "Identity-H"));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->procs, IdentityCMapProcs());
  byName->procs->Release(byName);
  EXPECT_EQ(CMapFromCosObj(CosNewInteger(doc_, 0, 5)), nullptr);

  const CosObj stream = Stream(
      "1 begincodespacerange <00> <FF> endcodespacerange "
      "2 beginbfrange <01> <02> <3042> <03> <03> <0041> endbfrange "
      "1 beginbfchar <04> <0020> endbfchar");
  ASUns16 collection[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  CMapRec* cmap = CMapAcquireFromCosObj(4, stream, collection);
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cmap->useCount, 1);
  EXPECT_TRUE(cmap->flags & kCMapUncached);
  const ASUns8 hiragana[] = {0x30, 0x42};
  EXPECT_EQ(std::memcmp(collection, hiragana, 2), 0);
  EXPECT_EQ(collection[1], 0);  // zeroed first; the small value was not collected

  // An embedded encoding classes its codes by the Unicode values they map to.
  TextScanner* scanner = TextScannerNew(cmap, stream, static_cast<ASAtom>(-1), nullptr);
  const ASUns8 codes[] = {0x03, 0x04};
  EXPECT_NE(TextScannerCodeClass(scanner, codes, 1) & kCharLetter, 0);
  EXPECT_TRUE(scanner->procs->IsSpace(scanner, codes + 1, 1));
  scanner->procs->Destroy(scanner);
  cmap->procs->Release(cmap);

  ASInt32 value = 0;  // the Western character set
  cmap = CMapScriptFromToUnicode(stream, &value);
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(value, ASWinCharSetToScript(ASUCS2BestCharSetForBE(collection, 2, 0)));
  EXPECT_NE(value, ASWinCharSetToScript(0));
  cmap->procs->Release(cmap);
}

}  // namespace
