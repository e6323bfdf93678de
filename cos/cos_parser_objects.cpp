// Parser objects: the counted pointer, the virtual table's defaults and the numeric conversions.
#include <cmath>

#include "cos/cos_parser.h"

namespace {

// Being noreturn lets the defaults below that return a value or a reference end in this call with
// no return statement.
[[noreturn]] void Syntax(ASUns32 number) { ASRaise(CosSyntaxError(number)); }

}  // namespace

// ---- Obj ---------------------------------------------------------------------------------

Obj::Obj() : Obj(new NullObject()) {}

Obj::Obj(Object* object) : object_(object), count_(nullptr) {
  try {
    count_ = static_cast<ASInt32*>(ASMallocOrRaise(sizeof(ASInt32)));
  } catch (...) {
    // The destructor does not run for a constructor that throws, so without this the adopted
    // object would leak.
    delete object;
    throw;
  }
  *count_ = 1;
}

// Both copies share one object, so a change made through either shows in the other. The count is a
// plain integer, not atomic.
Obj::Obj(const Obj& other) : object_(other.object_), count_(other.count_) { ++*count_; }

// The copy raises the new object's count before the old one is released. Self-assignment thus goes
// from 1 to 2 and back to 1, and the old object goes only when the copy is destroyed on return.
Obj& Obj::operator=(const Obj& other) {
  Obj copy(other);
  std::swap(object_, copy.object_);
  std::swap(count_, copy.count_);
  return *this;
}

Obj::~Obj() {
  // Deleting a container destroys the Obj values it holds, so the last pointer to a root releases
  // the tree level by level.
  if (--*count_ == 0) {
    ASFree(count_);
    delete object_;
  }
}

Obj& Obj::Entry(const CTesselStringAtom& key) { return object_->Entry(key); }
Obj& Obj::Entry(const char* key) { return object_->Entry(CTesselStringAtom(key)); }
Obj& Obj::Entry(ASAtom key) { return object_->Entry(ASAtomGetStringAtom(key)); }

// ---- Object defaults -------------------------------------------------------------------

void Object::Append(const Obj&) { Syntax(kCosSynErrExpectedArray); }
ASUns32 Object::Length() const { Syntax(kCosSynErrExpectedArray); }
Obj Object::GetDict() const { Syntax(kCosSynErrExpectedStream); }
Obj& Object::Entry(const CTesselStringAtom&) { Syntax(kCosSynErrExpectedDict); }
Obj Object::Element(ASUns32) const { Syntax(kCosSynErrExpectedArray); }
ASInt32 Object::GetInt32() const { Syntax(kCosSynErrExpectedInteger); }
ASUns32 Object::GetUns32() const { Syntax(kCosSynErrExpectedNonNegInt); }
ASInt64 Object::GetInt64() const { Syntax(kCosSynErrExpectedInteger); }
ASUns64 Object::GetUns64() const { Syntax(kCosSynErrExpectedNonNegInt); }
double Object::GetReal() const { Syntax(kCosSynErrExpectedReal); }
bool Object::GetBool() const { Syntax(kCosSynErrExpectedBoolean); }
AS_vector<ASUns8> Object::GetString() const { Syntax(kCosSynErrExpectedString); }
CTesselStringAtom Object::GetName() const { Syntax(kCosSynErrExpectedName); }
// Unlike the other defaults this one does not raise, so a key can be looked up in an object of any
// kind.
bool Object::Find(const CTesselStringAtom&, Obj&) const { return false; }

ASInt32 Object::GetObjNum() const {
  // Number 0 is the field's initial value and marks a direct object, so generation means nothing
  // until objNum is set.
  if (objNum == 0) Syntax(kCosSynErrExpectedIndirect);
  return objNum;
}

ASUns16 Object::GetGeneration() const {
  if (objNum == 0) Syntax(kCosSynErrExpectedIndirect);
  return generation;
}

// ---- Numbers -----------------------------------------------------------------------------

ASUns32 IntegerObject::GetUns32() const { return ASUns32FromInt32Checked(value); }
ASUns64 IntegerObject::GetUns64() const { return ASUns64FromInt64Checked(value); }

ASInt32 Integer64Object::GetInt32() const { return ASInt32FromInt64Checked(value); }
ASUns32 Integer64Object::GetUns32() const {
  // Negative values raise before the cast, which would turn -1 into 18446744073709551615.
  if (value < 0) ASRaise(kASErrOverflow);
  return ASUns32FromUns64Checked(static_cast<ASUns64>(value));
}
ASUns64 Integer64Object::GetUns64() const { return ASUns64FromInt64Checked(value); }

// The check sees the stored float, which may already be rounded: 16777217 is held, and returned,
// as 16777216.
ASInt32 RealObject::GetInt32() const { return ASInt32FromDoubleChecked(value); }
ASUns32 RealObject::GetUns32() const { return ASUns32FromDoubleChecked(value); }
ASInt64 RealObject::GetInt64() const { return ASInt64FromDoubleChecked(value); }
ASUns64 RealObject::GetUns64() const { return ASUns64FromDoubleChecked(value); }

StringObject::StringObject(const char* text, ASUns32 length)
    : bytes(reinterpret_cast<const ASUns8*>(text), reinterpret_cast<const ASUns8*>(text) + length) {
}

// ---- Containers ----------------------------------------------------------------------------

namespace {
// Most dictionaries hold a handful of keys: those are searched in place.
constexpr size_t kLinearEntries = 16;
}  // namespace

ASInt64 DictObjectImpl::IndexOf(const CTesselStringAtom& key) const {
  // Equal texts share one interned atom, so the text pointer identifies the key.
  const char* text = key.c_str();
  // A filled index must list each entry, because a miss here is final and the entries are not
  // searched.
  if (!index_.empty()) {
    const auto it = index_.find(text);
    return it == index_.end() ? -1 : static_cast<ASInt64>(it->second);
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first.c_str() == text) return static_cast<ASInt64>(i);
  return -1;
}

Obj& DictObjectImpl::Entry(const CTesselStringAtom& key) {
  const ASInt64 at = IndexOf(key);
  if (at >= 0) return entries_[static_cast<size_t>(at)].second;
  // Positions in the index and the result of Size() are 32 bits wide.
  if (entries_.size() >= UINT32_MAX) ASRaise(kASErrTooBig);
  const auto position = static_cast<ASUns32>(entries_.size());
  entries_.emplace_back(key, Obj());
  try {
    if (!index_.empty()) {
      index_.emplace(key.c_str(), position);
    } else if (entries_.size() > kLinearEntries) {
      // Built aside and swapped in whole when the 17th key arrives. A failure halfway leaves the
      // index empty, not partial, which IndexOf would take as complete.
      decltype(index_) built;
      for (ASUns32 i = 0; i < entries_.size(); ++i) built.emplace(entries_[i].first.c_str(), i);
      index_.swap(built);
    }
  } catch (...) {
    // Takes the new entry out again, so the entries and the index still agree after a failure.
    entries_.pop_back();
    throw;
  }
  // A new key starts as null, and the caller assigns through this reference. It lasts only until
  // the next insertion or removal, which may move the entries.
  return entries_.back().second;
}

void DictObjectImpl::Remove(const CTesselStringAtom& key) {
  const ASInt64 at = IndexOf(key);
  if (at < 0) return;
  entries_.erase(entries_.begin() + at);
  // An index once built stays in use even when removals bring the dictionary back to 16 entries or
  // fewer.
  if (index_.empty()) return;
  // Rare (a key given again as null): the positions after it move down by one.
  index_.erase(key.c_str());
  // With 20 entries and position 3 removed, positions 4 to 19 become 3 to 18.
  for (auto& [text, position] : index_)
    if (position > static_cast<ASUns32>(at)) --position;
}

bool DictObjectImpl::Find(const CTesselStringAtom& key, Obj& out) const {
  const ASInt64 at = IndexOf(key);
  if (at < 0) return false;
  // The result shares the entry's object rather than copying its contents; on a miss, out keeps
  // what it held.
  out = entries_[static_cast<size_t>(at)].second;
  return true;
}

DictObject::DictObject() : impl(new DictObjectImpl()) {}

Obj ArrayObject::Element(ASUns32 index) const {
  // An empty array raises for index 0 too.
  if (index >= elements.size()) ASRaise(CosError(kCosErrArrayBounds));
  return elements[index];
}
