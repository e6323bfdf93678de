/*
 * Builds the published tables through their real servers and checks them as a client would see
 * them: versions, sizes, entries, flags, wrapping and teardown. TablesTest creates the servers for
 * each test and destroys them afterwards, so each test begins with no table built and the first
 * request builds it. PermEntriesTest adds a one-page document with a fake security handler and
 * calls the checked entries through the tables. Errors travel as raises, which RaisedBy turns into
 * codes, with 0 meaning that nothing was raised.
 */
#include <cstring>
#include <vector>

#include "actions/pd_action_handlers.h"
#include "cos/cos_xml.h"
#include "document/pd_action.h"
#include "document/pd_doc_save.h"
#include "document/pd_metadata.h"
#include "document/pd_name_tree.h"
#include "document/pd_page.h"
#include "document/pd_security.h"
#include "document/pd_services.h"
#include "document/tests/perm_test_env.h"
#include "editing/pde_artwork_place.h"
#include "editing/pde_artwork_text.h"
#include "editing/pde_oc_content.h"
#include "frame/colour/colour_table.h"
#include "frame/core/core_globals.h"
#include "frame/password/as_password.h"
#include "frame/tables/frame_tables.h"
#include "text-extraction/pd_text_item.h"
#include "imaging/enum/pd_content_enum.h"
#include "optional-content/pd_oc_enumerator.h"
#include "optional-content/pd_oc_groups.h"
#include "support/cabinets/as_cabinet.h"
#include "support/filespec/pd_filespec_handlers.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_stm_count.h"
#include "support/streams/as_stm_proc.h"
#include "support/text/as_text.h"
#include "support/texteval/as_texteval.h"

namespace {

using perm_test::A;

// The entry a selector holds when no operation is behind it; calling it raises
// kASErrHFTNotProvided.
ASFuncTableProc Stub() { return ASFuncTableProcOf(&ASFuncTableUnimplemented); }

// Slot 0 of a table holds its header and not an entry, which is why selectors start at 1.
ASUns32 CountOf(ASFuncTable t) { return t[0].header->count; }

class TablesTest : public perm_test::PermTest {
 protected:
  void SetUp() override {
    // The base environment comes first, as making the servers needs the thread context.
    PermTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                FrameTableServersCreate();
                FrameStructureServersCreate();
              }),
              0u);
  }
  void TearDown() override {
    // Also runs after a test that destroyed the servers itself; with no state left the destroy
    // simply returns.
    EXPECT_EQ(RaisedBy([] { FrameTableServersDestroy(); }), 0u);
    PermTest::TearDown();
  }
  // A refused version gives null without a raise, so callers can test for null while an unexpected
  // raise still fails the test.
  static ASFuncTable Get(const char* name, ASUns32 version) {
    ASFuncTable t = nullptr;
    EXPECT_EQ(RaisedBy([&] { t = ASFuncTableGet(A(name), version); }), 0u) << name;
    return t;
  }
  static ASFuncTable Second(const char* name, ASUns32 version) {
    ASFuncTable t = nullptr;
    EXPECT_EQ(RaisedBy([&] { t = ASFuncTableGetCompanion(A(name), version); }), 0u) << name;
    return t;
  }
  // Valid only between create and destroy, since the context pointer is null outside that span.
  static FrameFunctionTables& State() { return *ASGetThreadContext()->frameTables; }
};

// CoreTool serves two separate ranges, which the cases probe at their edges: 0x70005 and
// 0x80070005 are the last ones served, 0x70006 and 0x7FFFFFFF lie in the gap. The 0xFFFFFFFF case
// shows why signedness matters: read as signed it would be -1, which is below 0x60000, and
// ExtPrint would wrongly serve it.
TEST_F(TablesTest, VersionRangesAreComparedUnsigned) {
  struct Case {
    const char* name;
    ASUns32 version;
    bool served;
  };
  const Case cases[] = {
      {"CoreTool", 0x80070005, true},
      {"CoreTool", 0x80070000, true},
      {"CoreTool", 0x80070006, false},
      {"CoreTool", 0x7FFFFFFF, false},
      {"CoreTool", 0x70005, true},
      {"CoreTool", 0x70006, false},
      {"PDModel", 0x80070005, false},
      {"PDModel", 0x70005, true},
      {"PDModel", 0x70006, false},
      {"ASExtra", 0x90000, true},
      {"ASExtra", 0x90001, false},
      {"ASExtra", 0, true},
      {"PDMetadata", 0x70000, true},
      {"PDMetadata", 0x70001, false},
      {"LarkColorHFT", 0x60000, true},
      {"LarkColorHFT", 0x60001, false},
      {"LarkColorPrivateHFT", 0x60000, true},
      {"LarkColorPrivateHFT", 0x60001, false},
      {"ExtPrint", 0x60000, true},
      {"ExtPrint", 0x60001, false},
      {"ExtPrint", 0xFFFFFFFF, false},
      {"PDSRead", 0x70000, true},
      {"PDSRead", 0x80070005, false},
      {"PDSWrite", 0x70000, true},
      {"PDSWrite", 0x70001, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.name, c.version) != nullptr, c.served)
        << c.name << " " << std::hex << c.version;
  }
}

TEST_F(TablesTest, RefusedVersionBuildsNothingAndLaterRequestsShareTheTable) {
  const auto kPDModel = static_cast<ASUns32>(FrameTable::kPDModel);
  const auto kASExtra = static_cast<ASUns32>(FrameTable::kASExtra);
  EXPECT_EQ(Get("PDModel", 0x80070005), nullptr);
  EXPECT_EQ(Get("ASExtra", 0x90001), nullptr);
  // The refusals above must not have built anything, so the slots are read directly; another Get
  // would itself build the table.
  EXPECT_EQ(State().tables[kPDModel], nullptr);
  EXPECT_EQ(State().companions[kPDModel], nullptr);
  EXPECT_EQ(State().tables[kASExtra], nullptr);

  ASFuncTable first = Get("ASExtra", 0x90000);
  ASSERT_NE(first, nullptr);
  // A different version within the served range gives the same table, as there is one slot for
  // each table and not one for each version.
  EXPECT_EQ(Get("ASExtra", 0x10000), first);
  ASFuncTable model = Get("PDModel", 0);
  ASFuncTable model2 = Second("PDModel", 0x70005);
  ASSERT_NE(model2, nullptr);
  EXPECT_NE(model, model2);
  // The second table is shared across versions in the same way and follows the same range as the
  // first.
  EXPECT_EQ(Second("PDModel", 1), model2);
  EXPECT_EQ(Second("PDModel", 0x70006), nullptr);
  EXPECT_EQ(Second("CoreTool", 0x80070005), Second("CoreTool", 0));
  EXPECT_NE(Second("PDSWrite", 0x70000), nullptr);
  EXPECT_EQ(Second("PDSRead", 0x70000), nullptr);  // one table only
}

// The version asked for is 0 throughout, while the one reported is fixed by the layout. ExtPrint
// reports 0xFFFFFFFF because it is made by count alone, with no version in a request header.
TEST_F(TablesTest, SizesVersionsAndSkippedSelectors) {
  struct Case {
    const char* name;
    ASUns32 count;
    ASUns32 version;
  };
  const Case cases[] = {{"PDModel", 534, 0x70005},     {"CoreTool", 342, 0x80070005},
                        {"ASExtra", 148, 0x90000},     {"PDMetadata", 11, 0x70000},
                        {"LarkColorHFT", 41, 0x60000}, {"LarkColorPrivateHFT", 1, 0x60000},
                        {"ExtPrint", 1, 0xFFFFFFFF},   {"PDSRead", 46, 0x70000},
                        {"PDSWrite", 48, 0x70000}};
  for (const Case& c : cases) {
    ASFuncTable t = Get(c.name, 0);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(CountOf(t), c.count) << c.name;
    EXPECT_EQ(ASFuncTableGetVersion(t), c.version) << c.name;
  }

  // Unset selectors keep the mechanism's entry: nothing was ever put over it.
  ASFuncTable tool = Get("CoreTool", 0);
  ASFuncTable model = Get("PDModel", 0);
  // The null from ASFuncTableGetReplacedProc tells a skipped selector from an unbuilt one. Both
  // hold the stub, but an unbuilt one was set and so has an earlier entry beneath it.
  for (ASUns32 s : {81u, 89u, 128u}) {
    EXPECT_EQ(ASFuncTableGetEntry(tool, s), Stub()) << s;
    EXPECT_EQ(ASFuncTableGetReplacedProc(tool, s, Stub()), nullptr) << s;
    EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void()>(tool, s); }), kASErrHFTNotProvided);
  }
  for (ASUns32 s : {277u, 278u, 279u, 289u}) {
    EXPECT_EQ(ASFuncTableGetEntry(model, s), Stub()) << s;
    EXPECT_EQ(ASFuncTableGetReplacedProc(model, s, Stub()), nullptr) << s;
  }
  // Set selectors went through a replacement, even those whose operation is not built yet.
  EXPECT_EQ(ASFuncTableGetReplacedProc(tool, 82, ASFuncTableGetEntry(tool, 82)), Stub());
  // The entry beneath is the stub the table was made with, whatever the operation now on top.
  EXPECT_EQ(ASFuncTableGetReplacedProc(model, 290, ASFuncTableGetEntry(model, 290)), Stub());
}

TEST_F(TablesTest, FlagsMakeOnlyTheNamedEntriesReplaceable) {
  for (const char* name : {"CoreTool", "PDModel"}) {
    for (bool second : {false, true}) {
      ASFuncTable t = second ? Second(name, 0) : Get(name, 0);
      const bool tool = std::strcmp(name, "CoreTool") == 0;
      std::vector<ASUns32> replaceable;
      // The whole table is scanned, so a flag set on a wrong selector shows up as well as a
      // missing one.
      for (ASUns32 s = 1; s <= CountOf(t); ++s) {
        // Skipped selectors are left out because Build never sets their flags, and this test is
        // about the flags the frame gives.
        const bool skipped =
            tool ? (s == 81 || s == 89 || s == 128) : ((s >= 277 && s <= 279) || s == 289);
        if (!skipped && ASFuncTableIsReplaceable(t, s)) replaceable.push_back(s);
      }
      // The scan runs upwards, so the expected selectors must be listed in rising order.
      const std::vector<ASUns32> expected =
          tool ? std::vector<ASUns32>{223} : std::vector<ASUns32>{70, 297, 345};
      EXPECT_EQ(replaceable, expected) << name << (second ? " second" : " first");
    }
  }
  // A flagged entry takes a client's replacement; an unflagged one refuses it.
  ASFuncTable tool = Get("CoreTool", 0);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableReplace(tool, 223, Stub(), 1); }), 0u);
  // 222 is the direct neighbour of 223, so this also catches flags that are off by one.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableReplace(tool, 222, Stub(), 1); }), kASErrHFTBadSelector);
}

// Compares the two editions entry by entry and collects where they differ. A new permission check
// has to be added to this list, and an empty list, as for PDSWrite, means that both tables hold
// the same entries throughout.
TEST_F(TablesTest, SecondTablesDifferOnlyAtPermissionCheckedSelectors) {
  struct Case {
    const char* name;
    std::vector<ASUns32> checked;
  };
  const Case cases[] = {
      {"PDModel", {1,   14,  85,  101, 105, 110, 111, 143, 145, 147, 153, 154, 155,
                   163, 164, 223, 231, 235, 311, 313, 322, 324, 370, 376, 493, 496}},
      {"CoreTool", {166, 170}},
      {"PDSWrite", {}},
  };
  for (const Case& c : cases) {
    ASFuncTable first = Get(c.name, 0);
    ASFuncTable second = Second(c.name, 0);
    std::vector<ASUns32> differing;
    // Unbuilt and skipped selectors hold the stub in both tables and so do not count as different.
    for (ASUns32 s = 1; s <= CountOf(first); ++s)
      if (ASFuncTableGetEntry(first, s) != ASFuncTableGetEntry(second, s)) differing.push_back(s);
    EXPECT_EQ(differing, c.checked) << c.name;
  }
  // The second table holds the operation itself where it is built.
  EXPECT_EQ(ASFuncTableGetEntry(Second("PDModel", 0), 143), ASFuncTableProcOf(&PDPageSetRotate));
  // Selector 1 is the lowest there is, so this also covers the start of the loop in Build.
  EXPECT_EQ(ASFuncTableGetEntry(Second("PDModel", 0), 1), ASFuncTableProcOf(&PDActionNew));
  EXPECT_EQ(ASFuncTableGetEntry(Second("PDModel", 0), 110),
            ASFuncTableProcOf(&PDDocSetNewSecurityData));
  // The one whose operation no interface describes keeps the mechanism's entry.
  EXPECT_EQ(ASFuncTableGetEntry(Second("PDModel", 0), 311), Stub());
}

template <class Fn>
ASFuncTableProc P(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

// Spot checks of the first tables, for entries whose selector is fixed. Several selectors may
// share one function: 50, 73 and 76 of CoreTool are all CosXMLParentLevel.
TEST_F(TablesTest, StatedSelectorsHoldTheirOperations) {
  struct Case {
    const char* name;
    ASUns32 selector;
    ASFuncTableProc proc;
  };
  const Case cases[] = {
      {"CoreTool", 274, P(&Notify_RegisterProcWithPriority)},
      {"CoreTool", 3, P(&ASHostEncodingToUCS2)},
      {"CoreTool", 4, P(&ASUCS2ToHostEncoding)},
      {"CoreTool", 10, P(&ASUCS2ToUpperBE)},
      {"CoreTool", 19, P(&ASCabSetThreadFlag)},
      {"CoreTool", 22, P(&CoreSetPrefDrawNumberA)},
      {"CoreTool", 29, P(&CoreSetPrefPageLabelFlag)},
      {"CoreTool", 31, P(&CoreSetReadAheadPref)},
      {"CoreTool", 32, P(&CorePrefDrawNumberA)},
      {"CoreTool", 40, P(&CorePrefFontFlag)},
      {"CoreTool", 41, P(&CoreGetReadAheadPref)},
      {"CoreTool", 47, P(&CosXMLWriterDepth)},
      {"CoreTool", 50, P(&CosXMLParentLevel)},
      {"CoreTool", 59, P(&ASUCS2BestCharSet)},
      {"CoreTool", 61, P(&CosXMLWriterAddWalkProc)},
      {"CoreTool", 73, P(&CosXMLParentLevel)},
      {"CoreTool", 76, P(&CosXMLParentLevel)},
      {"CoreTool", 80, P(&CosXMLReaderPopFrame)},
      {"CoreTool", 84, P(&ASCharSetIsUsable)},
      {"CoreTool", 86, P(&CoreGetDocPreferenceB)},
      {"CoreTool", 107, P(&ASCharSetToCodePage)},
      {"CoreTool", 117, P(&ASStmOpenOnBufferProc)},
      {"CoreTool", 119, P(&ASStmTell)},
      {"CoreTool", 123, P(&ASStmFlush)},
      {"CoreTool", 124, P(&CoreToolStreamStub)},
      {"CoreTool", 126, P(&CoreGetStartTime)},
      {"CoreTool", 127, P(&CorePrefDocFlag)},
      {"CoreTool", 133, P(&FlateEncodeFilterOpenDefault)},
      {"CoreTool", 135, P(&ASStmOpenCount)},
      {"CoreTool", 157, P(&CoreGetBinderGetProc)},
      {"CoreTool", 203, P(&FlateDecodeFilterOpenDefault)},
      {"PDModel", 116, P(&CoreHostToPDFDocBytes)},
      {"PDModel", 117, P(&CorePDFDocToHostBytes)},
      {"PDModel", 258, P(&PDFileSpecHandlerRegisterForFileSys)},
      {"PDModel", 260, P(&CoreIsMonitorProfile)},
      {"PDModel", 261, P(&CorePrefAlwaysOn)},
      {"PDModel", 528, P(&PDDocApplyPageWatermark)},
      {"PDModel", 529, P(&PDDocApplyTextWatermark)},
      {"CoreTool", 303, P(&PDDocApplyTextWatermarkEx)},
      {"PDModel", 268, P(&PDFileSpecHandlerRegister)},
      {"PDModel", 303, P(&CorePDFTextToHostBytes)},
      {"PDModel", 304, P(&CoreHostToPDFText)},
      {"PDModel", 305, P(&CoreIsLeadByte)},
      {"PDModel", 306, P(&CoreGetHostEncoding)},
      {"PDModel", 361, P(&PDDocPermRequest)},
      {"PDModel", 70, P(&PDDocSaveDefault)},
      {"PDModel", 297, P(&PDDocSaveWithParamsDefault)},
      {"ASExtra", 1, P(&ASScriptToWinCharSet)},
      {"ASExtra", 2, P(&ASWinCharSetToScript)},
      {"ASExtra", 87, P(&ASCab_WriteText)},
      {"ASExtra", 131, P(&ASTextEval)},
      {"ASExtra", 148, P(&ASPasswordToBytes)},
      {"LarkColorHFT", 1, P(LarkColorHFTEntry(1))},
      {"LarkColorHFT", 41, P(LarkColorHFTEntry(41))},
      {"LarkColorPrivateHFT", 1, P(LarkColorPrivateHFTEntry(1))},
      {"ExtPrint", 1, P(&ExtPrintAppend)},
  };
  for (const Case& c : cases) {
    ASFuncTable t = Get(c.name, 0);
    ASSERT_NE(t, nullptr);
    // Some expected values come from lookup functions, such as LarkColorHFTEntry(41), and could be
    // null. Without this line a missing operation would only show as an odd mismatch below.
    EXPECT_NE(c.proc, nullptr) << c.name << " " << c.selector;
    EXPECT_EQ(ASFuncTableGetEntry(t, c.selector), c.proc) << c.name << " " << c.selector;
  }
  // The second-table lookup beside "Core"'s first-table one.
  using Lookup = ASFuncTable(ASAtom, ASUns32);
  // Selector 216 lets a client fetch a second table using only CoreTool. The call after it must
  // give the same pointer as the direct lookup.
  EXPECT_EQ(ASFuncTableGetEntry(Get("CoreTool", 0), 216), P(&ASFuncTableGetCompanion));
  EXPECT_EQ(ASFuncTableCall<Lookup>(Get("CoreTool", 0), 216, A("PDModel"), 0),
            Second("PDModel", 0));
  EXPECT_NE(Second("PDModel", 0), Get("PDModel", 0));
  // Reached through the table, the stream stub answers its fixed code.
  EXPECT_EQ(ASFuncTableCall<ASUns32()>(Get("CoreTool", 0), 124), 0x80070005u);
  // The permission and trust entries that have no stated place sit where the frame puts them.
  ASInt32 count = 0;
  const PDPermTableTriple* triples = PDPermTableTriples(&count);
  for (ASInt32 i = 0; i < count; ++i) {
    const ASUns32 selector = FramePermTripleSelector(triples[i].index);
    // A result of 0 means that the triple has no place in the table, as selectors start at 1. The
    // assertion stops the test before 0 is used as an index, where the header lies.
    ASSERT_NE(selector, 0u) << i;
    EXPECT_EQ(ASFuncTableGetEntry(Get("PDModel", 0), selector), triples[i].proc) << selector;
  }
}

// These six follow one another without a gap up to 400, directly below the block that starts at
// 401. Both tables must hold them unchanged, so none of them is checked.
TEST_F(TablesTest, ActionCopyingSitsBelowTheOptionalContentBlock) {
  const std::pair<ASUns32, ASFuncTableProc> cases[] = {
      {395, P(&PDRegisterActionHandler)}, {396, P(&PDActionCanCopy)},
      {397, P(&PDActionCopy)},            {398, P(&PDActionCanPaste)},
      {399, P(&PDActionPaste)},           {400, P(&PDActionDestroyClipboardData)}};
  for (ASFuncTable t : {Get("PDModel", 0), Second("PDModel", 0)})
    for (const auto& [selector, proc] : cases)
      EXPECT_EQ(ASFuncTableGetEntry(t, selector), proc) << selector;
}

// The optional-content block, 401-488 and 518-523; 395-400 below it copy actions.
bool InOCBlock(ASUns32 s) { return (s >= 401 && s <= 488) || (s >= 518 && s <= 523); }

TEST_F(TablesTest, OptionalContentBlockHoldsItsOperationsAndKeepsItsGaps) {
  struct Case {
    ASUns32 selector;
    ASFuncTableProc proc;
  };
  const Case cases[] = {
      {401, P(&PDOCContextNew)},
      {405, P(&PDOCContextRelease)},
      {410, P(&PDOCContextSetDrawMode)},
      {428, P(&PDOCContextIsDrawing)},
      {432, P(&PDAnnotIsOCVisible)},
      {438, P(&PDOCContextNewWithAutoState)},
      {439, P(&PDOCGCreate)},
      {459, P(&PDOCMDCreateEx)},
      {467, P(&PDAnnotRemoveOC)},
      {487, P(&PDOCConfigGetRadioButtonGroups)},
      {488, P(&PDDocHasOC)},
      {518, P(&PDDocGetNumOCGs)},
      {521, P(&PDPageEnumOCGs)},
  };
  for (ASFuncTable t : {Get("PDModel", 0), Second("PDModel", 0)}) {
    for (const Case& c : cases) EXPECT_EQ(ASFuncTableGetEntry(t, c.selector), c.proc) << c.selector;
    // No other module's entry shadows the block, and nothing of the block leaks out of it.
    ASUns32 built = 0;
    for (ASUns32 s = 1; s <= CountOf(t); ++s) {
      // The optional-content module is asked for each selector of the table, inside and outside
      // the block, so a stray answer is found in either place.
      const ASFuncTableProc own = PDOCPDModelEntry(s);
      if (!InOCBlock(s)) {
        EXPECT_EQ(own, nullptr) << s;
        continue;
      }
      if (own) ++built;
      // The block ends with the editing layer's flattening of optional content.
      const ASFuncTableProc flatten = s == 522   ? P(&PDPageFlattenOC)
                                      : s == 523 ? P(&PDDocFlattenOC)
                                                 : Stub();
      // What the module offers must be what the table holds. If another module were asked first
      // and answered for the same selector, the two would differ here.
      EXPECT_EQ(ASFuncTableGetEntry(t, s), own ? own : flatten) << s;
    }
    // Of the 94 selectors in the block, 522 and 523 come from the editing layer, which leaves 92
    // for this module. Adding or dropping an entry changes the number.
    EXPECT_EQ(built, 92u);
    // The neighbour above is a gap like any other: the mechanism's entry, put there by a
    // replacement, raising when called.
    for (ASUns32 s : {489u}) {
      EXPECT_EQ(ASFuncTableGetEntry(t, s), Stub()) << s;
      // A stub beneath the stub shows that 489 was set by Build; a skipped selector would give
      // null here.
      EXPECT_EQ(ASFuncTableGetReplacedProc(t, s, Stub()), Stub()) << s;
      EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void()>(t, s); }), kASErrHFTNotProvided) << s;
    }
  }
}

// Comparing pointers does not show that an entry can be called. Here a group and an entry over it
// are made and read back purely by selector, each with the signature spelled out at the call,
// since the table itself carries no types.
TEST_F(TablesTest, OptionalContentEntriesWorkWhenCalledThroughTheTable) {
  ASFuncTable t = Get("PDModel", 0);
  PDDoc doc = NewDoc();
  ASSERT_NE(doc, nullptr);
  PDOCG group = nullptr;
  PDOCMD entry = nullptr;
  ASText name = ASTextFromPDFText("Layer", 5);
  ASSERT_EQ(RaisedBy([&] {
              group = ASFuncTableCall<PDOCG(PDDoc, ASText)>(t, 439, doc, name);
              // The group list ends with a null pointer; no count is passed with it.
              PDOCG groups[] = {group, nullptr};
              entry = ASFuncTableCall<PDOCMD(PDOCG*, PDDoc, ASInt32, CosObj)>(t, 459, groups, doc,
                                                                              2, CosNewNull());
            }),
            0u);
  // The text still belongs to the test after the group is made, so it is freed here, before the
  // assertions that could leave early.
  ASTextDestroy(name);
  ASSERT_NE(group, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(ASFuncTableCall<ASBool(PDDoc)>(t, 488, doc));
  EXPECT_EQ(ASFuncTableCall<ASInt32(PDDoc)>(t, 518, doc), 1);
  // Gives back the 2 that was passed as the third argument when the entry was made through
  // selector 459.
  EXPECT_EQ(ASFuncTableCall<ASInt32(PDOCMD)>(t, 463, entry), 2);
  // One entry answers for a group and for an OC entry alike.
  using GetCosObj = CosObj(LarkStdBase*);
  using GetDoc = PDDoc(LarkStdBase*);
  EXPECT_TRUE(CosObjEqual(ASFuncTableCall<GetCosObj>(t, 443, group), PDOCGetCosObj(group)));
  EXPECT_TRUE(CosObjEqual(ASFuncTableCall<GetCosObj>(t, 443, entry), PDOCGetCosObj(entry)));
  // Without this, the two checks above would also pass if selector 443 gave the same object for
  // both kinds.
  EXPECT_FALSE(CosObjEqual(PDOCGetCosObj(group), PDOCGetCosObj(entry)));
  EXPECT_EQ(ASFuncTableCall<GetDoc>(t, 444, group), doc);
  EXPECT_EQ(ASFuncTableCall<GetDoc>(t, 444, entry), doc);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<GetDoc>(t, 444, nullptr); }), kASErrBadParm);
  // A context made through the table sees the group on and goes back through it.
  PDOCContext context = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              context = ASFuncTableCall<PDOCContext(ASInt32, PDOCContext, PDOCConfig, PDDoc)>(
                  t, 401, 1, nullptr, nullptr, doc);
            }),
            0u);
  EXPECT_FALSE(ASFuncTableCall<ASBool(PDOCMD, PDOCContext)>(t, 430, entry, context));
  // The context was made by this test, so it is released here, through the same table that made
  // it.
  ASFuncTableCall<void(PDOCContext)>(t, 405, context);
}

// The replacement is a plain function pointer and cannot capture, so it reports through these
// globals. The test resets gSaved itself before its second part.
PDDoc gSaved = nullptr;
ASUns16 gSavedFlags = 0;
void RecordingSave(PDDoc doc, PDDocSaveParamsRec* params) {
  gSaved = doc;
  gSavedFlags = params->flags;
}

TEST_F(TablesTest, SavesCallWhatTheirReplaceableEntriesHold) {
  ASFuncTable model = Get("PDModel", 0);
  // Entry 297 is one of the flagged ones, so this replacement is accepted although it comes with
  // the client's argument of 1.
  ASSERT_EQ(RaisedBy([&] { ASFuncTableReplace(model, 297, P(&RecordingSave), 1); }), 0u);
  PDDoc doc = NewDoc();
  // PDDocSave goes through entry 70 (the built-in body) to entry 297, which a client holds now.
  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, nullptr, nullptr, nullptr, nullptr); }), 0u);
  EXPECT_EQ(gSaved, doc);
  EXPECT_EQ(gSavedFlags, static_cast<ASUns16>(kPDSaveFull));
  // The record check still runs before the replacement is called.
  gSaved = nullptr;
  // A record that claims a size of 8 is refused before entry 297 is reached. gSaved was set to
  // null just above, so it would change if the replacement had still been called.
  PDDocSaveParamsRec small{};
  small.size = 8;
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &small); }), 0x40000003u);
  EXPECT_EQ(gSaved, nullptr);
}

void Wrapped() {}
// Ignores the procedure it is given and returns one fixed function, so an entry that was wrapped
// can be told at once.
ASFuncTableProc WrapEverything(const ASExtensionTypeProcs*, void*, ASFuncTableProc) {
  return ASFuncTableProcOf(&Wrapped);
}

// Wrapping happens while a table is built, so the type must be swapped before the first request
// for each table. The three requests cover both kinds of construction and a second table.
TEST_F(TablesTest, EveryEntryGoesThroughTheHostExtensionsWrap) {
  ASExtension host = ASGetHostExtension();
  ASSERT_NE(host, nullptr);
  // Copied from the real type, so that the other callbacks go on working while the host uses the
  // changed one.
  ASExtensionTypeProcs wrapping = *host->type;
  wrapping.wrapProc = &WrapEverything;
  const ASExtensionTypeProcs* saved = host->type;
  host->type = &wrapping;
  ASFuncTable read = Get("PDSRead", 0);
  ASFuncTable tool = Second("CoreTool", 0);
  ASFuncTable print = Get("ExtPrint", 0);
  // Put back before any check, because wrapping is a local and the host must not keep a pointer to
  // it after the test. The tables built meanwhile keep their wrapped entries.
  host->type = saved;
  for (ASUns32 s = 1; s <= 46; ++s) EXPECT_EQ(ASFuncTableGetEntry(read, s), P(&Wrapped)) << s;
  for (ASUns32 s = 1; s <= 342; ++s) {
    const bool skipped = s == 81 || s == 89 || s == 128;
    // Skipped selectors are never set, so they must not be wrapped; an equality of two conditions
    // checks both directions in one line.
    EXPECT_EQ(ASFuncTableGetEntry(tool, s) == P(&Wrapped), !skipped) << s;
  }
  EXPECT_EQ(ASFuncTableGetEntry(print, 1), P(&Wrapped));
}

TEST_F(TablesTest, ExtPrintIsSetThroughTheCheckedReplacement) {
  ASFuncTable t = Get("ExtPrint", 0x60000);
  ASSERT_NE(t, nullptr);
  // Outside the one-entry table the checked replacement refuses.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableReplace(t, 2, Stub(), 0); }), kASErrHFTBadSelector);
  // Only the growth is compared, as the list may already hold entries from elsewhere.
  const size_t before = ExtPrintCount();
  ASFuncTableCall<void(ExtPrintProc, void*)>(
      t, 1, [](void*) {}, nullptr);
  EXPECT_EQ(ExtPrintCount(), before + 1);
}

TEST_F(TablesTest, DestroyTakesEveryServerAndItsTables) {
  ASSERT_NE(Get("PDModel", 0), nullptr);
  // One first and one second table are built beforehand, so that the destroy has tables of both
  // kinds to take down.
  ASSERT_NE(Second("CoreTool", 0), nullptr);
  ASSERT_EQ(RaisedBy([] { FrameTableServersDestroy(); }), 0u);
  EXPECT_EQ(ASGetThreadContext()->frameTables, nullptr);
  for (ASUns32 i = 0; i < kFrameTableCount; ++i) {
    const char* name = FrameTableLayoutOf(static_cast<FrameTable>(i)).name;
    // With its server gone a name is simply unknown: the lookup gives null and does not raise.
    EXPECT_EQ(Get(name, 0), nullptr) << name;
  }
  // A second start serves fresh tables.
  ASSERT_EQ(RaisedBy([] { FrameTableServersCreate(); }), 0u);
  EXPECT_NE(Get("CoreTool", 0x80070005), nullptr);
}

// ---- Permission-checked entries over a document with one page ----------------------------------

class PermEntriesTest : public TablesTest {
 protected:
  // Builds the smallest document the page calls can work on: a catalog, a page tree and one page.
  // The security handler is attached last, so the page is already acquired before any answer of
  // the fake can matter.
  void SetUp() override {
    TablesTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                CosDoc cos = CosDocNew(0);
                CosObj root = CosNewDict(cos, 1);
                CosObj pages = CosNewDict(cos, 1);
                CosObj page = CosNewDict(cos, 1);
                CosObj kids = CosNewArray(cos, 0, 1);
                CosObj box = CosNewArray(cos, 0, 4);
                // Gives the box 0 0 600 600: the first two numbers are 0, the last two 600.
                for (ASInt32 i = 0; i < 4; ++i)
                  CosArrayPut(box, i, CosNewInteger(cos, 0, i < 2 ? 0 : 600));
                CosDictPut(page, A("Type"), CosNewName(cos, 0, A("Page")));
                CosDictPut(page, A("Parent"), pages);
                CosDictPut(page, A("MediaBox"), box);
                CosArrayPut(kids, 0, page);
                CosDictPut(pages, A("Type"), CosNewName(cos, 0, A("Pages")));
                CosDictPut(pages, A("Kids"), kids);
                CosDictPut(pages, A("Count"), CosNewInteger(cos, 0, 1));
                CosDictPut(root, A("Type"), CosNewName(cos, 0, A("Catalog")));
                CosDictPut(root, A("Pages"), pages);
                CosDocSetRoot(cos, root);
                doc_ = PDDocNewFromCosDoc(cos);
                docs_.push_back(doc_);
                // What opening a file would have read.
                doc_->root = root;
                // Set by hand because this document was never opened from a file; the page is
                // acquired through this tree right after.
                doc_->pageTreeRoot = pages;
                page_ = PDDocAcquirePage(doc_, 0);
              }),
              0u);
    Secure(doc_, &fake_);
  }
  void TearDown() override {
    // Null when the setup failed before the page was acquired. The release comes before the base
    // teardown, while the document is still there.
    if (page_) {
      EXPECT_EQ(RaisedBy([&] { PDPageRelease(page_); }), 0u);
    }
    TablesTest::TearDown();
  }
  // Forgets the refusals, including those the document's cache kept.
  void Grant() {
    // Clearing the answers is not enough: a refusal already cached for the document would go on
    // being given until the cache is reset.
    fake_.answers.clear();
    ASSERT_EQ(RaisedBy([&] { PermCacheReset(doc_, 1); }), 0u);
  }
  perm_test::FakeSecurity fake_;
  PDDoc doc_ = nullptr;
  PDPage page_ = nullptr;
};

TEST_F(PermEntriesTest, RaiseStyleRefusesWhereTheSecondTablePerforms) {
  using SetRotate = void(PDPage, ASInt16);
  // Answers are keyed by object and operation, so only this one request is refused.
  fake_.answers[{kPermObjPage, 13}] = kPermDenied;
  ASFuncTable first = Get("PDModel", 0);
  ASFuncTable second = Second("PDModel", 0);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<SetRotate>(first, 143, page_, ASInt16{90}); }),
            kPDErrOpNotPermitted);
  // The raise alone would not show that nothing was done; the unchanged rotation does.
  EXPECT_EQ(PDPageGetRotate(page_), 0);
  // Confirms that the first table asked for exactly this permission and was not refused for some
  // other reason.
  EXPECT_EQ(fake_.asked.back(), std::make_pair(ASInt32{kPermObjPage}, ASInt32{13}));
  // The refusal is still in force here: the second table performs the call because it never asks.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<SetRotate>(second, 143, page_, ASInt16{90}); }), 0u);
  EXPECT_EQ(PDPageGetRotate(page_), 90);
  // Once granted, the first table performs it too.
  Grant();
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<SetRotate>(first, 143, page_, ASInt16{180}); }), 0u);
  EXPECT_EQ(PDPageGetRotate(page_), 180);
}

TEST_F(PermEntriesTest, RaiseStyleAsksBeforeReachingAnUnbuiltOperation) {
  using DocOp = ASInt32(PDDoc);
  ASFuncTable first = Get("PDModel", 0);
  fake_.answers[{kPermObjDocument, kPermOpExport}] = kPermDenied;
  // Nothing stands behind selector 311, so two different codes show the order. The refusal comes
  // first, and only after the grant does the call reach the stub and its own error.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<DocOp>(first, 311, doc_); }), kPDErrOpNotPermitted);
  Grant();
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<DocOp>(first, 311, doc_); }), kASErrHFTNotProvided);
}

TEST_F(PermEntriesTest, RaiseStyleReachesTheDocumentOperationsOnceGranted) {
  using CreatePage = PDPage(PDDoc, ASInt32, ASFixedRect);
  using SetInfo = ASUns8(PDDoc, const char*, const char*, ASInt32);
  ASFuncTable first = Get("PDModel", 0);
  fake_.answers[{kPermObjPage, kPermOpCreate}] = kPermDenied;
  fake_.answers[{kPermObjDocument, kPermOpModify}] = kPermDenied;
  // In 16.16 fixed point 0x2000000 is 512, so this is a square page of 512 units.
  const ASFixedRect box{0, 0x2000000, 0x2000000, 0};
  PDPage made = nullptr;
  EXPECT_EQ(RaisedBy([&] { made = ASFuncTableCall<CreatePage>(first, 85, doc_, 0, box); }),
            kPDErrOpNotPermitted);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<SetInfo>(first, 105, doc_, "Title", "Tables", 6); }),
            kPDErrOpNotPermitted);
  // The refused create must not have added a page.
  EXPECT_EQ(PDDocGetNumPages(doc_), 1);
  Grant();
  ASSERT_EQ(RaisedBy([&] { made = ASFuncTableCall<CreatePage>(first, 85, doc_, 0, box); }), 0u);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(PDDocGetNumPages(doc_), 2);
  // Page numbers start at 0 and the new page goes after the one named: created after page 0, it
  // becomes page 1.
  EXPECT_EQ(PDPageGetNumber(made), 1);
  EXPECT_EQ(RaisedBy([&] { PDPageRelease(made); }), 0u);
}

// Covers the entries that report a refusal through their result and not by a raise. What comes
// back depends on the operation's type: the integer one answers kPermDenied, the one that returns
// a pointer answers null.
TEST_F(PermEntriesTest, ReturnStyleAnswersTheRefusalWithoutCalling) {
  using PageOp = ASInt32(PDPage, const PDResourceMonitorRec*, void*);
  using ContextNewOp =
      PDTextItemContext(PDDoc, PDWordFinder, ASUns32, const PDTextItemPair*, ASUns16);
  ASFuncTable model = Get("PDModel", 0);
  ASFuncTable tool = Get("CoreTool", 0);
  fake_.answers[{kPermObjDocument, kPermOpExport}] = kPermDenied;
  ASInt32 answer = 0;
  // A call of the operation would raise; the refusal comes back instead.
  EXPECT_EQ(
      RaisedBy([&] { answer = ASFuncTableCall<PageOp>(model, 163, page_, nullptr, nullptr); }), 0u);
  EXPECT_EQ(answer, kPermDenied);
  // Starts as a non-null pointer that is never followed, so the null found below must have come
  // from the call.
  PDTextItemContext context = reinterpret_cast<PDTextItemContext>(&answer);
  EXPECT_EQ(RaisedBy([&] {
              context = ASFuncTableCall<ContextNewOp>(tool, 166, doc_, nullptr, 0, nullptr, 0);
            }),
            0u);
  EXPECT_EQ(context, nullptr);
}

TEST_F(PermEntriesTest, CosObjectWithoutDocumentIsCheckedWithNoneAndGranted) {
  using Put = void(PDNameTree, CosObj, CosObj);
  using Remove = void(PDNameTree, const char*, ASInt32);
  ASFuncTable model = Get("PDModel", 0);
  const CosDoc cos = PDDocGetCosDoc(doc_);
  const CosObj key = CosNewString(cos, 0, "k", 1);
  const CosObj value = CosNewInteger(cos, 0, 7);
  // Everything this document could be asked is refused, yet a direct scalar names no document:
  // the name tree put is reached and refuses a root that is not a dictionary itself.
  fake_.answers[{kPermObjDocument, kPermOpModify}] = kPermDenied;
  const CosObj scalar = CosNewInteger(cos, 0, 7);
  // Setting up the document may already have asked questions. The list is emptied so that only the
  // next call can fill it.
  fake_.asked.clear();
  // The code tells who refused: kASErrBadParm comes from the operation itself, while a denied
  // permission would give kPDErrOpNotPermitted.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<Put>(model, 322, scalar, key, value); }),
            kASErrBadParm);
  EXPECT_TRUE(fake_.asked.empty());
  // An indirect tree finds its document, which refuses; once granted, both entries do their work.
  PDNameTree tree = PDNameTreeNew(doc_);
  // The key and value are the same as in the call before; only the tree differs, and with it
  // whether a document can be found to ask.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<Put>(model, 322, tree, key, value); }),
            kPDErrOpNotPermitted);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<Remove>(model, 324, tree, "k", 1); }),
            kPDErrOpNotPermitted);
  Grant();
  CosObj found = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { ASFuncTableCall<Put>(model, 322, tree, key, value); }), 0u);
  // Read back directly and not through the table, so the check does not rest on another entry.
  EXPECT_TRUE(PDNameTreeGet(tree, "k", 1, &found));
  EXPECT_EQ(CosIntegerValue(found), 7);
  ASSERT_EQ(RaisedBy([&] { ASFuncTableCall<Remove>(model, 324, tree, "k", 1); }), 0u);
  // Shows that the remove did its work; a return without a raise would not be enough.
  EXPECT_FALSE(PDNameTreeGet(tree, "k", 1, &found));
}

}  // namespace
