/*
 * Interns strings as small numbers, separately for each thread. A chained hash index leads from
 * text to id, and the id array leads back from id to name and binder atom; an entry's id is its
 * position in that array, so the two must grow in step. The thread module creates the table at
 * start, filling the lowest ids with the predefined names, and frees it at stop. Binder procs are
 * shared by all threads and should be set before tables are built, since an atom made without them
 * keeps a null binder atom.
 */
#include <atomic>
#include <cstring>

#include "support/core/as_atoms_private.h"
#include "support/core/as_hash_primes.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

constexpr const auto& kPrimes = kASHashPrimes;
// Twice the predefined count, so the id array does not have to grow while the table is being
// built.
constexpr ASUns32 kReservedIds = 2 * kASAtomPredefinedCount;

// The pointer is stored, not the struct, so the struct must outlive its use. The release store and
// acquire loads let a thread that sees the pointer also see the filled-in members.
std::atomic<const ASAtomBinderProcs*> gBinderProcs{nullptr};

// Takes the first match, which is the smallest only because the list is in ascending order. Raises
// when n is beyond the last prime.
ASUns32 SmallestPrimeNotBelow(ASUns32 n) {
  for (ASUns32 p : kPrimes) {
    if (p >= n) return p;
  }
  ASRaise(kASErrTooBig);
}

void* MakeBinderAtom(const char* name) {
  const ASAtomBinderProcs* procs = gBinderProcs.load(std::memory_order_acquire);
  return procs ? procs->make(name) : nullptr;
}

// The new bucket array is allocated before anything changes, so a failure leaves the old index
// whole. Entries are relinked rather than copied, so pointers to them stay valid.
void Rehash(ASAtomTable* t, ASUns32 newCount) {
  auto* buckets =
      static_cast<ASAtomIndexEntry**>(ASCallocOrRaise(newCount, sizeof(ASAtomIndexEntry*)));
  for (ASUns32 b = 0; b < t->bucketCount; ++b) {
    for (ASAtomIndexEntry* e = t->buckets[b]; e;) {
      // Read before e->next is overwritten with the link of the new chain.
      ASAtomIndexEntry* next = e->next;
      ASUns32 at = ASAtomHash(e->name) % newCount;
      e->next = buckets[at];
      buckets[at] = e;
      e = next;
    }
  }
  ASFree(t->buckets);
  t->buckets = buckets;
  t->bucketCount = newCount;
}

ASAtomIndexEntry* IndexFind(const ASAtomTable* t, const char* text) {
  for (ASAtomIndexEntry* e = t->buckets[ASAtomHash(text) % t->bucketCount]; e; e = e->next) {
    if (std::strcmp(e->name, text) == 0) return e;
  }
  return nullptr;
}

void AppendId(ASAtomTable* t, void* binderAtom, const char* name) {
  if (t->idCount == t->idCapacity) {
    ASUns32 capacity = t->idCapacity * 2;
    // Catches doubling that wraps around in 32 bits.
    if (capacity <= t->idCapacity) ASRaise(kASErrTooBig);
    t->ids = static_cast<ASAtomStringAtom*>(
        ASReallocOrRaise(t->ids, ASMulSizeOrRaise(capacity, sizeof(ASAtomStringAtom))));
    t->idCapacity = capacity;
  }
  t->ids[t->idCount++] = ASAtomStringAtom{binderAtom, name};
}

ASAtomTable& TableOrRaise() {
  ASAtomTable* t = ASAtomCurrentTable();
  if (!t) ASRaise(kASErrGeneral);
  return *t;
}

// Also cleans up a table whose construction failed halfway, so it walks just the ids and buckets
// that exist so far.
void FreeTable(ASAtomTable* t) {
  const ASAtomBinderProcs* procs = gBinderProcs.load(std::memory_order_acquire);
  for (ASUns32 id = 0; id < t->idCount; ++id) {
    if (procs && t->ids[id].binderAtom) procs->release(t->ids[id].binderAtom);
  }
  // Entries and names above the predefined ids are private copies.
  for (ASUns32 b = 0; b < t->bucketCount && t->buckets; ++b) {
    for (ASAtomIndexEntry* e = t->buckets[b]; e;) {
      ASAtomIndexEntry* next = e->next;
      // Predefined entries sit in one block that is freed after the walk, and their names are
      // static, so neither may be freed singly here.
      if (e->id > t->predefinedCount) {
        ASFree(const_cast<char*>(e->name));
        ASFree(e);
      }
      e = next;
    }
  }
  ASFree(t->buckets);
  ASFree(t->ids);
  ASFree(t->predefinedEntries);
  ASFree(t);
}

void AtomsStart(ASThreadContext*) { ASAtomTableCreate(); }
void AtomsStop(ASThreadContext*) { ASAtomTableDestroy(); }

const ASThreadModule kAtomsModule = {"atoms", kASStartAtoms, AtomsStart, kASStopAtoms, AtomsStop};

}  // namespace

AS_REGISTER_THREAD_MODULE(kAtomsModule);

// Keeps at least one bucket per entry. Any rehash happens before the entry is linked, so a raise
// leaves it out of the index. Duplicates are not checked; ASAtomFromString searches first.
void ASAtomIndexInsert(ASAtomTable* t, ASAtomIndexEntry* e) {
  if (t->entryCount + 1 > t->bucketCount) Rehash(t, SmallestPrimeNotBelow(t->entryCount + 1));
  ASUns32 at = ASAtomHash(e->name) % t->bucketCount;
  e->next = t->buckets[at];
  t->buckets[at] = e;
  ++t->entryCount;
}

// Multiplies by 5 and adds each byte, wrapping at 32 bits: "AB" gives 65 * 5 + 66 = 391. The
// signed cast makes bytes above 127 count as negative on every platform, so 0xE9 adds -23.
ASUns32 ASAtomHash(const char* text) {
  ASUns32 h = 0;
  for (const char* p = text; *p; ++p) {
    h = h * 5 + static_cast<ASUns32>(static_cast<ASInt32>(static_cast<signed char>(*p)));
  }
  return h;
}

ASAtomTable* ASAtomCurrentTable() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->atoms : nullptr;
}

void ASAtomTableCreate() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (context.atoms) return;
  auto* t = static_cast<ASAtomTable*>(ASCallocOrRaise(1, sizeof(ASAtomTable)));
  try {
    t->predefinedCount = kASAtomPredefinedCount;
    // The size the index grows to while the predefined names go in, from the start: growing
    // through four sizes hashed every name again each time, on every thread's start.
    const ASUns32 buckets = SmallestPrimeNotBelow(kASAtomPredefinedCount + 1);
    t->buckets =
        static_cast<ASAtomIndexEntry**>(ASCallocOrRaise(buckets, sizeof(ASAtomIndexEntry*)));
    t->bucketCount = buckets;
    t->ids =
        static_cast<ASAtomStringAtom*>(ASMallocOrRaise(kReservedIds * sizeof(ASAtomStringAtom)));
    t->idCapacity = kReservedIds;
    t->predefinedEntries = static_cast<ASAtomIndexEntry*>(
        ASCallocOrRaise(kASAtomPredefinedCount + 1, sizeof(ASAtomIndexEntry)));
    // The upper bound is included, so there is one entry more than kASAtomPredefinedCount, as the
    // allocation above allows. Each append lands at index id because the array starts empty.
    for (ASUns32 id = 0; id <= kASAtomPredefinedCount; ++id) {
      ASAtomIndexEntry* e = &t->predefinedEntries[id];
      e->name = kASAtomPredefinedNames[id];
      e->id = id;
      ASAtomIndexInsert(t, e);
      AppendId(t, MakeBinderAtom(e->name), e->name);
    }
  } catch (...) {
    FreeTable(t);
    throw;
  }
  // Published last, so a failed build leaves the thread without a table rather than with half of
  // one.
  context.atoms = t;
}

void ASAtomTableDestroy() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->atoms) return;
  FreeTable(context->atoms);
  context->atoms = nullptr;
}

// Returns the existing id or adds a private copy of the text under the next free id. The empty
// string is always atom 0 and needs no table.
ASAtom ASAtomFromString(const char* text) {
  if (!text) ASRaise(kASErrBadParm);
  if (!*text) return 0;
  ASAtomTable& t = TableOrRaise();
  if (ASAtomIndexEntry* e = IndexFind(&t, text)) return e->id;
  // ASAtomNull means "no atom", so it must never be handed out as an id.
  if (t.idCount == ASAtomNull) ASRaise(kASErrTooBig);
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(ASMallocOrRaise(length + 1));
  std::memcpy(copy, text, length + 1);
  ASAtomIndexEntry* e = nullptr;
  try {
    e = static_cast<ASAtomIndexEntry*>(ASMallocOrRaise(sizeof(ASAtomIndexEntry)));
    e->name = copy;
    e->id = t.idCount;
    // Room in the id table first, so a failure leaves the index without a dangling entry.
    AppendId(&t, nullptr, copy);
    // The append above was only a trial to secure room. Taking it back makes idCount equal e->id
    // again, so the append after the try block fills that very slot without having to grow.
    --t.idCount;
    ASAtomIndexInsert(&t, e);
  } catch (...) {
    ASFree(e);
    ASFree(copy);
    throw;
  }
  AppendId(&t, MakeBinderAtom(copy), copy);
  return e->id;
}

// Compares against the static names one by one, so it works without a thread table. Null or a name
// outside the list raises.
ASAtom ASAtomPredefined(const char* text) {
  if (text) {
    for (ASAtom id = 0; id <= kASAtomPredefinedCount; ++id)
      if (std::strcmp(kASAtomPredefinedNames[id], text) == 0) return id;
  }
  ASRaise(kASErrBadParm);
}

// Looks up without creating. A missing name, null text or a thread without a table gives
// ASAtomNull and false.
ASBool ASAtomExistsForString(const char* text, ASAtom* atom) {
  ASAtom found = ASAtomNull;
  if (text && !*text) {
    found = 0;
  } else if (text) {
    if (ASAtomTable* t = ASAtomCurrentTable()) {
      if (ASAtomIndexEntry* e = IndexFind(t, text)) found = e->id;
    }
  }
  if (atom) *atom = found;
  return found != ASAtomNull;
}

// An id that was not issued gives null, unlike atom 0 and ASAtomNull, which give an empty string.
// The returned name belongs to the table and is valid until the table is destroyed.
const char* ASAtomGetString(ASAtom atom) {
  if (atom == 0 || atom == ASAtomNull) return "";
  ASAtomTable* t = ASAtomCurrentTable();
  if (!t || atom >= t->idCount) return nullptr;
  return t->ids[atom].name;
}

void ASAtomSetBinderProcs(const ASAtomBinderProcs* procs) {
  gBinderProcs.store(procs, std::memory_order_release);
}

void ASAtomGetTesselStringAtom(ASAtomStringAtom* result, ASAtom atom) {
  *result = ASAtomStringAtom{nullptr, nullptr};
  ASAtomTable* t = ASAtomCurrentTable();
  if (!t) return;
  if (atom == ASAtomNull) atom = 0;
  if (atom >= t->idCount) return;
  *result = t->ids[atom];
  const ASAtomBinderProcs* procs = gBinderProcs.load(std::memory_order_acquire);
  // The caller gets its own reference to the binder atom and has to release it; the table keeps
  // the one it releases in FreeTable. The name is only borrowed.
  if (procs && result->binderAtom) result->binderAtom = procs->retain(result->binderAtom);
}
