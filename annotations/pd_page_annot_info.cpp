// The per-page annotation information, its per-thread cache and the notification procedures
// that keep it current.
#include "annotations/pd_page_annot_info.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "annotations/pd_annot_entries.h"
#include "annotations/pd_handler_registries.h"
#include "annotations/pd_page_annots.h"
#include "document/pd_doc.h"
#include "document/pd_doc_save.h"
#include "document/pd_services.h"
#include "frame/core/core_globals.h"
#include "support/core/as_dates.h"
#include "support/core/as_errors.h"
#include "support/core/as_guid.h"
#include "support/notify/as_notify.h"

namespace {

// Keeps, for a page in use, the reply lists that IRT links form among its annotations, an index of
// their names, and the replies still waiting for a named parent. A per-thread cache hands out
// counted infos: Acquire builds one from the page on first use, and PDPageAnnotInfoRelease frees
// it when the count reaches zero. The cache's notification procedures pass page and annotation
// events to the right info. An annotation is taken out of the lists before a key that places it
// changes and is put back afterwards. IRT links that leave the page or form a circle are removed
// from the document itself.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

// The NM bytes when NM is a string.
bool StringNM(CosObj annot, std::string* name) {
  if (!IsDict(annot)) return false;
  const CosObj nm = CosDictGet(annot, Key("NM"));
  if (CosObjGetType(nm) != CosString) return false;
  // The length comes from the Cos string, so a name with zero bytes in it is kept whole.
  ASInt32 length = 0;
  const char* bytes = CosStringValue(nm, &length);
  name->assign(bytes, static_cast<size_t>(length));
  return true;
}

// The date's instant as 32-bit seconds (wrapping); a date without a zone is local time. Raises
// for a record out of range.
ASUns32 TimeValue(const ASTimeRec& date) {
  ASDateRec instant{};
  ASDateSetTimeRec(&instant, &date);
  ASInt64 seconds = instant.seconds;
  // With a local offset of 120 minutes, a date without a zone has 7200 seconds taken off to reach
  // the instant.
  if (date.gmtOffset == kASTimeNoOffset) seconds -= ASInt64{ASGetLocalOffsetMinutes()} * 60;
  return static_cast<ASUns32>(static_cast<ASUns64>(seconds));
}

// The creation time, or false without a readable date.
bool CreationTime(CosObj annot, ASUns32* time) {
  bool dated = false;
  // The flag is set last, so an error while reading or converting the date leaves it false and the
  // annotation counts as undated.
  ASCatchToCode([&] {
    ASTimeRec date{};
    if (IsDict(annot) && PDAnnotGetCreationDate(annot, &date)) {
      *time = TimeValue(date);
      dated = true;
    }
  });
  return dated;
}

}  // namespace

// Orders handles by their two 32-bit words. The order says nothing about the page; it only tells
// objects apart. First words 0x1205 and 0x1207 both mask to 0x1200, so the second words decide.
bool PDAnnotLess(CosObj a, CosObj b) {
  ASUns32 wa[2], wb[2];
  std::memcpy(wa, &a, sizeof wa);
  std::memcpy(wb, &b, sizeof wb);
  // The low byte of the first word is the kind the handle last saw its object as (an indirect
  // object not yet read has another): no part of the object's identity.
  wa[0] &= 0xFFFFFF00u;
  wb[0] &= 0xFFFFFF00u;
  return wa[0] != wb[0] ? wa[0] < wb[0] : wa[1] < wb[1];
}

// Compares in steps: an undated annotation goes before a dated one, then the earlier time first,
// then the NM bytes, with an unnamed one before a named one, and last the handle order. Times 100
// and 200 settle it without looking at names.
bool PDAnnotReplyLess(CosObj a, CosObj b) {
  ASUns32 ta = 0, tb = 0;
  const bool da = CreationTime(a, &ta);
  const bool db = CreationTime(b, &tb);
  if (!da && db) return true;
  if (da && db && ta != tb) return ta < tb;
  std::string na, nb;
  const bool sa = StringNM(a, &na);
  const bool sb = StringNM(b, &nb);
  if (sa && sb && na != nb) return na < nb;
  if (!(sa && sb) && sb) return true;
  return PDAnnotLess(a, b);
}

// A Popup whose Parent is no dictionary is not a child and is tracked like any other annotation.
// The true children are kept out of the info by its callers.
ASBool PDAnnotIsPopupChild(PDAnnot annot) {
  if (!IsDict(annot) || PDAnnotDictGetSubtypeAtom(annot) != Key("Popup")) return false;
  return IsDict(CosDictGet(annot, Key("Parent")));
}

// ---- AnnotNameIndex ----------------------------------------------------------------------------

void AnnotNameIndex::Add(CosObj annot, const std::string& name) {
  // In unique mode a name has one annotation and an annotation one name, so both old ties are cut
  // first. Otherwise several annotations share a name, and one added again moves to the end of the
  // list.
  if (unique_) {
    Remove(annot);
    RemoveName(name);
    forward_[name].clear();
  } else {
    std::vector<CosObj>& list = forward_[name];
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const CosObj& o) { return CosObjEqual(o, annot); }),
               list.end());
  }
  // forward_ and reverse_ mirror each other; Remove finds the name through reverse_, so both have
  // to be updated together.
  reverse_[annot] = name;
  forward_[name].push_back(annot);
}

void AnnotNameIndex::Remove(CosObj annot) {
  const auto it = reverse_.find(annot);
  if (it == reverse_.end()) return;
  const auto list = forward_.find(it->second);
  if (list != forward_.end()) {
    std::vector<CosObj>& v = list->second;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const CosObj& o) { return CosObjEqual(o, annot); }),
            v.end());
    // The last annotation under a name takes the list with it, so no empty entries pile up.
    if (v.empty()) forward_.erase(list);
  }
  reverse_.erase(it);
}

void AnnotNameIndex::RemoveName(const std::string& name) {
  const auto list = forward_.find(name);
  if (list == forward_.end()) return;
  // The reverse entries go first, because the list naming them disappears with the forward entry.
  for (const CosObj& annot : list->second) reverse_.erase(annot);
  forward_.erase(list);
}

bool AnnotNameIndex::Has(const std::string& name) const {
  const auto list = forward_.find(name);
  return list != forward_.end() && !list->second.empty();
}

// Returns a copy, so a caller may change the index while it walks the result, as AddAnnot does
// with pending_.
std::vector<CosObj> AnnotNameIndex::Get(const std::string& name) const {
  const auto list = forward_.find(name);
  return list == forward_.end() ? std::vector<CosObj>() : list->second;
}

// ---- CPDPageAnnotInfo --------------------------------------------------------------------------

std::string CPDPageAnnotInfo::GetNM(CosObj annot) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(CosDictGet(annot, Key("NM")), &length);
  return std::string(bytes, static_cast<size_t>(length));
}

// Being a key of replies_ is what makes an annotation known here, even when its reply list is
// empty.
bool CPDPageAnnotInfo::Contains(CosObj annot) const {
  return IsDict(annot) && replies_.count(annot) != 0;
}

// The parent returned may lie on another page; callers test it with Contains before using its
// list.
CosObj CPDPageAnnotInfo::GetParent(CosObj annot) const {
  if (!Contains(annot)) return CosNewNull();
  const CosObj irt = CosDictGet(annot, Key("IRT"));
  return IsDict(irt) ? irt : CosNewNull();
}

// A snapshot of the keys, which lets Build change replies_ while it goes through them.
std::vector<CosObj> CPDPageAnnotInfo::Annots() const {
  std::vector<CosObj> out;
  for (const auto& entry : replies_) out.push_back(entry.first);
  return out;
}

// Does nothing when the annotation, or a valid parent, is not known to this page; an invalid
// parent removes IRT. With notify set, the write sits between the two notifications, so the first
// goes out with the old value stored and the second with the new one.
void CPDPageAnnotInfo::SetIRT(CosObj annot, CosObj parent, bool notify) {
  if (!Contains(annot)) return;
  const bool valid = PDAnnotIsValid(parent);
  if (valid && !Contains(parent)) return;
  const ASAtom key = Key("IRT");
  if (notify) PDAnnotNotifyWillChange(annot, key);
  if (valid)
    CosDictPut(annot, key, parent);
  else
    CosDictRemove(annot, key);
  if (notify) PDAnnotNotifyDidChange(annot, key, 0);
}

// Keeps IRT only when it leads to a known annotation and not into a circle; otherwise the key is
// removed from the document.
void CPDPageAnnotInfo::Relink(CosObj annot, bool notify) {
  const CosObj stored = IsDict(annot) ? CosDictGet(annot, Key("IRT")) : CosNewNull();
  CosObj parent = stored;
  if (!Contains(parent)) {
    parent = CosNewNull();
  } else {
    // Two cursors up the IRT chain: the fast one meeting the slow one means a circle. The walk
    // ends by itself, but a bound keeps it short whatever the links.
    CosObj slow = parent, fast = parent;
    // With A replying to B, B to C and C to A, both cursors start at B. After each round fast and
    // slow stand at A and C, then C and A, then both at B, so A loses its IRT and B to C to A
    // remains as a chain.
    for (size_t steps = 0; steps <= 2 * replies_.size() + 2; ++steps) {
      fast = GetParent(fast);
      if (!PDAnnotIsValid(fast)) break;
      fast = GetParent(fast);
      if (!PDAnnotIsValid(fast)) break;
      slow = GetParent(slow);
      if (CosObjEqual(fast, slow)) {
        parent = CosNewNull();
        break;
      }
    }
  }
  // Nothing is written or notified when the link is already right. SetIRT ignores unknown
  // annotations, so the caller must have entered this one in replies_ first.
  if (!CosObjEqual(parent, stored)) SetIRT(annot, parent, notify);
}

// The parent must already be known: the subscript would otherwise create an entry and make it look
// like a member. A reply already listed is not added twice.
void CPDPageAnnotInfo::InsertReply(CosObj parent, CosObj reply) {
  std::vector<CosObj>& list = replies_[parent];
  for (const CosObj& o : list)
    if (CosObjEqual(o, reply)) return;
  const auto at = std::lower_bound(list.begin(), list.end(), reply, PDAnnotReplyLess);
  list.insert(at, reply);
}

// Searches by equality, not by sort position, so it does not depend on the date or name that
// placed the reply.
void CPDPageAnnotInfo::EraseReply(CosObj parent, CosObj reply) {
  const auto it = replies_.find(parent);
  if (it == replies_.end()) return;
  std::vector<CosObj>& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const CosObj& o) { return CosObjEqual(o, reply); }),
             list.end());
}

void CPDPageAnnotInfo::AddAnnot(CosObj annot) {
  // Creates an empty reply list for a newcomer but leaves an existing one alone, so an annotation
  // added back after a key change keeps its replies.
  replies_[annot];
  std::string name;
  if (IsDict(annot) && CosDictKnown(annot, Key("NM"))) {
    name = GetNM(annot);
    if (names_.Has(name)) {
      const CosObj other = names_.Get(name).front();
      if (!CosObjEqual(other, annot)) {
        // The newcomer takes the name: the older annotation leaves the page with its pop-up.
        const CosObj popup = IsDict(other) ? CosDictGet(other, Key("Popup")) : CosNewNull();
        PDPageRef page(doc_, pageIndex_);
        // Each removal is caught on its own; if one fails, the newcomer still gets the name.
        ASCatchToCode([&] { PDPageRemoveAnnot(page.Get(), PDPageGetAnnotIndex(page.Get(), other)); });
        // The index is looked up only now because the first removal shifts later annotations: a
        // pop-up at 5 moves to 4 once the annotation at 3 is gone.
        if (IsDict(popup))
          ASCatchToCode(
              [&] { PDPageRemoveAnnot(page.Get(), PDPageGetAnnotIndex(page.Get(), popup)); });
      }
    }
    names_.Add(annot, name);
    // Replies that were waiting for this name are linked to the newcomer and stop waiting.
    if (pending_.Has(name)) {
      for (const CosObj& waiting : pending_.Get(name)) {
        SetIRT(waiting, annot, true);
        pending_.Remove(waiting);
      }
    }
  }
  // The parent's entry may exist before the parent itself has been through AddAnnot, as during
  // Build, so replies and parents can come in either order.
  const CosObj parent = GetParent(annot);
  if (Contains(parent)) InsertReply(parent, annot);
}

// With detachReplies the annotation is leaving the page and its replies are cut loose. Without it
// only a key is about to change: its entry and replies stay, which OnAnnotDidChange needs to
// recognise it.
void CPDPageAnnotInfo::RemoveAnnot(CosObj annot, bool detachReplies) {
  names_.Remove(annot);
  pending_.Remove(annot);
  if (detachReplies) {
    const auto it = replies_.find(annot);
    // Works on a copy, since EraseReply edits the stored list inside the loop.
    const std::vector<CosObj> replies = it == replies_.end() ? std::vector<CosObj>() : it->second;
    // Without a name to wait for, the replies are only detached.
    std::string name;
    const bool named = StringNM(annot, &name);
    for (const CosObj& reply : replies) {
      SetIRT(reply, CosNewNull(), true);
      EraseReply(annot, reply);
      // If A, named "n1", goes away, its reply waits under "n1"; when an annotation with that name
      // is added, AddAnnot makes it the new parent.
      if (named) pending_.Add(reply, name);
    }
  }
  // Uses the IRT still stored, so this must run before that key is changed.
  const CosObj parent = GetParent(annot);
  if (Contains(parent)) EraseReply(parent, annot);
}

// -1 means the annotation is unknown here, 0 that it has no replies.
ASInt32 CPDPageAnnotInfo::CountReplies(CosObj annot) const {
  if (!Contains(annot)) return -1;
  return static_cast<ASInt32>(replies_.at(annot).size());
}

// An unknown annotation gives null, but a bad index on a known one raises.
CosObj CPDPageAnnotInfo::GetReply(CosObj annot, ASInt32 index) const {
  if (!Contains(annot)) return CosNewNull();
  const std::vector<CosObj>& list = replies_.at(annot);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) ASRaise(kASErrBadParm);
  return list[static_cast<size_t>(index)];
}

// Also -1 for an annotation that replies to nothing on this page.
ASInt32 CPDPageAnnotInfo::GetReplyIndex(CosObj annot) const {
  const CosObj parent = GetParent(annot);
  if (!Contains(annot) || !Contains(parent)) return -1;
  const std::vector<CosObj>& list = replies_.at(parent);
  const auto at = std::lower_bound(list.begin(), list.end(), annot, PDAnnotReplyLess);
  if (at != list.end() && CosObjEqual(*at, annot)) return static_cast<ASInt32>(at - list.begin());
  // The reply order is no strict weak order, so the search can miss a listed reply.
  for (size_t i = 0; i < list.size(); ++i)
    if (CosObjEqual(list[i], annot)) return static_cast<ASInt32>(i);
  return -1;
}

void CPDPageAnnotInfo::DetachReply(CosObj annot, ASInt32 index) {
  if (Contains(annot)) SetIRT(GetReply(annot, index), CosNewNull(), true);
}

// An empty name clears the link and a known name links at once. An unknown one leaves IRT as it is
// and waits in pending_ until AddAnnot meets that name.
void CPDPageAnnotInfo::SetIRTByNM(CosObj annot, const std::string& name) {
  if (name.empty())
    SetIRT(annot, CosNewNull(), true);
  else if (names_.Has(name))
    SetIRT(annot, names_.Get(name).front(), true);
  else
    pending_.Add(annot, name);
}

CosObj CPDPageAnnotInfo::FindByNM(const std::string& name) const {
  return names_.Has(name) ? names_.Get(name).front() : CosNewNull();
}

void CPDPageAnnotInfo::Build() {
  replies_.clear();
  PDPageRef page(doc_, pageIndex_);
  const CosDoc cosDoc = PDDocGetCosDoc(doc_);
  // Building may rewrite NM and IRT, yet merely looking at a page should not mark the document as
  // changed. Errors are caught so that the flag is put back in that case too.
  const ASBool dirty = CosDocIsDirty(cosDoc);
  const ASErrorCode code = ASCatchToCode([&] {
    const ASInt32 count = PDPageCountAnnots(page.Get());
    // The first pass only enters the annotations; Relink in the second needs the full set to tell
    // whether a parent is on the page.
    for (ASInt32 i = 0; i < count; ++i) {
      const CosObj annot = PDPageGetAnnotAt(page.Get(), i);
      // Elements that are no dictionaries are no annotations to keep information about.
      if (IsDict(annot) && !PDAnnotIsPopupChild(annot)) replies_[annot];
    }
    for (const CosObj& annot : Annots()) {
      // names_ fills as the loop runs, so the second annotation with a given name is the one
      // renamed, to a 36-character GUID. Without this, AddAnnot would remove the first one from
      // the page.
      if (CosDictKnown(annot, Key("NM")) && names_.Has(GetNM(annot))) {
        ASGuid guid{};
        char text[37] = {};
        if (!ASGuidCreate(&guid)) ASRaise(kASErrGeneral);
        ASGuidToString(text, &guid);
        CosDictPut(annot, Key("NM"), CosNewString(cosDoc, 0, text, 36));
      }
      Relink(annot, false);
      AddAnnot(annot);
    }
  });
  CosDocSetDirty(cosDoc, dirty);
  if (code) ASRaise(code);
}

bool CPDPageAnnotInfo::OnThisPage(PDPage page) const {
  return PDPageGetDoc(page) == doc_ && PDPageGetNumber(page) == pageIndex_;
}

void CPDPageAnnotInfo::OnPageDidAddAnnot(PDPage page, CosObj annot, ASErrorCode error) {
  // A failed addition, another page, or a pop-up child leaves the info unchanged.
  if (error || !OnThisPage(page) || !IsDict(annot) || PDAnnotIsPopupChild(annot)) return;
  // The newcomer is known first, so that its links to other pages or in a circle go.
  replies_[annot];
  Relink(annot, true);
  AddAnnot(annot);
}

void CPDPageAnnotInfo::OnPageWillRemoveAnnot(PDPage page, ASInt32 index) {
  if (!OnThisPage(page)) return;
  // The notification comes before the removal, so the index still points at the annotation that is
  // leaving.
  const CosObj annot = PDPageGetAnnotAt(page, index);
  if (!IsDict(annot) || PDAnnotIsPopupChild(annot)) return;
  RemoveAnnot(annot, true);
}

namespace {
// These keys decide an annotation's place: CreationDate and NM sort it among replies, NM also
// indexes it, and IRT picks its parent. Other keys need no update.
bool ReviewKey(ASAtom key) { return key == Key("CreationDate") || key == Key("NM") || key == Key("IRT"); }
}  // namespace

// Runs while the old values are still stored; they are needed to find the parent list the
// annotation sits in.
void CPDPageAnnotInfo::OnAnnotWillChange(CosObj annot, ASAtom key) {
  if (ReviewKey(key) && !PDAnnotIsPopupChild(annot) && Contains(annot)) RemoveAnnot(annot, false);
}

void CPDPageAnnotInfo::OnAnnotDidChange(CosObj annot, ASAtom key) {
  if (!ReviewKey(key) || PDAnnotIsPopupChild(annot) || !Contains(annot)) return;
  Relink(annot, true);
  AddAnnot(annot);
}

// ---- The cache ---------------------------------------------------------------------------------

ASBool PDPageAnnotInfoRelease(CPDPageAnnotInfo* info) {
  // True only when this call freed the info. It leaves the cache before the delete, so a later
  // Acquire cannot return a freed pointer.
  if (!info || --info->refCount_ > 0) return false;
  if (CPDPageAnnotInfoCache* cache = PDPageAnnotInfoCacheGet()) cache->Forget(info);
  delete info;
  return true;
}

namespace {

CPDPageAnnotInfoCache* CacheOf(void* data) { return static_cast<CPDPageAnnotInfoCache*>(data); }

// Runs the body on the page's info; errors are raised again once the info is released.
template <class Body>
void OnInfo(CPDPageAnnotInfoCache* cache, PDPage page, Body&& body) {
  // Acquire builds the info if the page has none cached, and the reference keeps it alive while
  // the body runs.
  CPDPageAnnotInfo* info = cache->Acquire(page);
  const ASErrorCode code = ASCatchToCode([&] { body(*info); });
  PDPageAnnotInfoRelease(info);
  if (code) ASRaise(code);
}

// The info of the page the annotation's P names; every error swallowed.
template <class Body>
void OnAnnotPage(CPDPageAnnotInfoCache* cache, CosObj annot, Body&& body) {
  ASCatchToCode([&] {
    if (!IsDict(annot)) return;
    const PDDoc doc = PDDocFromCosDoc(CosObjGetDoc(annot));
    const CosObj p = CosDictGet(annot, Key("P"));
    // Without P there is no page to look up, so the event is dropped.
    if (CosObjIsNull(p)) return;
    PDPageRef page(doc, PDPageNumFromCosObj(p));
    OnInfo(cache, page.Get(), body);
  });
}

void OnDocWillClose(PDDoc doc, void* data) { CacheOf(data)->Reset(doc, 0, 0x7FFFFFFF); }
void OnDocWillSave(PDDoc doc, PDDocSaveParams params, void* data) {
  if (params && (params->flags & 4)) CacheOf(data)->Reset(doc, 0, 0x7FFFFFFF);
}
void OnDocDidChangePages(PDDoc doc, ASInt32, ASInt32 a, ASInt32 b, ASErrorCode, void* data) {
  // Infos are keyed by page number, and numbers may shift from the lower of the two pages onward.
  // With 5 and 2 in a document of 10 pages, infos 2 to 9 are reset.
  CacheOf(data)->Reset(doc, std::min(a, b), PDDocGetNumPages(doc) - 1);
}
void OnPageWillAdd(PDPage page, ASInt32, CosObj, void* data) {
  // Acquiring is enough: a build renames duplicate names and drops bad IRT links before the new
  // annotation arrives.
  PDPageAnnotInfoRelease(CacheOf(data)->Acquire(page));
}
void OnPageDidAdd(PDPage page, CosObj annot, ASErrorCode error, void* data) {
  OnInfo(CacheOf(data), page,
         [&](CPDPageAnnotInfo& info) { info.OnPageDidAddAnnot(page, annot, error); });
}
void OnPageWillRemove(PDPage page, ASInt32 index, void* data) {
  OnInfo(CacheOf(data), page,
         [&](CPDPageAnnotInfo& info) { info.OnPageWillRemoveAnnot(page, index); });
}
void OnWillChange(CosObj annot, ASAtom key, void* data) {
  OnAnnotPage(CacheOf(data), annot,
              [&](CPDPageAnnotInfo& info) { info.OnAnnotWillChange(annot, key); });
}
// The error code is not looked at: the will-change step took the annotation out of the lists, so
// it must go back in even when the change failed.
void OnDidChange(CosObj annot, ASAtom key, ASErrorCode, void* data) {
  OnAnnotPage(CacheOf(data), annot,
              [&](CPDPageAnnotInfo& info) { info.OnAnnotDidChange(annot, key); });
}

struct Registration {
  Notify_Type type;
  Notify_Proc proc;
  ASInt32 priority;
};
// The constructor and the destructor both walk this table, so an entry added here is registered
// and unregistered alike.
const Registration kRegistrations[] = {
    {59, NotifyProcOf(&OnDocWillClose), 0},  {56, NotifyProcOf(&OnDocWillSave), 0},
    {24, NotifyProcOf(&OnDocDidChangePages), 0}, {35, NotifyProcOf(&OnPageWillAdd), 2000},
    {36, NotifyProcOf(&OnPageDidAdd), -2000}, {37, NotifyProcOf(&OnPageWillRemove), 2000},
    {40, NotifyProcOf(&OnWillChange), 2000}, {41, NotifyProcOf(&OnDidChange), -2000},
};

}  // namespace

CPDPageAnnotInfoCache::CPDPageAnnotInfoCache() {
  // A thread without a notification registry has nothing to hear.
  for (const Registration& r : kRegistrations)
    ASCatchToCode([&] { Notify_RegisterProcWithPriority(r.type, this, r.proc, this, r.priority); });
}

CPDPageAnnotInfoCache::~CPDPageAnnotInfoCache() {
  // Unregistering comes first so that no notification reaches the cache while its infos are being
  // dropped.
  for (const Registration& r : kRegistrations)
    ASCatchToCode([&] { Notify_UnregisterProc(r.type, this, r.proc, this); });
  ResetAll();
}

// Each successful call adds a reference that the caller gives back with PDPageAnnotInfoRelease.
CPDPageAnnotInfo* CPDPageAnnotInfoCache::Acquire(PDPage page) {
  const PDDoc doc = PDPageGetDoc(page);
  const ASInt32 index = PDPageGetNumber(page);
  const auto docIt = docs_.find(doc);
  if (docIt != docs_.end()) {
    const auto pageIt = docIt->second.find(index);
    if (pageIt != docIt->second.end()) {
      ++pageIt->second->refCount_;
      return pageIt->second;
    }
  }
  auto* info = new CPDPageAnnotInfo(doc, index);
  // Listed and counted before Build, so an Acquire of the same page during the build finds this
  // info, and its release does not free it.
  docs_[doc][index] = info;
  ++info->refCount_;
  const ASErrorCode code = ASCatchToCode([&] { info->Build(); });
  if (code) {
    // A failed build leaves nothing behind, and the caller has no reference to release.
    Remove(doc, index);
    delete info;
    ASRaise(code);
  }
  return info;
}

// Drops only the map entry; freeing the info is left to the caller. A document without entries
// goes too, so docs_ lists just those with cached pages.
void CPDPageAnnotInfoCache::Remove(PDDoc doc, ASInt32 pageIndex) {
  const auto docIt = docs_.find(doc);
  if (docIt == docs_.end()) return;
  docIt->second.erase(pageIndex);
  if (docIt->second.empty()) docs_.erase(docIt);
}

void CPDPageAnnotInfoCache::Forget(CPDPageAnnotInfo* info) {
  // During a reset the entries are left alone, because Reset removes them itself after its loop.
  if (!resetting_) Remove(info->doc(), info->pageIndex());
}

void CPDPageAnnotInfoCache::Reset(PDDoc doc, ASInt32 first, ASInt32 last) {
  if (resetting_) return;
  resetting_ = 1;
  std::vector<ASInt32> deleted;
  const auto docIt = docs_.find(doc);
  if (docIt != docs_.end()) {
    // Goes over a copy of the entries and notes the freed pages, so the maps are changed only once
    // the loop is done.
    std::vector<std::pair<ASInt32, CPDPageAnnotInfo*>> infos(docIt->second.begin(),
                                                             docIt->second.end());
    for (const auto& [index, info] : infos)
      if (index >= first && index <= last && PDPageAnnotInfoRelease(info)) deleted.push_back(index);
  }
  for (ASInt32 index : deleted) Remove(doc, index);
  resetting_ = 0;
}

bool CPDPageAnnotInfoCache::ResetAll() {
  std::vector<PDDoc> docs;
  // The documents are copied out first because Reset erases from docs_. The result tells whether
  // anything was cached at the start.
  for (const auto& entry : docs_) docs.push_back(entry.first);
  for (PDDoc doc : docs) Reset(doc, 0, 0x7FFFFFFF);
  return !docs.empty();
}

// Answers without building an info or touching a count.
bool CPDPageAnnotInfoCache::Holds(PDDoc doc, ASInt32 pageIndex) const {
  const auto docIt = docs_.find(doc);
  return docIt != docs_.end() && docIt->second.count(pageIndex) != 0;
}

// Null when the thread has no globals, no handler registry or no cache yet; callers have to test
// for it.
CPDPageAnnotInfoCache* PDPageAnnotInfoCacheGet() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  auto* list = globals ? static_cast<PDAnnotHandlerRegistryRec*>(globals->annotHandlerRegistry)
                       : nullptr;
  return list ? list->infoCache : nullptr;
}

void PDPageAnnotInfoCacheCreate(PDAnnotHandlerRegistryRec* list) {
  if (!list->infoCache) list->infoCache = new CPDPageAnnotInfoCache;
}

void PDPageAnnotInfoCacheDestroy(PDAnnotHandlerRegistryRec* list) {
  CPDPageAnnotInfoCache* cache = list ? list->infoCache : nullptr;
  if (!cache) ASRaise(kASErrGeneral);
  // Cleared before the delete, so the releases made by the destructor do not find the dying cache
  // through this list.
  list->infoCache = nullptr;
  delete cache;
}

// Holds the page's info for the object's lifetime. If the constructor raises, no reference was
// taken and the destructor does not run.
PDPageAnnotInfoHold::PDPageAnnotInfoHold(PDPage page) {
  CPDPageAnnotInfoCache* cache = PDPageAnnotInfoCacheGet();
  if (!cache) ASRaise(kASErrGeneral);
  info_ = cache->Acquire(page);
}

PDPageAnnotInfoHold::~PDPageAnnotInfoHold() { PDPageAnnotInfoRelease(info_); }
