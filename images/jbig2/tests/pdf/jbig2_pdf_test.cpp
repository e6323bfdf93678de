// JBIG2 images of a PDF (fixtures/embedded.pdf) through the object layer's filter chain: the
// stream's decoded data, with and without JBIG2Globals, is the page pdfimages and jbig2dec gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "cos/tests/cos_open_env.h"
#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/tests/jbig2_test_util.h"

namespace {

class JBIG2Pdf : public CosOpenTest {
 protected:
  // What the library's start does: nothing else here pulls the filters' object in.
  void SetUp() override {
    CosOpenTest::SetUp();
    JBIG2FiltersInstall();
  }
};

TEST_F(JBIG2Pdf, ImageStreamsDecodeThroughTheFilterChain) {
  const std::vector<JBIG2PackRecord> records = JBIG2ReadPack("pdf");
  ASSERT_EQ(records.size(), 12u);
  const std::vector<uint8_t> file = JBIG2Fixture("embedded.pdf");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(std::string(file.begin(), file.end()), &doc), 0u);
  size_t image = 0, withGlobals = 0;
  for (ASUns32 id = 1; id < 40 && image < records.size(); ++id) {
    CosObj obj = CosNewNull();
    if (RaisedBy([&] { obj = CosDocGetObjByID(doc, id); }) != 0 || CosObjGetType(obj) != CosStream)
      continue;
    const CosObj dict = CosStreamDict(obj);
    const CosObj filter = CosDictGet(dict, ASAtomFromString("Filter"));
    if (CosObjGetType(filter) != CosName || CosNameValue(filter) != ASAtomFromString("JBIG2Decode"))
      continue;
    const JBIG2PackRecord& r = records[image];
    SCOPED_TRACE(r.name);
    if (!records[image + 1].stream.empty()) ++withGlobals;
    image += 2;
    ASStm decoded = nullptr;
    ASSERT_EQ(RaisedBy([&] { decoded = CosStreamOpenStm(obj, kCosOpenDecoded); }), 0u);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(JBIG2FilterRows(decoded, r.width) == r.rows);
    EXPECT_EQ(ASStmClose(decoded), 0);
  }
  EXPECT_EQ(image, records.size());
  EXPECT_EQ(withGlobals, 4u);
}

}  // namespace
