// Marks around a change of key, the cross-reference stream filter and the default crypt settings.
#include "cos/cos_crypt.h"
#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "cos/tests/cos_test_env.h"

namespace {

// Gives each test a fresh document whose objects use the layer's own string, array and dictionary
// bodies, because CosValuesTest puts back the body makers that CosTest had replaced. The document
// is created only after the base SetUp has started the thread, and closed before the base TearDown
// ends it.
class CosCryptMarksTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    doc = CosDocCreate(0);
  }
  void TearDown() override {
    // A code raised by the close is caught and dropped here, so the thread is still shut down
    // below.
    RaisedBy([&] { CosDocClose(doc); });
    CosValuesTest::TearDown();
  }
  CosDoc doc = nullptr;
};

TEST_F(CosCryptMarksTest, EveryLoadedObjectIsMarkedAndTheMarksClear) {
  const CosObj a = CosNewInteger(doc, 1, 1);
  const CosObj b = CosNewDict(doc, 1);
  // Clearing first ensures that the marks seen later come from CosDocMarkAllObjectsChanged and not
  // from creating the objects.
  CosDocClearObjectMarks(doc);
  EXPECT_FALSE(CosIndirectObjIsModified(a));
  EXPECT_FALSE(CosIndirectObjIsModified(b));
  CosDocMarkAllObjectsChanged(doc);
  EXPECT_TRUE(CosIndirectObjIsModified(a));
  EXPECT_TRUE(CosIndirectObjIsModified(b));
  CosDocClearObjectMarks(doc);
  EXPECT_FALSE(CosIndirectObjIsModified(a));
  EXPECT_EQ(RaisedBy([] { CosDocMarkAllObjectsChanged(nullptr); }), 0x40000003u);
}

TEST_F(CosCryptMarksTest, CrossReferenceStreamFilterAndDefaults) {
  CosObj dict = CosNewDict(doc, 0);
  ASStm none = nullptr;
  CosObj stream{};
  ASSERT_EQ(RaisedBy([&] { stream = CosNewStream(doc, 1, none, 0, 0, dict, CosNewNull(), 0); }), 0u);
  // The 5 passed here comes back as Columns below, next to Predictor 12, the PNG Up predictor.
  CosSetXRefStreamFilter(stream, 5);
  const CosObj filter = CosDictGetByString(CosStreamDict(stream), "Filter");
  ASSERT_EQ(CosObjGetType(filter), CosName);
  EXPECT_STREQ(ASAtomGetString(CosNameValue(filter)), "FlateDecode");
  const CosObj parms = CosDictGetByString(CosStreamDict(stream), "DecodeParms");
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(parms, "Predictor")), 12);
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(parms, "Columns")), 5);
  // Starting from nines shows that the three checked fields are really written, the zeros
  // included.
  CosCryptSettings settings{9, 9, 9, 9};
  CosCryptDefaultSettings(&settings);
  EXPECT_EQ(settings.version, 2);
  EXPECT_EQ(settings.keyLength, 0);
  EXPECT_EQ(settings.flags, 0);
}

}  // namespace
