// The plan record and its collections.
#include "linearize/lz_plan.h"

// Keeps the collections that a plan sorts a document's objects into, and the records describing
// those objects. LinC makes the fixed collections in its constructor and owns the records; a
// collection only links to them. A record's owner and node name its one place, and Add and Remove
// change both together with the member list.
LinCollection::LinCollection(CosDoc document, ASInt32 objStms)
    : useObjStms(objStms), doc(document) {
  cosCollection = CosDocNewObjCollection(doc);
}

// A record left pointing here would make a later Add call Remove on a destroyed collection.
LinCollection::~LinCollection() {
  // Records outlive their collection: they belong to the plan.
  for (ObjInfo info : members) info->owner = nullptr;
}

void LinCollection::Add(ObjInfo info) {
  if (!info || info->owner == this) return;
  // Room first, so a failed allocation leaves the record where it was.
  ObjInfoList node;
  node.push_back(info);
  if (info->owner) info->owner->Remove(info);
  // Splicing moves the ready node without allocating, so nothing can fail once the old owner has
  // let go.
  members.splice(members.end(), node);
  info->node = std::prev(members.end());
  info->owner = this;
}

void LinCollection::Remove(ObjInfo info) {
  if (!info || info->owner != this) return;
  // The owner test above ensures that node points into this list; erasing another list's iterator
  // is undefined.
  members.erase(info->node);
  info->node = ObjInfoList::iterator{};
  info->owner = nullptr;
}

size_t LinCollection::Size() const {
  if (!prepared) return members.size();
  return plain.size() + objStms.size() + compressed.size();
}

namespace {

LinCollectionP Make(LinCollection* collection) { return LinCollectionP(collection); }

}  // namespace

LinC::LinC(CosDoc document, ASInt32 count, ASBool form2, ASBool form1or2)
    : doc(document),
      pageCount(count),
      form(form2      ? kLinFormStreams
           : form1or2 ? kLinFormHybrid
                      : kLinFormTables) {
  const ASInt32 streams = form == kLinFormStreams ? 1 : 0;
  firstPart = Make(new SpecialLinCollection(doc));
  firstPage = Make(new SpecialPageCollection(doc, streams));
  pages.reserve(static_cast<size_t>(std::max<ASInt32>(count, 1)));
  // The first page's collection is also pages[0], so pages has an entry even when count is 0.
  pages.push_back(firstPage);
  for (ASInt32 i = 1; i < count; ++i) pages.push_back(Make(new PageCollection(doc, streams, i)));
  interactiveForm = Make(new LinCollection(doc, streams));
  namedDests = Make(new LinCollection(doc, streams));
  mediaClips = Make(new LinCollection(doc, streams));
  other = Make(new LinCollection(doc, streams));
  outlines = Make(new LinCollection(doc, streams));
  pageLabels = Make(new LinCollection(doc, streams));
  renditions = Make(new LinCollection(doc, streams));
  shared = Make(new SOCollection(doc, streams));
  // Unlike the others, structure also asks for object streams in the hybrid form.
  structure = Make(new LinCollection(doc, form != kLinFormTables ? 1 : 0));
  threads = Make(new LinCollection(doc, streams));
  info = Make(new LinCollection(doc, streams));
  thumbs = Make(new LinCollection(doc, 0));
  sharedThumbs = Make(new LinCollection(doc, streams));
}

LinC::~LinC() {
  // Collections let go of their members before the records go.
  firstPart = firstPage = interactiveForm = namedDests = info = mediaClips = outlines = pageLabels =
      renditions = shared = structure = threads = thumbs = sharedThumbs = other = LinCollectionP();
  // This drops the second hold on firstPage. Collection destructors write to their members, so the
  // records must be deleted last.
  pages.clear();
  embeddedFiles.clear();
  mainPart.collections.clear();
  firstPartOrder.collections.clear();
  for (ObjInfo record : records) delete record;
}

ObjInfo LinC::NewObjInfo() {
  // The slot comes first: if new then fails, only a null stays behind, which delete ignores.
  records.push_back(nullptr);
  records.back() = new ObjInfoRec();
  return records.back();
}

ObjStmInfoRec* LinC::NewObjStmInfo() {
  records.push_back(nullptr);
  auto* info = new ObjStmInfoRec();
  records.back() = info;
  return info;
}

void LinPlanDestroy(LinParams* plan) { delete plan; }
