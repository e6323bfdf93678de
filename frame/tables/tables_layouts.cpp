// What each published table holds: its size, version range, and the operation at each selector.
// Operations come from the modules that own them; selectors whose operation is not built yet keep
// the unimplemented entry.
#include <initializer_list>
#include <iterator>

#include "actions/pd_action_handlers.h"
#include "annotations/pd_annot_objects.h"
#include "cos/cos_xml.h"
#include "document/pd_action.h"
#include "document/pd_bookmark.h"
#include "document/pd_catalog.h"
#include "document/pd_doc_save.h"
#include "document/pd_doc_walk.h"
#include "document/pd_embedded_file.h"
#include "document/pd_inks.h"
#include "document/pd_metadata.h"
#include "document/pd_page.h"
#include "document/pd_page_delete.h"
#include "document/pd_page_resources.h"
#include "document/pd_page_utils.h"
#include "document/pd_perm.h"
#include "document/pd_thread.h"
#include "document/pd_thumb.h"
#include "editing/pde_artwork_entries.h"
#include "editing/pde_oc_content.h"
#include "fonts/model/pd_doc_walk_fonts.h"
#include "fonts/model/pd_font.h"
#include "frame/colour/colour_table.h"
#include "frame/core/core_globals.h"
#include "frame/password/as_password.h"
#include "frame/tables/frame_tables.h"
#include "frame/tables/frame_tables_private.h"
#include "images/model/pd_content_item.h"
#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/enum/pd_content_enum.h"
#include "imaging/ie_function_entries.h"
#include "imaging/ip_struct_placement.h"
#include "imaging/per_page_cache.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/structure/pds_structure.h"
#include "support/cabinets/as_cabinet.h"
#include "support/filespec/pd_filespec_handlers.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_stm_count.h"
#include "support/streams/as_stm_proc.h"
#include "support/streams/as_stm_scan.h"
#include "support/text/as_text.h"
#include "support/texteval/as_texteval.h"
#include "text-extraction/pd_word_finder.h"

namespace {

// Rows must stand in the order of the FrameTable enumerators, because FrameTableLayoutOf indexes
// this array with the enumerator's value. The count is also the highest valid selector, since
// selectors start at 1. "CoreTool" is made with version 0x80070005, above its own highest of
// 0x70005, so FrameTableServes needs the extra range below to accept a request for that very
// version.
constexpr FrameTableLayout kLayouts[kFrameTableCount] = {
    {"PDModel", 534, 0x70005, 0x70005, true},
    {"CoreTool", 342, 0x80070005, 0x70005, true},
    {"ASExtra", 148, 0x90000, 0x90000, false},
    {"PDMetadata", 11, 0x70000, 0x70000, false},
    {"LarkColorHFT", kLarkColorHFTCount, kLarkColorHFTVersion, 0x60000, false},
    {"LarkColorPrivateHFT", kLarkColorPrivateHFTCount, kLarkColorPrivateHFTVersion, 0x60000, false},
    {"ExtPrint", 1, 0xFFFFFFFF, 0x60000, false},
    {"PDSRead", 46, 0x70000, 0x70000, false},
    {"PDSWrite", 48, 0x70000, 0x70000, true},
};

// "CoreTool" alone also serves this range of versions with the top bit set.
constexpr ASUns32 kCoreToolHighFirst = 0x80070000;
// Both ends are included, so the range covers six versions. The last one equals the version in the
// "CoreTool" row of kLayouts; raising that version without this bound would make the server refuse
// its own table's version.
constexpr ASUns32 kCoreToolHighLast = 0x80070005;

using Entry = FrameEntry;

// Fn is deduced from the address given, so an overloaded function can't be passed without a cast
// that picks one. The signature is lost in FrameEntryOf's reinterpret_cast: nothing checks that a
// caller of the selector uses the right parameters. That cast can't be evaluated at compile time
// either, so lists built from E can be const but not constexpr.
template <class Fn>
constexpr Entry E(ASUns32 selector, Fn* fn) {
  return FrameEntryOf(selector, fn);
}

// Gives selector 121 a function of this file whose address can be taken, with a plain int result
// and the stream as its only argument.
int StmGetc(ASStm stm) { return ASStmGetc(stm); }

// Operations whose selectors the frame places itself (the owning modules publish no list).
// Selector 59 goes to the text layer's best character set, so the XML walker's scalar visitor
// has no entry.
const Entry kCoreToolEntries[] = {
    E(13, &ASDCTConvertToTempStm),
    E(22, &CoreSetPrefDrawNumberA),
    E(23, &CoreSetPrefDrawNumberB),
    E(24, &CoreSetPrefImageFlag),
    E(25, &CoreSetPrefMonitorFlag),
    E(26, &CoreSetPrefDrawFlagB),
    E(27, &CoreSetPrefAnnotFlag),
    E(28, &CoreSetPrefFlagC),
    E(29, &CoreSetPrefPageLabelFlag),
    E(31, &CoreSetReadAheadPref),
    E(32, &CorePrefDrawNumberA),
    E(33, &CorePrefDrawNumberB),
    E(34, &CorePrefImageFlag),
    E(35, &CorePrefMonitorFlag),
    E(36, &CorePrefFlagC),
    E(37, &CorePrefDrawFlagB),
    E(38, &CorePrefAnnotFlag),
    E(39, &CorePrefPageLabelFlag),
    E(40, &CorePrefFontFlag),
    E(41, &CoreGetReadAheadPref),
    E(47, &CosXMLWriterDepth),
    E(48, &CosXMLWriterKeyAt),
    E(49, &CosXMLWriterObjAt),
    E(50, &CosXMLParentLevel),
    E(51, &CosXMLWriterWalk),
    E(52, &CosXMLWriteDocument),
    E(53, &CosXMLWriterNew),
    E(54, &CosXMLWriterDestroy),
    E(55, &CosXMLWriterSetOutput),
    E(56, &CosXMLWriterAddBeginProc),
    E(57, &CosXMLWriterAddEndProc),
    E(58, &CosXMLWriterAddDataProc),
    E(61, &CosXMLWriterAddWalkProc),
    E(62, &CosXMLWriterAddDestroyProc),
    E(63, &CosXMLReaderNew),
    E(64, &CosXMLReaderDestroy),
    E(65, &CosXMLReaderReadObject),
    E(66, &CosXMLReaderReadDocument),
    E(67, &CosXMLReaderAddStartProc),
    E(68, &CosXMLReaderAddTextProc),
    E(69, &CosXMLReaderAddObjectProc),
    E(70, &CosXMLReaderAddDocumentProc),
    E(71, &CosXMLReaderAddDestroyProc),
    E(72, &CosXMLReaderElementDepth),
    E(73, &CosXMLParentLevel),
    E(74, &CosXMLReaderElementAt),
    E(75, &CosXMLReaderFrameDepth),
    E(76, &CosXMLParentLevel),
    E(77, &CosXMLReaderFrameKeyAt),
    E(78, &CosXMLReaderFrameObjAt),
    E(79, &CosXMLReaderPushFrame),
    E(80, &CosXMLReaderPopFrame),
    E(86, &CoreGetDocPreferenceB),
    E(98, &ASDCTEncodeOpenWithParams),
    E(99, &ASDCTDecodeOpenWithParams),
    E(117, &ASStmOpenOnBufferProc),
    E(118, &ASStmFPrintf),
    E(119, &ASStmTell),
    E(120, &ASStmSeek),
    E(121, &StmGetc),
    E(122, &ASStmUnGetc),
    E(123, &ASStmFlush),
    E(124, &CoreToolStreamStub),
    E(126, &CoreGetStartTime),
    E(127, &CorePrefDocFlag),
    E(132, &ASCII85DecodeFilterOpenDefault),
    E(133, &FlateEncodeFilterOpenDefault),
    E(134, &LZWEncodeFilterOpenDefault),
    E(135, &ASStmOpenCount),
    E(157, &CoreGetBinderGetProc),
    E(203, &FlateDecodeFilterOpenDefault),
    // The companion (second) table of a server, as entry 10 of "Core" gives the first.
    E(216, &ASFuncTableGetCompanion),
    E(217, &PDDocSetSearchIndexPath),
    E(218, &PDDocGetSearchIndexPath),
    E(274, &Notify_RegisterProcWithPriority),
    // Making optional content visible: for a list of OC entries, and for a node of a page's
    // visibility cache (the word finder's and text markup's way to show found text).
    E(338, &PDOCMDsMakeContentVisible),
    E(339, &PDPageMakeVisCacheNodeVisible),
    // Drawing a page into caller memory or a window, and placing annotations in the logical
    // structure by the nearest structure element: published without stated selectors, they take
    // a free block.
    E(149, &PDPageDrawToMemory),
    E(150, &PDPageDrawToWindow),
    E(151, &PDPageDrawToWindowWithFlags),
    E(152, &PDPageDrawToWindowWithParams),
    E(153, &PDPageFindNearestStructElement),
    E(154, &PDPageEnumAnnotStructPlacements),
};

// PDModelOperation searches this list before it asks any module, so a row here hides a module's
// operation at the same selector. Two selectors may share one operation, as 4 and 192 do. Selector
// 1 has no row because FrameTableEntry resolves permission-checked selectors before it comes to
// these lists; a row added here for such a selector would never be used.
const Entry kPDModelEntries[] = {
    E(2, &PDActionNewFromDest),
    E(3, &PDActionNewFromFileSpec),
    E(4, &PDActionDestroy),
    E(5, &PDActionIsValid),
    E(6, &PDActionGetSubtype),
    E(8, &PDActionGetDest),
    E(9, &PDActionFromCosObj),
    E(10, &PDActionGetCosObj),
    E(11, &PDActionGetFileSpec),
    E(38, &PDBookmarkAddNewSibling),
    E(39, &PDBookmarkAddNewChild),
    E(40, &PDBookmarkAddSubtree),
    E(41, &PDBookmarkDestroy),
    E(42, &PDBookmarkFindByTitle),
    E(43, &PDBookmarkGetCount),
    E(44, &PDBookmarkAddPrev),
    E(45, &PDBookmarkAddNext),
    E(46, &PDBookmarkAddChild),
    E(47, &PDBookmarkUnlink),
    E(48, &PDBookmarkIsValid),
    E(49, &PDBookmarkGetParent),
    E(50, &PDBookmarkGetFirstChild),
    E(51, &PDBookmarkGetLastChild),
    E(52, &PDBookmarkGetNext),
    E(53, &PDBookmarkGetPrev),
    E(54, &PDBookmarkGetIndent),
    E(55, &PDBookmarkGetTitle),
    E(56, &PDBookmarkSetTitle),
    E(57, &PDBookmarkHasChildren),
    E(58, &PDBookmarkIsOpen),
    E(59, &PDBookmarkSetOpen),
    E(60, &PDBookmarkGetAction),
    E(61, &PDBookmarkSetAction),
    E(63, &PDBookmarkFromCosObj),
    E(64, &PDBookmarkGetCosObj),
    E(82, &PDDocGetBookmarkRoot),
    E(95, &PDDocEnumFontsInRange),
    E(192, &PDActionDestroy),
    E(116, &CoreHostToPDFDocBytes),
    E(117, &CorePDFDocToHostBytes),
    E(258, &PDFileSpecHandlerRegisterForFileSys),
    E(260, &CoreIsMonitorProfile),
    E(261, &CorePrefAlwaysOn),
    E(268, &PDFileSpecHandlerRegister),
    E(303, &CorePDFTextToHostBytes),
    E(304, &CoreHostToPDFText),
    E(305, &CoreIsLeadByte),
    E(306, &CoreGetHostEncoding),
    E(365, &PDBookmarkRemoveAction),
    E(372, &PDBookmarkGetColor),
    E(373, &PDBookmarkSetColor),
    E(374, &PDBookmarkGetFlags),
    E(375, &PDBookmarkSetFlags),
    // The end of the optional-content block: flattening a page's or a document's optional content
    // into its editable content.
    E(522, &PDPageFlattenOC),
    E(523, &PDDocFlattenOC),
};

// 148 is also the "ASExtra" count in kLayouts, so this is the last selector the table can hold. A
// row with a higher number would be stopped by the range check in FrameTableEntry.
const Entry kASExtraEntries[] = {
    E(148, &ASPasswordToBytes),
};

using EntryLookup = ASFuncTableProc (*)(ASUns32 selector);

// The list's length comes from its array type, so rows can be added without touching a count.
// Callers wrap this in a lambda without captures, which converts to the one-argument EntryLookup
// that FirstOf takes.
template <size_t N>
ASFuncTableProc Find(const Entry (&entries)[N], ASUns32 selector) {
  return FrameEntryFind(entries, selector);
}

// Asks each lookup in turn and stops at the first that isn't null, so the order of the list
// decides who wins when two modules claim one selector. A lookup must answer null for selectors it
// doesn't own; any other answer would hide all the lookups after it.
ASFuncTableProc FirstOf(std::initializer_list<EntryLookup> lookups, ASUns32 selector) {
  for (EntryLookup lookup : lookups)
    if (ASFuncTableProc proc = lookup(selector)) return proc;
  // Null here means that no lookup claims the selector, which callers take as an operation that
  // isn't built yet.
  return nullptr;
}

// Where the document layer's permission and trust entries sit, by their index: selectors no other
// operation claims (the optional-content block takes 401-488).
constexpr ASUns32 kPermTripleSelectors[] = {271, 272, 274, 275, 276, 280, 281, 282, 283, 284,
                                            285, 286, 287, 288, 350, 353, 354, 355, 356, 357};

// Searches backwards: it turns each triple's index into a selector and compares, rather than
// turning the selector into an index. Selector 350, for example, stands at position 14 of
// kPermTripleSelectors, so it yields the proc of the triple whose index is 14.
ASFuncTableProc PermTriple(ASUns32 selector) {
  ASInt32 count = 0;
  const PDPermTableTriple* triples = PDPermTableTriples(&count);
  // The triple's own index field is used, not i, so the order of the triples doesn't matter. A
  // triple whose index has no place maps to 0, which can't match because FrameTableEntry turns
  // selector 0 away before this runs.
  for (ASInt32 i = 0; i < count; ++i)
    if (FramePermTripleSelector(triples[i].index) == selector) return triples[i].proc;
  return nullptr;
}

// The frame's own list comes first and the document list last, so a row in kDocumentPDModel takes
// effect only where nothing earlier claims its selector. Selector 71 misses kPDModelEntries, for
// instance, and reaches PDDocClose only if every module lookup in between answers null. Range,
// skipped selectors and permissions are not looked at here; FrameTableEntry must have dealt with
// them.
ASFuncTableProc PDModelOperation(ASUns32 s) {
  return FirstOf(
      {[](ASUns32 x) { return Find(kPDModelEntries, x); }, &PDPageModelEntry,
       &PDPageResourcesPDModelEntry, &PDFontModelEntry, &PDPermPDModelEntry, &PDCatalogPDModelEntry,
       &PDMetadataPDModelEntry, &PDInksPDModelEntry, &PDPageLabelPDModelEntry,
       &PDThreadPDModelEntry, &PDPageUtilsPDModelEntry, &PDThumbPDModelEntry, &PermTriple,
       &PDAnnotPDModelEntry, &PDContentEnumPDModelEntry, &PDContentItemPDModelEntry,
       &PDDocSavePDModelEntry, &PDWordFinderPDModelEntry, &PDOCPDModelEntry,
       &PDActionHandlerPDModelEntry, &IEFunctionPDModelEntry, &PDArtworkPDModelEntry,
       &FrameDocumentPDModelEntry},
      s);
}

// Follows the same order as PDModelOperation, with its own set of modules. Selectors 166 and 170
// don't arrive here, since they have permission rows.
ASFuncTableProc CoreToolOperation(ASUns32 s) {
  return FirstOf(
      {[](ASUns32 x) { return Find(kCoreToolEntries, x); }, &ASTextCoreToolEntry,
       &ASCabCoreToolEntry, &PDPageCoreToolEntry, &PDFontCoreToolEntry, &PDPermCoreToolEntry,
       &PDCatalogCoreToolEntry, &IPPerPageCoreToolEntry, &PDEmbeddedFileCoreToolEntry,
        &PDContentEnumCoreToolEntry, &PDAnnotCoreToolEntry, &PDWordFinderCoreToolEntry,
        &IEResCacheCoreToolEntry, &PDArtworkCoreToolEntry, &FrameDocumentCoreToolEntry},
      s);
}

// "ASExtra" has no skipped or permission-checked selectors, so every selector from 1 to 148 is
// resolved by this search.
ASFuncTableProc ASExtraOperation(ASUns32 s) {
  return FirstOf({[](ASUns32 x) { return Find(kASExtraEntries, x); }, &ASTextExtraEntry,
                  &ASCabExtraEntry, &ASTextEvalExtraEntry},
                 s);
}

}  // namespace

// Keeps no state and doesn't raise. Because it has a row in kCoreToolEntries, selector 124 counts
// as built and gives its caller an answer.
ASUns32 CoreToolStreamStub() { return 0x80070005; }

// 0 can serve as "no place" because selectors start at 1. Index 0 gives 271 and index 19, the
// last, gives 357; index 20 and above give 0. The position in kPermTripleSelectors is the index,
// so inserting a selector in the middle would move all the later entries to other selectors.
ASUns32 FramePermTripleSelector(ASUns32 index) {
  return index < std::size(kPermTripleSelectors) ? kPermTripleSelectors[index] : 0;
}

// There is no range check: the argument must be one of the nine tables, not kCount, which has no
// row. The reference stays valid for the whole run because kLayouts is static.
const FrameTableLayout& FrameTableLayoutOf(FrameTable table) {
  return kLayouts[static_cast<ASUns32>(table)];
}

// There is no lower limit, so version 0 is served by every table. The second test lets "CoreTool"
// alone take the high range: 0x70006 is refused, 0x80070003 is served, and the same 0x80070003 is
// refused for "PDModel".
bool FrameTableServes(FrameTable table, ASUns32 version) {
  if (version <= FrameTableLayoutOf(table).highest) return true;
  return table == FrameTable::kCoreTool && version >= kCoreToolHighFirst &&
         version <= kCoreToolHighLast;
}

// FrameTableEntry asks this before it looks at permission rows or lists, so an operation listed at
// one of these selectors would never be handed out.
bool FrameTableSkipsSelector(FrameTable table, ASUns32 selector) {
  switch (table) {
    case FrameTable::kCoreTool:
      return selector == 81 || selector == 89 || selector == 128;
    case FrameTable::kPDModel:
      // kPermTripleSelectors steps around these numbers: it goes from 276 to 280 and from 288 to
      // 350. Keep the two in agreement when moving either.
      return (selector >= 277 && selector <= 279) || selector == 289;
    default:
      return false;
  }
}

// Looks only at the number: it checks neither range nor skipped selectors, so the skipped 277
// answers 0 just as an ordinary entry does. Callers must ask FrameTableSkipsSelector separately to
// tell them apart.
ASUns32 FrameTableEntryFlags(FrameTable table, ASUns32 selector) {
  switch (table) {
    case FrameTable::kCoreTool:
      return selector == 223 ? 1 : 0;
    case FrameTable::kPDModel:
      return selector == 70 || selector == 297 || selector == 345 ? 1 : 0;
    default:
      return 0;
  }
}

// Narrows the request in steps whose order matters: range, skipped selectors, permission rows,
// then the table's own lookup. Null means that there is no operation to place, whichever step
// decided it.
ASFuncTableProc FrameTableEntry(FrameTable table, ASUns32 selector, bool second) {
  // The count itself is a valid selector: "PDModel" accepts 534 and answers null for 0 and 535.
  if (selector < 1 || selector > FrameTableLayoutOf(table).count) return nullptr;
  if (FrameTableSkipsSelector(table, selector)) return nullptr;
  // This must come before the module lookups. If a module also listed the bare operation,
  // searching it first would put that operation in the first table without its check. The result
  // is final even when null: "PDModel" 311 has no operation, so the second table gets null and no
  // list is searched.
  if (FrameIsPermCheckedSelector(table, selector))
    return second ? FramePermOperation(table, selector) : FramePermCheckedEntry(table, selector);
  // From here on `second` plays no part, so both tables get the same entry.
  switch (table) {
    case FrameTable::kPDModel:
      return PDModelOperation(selector);
    case FrameTable::kCoreTool:
      return CoreToolOperation(selector);
    case FrameTable::kASExtra:
      return ASExtraOperation(selector);
    // The colour and structure lookups need their results converted to the common entry type;
    // callers must still use each entry with its real signature.
    case FrameTable::kLarkColorHFT:
      return reinterpret_cast<ASFuncTableProc>(LarkColorHFTEntry(selector));
    case FrameTable::kLarkColorPrivateHFT:
      return reinterpret_cast<ASFuncTableProc>(LarkColorPrivateHFTEntry(selector));
    // The layout's count for "ExtPrint" is 1, so selector 1 is the only one that gets this far.
    case FrameTable::kExtPrint:
      return selector == 1 ? ASFuncTableProcOf(&ExtPrintAppend) : nullptr;
    case FrameTable::kPDMetadata:
      return PDMetadataTableEntry(selector);
    case FrameTable::kPDSRead:
      return reinterpret_cast<ASFuncTableProc>(PDSReadEntry(selector));
    case FrameTable::kPDSWrite:
      return reinterpret_cast<ASFuncTableProc>(PDSWriteEntry(selector));
    default:
      return nullptr;
  }
}
