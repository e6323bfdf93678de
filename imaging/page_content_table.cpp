/*
 * Offers the page content cache to extensions as a table of numbered functions, in two editions
 * that differ only at the acquire and store selectors. Each thread has one server; when it asks
 * for an edition, Provide builds that table on first use and keeps it in the thread's imaging
 * state. The destroy callbacks empty those slots again, so a later request builds a new table. Two
 * small page helpers, used when the cache stores content, sit beside it.
 */
#include "imaging/page_content_table.h"

#include "cos/cos.h"
#include "cos/cos_function_table.h"
#include "document/pd_last_modified.h"
#include "document/pd_page.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "support/core/as_thread.h"

namespace {

constexpr ASUns32 kAcquireSelector = 1;
constexpr ASUns32 kStoreSelector = 15;

// Reads the state without going through IPThreadState; teardown uses it, where a thread without
// imaging state has nothing to free.
ImagingThreadState* StateIfAny() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->imaging : nullptr;
}

// Selectors 2 to 14 are the page content cache's in both editions; at 1 and 15 the first edition
// asks the document's permission before it acquires or stores, the second does not.
ASFuncTableProc EntryOf(ASUns32 selector, bool checked) {
  switch (selector) {
    case kAcquireSelector:
      return checked ? ASFuncTableProcOf(&DODareZovuzudIDURidezevChecked)
                     : ASFuncTableProcOf(&DODareZovuzudIDURidezev);
    case 2: return ASFuncTableProcOf(&PageContentRelease);
    case 3: return ASFuncTableProcOf(&PageContentStore);
    case 4: return ASFuncTableProcOf(&PageContentNotifyChanged);
    case 5: return ASFuncTableProcOf(&PageContentAddChangedProc);
    case 6: return ASFuncTableProcOf(&PageContentRemoveChangedProc);
    case 7: return ASFuncTableProcOf(&PageContentAddUncachedProc);
    case 8: return ASFuncTableProcOf(&PageContentRemoveUncachedProc);
    case 9: return ASFuncTableProcOf(&PageContentGetFlags);
    case 10: return ASFuncTableProcOf(&PageContentSetFlags);
    case 11: return ASFuncTableProcOf(&PageContentGetFilters);
    case 12: return ASFuncTableProcOf(&PageContentSetFilters);
    case 13: return ASFuncTableProcOf(&PageContentFreeze);
    case 14: return ASFuncTableProcOf(&PageContentThaw);
    case kStoreSelector:
      return checked ? ASFuncTableProcOf(&PDPageCommitPDEContentChecked)
                     : ASFuncTableProcOf(&PDPageCommitPDEContent);
    // Build asks for 1 to 15, all handled above; any other selector still gets a callable function
    // and not a null entry.
    default: return ASFuncTableProcOf(&ASFuncTableUnimplemented);
  }
}

ASFuncTable Build(ASFuncTableServer server, bool checked) {
  const ASFuncTableRequest header = {sizeof(ASFuncTableRequest), kPageContentTableCount,
                                     kPageContentTableVersion};
  ASFuncTable table = ASFuncTableNew(server, &header);
  const ASErrorCode code = ASCatchToCode([&] {
    // Selectors count from 1, so the upper bound is included; stopping short of 15 would leave out
    // the store entry.
    for (ASUns32 s = 1; s <= kPageContentTableCount; ++s)
      ASFuncTableSetHostEntry(table, s, EntryOf(s, checked), 0);
  });
  // The half-filled table belongs to nobody yet, so it is destroyed before the error goes on.
  if (code) {
    ASFuncTableDestroy(table);
    ASRaise(code);
  }
  return table;
}

// The callback's arguments do not say which edition is wanted, so the template gives each edition
// a function of its own. Edition 0 is the one that checks permissions.
template <int kEdition>
ASFuncTable Provide(ASFuncTableServer server, ASUns32 version, void*) {
  if (version > kPageContentTableVersion) return nullptr;  // also every top-bit request
  ASFuncTable& slot = IPThreadState()->pageContentTables[kEdition];
  // The slot is assigned only after Build returns, so a build that raises leaves it null and the
  // next request tries again.
  if (!slot) slot = Build(server, kEdition == 0);
  return slot;
}

void ForgetTable(int edition) {
  ImagingThreadState* state = StateIfAny();
  if (!state) return;
  ASFuncTableDestroy(state->pageContentTables[edition]);
  // Cleared so that Provide does not hand out the destroyed table.
  state->pageContentTables[edition] = nullptr;
}

void DestroyFirst(ASFuncTableServer, void*) { ForgetTable(0); }

ASInt32 DestroySecond(ASFuncTableServer, void*) {
  ForgetTable(1);
  return 0;
}

}  // namespace

bool PDPageHasPieceInfo(PDPage page) {
  return CosDictKnown(PDPageGetCosObj(page), ASAtomFromString("PieceInfo"));
}

void PDPageStampLastModified(PDPage page) { CosDictSetLastModified(PDPageGetCosObj(page)); }

ASFuncTableServer PagePDEContentRegisterServer() {
  ImagingThreadState* state = IPThreadState();
  // A repeated start gets the server already made, so the name is registered once for the thread.
  if (!state->pageContentServer)
    state->pageContentServer = ASFuncTableServerNewEx("PagePDEContent", &Provide<0>,
                                                      &DestroyFirst, &Provide<1>,
                                                      &DestroySecond, nullptr);
  return state->pageContentServer;
}

void PagePDEContentUnregisterServer() {
  ImagingThreadState* state = StateIfAny();
  if (!state || !state->pageContentServer) return;
  ASFuncTableServer server = state->pageContentServer;
  // Cleared before the destruction, so code running during it finds no server, and a second call
  // returns at once.
  state->pageContentServer = nullptr;
  ASFuncTableServerDestroy(server);
}

