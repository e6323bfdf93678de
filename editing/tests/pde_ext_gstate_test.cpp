// Graphic-state parameter dictionaries: gets with their defaults, sets with their checks, one
// object per dictionary, the default dictionary, the reset dictionary, and the line parameters an
// element's graphic state takes out of a copy of the dictionary.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cos/cos_copy.h"
#include "cos/cos_parser.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/pde_element.h"
#include "editing/pde_path.h"
#include "editing/tests/editing_env.h"
#include "editing/writer/pde_cos_copy.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using editing_test::EditingTest;
using editing_test::kWrongType;

ASAtom A(const char* name) { return ASAtomFromString(name); }

// Gives each test a fresh document and a list of objects to release at the end. Objects from Make
// go on that list. Objects a test obtains by calling PDEExtGStateFromCosObj, PDEExtGStateCreate or
// PDEExtGStateNewDefault directly stay off it, so the test releases those itself.
class PDEExtGStateTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    doc_ = NewDoc();
    cos_ = CosOf(doc_);
  }
  // Parses the text from a memory stream; an error fails the test, shows the text and leaves the
  // null object as the result. A dictionary comes back as a new indirect object of cos_ unless
  // indirect is false, while other types are returned just as parsed, so "[1]" yields the array.
  CosObj Parse(const std::string& text, bool indirect = true) {
    CosObj made = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                CosTokenStream tokens(stream);
                made = CosParseObject(tokens, false)->ToCosObj(cos_, false, stream);
              }),
              0u)
        << text;
    if (!indirect || CosObjGetType(made) != CosDict) return made;
    // The entries moved into an indirect dictionary.
    const CosObj dict = CosNewDict(cos_, 1);
    // The enumeration callback is a plain function pointer and cannot capture, so the target
    // dictionary and its document travel through the data pointer.
    struct Fill {
      CosObj dict;
      CosDoc doc;
    } fill{dict, cos_};
    CosObjEnum(
        made,
        [](CosObj key, CosObj value, void* data) -> ASBool {
          auto* f = static_cast<Fill*>(data);
          // The value is copied, so the parsed dictionary keeps its own entry and the new one does
          // not share it.
          CosDictPutByNameObj(f->dict, key, CosObjCopy(value, f->doc, 0));
          // A nonzero answer keeps the enumeration going; zero would end it after the first entry.
          return 1;
        },
        &fill);
    return dict;
  }
  // Each call parses a new dictionary, so two calls with the same text give two separate objects.
  // TearDown releases the result, and a test that released it as well would drop one reference too
  // many.
  PDEExtGState Make(const std::string& text) {
    PDEExtGState made = PDEExtGStateFromCosObj(Parse(text));
    made_.push_back(made);
    return made;
  }
  void TearDown() override {
    for (PDEObject o : made_) PDERelease(o);
    made_.clear();
    EditingTest::TearDown();
  }
  static CosObj DictOf(PDEExtGState g) {
    CosObj dict;
    PDEExtGStateGetCosObj(g, &dict);
    return dict;
  }
  // A set makes comparisons independent of the order in which the dictionary lists its entries.
  static std::set<std::string> Keys(CosObj dict) {
    std::set<std::string> keys;
    CosObjEnum(
        dict,
        [](CosObj key, CosObj, void* data) -> ASBool {
          static_cast<std::set<std::string>*>(data)->insert(ASAtomGetString(CosNameValue(key)));
          return 1;
        },
        &keys);
    return keys;
  }

  PDDoc doc_ = nullptr;
  CosDoc cos_ = nullptr;
  // Holds one reference for each Make call.
  std::vector<PDEObject> made_;
};

TEST_F(PDEExtGStateTest, GetsAnswerDefaultsAndSetsCheckTheirValues) {
  // With only Type present, the gets below must all answer from defaults: opacities are 0x10000,
  // which is 1.0 in 16.16 fixed point, TK is on and the other flags are off.
  PDEExtGState g = Make("<< /Type /ExtGState >>");
  EXPECT_EQ(PDEExtGStateGetOpacityStroke(g), 0x10000);
  EXPECT_EQ(PDEExtGStateGetOpacityFill(g), 0x10000);
  EXPECT_TRUE(PDEExtGStateGetTK(g));
  EXPECT_FALSE(PDEExtGStateGetOPStroke(g));
  EXPECT_FALSE(PDEExtGStateGetOPFill(g));
  EXPECT_FALSE(PDEExtGStateGetSA(g));
  EXPECT_FALSE(PDEExtGStateGetAIS(g));
  EXPECT_EQ(PDEExtGStateGetOPM(g), 0);
  EXPECT_EQ(PDEExtGStateGetBlendMode(g), A("Normal"));
  EXPECT_FALSE(PDEExtGStateHasSoftMask(g));
  EXPECT_EQ(PDEExtGStateGetSoftMask(g), nullptr);

  // One unit above 1.0 and one unit below 0 are refused, while the limit 0 itself is accepted by
  // the next set.
  EXPECT_EQ(RaisedBy([&] { PDEExtGStateSetOpacityStroke(g, 0x10001); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDEExtGStateSetOpacityFill(g, -1); }), kASErrBadParm);
  PDEExtGStateSetOpacityStroke(g, 0);
  EXPECT_EQ(PDEExtGStateGetOpacityStroke(g), 0);
  // Even a whole value such as 0 is stored as a real, not as an integer.
  EXPECT_EQ(CosObjGetType(CosDictGet(DictOf(g), A("CA"))), CosReal);
  PDEExtGStateSetOPFill(g, 1);
  PDEExtGStateSetTK(g, 0);
  PDEExtGStateSetOPM(g, 1);
  EXPECT_TRUE(PDEExtGStateGetOPFill(g));
  // Setting the fill flag must not leak into the stroke flag, which still answers its default.
  EXPECT_FALSE(PDEExtGStateGetOPStroke(g));
  EXPECT_FALSE(PDEExtGStateGetTK(g));
  EXPECT_EQ(PDEExtGStateGetOPM(g), 1);

  // Setting the default mode still writes a BM entry; it does not drop the key.
  PDEExtGStateSetBlendMode(g, A("Normal"));
  EXPECT_EQ(CosNameValue(CosDictGet(DictOf(g), A("BM"))), A("Normal"));
  EXPECT_EQ(RaisedBy([&] { PDEExtGStateSetBlendMode(g, A("Foo")); }), kASErrBadParm);
  // A get does not apply the check that a set does. It answers the first element of an array even
  // when that is the unknown Foo, and a null first element gives ASAtomNull instead of moving on
  // to Multiply.
  EXPECT_EQ(PDEExtGStateGetBlendMode(Make("<< /BM [/Foo /Multiply] >>")), A("Foo"));
  EXPECT_EQ(PDEExtGStateGetBlendMode(Make("<< /BM [null /Multiply] >>")), ASAtomNull);

  // Another type of object, and a missing out parameter.
  PDEObject wrapper = PDECosObjCreate(Parse("<< /K 1 >>"));
  // The wrapper is a valid object around a dictionary, so its type alone is the reason for the
  // refusal.
  EXPECT_EQ(RaisedBy([&] { PDEExtGStateGetTK(wrapper); }), kWrongType);
  EXPECT_EQ(RaisedBy([&] { PDEExtGStateSetSA(wrapper, 1); }), kWrongType);
  PDERelease(wrapper);
  EXPECT_EQ(RaisedBy([&] { PDEExtGStateGetCosObj(g, nullptr); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDEExtGStateNew(Parse("[1]")); }), kASErrBadParm);
}

TEST_F(PDEExtGStateTest, OneObjectPerDictionaryAndItsCopiesInOtherDocuments) {
  const CosObj dict = Parse("<< /CA 0.5 >>");
  PDEExtGState a = PDEExtGStateFromCosObj(dict);
  PDEExtGState b = PDEExtGStateFromCosObj(dict);
  EXPECT_EQ(a, b);
  // Each lookup of the same dictionary adds a reference, so two lookups need the two releases
  // further down.
  EXPECT_EQ(PDEObjectGetRefCount(a), 2);
  PDDoc other = NewDoc();
  const CosObj there = PDEObjectGetCosObjForDoc(a, CosOf(other));
  EXPECT_EQ(CosObjGetDoc(there), CosOf(other));
  // PDECosObjEqual compares contents, even across documents, while CosObjEqual asks whether both
  // are the same object. Together they show that the second request returns the first copy and
  // does not make another.
  EXPECT_TRUE(PDECosObjEqual(there, dict));
  EXPECT_TRUE(CosObjEqual(PDEObjectGetCosObjForDoc(a, CosOf(other)), there));
  std::string dumped;
  PDEObjectDump(a, 1, [](PDEObject, char* text, void* data) -> ASBool {
    *static_cast<std::string*>(data) += text;
    return 1;
  }, &dumped);
  EXPECT_NE(dumped.find("ExtGState"), std::string::npos);
  PDERelease(b);
  PDERelease(a);

  PDEExtGState created = PDEExtGStateCreate(cos_);
  EXPECT_EQ(Keys(DictOf(created)), std::set<std::string>{"Type"});
  EXPECT_TRUE(CosObjIsIndirect(DictOf(created)));
  PDEExtGState twin = Make("<< /Type /ExtGState >>");
  // Two separate dictionaries count as equal as long as their entries match; adding AIS to one of
  // them ends that.
  EXPECT_TRUE(PDEExtGStateDictsEqual(created, twin));
  PDEExtGStateSetAIS(twin, 1);
  EXPECT_FALSE(PDEExtGStateDictsEqual(created, twin));
  PDERelease(created);
}

TEST_F(PDEExtGStateTest, DefaultDictionaryLeavesACleanDocumentClean) {
  PDDoc doc = OpenBytes("clean.pdf", docsave_test::ClassicPdf());
  ASSERT_NE(doc, nullptr);
  // The document has to start out clean, or the check after the call would prove nothing.
  ASSERT_FALSE(CosDocIsDirty(CosOf(doc)));
  PDEExtGState g = PDEExtGStateNewDefault(CosOf(doc));
  EXPECT_FALSE(CosDocIsDirty(CosOf(doc)));
  EXPECT_EQ(Keys(DictOf(g)), (std::set<std::string>{"Type", "SA", "OP", "op", "OPM", "HT", "CA",
                                                     "ca", "SMask", "AIS", "BM", "TK"}));
  EXPECT_EQ(PDEExtGStateGetOpacityFill(g), 0x10000);
  EXPECT_TRUE(PDEExtGStateGetTK(g));
  // The default dictionary has an SMask entry, so a soft mask counts as present here, unlike in a
  // dictionary that lacks the key.
  EXPECT_TRUE(PDEExtGStateHasSoftMask(g));
  EXPECT_EQ(CosNameValue(CosDictGet(DictOf(g), A("HT"))), A("Default"));
  PDERelease(g);
}

// A reset dictionary takes over from r and applies q: it holds q's entries plus a default for what
// r set and q leaves out.
TEST_F(PDEExtGStateTest, ResetDictionary) {
  struct Case {
    const char* r;  // null: no earlier dictionary
    const char* q;  // null: no new dictionary
    const char* expected;
  };
  // TR, BG and UCR are reset through TR2, BG2 and UCR2, and where q has both BG and BG2 only BG2
  // survives. LW, LC and D get no default at all. In the long row, q's ca 0.5 wins over r's 0
  // while the other keys return to their defaults.
  for (const Case& c : {
           Case{"<< /CA 0.5 >>", "<< >>", "<< /CA 1.0 >>"},
           Case{"<< /TR /Identity >>", "<< /TR2 /Default >>", "<< /TR2 /Default >>"},
           Case{"<< >>", "<< /BG /F1 /BG2 /F2 >>", "<< /BG2 /F2 >>"},
           Case{"<< /BG /F1 >>", "<< >>", "<< /BG2 /Default >>"},
           Case{"<< /UCR2 /F1 >>", nullptr, "<< /UCR2 /Default >>"},
           Case{"<< /LW 3 /LC 1 /D [[] 0] >>", "<< >>", "<< >>"},
           Case{"<< /SA true /OP true /op true /OPM 1 /TK false /HT /H /SM 0.1 /ca 0 /SMask 9 "
                "/AIS true /BM /Multiply >>",
                "<< /ca 0.5 >>",
                "<< /SA false /OP false /op false /OPM 0 /TK true /HT /Default /SM 1.0 /ca 0.5 "
                "/SMask /None /AIS false /BM /Normal >>"},
           Case{"<< /CA 0.5 >>", "<< /CA 0.2 >>", "<< /CA 0.2 >>"},
       }) {
    PDEExtGState r = c.r ? Make(c.r) : nullptr;
    PDEExtGState q = c.q ? Make(c.q) : nullptr;
    CosObj reset;
    ASSERT_EQ(RaisedBy([&] { reset = PDEExtGStateMakeResetDict(r, q, cos_); }), 0u) << c.r;
    EXPECT_TRUE(PDECosObjEqual(reset, Parse(c.expected, false))) << c.r << " -> " << c.expected;
    // In the last row the result has the same contents as q, yet it must still be a separate
    // object.
    if (q) EXPECT_FALSE(CosObjEqual(reset, DictOf(q))) << "a copy, not q's own";
  }
  PDEExtGState q = Make("<< /CA 0.3 >>");
  // Without an earlier dictionary there is nothing to reset, and q's own dictionary comes back
  // uncopied, so changing the result would change q.
  EXPECT_TRUE(CosObjEqual(PDEExtGStateMakeResetDict(nullptr, q, cos_), DictOf(q)));
}

TEST_F(PDEExtGStateTest, LineParametersMoveOutOfACopySharedByElements) {
  PDDoc doc = OpenBytes(
      "pages.pdf",
      docsave_test::BuildPdf(
          {"<< /Type /Catalog /Pages 2 0 R >>",
           "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << /ExtGState << "
           "/G 5 0 R >> >> >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << /ExtGState << "
           "/G 5 0 R >> >> >>",
           "<< /Type /ExtGState /LW 3 /ML 4 /LC 1 /RI /Saturation /CA 0.5 >>"}));
  ASSERT_NE(doc, nullptr);
  // BuildPdf numbers its strings from 1, so the fifth one is the dictionary that both pages name
  // as G.
  const CosObj shared = CosDocGetObjByFileNumber(CosOf(doc), 5);
  PDEExtGState ext = PDEExtGStateFromCosObj(shared);
  PDEPath a = PDEPathCreate();
  PDEPath b = PDEPathCreate();
  PDEGraphicState gs;
  // With the record zeroed and only the extGState flag set, the other flags found later can only
  // have come from the dictionary.
  std::memset(&gs, 0, sizeof gs);
  gs.extGState = ext;
  gs.wasSetFlags = kPDEExtGStateSet;
  ASSERT_EQ(RaisedBy([&] { PDEElementSetGState(a, &gs, sizeof gs); }), 0u);
  ASSERT_EQ(RaisedBy([&] { PDEElementSetGState(b, &gs, sizeof gs); }), 0u);
  PDEGraphicState got;
  ASSERT_TRUE(PDEElementGetGState(a, &got, sizeof got));
  // LW 3 becomes 3 * 0x10000 = 0x30000 and ML 4 becomes 0x40000, while LC stays a plain integer
  // and RI an atom.
  EXPECT_EQ(got.lineWidth, 0x30000);
  EXPECT_EQ(got.miterLimit, 0x40000);
  EXPECT_EQ(got.lineCap, 1);
  EXPECT_EQ(got.renderIntent, A("Saturation"));
  EXPECT_EQ(got.wasSetFlags, kPDEExtGStateSet | kPDELineWidthSet | kPDEMiterLimitSet |
                                 kPDELineCapSet | kPDERenderIntentSet);
  // The element holds another object than the one passed in, because the line entries were removed
  // from a copy.
  ASSERT_NE(got.extGState, ext);
  EXPECT_EQ(Keys(DictOf(got.extGState)), (std::set<std::string>{"Type", "CA"}));
  // Both elements name one ExtGState; the document's dictionary and flag stay as they were.
  PDEGraphicState other;
  ASSERT_TRUE(PDEElementGetGState(b, &other, sizeof other));
  EXPECT_EQ(other.extGState, got.extGState);
  EXPECT_EQ(Keys(shared).count("LW"), 1u);
  EXPECT_FALSE(CosDocIsDirty(CosOf(doc)));
  PDERelease(a);
  PDERelease(b);
  PDERelease(ext);

  Touch(doc);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("saved.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  std::string json;
  // An outside program reads the saved file back, so the check does not depend on the library's
  // own reader; qpdf has to be installed for it.
  lark_testing::RunProcess({"qpdf", "--json", "--json-key=qpdf", File("saved.pdf").string()}, "",
                           &json);
  // Page 2's graphic state still sets the line width.
  const size_t second = json.find("\"obj:4 0 R\"");
  ASSERT_NE(second, std::string::npos) << json;
  // Starting at page 2's object skips page 1's G. This relies on the page keeping object number 4
  // in the saved file.
  const size_t at = json.find("\"/G\": \"", second);
  ASSERT_NE(at, std::string::npos) << json;
  // The search pattern is seven characters long, so the reference starts at + 7 and runs up to the
  // next quote.
  const std::string ref = json.substr(at + 7, json.find('"', at + 7) - at - 7);
  const size_t dict = json.find("\"obj:" + ref + "\"");
  ASSERT_NE(dict, std::string::npos) << json;
  // Only the 400 characters from the dictionary's start are searched, which limits matches from
  // later objects; LW has to appear within them.
  EXPECT_NE(json.substr(dict, 400).find("\"/LW\": 3"), std::string::npos) << json;
}

}  // namespace
