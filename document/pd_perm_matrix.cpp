// The (object type, operation) matrix, the combination of answers, the two per-document caches,
// the old-style permission bits, the check-or-raise guards, requests answered through a security
// handler's old-style bits, and the document's security fields.
#include <initializer_list>

#include "document/pd_doc.h"
#include "document/pd_perm.h"

namespace {

// Answers from fixed bit tables whether an operation applies to an object type, and keeps each
// document's answers as `allowed` and `decided` masks per type. PermMatrix_Lookup guards reads and
// writes of the caches, so a pair outside the matrix gets its code and changes nothing. Old-style
// bits reach the first cache through ForEachPair, which expands a bit set into pairs to request or
// to grant. PermRequestThroughHandler joins these steps: it asks the handler for bits, writes them
// as grants and refusals, then reads the one wanted pair back.
constexpr ASInt32 kObjectTypes = 10;
constexpr ASInt32 kOperations = 29;
constexpr ASUns32 kAllOnes = 0xFFFFFFFF;

constexpr ASUns32 Bit(ASInt32 operation) { return 1u << operation; }
constexpr ASUns32 kAnyBit = Bit(kPermOpAny);
constexpr ASUns32 kAllBit = Bit(kPermOpAll);

constexpr ASUns32 Ops(std::initializer_list<ASInt32> ops) {
  ASUns32 mask = 0;
  for (ASInt32 op : ops) mask |= Bit(op);
  return mask;
}
// Both ends are included: Range(4, 7) gives 0xF0, and a `last` below `first` gives 0.
constexpr ASUns32 Range(ASInt32 first, ASInt32 last) {
  ASUns32 mask = 0;
  for (ASInt32 op = first; op <= last; ++op) mask |= Bit(op);
  return mask;
}

// Applicable operations per object type 0..9.
constexpr ASUns32 kApplicable[kObjectTypes] = {
    0,
    Bit(1) | Range(4, 11) | Range(19, 22),
    Range(1, 5) | Ops({13, 14}) | Range(16, 18) | Ops({21, 22}),
    Range(1, 4) | Range(20, 22),
    Range(1, 4) | Ops({21, 22}),
    Range(1, 3) | Ops({21, 22}),
    Range(1, 5) | Bit(15) | Range(20, 22) | Ops({26, 27}),
    Range(1, 4) | Bit(12) | Range(20, 22) | Range(24, 26) | Bit(28),
    Range(1, 4) | Ops({12, 22}),
    Range(1, 4) | Bit(9) | Range(20, 22),
};

// Old-style bits and the operations they govern per object type.
struct BitsMapEntry {
  ASUns32 bits;
  ASUns32 ops[kObjectTypes];
};
// A row applies only when all of its bits are present, so 0x28 adds its pairs to those of rows 0x8
// and 0x20 when both bits are set. The position in `ops` is the object type; types left out are
// zero.
constexpr BitsMapEntry kPermBitsMap[] = {
    {0x8000, {0, Bit(1)}},
    {0x1, {0, Bit(8)}},
    {0x2, {0, Ops({9, 19})}},
    {0x8,
     {0, Ops({4, 19, 20}), Range(2, 5) | Ops({13, 14}) | Range(16, 18), Bit(1), Bit(1), Bit(1), 0,
      Bit(12), Bit(12), Range(2, 4) | Bit(20)}},
    {0x20, {0, Bit(19), 0, 0, 0, 0, Bit(1), Bit(12), Bit(12)}},
    {0x10, {0, Range(5, 7) | Bit(21), 0, 0, 0, 0, 0, 0, 0, Bit(21)}},
    {0x4, {0, Ops({10, 11})}},
    {0x40, {0, Bit(19)}},
    {0x28, {0, Bit(19), 0, 0, 0, 0, 0, Range(2, 4) | Ops({12, 20, 28}), Range(2, 4) | Bit(12)}},
};

// The built-in default answers.
constexpr ASUns32 kDefaultTable[kObjectTypes] = {
    0,
    Range(5, 8) | Ops({10, 11, 21, 22}),
    Ops({21, 22}),
    Ops({21, 22}),
    Ops({21, 22}),
    Ops({21, 22}),
    Ops({5, 22, 26}),
    Ops({12, 22}),
    0,
    Ops({21, 22}),
};

// The result tells whether the pair was valid, not whether it is allowed. `second` selects the
// rules of the no-rights cache, where refusing All closes the whole type, or the whole table for
// the document, instead of a single bit.
ASInt16 SetIn(PDPermCacheRec& cache, ASInt32 type, ASInt32 op, bool grant, bool second) {
  // This test relies on kPermGranted being zero.
  if (const ASInt16 code = PermMatrix_Lookup(type, op)) return code;
  if (type == kPermObjDocument && op == kPermOpAll) {
    if (grant) {
      for (auto& e : cache.entries) e.allowed = e.decided = kAllOnes;
    } else if (!second) {
      cache.entries[type].decided |= kAllBit;
      cache.entries[type].allowed &= ~kAllBit;
    } else {
      for (auto& e : cache.entries) {
        e.allowed = 0;
        e.decided = kAllOnes;
      }
    }
    return kPermGranted;
  }
  PDPermCacheEntryRec& e = cache.entries[type];
  if (grant) {
    if (op == kPermOpAll) {
      e.allowed = e.decided = kAllOnes;
    } else {
      e.allowed |= Bit(op) | kAnyBit;
      e.decided |= Bit(op) | kAnyBit;
    }
    return kPermGranted;
  }
  if (!second && op == kPermOpAny) {
    e.allowed = 0;
    e.decided = kAllOnes;
  } else if (second && (op == kPermOpAll || op == kPermOpAny)) {
    // Deciding Any is enough here: with Any decided and not allowed, PermCacheLookup refuses each
    // operation of the type.
    e.allowed = 0;
    e.decided |= kAnyBit | 0x1;
  } else {
    e.decided |= Bit(op);
    e.allowed &= ~Bit(op);
    // With no operation left, Any must become undecided again, or PermCacheLookup would take it as
    // a refusal of the whole type. From an empty entry, granting 4 and then refusing 4 leaves
    // `allowed` 0 and only bit 4 in `decided`, so operation 5 is still open.
    if ((e.allowed & ~kAnyBit) == 0) {
      e.allowed = 0;
      e.decided &= ~kAnyBit;
    }
  }
  return kPermGranted;
}

void ResetTable(PDPermCacheRec& cache, bool all) {
  if (all) {
    cache = PDPermCacheRec{};
    return;
  }
  // Granted Open and Secure survive a partial reset, but earlier refusals of them do not, since
  // `decided` gets the same mask. Any ends up clear, so the other document operations become
  // undecided.
  const ASUns32 keep =
      cache.entries[kPermObjDocument].allowed & (Bit(kPermOpOpen) | Bit(kPermOpSecure));
  for (auto& e : cache.entries) e.allowed = e.decided = 0;
  cache.entries[kPermObjDocument].allowed = keep;
  cache.entries[kPermObjDocument].decided = keep;
}

// Visits pairs in table order and stops at the first nonzero answer, so a visitor that must reach
// them all has to return kPermGranted. Bits that complete no row visit nothing and yield
// kPermGranted.
template <class Visit>
ASInt16 ForEachPair(ASUns32 bits, Visit visit) {
  for (const BitsMapEntry& entry : kPermBitsMap) {
    if ((entry.bits & bits) != entry.bits) continue;
    for (ASInt32 type = 0; type < kObjectTypes; ++type)
      for (ASInt32 op = 0; op < kOperations; ++op)
        if (entry.ops[type] & Bit(op))
          if (const ASInt16 answer = visit(type, op)) return answer;
  }
  return kPermGranted;
}

}  // namespace

// The order of the checks decides the code: (0, 23) is a bad operation, (0, 4) a bad object type.
// Operation 29 passes the range test but is never applicable; (1, 2) is not applicable because row
// 1 lacks bit 2.
ASInt16 PermMatrix_Lookup(ASInt32 objType, ASInt32 operation) {
  if (objType >= kObjectTypes || objType < 0) return kPermBadObjectType;
  if (operation == 23 || operation > kOperations || operation < 0) return kPermBadOperation;
  if (objType == 0) return kPermBadObjectType;
  if (operation == kOperations || !(kApplicable[objType] & Bit(operation)))
    return kPermNotApplicable;
  return kPermGranted;
}

// The order of the tests is the ranking: a plain refusal outranks a final one, and both outrank a
// bad operation. Not applicable abstains, so together with a grant it gives the grant.
ASInt16 PermResultCombine(ASInt16 a, ASInt16 b) {
  if (a == kPermDenied || b == kPermDenied) return kPermDenied;
  if (a == kPermDeniedFinal || b == kPermDeniedFinal) return kPermDeniedFinal;
  if (a == kPermBadOperation || b == kPermBadOperation) return kPermBadOperation;
  if (a == kPermNotApplicable) return b;
  if (b == kPermNotApplicable) return a;
  return kPermGranted;
}

// `table` must hold 10 * 29 = 290 values, stored row by row: type 1, operation 5 lands at index 34
// and is 1.
void PermMatrix_DefaultTable(ASInt16* table) {
  for (ASInt32 type = 0; type < kObjectTypes; ++type)
    for (ASInt32 op = 0; op < kOperations; ++op)
      table[type * kOperations + op] = (kDefaultTable[type] & Bit(op)) ? 1 : 0;
}

// The return value says whether the cache settles the pair. `answer` is filled either way, and
// kPermDenied with a zero return means undecided, so callers need both.
ASBool PermCacheLookup(const PDPermCacheRec* cache, ASInt32 objType, ASInt32 operation,
                       ASInt16* answer) {
  if (const ASInt16 code = PermMatrix_Lookup(objType, operation)) {
    *answer = code;
    return 0;
  }
  const PDPermCacheEntryRec& e = cache->entries[objType];
  if (e.allowed & (kAllBit | Bit(operation))) {
    *answer = kPermGranted;
    return 1;
  }
  *answer = kPermDenied;
  return (e.decided & Bit(operation)) || (!(e.allowed & kAnyBit) && (e.decided & kAnyBit));
}

ASBool PDDocPermCacheLookup(PDDoc doc, ASInt32 objType, ASInt32 operation, ASInt16* answer) {
  return PermCacheLookup(&doc->permCache, objType, operation, answer);
}

ASBool PDDocPermCacheLookupWithoutRights(PDDoc doc, ASInt32 objType, ASInt32 operation,
                                         ASInt16* answer) {
  return PermCacheLookup(&doc->permCacheNoRights, objType, operation, answer);
}

ASInt16 PermCacheSet(PDDoc doc, ASInt32 objType, ASInt32 operation, ASBool grant) {
  return SetIn(doc->permCache, objType, operation, grant != 0, false);
}

ASInt16 PermCacheSetWithoutRights(PDDoc doc, ASInt32 objType, ASInt32 operation, ASBool grant) {
  return SetIn(doc->permCacheNoRights, objType, operation, grant != 0, true);
}

void PermCacheReset(PDDoc doc, ASBool all) {
  ResetTable(doc->permCache, all != 0);
  ResetTable(doc->permCacheNoRights, all != 0);
}

// The first pair that is not granted ends the request. With `askHandler` the security handler
// alone is asked; otherwise each pair takes the full path with its caches and Perms handlers.
ASInt16 PermBitsRequest(PDDoc doc, ASUns32 bits, ASBool askHandler, void* data) {
  return ForEachPair(bits, [&](ASInt32 type, ASInt32 op) -> ASInt16 {
    if (askHandler)
      return PDDocHandlerPermRequest(doc, type, op, data) == kPermGranted ? kPermGranted
                                                                          : kPermDenied;
    return PDDocPermRequest(doc, type, op, data);
  });
}

void PermBitsGrant(PDDoc doc, ASUns32 bits, ASBool grant) {
  if (!doc) return;
  // Bit 0x8000 is masked out, so old-style bits cannot write its row. The visitor ignores the code
  // from PermCacheSet so that one invalid pair does not stop the rest.
  ForEachPair(bits & ~0x8000u, [&](ASInt32 type, ASInt32 op) -> ASInt16 {
    PermCacheSet(doc, type, op, grant);
    return kPermGranted;
  });
}

ASUns32 PDDocGetPermBits(PDDoc doc) {
  ASUns32 result = 0;
  ASInt16 cached = kPermDenied;
  // Bit 0x2 is reported only from a grant already in the cache, while the bits below are requested
  // and may ask the handlers.
  if (PDDocPermCacheLookup(doc, kPermObjDocument, kPermOpSecure, &cached) && cached == kPermGranted)
    result |= 0x2;
  for (ASUns32 bit : {0x1u, 0x4u, 0x8u, 0x10u, 0x20u, 0x40u})
    if (PermBitsRequest(doc, bit, 0, nullptr) == kPermGranted) result |= bit;
  return result;
}

void PDDocCheckPermBitsOrRaise(PDDoc doc, ASUns32 bits) {
  if (PermBitsRequest(doc, bits, 0, nullptr) != kPermGranted) ASRaise(kPDErrOpNotPermitted);
}

// Needs a pair from the matrix. The handler's answer is not returned directly but passes through
// the document's first cache, so one request also settles other pairs governed by the same bits.
ASInt16 PermRequestThroughHandler(PDDoc doc, ASInt32 objType, ASInt32 operation,
                                  PDSecurityHandlerRec* handler, ASBool ask, void* data) {
  if (const ASInt16 code = PermMatrix_Lookup(objType, operation)) return code;
  const ASInt32 wanted = operation == kPermOpSecure ? 2 : 1;
  if (ask && PD_SEC_SLOT(handler, authDataB) && handler->authDataB(doc, wanted, data))
    PermBitsGrant(doc, static_cast<ASUns32>(wanted), 1);
  ASUns32 bits = 0;
  bool answered = false;
  if (PD_SEC_SLOT(handler, authorize)) {
    if (operation == kPermOpSecure) {
      bits = handler->authorize(doc, data, 2);
      answered = true;
    } else if (objType == kPermObjDocument && operation == kPermOpOpen) {
      bits = handler->authorize(doc, data, 1);
      // A refused open leaves before anything is written from `bits`, so this refusal is not
      // cached here.
      if (!(bits & 0x1)) return kPermDenied;
      answered = true;
    }
    if (answered) PermBitsGrant(doc, bits, 1);
  }
  if (PD_SEC_SLOT(handler, getSecurityInfo)) {
    handler->getSecurityInfo(doc, &bits);
    answered = true;
  }
  if (answered) {
    PermBitsGrant(doc, bits, 1);
    // Refusals follow grants, so an operation shared by a set and a clear bit ends refused: bits
    // 0x8 grant document operation 19, then the clear 0x2 takes it back.
    PermBitsGrant(doc, ~bits & 0x7Fu, 0);
  } else {
    // With no answer from the handler, 0x3E refuses the rows of 0x2 to 0x20; rows 0x1 and 0x40 are
    // not visited.
    PermBitsGrant(doc, 0x3E, 0);
  }
  // A pair that is still undecided counts as refused.
  ASInt16 answer = kPermDenied;
  return PDDocPermCacheLookup(doc, objType, operation, &answer) ? answer : kPermDenied;
}

// ---- Document security fields ----

PDSecurityHandlerEntryRec* PDDocGetSecurityHandlerEntry(PDDoc doc) {
  return static_cast<PDSecurityHandlerEntryRec*>(doc->securityHandler);
}
void PDDocSetSecurityHandlerEntry(PDDoc doc, PDSecurityHandlerEntryRec* entry) {
  // Only the pointer is stored; the previous entry is not released here.
  doc->securityHandler = entry;
}
void* PDDocGetSecurityData(PDDoc doc) { return doc->securityData; }
void PDDocSetSecurityData(PDDoc doc, void* data) { doc->securityData = data; }
PDSecurityHandlerEntryRec* PDDocGetNewSecurityHandlerEntry(PDDoc doc) {
  return static_cast<PDSecurityHandlerEntryRec*>(doc->newSecurityHandler);
}
void PDDocSetNewSecurityHandlerEntry(PDDoc doc, PDSecurityHandlerEntryRec* entry) {
  doc->newSecurityHandler = entry;
}
void* PDDocGetNewSecurityDataField(PDDoc doc) { return doc->newSecurityData; }
void PDDocSetNewSecurityDataField(PDDoc doc, void* data) { doc->newSecurityData = data; }
ASUns32 PDDocGetPermMask(PDDoc doc) { return doc->permMask; }
void PDDocSetPermMask(PDDoc doc, ASUns32 mask) { doc->permMask = mask; }
ASUns32 PDDocGetWithheldPerms(PDDoc doc) { return doc->withheldPerms; }
void PDDocSetWithheldPerms(PDDoc doc, ASUns32 bits) { doc->withheldPerms = bits; }

PDPermEntryRec* PDDocGetPermEntries(PDDoc doc, ASInt32* count) {
  if (count) *count = doc->permHandlerCount;
  return doc->permEntries;
}

// Null means no handler is set, which PDDocHandlerPermRequest treats as unrestricted.
PDSecurityHandlerRec* PDDocGetSecurityHandlerRec(PDDoc doc) {
  PDSecurityHandlerEntryRec* entry = PDDocGetSecurityHandlerEntry(doc);
  return entry ? entry->handler : nullptr;
}
