// Dictionaries: the chained hash table whose bucket order decides the order of every walk, the
// spill record, and the key operations in their three key forms.
#include <cstring>
#include <new>

#include "cos/cos_bodies_private.h"
#include "support/core/as_hash_primes.h"

namespace {

// Stores dictionary entries in one of two forms: a small block sorted by bucket, and, once that
// would pass kCompactEntries, a table of chains that grows by primes. Lookup, insertion and
// unlinking handle both forms, and a body that has spread into chains does not go back. The public
// operations turn their key into a string atom, find the body (for a stream, that of its
// dictionary) and keep three things in step: the entry, the value's container and the master's
// change mark.
constexpr const auto& kPrimes = kASHashPrimes;
constexpr ASUns32 kInitialBuckets = kASHashInitialBuckets;
constexpr ASUns8 kSpillEnd = 0x80;
constexpr ASUns8 kSpillAtom = 0x81;

ASUns32 BucketOf(const CTesselStringAtom& key, size_t buckets) {
  return static_cast<ASUns32>(CosDictHashKey(key.c_str()) % buckets);
}

// Errors are dropped because callers get here while cleaning up, or after the entry has already
// changed, when there is nothing left to take back.
void Detach(CosObj value) {
  CosDropErrors([&] { CosObjSetContainer(value, CosNewNull(), 0); });
}

[[noreturn]] void SpillDamaged() { ASRaise(CosError(kCosErrMemoryManager)); }

}  // namespace

// Each step multiplies by 32 and adds the next byte, the first byte counting from 32: "ID" gives
// (73 - 32) * 32 + 68 = 1380. The sum wraps at 32 bits, so only the last seven bytes of a long key
// affect it. Bucket order follows from this value, so changing the formula changes the order in
// which entries are walked.
ASUns32 CosDictHashKey(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (!p || *p == 0) return 0;
  ASUns32 h = *p > 32 ? *p - 32u : 0;
  for (++p; *p; ++p) h = h * 32 + *p;
  return h;
}

ASUns32 CosDictBucketCountFor(ASUns64 entries) {
  for (ASUns32 prime : kPrimes)
    if (prime >= entries) return prime;
  // More entries than the last prime get that prime, and the chains simply become longer.
  return kPrimes[sizeof kPrimes / sizeof kPrimes[0] - 1];
}

DictBody::DictBody(CosDoc owner, ASUns32 expected) : CosBody(owner), bucketCount_(kInitialBuckets) {
  static_assert(kCompactEntries < kInitialBuckets, "a compact chain never has to grow");
  // expected is just a hint: zero, or a count too large for the compact form, reserves nothing,
  // and the first insertion allocates.
  if (expected > 0 && expected <= kCompactEntries) {
    compact_ = static_cast<Entry*>(ASMallocOrRaise(sizeof(Entry) * expected));
    room_ = expected;
  }
  Charge();
}

DictBody::~DictBody() {
  Clear();
  ASFree(buckets_);
}

namespace {

// Entries hold a counted atom handle and a value, neither of which points into the entry, so
// they move between blocks bytewise, without touching the counts.
void MoveEntries(DictBody::Entry* to, const DictBody::Entry* from, ASUns32 count) {
  if (count) std::memcpy(static_cast<void*>(to), from, sizeof(DictBody::Entry) * count);
}

}  // namespace

void DictBody::FreeCompact() {
  if (!compact_) return;
  for (ASUns32 i = 0; i < count_; ++i) compact_[i].~Entry();
  ASFree(compact_);
  compact_ = nullptr;
  room_ = 0;
}

void DictBody::Clear() {
  SizeTracker tracker(this);
  // Must come before count_ is zeroed, since it destroys count_ entries. The bucket table itself
  // is kept, so a cleared dictionary that had spread stays in chained form.
  FreeCompact();
  for (ASUns32 b = 0; buckets_ && b < bucketCount_; ++b) {
    ChainedEntry*& head = buckets_[b];
    while (head) {
      ChainedEntry* next = head->next;
      delete head;
      head = next;
    }
  }
  count_ = 0;
}

// Keys are compared by text pointer, not by characters, which relies on equal string atoms sharing
// one text. A key without text matches nothing.
DictBody::Entry* DictBody::Find(const CTesselStringAtom& key) const {
  const char* text = key.c_str();
  if (!text) return nullptr;
  if (!buckets_) {
    for (ASUns32 i = 0; i < count_; ++i)
      if (compact_[i].key.c_str() == text) return &compact_[i];
    return nullptr;
  }
  for (ChainedEntry* e = buckets_[BucketOf(key, bucketCount_)]; e; e = e->next)
    if (e->key.c_str() == text) return e;
  return nullptr;
}

void DictBody::Spread() {
  AS_vector<ChainedEntry*> tails(bucketCount_, nullptr);
  auto** table = static_cast<ChainedEntry**>(ASCallocOrRaise(bucketCount_, sizeof(ChainedEntry*)));
  AS_vector<ChainedEntry*> made;
  made.reserve(count_);
  try {
    for (ASUns32 i = 0; i < count_; ++i) {
      auto* e = new ChainedEntry();
      // Listed before it is filled, so the handler below deletes it even if a later step raises.
      // The compact block is untouched until all nodes exist.
      made.push_back(e);
      e->key = compact_[i].key;
      e->value = compact_[i].value;
      // The stored bucket stays valid: bucketCount_ does not change while the entries are compact.
      e->bucket = compact_[i].bucket;
    }
  } catch (...) {
    for (ChainedEntry* e : made) delete e;
    ASFree(table);
    throw;
  }
  // The block is in walk order already: appending keeps each bucket's order.
  for (ChainedEntry* e : made) {
    (tails[e->bucket] ? tails[e->bucket]->next : table[e->bucket]) = e;
    tails[e->bucket] = e;
  }
  FreeCompact();
  buckets_ = table;
}

// The key must not be present yet, as nothing here looks for it; Put and SpillRead call Find
// first.
DictBody::Entry* DictBody::Insert(const CTesselStringAtom& key, CosObj value) {
  if (!buckets_ && count_ + 1 > kCompactEntries) Spread();
  if (buckets_ && static_cast<ASUns64>(count_) + 1 > bucketCount_) {
    const ASUns32 size = CosDictBucketCountFor(static_cast<ASUns64>(count_) + 1);
    // Allocated before any node is relinked, so a failure leaves the old table whole.
    auto** grown = static_cast<ChainedEntry**>(ASCallocOrRaise(size, sizeof(ChainedEntry*)));
    for (ASUns32 b = 0; b < bucketCount_; ++b) {
      for (ChainedEntry* e = buckets_[b]; e;) {
        ChainedEntry* next = e->next;
        e->bucket = BucketOf(e->key, size);
        // Each node goes to the head of its new chain, so two nodes that share both the old and
        // the new bucket swap their order.
        e->next = grown[e->bucket];
        grown[e->bucket] = e;
        e = next;
      }
    }
    ASFree(buckets_);
    buckets_ = grown;
    bucketCount_ = size;
  }
  SizeTracker tracker(this);
  const ASUns32 bucket = BucketOf(key, bucketCount_);
  if (!buckets_) {
    // Newest first within its bucket, as a chain head would take it.
    ASUns32 at = 0;
    while (at < count_ && compact_[at].bucket < bucket) ++at;
    // With buckets 2, 5, 5 in the block and a new key in bucket 5, at is 1: the new entry goes
    // ahead of both older fives.
    if (count_ < room_) {
      std::memmove(static_cast<void*>(compact_ + at + 1), compact_ + at,
                   sizeof(Entry) * (count_ - at));
      Entry* entry = new (&compact_[at]) Entry{key, value, bucket};
      ++count_;
      return entry;
    }
    auto* block = static_cast<Entry*>(ASMallocOrRaise(ASMulSizeOrRaise(count_ + 1, sizeof(Entry))));
    Entry* entry = new (&block[at]) Entry{key, value, bucket};
    MoveEntries(block, compact_, at);
    MoveEntries(block + at + 1, compact_ + at, count_ - at);
    // Freed without destroying its entries, because their counted handles now live on in the new
    // block.
    ASFree(compact_);
    compact_ = block;
    room_ = ++count_;
    return entry;
  }
  auto* entry = new ChainedEntry();
  entry->key = key;
  entry->value = value;
  entry->bucket = bucket;
  entry->next = buckets_[bucket];
  buckets_[bucket] = entry;
  ++count_;
  return entry;
}

// Hands the value back without touching its container; detaching it is up to the caller. When the
// key is missing, *value is left unset.
bool DictBody::Unlink(const CTesselStringAtom& key, CosObj* value) {
  const char* text = key.c_str();
  if (!text) return false;
  SizeTracker tracker(this);
  if (!buckets_) {
    ASUns32 at = 0;
    while (at < count_ && compact_[at].key.c_str() != text) ++at;
    if (at == count_) return false;
    *value = compact_[at].value;
    compact_[at].~Entry();
    --count_;
    // count_ is already lowered: removing entry 1 of 4 leaves 3, so two entries move down.
    std::memmove(static_cast<void*>(compact_ + at), compact_ + at + 1,
                 sizeof(Entry) * (count_ - at));
    return true;
  }
  // link points at the pointer leading to the node, so the head of a chain and a node within it
  // unlink the same way.
  ChainedEntry** link = &buckets_[BucketOf(key, bucketCount_)];
  for (; *link; link = &(*link)->next) {
    ChainedEntry* e = *link;
    if (e->key.c_str() != text) continue;
    *link = e->next;
    --count_;
    *value = e->value;
    delete e;
    return true;
  }
  return false;
}

// Copies keys and values, so the list stays usable while the dictionary changes.
AS_vector<std::pair<CTesselStringAtom, CosObj>> DictBody::Snapshot() const {
  AS_vector<std::pair<CTesselStringAtom, CosObj>> entries;
  entries.reserve(count_);
  ForEach([&](Entry* e) { entries.emplace_back(e->key, e->value); });
  return entries;
}

void DictBody::DetachChildren() {
  ForEach([](Entry* e) { Detach(e->value); });
  Clear();
}

void DictBody::SpillWrite(const ASIOStm& out) {
  ForEach([&](Entry* e) {
      const char* text = e->key.c_str();
      const size_t length = std::strlen(text);
      ASAtom atom = ASAtomNull;
      // A length byte must stay below 128 to differ from the tags, so a longer key is made an atom
      // if it is not one yet. A short key without an atom is written as its length and text:
      // "Type" becomes 4 and four letters.
      if (!ASAtomExistsForString(text, &atom) && length >= 128) atom = ASAtomFromString(text);
      if (atom != ASAtomNull) {
        out->Write(&kSpillAtom, 1);
        CosSpillWriteWord(out, atom);
      } else {
        const ASUns8 n = static_cast<ASUns8>(length);
        out->Write(&n, 1);
        out->Write(text, static_cast<ASInt32>(length));
      }
      out->Write(&e->value, sizeof e->value);
  });
  out->Write(&kSpillEnd, 1);
}

void DictBody::SpillRead(const ASIOStm& in) {
  SizeTracker tracker(this);
  Clear();
  for (;;) {
    ASUns8 tag = 0;
    CosSpillReadExactly(in, &tag, 1);
    if (tag == kSpillEnd) return;
    CTesselStringAtom key;
    if (tag == kSpillAtom) {
      const ASAtom atom = CosSpillReadWord(in);
      const char* text = ASAtomGetString(atom);
      // An atom number that names no text means the record is damaged.
      if (!text || atom == ASAtomNull) SpillDamaged();
      key = CTesselStringAtom(text);
    } else if (tag < 128) {
      char text[128];
      // The tag is at most 127 here, which leaves room for the closing zero.
      CosSpillReadExactly(in, text, tag);
      text[tag] = '\0';
      key = CTesselStringAtom(text);
    } else {
      SpillDamaged();
    }
    CosObj value;
    CosSpillReadExactly(in, &value, sizeof value);
    if (Entry* present = Find(key))
      present->value = value;
    else
      Insert(key, value);
  }
}

// ---- Operations -------------------------------------------------------------------------

CosObj CosNewDict(CosDoc doc, ASUns16 indirect) {
  if (!doc) ASRaise(kASErrBadParm);
  auto* body = new DictBody(doc);
  return CosDocNewMasterWithBody(doc, indirect ? 1 : 0, body, CosDict)->GetCosObj();
}

// For a stream, master and target describe its dictionary, not the stream, so containers and
// change marks set by callers land on the object that owns the entries.
DictBody* CosDictBodyOf(CosObj dict, ObjMaster** master, CosObj* target) {
  CosObjectRec view(&dict, kCosKindDictOrStream, true);
  if (!view.master) ASRaise(CosRecoverable(kCosErrExpectedDict));
  if (view.Kind() == CosStream) return CosDictBodyOf(CosStreamDict(dict), master, target);
  if (master) *master = view.master;
  if (target) *target = dict;
  return static_cast<DictBody*>(view.master->GetBody());
}

namespace {

CTesselStringAtom KeyOfAtom(ASAtom key) { return ASAtomGetStringAtom(key); }

CTesselStringAtom KeyOfText(const char* key) {
  if (!key) ASRaise(kASErrBadParm);
  return CTesselStringAtom(key);
}

// Goes by type, whereas Put turns away just the null handle itself. An entry can therefore hold
// something whose type is null, and it then counts as absent in the Find, Known and Length
// functions.
bool Present(CosObj value) { return CosObjGetType(value) != CosNull; }

void Put(CosObj dict, const CTesselStringAtom& key, CosObj value) {
  if (value == CosNewNull()) {
    CosDictRemoveByStringAtom(dict, key);
    return;
  }
  ObjMaster* master;
  CosObj target;
  DictBody* body = CosDictBodyOf(dict, &master, &target);
  // A key naming no text (an atom the table never gave out) cannot be stored.
  if (!key.c_str()) ASRaise(kASErrBadParm);
  MasterLock lock(master);
  if (DictBody::Entry* entry = body->Find(key)) {
    // Storing the same value again leaves the change mark alone.
    if (entry->value == value) return;
    // The new value is attached before the old one is let go, so if this raises, the entry still
    // holds the old value.
    CosObjSetContainer(value, target, 1);
    const CosObj old = entry->value;
    entry->value = value;
    Detach(old);
  } else {
    CosObjSetContainer(value, target, 1);
    try {
      body->Insert(key, value);
    } catch (...) {
      // The value did not get into the dictionary, so it must not keep naming it as its container.
      Detach(value);
      throw;
    }
  }
  CosMarkChanged(master);
}

}  // namespace

CosObj CosDictGetByStringAtom(CosObj dict, const CTesselStringAtom& key) {
  DictBody* body = CosDictBodyOf(dict, nullptr, nullptr);
  DictBody::Entry* entry = body->Find(key);
  return entry ? entry->value : CosNewNull();
}

void CosDictRemoveByStringAtom(CosObj dict, const CTesselStringAtom& key) {
  ObjMaster* master;
  DictBody* body = CosDictBodyOf(dict, &master, nullptr);
  MasterLock lock(master);
  CosObj old;
  // Removing a missing key does not mark the dictionary changed.
  if (!body->Unlink(key, &old)) return;
  Detach(old);
  CosMarkChanged(master);
}

CosObj CosDictGet(CosObj dict, ASAtom key) { return CosDictGetByStringAtom(dict, KeyOfAtom(key)); }

CosObj CosDictGetByNameObj(CosObj dict, CosObj key) {
  return CosDictGetByStringAtom(dict, CosNameValueAsStringAtom(key));
}

CosObj CosDictGetByString(CosObj dict, const char* key) {
  return CosDictGetByStringAtom(dict, KeyOfText(key));
}

ASBool CosDictFind(CosObj dict, ASAtom key, CosObj* value) {
  const CosObj found = CosDictGet(dict, key);
  // Written even when the result is 0; a missing key then gives null.
  if (value) *value = found;
  return Present(found) ? 1 : 0;
}

ASBool CosDictFindByString(CosObj dict, const char* key, CosObj* value) {
  const CosObj found = CosDictGetByString(dict, key);
  if (value) *value = found;
  return Present(found) ? 1 : 0;
}

ASBool CosDictKnown(CosObj dict, ASAtom key) { return Present(CosDictGet(dict, key)) ? 1 : 0; }

ASBool CosDictKnownByNameObj(CosObj dict, CosObj key) {
  return Present(CosDictGetByNameObj(dict, key)) ? 1 : 0;
}

ASBool CosDictKnownByString(CosObj dict, const char* key) {
  return Present(CosDictGetByString(dict, key)) ? 1 : 0;
}

void CosDictPut(CosObj dict, ASAtom key, CosObj value) { Put(dict, KeyOfAtom(key), value); }

void CosDictPutByNameObj(CosObj dict, CosObj key, CosObj value) {
  Put(dict, CosNameValueAsStringAtom(key), value);
}

void CosDictPutByString(CosObj dict, const char* key, CosObj value) {
  Put(dict, KeyOfText(key), value);
}

void CosDictRemove(CosObj dict, ASAtom key) { CosDictRemoveByStringAtom(dict, KeyOfAtom(key)); }

void CosDictRemoveByNameObj(CosObj dict, CosObj key) {
  CosDictRemoveByStringAtom(dict, CosNameValueAsStringAtom(key));
}

void CosDictRemoveByString(CosObj dict, const char* key) {
  CosDictRemoveByStringAtom(dict, KeyOfText(key));
}

void CosDictRemoveEntry(CosObj dict, ASAtom key) { CosDictRemove(dict, key); }

ASInt32 CosDictLength(CosObj dict) {
  ObjMaster* master;
  DictBody* body = CosDictBodyOf(dict, &master, nullptr);
  MasterLock lock(master);
  ASInt32 count = 0;
  body->ForEach([&](DictBody::Entry* e) { count += Present(e->value) ? 1 : 0; });
  return count;
}
