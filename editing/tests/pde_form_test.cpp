// Form elements: creation checks that leave the document unmodified, resources, boxes and
// matrices, clones, filter lists, transparency groups from other documents and the content read
// from the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/images/pde_form.h"
#include "editing/images/pde_image.h"
#include "editing/pde_contents.h"
#include "editing/pde_xgroup.h"
#include "editing/tests/editing_env.h"

namespace {

using editing_test::EditingTest;

ASAtom FormAtom(const char* name) { return ASAtomFromString(name); }

// The code the tests expect for every refused form, whether creation turns it down or a malformed
// Matrix is only met when the form is read later.
constexpr ASErrorCode kFormBadParm = 0x40000003;

// Builds one form stream object as PDF source. The Length counts only `data`, so "0 0 m 1 1 l S"
// gives 13 and the newline before endstream stays outside. `dict` goes in unchecked, which lets a
// test write malformed boxes and matrices.
std::string FormStream(const std::string& dict, const std::string& data) {
  return "<< /Type /XObject /Subtype /Form " + dict + " /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

class PDEFormTest : public EditingTest {
 protected:
  // Objects 1-3 are the catalog, page tree and page; `extra` follow from number 4 on.
  PDDoc Open(const std::string& name, std::vector<std::string> extra) {
    // Position decides the object number: the first string becomes object 1, so another fixed
    // entry here would shift each number the tests pass to Obj.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return OpenBytes(name, docsave_test::BuildPdf(objects));
  }
  static CosObj Obj(PDDoc doc, ASUns32 number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
  }
};

TEST_F(PDEFormTest, CreationChecksAndResources) {
  // Object 4 names object 6 as its Resources, object 5 has none, and object 7 has a BBox of three
  // numbers instead of four.
  PDDoc doc = Open("forms.pdf",
                   {FormStream("/BBox [0 0 10 20] /Resources 6 0 R", "0 0 m 1 1 l S"),
                    FormStream("/BBox [0 0 10 20]", "0 0 m 1 1 l S"), "<< /Font << >> >>",
                    FormStream("/BBox [0 0 10]", "")});
  PDDoc other = Open("other.pdf", {"<< /ProcSet [/PDF] >>"});
  ASSERT_TRUE(doc && other);
  CosDoc cos = CosOf(doc);
  // The later checks of the flag prove something only if the document starts out unmodified.
  ASSERT_FALSE(CosDocIsDirty(cos));
  const CosObj withResources = Obj(doc, 4), bare = Obj(doc, 5), resources = Obj(doc, 6),
               badBox = Obj(doc, 7), foreign = Obj(other, 4), null = CosNewNull();

  // Refusals change nothing.
  EXPECT_EQ(RaisedBy([&] { PDEFormCreateFromCosObj(&null, nullptr, &kPDEIdentity); }), kFormBadParm);
  // These resources belong to the other document, so they cannot be referenced from this one's
  // stream.
  EXPECT_EQ(RaisedBy([&] { PDEFormCreateFromCosObj(&bare, &foreign, &kPDEIdentity); }), kFormBadParm);
  EXPECT_EQ(RaisedBy([&] { PDEFormCreateFromCosObj(&badBox, nullptr, &kPDEIdentity); }), kFormBadParm);
  EXPECT_EQ(RaisedBy([&] { PDEFormCreateFromCosObj(&bare, nullptr, nullptr); }), kFormBadParm);
  // The refused calls above included one that offered resources for this very stream; none may
  // have been stored before the failure.
  EXPECT_TRUE(CosObjIsNull(CosDictGet(CosStreamDict(bare), FormAtom("Resources"))));
  EXPECT_FALSE(CosDocIsDirty(cos));

  // A stream's own Resources win over the argument.
  const CosObj direct = CosNewDict(cos, 0);
  // `direct` is a different dictionary from object 6, so the comparison below would fail if the
  // argument had replaced the stream's own entry.
  PDEForm own = PDEFormCreateFromCosObj(&withResources, &direct, &kPDEIdentity);
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosStreamDict(withResources), FormAtom("Resources")), resources));
  // Without them the given ones go into the stream, the modified flag kept.
  PDEForm given = PDEFormCreateFromCosObj(&bare, &resources, &kPDEIdentity);
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosStreamDict(bare), FormAtom("Resources")), resources));
  // Object 5 has just gained a Resources entry, yet the document must still not count as modified.
  EXPECT_FALSE(CosDocIsDirty(cos));
  CosObj stream;
  PDEFormGetCosObj(given, &stream);
  EXPECT_TRUE(CosObjEqual(stream, bare));
  PDERelease(own);
  PDERelease(given);
}

TEST_F(PDEFormTest, BoxesMatricesClonesFiltersAndCopies) {
  PDDoc doc = Open("forms.pdf",
                   {FormStream("/BBox [0 0 10 20] /Matrix [2 0 0 2 0 0] "
                               "/Filter [/ASCII85Decode /FlateDecode]",
                               "data")});
  ASSERT_TRUE(doc);
  const CosObj stream = Obj(doc, 4);
  // A pure translation by 5 and 7, in fixed-point units where fixedOne stands for 1.
  const ASFixedMatrix move = {fixedOne, 0, 0, fixedOne, 5 * fixedOne, 7 * fixedOne};
  PDEForm form = PDEFormCreateFromCosObj(&stream, nullptr, &move);
  ASFixedRect box;
  PDEElementGetBBox(form, &box);
  // The element's box is the BBox under the element's matrix alone, without the stream's scaling:
  // 0 to 10 becomes 5 to 15 across, and 0 to 20 becomes 7 to 27 up.
  EXPECT_EQ(box.left, 5 * fixedOne);
  EXPECT_EQ(box.bottom, 7 * fixedOne);
  EXPECT_EQ(box.right, 15 * fixedOne);
  EXPECT_EQ(box.top, 27 * fixedOne);
  ASFixedMatrix full;
  PDEFormGetFullMatrix(form, &full);
  // The full matrix applies the stream's scaling first and the element's move second, so the
  // offsets stay 5 and 7. The opposite order would double them to 10 and 14.
  EXPECT_EQ(full.a, 2 * fixedOne);
  EXPECT_EQ(full.d, 2 * fixedOne);
  EXPECT_EQ(full.h, 5 * fixedOne);
  EXPECT_EQ(full.v, 7 * fixedOne);
  PDEFormGetBBoxInUserSpace(form, &box);
  // Here both matrices count: 10 * 2 + 5 = 25 and 20 * 2 + 7 = 47.
  EXPECT_EQ(box.right, 25 * fixedOne);
  EXPECT_EQ(box.top, 47 * fixedOne);
  // Setting the matrix moves the box.
  PDEElementSetMatrix(form, &kPDEIdentity);
  PDEElementGetBBox(form, &box);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 20 * fixedOne);

  PDEFilterArray filters{};
  // Filters are reported in the order of the Filter array. The stream has no DecodeParms, so each
  // spec carries a null object for them.
  ASSERT_EQ(PDEFormGetFilterArray(form, &filters), 2);
  EXPECT_EQ(filters.spec[0].name, FormAtom("ASCII85Decode"));
  EXPECT_EQ(filters.spec[1].name, FormAtom("FlateDecode"));
  EXPECT_TRUE(CosObjIsNull(filters.spec[0].decodeParms));
  EXPECT_TRUE(CosObjIsNull(filters.spec[1].decodeParms));
  // A null array is allowed and just asks for the number of filters.
  EXPECT_EQ(PDEFormGetFilterArray(form, nullptr), 2);

  PDEForm clone = PDEFormCreateClone(form);
  CosObj cloned;
  PDEFormGetCosObj(clone, &cloned);
  // A clone gets a stream of its own, an indirect object in the same document, while the copy
  // further down shares the original stream.
  EXPECT_FALSE(CosObjEqual(cloned, stream));
  EXPECT_TRUE(CosObjIsIndirect(cloned));
  EXPECT_EQ(CosObjGetDoc(cloned), CosOf(doc));
  // Index 3 is the top of the BBox, which shows that the clone's dictionary was carried over.
  EXPECT_EQ(CosIntegerValue(CosArrayGet(CosDictGet(CosStreamDict(cloned), FormAtom("BBox")), 3)), 20);

  PDEForm copy = PDEElementCopy(form, 0);
  CosObj copied;
  PDEFormGetCosObj(copy, &copied);
  EXPECT_TRUE(CosObjEqual(copied, stream));
  std::vector<PDEObject> seen;
  // The callback captures nothing so that it converts to a plain function pointer; the list
  // reaches it through `data`.
  PDEElementEnumResources(
      copy,
      [](PDEObject resource, PDEObject, void* data) -> ASBool {
        static_cast<std::vector<PDEObject>*>(data)->push_back(resource);
        return 1;
      },
      &seen);
  ASSERT_FALSE(seen.empty());
  // The form itself is reported last.
  EXPECT_EQ(seen.back(), copy);
  // The test owns these three elements; those collected in `seen` are not released here.
  for (PDEObject o : {form, clone, copy}) PDERelease(o);
}

TEST_F(PDEFormTest, GroupsOfOtherDocumentsAreCopied) {
  PDDoc doc = Open("forms.pdf", {FormStream("/BBox [0 0 1 1]", "")});
  PDDoc other = Open("other.pdf", {"<< /Type /Group /S /Transparency /K true >>"});
  ASSERT_TRUE(doc && other);
  const CosObj stream = Obj(doc, 4);
  PDEForm form = PDEFormCreateFromCosObj(&stream, nullptr, &kPDEIdentity);
  EXPECT_FALSE(PDEFormHasXGroup(form));
  EXPECT_EQ(PDEFormGetXGroup(form), nullptr);
  const CosObj foreign = Obj(other, 4);
  PDEObject group = PDEXGroupCreateFromCosObj(&foreign);
  PDEFormSetXGroup(form, group);
  // The test gives up its own reference at once, and the checks below rely on what was written
  // into the form's stream.
  PDERelease(group);
  EXPECT_TRUE(PDEFormHasXGroup(form));
  const CosObj put = CosDictGet(CosStreamDict(stream), FormAtom("Group"));
  // The group started in the other document, so the stream must hold a copy that belongs to its
  // own document.
  EXPECT_EQ(CosObjGetDoc(put), CosOf(doc));
  EXPECT_TRUE(CosBooleanValue(CosDictGet(put, FormAtom("K"))));
  PDEObject read = PDEFormGetXGroup(form);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(PDEXGroupGetKnockout(read));
  PDERelease(read);
  PDERelease(form);
}

TEST_F(PDEFormTest, ContentIsReadOnceWithTheStreamsMatrix) {
  // Object 4 has no Matrix, object 5 has one of only five numbers, and object 6 has a valid one
  // that moves by 3 and 4.
  PDDoc doc = Open("forms.pdf", {FormStream("/BBox [0 0 10 10]", "0 0 m 5 5 l S"),
                                 FormStream("/BBox [0 0 10 10] /Matrix [1 0 0 1 0]", ""),
                                 FormStream("/BBox [0 0 10 10] /Matrix [1 0 0 1 3 4]", "")});
  ASSERT_TRUE(doc);
  const CosObj plain = Obj(doc, 4), five = Obj(doc, 5), moved = Obj(doc, 6);
  PDEForm form = PDEFormCreateFromCosObj(&plain, nullptr, &kPDEIdentity);
  PDEContent content = PDEFormGetContent(form);
  // A second request hands out the same content but adds a reference, hence the two releases
  // below.
  EXPECT_EQ(PDEFormGetContent(form), content);
  EXPECT_EQ(PDEContentGetNumElems(content), 1);
  PDEContentAttrs attrs;
  PDEContentGetAttrs(content, &attrs, sizeof attrs);
  // The flag is set even though this stream has no Matrix; the identity stands in for it.
  EXPECT_TRUE(attrs.flags & kPDEFormMatrix);
  EXPECT_EQ(attrs.matrix.a, fixedOne);
  EXPECT_EQ(attrs.matrix.h, 0);
  EXPECT_EQ(attrs.bbox.right, 10 * fixedOne);
  PDERelease(content);
  PDERelease(content);
  PDERelease(form);

  // Creation succeeds despite the five-number Matrix, because the error is raised only when the
  // content or the full matrix is asked for.
  PDEForm bad = PDEFormCreateFromCosObj(&five, nullptr, &kPDEIdentity);
  EXPECT_EQ(RaisedBy([&] { PDEFormGetContent(bad); }), kFormBadParm);
  ASFixedMatrix full;
  EXPECT_EQ(RaisedBy([&] { PDEFormGetFullMatrix(bad, &full); }), kFormBadParm);
  PDERelease(bad);
  PDEForm shifted = PDEFormCreateFromCosObj(&moved, nullptr, &kPDEIdentity);
  content = PDEFormGetContent(shifted);
  PDEContentGetAttrs(content, &attrs, sizeof attrs);
  // The element's matrix is the identity, so these offsets can come only from the stream's Matrix.
  EXPECT_EQ(attrs.matrix.h, 3 * fixedOne);
  EXPECT_EQ(attrs.matrix.v, 4 * fixedOne);
  PDERelease(content);
  PDERelease(shifted);
}

}  // namespace
