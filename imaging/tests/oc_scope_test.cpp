// The machine's optional-content context: set up alone, scopes pushed and popped on it, borrowed
// contexts handed back at their depth, memberships found among the Properties resources, and the
// blending space handed down to groups; the document's XMP as a group dictionary value.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/pd_doc.h"
#include "document/pd_metadata.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "imaging/machine/ip_oc_scope.h"
#include "imaging/tests/machine_env.h"
#include "optional-content/pd_oc_context.h"
#include "platform/grafon/grafon_pos.h"
#include "support/streams/tests/filter_test_util.h"

namespace {

class OCScopeTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                CosDoc cos = CosDocCreate(1);
                doc_ = PDDocNewFromCosDoc(cos);
                page_ = CosNewDict(cos, 1);
                CosDictPut(page_, A("Resources"), CosNewDict(cos, 0));
              }),
              0u);
  }
  void TearDown() override {
    machine_.reset();
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    // The XMP test starts the toolkit over this test's binder; later tests start their own.
    PDMetadataToolkitTerminate();
    MachineTest::TearDown();
  }
  IPMachine* Make(CosObj owner, PDOCContext given, ASInt32 keep) {
    EXPECT_EQ(RaisedBy([&] {
                machine_.reset(new IPMachine(Parser(""), Drawing(TestPort(1)), owner,
                                             CosNewNull(), {}, given, keep, 0));
              }),
              0u);
    return machine_.get();
  }
  PDDoc doc_ = nullptr;
  CosObj page_ = CosNewNull();
  std::unique_ptr<IPMachine> machine_;
};

TEST_F(OCScopeTest, InitAloneCopiesUnlessABorrowedContextIsKeptAndReleasesWhatItHeld) {
  const PDOCContext own = PDDocGetOCContext(doc_);
  const PDOCContext mine = PDDocNewOCContextShowAll(doc_);
  PDOCContextPush(mine, nullptr);
  struct Case {
    bool withDoc;
    PDOCContext given;
    ASInt32 keep;
    PDOCContext atStart;
    bool copy;
  } const cases[] = {
      {true, nullptr, 0, own, true},   // the document's own context
      {true, nullptr, 1, own, true},   // kept, but the document's own is never borrowed
      {true, own, 1, own, true},
      {true, mine, 0, mine, true},     // a caller's context not kept
      {true, mine, 1, mine, false},    // borrowed at its present depth
      {false, mine, 1, mine, false},
      {false, nullptr, 1, nullptr, false},  // no document, no context: nothing
  };
  // One view machine takes every case in turn: each set-up drops what the one before held.
  IPExecContext context(1, 5, 5);
  IPMachine m(&context, 0);
  for (const Case& c : cases) {
    ASSERT_EQ(RaisedBy([&] { m.InitOCContext(c.withDoc ? doc_ : nullptr, c.given, c.keep); }), 0u);
    EXPECT_EQ(m.ocContextAtStart, c.atStart);
    if (c.copy) {
      ASSERT_NE(m.GetOCContext(), nullptr);
      EXPECT_NE(m.GetOCContext(), c.atStart);
      EXPECT_EQ(m.ownsOCContext, 1);
      // A copy draws as the context it copies.
      EXPECT_EQ(m.GetOCContext()->drawMode, c.atStart->drawMode);
      EXPECT_EQ(m.ocStackDepth, 0);
    } else {
      EXPECT_EQ(m.GetOCContext(), c.atStart);
      EXPECT_EQ(m.ownsOCContext, 0);
      EXPECT_EQ(m.ocStackDepth, c.atStart ? 1 : 0);
    }
    EXPECT_TRUE(m.OCVisible());
  }
  ASSERT_EQ(RaisedBy([&] { m.ReleaseOCContext(); }), 0u);
  EXPECT_EQ(m.GetOCContext(), nullptr);
  // Pushes and pops without a context do nothing.
  EXPECT_EQ(RaisedBy([&] {
              m.OCPush(CosNewNull());
              m.OCPop();
            }),
            0u);
  EXPECT_EQ(PDOCContextGetStamp(mine), 1);
  PDOCContextRelease(mine);
}

TEST_F(OCScopeTest, ScopesGoToTheMachinesContextAndABorrowedOneReturnsToItsDepth) {
  const PDOCContext own = PDDocGetOCContext(doc_);
  // The document's own context is copied, so scopes never raise on it.
  IPMachine* m = Make(page_, nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(RaisedBy([&] {
              m->OCPush(CosNewNull());
              m->OCPush(CosNewNull());
              m->OCPop();
            }),
            0u);
  EXPECT_EQ(PDOCContextGetStamp(m->GetOCContext()), 1);
  EXPECT_EQ(PDOCContextGetStamp(own), 0);
  machine_.reset();

  // A borrowed context holding one scope of its owner: an unclosed marked-content scope is popped
  // at release, and an unmatched end never pops the owner's scope.
  const PDOCContext mine = PDDocNewOCContextShowAll(doc_);
  PDOCContextPush(mine, nullptr);
  m = Make(page_, mine, 1);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->GetOCContext(), mine);
  EXPECT_EQ(RaisedBy([&] {
              m->OCPop();
              m->OCPop();
            }),
            0u);
  EXPECT_EQ(PDOCContextGetStamp(mine), 1);
  EXPECT_EQ(RaisedBy([&] {
              m->OCPush(CosNewNull());
              m->OCPush(CosNewNull());
              m->OCPop();
              m->OCPush(CosNewNull());
            }),
            0u);
  EXPECT_EQ(PDOCContextGetStamp(mine), 3);
  machine_.reset();
  EXPECT_EQ(PDOCContextGetStamp(mine), 1);
  PDOCContextRelease(mine);
}

TEST_F(OCScopeTest, VisibilityAndCountingForBoundsFollowTheContext) {
  IPMachine* m = Make(page_, nullptr, 0);
  ASSERT_NE(m, nullptr);
  PDOCContext context = m->GetOCContext();
  ASSERT_NE(context, nullptr);
  // The context's draw flag and client bit 0x1 stand in for what pushes would make.
  struct Case {
    ASUns16 visibility;
    ASUns32 options;
    bool visible;
    bool counts;
  } const cases[] = {
      {1, 0, true, true}, {1, 0x1, true, true}, {0, 0, false, true}, {0, 0x1, false, false},
      {0, 0x2, false, true},
  };
  for (const Case& c : cases) {
    context->currentDraw = c.visibility;
    context->clientFlags = c.options;
    EXPECT_EQ(m->OCVisible() != 0, c.visible) << c.visibility << " " << c.options;
    EXPECT_EQ(m->OCCountsForBounds() != 0, c.counts) << c.visibility << " " << c.options;
  }
}

TEST_F(OCScopeTest, MembershipsAreTheGroupsAndMembershipDictionariesAmongProperties) {
  const CosObj owner = Indirect(
      {{"Resources",
        "<< /Properties << /L1 << /Type /OCG /Name (Layer) >> /M1 << /Type /OCMD /OCGs [] >> "
        "/Plain << /MCID 3 >> /Typed << /Type /Other >> /Num 5 >> >>"}});
  IPMachine* m = Make(owner, nullptr, 0);
  ASSERT_NE(m, nullptr);
  // The owner's document has no document layer: the context comes from another one.
  EXPECT_EQ(m->GetOCContext(), nullptr);
  ASSERT_EQ(RaisedBy([&] { m->InitOCContext(doc_, nullptr, 0); }), 0u);
  auto typeOf = [&](const char* name) {
    CosObj found = CosNewNull();
    EXPECT_EQ(RaisedBy([&] { found = m->FindOCMembership(Parse(std::string("/") + name)); }), 0u);
    if (CosObjGetType(found) != CosDict) return std::string("-");
    return std::string(ASAtomGetString(CosNameValue(CosDictGetByString(found, "Type"))));
  };
  EXPECT_EQ(typeOf("L1"), "OCG");
  EXPECT_EQ(typeOf("M1"), "OCMD");
  for (const char* none : {"Plain", "Typed", "Num", "Missing"}) EXPECT_EQ(typeOf(none), "-") << none;
  // Only a name is looked up.
  EXPECT_TRUE(CosObjIsNull(m->FindOCMembership(Parse("<< /Type /OCG >>"))));
  // A found membership opens a scope like any other.
  EXPECT_EQ(RaisedBy([&] { m->OCPush(m->FindOCMembership(Parse("/L1"))); }), 0u);
  EXPECT_EQ(PDOCContextGetStamp(m->GetOCContext()), 1);
}

TEST_F(OCScopeTest, InheritedGroupSpaceIsUsedUntilClearedUnlessTheGroupHasItsOwn) {
  IPMachine* m = Make(page_, nullptr, 0);
  ASSERT_NE(m, nullptr);
  const CTesselContainerRef own = TestPort(1);
  const CTesselContainerRef inherited = TestPort(1);
  const CTesselContainerRef later = TestPort(1);
  m->current->blendingSpace = own;
  CTesselContainerRef got;
  m->GetGroupColorSpace(got);
  EXPECT_EQ(got.Get(), own.Get());
  m->SetInheritedGroupColorSpace(inherited);
  m->GetGroupColorSpace(got);
  EXPECT_EQ(got.Get(), inherited.Get());
  // A second one replaces the first.
  m->SetInheritedGroupColorSpace(later);
  m->GetGroupColorSpace(got);
  EXPECT_EQ(got.Get(), later.Get());
  m->current->blendingSpaceIsGroups = 1;
  m->GetGroupColorSpace(got);
  EXPECT_EQ(got.Get(), own.Get());
  m->current->blendingSpaceIsGroups = 0;
  m->ClearInheritedGroupColorSpace();
  m->GetGroupColorSpace(got);
  EXPECT_EQ(got.Get(), own.Get());
  // Clearing keeps the holder; setting again brings it back.
  m->SetInheritedGroupColorSpace(inherited);
  m->GetGroupColorSpace(got);
  EXPECT_EQ(got.Get(), inherited.Get());
}

// UTF-8 text of the basic plane as PDF text bytes in UTF-16BE with a byte order mark.
std::string PDFTextUTF16(const std::string& utf8) {
  std::string out = "\xFE\xFF";
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    unsigned unit = c;
    size_t extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) unit = c & (extra == 2 ? 0x0F : 0x1F);
    for (size_t k = 1; k <= extra; ++k) unit = (unit << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
  }
  return out;
}

TEST_F(OCScopeTest, DocumentMetadataValueHoldsTheSerialisedXMP) {
  std::string packet;
  ASSERT_EQ(RaisedBy([&] {
              PDXMP& xmp = PDDocGetXMP(doc_);
              xmp.SetProperty(kXMPNamespacePDF, "Keywords", "layered scopes", 0);
              packet = XMPSerialize(xmp);
            }),
            0u);
  std::string dump;
  ASSERT_EQ(RaisedBy([&] { dump = GrafonTestPOSDump(MakeDocumentMetadataValue(doc_).Get()); }),
            0u);
  // The packet's byte order mark in its header makes the text Unicode.
  ASSERT_NE(packet.find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_EQ(dump, "{#1 /StreamData:<CosStreamData " + stream_testing::Hex(PDFTextUTF16(packet)) + ">}");
  EXPECT_NE(dump.find(stream_testing::Hex(PDFTextUTF16("layered scopes").substr(2))), std::string::npos);
  ASSERT_EQ(RaisedBy([&] { dump = GrafonTestPOSDump(MakeDocumentMetadataValue(nullptr).Get()); }),
            0u);
  EXPECT_EQ(dump, "-");
}

}  // namespace
