// The review and transfer operations at their "CoreTool" selectors. They have no selectors of
// their own in the published layout; each list takes a free run, in the order the operations are
// documented: replies and names, thread walks, groups; then the imports and the FDF identifier.
#include <iterator>

#include "annotations/pd_annot_transfer.h"
#include "annotations/pd_page_annot_review.h"

namespace {

const ASFuncTableProc kReviewEntries[] = {
    ASFuncTableProcOf(&PDPageAnnotCountReplies),
    ASFuncTableProcOf(&PDPageAnnotGetReply),
    ASFuncTableProcOf(&PDPageAnnotGetParent),
    ASFuncTableProcOf(&PDPageAnnotGetReplyIndex),
    ASFuncTableProcOf(&PDPageAnnotSetIRT),
    ASFuncTableProcOf(&PDPageAnnotAddReply),
    ASFuncTableProcOf(&PDPageAnnotDetachReply),
    ASFuncTableProcOf(&PDPageAnnotSetIRTByNM),
    ASFuncTableProcOf(&PDPageAnnotGetNM),
    ASFuncTableProcOf(&PDPageAnnotSetNM),
    ASFuncTableProcOf(&PDPageHasAnnotWithNM),
    ASFuncTableProcOf(&PDPageFindAnnotByNM),
    ASFuncTableProcOf(&PDPageAnnotGetSibling),
    ASFuncTableProcOf(&PDPageAnnotGetNextInThread),
    ASFuncTableProcOf(&PDPageAnnotGetPrevInThread),
    ASFuncTableProcOf(&PDPageAnnotGetNextReply),
    ASFuncTableProcOf(&PDPageAnnotGetPrevReply),
    ASFuncTableProcOf(&PDPageAnnotGetThreadPosition),
    ASFuncTableProcOf(&PDPageAnnotGetThreadRoot),
    ASFuncTableProcOf(&PDPageAnnotHasGroupMembers),
    ASFuncTableProcOf(&PDPageAnnotIsGrouped),
    ASFuncTableProcOf(&PDPageAnnotGetGroupLeader),
    ASFuncTableProcOf(&PDPageAnnotGetNextGroupMember),
    ASFuncTableProcOf(&PDPageAnnotCountGroup),
    ASFuncTableProcOf(&PDPageAnnotsShareGroup),
    ASFuncTableProcOf(&PDPageAnnotGroup),
    ASFuncTableProcOf(&PDPageAnnotUngroup),
    ASFuncTableProcOf(&PDPageAnnotSetGroupLeader),
};

const ASFuncTableProc kTransferEntries[] = {
    ASFuncTableProcOf(&PDDocImportAnnotsFromDoc),
    ASFuncTableProcOf(&PDDocImportAnnotsFromFDF),
    ASFuncTableProcOf(&FDFSetIDFromDoc),
};

template <size_t N>
ASFuncTableProc InRun(const ASFuncTableProc (&entries)[N], ASUns32 first, ASUns32 selector) {
  return selector >= first && selector - first < N ? entries[selector - first] : nullptr;
}

}  // namespace

ASFuncTableProc PDAnnotReviewCoreToolEntry(ASUns32 selector) {
  return InRun(kReviewEntries, kPDAnnotReviewFirstSelector, selector);
}

ASFuncTableProc PDAnnotTransferCoreToolEntry(ASUns32 selector) {
  return InRun(kTransferEntries, kPDAnnotTransferFirstSelector, selector);
}
