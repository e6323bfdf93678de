// Form, PostScript, OPI and stream resources: what their builders read and refuse.
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_ps_resource.h"
#include "imaging/resources/ie_stream_res.h"
#include "imaging/tests/function_env.h"

// Builds form, PostScript and stream resources from small dictionaries written as PDF text, and
// compares the error code a build raises, or the fields of the built resource, with the expected
// ones. The OPI test goes through a table of three fake procedures, of which the read and free
// fakes keep a count of live records. That count has to be back at zero once the resource cache
// has ended, so the fixture ends the cache while the table is still installed and compares the
// count last.
struct OPIRec {
  int id;
};

namespace {

// The image model's OPI readers, faked: records are counted while they live.
int gLiveRecords = 0;
OPIRec* FakeRead(CosObj opi) {
  // Raising before the count goes up and before the allocation means a refused dictionary leaves
  // no record to free.
  if (CosObjGetType(CosDictGetByString(opi, "2.0")) != CosDict) ASRaise(0x20070019);
  ++gLiveRecords;
  return new OPIRec{7};
}
void FakeFree(OPIRec* record, bool freeRecord) {
  if (!freeRecord) return;
  --gLiveRecords;
  delete record;
}
CTesselContainerRef FakeGrafonOPI(CosObj) {
  const float domain[2] = {0, 1};
  CTesselContainerRef made;  // any graphics-manager object stands for the OPI object here
  made.InitNewGrafonFunction(1, domain, 1, domain, nullptr);
  return made;
}

class FormResourceTest : public FunctionTest {
 protected:
  void TearDown() override {
    // The records go with their resources, through the readers that made them.
    EXPECT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
    // Must follow the end of the cache: with the table gone first, the records could not be freed
    // through FakeFree and the count would stay above zero.
    IESetOPIProcs(nullptr);
    FunctionTest::TearDown();
    EXPECT_EQ(gLiveRecords, 0);
  }
  CosObj FormObj(const std::string& entries) {
    return StreamObj("<< /Subtype /Form " + entries + " >>", "0 0 m 10 10 l S");
  }
};

TEST_F(FormResourceTest, FormsCheckTheirTypeMatrixAndBoundingBox) {
  const struct {
    const char* entries;
    ASErrorCode code;
  } cases[] = {
      {"/FormType 2 /BBox [0 0 1 1]", 0x20070030},
      {"/FormType 1 /BBox [0 0 1 1]", 0},
      {"/BBox [0 0 1 1] /Matrix [1 2 2 4 0 0]", 0x20070014},
      {"/BBox [0 0 1 1] /Matrix [1 0 0 1 0]", 0x20070002},
      {"/BBox [0 0 1]", 0x20070002},
      {"/BBox [0 0 1 (x)]", 0x20070002},
  };
  // The matrix [1 2 2 4 0 0] has the determinant 1 * 4 - 2 * 2 = 0 and cannot be inverted, which
  // has a code of its own. Five matrix numbers, three box numbers and a string in the box share
  // another code.
  for (const auto& c : cases) EXPECT_EQ(Build<Form>(FormObj(c.entries)), c.code) << c.entries;

  Resource<Form> form;
  // The box is given with its corners swapped and is expected back in order, as 0, 0, 100, 100.
  // With no Matrix entry the form gets the identity.
  ASSERT_EQ(Build(FormObj("/BBox [100 100 0 0] /Group << /S /Transparency >>"), &form), 0u);
  const Form* f = Form::Of(form);
  const float bbox[4] = {0, 0, 100, 100}, identity[6] = {1, 0, 0, 1, 0, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f->bbox[i], bbox[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f->matrix[i], identity[i]);
  EXPECT_EQ(f->transparencyGroup, 1);
  EXPECT_TRUE(f->parser);
  EXPECT_FALSE(f->opi);
  EXPECT_TRUE(f->opiObject.Empty());
  EXPECT_EQ(f->referencedPage, nullptr);

  // A Group whose S is not Transparency leaves the flag at 0, so the presence of a group is not
  // enough to set it.
  ASSERT_EQ(Build(FormObj("/BBox [0 0 1 1] /Matrix [2 0 0 3 5 6] /Group << /S /Other >>"), &form),
            0u);
  EXPECT_EQ(Form::Of(form)->matrix[3], 3.0f);
  EXPECT_EQ(Form::Of(form)->transparencyGroup, 0);
}

TEST_F(FormResourceTest, PostScriptXObjectsCheckTheirFormType) {
  EXPECT_EQ(Build<PS>(StreamObj("<< /Subtype /PS /FormType 2 >>", "x")), 0x20070030u);
  Resource<PS> ps;
  EXPECT_EQ(Build(StreamObj("<< /Subtype /PS >>", "x"), &ps), 0u);
  EXPECT_TRUE(ps);
}

TEST_F(FormResourceTest, StreamResourcesRecordWhereTheirDataComesFrom) {
  Resource<Stream> s;
  ASSERT_EQ(Build(StreamObj("<< /F (data.bin) /FFilter /FlateDecode /Filter /ASCIIHexDecode "
                            "/FDecodeParms << /Predictor 2 >> >>",
                            ""),
                  &s),
            0u);
  // With F present the filter has to come from FFilter, although Filter is given too and names a
  // different one.
  const Stream* external = Stream::Of(s);
  EXPECT_EQ(external->external, 1);
  EXPECT_EQ(CosNameValue(external->filter), ASAtomFromString("FlateDecode"));
  EXPECT_EQ(CosObjGetType(external->decodeParms), CosDict);
  EXPECT_EQ(external->decodedSize, 0u);

  ASSERT_EQ(Build(StreamObj("<< /Filter /ASCIIHexDecode >>", "41>"), &s), 0u);
  EXPECT_EQ(Stream::Of(s)->external, 0);
  EXPECT_EQ(CosNameValue(Stream::Of(s)->filter), ASAtomFromString("ASCIIHexDecode"));
  EXPECT_TRUE(CosObjIsNull(Stream::Of(s)->decodeParms));

  // StreamObj passes on the size of the data, so a negative Length can be put in only after the
  // stream is made.
  const CosObj negative = StreamObj("<< >>", "abc");
  CosDictPutByString(CosStreamDict(negative), "Length", CosNewInteger(doc1_, 0, -1));
  EXPECT_EQ(Build<Stream>(negative), 0x20070002u);
}

TEST_F(FormResourceTest, OPIGoesThroughTheImageModelsReaders) {
  const std::string opi = "/BBox [0 0 1 1] /OPI << /2.0 << /Type /OPI /Version 2.0 >> >>";
  // Until the image model installs its readers, a form with OPI cannot be built.
  EXPECT_EQ(Build<Form>(FormObj(opi)), 0x40000001u);

  const IEOPIProcs procs = {FakeRead, FakeFree, FakeGrafonOPI};
  IESetOPIProcs(&procs);
  Resource<Form> form;
  ASSERT_EQ(Build(FormObj(opi), &form), 0u);
  const Form* f = Form::Of(form);
  ASSERT_TRUE(f->opi);
  EXPECT_EQ(static_cast<OPI*>(f->opi.get())->record->id, 7);
  EXPECT_FALSE(f->opiObject.Empty());
  EXPECT_EQ(gLiveRecords, 1);
  // The reader's error propagates and leaves nothing behind.
  EXPECT_EQ(Build<Form>(FormObj("/BBox [0 0 1 1] /OPI << /1.4 << >> >>")), 0x20070019u);
  // The one record still counted is that of the form held above; the refused read added none.
  EXPECT_EQ(gLiveRecords, 1);
}

}  // namespace
