// Named destinations on page insertion: the source's Dests dictionary and Dests name tree merged
// into the target's, names the target holds already given new ones, and the inserted outline
// items and links pointed at the new names.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/pd_action.h"
#include "document/pd_insert_pages_private.h"
#include "document/pd_name_tree.h"
#include "document/pd_page_copy.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

// Merges the source's named destinations into the target and repairs references to those that had
// to be renamed. PDInsertMergeDests copies the Dests dictionary and the Dests name tree and notes
// each clash in this record, as atoms for dictionary names and as byte strings for tree names.
// PDInsertRepointDests later reads the record through the context and rewrites the inserted
// outline items and links, so those must already be in the target. PDInsertDestRenamesDestroy
// frees the record and the strings its tables own.
struct DestRenameRecord {
  ASHashTable* nameRenames;    // atom -> atom
  ASHashTable* stringRenames;  // PDInsertString -> PDInsertString
  ASUns16 renamed;
};

namespace {

constexpr ASInt32 kCandidates = 100;
constexpr ASInt32 kSerialStep = 6554;
constexpr ASErrorCode kPDErrBadAction = 0x2003002E;

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// Hashes the bytes rather than the struct, which holds a pointer that differs between equal
// strings. Reducing at each step keeps the result below the bucket count: "AB" with 100 buckets
// gives 65, then (66 + 65 * 32) mod 100 = 46.
ASUns16 RenameHash(const void* key, ASUns16, ASUns16 buckets) {
  const auto* s = static_cast<const PDInsertString*>(key);
  ASUns32 h = 0;
  for (ASInt32 i = 0; i < s->length; ++i) h = (s->bytes[i] + h * 32) % buckets;
  return static_cast<ASUns16>(h);
}

ASInt32 RenameEqual(const void* key, const void* stored, ASUns16) {
  const auto* a = static_cast<const PDInsertString*>(key);
  const auto* b = static_cast<const PDInsertString*>(stored);
  // Lengths are compared first, and two empty strings match without their pointers being read.
  return a->length == b->length &&
                 (a->length == 0 ||
                  std::memcmp(a->bytes, b->bytes, static_cast<size_t>(a->length)) == 0)
             ? 1
             : 0;
}

// Frees only the byte buffers, as the structs lie in the table's own entries. Returning 1 keeps
// the enumeration going.
ASInt32 FreeRename(void*, void* key, void* value) {
  ASFree(static_cast<PDInsertString*>(key)->bytes);
  ASFree(static_cast<PDInsertString*>(value)->bytes);
  return 1;
}

PDInsertString OwnedString(const std::string& bytes) {
  // The extra byte keeps the request above zero for an empty string; it is not counted in the
  // length.
  PDInsertString s{static_cast<ASUns8*>(ASMallocOrRaise(bytes.size() + 1)),
                   static_cast<ASInt32>(bytes.size())};
  std::memcpy(s.bytes, bytes.data(), bytes.size());
  return s;
}

std::string StringBytes(CosObj string) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(string, &length);
  // Built with an explicit length, so zero bytes inside a tree name survive.
  return std::string(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
}

// The first free name of `base` followed by ".NNN", numbered from the thread's serial.
template <class Taken>
std::string NewName(const std::string& base, Taken taken) {
  // The division brings the 16-bit serial down to a start between -4 and 4. A serial of 13108
  // gives 2, so the first suffix tried is ".002".
  const ASInt32 start = static_cast<ASInt16>(ASThreadNextSerial()) / kSerialStep;
  for (ASInt32 i = 0; i < kCandidates; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", start + i);
    std::string name = base + suffix;
    if (!taken(name)) return name;
  }
  // Reached when all 100 candidates are taken; the merge is then abandoned with an error.
  ASRaise(kASErrBadParm);
}

// A direct copy becomes an indirect object with the same entries; other direct kinds, null.
CosObj MakeIndirect(CosDoc cos, CosObj obj) {
  if (obj.indirect || CosObjIsNull(obj)) return obj;
  if (CosObjGetType(obj) == CosDict) {
    CosObj made = CosNewDict(cos, 1);
    CosObjEnum(
        obj,
        [](CosObj key, CosObj value, void* data) -> ASBool {
          // Entries are put as they are, so nested objects are shared with the direct original and
          // not copied again.
          CosDictPutByNameObj(*static_cast<CosObj*>(data), key, value);
          return 1;
        },
        &made);
    return made;
  }
  if (CosObjGetType(obj) == CosArray) {
    const ASInt32 length = CosArrayLength(obj);
    const CosObj made = CosNewArray(cos, 1, length);
    for (ASInt32 i = 0; i < length; ++i) CosArrayPut(made, i, CosArrayGet(obj, i));
    return made;
  }
  return CosNewNull();
}

void MergeDictionary(InsertPagesContext* context, DestRenameRecord* record, CosObj sourceDests) {
  PDDoc target = context->target;
  CosDoc cos = PDDocGetCosDoc(target);
  const CosObj catalog = CosDocGetRoot(cos);
  const CosObj targetDests = CosDictGet(catalog, Key("Dests"));
  if (CosObjGetType(targetDests) != CosDict) {
    // With no dictionary in the target nothing can clash, so the source's is copied whole and no
    // rename is recorded.
    CosDictPut(catalog, Key("Dests"), PDPageCopyObj(context, sourceDests));
    return;
  }
  std::vector<std::pair<ASAtom, CosObj>> entries;
  // Entries are gathered first, so that copying, adding and raising happen outside the enumeration
  // callback.
  CosObjEnum(
      sourceDests,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<std::pair<ASAtom, CosObj>>*>(data)->emplace_back(CosNameValue(key),
                                                                                 value);
        return 1;
      },
      &entries);
  for (const auto& [key, value] : entries) {
    if (CosObjIsNull(value)) continue;
    const CosObj copy = PDPageCopyObj(context, value);
    if (!CosDictKnown(targetDests, key)) {
      CosDictPut(targetDests, key, copy);
      continue;
    }
    const std::string name = NewName(ASAtomGetString(key), [&](const std::string& candidate) {
      // Asks the target as it stands now, so names added earlier in this loop count as taken too.
      // A clashing "Intro" may become "Intro.002".
      return CosDictKnown(targetDests, Key(candidate.c_str())) != 0;
    });
    const ASAtom renamed = Key(name.c_str());
    CosDictPut(targetDests, renamed, copy);
    ASHashTableAdd(record->nameRenames, &key, &renamed);
    // Tells PDInsertRepointDests that there is something to rewrite; without it that walk is
    // skipped.
    record->renamed = 1;
  }
}

void MergeTree(InsertPagesContext* context, DestRenameRecord* record, PDNameTree sourceTree) {
  PDDoc target = context->target;
  CosDoc cos = PDDocGetCosDoc(target);
  PDNameTree tree = PDDocGetNameTree(target, Key("Dests"));
  if (!PDNameTreeIsValid(tree)) tree = PDDocCreateNameTree(target, Key("Dests"));
  std::vector<std::pair<std::string, CosObj>> entries;
  PDNameTreeEnum(
      sourceTree,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<std::pair<std::string, CosObj>>*>(data)->emplace_back(
            StringBytes(key), value);
        return 1;
      },
      &entries);
  for (auto [key, value] : entries) {
    if (CosObjGetType(value) == CosDict) {
      // A dictionary value is reduced to the destination in its D entry, and one without D is
      // dropped.
      value = CosDictGet(value, Key("D"));
      if (CosObjIsNull(value)) continue;
    }
    const CosObj copy = MakeIndirect(cos, PDPageCopyObj(context, value));
    auto held = [&](const std::string& name) {
      CosObj found;
      // Looks in the target's tree, which already includes the names this loop has put there.
      return PDNameTreeGet(tree, name.data(), static_cast<ASInt32>(name.size()), &found) != 0;
    };
    std::string name = key;
    if (held(key)) {
      name = NewName(key, held);
      PDInsertString from = OwnedString(key);
      PDInsertString to{};
      try {
        to = OwnedString(name);
        // From here the table owns both buffers and FreeRename gives them back. If an error comes
        // before that, the catch has to free them, since no entry refers to them yet.
        ASHashTableAdd(record->stringRenames, &from, &to);
      } catch (...) {
        ASFree(from.bytes);
        ASFree(to.bytes);
        throw;
      }
      record->renamed = 1;
    }
    if (!CosObjIsNull(copy))
      PDNameTreePut(tree, CosNewString(cos, 0, name.data(), static_cast<ASInt32>(name.size())),
                    copy);
  }
}

// The destination value with a renamed name or string replaced, or the value as it was.
CosObj Repointed(DestRenameRecord* record, CosDoc cos, CosObj dest) {
  // Names are looked up only among the dictionary's renames and strings only among the tree's,
  // because the same text may be renamed in one and not in the other. An explicit destination such
  // as an array passes through unchanged.
  if (CosObjGetType(dest) == CosName) {
    const ASAtom name = CosNameValue(dest);
    if (const auto* to = static_cast<const ASAtom*>(ASHashTableFind(record->nameRenames, &name)))
      return CosNewName(cos, 0, *to);
  } else if (CosObjGetType(dest) == CosString) {
    std::string bytes = StringBytes(dest);
    // Borrows the local string's bytes, which is enough for a lookup since the key is not stored.
    const PDInsertString key{reinterpret_cast<ASUns8*>(bytes.data()),
                             static_cast<ASInt32>(bytes.size())};
    if (const auto* to =
            static_cast<const PDInsertString*>(ASHashTableFind(record->stringRenames, &key)))
      return CosNewString(cos, 0, reinterpret_cast<const char*>(to->bytes), to->length);
  }
  return dest;
}

// The action and those after it through Next; an action met again ends its chain.
void RepointChain(DestRenameRecord* record, CosDoc cos, CosObj action) {
  // Next entries can form a loop, so each dictionary is handled once. The work list replaces
  // recursion, and a long chain does not deepen the stack.
  std::set<CosObj, CosObjLess> met;
  std::vector<CosObj> work{action};
  while (!work.empty()) {
    const CosObj current = work.back();
    work.pop_back();
    if (CosObjGetType(current) != CosDict || !met.insert(current).second) continue;
    if (PDActionHasNamedDest(current)) {
      const CosObj d = CosDictGet(current, Key("D"));
      const CosObj now = Repointed(record, cos, d);
      // Written only on a change, so actions with an unaffected destination are not modified.
      if (!CosObjEqual(now, d)) CosDictPut(current, Key("D"), now);
    }
    const CosObj next = CosDictGet(current, Key("Next"));
    if (CosObjGetType(next) == CosArray) {
      // Pushed from the end so that they are popped in array order: for [a, b, c], a is handled
      // first.
      for (ASInt32 i = CosArrayLength(next) - 1; i >= 0; --i) work.push_back(CosArrayGet(next, i));
    } else {
      // A missing Next is pushed as well and discarded by the type check above.
      work.push_back(next);
    }
  }
}

void RepointHolder(DestRenameRecord* record, CosDoc cos, CosObj holder, bool link) {
  const CosObj dest = CosDictGet(holder, Key("Dest"));
  if (!CosObjIsNull(dest)) {
    const CosObj now = Repointed(record, cos, dest);
    if (!CosObjEqual(now, dest)) CosDictPut(holder, Key("Dest"), now);
    // Dest takes precedence: when it is present, the action in A is not looked at.
    return;
  }
  const CosObj action = CosDictGet(holder, Key("A"));
  if (CosObjIsNull(action)) return;
  if (!PDActionIsValid(action)) {
    // An invalid action raises for a link annotation but is merely passed over for an outline
    // item.
    if (link) ASRaise(kPDErrBadAction);
    return;
  }
  RepointChain(record, cos, action);
}

}  // namespace

DestRenameRecord* PDInsertMergeDests(InsertPagesContext* context, PDDoc source) {
  // Zeroed so that, if creating a table raises, the cleanup sees a null string table and does not
  // enumerate it. The finished record belongs to the caller.
  auto* record = static_cast<DestRenameRecord*>(ASCallocOrRaise(1, sizeof(DestRenameRecord)));
  try {
    record->nameRenames =
        ASHashTableNew(kInsertPagesBuckets, sizeof(ASAtom), sizeof(ASAtom), nullptr, nullptr);
    record->stringRenames = ASHashTableNew(kInsertPagesBuckets, sizeof(PDInsertString),
                                           sizeof(PDInsertString), RenameHash, RenameEqual);
    const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(source));
    const CosObj dests =
        CosObjGetType(catalog) == CosDict ? CosDictGet(catalog, Key("Dests")) : CosNewNull();
    // A source may have either form of destinations, both or neither; each is merged
    // independently, the dictionary first.
    if (CosObjGetType(dests) == CosDict) MergeDictionary(context, record, dests);
    const PDNameTree tree = PDDocGetNameTree(source, Key("Dests"));
    if (PDNameTreeIsValid(tree)) MergeTree(context, record, tree);
  } catch (...) {
    PDInsertDestRenamesDestroy(record);
    throw;
  }
  return record;
}

void PDInsertRepointDests(InsertPagesContext* context) {
  DestRenameRecord* record = context->destRenames;
  if (!record || !record->renamed) return;
  PDDoc target = context->target;
  CosDoc cos = PDDocGetCosDoc(target);
  if (CosObjGetType(context->outlineItem) == CosDict) {
    std::set<CosObj, CosObjLess> met;
    std::vector<CosObj> work{context->outlineItem};
    while (!work.empty()) {
      const CosObj item = work.back();
      work.pop_back();
      if (CosObjGetType(item) != CosDict || !met.insert(item).second) continue;
      RepointHolder(record, cos, item, false);
      std::vector<CosObj> children;
      std::set<CosObj, CosObjLess> chain;
      // Gathers the whole sibling chain before any child is handled. It ends at an item already
      // handled or already in this chain, so a loop through First or Next cannot run forever.
      for (CosObj child = CosDictGet(item, Key("First"));
           CosObjGetType(child) == CosDict && !met.count(child) && chain.insert(child).second;
           child = CosDictGet(child, Key("Next")))
        children.push_back(child);
      // Added in reverse, so the first child is popped next and the outline is walked in document
      // order.
      work.insert(work.end(), children.rbegin(), children.rend());
    }
  }
  for (ASInt32 i = 0; i < context->count; ++i) {
    // The inserted pages directly follow insertAfter: with insertAfter 4 and count 3 they are
    // pages 5, 6 and 7. Links on the target's other pages are left alone.
    const CosObj page = PDDocGetPageObjByNum(target, context->insertAfter + 1 + i);
    const CosObj annots = CosDictGet(page, Key("Annots"));
    if (CosObjGetType(annots) != CosArray) continue;
    for (ASInt32 j = 0; j < CosArrayLength(annots); ++j) {
      const CosObj annot = CosArrayGet(annots, j);
      if (CosObjGetType(annot) != CosDict) continue;
      const CosObj subtype = CosDictGet(annot, Key("Subtype"));
      if (CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Key("Link"))
        RepointHolder(record, cos, annot, true);
    }
  }
}

void PDInsertDestRenamesDestroy(DestRenameRecord* record) {
  if (!record) return;
  // Must come before the tables are destroyed, because the string buffers can be reached only
  // through their entries. The name table holds plain atoms and needs no such pass.
  if (record->stringRenames) ASHashTableEnum(record->stringRenames, FreeRename, nullptr);
  ASHashTableDestroy(record->nameRenames);
  ASHashTableDestroy(record->stringRenames);
  ASFree(record);
}
