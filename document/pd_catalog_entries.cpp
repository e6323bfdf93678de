// Function-table entries of catalog settings, Info access, file specifications and name trees,
// which the frame's table builders read.
#include <iterator>

#include "document/pd_catalog.h"
#include "document/pd_filespec.h"
#include "document/pd_name_tree.h"
#include "support/core/as_functable.h"

namespace {

// Pairs a selector with a function whose real type has been erased; whoever calls it through the
// table must know the signature that belongs to the selector.
struct Entry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

// Deduces the function's type, so one table can hold functions of different signatures without a
// cast in each row.
template <class Fn>
Entry E(ASUns32 selector, Fn* fn) {
  return {selector, ASFuncTableProcOf(fn)};
}

// A linear search where the first match wins, so a second row with the same selector would never
// be reached.
ASFuncTableProc Find(const Entry* entries, size_t count, ASUns32 selector) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i].selector == selector) return entries[i].proc;
  return nullptr;
}

// Selectors are the numbers callers ask by, so a row must keep its number even when its function
// changes. Several selectors may share one function, as with PDObjFromCosObj.
const Entry kPDModelEntries[] = {
    E(67, &PDDocGetOpenAction),
    E(68, &PDDocSetOpenAction),
    E(76, &PDDocGetPageMode),
    E(77, &PDDocSetPageMode),
    E(104, &PDDocGetInfo),
    E(197, &PDObjIsDict),
    E(252, &PDFileSpecNewFromASPathChecked),
    E(253, &PDFileSpecFromCosObj),
    E(254, &PDFileSpecGetFileSys),
    E(255, &PDFileSpecAcquireASPath),
    E(256, &PDObjFromCosObj),
    E(257, &PDFileSpecIsValid),
    E(259, &PDFileSpecGetDIPath),
    E(266, &PDFileSpecGetDoc),
    E(267, &PDFileSpecGetFileSysName),
    E(273, &PDObjNull),
    E(295, &PDDocIsFullScreen),
    E(296, &PDDocSetFullScreen),
    E(318, &PDObjFromCosObj),
    E(319, &PDObjFromCosObj),
    E(322, &PDNameTreePut),
    E(324, &PDNameTreeRemove),
    E(351, &PDObjFromCosObj),
    E(352, &PDObjFromCosObj),
    E(366, &PDDocRemoveOpenAction),
    E(530, &PDDocSetPageLayout),
    E(531, &PDDocGetPageLayout),
};

// A separate number space: selectors here are looked up only through PDCatalogCoreToolEntry.
const Entry kCoreToolEntries[] = {
    E(20, &PDDocSetViewRotation),
    E(21, &PDDocGetViewRotation),
    E(101, &PDDocIsMarked),
    E(103, &PDDocSetAppendOnly),
    E(140, &PDObjFromCosObj),
};

}  // namespace

ASFuncTableProc PDCatalogPDModelEntry(ASUns32 selector) {
  // The count comes from the array itself, so a new row needs no other change.
  return Find(kPDModelEntries, std::size(kPDModelEntries), selector);
}

ASFuncTableProc PDCatalogCoreToolEntry(ASUns32 selector) {
  return Find(kCoreToolEntries, std::size(kCoreToolEntries), selector);
}
