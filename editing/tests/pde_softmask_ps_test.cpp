// Soft masks and PostScript XObject elements: the None mask, mask dictionaries and their group,
// backdrop and transfer, the cache, and PostScript elements in another document.
#include <gtest/gtest.h>

#include <string>

#include "cos/cos_streams.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/images/pde_form.h"
#include "editing/pde_cos_objects.h"
#include "editing/tests/editing_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace editing_test {
namespace {

// Builds small dictionaries and streams in new documents, wraps them in soft-mask and PostScript
// elements, and checks both what the elements answer and the Cos objects underneath. Atoms come
// from K, streams from NewStream, and the form used as a mask's group from FormStream. Where an
// element has to cross documents, a second document supplies or receives the object, and
// CosObjGetDoc shows who owns the result. Elements are reference counted, so the tests release
// what they create or are handed.
ASAtom K(const char* text) { return ASAtomFromString(text); }

// The memory stream reads straight from the string's buffer, so data must stay alive until
// ASStmClose. The length is passed explicitly, which keeps the stream at exactly data.size()
// bytes.
CosObj NewStream(CosDoc cos, const std::string& data, CosObj dict) {
  ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
  const CosObj stream = CosNewStream(cos, 1, source, 0, 0, dict, CosNewNull(),
                                     static_cast<ASInt32>(data.size()));
  ASStmClose(source);
  return stream;
}

CosObj FormStream(CosDoc cos) {
  const CosObj dict = CosNewDict(cos, 0);
  CosDictPut(dict, K("Subtype"), CosNewName(cos, 0, K("Form")));
  const CosObj box = CosNewArray(cos, 0, 4);
  // Gives the box [0 0 10 10]: indexes 0 and 1 take 0, indexes 2 and 3 take 10.
  for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(box, i, CosNewInteger(cos, 0, i < 2 ? 0 : 10));
  CosDictPut(dict, K("BBox"), box);
  return NewStream(cos, "0 g 0 0 5 5 re f", dict);
}

TEST_F(EditingTest, TheNoneMaskHasNothingAndTakesNothing) {
  PDDoc doc = NewDoc();
  CosDoc cos = CosOf(doc);
  PDEObject none = PDESoftMaskCreateNone();
  EXPECT_EQ(PDESoftMaskGetName(none), K("None"));
  EXPECT_EQ(PDESoftMaskGetGroup(none, nullptr), nullptr);
  EXPECT_EQ(PDESoftMaskGetBackdrop(none, nullptr, 0), 0);
  EXPECT_TRUE(CosObjIsNull(PDESoftMaskGetTransfer(none)));
  const CosObj form = FormStream(cos);
  const ASFixedMatrix identity = kPDEIdentity;
  // A real form, so that the mask stays unchanged because it is None and not because the argument
  // was empty.
  PDEObject group = PDEFormCreateFromCosObj(&form, nullptr, &identity);
  const ASFixed backdrop[1] = {fixedOne};
  PDESoftMaskSetGroup(none, group);
  PDESoftMaskSetBackdrop(none, backdrop, 1);
  PDESoftMaskSetTransfer(none, CosNewName(cos, 0, K("Identity")));
  // Still a name after three setters: a mask that had accepted a group, backdrop or transfer would
  // need a dictionary to hold them.
  EXPECT_EQ(CosObjGetType(PDESoftMaskGetCosObj(none)), CosName);
  EXPECT_EQ(PDESoftMaskGetBackdrop(none, nullptr, 0), 0);
  EXPECT_TRUE(CosObjIsNull(PDESoftMaskGetTransfer(none)));
  // In another document it is the name again.
  EXPECT_EQ(CosNameValue(PDEObjectGetCosObjForDoc(none, cos)), K("None"));
  PDERelease(group);
  PDERelease(none);
}

TEST_F(EditingTest, MaskDictionariesKeepTheirKindGroupBackdropAndTransfer) {
  PDDoc doc = NewDoc();
  PDDoc other = NewDoc();
  CosDoc cos = CosOf(doc);
  struct Row {
    ASInt32 kind;
    const char* s;
  };
  // Kinds 1 and 2 are the accepted ones; 0 and 3 lie just outside on either side and must raise
  // without giving a mask.
  for (const Row& row : {Row{1, "Luminosity"}, Row{2, "Alpha"}, Row{0, nullptr}, Row{3, nullptr}}) {
    PDEObject mask = nullptr;
    const ASErrorCode code = RaisedBy([&] { mask = PDESoftMaskCreate(cos, row.kind, nullptr); });
    if (!row.s) {
      EXPECT_EQ(code, kASErrBadParm) << row.kind;
      continue;
    }
    ASSERT_EQ(code, 0u);
    const CosObj dict = PDESoftMaskGetCosObj(mask);
    EXPECT_EQ(CosNameValue(CosDictGet(dict, K("S"))), K(row.s));
    EXPECT_EQ(CosNameValue(CosDictGet(dict, K("Type"))), K("Mask"));
    // A mask backed by a dictionary has no name, and the atom -1 says so.
    EXPECT_EQ(PDESoftMaskGetName(mask), static_cast<ASAtom>(-1));
    // Without G the group is refused; a form of another document is copied in as G.
    EXPECT_EQ(RaisedBy([&] { PDESoftMaskGetGroup(mask, nullptr); }), kASErrBadParm);
    const CosObj foreign = FormStream(CosOf(other));
    const ASFixedMatrix identity = kPDEIdentity;
    PDEObject form = PDEFormCreateFromCosObj(&foreign, nullptr, &identity);
    PDESoftMaskSetGroup(mask, form);
    // Releasing the form here shows that G lives on in the mask's dictionary, from which the group
    // is fetched again below.
    PDERelease(form);
    const CosObj g = CosDictGet(dict, K("G"));
    EXPECT_EQ(CosObjGetType(g), CosStream);
    EXPECT_EQ(CosObjGetDoc(g), cos);
    PDEObject group = PDESoftMaskGetGroup(mask, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(PDEObjectGetType(group), kPDEForm);
    PDERelease(group);
    // BC [0 0.5 1]: two stored with room for two, three counted without an array.
    const ASFixed values[3] = {0, 0x8000, fixedOne};
    PDESoftMaskSetBackdrop(mask, values, 3);
    // Neither stored value is -1, so the prefill shows that both entries were really written.
    ASFixed got[2] = {-1, -1};
    EXPECT_EQ(PDESoftMaskGetBackdrop(mask, got, 2), 2);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 0x8000);
    EXPECT_EQ(PDESoftMaskGetBackdrop(mask, nullptr, 0), 3);
    PDESoftMaskSetTransfer(mask, CosNewName(cos, 0, K("Identity")));
    EXPECT_EQ(CosNameValue(PDESoftMaskGetTransfer(mask)), K("Identity"));
    // One dictionary, one mask; in another document a deep copy.
    PDEObject again = PDESoftMaskCreateFromCosObj(dict);
    EXPECT_EQ(again, mask);
    // One count from the creation and one from the lookup by dictionary; the cache adds none of
    // its own. Both holders must release.
    EXPECT_EQ(PDEObjectGetRefCount(mask), 2);
    PDERelease(again);
    const CosObj copy = PDEObjectGetCosObjForDoc(mask, CosOf(other));
    EXPECT_EQ(CosObjGetDoc(copy), CosOf(other));
    EXPECT_EQ(CosObjGetType(CosDictGet(copy, K("G"))), CosStream);
    // Accessors check the element's type: a soft mask passed as a pattern raises an error.
    EXPECT_EQ(RaisedBy([&] { PDEPatternGetCosObj(mask, nullptr); }), kWrongType);
    PDERelease(mask);
    PDEObject found = nullptr;
    // The last release must also drop the cache entry, or a later lookup by this dictionary would
    // return a freed mask.
    EXPECT_FALSE(PDEObjectCacheLookup(dict, &found));
  }
}

TEST_F(EditingTest, PostScriptElementsTakeTheirLevel1CodeAlong) {
  PDDoc doc = NewDoc();
  PDDoc other = NewDoc();
  CosDoc cos = CosOf(doc);
  const CosObj dict = CosNewDict(cos, 0);
  CosDictPut(dict, K("Subtype"), CosNewName(cos, 0, K("PS")));
  // Level1 is a separate stream reached only through the main stream's dictionary, so copying the
  // element has to follow that entry too.
  CosDictPut(dict, K("Level1"), NewStream(cos, "% level 1", CosNewDict(cos, 0)));
  const CosObj stream = NewStream(cos, "% level 2", dict);
  EXPECT_EQ(RaisedBy([] { PDEPSCreate(nullptr); }), kASErrBadParm);
  PDEObject ps = PDEPSCreate(&stream);
  // Within its own document the element hands back the same stream, not a copy.
  EXPECT_TRUE(PDEObjectGetCosObj(ps) == stream);
  const CosObj copy = PDEObjectGetCosObjForDoc(ps, CosOf(other));
  ASSERT_EQ(CosObjGetType(copy), CosStream);
  EXPECT_EQ(CosObjGetDoc(copy), CosOf(other));
  const CosObj level1 = CosDictGet(CosStreamDict(copy), K("Level1"));
  ASSERT_EQ(CosObjGetType(level1), CosStream);
  EXPECT_EQ(CosObjGetDoc(level1), CosOf(other));
  // The element names itself as its resource.
  std::vector<PDEObject> seen;
  PDEElementEnumResources(
      ps,
      [](PDEObject resource, PDEObject, void* data) -> ASBool {
        static_cast<std::vector<PDEObject>*>(data)->push_back(resource);
        return 1;
      },
      &seen);
  // Comparing the whole vector also proves that the callback ran exactly once.
  EXPECT_EQ(seen, std::vector<PDEObject>{ps});
  PDERelease(ps);
}

}  // namespace
}  // namespace editing_test
