// The standard handler's permission answers: its own table of applicable operations, the rule
// that turns permission bits into yes or no, the permission table and the request with its
// per-document answer cache.
#include <initializer_list>

#include "document/pd_doc.h"
#include "security/standard/std_security_private.h"

namespace {

// Turns operation numbers into a bit mask at compile time, so Ops({1, 4}) is 0x12.
// StdRequestPermission looks at these masks through StdPermApplies and turns away pairs that are
// not listed before StdPermRule reads the permission bits. FillCache stores the two results
// combined in grantedOps, which later requests without a password consult first.
constexpr ASUns32 Ops(std::initializer_list<int> ops) {
  ASUns32 mask = 0;
  for (int op : ops) mask |= 1u << op;
  return mask;
}

// Operations of object types 0 to 8 (bit n = operation n), apart from the permission matrix.
constexpr ASUns32 kApplicable[9] = {
    0,
    Ops({1, 4, 5, 6, 7, 8, 9, 10, 11, 19, 20, 21, 22}),
    Ops({1, 2, 3, 4, 5, 13, 14, 16, 17, 18, 21, 22}),
    Ops({1, 2, 3, 4, 20, 21, 22}),
    Ops({1, 2, 3, 4, 7, 21, 22}),
    Ops({1, 2, 3, 7, 21, 22}),
    Ops({1, 2, 3, 4, 5, 7, 15, 20, 21, 22}),
    Ops({1, 2, 3, 4, 7, 12, 20, 21, 22, 24, 25}),
    Ops({1, 2, 3, 4, 7, 12, 22}),
};
// The highest operation number in kApplicable. A request above it gets kPermBadOperation, while a
// gap below it gets kPermNotApplicable.
constexpr ASInt32 kLastOperation = 25;

bool In(ASInt32 op, std::initializer_list<int> ops) {
  for (int o : ops)
    if (o == op) return true;
  return false;
}

// Records the answer for each pair twice: as a bit of grantedOps, whose rows start at type 1
// because type 0 has no applicable operations, and in the document's cache. Bits are cleared as
// well as set, so a refill with fewer rights withdraws earlier grants. The owner bit skips the
// rule but not the applicability test.
void FillCache(PDDoc doc, StdSecurityData data, ASUns32 bits) {
  for (ASInt32 type = 1; type <= 8; ++type) {
    // Operations 26 to 28 are in no mask, so they are stored as a no.
    for (ASInt32 op = 1; op <= 28; ++op) {
      const bool yes = StdPermApplies(type, op) &&
                       ((bits & kStdAuthOwner) || StdPermRule(data->revision, type, bits, op));
      if (yes)
        data->grantedOps[type - 1] |= 1u << op;
      else
        data->grantedOps[type - 1] &= ~(1u << op);
      PermCacheSet(doc, type, op, yes ? 1 : 0);
    }
  }
  data->answersCached = 1;
}

// Leaves applicability to the caller, unlike FillCache; StdRequestPermission has checked it by
// then.
ASInt16 Final(StdSecurityData data, ASInt32 type, ASUns32 bits, ASInt32 op) {
  return (bits & kStdAuthOwner) || StdPermRule(data->revision, type, bits, op) ? kPermGranted
                                                                               : kPermDenied;
}

ASInt16 EmbeddedFilesOnly(PDDoc doc, StdSecurityData data, ASInt32 type, ASInt32 op,
                          const char* password) {
  // The order matters: without a password nothing is authorised, and the filter keys are asked for
  // only once the owner bit has come back.
  if (type == kPermObjEmbeddedFile && op == kPermOpSecure)
    return password && (StdAuthorize(data, password, doc, 2) & kStdAuthOwner) &&
                   PDDocAcquireCryptFilterKeys(doc)
               ? kPermGranted
               : kPermDenied;
  if ((type == kPermObjEmbeddedFile && op == kPermOpAll) ||
      (type == kPermObjDocument && (op == kPermOpAll || op == kPermOpSecure))) {
    if (PDDocCryptFiltersReady(doc, 0)) return kPermGranted;
    return type == kPermObjEmbeddedFile ? kPermDenied : kPermDeniedFinal;
  }
  // Everything else is granted without reading the permission bits.
  return kPermGranted;
}

}  // namespace

ASBool StdPermApplies(ASInt32 type, ASInt32 op) {
  // The bound of 31 keeps the shift inside the 32-bit mask, and negative values are caught here
  // for StdRequestPermission, which tests upper limits only.
  if (type < 0 || type > 8 || op < 0 || op > 31) return 0;
  return (kApplicable[type] >> op) & 1 ? 1 : 0;
}

// Looks at the revision and the bits only, so it can say yes to a pair that StdPermApplies
// rejects, such as type 0 with operation 7. Above revision 2 more bits count: for type 1,
// operation 10, p = 0x4 is enough at revision 2, but revision 3 also wants 0x800.
ASBool StdPermRule(ASInt32 r, ASInt32 type, ASUns32 p, ASInt32 op) {
  if (op == 7) return 1;
  const bool r3 = r > 2;
  bool yes = false;
  switch (type) {
    case 1:
      if (op == 1 || op == 9)
        yes = p & 0x2;
      else if (op == 4 || op == 20)
        yes = p & 0x8;
      else if (op == 5 || op == 21)
        yes = p & 0x10;
      else if (op == 6)
        yes = (p & 0x10) || (r3 && (p & 0x200));
      else if (op == 8)
        yes = p & 0x1;
      else if (op == 10)
        yes = (p & 0x4) && (!r3 || (p & 0x800));
      else if (op == 11)
        yes = p & 0x4;
      else if (op == 19)
        yes = (p & 0x2A) || (r3 && (p & 0x500));
      else if (op == 22)
        yes = p & 0x1C;
      break;
    case 2:
      if (op == 1 || op == 21)
        yes = p & 0x2;
      else if (In(op, {2, 4, 5, 14, 17, 18}))
        yes = p & 0x8;
      else if (In(op, {3, 13, 16}))
        yes = (p & 0x8) || (r3 && (p & 0x400));
      else if (op == 22)
        yes = (p & 0x0A) || (r3 && (p & 0x400));
      break;
    case 3:
      if (p & 0x8)
        yes = In(op, {1, 2, 3, 4, 20, 21, 22});
      else
        yes = (op == 21 || op == 22) && (p & 0x10);
      break;
    case 4:
      yes = In(op, {1, 2, 3, 4, 21, 22}) && ((p & 0x8) || (r3 && (p & 0x400)));
      break;
    case 5:
      yes = In(op, {1, 2, 3, 21, 22}) && ((p & 0x8) || (r3 && (p & 0x400)));
      break;
    case 6:
      if (p & 0x20)
        yes = In(op, {1, 2, 3, 4, 5, 15, 20, 21, 22});
      else
        yes = (op == 21 || op == 22) && (p & 0x10);
      break;
    case 7: {
      // Operations 1 to 4 need both bits, whereas 12 and 20 accept either: p = 0x20 grants 12 but
      // refuses 1.
      const bool edit = (p & 0x8) && (p & 0x20);
      if (op >= 1 && op <= 4)
        yes = edit;
      else if (op == 12 || op == 20)
        yes = (p & 0x28) || (r3 && (p & 0x100));
      else if (op == 21)
        yes = (p & 0x10) || edit;
      else if (op == 22 || op == 24)
        yes = true;
      else if (op == 25)
        yes = (p & 0x8) || (r3 ? (p & 0x100) : (p & 0x20));
      break;
    }
    case 8:
      if (op >= 1 && op <= 4)
        yes = (p & 0x8) && (p & 0x20);
      else if (op == 12 || op == 22)
        yes = (p & 0x28) || (r3 && (p & 0x100));
      break;
    default:
      break;
  }
  return yes ? 1 : 0;
}

void StdGetPermissionTable(PDDoc doc, ASInt16* table, ASUns32* format) {
  if (!table) return;
  StdSecurityData data = StdDataInUse(doc);
  const ASInt32 ops = kPDPermTableOperations;
  // This branch returns with format as the caller left it.
  if (data && data->revision >= 4 && data->embeddedFilesOnly) {
    for (ASInt32 i = 0; i < kPDPermTableObjects * ops; ++i) table[i] = 1;
    table[kPermObjDocument * ops + kPermOpSecure] = (data->perms & kStdAuthOwner) ? 1 : 0;
    return;
  }
  if (format) *format = 3;
  // Without standard data every answer but operation 7's is no.
  const ASInt32 revision = data ? data->revision : 2;
  const ASUns32 perms = data ? data->perms : 0;
  for (ASInt32 type = 0; type < kPDPermTableObjects; ++type)
    for (ASInt32 op = 0; op < ops; ++op)
      table[type * ops + op] = StdPermRule(revision, type, perms, op) ? 1 : 0;
}

ASInt16 StdRequestPermission(PDDoc doc, ASInt32 type, ASInt32 op, void* passwordData) {
  StdSecurityData data = StdDataInUse(doc);
  if (!data) return kPermDenied;
  const char* password = static_cast<const char*>(passwordData);
  if (data->revision >= 4 && data->embeddedFilesOnly)
    return EmbeddedFilesOnly(doc, data, type, op, password);
  if (type > 8) return kPermBadObjectType;
  if (op > kLastOperation) return kPermBadOperation;
  if (!StdPermApplies(type, op)) return kPermNotApplicable;
  const bool open = type == kPermObjDocument && op == kPermOpOpen;
  const bool secure = type == kPermObjDocument && op == kPermOpSecure;
  ASInt32 wanted = 2;
  if (!password) {
    // A cached yes is final. A cached no is final too, except for opening, which goes on to
    // authorise again.
    if (data->answersCached) {
      if ((data->grantedOps[type - 1] >> op) & 1) return kPermGranted;
      if (!open) return kPermDenied;
      wanted = 1;
    } else if (open) {
      wanted = 1;
    } else if (secure) {
      wanted = 0;
    } else {
      // With no password and nothing cached, the bits already held in the data decide and are
      // cached for all pairs.
      FillCache(doc, data, data->perms);
      return Final(data, type, data->perms, op);
    }
  } else if (open) {
    wanted = 1;
  }
  ASUns32 bits = data->useStoredPerms ? data->perms : StdAuthorize(data, password, doc, wanted);
  // Without an owner password, an explicit empty string may change security: 0x8002 contains the
  // 0x2 that StdPermRule tests for type 1, operation 9. A null password gets no such addition.
  if (secure && !data->hasOwnerPassword) {
    if (!password) return Final(data, type, bits, op);
    if (*password == 0) bits |= 0x8002;
  }
  // A password that yields neither bit leaves the cache alone, so a wrong one can't replace
  // earlier answers with refusals.
  const bool fill =
      (password && (bits & (kStdAuthUser | kStdAuthOwner))) || (open && (bits & kStdAuthUser));
  if (!fill) return Final(data, type, bits, op);
  FillCache(doc, data, bits);
  if (secure && password && (bits & kStdAuthOwner)) PermCacheReset(doc, 1);
  return Final(data, type, bits, op);
}
