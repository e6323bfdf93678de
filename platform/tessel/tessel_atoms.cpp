// String atoms: one counted record per distinct text; the record's text is the atom's only copy.
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/tessel/tessel_private.h"

struct TesselAtomRec {
  int32_t refs;
  size_t length;
  uint64_t serial;  // creation order, for callers that take the newest atom as the greatest
  size_t hash;      // of the text, for the registry's look-ups by atom
  char text[1];     // length + 1 bytes
};

namespace {

struct AtomTable {
  std::mutex lock;
  uint64_t lastSerial = 0;
  std::unordered_map<std::string_view, TesselAtomRec*> byText;  // keys view the records' texts
};

AtomTable& Table() {
  static AtomTable* table = new AtomTable;
  return *table;
}

}  // namespace

TesselAtom TesselStringAtomNew(const char* text) {
  if (!text) return nullptr;
  AtomTable& t = Table();
  const std::string_view key(text);
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byText.find(key);
  if (it != t.byText.end()) {
    ++it->second->refs;  // changed only under the table lock
    return it->second;
  }
  if (key.size() > SIZE_MAX - sizeof(TesselAtomRec)) return nullptr;
  auto* atom = static_cast<TesselAtomRec*>(tessel::Alloc(sizeof(TesselAtomRec) + key.size()));
  if (!atom) return nullptr;
  atom->refs = 1;
  atom->length = key.size();
  atom->serial = ++t.lastSerial;
  atom->hash = tessel::NameHash(key);
  std::memcpy(atom->text, text, key.size() + 1);
  t.byText.emplace(std::string_view(atom->text, atom->length), atom);
  tessel::AuditAdd(tessel::kAuditAtoms, 1);
  return atom;
}

void TesselStringAtomDelete(TesselAtom atom) {
  if (!atom) return;
  AtomTable& t = Table();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    if (--atom->refs > 0) return;
    t.byText.erase(std::string_view(atom->text, atom->length));
  }
  tessel::AuditAdd(tessel::kAuditAtoms, -1);
  tessel::Free(atom);
}

const char* TesselStringAtomText(TesselAtom atom) { return atom ? atom->text : nullptr; }

TesselAtom TesselStringAtomAddRef(TesselAtom atom) {
  if (!atom) return nullptr;
  std::lock_guard<std::mutex> hold(Table().lock);
  ++atom->refs;
  return atom;
}

uint64_t TesselStringAtomSerial(TesselAtom atom) { return atom ? atom->serial : 0; }

namespace tessel {
HashedName AtomName(TesselAtom atom) {
  if (!atom) return {};
  return HashedName{atom->text, std::string_view(atom->text, atom->length), atom->hash};
}
}  // namespace tessel
