// The page structure tree over documents written from object bodies and a stand-in editing-layer
// content; the role map; the vertical scale of a matrix.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/pd_page.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/tests/oc_env.h"
#include "text-extraction/wxe_struct_tree.h"

namespace struct_tree_cases {
namespace {

// Stand-in editing-layer elements: containers with a property dictionary, forms with their
// XObject, both with content.
struct FakeContent;
struct FakeElement {
  ASInt16 type;
  CosObj dict;  // a container's properties, a form's XObject
  FakeContent* content;
};
struct FakeContent {
  std::vector<FakeElement*> elements;
};
FakeContent* gPageContent = nullptr;
int gAcquired = 0, gReleased = 0;

FakeElement* AsFake(_t_PDEObject* o) { return reinterpret_cast<FakeElement*>(o); }
FakeContent* AsFake(_t_PDEContent* c) { return reinterpret_cast<FakeContent*>(c); }

const PDSEditingProcs kFakeEditing = {
    [](_t_PDEObject* o) -> ASInt16 { return AsFake(o)->type; },
    [](_t_PDEObject* o, CosObj* dict, ASBool*) -> ASBool {
      *dict = AsFake(o)->dict;
      // The value is stored in any case, but success is reported only for a dictionary. The ASBool
      // argument is left untouched.
      return CosObjGetType(*dict) == CosDict;
    },
    nullptr, nullptr, nullptr, nullptr,
    [](_t_PDPage*, void*) -> _t_PDEContent* {
      // A page without content answers null and is not counted as acquired, so a release after
      // such an answer would upset the balance that TearDown checks.
      if (!gPageContent) return nullptr;
      ++gAcquired;
      return reinterpret_cast<_t_PDEContent*>(gPageContent);
    },
    [](_t_PDPage*, void*) { ++gReleased; },
    nullptr,
    [](_t_PDEContent* c) { return static_cast<ASInt32>(AsFake(c)->elements.size()); },
    [](_t_PDEContent* c, ASInt32 i) {
      return reinterpret_cast<_t_PDEObject*>(AsFake(c)->elements[static_cast<size_t>(i)]);
    },
    [](_t_PDEObject* o) { return reinterpret_cast<_t_PDEContent*>(AsFake(o)->content); },
    [](_t_PDEObject* o) { return AsFake(o)->dict; },
    nullptr,
};

class StructTreeTest : public oc_test::OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    PDSSetEditingProcs(&kFakeEditing);
    gAcquired = gReleased = 0;
    gPageContent = nullptr;
  }
  void TearDown() override {
    builder_.reset();
    EXPECT_EQ(gAcquired, gReleased);
    gPageContent = nullptr;
    PDSSetEditingProcs(nullptr);
    if (page_) PDPageRelease(page_);
    OCTest::TearDown();
  }
  // One page (object 3, with `pageExtra`), the catalog naming `catalog`; objects from 4.
  PDDoc Doc(const std::string& catalog, const std::string& pageExtra,
            std::vector<std::string> objects) {
    std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R " + catalog + " >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " +
                                        pageExtra + " >>"};
    all.insert(all.end(), objects.begin(), objects.end());
    // A test may call this more than once. The builder and the page of the previous document are
    // dropped before the next one is opened, in that order, because the builder worked on that
    // page.
    builder_.reset();
    if (page_) PDPageRelease(page_);
    page_ = nullptr;
    doc_ = OpenBytes("struct" + std::to_string(++docs_) + ".pdf", docsave_test::BuildPdf(all));
    EXPECT_EQ(RaisedBy([&] { page_ = PDDocAcquirePage(doc_, 0); }), 0u);
    builder_ = std::make_unique<WXEStructBuilder>(doc_);
    return doc_;
  }
  FakeElement* Container(ASInt32 mcid, std::vector<FakeElement*> kids = {}) {
    CosObj dict = CosNewDict(Cos(), 0);
    // The MCID is what ties a container to the tree: the builder can match it only through this
    // entry of the property dictionary.
    CosDictPut(dict, ASAtomFromString("MCID"), CosNewInteger(Cos(), 0, mcid));
    return Keep({12, dict, Content(std::move(kids))});
  }
  FakeElement* Form(int object, std::vector<FakeElement*> kids) {
    return Keep({4, Obj(object), Content(std::move(kids))});
  }
  FakeContent* Content(std::vector<FakeElement*> kids) {
    // Each content is allocated on its own, so its address holds when the vector grows; elements
    // and gPageContent keep plain pointers to it. Elements are kept the same way.
    contents_.push_back(std::make_unique<FakeContent>(FakeContent{std::move(kids)}));
    return contents_.back().get();
  }
  void SetPage(std::vector<FakeElement*> kids) { gPageContent = Content(std::move(kids)); }
  WXEStructElem* Build() {
    WXEStructElem* root = nullptr;
    EXPECT_EQ(RaisedBy([&] { root = builder_->Build(doc_, page_); }), 0u);
    return root;
  }

  // The tree as text: element types and leaves as their MCID, "+" for a matched container.
  static std::string Show(const WXEStructNode* node) {
    std::string out;
    // Leaves end the recursion: "0+" is MCID 0 with its container found, and "0" would be one
    // without.
    if (node->GetKind() == kWXENodeLeaf) {
      auto* leaf = static_cast<const WXEMCC*>(node);
      return std::to_string(leaf->GetMCID()) + (leaf->GetContainer() ? "+" : "");
    }
    out = node->GetKind() == kWXENodeRoot ? "Root" : ASAtomGetString(node->GetType());
    // The kids pointer is null for a node without kids, and then no brackets are written at all,
    // so such an element shows as its bare type.
    if (const auto* kids = node->GetKids()) {
      out += "(";
      for (size_t i = 0; i < kids->size(); ++i) out += (i ? " " : "") + Show((*kids)[i]);
      out += ")";
    }
    return out;
  }

  PDPage page_ = nullptr;
  std::unique_ptr<WXEStructBuilder> builder_;
  int docs_ = 0;

 private:
  FakeElement* Keep(FakeElement e) {
    elements_.push_back(std::make_unique<FakeElement>(e));
    return elements_.back().get();
  }
  std::vector<std::unique_ptr<FakeElement>> elements_;
  std::vector<std::unique_ptr<FakeContent>> contents_;
};

TEST_F(StructTreeTest, IntegersAndThisPagesMarkedContentReferencesBecomeLeaves) {
  // 5 P > [MCID 0, MCR 1, OBJR, 6 Span > MCID 2, MCR of another page]; the parent tree maps the
  // page's MCIDs 0, 1, 2 to P, P, Span.
  Doc("/StructTreeRoot 4 0 R", "/StructParents 0",
      {"<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 [5 0 R 5 0 R 6 0 R]] >> >>",
       "<< /S /P /P 4 0 R /Pg 3 0 R /K [0 << /Type /MCR /MCID 1 >> << /Type /OBJR /Obj 3 0 R >> "
       "6 0 R << /Type /MCR /Pg 7 0 R /MCID 3 >>] >>",
       "<< /S /Span /P 5 0 R /Pg 3 0 R /K 2 >>", "<< /Type /Page >>"});
  // The containers stand in another order than the tree, 0, 2, 1, so they have to be matched by
  // MCID and not by position. MCID 9 is named nowhere in the tree and must leave no trace.
  SetPage({Container(0), Container(2), Container(1), Container(9)});
  WXEStructElem* root = Build();
  ASSERT_NE(root, nullptr);
  // The object reference and the marked content of page object 7 yield no leaf. The index is still
  // the place in the K array: Span is the third kid shown but has index 3, as the reference at 2
  // keeps its number.
  EXPECT_EQ(Show(root), "Root(P(0+ 1+ Span(2+)))");
  const auto* kids = root->GetKids();
  const WXEStructNode* p = (*kids)[0];
  EXPECT_EQ(p->GetIndex(), 0);
  EXPECT_EQ((*p->GetKids())[1]->GetIndex(), 1);
  EXPECT_EQ((*p->GetKids())[2]->GetIndex(), 3);
  // The same page again: the same tree.
  EXPECT_EQ(Build(), root);
}

TEST_F(StructTreeTest, WithoutRootOrStructParentsTheTreeIsEmpty) {
  Doc("", "", {});
  EXPECT_EQ(Build(), nullptr);
  // Here the tree root exists and its K leads to content on this page, but the page has no
  // StructParents and so no key into the parent tree. The result is a root with null kids, where a
  // missing StructTreeRoot gives no root at all.
  Doc("/StructTreeRoot 4 0 R", "",
      {"<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 [5 0 R]] >> >>",
       "<< /S /P /P 4 0 R /Pg 3 0 R /K 0 >>"});
  SetPage({Container(0)});
  WXEStructElem* root = Build();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetKids(), nullptr);
}

TEST_F(StructTreeTest, AReferenceIntoAFormIsMatchedInsideThatForm) {
  Doc("/StructTreeRoot 4 0 R", "/StructParents 0",
      {"<< /Type /StructTreeRoot /K [5 0 R 6 0 R] /ParentTree << /Nums [0 [5 0 R] 1 [6 0 R]] >> >>",
       "<< /S /P /P 4 0 R /Pg 3 0 R /K 0 >>",
       "<< /S /Figure /P 4 0 R /K << /Type /MCR /Pg 3 0 R /Stm 7 0 R /MCID 0 >> >>",
       "<< /Type /XObject /Subtype /Form /StructParents 1 /BBox [0 0 1 1] /Length 0 >>\nstream\n"
       "\nendstream"});
  // MCID 0 is used twice, once on the page and once in the form, and the two must not be mixed up.
  // Entry 0 of the parent tree leads the page's to P, and entry 1, the form's StructParents, leads
  // the form's to Figure.
  FakeElement* inner = Container(0);
  FakeElement* form = Form(7, {inner});
  SetPage({Container(0), form, form});  // a form drawn twice is walked each time
  WXEStructElem* root = Build();
  EXPECT_EQ(Show(root), "Root(P(0+) Figure(0+))");
  const auto* figure = (*root->GetKids())[1];
  auto* leaf = static_cast<const WXEMCC*>((*figure->GetKids())[0]);
  // The leaf must hold the container inside the form and not the page's container with the same
  // MCID. It also names the form, object 7, as its object, and ParentOf leads from the container
  // back to the form.
  EXPECT_EQ(leaf->GetContainer(), reinterpret_cast<_t_PDEObject*>(inner));
  EXPECT_TRUE(CosObjEqual(leaf->GetCosObj(), Obj(7)));
  EXPECT_EQ(builder_->ParentOf(reinterpret_cast<_t_PDEObject*>(inner)),
            reinterpret_cast<_t_PDEObject*>(form));
}

TEST_F(StructTreeTest, ParentCyclesAndFormsInsideThemselvesEnd) {
  // 5 and 6 name each other as P; the form holds itself.
  Doc("/StructTreeRoot 4 0 R", "/StructParents 0",
      {"<< /Type /StructTreeRoot /K [] /ParentTree << /Nums [0 [5 0 R 6 0 R]] >> >>",
       "<< /S /P /P 6 0 R /Pg 3 0 R /K 0 >>", "<< /S /Div /P 5 0 R /Pg 3 0 R /K [5 0 R 1] >>",
       "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream"});
  FakeElement* form = Form(7, {});
  // The form can hold itself only once it exists, so it is added after construction. A walk that
  // followed forms without a check would never return from here.
  form->content->elements.push_back(form);
  SetPage({Container(0), Container(1), form});
  WXEStructElem* root = Build();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetKids(), nullptr);  // nothing reaches the root; ASan sees no leak
}

TEST_F(StructTreeTest, KidsKeepTheirIndexOrderAndArrivalOrder) {
  WXEStructElem root(kWXENodeRoot, ASAtomFromString("StructTreeRoot"), CosNewNull());
  // The kids are made in the order 2, 0, 1, -1, 1 and must end as 0, 1, 1, 2, -1. Equal indexes
  // keep their order of arrival, so made[2] comes before made[4], and -1, a kid without a place,
  // goes to the end.
  const ASInt32 arrivals[] = {2, 0, 1, -1, 1};
  std::vector<WXEStructNode*> made;
  for (ASInt32 index : arrivals) {
    auto* kid = new WXEStructElem(kWXENodeElement, static_cast<ASAtom>(-1), CosNewNull());
    kid->SetIndex(index);
    root.AddKidSorted(kid);
    made.push_back(kid);
  }
  const std::vector<WXEStructNode*> want = {made[1], made[2], made[4], made[0], made[3]};
  EXPECT_EQ(*root.GetKids(), want);
  // The sibling links must agree with the vector after each insertion in the middle: the first kid
  // has no previous sibling and the last no next one.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i]->GetParent(), &root);
    EXPECT_EQ(want[i]->GetPrevSibling(), i ? want[i - 1] : nullptr);
    EXPECT_EQ(want[i]->GetNextSibling(), i + 1 < want.size() ? want[i + 1] : nullptr);
  }
}

TEST_F(StructTreeTest, VerticalScaleOfMatrices) {
  // The expected values fit the length of the vector made of the third and fourth numbers, with
  // the sign of the determinant. For 3, 4, -4, 3 the length of (-4, 3) is 5. For -2, 0, 0, 3 the
  // determinant is -6, hence -3. The quarter turn has determinant 1 and gives 1.
  const struct {
    ASFixedMatrix m;
    ASFixed scale;
  } cases[] = {
      {{2 * fixedOne, 0, 0, 3 * fixedOne, 0, 0}, 3 * fixedOne},
      {{-2 * fixedOne, 0, 0, 3 * fixedOne, 0, 0}, -3 * fixedOne},
      {{0, fixedOne, -fixedOne, 0, 0, 0}, fixedOne},
      {{3 * fixedOne, 4 * fixedOne, -4 * fixedOne, 3 * fixedOne, 0, 0}, 5 * fixedOne},
  };
  for (const auto& c : cases) EXPECT_EQ(WXEMatrixVerticalScale(c.m), c.scale);
}

using oc_test::A;

TEST_F(StructTreeTest, RoleMapsResolveThroughTheMapBeforeTheSynonyms) {
  Doc("/StructTreeRoot 4 0 R", "",
      {"<< /Type /StructTreeRoot /RoleMap << /A /B /B /A /Low /Custom /Custom /P "
       "/Article /Sect >> >>"});
  // A and B map to each other, so following the map has to notice the loop. Low goes through
  // Custom to P in two steps, so a single lookup would not be enough.
  WXERoleMap map(doc_);
  ASAtom s;
  EXPECT_FALSE(map.Classify(A("A"), &s));
  // On failure the output is still written, as -1, so a caller does not see a stale value.
  EXPECT_EQ(s, static_cast<ASAtom>(-1));
  EXPECT_FALSE(map.Classify(A("B"), &s));
  ASSERT_TRUE(map.Classify(A("Low"), &s));
  EXPECT_EQ(s, A("P"));
  ASSERT_TRUE(map.Classify(A("Article"), &s));
  EXPECT_EQ(s, A("Sect"));
  // Image is not in the map, so its synonym Figure applies. Article is in both, and the map's Sect
  // wins over the synonym Art, which appears below once there is no map.
  ASSERT_TRUE(map.Classify(A("Image"), &s));
  EXPECT_EQ(s, A("Figure"));

  Doc("", "", {});
  WXERoleMap plain(doc_);
  ASSERT_TRUE(plain.Classify(A("Article"), &s));
  EXPECT_EQ(s, A("Art"));
  ASSERT_TRUE(plain.Classify(A("Span"), &s));
  EXPECT_EQ(s, A("Span"));
  // TR answers 0 just as an unknown name does, so category 0 does not tell a caller whether the
  // type is a known one.
  const struct {
    const char* type;
    ASInt32 category;
  } categories[] = {{"P", 2}, {"Span", 3}, {"Sect", 1}, {"TR", 0}, {"Nonsense", 0}};
  for (const auto& c : categories) EXPECT_EQ(plain.GetCategory(A(c.type)), c.category) << c.type;
}

}  // namespace
}  // namespace struct_tree_cases
