// Inside the object layer: the bodies of strings, arrays and dictionaries, the extended name
// stores and the marks of containers. No other module includes this header.
#pragma once

#include <set>

#include "cos/cos_private.h"
#include "cos/cos_string_atoms.h"

// Orders interned texts by the identity of their storage: equal texts are one key.
struct CosStringAtomLess {
  bool operator()(const CTesselStringAtom& a, const CTesselStringAtom& b) const {
    return a.c_str() < b.c_str();
  }
};
using CosStringAtomSet =
    std::set<CTesselStringAtom, CosStringAtomLess, CosAllocator<CTesselStringAtom>>;

// ---- Number conversions on a resolved view ---------------------------------------

ASBool CosViewBooleanValue(const CosObjectRec& view);
ASInt32 CosViewIntegerValue(const CosObjectRec& view);
ASInt64 CosViewInteger64Value(const CosObjectRec& view);
float CosViewFloatValue(const CosObjectRec& view);
ASFixed CosViewFixedValue(const CosObjectRec& view);
ASBool CosViewFitsInteger(const CosObjectRec& view);
ASBool CosViewFitsFixed(const CosObjectRec& view);

// ---- Extended names ----------------------------------------------------------

struct CountedExtendedName {
  ASInt32 count = 0;
  ASInt32 nextFree = -1;
  CTesselStringAtom name;
};

struct CosGlobalExtendedNameStore : public ASAlloc {
  virtual ~CosGlobalExtendedNameStore();
  ASUns32 Acquire(const CTesselStringAtom& text);
  void Release(ASUns32 index);
  void ReleaseAll();
  // Raises 0x20010012 for a value beyond the entries or naming a free entry.
  const CTesselStringAtom& GetName(ASUns32 value) const;

  AS_vector<CountedExtendedName> entries;
  AS_map<CTesselStringAtom, ASUns32, CosStringAtomLess> indexMap;
  ASInt32 freeHead = -1;
};

struct CosDocExtendedNameStore : public ASAlloc {
  virtual ~CosDocExtendedNameStore();
  ASUns32 Intern(const CTesselStringAtom& text);
  ASUns32 InternIndex(ASUns32 value);
  void ReleaseAll();

  AS_map<CTesselStringAtom, ASUns32, CosStringAtomLess> references;
};

// The thread's global store, made with the globals.
CosGlobalExtendedNameStore& CosExtendedNames();
// The name of an interned text in `doc`: its atom when the atom table has it, else extended.
CosObj CosNewNameFromStringAtom(CosDoc doc, ASUns16 indirect, const CTesselStringAtom& text);
// The interned text of a name value; raises 0x20010012 for a dead extended value.
CTesselStringAtom CosNameValueToStringAtom(ASUns32 value);
CTesselStringAtom CosNameValueAsStringAtom(CosObj name);
// The value word of a name handle or record; raises 0x20010012 for another kind.
ASUns32 CosNameRawValue(CosObj name);

// ---- Memory account ----------------------------------------------------------------

// What a block of `payload` bytes takes from the thread's small-block heap: a 16-byte header and
// a payload of at least 40 bytes in steps of 8. Bodies charge what they hold in these terms, so
// the cache budget bounds the memory bodies really take.
constexpr ASUns64 CosHeapCost(ASUns64 payload) {
  return (payload < 40 ? 40 : (payload + 7) / 8 * 8) + 16;
}
// A footprint in the 32 bits the account keeps.
constexpr ASUns32 CosFootprintClamp(ASUns64 bytes) {
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<ASUns32>(bytes);
}

// ---- Strings -------------------------------------------------------------------

class StringBody : public CosBody {
 public:
  StringBody(CosDoc owner, const char* bytes, ASInt32 length);
  ASUns32 Footprint() const override {
    return CosFootprintClamp(CosHeapCost(sizeof(StringBody)) + CosHeapCost(bytes_.capacity()));
  }
  void SpillWrite(const ASIOStm& out) override;
  void SpillRead(const ASIOStm& in) override;
  ASUns32 Length() const { return static_cast<ASUns32>(bytes_.size() - 1); }
  const char* Data() const { return bytes_.data(); }

 private:
  AS_vector<char> bytes_;  // the bytes and a terminating NUL
};

// The bytes of a string being parsed, decrypted for the document's object being decrypted.
AS_vector<ASUns8> CosStringDecryptForRead(const AS_vector<ASUns8>& bytes, CosDoc doc);
AS_vector<ASUns8> CosCryptDecryptBytes(const AS_vector<ASUns8>& cipher,
                                       const AS_vector<ASUns8>& key, ASInt32 method);

// ---- Arrays ------------------------------------------------------------------------

constexpr ASUns32 kCosMaxArrayLength = 536870911;

// The elements of an array: a vector of handles over storage its array provides, which grows
// only through ArrayBody::Reserve.
class CosObjStore {
 public:
  using iterator = CosObj*;
  using const_iterator = const CosObj*;
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  CosObj& operator[](size_t i) { return data_[i]; }
  const CosObj& operator[](size_t i) const { return data_[i]; }
  CosObj* data() { return data_; }
  const CosObj* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end() { return data_ + length_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + length_; }
  void push_back(CosObj value) {
    Room(length_ + size_t{1});
    data_[length_++] = value;
  }
  iterator insert(iterator at, CosObj value);
  iterator erase(iterator at);
  void resize(size_t length, CosObj fill = CosObj{});
  void clear() { length_ = 0; }

 private:
  friend class ArrayBody;
  // Growth past the capacity is the array's to make first; anything else is a fault.
  void Room(size_t length) const;

  CosObj* data_ = nullptr;
  ASUns32 length_ = 0;
  ASUns32 capacity_ = 0;
};

class ArrayBody : public CosBody {
 public:
  // One running walk; the snapshot holds what was ahead of it when the array first changed.
  struct ECRec {
    size_t current = 0;
    size_t end = 0;
    AS_vector<CosObj> snapshot;
    bool taken = false;
    ECRec* outer = nullptr;  // the walk this one nests in
  };

  // A body whose first `capacity` elements live in its own block, after the fields: an array
  // read from a file takes one block, not two.
  static ArrayBody* Make(CosDoc owner, ASUns32 capacity);
  ~ArrayBody() override;
  ArrayBody(const ArrayBody&) = delete;
  ArrayBody& operator=(const ArrayBody&) = delete;
  ASUns32 Footprint() const override {
    // Elements in the body's own block are charged as the block of their own they save, for the
    // reason dictionaries charge compact entries as chained ones.
    return CosFootprintClamp(
        CosHeapCost(sizeof(ArrayBody)) +
        (inline_ ? CosHeapCost(ASUns64{sizeof(CosObj)} * inline_) : 0) +
        (ExternalBlock() ? CosHeapCost(ASUns64{sizeof(CosObj)} * elements_.capacity_) : 0));
  }
  void DetachChildren() override;
  void SpillWrite(const ASIOStm& out) override;
  void SpillRead(const ASIOStm& in) override;

  ASUns32 Length() const { return elements_.length_; }
  ASUns32 Capacity() const { return elements_.capacity_; }
  CosObjStore& Elements() { return elements_; }
  // The block of elements that outgrew the body's own room; null while they fit there.
  const void* ExternalBlock() const {
    return elements_.data_ && elements_.data_ != Inline() ? elements_.data_ : nullptr;
  }
  // Makes room for `length` elements by the growth rule.
  void Reserve(ASUns32 length);
  // Moves every running walk onto a copy of what it has not visited yet.
  void ProtectWalks();

 private:
  ArrayBody(CosDoc owner, ASUns32 capacity);
  CosObj* Inline() const {
    return inline_ ? reinterpret_cast<CosObj*>(
                         const_cast<char*>(reinterpret_cast<const char*>(this) + sizeof(ArrayBody)))
                   : nullptr;
  }

  // First, so that it takes the room the base leaves after its last field.
  ASUns32 inline_ = 0;  // elements the body's own block has room for
  CosObjStore elements_;

 public:
  // The innermost running walk, which its scope owns (walks of one array nest).
  ECRec* walk = nullptr;
};
static_assert(sizeof(ArrayBody) % alignof(CosObj) == 0, "elements follow the fields");

// ---- Dictionaries ----------------------------------------------------------------

class DictBody : public CosBody {
 public:
  // An entry as walks and lookups see it.
  struct Entry {
    CTesselStringAtom key;
    CosObj value{};
    ASUns32 bucket = 0;  // the key's bucket under the present bucket count
  };
  // An entry of the bucket table, in its chain.
  struct ChainedEntry : Entry, ASAllocNoVD {
    ChainedEntry* next = nullptr;
  };

  // With room for `expected` entries when a dictionary of that many is being read.
  explicit DictBody(CosDoc owner, ASUns32 expected = 0);
  ~DictBody() override;
  DictBody(const DictBody&) = delete;
  DictBody& operator=(const DictBody&) = delete;
  ASUns32 Footprint() const override {
    // A compact block is charged as the chained entries it stands for: the budget bounds the
    // records of the values too, which it does not count, and those grow with the dictionaries
    // it lets stay.
    if (!buckets_)
      return CosFootprintClamp(CosHeapCost(sizeof(DictBody)) +
                               room_ * CosHeapCost(sizeof(ChainedEntry)));
    return CosFootprintClamp(CosHeapCost(sizeof(DictBody)) +
                             count_ * CosHeapCost(sizeof(ChainedEntry)) +
                             CosHeapCost(ASUns64{sizeof(ChainedEntry*)} * bucketCount_));
  }
  void DetachChildren() override;
  void SpillWrite(const ASIOStm& out) override;
  void SpillRead(const ASIOStm& in) override;

  // Borrowed until the dictionary next changes.
  Entry* Find(const CTesselStringAtom& key) const;
  // Inserts a new key (absent before) by the table's growth and chaining rules; the entry is
  // borrowed until the dictionary next changes.
  Entry* Insert(const CTesselStringAtom& key, CosObj value);
  // Removes the entry of the key and hands back its value; false when absent.
  bool Unlink(const CTesselStringAtom& key, CosObj* value);
  ASUns32 Count() const { return count_; }
  ASUns32 BucketCount() const { return bucketCount_; }
  // The one block that holds every entry of a dictionary without a bucket table, else null.
  const void* CompactBlock() const { return buckets_ ? nullptr : compact_; }
  // Calls visit(Entry*) for every entry in walk order: buckets ascending, each chain from its
  // head. visit must not change the table.
  template <class Visit>
  void ForEach(Visit visit) const {
    if (!buckets_) {
      for (ASUns32 i = 0; i < count_; ++i) visit(static_cast<Entry*>(&compact_[i]));
      return;
    }
    for (ASUns32 b = 0; b < bucketCount_; ++b)
      for (ChainedEntry* e = buckets_[b]; e; e = e->next) visit(static_cast<Entry*>(e));
  }
  // The entries in walk order.
  AS_vector<std::pair<CTesselStringAtom, CosObj>> Snapshot() const;
  void Clear();

 private:
  // Most dictionaries hold a handful of keys, for which an array of 193 mostly empty bucket
  // heads would be nearly all of their memory, and a block for each entry most of the rest. Up
  // to kCompactEntries entries they are kept in one block, of the size read or grown one entry at
  // a time, already in walk order (bucket ascending, newest first within a bucket), which walks,
  // spills and grows exactly as the bucket table would; the table is made when the dictionary
  // outgrows that.
  static constexpr ASUns32 kCompactEntries = 16;
  void Spread();
  void FreeCompact();

  // First, so that it takes the room the base leaves after its last field.
  ASUns32 bucketCount_;
  Entry* compact_ = nullptr;
  ChainedEntry** buckets_ = nullptr;  // bucketCount_ chain heads once the table is made
  ASUns32 count_ = 0;
  ASUns32 room_ = 0;  // entries the compact block holds room for
};

// The hash of a key text, and the bucket count a table grows to for `entries` entries.
ASUns32 CosDictHashKey(const char* text);
ASUns32 CosDictBucketCountFor(ASUns64 entries);

// The bodies of an array and of a dictionary (a stream's dictionary for a stream), loaded;
// raise the kind errors. `target` receives the dictionary's handle.
ArrayBody* CosArrayBodyOf(CosObj array, ObjMaster** master);
DictBody* CosDictBodyOf(CosObj dict, ObjMaster** master, CosObj* target);
// The value under an interned key; null when absent.
CosObj CosDictGetByStringAtom(CosObj dict, const CTesselStringAtom& key);
void CosDictRemoveByStringAtom(CosObj dict, const CTesselStringAtom& key);
// Marks a master changed after a change took effect.
void CosMarkChanged(ObjMaster* master);

// ---- Marks ---------------------------------------------------------------------

struct CosDocMarks : public ASAlloc {
  AS_map<ASUns32, CosStringAtomSet> keys;
  AS_map<ASUns32, AS_vector<ASInt32>> indices;
};
CosDocMarks& CosDocGetMarks(CosDoc doc);
void CosArrayMarksInserted(CosObj array, ASInt32 index);
void CosArrayMarksRemoved(CosObj array, ASInt32 index);
void CosArrayMarksCut(CosObj array, ASInt32 length);
void CosArrayDropMarked(CosObj array, const AS_vector<ASInt32>& indices);
void CosDictDropMarked(CosObj dict, const CosStringAtomSet& keys);

// Spill record pieces: little-endian words and exact reads; a short read raises 0x40010037.
void CosSpillWriteWord(const ASIOStm& out, ASUns32 word);
ASUns32 CosSpillReadWord(const ASIOStm& in);
void CosSpillReadExactly(const ASIOStm& in, void* buffer, ASInt32 length);

// Installs the reloaders of string, array and dictionary bodies (done at start; tests that
// replace them call it again).
void CosInstallBodyMakers();
