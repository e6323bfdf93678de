// After the walk: who uses each registered object as a reader of the hint tables counts it (each
// page through everything it reaches, its thumbnail apart; the catalog's keys; the trailer's), and
// the placement that follows from it. A page's section holds exactly the objects that page alone
// uses, the first page's section everything the first page uses that the document does not need
// before any page, the shared section what several later pages use; each later page refers to
// the objects of those two sections (and of outlines written with the first page) that it uses.
// Everything else leaves the page sections.
#include "linearize/lz_classify.h"
#include "linearize/lz_private.h"

using lz::Atom;

namespace {

// Catalog entries a reader needs to open the document, before any page.
bool OpensDocument(ASAtom key) {
  for (const char* name : {"ViewerPreferences", "PageMode", "Threads", "OpenAction", "AcroForm"})
    if (key == Atom(name)) return true;
  return false;
}

bool IsPageDict(CosObj obj) {
  if (CosObjGetType(obj) != CosDict) return false;
  const CosObj type = CosDictGet(obj, Atom("Type"));
  return CosObjGetType(type) == CosName && CosNameValue(type) == Atom("Page");
}

}  // namespace

void PDLinStateRec::Reach(CosObj from, bool pageTop, const UserProc& use) {
  huge_boolvector seen;
  AS_vector<std::pair<CosObj, bool>> stack;
  stack.push_back({from, pageTop});
  EntryList entries;
  const ASAtom parent = Atom("Parent"), thumb = Atom("Thumb");
  while (!stack.empty()) {
    const auto [obj, top] = stack.back();
    stack.pop_back();
    if (!top && IsPageDict(obj)) continue;
    if (CosObjIsIndirect(obj)) {
      const ASUns32 number = CosObjGetID(obj);
      // An object the save does not write is not there for the reader to follow.
      if (seen.Test(number) || !objMap_.Get(number)) continue;
      seen.Set(number);
      use(number);
    }
    const CosType kind = CosObjGetType(obj);
    if (kind != CosDict && kind != CosArray && kind != CosStream) continue;
    Entries(obj, &entries);
    for (const Entry& e : entries) {
      if (top && CosObjGetType(e.key) == CosName &&
          (CosNameValue(e.key) == parent || CosNameValue(e.key) == thumb))
        continue;
      const CosType child = CosObjGetType(e.value);
      if (CosObjIsIndirect(e.value) || child == CosDict || child == CosArray)
        stack.push_back({e.value, false});
    }
  }
}

void PDLinStateRec::FitToUsers() {
  struct Users {
    ASInt32 page = -1;      // the later page that uses it, when one does
    ASUns8 laterPages = 0;  // 0, 1, or 2 for more than one
    ASUns8 thumbs = 0;
    bool first = false, others = false, opening = false, form = false, outlines = false;
  };
  AS_map<ASUns32, Users> users;
  const auto by = [&](auto&& mark) { return [&users, mark](ASUns32 n) { mark(users[n]); }; };

  Reach(CosDocGetEncryptDict(cosDoc_), false, by([](Users& u) { u.opening = true; }));
  Reach(CosDocGetInfoDict(cosDoc_), false, by([](Users& u) { u.others = true; }));
  EntryList keys;
  Entries(catalog_, &keys);
  for (const Entry& e : keys) {
    const ASAtom key = CosObjGetType(e.key) == CosName ? CosNameValue(e.key) : ASAtomNull;
    if (key == Atom("Outlines")) {
      Reach(e.value, false, by([](Users& u) { u.outlines = true; }));
    } else if (OpensDocument(key)) {
      const bool form = key == Atom("AcroForm");
      Reach(e.value, false, by([form](Users& u) {
              u.opening = true;
              u.form = u.form || form;
            }));
    } else {
      Reach(e.value, false, by([](Users& u) { u.others = true; }));
    }
  }

  const ASInt32 pages = static_cast<ASInt32>(plan_->pages.size());
  AS_vector<AS_vector<ASUns32>> used(static_cast<size_t>(pages));
  for (ASInt32 i = 0; i < pages; ++i) {
    const ASUns32 number = plan_->Page(i)->pageObjNum;
    if (!number) continue;
    const CosObj page = CosDocGetObjByID(cosDoc_, number);
    AS_vector<ASUns32>& mine = used[static_cast<size_t>(i)];
    Reach(page, true, [&](ASUns32 n) {
      Users& u = users[n];
      mine.push_back(n);
      if (i == 0) {
        u.first = true;
        return;
      }
      if (u.laterPages == 0) {
        u.laterPages = 1;
        u.page = i;
      } else if (u.page != i) {
        u.laterPages = 2;
      }
    });
    Reach(Get(page, "Thumb"), false, by([](Users& u) {
            if (u.thumbs < 2) ++u.thumbs;
          }));
  }

  LinC& p = *plan_;
  const ASUns32 catalogNumber = CosObjIsIndirect(catalog_) ? CosObjGetID(catalog_) : 0;
  const auto inPageSection = [&](LinCollection* c) {
    return c && (c == p.shared.get() || dynamic_cast<PageCollection*>(c));
  };
  for (auto& [number, u] : users) {
    const ObjInfo info = objMap_.Get(number);
    if (!info || number == catalogNumber) continue;
    const bool other = u.others || u.thumbs > 0;
    LinCollection* to = nullptr;
    if (u.outlines) {
      // Whatever the outlines reach is theirs, also what pages or the structure use.
      to = p.outlines.get();
    } else if (u.opening) {
      if (inPageSection(info->owner)) to = u.form ? p.interactiveForm.get() : p.firstPart.get();
    } else if (u.first) {
      to = p.firstPage.get();
    } else if (u.laterPages == 1 && !other) {
      to = p.pages[static_cast<size_t>(u.page)].get();
    } else if (u.laterPages == 2) {
      to = p.shared.get();
    } else if (inPageSection(info->owner)) {
      to = u.thumbs > 0 && !u.others ? p.sharedThumbs.get() : p.other.get();
    }
    if (to) to->Add(info);
    info->plainOnly =
        (u.first || u.laterPages) && !u.outlines && !u.opening && !inPageSection(info->owner) ? 1
                                                                                              : 0;
  }
  // Registered objects no reader reaches stay out of the page sections as well.
  for (LinCollection* c : {p.firstPage.get(), p.shared.get()}) {
    AS_vector<ObjInfo> stray;
    for (ObjInfo info : c->members)
      if (!users.count(info->number)) stray.push_back(info);
    for (ObjInfo info : stray) p.other->Add(info);
  }
  for (ASInt32 i = 0; i < pages; ++i) {
    AS_vector<ObjInfo> stray;
    for (ObjInfo info : p.Page(i)->members)
      if (!users.count(info->number)) stray.push_back(info);
    for (ObjInfo info : stray) p.other->Add(info);
  }

  // The references of the later pages, and of the sections, to the first page's and the shared
  // objects they use (outlines that open with the document are written with the first page and
  // count as its objects); the first page's own list holds what it shares with later pages,
  // which its numbering puts in front of the content chunk that first uses them.
  const bool outlinesFirst = pageMode_ == kLinPageModeUseOutlines;
  const auto referable = [&](ObjInfo info) {
    return info && (info->owner == p.firstPage.get() || info->owner == p.shared.get() ||
                    (outlinesFirst && info->owner == p.outlines.get()));
  };
  for (auto& [number, u] : users) {
    const ObjInfo info = objMap_.Get(number);
    if (info) info->shared = 0;
  }
  for (ASInt32 i = 0; i < pages; ++i) {
    LinSORefList& refs = p.Page(i)->soRefs;
    refs.clear();
    for (ASUns32 n : used[static_cast<size_t>(i)]) {
      const ObjInfo info = objMap_.Get(n);
      if (!referable(info)) continue;
      // The first page's list orders its own objects; it holds what later pages use too.
      if (i == 0 && (users[n].laterPages == 0 || info->owner != p.firstPage.get())) continue;
      info->shared = 1;
      refs.push_back(LinSORefRec(info, 8));
    }
  }
  for (LinSORefList* refs : {&p.formRefs, &p.structRefs, &p.renditionRefs, &p.mediaClipRefs}) {
    LinSORefList kept;
    for (const LinSORefRec& ref : *refs)
      if (referable(ref.obj)) kept.push_back(ref);
    refs->swap(kept);
  }
  // A reader finds the outlines by their root: it leads their collection, and is written plain
  // so that no object of theirs outside an object stream comes before it.
  const CosObj outlineRoot = Get(catalog_, "Outlines");
  const ObjInfo root =
      CosObjIsIndirect(outlineRoot) ? objMap_.Get(CosObjGetID(outlineRoot)) : nullptr;
  if (root && root->owner == p.outlines.get()) {
    p.outlines->members.splice(p.outlines->members.begin(), p.outlines->members, root->node);
    root->plainOnly = 1;
  }
  // An embedded file that moved to a page leaves its collection empty: no hint entry for it.
  AS_vector<LinCollectionP> files;
  for (LinCollectionP& c : p.embeddedFiles)
    if (!c->members.empty()) files.push_back(c);
  p.embeddedFiles.swap(files);
}
