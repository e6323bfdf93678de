// Names: atoms, or extended names held in the thread's store and referenced by documents.
#include <cstring>

#include "cos/cos_bodies_private.h"

namespace {

// Turns text into the 32-bit value a name carries, and such a value back into text. Text that
// exists as an atom uses the atom; other text gets an entry in the global store, and its value is
// the entry's index plus kCosExtendedNameBase. A document's store holds one counted reference for
// each text it uses, so an entry lives while some document refers to it, and its slot is reused
// afterwards. Readers fetch the value with CosNameRawValue and have it checked by GetName.
bool IsExtended(ASUns32 value) { return value >= kCosExtendedNameBase && value != ASAtomNull; }

[[noreturn]] void NotAName() { ASRaise(CosRecoverable(kCosErrExpectedName)); }

CosDocExtendedNameStore& DocStore(CosDoc doc) {
  if (!doc->extendedNames) doc->extendedNames = new CosDocExtendedNameStore();
  return *doc->extendedNames;
}

}  // namespace

CosGlobalExtendedNameStore::~CosGlobalExtendedNameStore() { ReleaseAll(); }

ASUns32 CosGlobalExtendedNameStore::Acquire(const CTesselStringAtom& text) {
  ASUns32 index;
  auto found = indexMap.find(text);
  if (found != indexMap.end()) {
    index = found->second;
  } else if (freeHead < 0) {
    // Index 0xBFFFFFFF would read as ASAtomNull.
    if (entries.size() >= 0xBFFFFFFF) ASRaise(kASErrNoMemory);
    index = static_cast<ASUns32>(entries.size());
    // The count starts at 0 because the last step of the function adds the reference for all three
    // cases.
    entries.push_back(CountedExtendedName{0, -1, text});
    try {
      indexMap.emplace(text, index);
    } catch (...) {
      // Takes the new entry back, so that the vector holds no slot that neither the map nor the
      // free list knows.
      entries.pop_back();
      throw;
    }
  } else {
    index = static_cast<ASUns32>(freeHead);
    // The insertion can throw, so it comes before the slot is unlinked; on failure the free list
    // is unchanged.
    indexMap.emplace(text, index);
    CountedExtendedName& entry = entries[index];
    freeHead = entry.nextFree;
    entry.count = 0;
    entry.name = text;
  }
  ++entries[index].count;
  return index;
}

void CosGlobalExtendedNameStore::Release(ASUns32 index) {
  if (index >= entries.size()) return;
  CountedExtendedName& entry = entries[index];
  // A slot already free has count 0 and is left alone; linking it a second time would corrupt the
  // free list.
  if (entry.count <= 0 || --entry.count > 0) return;
  // The map is keyed by the text, so this must happen before the entry's name is cleared.
  indexMap.erase(entry.name);
  entry.nextFree = freeHead;
  entry.name = CTesselStringAtom();
  freeHead = static_cast<ASInt32>(index);
}

void CosGlobalExtendedNameStore::ReleaseAll() {
  for (ASUns32 i = 0; i < entries.size(); ++i) Release(i);
  indexMap.clear();
  entries.clear();
  freeHead = -1;
}

const CTesselStringAtom& CosGlobalExtendedNameStore::GetName(ASUns32 value) const {
  const ASUns32 index = value - kCosExtendedNameBase;
  // A direct name kept beyond the close of its document may carry a freed or reused index.
  if (!IsExtended(value) || index >= entries.size() || entries[index].count <= 0) NotAName();
  return entries[index].name;
}

CosDocExtendedNameStore::~CosDocExtendedNameStore() { ReleaseAll(); }

ASUns32 CosDocExtendedNameStore::Intern(const CTesselStringAtom& text) {
  auto found = references.find(text);
  if (found != references.end()) return found->second + kCosExtendedNameBase;
  CosGlobalExtendedNameStore& global = CosExtendedNames();
  const ASUns32 index = global.Acquire(text);
  try {
    references.emplace(text, index);
  } catch (...) {
    // The reference is not recorded in the document yet, so nothing else would give it back.
    global.Release(index);
    throw;
  }
  return index + kCosExtendedNameBase;
}

// Gives this document its own reference to a name that came from another one. Equal text shares
// one entry, so the value stays the same, but it now remains valid after the other document
// closes.
ASUns32 CosDocExtendedNameStore::InternIndex(ASUns32 value) {
  const CTesselStringAtom text = CosExtendedNames().GetName(value);
  return Intern(text);
}

void CosDocExtendedNameStore::ReleaseAll() {
  CosGlobals* globals = CosGlobalsFind();
  // When the global store is already gone there are no counts to give back, and only the map is
  // emptied.
  if (globals && globals->extendedNames) {
    for (const auto& reference : references) globals->extendedNames->Release(reference.second);
  }
  references.clear();
}

CosGlobalExtendedNameStore& CosExtendedNames() {
  CosGlobals& globals = CosGlobalsGet();
  if (!globals.extendedNames) ASRaise(kASErrGeneral);
  return *globals.extendedNames;
}

CosObj CosNewName(CosDoc doc, ASUns16 indirect, ASAtom name) {
  if (!indirect) return CosObj{CosName, 0, 0, name};
  if (!doc) ASRaise(kASErrBadParm);
  ObjMaster* master = CosDocNewMaster(doc, 1);
  master->kindByte = static_cast<ASUns8>(kCosKindIndirectBit | ASUns8{CosName});
  master->value = name;
  master->flags |= kCosFlagModified | kCosFlagFilled;
  master->state = kCosMasterChanged;
  return master->GetCosObj();
}

CosObj CosNewNameFromStringAtom(CosDoc doc, ASUns16 indirect, const CTesselStringAtom& text) {
  const char* chars = text.c_str();
  if (!chars) ASRaise(kASErrBadParm);
  ASAtom atom = ASAtomNull;
  // An existing atom needs no entry in a document's store, so a direct name of this kind can be
  // made without a document.
  if (ASAtomExistsForString(chars, &atom)) return CosNewName(doc, indirect, atom);
  if (!doc) ASRaise(kASErrBadParm);
  return CosNewName(doc, indirect, DocStore(doc).Intern(text));
}

CosObj CosNewNameFromString(CosDoc doc, ASUns16 indirect, const char* text) {
  if (!text) ASRaise(kASErrBadParm);
  return CosNewNameFromStringAtom(doc, indirect, CTesselStringAtom(text));
}

CosObj CosNewNameForDoc(CosDoc target, ASUns16 indirect, ASAtom value) {
  if (IsExtended(value)) {
    if (!target) ASRaise(kASErrBadParm);
    value = DocStore(target).InternIndex(value);
  }
  return CosNewName(target, indirect, value);
}

ASUns32 CosNameRawValue(CosObj name) {
  CosObjectRec view(&name, CosName, true);
  if (view.Kind() != CosName) NotAName();
  return view.master ? static_cast<ASUns32>(view.master->value) : view.value;
}

CTesselStringAtom CosNameValueToStringAtom(ASUns32 value) {
  if (IsExtended(value)) return CosExtendedNames().GetName(value);
  CTesselStringAtom text = ASAtomGetStringAtom(value);
  if (!text.c_str()) NotAName();  // an atom the table never gave out
  return text;
}

CTesselStringAtom CosNameValueAsStringAtom(CosObj name) {
  return CosNameValueToStringAtom(CosNameRawValue(name));
}

ASAtom CosNameValue(CosObj name) {
  const ASUns32 value = CosNameRawValue(name);
  if (!IsExtended(value)) return value;
  // The extended name's text becomes an atom here, and names made from it later take that atom.
  // Two names with equal text can thus have different raw values, so compare atoms or text.
  return ASAtomFromString(CosExtendedNames().GetName(value).c_str());
}

char* CosCopyNameString(CosObj name, ASInt32* length) {
  const CTesselStringAtom text = CosNameValueAsStringAtom(name);
  const size_t n = std::strlen(text.c_str());
  // The block passes to the caller. The length leaves out the closing zero: a name of four bytes
  // takes a block of five and reports 4.
  auto* copy = static_cast<char*>(ASMallocOrRaise(n + 1));
  std::memcpy(copy, text.c_str(), n + 1);
  if (length) *length = static_cast<ASInt32>(n);
  return copy;
}

std::string CosNameValueAsString(CosObj name) {
  return std::string(CosNameValueAsStringAtom(name).c_str());
}
