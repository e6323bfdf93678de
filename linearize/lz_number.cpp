// Collection preparation, shared-reference resolution, numbering and object streams of a
// linearized save.
#include "linearize/lz_number.h"

#include <algorithm>

#include "cos/cos_function_table.h"
#include "cos/cos_private.h"
#include "cos/cos_savers.h"
#include "cos/cos_streams.h"
#include "linearize/lz_private.h"
#include "support/text/as_progress.h"

using lz::Atom;

namespace {

void Step(ASProgressMonitorC* monitor, size_t count) {
  if (!monitor) return;
  for (size_t i = 0; i < count; ++i) monitor->Step();
}

// An object that cannot be read counts as gone, just like a null one. Running out of memory is
// raised again, since treating it as a vanished object would drop live content from the file.
bool Vanished(CosDoc doc, ASUns32 number) {
  CosObj obj = CosNewNull();
  const ASErrorCode code = ASCatchToCode([&] { obj = CosDocGetObjByID(doc, number); });
  if (code == kASErrNoMemory) ASRaise(code);
  return code != 0 || CosObjIsNull(obj);
}

// Streams and objects of another generation cannot go into an object stream, nor can the
// encryption dictionary or what the object layer keeps out of them.
bool CanCompress(CosDoc doc, ASUns32 number) {
  const CosObj obj = CosDocGetObjByID(doc, number);
  if (CosObjIsNull(obj) || CosObjGetType(obj) == CosStream) return false;
  if (obj.generation != 0) return false;
  const CosObj encrypt = CosDocGetEncryptDict(doc);
  if (CosObjIsIndirect(encrypt) && CosObjGetID(encrypt) == number) return false;
  return CosObjIsCompressible(obj) != 0;
}

void DropVanished(LinCollection& c) {
  for (auto it = c.members.begin(); it != c.members.end();) {
    if (Vanished(c.doc, (*it)->number)) {
      (*it)->owner = nullptr;
      it = c.members.erase(it);
    } else {
      ++it;
    }
  }
}

// For a page only its shared references are ordered, by rising numerator, and its members keep
// their order.
void Sort(LinCollection& c) {
  if (auto* page = dynamic_cast<PageCollection*>(&c)) {
    std::stable_sort(
        page->soRefs.begin(), page->soRefs.end(),
        [](const LinSORefRec& a, const LinSORefRec& b) { return a.numerator < b.numerator; });
    page->sorted = 1;
    return;
  }
  if (dynamic_cast<SOCollection*>(&c)) {
    // Registration order breaks ties, so the same document gives the same file.
    c.members.sort([](ObjInfo a, ObjInfo b) {
      // A higher inPages comes first, then the lower page; the rest compare equal, and the list's
      // stable sort leaves them as registered.
      if (a->inPages != b->inPages) return a->inPages > b->inPages;
      if (a->inPages && a->page != b->page) return a->page < b->page;
      return false;
    });
  }
}

// Splits the members into plain ones and ones packed into object streams, opening a new stream
// whenever the last one holds kLinMembersPerObjStm. A page collection keeps its page object plain.
// The lists are appended to without being cleared, so this must run once per collection.
void AssignObjStms(LinC& lin, LinCollection& c) {
  const auto* page = dynamic_cast<const PageCollection*>(&c);
  for (ObjInfo m : c.members) {
    const bool allowed = !page || m->number != page->pageObjNum;
    if (!(c.useObjStms && allowed && !m->plainOnly && CanCompress(c.doc, m->number))) {
      c.plain.push_back(m);
      m->state = kObjInfoPlain;
      continue;
    }
    if (CosObjCollectionIsNull(c.cosCollection)) c.cosCollection = CosDocNewObjCollection(c.doc);
    CosObjSetCollection(c.cosCollection, CosDocGetObjByID(c.doc, m->number));
    c.compressed.push_back(m);
    m->state = kObjInfoInObjStm;
    auto* last = c.objStms.empty() ? nullptr : static_cast<ObjStmInfoRec*>(c.objStms.back());
    if (!last || last->held.size() >= kLinMembersPerObjStm) {
      ObjStmInfoRec* info = lin.NewObjStmInfo();
      info->stream = CosNewObjStm(c.doc);
      info->number = CosObjGetID(info->stream);
      info->state = kObjInfoIsObjStm;
      // The highest value stands for no page yet: members on pages 7 and 4 bring it down to 7,
      // then 4. The comparison below is unsigned, so a negative page never wins.
      info->page = 0x7fffffff;
      info->owner = &c;
      c.objStms.push_back(info);
      last = info;
    }
    last->held.push_back(m);
    if (m->inPages) {
      last->inPages = 1;
      if (static_cast<ASUns32>(m->page) < static_cast<ASUns32>(last->page)) last->page = m->page;
    }
    if (c.recordObjStms) c.objStmOf[m->number] = last;
  }
}

// Appends the record to the order unless it is numbered already.
void Append(LinCollection& c, ObjInfo info) {
  if (!info || info->numbered) return;
  info->numbered = 1;
  c.order.push_back(info);
}

void MapPositions(LinCollection& c, AS_map<ASUns32, ASUns32>& positions) {
  for (size_t i = 0; i < c.order.size(); ++i)
    positions[c.order[i]->number] = static_cast<ASUns32>(i);
}

// The first page interleaves shared objects with its content chunks. With plain members P, C1, C2,
// F, where C1 and C2 have category 1, and references X (numerator 0) and Y (numerator 1), the
// order is P, X, C1, Y, C2, then the object streams, then F. Records already marked as numbered
// are passed over, so this works once per plan.
void Number(LinCollection& c) {
  c.order.clear();
  c.order.reserve(c.plain.size() + c.objStms.size());
  if (auto* first = dynamic_cast<SpecialPageCollection*>(&c)) {
    // Shared objects go in front of the first content chunk that uses them.
    auto plain = c.plain.begin();
    while (plain != c.plain.end() && (*plain)->category != 1) Append(c, *plain++);
    size_t j = 0;
    unsigned k = 1;
    for (; plain != c.plain.end(); ++plain) {
      if ((*plain)->category != 1) continue;
      while (j < first->soRefs.size() && first->soRefs[j].numerator < k)
        Append(c, first->soRefs[j++].obj);
      Append(c, *plain);
      ++k;
    }
    for (; j < first->soRefs.size(); ++j) Append(c, first->soRefs[j].obj);
    for (ObjInfo stm : c.objStms) Append(c, stm);
    for (ObjInfo m : c.plain) Append(c, m);
    MapPositions(c, first->positionOf);
    return;
  }
  for (ObjInfo m : c.plain) Append(c, m);
  for (ObjInfo stm : c.objStms) Append(c, stm);
  if (auto* shared = dynamic_cast<SOCollection*>(&c)) MapPositions(c, shared->positionOf);
}

// Replaces references to packed objects by one reference to their object stream, which takes the
// numerator of the first. If A and C sit in stream S, the list A(0), B(1), C(1) becomes S(0),
// B(1).
void ResolveList(const LinC& lin, LinSORefList& list) {
  LinSORefList resolved;
  resolved.reserve(list.size());
  AS_set<ObjInfo> streams;
  for (const LinSORefRec& ref : list) {
    ObjInfo stm = nullptr;
    for (const LinCollectionP* c : {&lin.firstPage, &lin.outlines, &lin.shared}) {
      if (!*c || (c == &lin.outlines && !lin.outlinesFirst)) continue;
      const auto found = (*c)->objStmOf.find(ref.obj->number);
      if (found != (*c)->objStmOf.end()) {
        stm = found->second;
        break;
      }
    }
    if (!stm) {
      resolved.push_back(ref);
      continue;
    }
    if (!streams.insert(stm).second) continue;
    LinSORefRec one(stm, ref.numerator);
    one.inObjStm = 1;
    resolved.push_back(one);
  }
  list.swap(resolved);
}

// With `hint`, the primary hint stream follows the part's directly written objects: a
// cross-reference stream must not list an uncompressed object after a compressed one.
void NumberPart(LinC& lin, LinPart& part, bool withXRefStream, RemapTable& remap,
                ASProgressMonitorC* monitor, bool hint) {
  // Zero means there is no hint stream to hold back. Otherwise the loop below passes over it, and
  // it is numbered after the collections.
  const ASUns32 hintNumber = CosObjIsIndirect(lin.hintStream) ? CosObjGetID(lin.hintStream) : 0;
  part.firstNumber = lin.nextNumber;
  for (const LinCollectionP& c : part.collections) {
    Number(*c.get());
    c->firstNumber = lin.nextNumber;
    for (ObjInfo o : c->order)
      if (o->number != hintNumber) remap[o->number] = static_cast<ASUns32>(lin.nextNumber++);
    c->lastNumber = lin.nextNumber - 1;
    Step(monitor, c->plain.size() + c->objStms.size());
  }
  if (withXRefStream) {
    part.xrefStream = CosNewEmptyStream(lin.doc);
    remap[CosObjGetID(part.xrefStream)] = static_cast<ASUns32>(lin.nextNumber++);
  }
  if (hint && hintNumber) {
    lin.hintStreamNumber = lin.nextNumber++;
    remap[hintNumber] = static_cast<ASUns32>(lin.hintStreamNumber);
  }
  // Packed objects are numbered after the direct ones. Starting at 1 with five direct objects, a
  // cross-reference stream and three packed objects, the direct range is 1 to 6 and the compressed
  // range 7 to 9. Without packed objects the last compressed number is one below the first.
  part.lastDirectNumber = lin.nextNumber - 1;
  part.firstCompressedNumber = lin.nextNumber;
  if (part.hasCompressed)
    for (const LinCollectionP& c : part.collections) {
      c->firstCompressedNumber = lin.nextNumber;
      for (ObjInfo m : c->compressed) remap[m->number] = static_cast<ASUns32>(lin.nextNumber++);
      c->lastCompressedNumber = lin.nextNumber - 1;
      Step(monitor, c->compressed.size());
    }
  part.lastCompressedNumber = lin.nextNumber - 1;
  part.lastNumber = lin.nextNumber - 1;
}

}  // namespace

// Vanished objects go first because the split looks members up in the document; sorting comes
// before the split because members fill the object streams in list order.
void LinPreparePart(LinC& lin, LinPart& part, ASProgressMonitorC* monitor) {
  for (const LinCollectionP& c : part.collections) {
    DropVanished(*c.get());
    Sort(*c.get());
    AssignObjStms(lin, *c.get());
    c->prepared = 1;
    if (!c->compressed.empty()) part.hasCompressed = true;
    Step(monitor, c->Size());
  }
}

// Needs both parts prepared, since that fills objStmOf, and must come before numbering: Number
// appends the referenced records, and an unresolved reference would give a packed object a direct
// number.
void LinResolveSharedRefs(LinC& lin) {
  for (LinSORefList* list :
       {&lin.formRefs, &lin.structRefs, &lin.renditionRefs, &lin.mediaClipRefs})
    ResolveList(lin, *list);
  for (const LinCollectionP& page : lin.pages)
    if (page) ResolveList(lin, static_cast<PageCollection*>(page.get())->soRefs);
}

// The main part takes the numbers from 1 and the first part continues after it: if the main part
// ends at 40, the first part starts at 41. The first part gets a cross-reference stream as soon as
// either part has packed objects, because a classic table cannot list those.
void LinNumberAll(LinC& lin, ASProgressMonitorC* monitor) {
  CosDocClearRemapTable(lin.doc);
  RemapTable remap(lin.doc);
  lin.nextNumber = 1;
  NumberPart(lin, lin.mainPart, lin.form == kLinFormStreams, remap, monitor, false);
  lin.firstPartFirstNumber = lin.nextNumber;
  NumberPart(
      lin, lin.firstPartOrder,
      lin.form == kLinFormStreams || lin.mainPart.hasCompressed || lin.firstPartOrder.hasCompressed,
      remap, monitor, true);
}

ASUns32 LinNewNumber(CosDoc doc, ASUns32 oldNumber) {
  RemapTable remap(doc);
  return remap[oldNumber];
}

// Runs after numbering, because the callback receives new numbers. Each later stream of a
// collection extends the first one. The index is the member's zero-based place in its stream, so
// it has to advance in step with the maker's additions.
void LinBuildObjStms(LinC& lin, LinPart& part, LinCompressedEntryProc entry, void* data,
                     ASProgressMonitorC* monitor) {
  RemapTable remap(lin.doc);
  for (const LinCollectionP& c : part.collections) {
    CosObj first = CosNewNull();
    for (ObjInfo info : c->objStms) {
      auto* stm = static_cast<ObjStmInfoRec*>(info);
      if (CosObjIsNull(first))
        first = stm->stream;
      else
        CosDictPut(stm->stream, Atom("Extends"), first);
      ObjStmMaker maker(stm->stream);
      ASUns32 index = 0;
      for (ObjInfo m : stm->held) {
        maker.AddObjectByNumber(m->number);
        Step(monitor, 1);
        if (entry) entry(remap[m->number], remap[stm->number], index, data);
        ++index;
      }
      maker.Finish();
    }
  }
}
