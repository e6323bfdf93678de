// Resource names of a write by category, the registry's one name per object and per Cos object,
// resources dictionaries merged, the distinct resources of a content, and the entries that check
// the editing permission.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/images/pde_form.h"
#include "editing/images/pde_image.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_path.h"
#include "editing/tests/editing_env.h"
#include "editing/writer/pde_res_names.h"
#include "support/streams/as_stm_adaptor.h"

namespace editing_test {
namespace {

// Builds Cos objects by hand, wraps them in editing objects and checks the names and dictionaries
// that come out. The ResNamesTest fixture keeps one document and one content; Register adds an
// object to that content's registry and to resources_, which PDEContentNewResourcesDict has to set
// first. Objects passed through Hold stay alive until TearDown. The merge and listing tests build
// dictionaries of their own, and the last test sets checked entries against unchecked ones on a
// document whose security handler refuses.
ASAtom K(const char* text) { return ASAtomFromString(text); }
// The atom -1 stands for no name, so it is turned into "-1" here instead of being looked up as an
// atom.
std::string Name(ASAtom atom) {
  return atom == static_cast<ASAtom>(-1) ? "-1" : ASAtomGetString(atom);
}

class ResNamesTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    doc_ = NewDoc();
    ASSERT_NE(doc_, nullptr);
    cos_ = CosOf(doc_);
    content_ = PDEContentCreate();
  }
  void TearDown() override {
    // The registry is cleared while its content still exists, the held objects go after the
    // content, and the base class tears down last.
    PDEContentClearResourceRegistry(content_);
    PDERelease(content_);
    for (PDEObject o : held_) PDERelease(o);
    EditingTest::TearDown();
  }
  // Takes over the caller's reference and returns the object, so a create call can be wrapped in
  // place.
  PDEObject Hold(PDEObject o) {
    held_.push_back(o);
    return o;
  }
  CosObj Stream(const std::string& data) {
    const CosObj dict = CosNewDict(cos_, 0);
    // source is opened and closed within this call, so a temporary string, such as the one
    // ImageStream passes, is alive for as long as source is open.
    ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    const CosObj stream =
        CosNewStream(cos_, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(data.size()));
    ASStmClose(source);
    return stream;
  }
  CosObj ImageStream() {
    // Two by two pixels of 8-bit gray need 2 * 2 * 1 = 4 bytes, the length given here. Change the
    // size and the length together.
    const CosObj stream = Stream(std::string(4, '\x40'));
    const CosObj dict = CosStreamDict(stream);
    CosDictPut(dict, K("Subtype"), CosNewName(cos_, 0, K("Image")));
    for (const char* key : {"Width", "Height"}) CosDictPut(dict, K(key), CosNewInteger(cos_, 0, 2));
    CosDictPut(dict, K("BitsPerComponent"), CosNewInteger(cos_, 0, 8));
    CosDictPut(dict, K("ColorSpace"), CosNewName(cos_, 0, K("DeviceGray")));
    return stream;
  }
  CosObj FormStream() {
    const CosObj stream = Stream("0 0 1 1 re f");
    const CosObj dict = CosStreamDict(stream);
    CosDictPut(dict, K("Subtype"), CosNewName(cos_, 0, K("Form")));
    const CosObj box = CosNewArray(cos_, 0, 4);
    // Gives the BBox [0 0 1 1], the same square that the form's content fills.
    for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(box, i, CosNewInteger(cos_, 0, i < 2 ? 0 : 1));
    CosDictPut(dict, K("BBox"), box);
    return stream;
  }
  // The -1 asks for no particular name and leaves the choice to the registry. The result is the
  // name given, or -1 when there was nothing to register.
  ASAtom Register(PDEObject object) {
    return PDEContentAddResource(content_, object, cos_, resources_, static_cast<ASAtom>(-1));
  }

  PDDoc doc_ = nullptr;
  CosDoc cos_ = nullptr;
  PDEContent content_ = nullptr;
  CosObj resources_ = CosNewNull();
  std::vector<PDEObject> held_;
};

TEST_F(ResNamesTest, FirstResourcesOfAWriteAreNamedByCategory) {
  PDEContentNewResourcesDict(content_, 0, cos_, &resources_);
  const ASFixedMatrix identity = kPDEIdentity;
  const CosObj image = ImageStream();
  const CosObj form = FormStream();
  const CosObj ps = Stream("% ps");
  const CosObj gs = CosNewDict(cos_, 1);
  CosDictPut(gs, K("CA"), CosNewFloat(cos_, 0, 0.5f));
  const CosObj cal = CosNewArray(cos_, 1, 2);
  CosArrayPut(cal, 0, CosNewName(cos_, 0, K("CalGray")));
  const CosObj white = CosNewArray(cos_, 0, 3);
  for (ASInt32 i = 0; i < 3; ++i) CosArrayPut(white, i, CosNewInteger(cos_, 0, 1));
  const CosObj calDict = CosNewDict(cos_, 0);
  CosDictPut(calDict, K("WhitePoint"), white);
  CosArrayPut(cal, 1, calDict);
  const CosObj pattern = CosNewDict(cos_, 1);
  CosDictPut(pattern, K("PatternType"), CosNewInteger(cos_, 0, 2));
  const CosObj props = CosNewDict(cos_, 1);
  CosDictPut(props, K("MCID"), CosNewInteger(cos_, 0, 0));
  struct Row {
    PDEObject object;
    const char* name;
    const char* category;
  };
  // Numbers run by prefix and not by category: the form, the image and the PostScript object share
  // XObject, yet each gets number 0.
  const Row rows[] = {
      {Hold(PDEFormCreateFromCosObj(&form, nullptr, &identity)), "Fm0", "XObject"},
      {Hold(PDEImageCreateFromXObject(image, &identity, nullptr, nullptr)), "Im0", "XObject"},
      {Hold(PDEPSCreate(&ps)), "PS0", "XObject"},
      {Hold(PDEExtGStateFromCosObj(gs)), "GS0", "ExtGState"},
      {Hold(PDEColorSpaceFromCosObj(cal)), "CS0", "ColorSpace"},
      {Hold(PDEPatternCreate(&pattern)), "P0", "Pattern"},
      {Hold(PDEPlaceCreate(&props, K("Tag"), 0)), "MC0", "Properties"},
      // A second image over the same stream: the same name, no second entry.
      {Hold(PDEImageCreateFromXObject(image, &identity, nullptr, nullptr)), "Im0", "XObject"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Name(Register(row.object)), row.name);
    EXPECT_EQ(Name(Register(row.object)), row.name);  // once only
    // The entry is found by category and then by name, for example XObject and then Im0, and its
    // Cos type must match that of the object's own Cos object.
    EXPECT_EQ(CosObjGetType(CosDictGet(CosDictGet(resources_, K(row.category)), K(row.name))),
              CosObjGetType(PDEObjectGetCosObj(row.object)))
        << row.name;
  }
  // Four rows are XObjects and each was registered twice, yet there are three entries: Fm0, Im0
  // and PS0.
  EXPECT_EQ(CosDictLength(CosDictGet(resources_, K("XObject"))), 3);
  // The registry can also be asked by Cos object, with no editing object in hand.
  EXPECT_EQ(Name(PDEContentFindResNameByCosObj(content_, image)), "Im0");
  // A point without properties has no Cos object: no name, no entry.
  PDEObject bare = Hold(PDEPlaceCreate(nullptr, K("Tag"), 0));
  EXPECT_EQ(Name(Register(bare)), "-1");
  // The one entry is still MC0 from the table above.
  EXPECT_EQ(CosDictLength(CosDictGet(resources_, K("Properties"))), 1);
  // A bare XObject reference has a Cos object but no category.
  const CosObj unnamed = Stream("% unnamed");
  PDEObject reference = Hold(PDEXObjectCreate(&unnamed));
  EXPECT_EQ(RaisedBy([&] { Register(reference); }), 0x40100003u);
  // The next write names from 0 again.
  PDEContentClearResourceRegistry(content_);
  // With the registry emptied and the counters back at 0, the image in rows[1] is named afresh, as
  // the first image of a new dictionary.
  PDEContentResetResourceCounters(content_);
  PDEContentNewResourcesDict(content_, 0, cos_, &resources_);
  EXPECT_EQ(Name(Register(rows[1].object)), "Im0");
}

TEST_F(ResNamesTest, MergingKeepsWhatTheDestinationHas) {
  auto names = [&](std::initializer_list<const char*> list) {
    const CosObj array = CosNewArray(cos_, 0, 2);
    ASInt32 i = 0;
    for (const char* n : list) CosArrayPut(array, i++, CosNewName(cos_, 0, K(n)));
    return array;
  };
  const CosObj dest = CosNewDict(cos_, 0);
  const CosObj destFonts = CosNewDict(cos_, 0);
  // This dictionary and the source's F1 are both empty, so only comparing the objects themselves
  // shows which one is in place after the merge.
  const CosObj kept = CosNewDict(cos_, 1);
  CosDictPut(destFonts, K("F1"), kept);
  CosDictPut(dest, K("Font"), destFonts);
  CosDictPut(dest, K("ProcSet"), names({"PDF"}));
  const CosObj source = CosNewDict(cos_, 0);
  const CosObj sourceFonts = CosNewDict(cos_, 0);
  CosDictPut(sourceFonts, K("F1"), CosNewDict(cos_, 1));
  CosDictPut(sourceFonts, K("F2"), CosNewDict(cos_, 1));
  CosDictPut(source, K("Font"), sourceFonts);
  // PDF is in both arrays and must not be doubled: [PDF] merged with [PDF Text] gives [PDF Text],
  // length 2.
  CosDictPut(source, K("ProcSet"), names({"PDF", "Text"}));
  const CosObj odd = CosNewDict(cos_, 0);
  CosDictPut(odd, K("X"), CosNewInteger(cos_, 0, 1));
  CosDictPut(source, K("Unheard"), odd);
  EXPECT_TRUE(PDEResourcesMerge(dest, cos_, source));
  EXPECT_TRUE(CosDictGet(destFonts, K("F1")) == kept);
  EXPECT_EQ(CosObjGetType(CosDictGet(destFonts, K("F2"))), CosDict);
  const CosObj procSet = CosDictGet(dest, K("ProcSet"));
  ASSERT_EQ(CosArrayLength(procSet), 2);
  EXPECT_EQ(CosNameValue(CosArrayGet(procSet, 1)), K("Text"));
  const CosObj unheard = CosDictGet(dest, K("Unheard"));
  ASSERT_EQ(CosObjGetType(unheard), CosDict);
  // The unknown category gets a dictionary in dest, but its integer entry X does not come with it.
  EXPECT_EQ(CosDictLength(unheard), 0);
}

TEST_F(ResNamesTest, AContentListsItsDistinctResourcesOfAKind) {
  const CosObj resources = CosNewDict(cos_, 0);
  const CosObj fonts = CosNewDict(cos_, 0);
  const CosObj font = CosNewDict(cos_, 1);
  CosDictPut(font, K("Type"), CosNewName(cos_, 0, K("Font")));
  CosDictPut(font, K("Subtype"), CosNewName(cos_, 0, K("Type1")));
  CosDictPut(font, K("BaseFont"), CosNewName(cos_, 0, K("Helvetica")));
  CosDictPut(fonts, K("F1"), font);
  CosDictPut(resources, K("Font"), fonts);
  const CosObj xobjects = CosNewDict(cos_, 0);
  CosDictPut(xobjects, K("Im1"), ImageStream());
  CosDictPut(xobjects, K("Fm1"), FormStream());
  CosDictPut(resources, K("XObject"), xobjects);
  // There are more uses than resources: two text runs share one font, and three Do operators draw
  // two XObjects. The colour and the filled path at the end belong to neither count.
  const std::string text =
      "BT /F1 12 Tf (a) Tj ET BT /F1 10 Tf (b) Tj ET /Im1 Do /Im1 Do /Fm1 Do 0 0 1 rg 0 0 1 1 re f";
  ASStm source = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
  const CosObj stream = CosNewStream(cos_, 1, source, 0, 0, CosNewDict(cos_, 0), CosNewNull(),
                                     static_cast<ASInt32>(text.size()));
  ASStmClose(source);
  PDEContent read = nullptr;
  ASSERT_EQ(RaisedBy([&] { read = PDEContentCreateFromCosObj(&stream, &resources); }), 0u);
  // A content is a PDEObject too, so TearDown can release it with the others.
  Hold(reinterpret_cast<PDEObject>(read));
  // Kind 0 counts fonts and kind 1 XObjects. With a null array just the count comes back, so a
  // caller can size its array first and then ask again, as is done below with found.
  EXPECT_EQ(PDEContentGetResources(read, 0, nullptr), 1);
  EXPECT_EQ(PDEContentGetResources(read, 1, nullptr), 2);
  std::vector<PDEObject> found(2);
  EXPECT_EQ(PDEContentGetResources(read, 1, found.data()), 2);
  // The order is that of first use in the text: Im1 before Fm1.
  EXPECT_EQ(PDEObjectGetType(found[0]), kPDEImage);
  EXPECT_EQ(PDEObjectGetType(found[1]), kPDEForm);
  EXPECT_EQ(RaisedBy([&] { PDEContentGetResources(read, 3, nullptr); }), kASErrBadParm);
  // The cast itself checks nothing, so this shows that the type is tested at run time.
  PDEObject path = Hold(PDEPathCreate());
  EXPECT_EQ(RaisedBy([&] { PDEContentGetResources(reinterpret_cast<PDEContent>(path), 0, nullptr); }),
            kWrongType);
}

// A security handler that refuses every request.
ASInt16 Refuse(PDDoc, ASInt32, ASInt32, void*) { return 1; }

TEST_F(EditingTest, CheckedEntriesNeedTheEditingPermission) {
  AskingDoc asking(Refuse);
  PDDoc doc = asking.doc;
  ASSERT_NE(doc, nullptr);
  PDEOnDocDidCreate(doc, nullptr);  // the layer's record, as a created document has
  CosDoc cos = PDDocGetCosDoc(doc);
  const CosObj dict = CosNewDict(cos, 1);
  const CosObj pageLike = CosNewDict(cos, 1);
  constexpr ASErrorCode kRefused = 0x40030028;
  PDEContainer container = nullptr;
  // The unchecked call works on the same dictionary, so the refusals below come from the
  // permission check and not from the arguments.
  ASSERT_EQ(RaisedBy([&] { container = PDEContainerCreate(K("P"), &dict, 0); }), 0u);
  // PDERelease runs only if the call unexpectedly succeeds; when the refusal is raised, there is
  // no container to release.
  EXPECT_EQ(RaisedBy([&] { PDERelease(PDEContainerCreateChecked(K("P"), &dict, 0)); }), kRefused);
  EXPECT_EQ(RaisedBy([&] { PDEContainerGetContentChecked(container); }), kRefused);
  EXPECT_EQ(RaisedBy([&] { PDERelease(PDEContentCreateFromCosObjChecked(&pageLike, nullptr)); }),
            kRefused);
  // Objects without a document pass.
  const CosObj none = CosNewNull();
  EXPECT_EQ(RaisedBy([&] { PDERelease(PDEContentCreateFromCosObjChecked(&none, nullptr)); }), 0u);
  PDEContainer bare = nullptr;
  EXPECT_EQ(RaisedBy([&] { bare = PDEContainerCreateChecked(K("P"), nullptr, 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDEContainerGetContentChecked(bare); }), 0u);
  // A pointer to a null object passed above, having no document to ask, but a null pointer is a
  // bad parameter.
  EXPECT_EQ(RaisedBy([&] { PDEContentCreateFromCosObjChecked(nullptr, nullptr); }), kASErrBadParm);
  PDERelease(bare);
  PDERelease(container);
  // The containers are released and the refusing handler is removed before the document is closed,
  // and the close must raise nothing.
  PDDocSetSecurityHandlerEntry(doc, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
}

}  // namespace
}  // namespace editing_test
