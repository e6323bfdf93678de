// Containers and begin-container markers as the structure layer sees them through the table the
// editing layer fills: MCIDs in their property dictionaries, and marked-content records that ride
// on a content and learn its page.
#include <gtest/gtest.h>

#include "document/pd_page.h"
#include "editing/pde_contents.h"
#include "editing/tests/editing_env.h"
#include "optional-content/structure/pds_mc_ref.h"
#include "optional-content/structure/pds_structure.h"
#include "support/core/as_containers.h"

namespace {

using editing_test::EditingTest;

TEST_F(EditingTest, StructureReachesContainersAndMarkers) {
  PDDoc doc = OpenBytes("tagged.pdf",
                        docsave_test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 4 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>",
                                                "<< /Type /StructTreeRoot >>"}));
  ASSERT_TRUE(doc);
  CosDoc cos = PDDocGetCosDoc(doc);
  const CosObj page = CosDocGetObjByID(cos, 3);
  CosObj element = CosNewNull();
  PDSElementCreate(doc, &element);
  PDSElementSetType(element, ASAtomFromString("P"));

  // A container without a dictionary gets a direct one holding its MCID.
  PDEContainer bare = PDEContainerCreate(ASAtomFromString("P"), nullptr, 0);
  auto* asObject = reinterpret_cast<_t_PDEObject*>(bare);
  ASSERT_EQ(RaisedBy([&] { PDSElementInsertMCKid(element, page, asObject, -1); }), 0u);
  EXPECT_EQ(PDSContainerGetMCID(asObject), 0);
  CosObj parent = CosNewNull();
  PDSMCGetParent(page, asObject, &parent);
  EXPECT_TRUE(CosObjEqual(parent, element));

  CosObj dict = CosNewDict(cos, 0);
  CosDictPut(dict, ASAtomFromString("MCID"), CosNewInteger(cos, 0, 5));
  PDEObject marker = PDEBeginContainerCreate(ASAtomFromString("Span"), &dict, 1);
  auto* markerObject = reinterpret_cast<_t_PDEObject*>(marker);
  EXPECT_EQ(PDSContainerGetMCID(markerObject), 5);
  EXPECT_EQ(RaisedBy([&] { PDSMCRefNew(markerObject, 2, cos); }), 0x40110001u);
  PDEObject carried = reinterpret_cast<PDEObject>(PDEContainerCreate(ASAtomFromString("X"), nullptr, 0));
  PDEObject endGroup = PDEEndGroupCreate();
  EXPECT_EQ(RaisedBy([&] { PDSMCRefNew(reinterpret_cast<_t_PDEObject*>(endGroup), 2, cos); }),
            0x40000003u);

  // A record made for a container rides on the content it joins and learns the content's page.
  PDSMCRefRec* ref = nullptr;
  ASSERT_EQ(RaisedBy([&] { ref = PDSMCRefNew(reinterpret_cast<_t_PDEObject*>(carried), 3, cos); }),
            0u);
  PDEContent content = PDEContentCreate();
  PDEContentAddElem(content, kASListAppend, carried);
  EXPECT_EQ(PDEContentGetMCInfo(content), ref);
  PDPage acquired = PDDocAcquirePage(doc, 0);
  PDEContentNotifyOwner(content, acquired);
  EXPECT_TRUE(CosObjEqual(ref->info.page, page));
  PDPageRelease(acquired);
  PDSElementInsertMCRefKid(element, ref, 0);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(CosDictGet(element, ASAtomFromString("K")), 1)), 3);
  PDSMCRefRelease(ref);
  PDERelease(content);
  PDERelease(carried);
  PDERelease(endGroup);
  PDERelease(marker);
  PDERelease(bare);
}

}  // namespace
