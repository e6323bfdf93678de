// Review comments on one page: replies (IRT), the reply thread they form, names (NM) and groups
// (replies with RT Group, which belong to their parent, the group leader). Every operation goes
// through the page's annotation information; annotations not on the page give -1, null or false.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "document/pd_page.h"

// ---- Replies and names ----
ASInt32 PDPageAnnotCountReplies(PDPage page, PDAnnot annot);
// The index must be below the count.
PDAnnot PDPageAnnotGetReply(PDPage page, PDAnnot annot, ASInt32 index);
PDAnnot PDPageAnnotGetParent(PDPage page, PDAnnot annot);
ASInt32 PDPageAnnotGetReplyIndex(PDPage page, PDAnnot annot);
// IRT := parent, or removed for null, with the change notices; nothing when either is not on
// the page.
void PDPageAnnotSetIRT(PDPage page, PDAnnot annot, PDAnnot parent);
void PDPageAnnotAddReply(PDPage page, PDAnnot parent, PDAnnot reply);
void PDPageAnnotDetachReply(PDPage page, PDAnnot annot, ASInt32 index);
// Linked now, parked until an annotation of that name arrives, or cleared for an empty name.
void PDPageAnnotSetIRTByNM(PDPage page, PDAnnot annot, const char* name, ASInt32 length);
// A new buffer (ASFree) of the NM bytes and two zero bytes; null and length 0 for an empty name.
// Raises 0x20010013 when NM is missing or no string.
char* PDPageAnnotGetNM(PDPage page, PDAnnot annot, ASInt32* length);
// NM := the bytes (removed for length 0) between the change notices.
void PDAnnotSetNM(PDAnnot annot, const char* bytes, ASInt32 length);
void PDPageAnnotSetNM(PDPage page, PDAnnot annot, const char* bytes, ASInt32 length);
ASBool PDPageHasAnnotWithNM(PDPage page, const char* bytes, ASInt32 length);
PDAnnot PDPageFindAnnotByNM(PDPage page, const char* bytes, ASInt32 length);

// ---- Thread walks: depth first, replies in reply order ----
ASBool PDAnnotIsReplyLike(PDAnnot annot);
ASBool PDAnnotIsStateChange(PDAnnot annot);
ASBool PDAnnotIsGroupMember(PDAnnot annot);
PDAnnot PDPageAnnotGetSibling(PDPage page, PDAnnot annot, ASInt32 offset);
PDAnnot PDPageAnnotGetNextInThread(PDPage page, PDAnnot annot);
PDAnnot PDPageAnnotGetPrevInThread(PDPage page, PDAnnot annot);
// The thread steps repeated until a reply-like annotation (state changes are skipped).
PDAnnot PDPageAnnotGetNextReply(PDPage page, PDAnnot annot);
PDAnnot PDPageAnnotGetPrevReply(PDPage page, PDAnnot annot);
// Reply-like annotations before it in thread order; the total when asked for.
void PDPageAnnotGetThreadPosition(PDPage page, PDAnnot annot, ASInt32* index, ASInt32* total);
PDAnnot PDPageAnnotGetThreadRoot(PDPage page, PDAnnot annot);

// ---- Groups ----
ASBool PDPageAnnotHasGroupMembers(PDPage page, PDAnnot annot);
ASBool PDPageAnnotIsGrouped(PDPage page, PDAnnot annot);
PDAnnot PDPageAnnotGetGroupLeader(PDPage page, PDAnnot annot);
PDAnnot PDPageAnnotGetNextGroupMember(PDPage page, PDAnnot annot);
// 0 when not grouped, else the leader and its members.
ASInt32 PDPageAnnotCountGroup(PDPage page, PDAnnot annot);
ASBool PDPageAnnotsShareGroup(PDPage page, PDAnnot* leader, const PDAnnot* annots, ASInt32 count);
void PDPageAnnotGroup(PDPage page, PDAnnot leader, PDAnnot member);
void PDPageAnnotUngroup(PDPage page, PDAnnot annot);
void PDPageAnnotSetGroupLeader(PDPage page, PDAnnot annot, PDAnnot newLeader);

// The operations above at "CoreTool" 171 to 198, in the order declared (replies and
// names, thread walks, groups; PDAnnotSetNM and the predicates excepted), or null.
constexpr ASUns32 kPDAnnotReviewFirstSelector = 171;
ASFuncTableProc PDAnnotReviewCoreToolEntry(ASUns32 selector);
