// Replies, reply threads, names and groups of one page, through its annotation information.
#include "annotations/pd_page_annot_review.h"

#include <cstring>
#include <string>
#include <vector>

#include "annotations/pd_annot_entries.h"
#include "annotations/pd_page_annot_info.h"
#include "support/core/as_errors.h"

namespace {

// Answers questions about the replies, names and groups of a page's annotations, and edits them,
// by running short lambdas on the page's CPDPageAnnotInfo. The thread walks are built from single
// steps: parent, sibling and first or last reply combine into next and previous. A group is no
// separate structure: its members are replies whose RT is Group, so grouping writes RT and then
// IRT, and ungrouping removes both. RT and NM are written between change notices, which keep the
// page information current.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

bool Valid(PDAnnot annot) { return PDAnnotIsValid(annot); }

// The body on the page's info; the info is released before an error leaves.
template <class Body>
auto WithInfo(PDPage page, Body&& body) -> decltype(body(std::declval<CPDPageAnnotInfo&>())) {
  // The hold lives until the body's result has been formed, so the body may return what it reads
  // from the info but must not keep a reference to it.
  PDPageAnnotInfoHold info(page);
  return body(*info);
}

// A null pointer gives an empty name whatever the length; a negative length raises before any page
// information is fetched.
std::string Name(const char* bytes, ASInt32 length) {
  if (length < 0) ASRaise(kASErrBadParm);
  return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

// Walks along parents or thread steps stop after as many steps as the page has annotations, so
// links written without notices cannot make them run for ever.
ASInt32 StepLimit(PDPage page) { return PDPageCountAnnots(page) + 1; }

}  // namespace

ASInt32 PDPageAnnotCountReplies(PDPage page, PDAnnot annot) {
  return WithInfo(page, [&](CPDPageAnnotInfo& info) { return info.CountReplies(annot); });
}

PDAnnot PDPageAnnotGetReply(PDPage page, PDAnnot annot, ASInt32 index) {
  return WithInfo(page, [&](CPDPageAnnotInfo& info) { return info.GetReply(annot, index); });
}

PDAnnot PDPageAnnotGetParent(PDPage page, PDAnnot annot) {
  return WithInfo(page, [&](CPDPageAnnotInfo& info) { return info.GetParent(annot); });
}

ASInt32 PDPageAnnotGetReplyIndex(PDPage page, PDAnnot annot) {
  return WithInfo(page, [&](CPDPageAnnotInfo& info) { return info.GetReplyIndex(annot); });
}

void PDPageAnnotSetIRT(PDPage page, PDAnnot annot, PDAnnot parent) {
  WithInfo(page, [&](CPDPageAnnotInfo& info) { info.SetIRT(annot, parent, true); });
}

// Takes the parent first, whereas PDPageAnnotSetIRT takes the replying annotation first.
void PDPageAnnotAddReply(PDPage page, PDAnnot parent, PDAnnot reply) {
  PDPageAnnotSetIRT(page, reply, parent);
}

void PDPageAnnotDetachReply(PDPage page, PDAnnot annot, ASInt32 index) {
  WithInfo(page, [&](CPDPageAnnotInfo& info) { info.DetachReply(annot, index); });
}

void PDPageAnnotSetIRTByNM(PDPage page, PDAnnot annot, const char* name, ASInt32 length) {
  const std::string text = Name(name, length);
  WithInfo(page, [&](CPDPageAnnotInfo& info) { info.SetIRTByNM(annot, text); });
}

char* PDPageAnnotGetNM(PDPage page, PDAnnot annot, ASInt32* length) {
  // Cleared first, so the caller reads 0 even when GetNM raises.
  if (length) *length = 0;
  const std::string name =
      WithInfo(page, [&](CPDPageAnnotInfo&) { return CPDPageAnnotInfo::GetNM(annot); });
  if (name.empty()) return nullptr;
  // The length handed back leaves out the two zero bytes: a 2-byte name takes a 4-byte buffer and
  // reports 2.
  char* copy = static_cast<char*>(ASMallocOrRaise(name.size() + 2));
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = copy[name.size() + 1] = 0;
  if (length) *length = static_cast<ASInt32>(name.size());
  return copy;
}

void PDAnnotSetNM(PDAnnot annot, const char* bytes, ASInt32 length) {
  const std::string name = Name(bytes, length);
  PDAnnotCheck(annot);
  const ASAtom key = Key("NM");
  PDAnnotNotifyWillChange(annot, key);
  if (name.empty())
    CosDictRemove(annot, key);
  else
    CosDictPut(annot, key,
               CosNewString(CosObjGetDoc(annot), 0, name.data(), static_cast<ASInt32>(name.size())));
  PDAnnotNotifyDidChange(annot, key, 0);
}

void PDPageAnnotSetNM(PDPage page, PDAnnot annot, const char* bytes, ASInt32 length) {
  // The info exists before the change, so that its notices find it.
  WithInfo(page, [&](CPDPageAnnotInfo&) { PDAnnotSetNM(annot, bytes, length); });
}

ASBool PDPageHasAnnotWithNM(PDPage page, const char* bytes, ASInt32 length) {
  const std::string name = Name(bytes, length);
  return WithInfo(page, [&](CPDPageAnnotInfo& info) { return info.HasNM(name); });
}

PDAnnot PDPageFindAnnotByNM(PDPage page, const char* bytes, ASInt32 length) {
  const std::string name = Name(bytes, length);
  return WithInfo(page, [&](CPDPageAnnotInfo& info) { return info.FindByNM(name); });
}

// ---- Thread walks ------------------------------------------------------------------------------

ASBool PDAnnotIsStateChange(PDAnnot annot) {
  return Valid(annot) && CosDictKnown(annot, Key("State"));
}

// A null annotation counts as reply-like so that StepToReply stops at the end of the thread. A
// missing RT means R, the PDF default; State rules an annotation out whatever its RT.
ASBool PDAnnotIsReplyLike(PDAnnot annot) {
  if (!Valid(annot)) return true;
  if (CosDictKnown(annot, Key("State"))) return false;
  const CosObj rt = CosDictGet(annot, Key("RT"));
  return CosObjGetType(rt) != CosName || CosNameValue(rt) == Key("R");
}

ASBool PDAnnotIsGroupMember(PDAnnot annot) {
  if (!Valid(annot)) return false;
  const CosObj rt = CosDictGet(annot, Key("RT"));
  return CosObjGetType(rt) == CosName && CosNameValue(rt) == Key("Group");
}

PDAnnot PDPageAnnotGetSibling(PDPage page, PDAnnot annot, ASInt32 offset) {
  return WithInfo(page, [&](CPDPageAnnotInfo& info) {
    const CosObj parent = info.GetParent(annot);
    const ASInt32 index = info.GetReplyIndex(annot);
    if (!Valid(parent) || index < 0) return CosNewNull();
    // Added in 64 bits, so a large offset cannot overflow before the range check.
    const ASInt64 at = ASInt64{index} + offset;
    if (at < 0 || at >= info.CountReplies(parent)) return CosNewNull();
    return info.GetReply(parent, static_cast<ASInt32>(at));
  });
}

// Goes down to the first reply, else to the next sibling of the annotation or of its nearest
// ancestor that has one. With R answered by A and B, and A by C, the order is R, A, C, B, then
// null.
PDAnnot PDPageAnnotGetNextInThread(PDPage page, PDAnnot annot) {
  if (PDPageAnnotCountReplies(page, annot) > 0) return PDPageAnnotGetReply(page, annot, 0);
  CosObj at = annot;
  for (ASInt32 steps = StepLimit(page); Valid(at) && steps > 0; --steps) {
    const CosObj next = PDPageAnnotGetSibling(page, at, 1);
    if (Valid(next)) return next;
    at = PDPageAnnotGetParent(page, at);
  }
  return CosNewNull();
}

// The reverse step: the parent for a first reply, else the deepest last reply below the previous
// sibling. In the thread R, A, C, B, stepping back from B finds sibling A and descends to C.
PDAnnot PDPageAnnotGetPrevInThread(PDPage page, PDAnnot annot) {
  CosObj prev = PDPageAnnotGetSibling(page, annot, -1);
  if (!Valid(prev)) return PDPageAnnotGetParent(page, annot);
  for (ASInt32 steps = StepLimit(page); steps > 0; --steps) {
    const ASInt32 count = PDPageAnnotCountReplies(page, prev);
    if (count <= 0) break;
    prev = PDPageAnnotGetReply(page, prev, count - 1);
  }
  return prev;
}

namespace {
template <class Step>
PDAnnot StepToReply(PDPage page, PDAnnot annot, Step step) {
  CosObj at = annot;
  for (ASInt32 steps = StepLimit(page); steps > 0; --steps) {
    at = step(page, at);
    if (PDAnnotIsReplyLike(at)) return Valid(at) ? at : CosNewNull();
  }
  return CosNewNull();
}
}  // namespace

PDAnnot PDPageAnnotGetNextReply(PDPage page, PDAnnot annot) {
  return StepToReply(page, annot, &PDPageAnnotGetNextInThread);
}

PDAnnot PDPageAnnotGetPrevReply(PDPage page, PDAnnot annot) {
  return StepToReply(page, annot, &PDPageAnnotGetPrevInThread);
}

// Walks back to the first reply-like annotation, counting steps, then forward from there for the
// total. In the thread R, A, C, B with no state changes, C gets index 2 and total 4. Without a
// total pointer the forward walk is skipped.
void PDPageAnnotGetThreadPosition(PDPage page, PDAnnot annot, ASInt32* index, ASInt32* total) {
  ASInt32 before = 0;
  CosObj first = annot;
  for (CosObj at = PDPageAnnotGetPrevReply(page, annot); Valid(at);
       at = PDPageAnnotGetPrevReply(page, at)) {
    ++before;
    first = at;
  }
  if (index) *index = before;
  if (!total) return;
  ASInt32 count = 1;
  for (CosObj at = PDPageAnnotGetNextReply(page, first); Valid(at);
       at = PDPageAnnotGetNextReply(page, at))
    ++count;
  *total = count;
}

// An annotation without a parent on the page is its own root.
PDAnnot PDPageAnnotGetThreadRoot(PDPage page, PDAnnot annot) {
  CosObj root = annot;
  for (ASInt32 steps = StepLimit(page); steps > 0; --steps) {
    const CosObj parent = PDPageAnnotGetParent(page, root);
    if (!Valid(parent)) break;
    root = parent;
  }
  return root;
}

// ---- Groups ------------------------------------------------------------------------------------

ASBool PDPageAnnotHasGroupMembers(PDPage page, PDAnnot annot) {
  return WithInfo(page, [&](CPDPageAnnotInfo& info) {
    const ASInt32 count = info.CountReplies(annot);
    for (ASInt32 i = 0; i < count; ++i)
      if (PDAnnotIsGroupMember(info.GetReply(annot, i))) return true;
    return false;
  });
}

ASBool PDPageAnnotIsGrouped(PDPage page, PDAnnot annot) {
  return PDAnnotIsGroupMember(annot) || PDPageAnnotHasGroupMembers(page, annot);
}

// A member's leader is its IRT parent, so this is null when that parent is not on the page. An
// annotation that is no member leads only if at least one direct reply is a member.
PDAnnot PDPageAnnotGetGroupLeader(PDPage page, PDAnnot annot) {
  if (PDAnnotIsGroupMember(annot)) return PDPageAnnotGetParent(page, annot);
  return PDPageAnnotHasGroupMembers(page, annot) ? annot : CosNewNull();
}

PDAnnot PDPageAnnotGetNextGroupMember(PDPage page, PDAnnot annot) {
  return WithInfo(page, [&](CPDPageAnnotInfo& info) {
    CosObj parent = annot;
    ASInt32 from = 0;
    // A member continues behind its own place among the leader's replies; a leader starts at reply
    // 0. Index -1, for a member without a place, makes from 0 and ends the search.
    if (PDAnnotIsGroupMember(annot)) {
      parent = info.GetParent(annot);
      from = info.GetReplyIndex(annot) + 1;
      if (from <= 0) return CosNewNull();
    }
    const ASInt32 count = info.CountReplies(parent);
    for (ASInt32 i = from; i < count; ++i) {
      const CosObj reply = info.GetReply(parent, i);
      if (PDAnnotIsGroupMember(reply)) return reply;
    }
    return CosNewNull();
  });
}

ASInt32 PDPageAnnotCountGroup(PDPage page, PDAnnot annot) {
  ASInt32 count = 0;
  CosObj at = PDPageAnnotGetGroupLeader(page, annot);
  // Starts on the leader and counts before testing the next: leader A with members B and C gives
  // 1, 2, 3, and then the null after C ends the loop.
  for (ASInt32 steps = StepLimit(page); Valid(at) && steps > 0; --steps) {
    at = PDPageAnnotGetNextGroupMember(page, at);
    ++count;
  }
  return count;
}

// Compares leaders with that of the first annotation, so a single grouped annotation shares a
// group with itself. The leader is written only on success.
ASBool PDPageAnnotsShareGroup(PDPage page, PDAnnot* leader, const PDAnnot* annots, ASInt32 count) {
  if (count < 1 || !annots) return false;
  const CosObj first = PDPageAnnotGetGroupLeader(page, annots[0]);
  if (!Valid(first)) return false;
  for (ASInt32 i = 1; i < count; ++i)
    if (!CosObjEqual(PDPageAnnotGetGroupLeader(page, annots[i]), first)) return false;
  if (leader) *leader = first;
  return true;
}

void PDPageAnnotGroup(PDPage page, PDAnnot leader, PDAnnot member) {
  // Joining a member means joining its leader, which keeps the group one level deep.
  if (PDPageAnnotIsGrouped(page, leader)) leader = PDPageAnnotGetGroupLeader(page, leader);
  if (PDAnnotEqual(leader, member)) return;
  // If the member leads a group of its own, that group passes to its next member and does not come
  // along.
  if (PDPageAnnotIsGrouped(page, member)) PDPageAnnotUngroup(page, member);
  const ASAtom key = Key("RT");
  PDAnnotNotifyWillChange(member, key);
  // The error is caught so that the did-change notice still follows the will-change notice and
  // carries the code.
  const ASErrorCode code = ASCatchToCode(
      [&] { CosDictPut(member, key, CosNewName(CosObjGetDoc(member), 0, Key("Group"))); });
  PDAnnotNotifyDidChange(member, key, code);
  PDPageAnnotAddReply(page, leader, member);
}

void PDPageAnnotUngroup(PDPage page, PDAnnot annot) {
  // A leader first hands its group to its first member and becomes a plain member there; the steps
  // below then take it out. For a group of A and B, ungrouping A leaves both ungrouped.
  if (PDPageAnnotHasGroupMembers(page, annot))
    PDPageAnnotSetGroupLeader(page, annot, PDPageAnnotGetNextGroupMember(page, annot));
  const ASAtom key = Key("RT");
  PDAnnotNotifyWillChange(annot, key);
  const ASErrorCode code = ASCatchToCode([&] { CosDictRemove(annot, key); });
  PDAnnotNotifyDidChange(annot, key, code);
  PDPageAnnotSetIRT(page, annot, CosNewNull());
}

void PDPageAnnotSetGroupLeader(PDPage page, PDAnnot annot, PDAnnot newLeader) {
  const CosObj leader = PDPageAnnotGetGroupLeader(page, annot);
  if (!Valid(leader) || CosObjEqual(leader, newLeader)) return;
  // Collected before anything changes, because finding the next member depends on the RT and reply
  // index of the current one, which ungrouping removes.
  std::vector<CosObj> members;
  CosObj at = PDPageAnnotGetNextGroupMember(page, leader);
  for (ASInt32 steps = StepLimit(page); Valid(at) && steps > 0; --steps) {
    if (!CosObjEqual(at, newLeader)) members.push_back(at);
    at = PDPageAnnotGetNextGroupMember(page, at);
  }
  for (const CosObj& member : members) PDPageAnnotUngroup(page, member);
  // The old leader joins the list only after the ungrouping loop: ungrouping it while the new
  // leader is still its member would call back into this method.
  members.push_back(leader);
  // The new leader must stop being a member first, or PDPageAnnotGroup would resolve it to the old
  // leader and put the members back there. With A leading B and C, choosing B ends with C and A
  // under B.
  if (PDAnnotIsGroupMember(newLeader)) PDPageAnnotUngroup(page, newLeader);
  for (const CosObj& member : members) PDPageAnnotGroup(page, newLeader, member);
}
