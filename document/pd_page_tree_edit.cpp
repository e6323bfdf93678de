// Inserting a page into the page tree, splitting nodes of 10 or more kids on the way down, and
// removing one, dropping the nodes it leaves empty; counts are kept along the path.
#include "document/pd_doc.h"

namespace {

constexpr ASInt32 kSplitAt = 10;
constexpr ASInt32 kKeepKids = 5;

ASAtom Key(const char* name) { return ASAtomFromString(name); }

ASInt32 CountOf(CosObj node) { return PDPageTreeGetCount(node); }

void PutCount(CosObj node, ASInt64 count) {
  if (count < 0 || count > 0x7FFFFFFF) ASRaise(kPDErrBadPageTree);
  CosDictPut(node, Key("Count"), CosNewInteger(CosObjGetDoc(node), 0, static_cast<ASInt32>(count)));
}

// A direct value can sit in one container only, so a copy rebuilds direct containers and strings;
// indirect objects and scalars are shared.
CosObj CopyDirect(CosDoc doc, CosObj value) {
  if (CosObjIsIndirect(value) || CosObjIsDirectScalar(value)) return value;
  switch (CosObjGetType(value)) {
    case CosString: {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(value, &length);
      return CosNewString(doc, 0, bytes, length);
    }
    case CosName:
      return CosNewName(doc, 0, CosNameValue(value));
    case CosArray: {
      const ASInt32 n = CosArrayLength(value);
      CosObj copy = CosNewArray(doc, 0, n);
      for (ASInt32 i = 0; i < n; ++i) CosArrayPut(copy, i, CopyDirect(doc, CosArrayGet(value, i)));
      return copy;
    }
    case CosDict: {
      CosObj copy = CosNewDict(doc, 0);
      struct Ctx {
        CosDoc doc;
        CosObj copy;
      } ctx{doc, copy};
      CosObjEnum(
          value,
          [](CosObj key, CosObj item, void* data) -> ASBool {
            auto* c = static_cast<Ctx*>(data);
            CosDictPutByNameObj(c->copy, key, CopyDirect(c->doc, item));
            return true;
          },
          &ctx);
      return copy;
    }
    default:
      return value;
  }
}

// A new interior node holding the node's entries but Kids, with kids [from, to) moved under it.
CosObj SplitOff(CosObj node, ASInt32 from, ASInt32 to) {
  CosDoc doc = CosObjGetDoc(node);
  CosObj q = CosNewDict(doc, 1);
  struct Ctx {
    CosDoc doc;
    CosObj q;
  } ctx{doc, q};
  CosObjEnum(
      node,
      [](CosObj key, CosObj item, void* data) -> ASBool {
        auto* c = static_cast<Ctx*>(data);
        if (CosNameValue(key) != ASAtomFromString("Kids"))
          CosDictPutByNameObj(c->q, key, CopyDirect(c->doc, item));
        return true;
      },
      &ctx);
  CosObj kids = CosDictGet(node, Key("Kids"));
  CosObj moved = CosNewArray(doc, 0, to - from);
  ASInt64 count = 0;
  for (ASInt32 i = from; i < to; ++i) {
    CosObj kid = CosArrayGet(kids, i);
    CosArrayPut(moved, i - from, kid);
    if (CosObjGetType(kid) == CosDict) CosDictPut(kid, Key("Parent"), q);
    count += CountOf(kid);
  }
  CosDictPut(q, Key("Kids"), moved);
  PutCount(q, count);
  return q;
}

// Splits a node of 10 or more kids; answers the node the walk goes on in, adjusting end (the
// page index just past the node's pages).
CosObj Split(CosObj node, ASInt32 b, ASInt64* end) {
  CosObj kids = CosDictGet(node, Key("Kids"));
  const ASInt32 n = CosArrayLength(kids);
  CosObj parent = CosDictGet(node, Key("Parent"));
  CosObj q = SplitOff(node, kKeepKids, n);
  if (CosObjGetType(parent) == CosDict) {
    CosObj parentKids = CosDictGet(parent, Key("Kids"));
    const ASInt32 at = CosArrayFind(parentKids, node);
    if (at < 0) ASRaise(kPDErrBadPageTree);
    CosDictPut(q, Key("Parent"), parent);
    CosArrayInsert(parentKids, at + 1, q);
    for (ASInt32 i = n - 1; i >= kKeepKids; --i) CosArrayRemoveAt(kids, i);
    const ASInt32 qCount = CountOf(q);
    PutCount(node, static_cast<ASInt64>(CountOf(node)) - qCount);
    if (b < *end - qCount) {
      *end -= qCount;
      return node;
    }
    return q;
  }
  CosObj z = SplitOff(node, 0, kKeepKids);
  CosDictPut(z, Key("Parent"), node);
  CosDictPut(q, Key("Parent"), node);
  CosArraySetLength(kids, 0);
  CosArrayInsert(kids, 0, z);
  CosArrayInsert(kids, 1, q);
  return node;
}

}  // namespace

void PDPageTreeInsertPage(CosDoc, CosObj page, CosObj root, ASInt32 after) {
  if (CosObjGetType(page) != CosDict || !PDPageTreeNodeIsLeaf(page) ||
      CosObjGetType(root) != CosDict)
    ASRaise(kASErrBadParm);
  const ASInt32 total = CountOf(root);
  const ASInt32 b = after < 0 ? 0 : (after + 1 < total ? after + 1 : total);
  ASInt64 c = total;
  CosObj node = root;
  // Each step goes one level down or splits a node, so the tree's depth and width bound it.
  for (ASInt32 guard = 0;; ++guard) {
    if (guard > 0x100000) ASRaise(kPDErrBadPageTree);
    if (PDPageTreeNodeIsLeaf(node)) ASRaise(kPDErrBadPageTree);
    CosObj kids = CosDictGet(node, Key("Kids"));
    if (CosObjGetType(kids) != CosArray) ASRaise(kPDErrBadPageTree);
    if (CosArrayLength(kids) >= kSplitAt) {
      node = Split(node, b, &c);
      continue;
    }
    const ASInt32 n = CosArrayLength(kids);
    if (n == 0) {
      CosDictPut(page, Key("Parent"), node);
      CosArrayInsert(kids, 0, page);
      break;
    }
    bool placed = false;
    bool descended = false;
    for (ASInt32 i = n - 1; i >= 0; --i) {
      CosObj kid = CosArrayGet(kids, i);
      const ASInt32 count = CountOf(kid);
      c -= count;
      if (b < c && i > 0) continue;
      if (PDPageTreeNodeIsLeaf(kid)) {
        CosDictPut(page, Key("Parent"), node);
        CosArrayInsert(kids, c >= b ? i : i + 1, page);
        placed = true;
      } else {
        node = kid;
        c += count;
        descended = true;
      }
      break;
    }
    if (placed) break;
    if (!descended) ASRaise(kPDErrBadPageTree);
  }
  ASInt32 steps = 0;
  for (CosObj up = CosDictGet(page, Key("Parent")); CosObjGetType(up) == CosDict;
       up = CosDictGet(up, Key("Parent"))) {
    if (++steps > 0x100000) ASRaise(kPDErrBadPageTree);
    PutCount(up, static_cast<ASInt64>(PDPageTreeNodeGetCount(up)) + 1);
  }
}

void PDPageTreeRemovePage(CosObj page, ASBool destroy) {
  if (CosObjGetType(page) != CosDict || !PDPageTreeNodeIsLeaf(page)) ASRaise(kASErrBadParm);
  if (destroy) {
    CosObj contents = CosDictGet(page, Key("Contents"));
    if (CosObjGetType(contents) != CosNull) CosObjDestroyDeep(contents);
  }
  CosObj node = CosDictGet(page, Key("Parent"));
  CosDictRemove(page, Key("Parent"));
  CosObj detach = page;
  CosObj from = node;
  ASInt32 steps = 0;
  while (CosObjGetType(node) == CosDict) {
    if (++steps > 0x100000) ASRaise(kPDErrBadPageTree);
    CosObj parent = CosDictGet(node, Key("Parent"));
    if (node == from) {
      CosObj kids = CosDictGet(node, Key("Kids"));
      if (CosObjGetType(kids) == CosArray && CosArrayLength(kids) > 0) CosArrayRemove(kids, detach);
      if (destroy) CosObjDestroy(detach);
    }
    const ASInt32 count = CountOf(node);
    PutCount(node, count > 0 ? count - 1 : 0);
    // A node left empty goes from its parent next; the root stays.
    if (count == 1 && CosObjGetType(parent) == CosDict && node == from) {
      detach = node;
      from = parent;
    }
    node = parent;
  }
}
