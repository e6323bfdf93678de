// The permission-checked entries of the first "PDModel" and "CoreTool" tables: each finds the
// document its arguments belong to, asks the document's permission, and calls the operation only
// when granted. The second tables hold the operations themselves.
#include <iterator>

#include "annotations/pd_annot_transfer.h"
#include "annotations/pd_page_annots.h"
#include "document/pd_action.h"
#include "document/pd_doc.h"
#include "document/pd_doc_create.h"
#include "document/pd_metadata.h"
#include "document/pd_name_tree.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "frame/tables/frame_tables.h"
#include "imaging/enum/pd_content_enum.h"
#include "text-extraction/pd_text_item.h"
#include "text-extraction/pd_word_finder.h"
#include "text-extraction/pd_word_selection.h"
#include "text-extraction/pd_word_views.h"

namespace {

// ---- Finding the document ----------------------------------------------------------------------

PDDoc DocArgument(PDDoc doc) { return doc; }
// Used where the document is the first argument and must go through PDDocValidate before the
// permission is asked; rows with DocArgument pass it on unchanged.
PDDoc DocValidated(PDDoc doc) { return PDDocValidate(doc); }
PDDoc DocOfPage(PDPage page) { return PDPageGetDoc(page); }
// Validation runs before the page is asked for its document, and so before the permission check.
// The rotation and page box setters use this finder, while the annotation rows use DocOfPage.
PDDoc DocOfValidatedPage(PDPage page) {
  PDPageValidate(page);
  return PDPageGetDoc(page);
}
PDDoc DocOfFinder(PDWordFinder finder) { return PDWordFinderGetDoc(finder); }
PDDoc DocOfSelection(PDWordSelection selection) { return PDWordSelectionGetDoc(selection); }
// Reads the document through the PDTextServerOwner layout, so a context must keep that layout at
// its start. A null context gives a null document.
PDDoc DocOfTextItemContext(PDTextItemContext context) {
  return context ? reinterpret_cast<PDTextServerOwner>(context)->doc : nullptr;
}
// A direct scalar has no document: the check then runs without one, which grants.
PDDoc DocOfCosObj(CosObj obj) {
  // Stays null if anything inside the lambda raises, because the assignment is then never reached.
  // The code returned by ASCatchToCode is dropped on purpose: no document is a valid answer here.
  PDDoc doc = nullptr;
  ASCatchToCode([&] { doc = PDDocFromCosDoc(CosObjGetDoc(obj)); });
  return doc;
}

// ---- An operation no interface describes: the unimplemented entry, reached after the check -----

template <class R, class First>
R Unbuilt(First) {
  // R has no return statement, so this relies on the call not coming back.
  ASFuncTableUnimplemented();
}

// ---- The two styles ----------------------------------------------------------------------------

enum class Refusal { kAnswer, kZero };

// Declared without a body, so only operations that fit the specialisation below compile. Find
// names the document from the first argument; kType and kOp are the object and operation the
// permission is asked for.
template <auto Find, ASInt32 kType, ASInt32 kOp, Refusal kRefusal, auto Operation>
struct Checked;

// Takes the operation's type apart into result, first argument and the rest, so Raise and Return
// have exactly the operation's own signature and can stand in for it in a table. An operation
// without arguments doesn't match, as there would be nothing to find a document from.
template <auto Find, ASInt32 kType, ASInt32 kOp, Refusal kRefusal, class R, class First,
          class... Rest, R (*Operation)(First, Rest...)>
struct Checked<Find, kType, kOp, kRefusal, Operation> {
  // The check must come first: when permission is refused it raises, and the operation is never
  // entered. The caller sees an error instead of a result, so this style also suits operations
  // that return nothing.
  static R Raise(First first, Rest... rest) {
    PDDocCheckPermOrRaise(Find(first), kType, kOp);
    return Operation(first, rest...);
  }
  // Refuses without raising. With kAnswer the caller receives the permission answer converted to
  // R, as for "PDModel" 163; with kZero it receives an empty value, as for "CoreTool" 166. Choose
  // kZero where an answer code could be mistaken for a real result.
  static R Return(First first, Rest... rest) {
    const ASInt16 answer = PDDocPermRequest(Find(first), kType, kOp, nullptr);
    // Anything other than granted counts as a refusal, so an answer that isn't known here doesn't
    // reach the operation. The choice below is made at compile time, which keeps the cast from the
    // answer out of entries whose result type can't be made from a number.
    if (answer != kPermGranted) {
      if constexpr (kRefusal == Refusal::kAnswer)
        return static_cast<R>(answer);
      else
        return R{};
    }
    return Operation(first, rest...);
  }
};

// Table and selector together are the key. The first table receives `checked` and the second
// receives `operation`.
struct PermRow {
  FrameTable table;
  ASUns32 selector;
  ASFuncTableProc checked;
  ASFuncTableProc operation;  // null while the operation is not built
};

// Raise never reads the refusal style; kAnswer only fills the template parameter.
template <auto Find, ASInt32 kType, ASInt32 kOp, auto Operation>
ASFuncTableProc RaiseEntry() {
  return ASFuncTableProcOf(&Checked<Find, kType, kOp, Refusal::kAnswer, Operation>::Raise);
}
// The style has to be named in each row, since Return behaves differently for each.
template <auto Find, ASInt32 kType, ASInt32 kOp, Refusal kRefusal, auto Operation>
ASFuncTableProc ReturnEntry() {
  return ASFuncTableProcOf(&Checked<Find, kType, kOp, kRefusal, Operation>::Return);
}

using DocOp = ASInt32 (*)(PDDoc);

// A template argument must be one definite function, so this fixes the result and argument types
// of Unbuilt. Row 311 uses it: the document's permission is checked first, and only a granted call
// goes on to the unimplemented entry.
constexpr DocOp kUnbuiltDoc = &Unbuilt<ASInt32, PDDoc>;

// These name the object the permission is asked for, which need not be the kind of the argument.
// Setting the media box (145) takes a page but asks to modify the document, while setting the crop
// box (147) asks about the page.
constexpr ASInt32 kDoc = kPermObjDocument;
constexpr ASInt32 kPage = kPermObjPage;
constexpr ASInt32 kAnnot = kPermObjAnnot;

// Each built operation is named twice in its row, once inside the wrapper and once bare. The two
// must agree, or the first and second tables would do different things at the same selector.
const PermRow* Rows(size_t* count) {
  using enum FrameTable;
  // Built on the first call and kept for the rest of the run, so pointers into it stay valid after
  // FindRow returns them.
  static const PermRow rows[] = {
      {kPDModel, 1, RaiseEntry<&DocArgument, kDoc, kPermOpModify, &PDActionNew>(),
       ASFuncTableProcOf(&PDActionNew)},
      {kPDModel, 14, RaiseEntry<&DocOfPage, kAnnot, kPermOpCreate, &PDPageCreateAnnot>(),
       ASFuncTableProcOf(&PDPageCreateAnnot)},
      {kPDModel, 153, RaiseEntry<&DocOfPage, kAnnot, kPermOpCreate, &PDPageCreateAndAddAnnot>(),
       ASFuncTableProcOf(&PDPageCreateAndAddAnnot)},
      {kPDModel, 154, RaiseEntry<&DocOfPage, kAnnot, kPermOpCreate, &PDPageAddAnnot>(),
       ASFuncTableProcOf(&PDPageAddAnnot)},
      {kPDModel, 155, RaiseEntry<&DocOfPage, kAnnot, kPermOpDelete, &PDPageRemoveAnnot>(),
       ASFuncTableProcOf(&PDPageRemoveAnnot)},
      {kPDModel, 85, RaiseEntry<&DocValidated, kPage, kPermOpCreate, &PDDocCreatePage>(),
       ASFuncTableProcOf(&PDDocCreatePage)},
      {kPDModel, 105, RaiseEntry<&DocValidated, kDoc, kPermOpModify, &PDDocSetInfo>(),
       ASFuncTableProcOf(&PDDocSetInfo)},
      {kPDModel, 110, RaiseEntry<&DocArgument, kDoc, kPermOpSecure, &PDDocSetNewSecurityData>(),
       ASFuncTableProcOf(&PDDocSetNewSecurityData)},
      {kPDModel, 111,
       RaiseEntry<&DocArgument, kDoc, kPermOpSecure, &PDDocSetNewSecurityHandlerNoAuth>(),
       ASFuncTableProcOf(&PDDocSetNewSecurityHandlerNoAuth)},
      {kPDModel, 143, RaiseEntry<&DocOfValidatedPage, kPage, 13, &PDPageSetRotate>(),
       ASFuncTableProcOf(&PDPageSetRotate)},
      {kPDModel, 145, RaiseEntry<&DocOfValidatedPage, kDoc, kPermOpModify, &PDPageSetMediaBox>(),
       ASFuncTableProcOf(&PDPageSetMediaBox)},
      {kPDModel, 147, RaiseEntry<&DocOfValidatedPage, kPage, 14, &PDPageSetCropBox>(),
       ASFuncTableProcOf(&PDPageSetCropBox)},
      {kPDModel, 163,
       ReturnEntry<&DocOfPage, kDoc, kPermOpExport, Refusal::kAnswer, &PDPageEnumContentResources>(),
       ASFuncTableProcOf(&PDPageEnumContentResources)},
      {kPDModel, 164,
       ReturnEntry<&DocOfPage, kDoc, kPermOpExport, Refusal::kAnswer, &PDPageEnumContentElements>(),
       ASFuncTableProcOf(&PDPageEnumContentElements)},
      {kPDModel, 223,
       RaiseEntry<&DocOfSelection, kDoc, kPermOpExport, &PDWordSelectionEnumTextHost>(),
       ASFuncTableProcOf(&PDWordSelectionEnumTextHost)},
      {kPDModel, 370,
       RaiseEntry<&DocOfSelection, kDoc, kPermOpExport, &PDWordSelectionEnumTextUCS2>(),
       ASFuncTableProcOf(&PDWordSelectionEnumTextUCS2)},
      {kPDModel, 231,
       RaiseEntry<&DocOfFinder, kDoc, kPermOpExport, &PDWordFinderAcquirePageWords>(),
       ASFuncTableProcOf(&PDWordFinderAcquirePageWords)},
      // A list that an unguarded selection maker left in a finder is not read past the check.
      {kPDModel, 101, RaiseEntry<&DocOfFinder, kDoc, kPermOpExport, &PDWordFinderGetWordAt>(),
       ASFuncTableProcOf(&PDWordFinderGetWordAt)},
      // The finder's document is its record's second field.
      {kPDModel, 235, RaiseEntry<&DocOfFinder, kDoc, kPermOpExport, &PDWordFinderForEachWord>(),
       ASFuncTableProcOf(&PDWordFinderForEachWord)},
      {kPDModel, 493,
       RaiseEntry<&DocOfFinder, kDoc, kPermOpExport, &PDWordFinderAcquireVisiblePageWords>(),
       ASFuncTableProcOf(&PDWordFinderAcquireVisiblePageWords)},
      {kPDModel, 496,
       RaiseEntry<&DocOfFinder, kDoc, kPermOpExport, &PDWordFinderForEachVisibleWord>(),
       ASFuncTableProcOf(&PDWordFinderForEachVisibleWord)},
      {kPDModel, 311, RaiseEntry<&DocArgument, kDoc, kPermOpExport, kUnbuiltDoc>(), nullptr},
      {kPDModel, 313, RaiseEntry<&DocArgument, kDoc, kPermOpExport, &PDDocExportAnnotsToFDF>(),
       ASFuncTableProcOf(&PDDocExportAnnotsToFDF)},
      {kPDModel, 376,
       RaiseEntry<&DocArgument, kAnnot, kPermOpExport, &PDDocExportSomeAnnotsToFDF>(),
       ASFuncTableProcOf(&PDDocExportSomeAnnotsToFDF)},
      {kPDModel, 322, RaiseEntry<&DocOfCosObj, kDoc, kPermOpModify, &PDNameTreePut>(),
       ASFuncTableProcOf(&PDNameTreePut)},
      {kPDModel, 324, RaiseEntry<&DocOfCosObj, kDoc, kPermOpModify, &PDNameTreeRemove>(),
       ASFuncTableProcOf(&PDNameTreeRemove)},
      {kCoreTool, 166,
       ReturnEntry<&DocArgument, kDoc, kPermOpExport, Refusal::kZero, &PDTextItemContextNew>(),
       ASFuncTableProcOf(&PDTextItemContextNew)},
      // A context's document is its first field.
      {kCoreTool, 170,
       ReturnEntry<&DocOfTextItemContext, kDoc, kPermOpExport, Refusal::kZero,
                   &PDTextItemAcquireWords>(),
       ASFuncTableProcOf(&PDTextItemAcquireWords)},
  };
  *count = std::size(rows);
  return rows;
}

// Both parts of the key are compared because the tables reuse numbers: "PDModel" 154 is checked
// here, while "CoreTool" 154 is an ordinary entry. If a key were repeated, the first row would
// win.
const PermRow* FindRow(FrameTable table, ASUns32 selector) {
  size_t count = 0;
  const PermRow* rows = Rows(&count);
  for (size_t i = 0; i < count; ++i)
    if (rows[i].table == table && rows[i].selector == selector) return &rows[i];
  return nullptr;
}

}  // namespace

// True also for a row whose operation is null, which keeps FrameTableEntry from looking for that
// selector elsewhere.
bool FrameIsPermCheckedSelector(FrameTable table, ASUns32 selector) {
  return FindRow(table, selector) != nullptr;
}

// Never null for a selector that has a row, even an unbuilt one, since the wrapper always exists.
ASFuncTableProc FramePermCheckedEntry(FrameTable table, ASUns32 selector) {
  const PermRow* row = FindRow(table, selector);
  return row ? row->checked : nullptr;
}

// Null has two meanings here: no row, or a row whose operation isn't built.
// FrameIsPermCheckedSelector tells them apart.
ASFuncTableProc FramePermOperation(FrameTable table, ASUns32 selector) {
  const PermRow* row = FindRow(table, selector);
  return row ? row->operation : nullptr;
}
