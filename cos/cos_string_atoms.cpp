// The process-wide intern table behind binder string atoms.
#include "cos/cos_string_atoms.h"

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "support/core/as_errors.h"

struct TesselStringAtomRec {
  std::string text;
  int count;
  bool permanent;
};

namespace {

struct InternTable {
  std::mutex lock;
  std::unordered_map<std::string, TesselStringAtomRec*> entries;
};

InternTable& Table() {
  static InternTable* table = new InternTable();  // outlives every static user
  return *table;
}

TesselStringAtomRec gReserved{"", 1, true};

}  // namespace

TesselStringAtom TesselNewStringAtom(const char* text) {
  if (!text) return nullptr;
  InternTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  try {
    auto it = table.entries.find(text);
    if (it != table.entries.end()) {
      ++it->second->count;
      return it->second;
    }
    auto* entry = new TesselStringAtomRec{text, 1, false};
    try {
      table.entries.emplace(entry->text, entry);
    } catch (...) {
      delete entry;
      throw;
    }
    return entry;
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
}

TesselStringAtom TesselRetainStringAtom(TesselStringAtom atom) {
  if (!atom || atom->permanent) return atom;
  std::lock_guard<std::mutex> hold(Table().lock);
  ++atom->count;
  return atom;
}

void TesselDeleteStringAtom(TesselStringAtom atom) {
  if (!atom || atom->permanent) return;
  InternTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  if (--atom->count > 0) return;
  table.entries.erase(atom->text);
  delete atom;
}

const char* TesselStringAtomText(TesselStringAtom atom) { return atom ? atom->text.c_str() : nullptr; }

int TesselStringAtomRefCount(const char* text) {
  InternTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.entries.find(text);
  return it == table.entries.end() ? 0 : it->second->count;
}

CTesselStringAtom ASAtomGetStringAtom(ASAtom atom) {
  if (atom == ASAtomNull) return CTesselStringAtom::Adopt(&gReserved);
  const char* text = ASAtomGetString(atom);
  return text ? CTesselStringAtom(text) : CTesselStringAtom();
}
