// String atoms: one counted record per distinct text; the record's text is the atom's only copy.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/tessel/tessel_private.h"

struct TesselAtomRec {
  // Raised without the table's lock by a holder of a reference, and lowered without it while it
  // stays above zero; it reaches zero, and rises from zero, only under the lock, where the atom
  // is parked and freed.
  int32_t refs;
  bool parked;  // in the table's parked ring
  size_t length;
  uint64_t serial;  // creation order, for callers that take the newest atom as the greatest
  size_t hash;      // of the text, for the registry's look-ups by atom
  char text[1];     // length + 1 bytes
};

namespace {

constexpr size_t kParked = 256;

// A text with its hash, worked out once: the table's look-up, its filing and the atom's own hash
// are the same one.
struct HashedText {
  std::string_view text;
  size_t hash;
  bool operator==(const HashedText& other) const { return text == other.text; }
};
struct StoredHash {
  size_t operator()(const HashedText& key) const { return key.hash; }
};

struct AtomTable {
  std::mutex lock;
  uint64_t lastSerial = 0;
  // Keys view the records' texts.
  std::unordered_map<HashedText, TesselAtomRec*, StoredHash> byText;
  // Atoms whose count fell to zero, kept for a while in case their text is made again: callers
  // make and drop the same few hundred names over and over (an object's methods are asked for by
  // name each time one is bound), and each round made, hashed, filed and freed a record. A parked
  // atom is dead to its callers; made again, it is a new atom with a new serial.
  std::array<TesselAtomRec*, kParked> parked{};
  size_t nextParked = 0;
};

std::atomic_ref<int32_t> Refs(TesselAtomRec* atom) { return std::atomic_ref<int32_t>(atom->refs); }

// With the lock held: takes the atom out of the parked ring; one nobody made again goes
// from the table, and is returned for the caller to free after the lock.
TesselAtomRec* Unpark(AtomTable& t, TesselAtomRec* atom) {
  atom->parked = false;
  if (Refs(atom).load(std::memory_order_acquire) != 0) return nullptr;
  t.byText.erase(HashedText{std::string_view(atom->text, atom->length), atom->hash});
  return atom;
}

AtomTable& Table() {
  static AtomTable* table = new AtomTable;
  return *table;
}

}  // namespace

TesselAtom TesselStringAtomNew(const char* text) {
  if (!text) return nullptr;
  AtomTable& t = Table();
  const std::string_view key(text);
  const size_t hash = tessel::NameHash(key);
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byText.find(HashedText{key, hash});
  if (it != t.byText.end()) {
    TesselAtomRec* atom = it->second;
    if (Refs(atom).fetch_add(1, std::memory_order_acq_rel) == 0) {
      atom->serial = ++t.lastSerial;
      tessel::AuditAdd(tessel::kAuditAtoms, 1);
    }
    return atom;
  }
  if (key.size() > SIZE_MAX - sizeof(TesselAtomRec)) return nullptr;
  auto* atom = static_cast<TesselAtomRec*>(tessel::Alloc(sizeof(TesselAtomRec) + key.size()));
  if (!atom) return nullptr;
  atom->refs = 1;
  atom->parked = false;
  atom->length = key.size();
  atom->serial = ++t.lastSerial;
  atom->hash = hash;
  std::memcpy(atom->text, text, key.size() + 1);
  t.byText.emplace(HashedText{std::string_view(atom->text, atom->length), hash}, atom);
  tessel::AuditAdd(tessel::kAuditAtoms, 1);
  return atom;
}

void TesselStringAtomDelete(TesselAtom atom) {
  if (!atom) return;
  // Most releases leave other references: those need not take the lock.
  std::atomic_ref<int32_t> refs = Refs(atom);
  for (int32_t now = refs.load(std::memory_order_relaxed); now > 1;)
    if (refs.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel,
                                   std::memory_order_relaxed))
      return;
  AtomTable& t = Table();
  TesselAtomRec* gone = nullptr;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    if (refs.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
    tessel::AuditAdd(tessel::kAuditAtoms, -1);
    if (atom->parked) return;
    // Parked in place of the oldest, which goes unless it was made again meanwhile.
    TesselAtomRec*& slot = t.parked[t.nextParked];
    t.nextParked = (t.nextParked + 1) % kParked;
    if (slot) gone = Unpark(t, slot);
    atom->parked = true;
    slot = atom;
  }
  tessel::Free(gone);
}

namespace tessel {
void DropParkedAtoms() {
  AtomTable& t = Table();
  std::array<TesselAtomRec*, kParked> gone{};
  {
    std::lock_guard<std::mutex> hold(t.lock);
    for (size_t i = 0; i < kParked; ++i) {
      if (t.parked[i]) gone[i] = Unpark(t, t.parked[i]);
      t.parked[i] = nullptr;
    }
    t.nextParked = 0;
  }
  for (TesselAtomRec* atom : gone) tessel::Free(atom);
}
}  // namespace tessel

const char* TesselStringAtomText(TesselAtom atom) { return atom ? atom->text : nullptr; }

TesselAtom TesselStringAtomAddRef(TesselAtom atom) {
  if (!atom) return nullptr;
  Refs(atom).fetch_add(1, std::memory_order_relaxed);  // the caller holds one: never from zero
  return atom;
}

uint64_t TesselStringAtomSerial(TesselAtom atom) { return atom ? atom->serial : 0; }

namespace tessel {
HashedName AtomName(TesselAtom atom) {
  if (!atom) return {};
  return HashedName{atom->text, std::string_view(atom->text, atom->length), atom->hash};
}
}  // namespace tessel
