// The object parser: PDF objects read from tokens into trees of parser objects that belong to no
// document (the cross-reference readers, the trailer reader and the object loader inspect them).
#pragma once

#include <memory>
#include <utility>

#include "cos/cos_bodies_private.h"
#include "cos/cos_lexer.h"

class Object;

// Counted pointer to a parser object with a separately allocated count; never null (an Obj made
// from nothing holds a new NullObject).
class Obj {
 public:
  Obj();
  // Adopts a new object (deleted here when the count cannot be allocated).
  explicit Obj(Object* object);
  Obj(const Obj& other);
  Obj& operator=(const Obj& other);
  ~Obj();

  Object* get() const { return object_; }
  Object* operator->() const { return object_; }
  Object& operator*() const { return *object_; }

  // Dictionary entry by key text without '/', by C string or by atom (inserted as null).
  Obj& Entry(const CTesselStringAtom& key);
  Obj& Entry(const char* key);
  Obj& Entry(ASAtom key);

 private:
  Object* object_;
  ASInt32* count_;
};

// Parser object kinds beyond the Cos kinds.
constexpr ASInt32 kObjectReference = 15;

class Object : public ASAlloc {
 public:
  ~Object() override = default;
  virtual bool IsNotNull() const { return true; }
  virtual ASInt32 GetKind() const = 0;
  virtual void Append(const Obj& element);
  virtual ASUns32 Length() const;
  virtual Obj GetDict() const;
  virtual Obj& Entry(const CTesselStringAtom& key);
  virtual Obj Element(ASUns32 index) const;
  virtual ASInt32 GetInt32() const;
  virtual ASUns32 GetUns32() const;
  virtual ASInt64 GetInt64() const;
  virtual ASUns64 GetUns64() const;
  virtual double GetReal() const;
  virtual bool GetBool() const;
  virtual AS_vector<ASUns8> GetString() const;
  // Raise 0x20020031 for a direct object (number 0).
  ASInt32 GetObjNum() const;
  ASUns16 GetGeneration() const;
  virtual CTesselStringAtom GetName() const;
  // Copies the value of a key into out; false (nothing inserted) when absent or not a dictionary.
  virtual bool Find(const CTesselStringAtom& key, Obj& out) const;
  // Makes the document's objects of this tree; children are always direct. `stream` is the
  // stream the tree was read from (decryption and stream data follow it).
  CosObj ToCosObj(CosDoc doc, bool indirect, const ASIOStm& stream) const;

  ASInt32 objNum = 0;
  ASUns16 generation = 0;
  ASInt64 position = 0;
};

class NullObject final : public Object {
 public:
  bool IsNotNull() const override { return false; }
  ASInt32 GetKind() const override { return CosNull; }
};

class IntegerObject final : public Object {
 public:
  explicit IntegerObject(ASInt32 v) : value(v) {}
  ASInt32 GetKind() const override { return CosInteger; }
  ASInt32 GetInt32() const override { return value; }
  ASUns32 GetUns32() const override;
  ASInt64 GetInt64() const override { return value; }
  ASUns64 GetUns64() const override;
  double GetReal() const override { return value; }
  ASInt32 value;
};

class Integer64Object final : public Object {
 public:
  explicit Integer64Object(ASInt64 v) : value(v) {}
  ASInt32 GetKind() const override { return CosInteger64; }
  ASInt32 GetInt32() const override;
  ASUns32 GetUns32() const override;
  ASInt64 GetInt64() const override { return value; }
  ASUns64 GetUns64() const override;
  double GetReal() const override { return static_cast<double>(value); }
  ASInt64 value;
};

class RealObject final : public Object {
 public:
  explicit RealObject(float v) : value(v) {}
  ASInt32 GetKind() const override { return CosReal; }
  ASInt32 GetInt32() const override;
  ASUns32 GetUns32() const override;
  ASInt64 GetInt64() const override;
  ASUns64 GetUns64() const override;
  double GetReal() const override { return value; }
  float value;
};

class BooleanObject final : public Object {
 public:
  explicit BooleanObject(bool v) : value(v ? 1 : 0) {}
  ASInt32 GetKind() const override { return CosBoolean; }
  bool GetBool() const override { return value != 0; }
  ASUns8 value;
};

class NameObject final : public Object {
 public:
  explicit NameObject(CTesselStringAtom text) : name(std::move(text)) {}
  ASInt32 GetKind() const override { return CosName; }
  CTesselStringAtom GetName() const override { return name; }
  CTesselStringAtom name;
};

class StringObject final : public Object {
 public:
  StringObject(const char* bytes, ASUns32 length);
  ASInt32 GetKind() const override { return CosString; }
  AS_vector<ASUns8> GetString() const override { return bytes; }
  AS_vector<ASUns8> bytes;
};

// The entries of a parsed dictionary in the order the file first gives each key (a key given
// again keeps its place and takes the later value). The document's dictionary is filled in this
// order, and its walks follow from it: an order by the keys' interned addresses would make the
// same file walk differently from run to run.
class DictObjectImpl : public ASAlloc {
 public:
  ~DictObjectImpl() override = default;
  Obj& Entry(const CTesselStringAtom& key);
  bool Find(const CTesselStringAtom& key, Obj& out) const;
  // Takes the key's entry out, when there is one; the later entries keep their order.
  void Remove(const CTesselStringAtom& key);
  ASUns32 Size() const { return static_cast<ASUns32>(entries_.size()); }
  template <class Proc>
  void ForEach(Proc&& proc) const {
    for (const auto& [key, value] : entries_) proc(key, value);
  }

 private:
  // Position of the key's entry, or -1.
  ASInt64 IndexOf(const CTesselStringAtom& key) const;

  AS_vector<std::pair<CTesselStringAtom, Obj>> entries_;
  // Entry positions by interned text, kept once a dictionary is too long for a linear search.
  AS_map<const char*, ASUns32, std::less<const char*>> index_;
};

class DictObject final : public Object {
 public:
  DictObject();
  ASInt32 GetKind() const override { return CosDict; }
  ASUns32 Length() const override { return impl->Size(); }
  Obj& Entry(const CTesselStringAtom& key) override { return impl->Entry(key); }
  bool Find(const CTesselStringAtom& key, Obj& out) const override { return impl->Find(key, out); }
  std::unique_ptr<DictObjectImpl> impl;
};

class ArrayObject final : public Object {
 public:
  ASInt32 GetKind() const override { return CosArray; }
  void Append(const Obj& element) override { elements.push_back(element); }
  ASUns32 Length() const override { return static_cast<ASUns32>(elements.size()); }
  Obj Element(ASUns32 index) const override;
  AS_vector<Obj> elements;
};

class StreamObject final : public Object {
 public:
  StreamObject(const Obj& dictionary, ASInt64 start, const ASIOStm& source)
      : dict(dictionary), dataStart(start), stream(source) {}
  ASInt32 GetKind() const override { return CosStream; }
  Obj GetDict() const override { return dict; }
  Obj& Entry(const CTesselStringAtom& key) override { return dict.Entry(key); }
  bool Find(const CTesselStringAtom& key, Obj& out) const override { return dict->Find(key, out); }
  Obj dict;
  ASInt64 dataStart;
  ASIOStm stream;
};

class IndirectReference final : public Object {
 public:
  IndirectReference(ASInt32 number, ASUns16 gen) {
    objNum = number;
    generation = gen;
  }
  ASInt32 GetKind() const override { return kObjectReference; }
};

// The token source of a parse: pushed-back tokens first (last in, first out), then the stream.
class CosTokenStream : public ASAlloc {
 public:
  explicit CosTokenStream(const ASIOStm& stream);
  CosTokenStream(const ASIOStm& stream, ASInt64 position);
  ~CosTokenStream() override = default;
  void Next(Token& token, ASUns16 skipComments = 1);
  void PushBack(const Token& token) { pushed_.push_back(token); }
  ASInt64 PeekPosition();
  bool IsEmpty() const { return pushed_.empty(); }
  void Clear() { pushed_.clear(); }
  void Seek(ASInt64 position);
  const ASIOStm& Stream() const { return stream_; }
  // Dictionary entries dropped so far because their key or value was damaged; the reader that
  // knows the document warns about them.
  ASUns32 DroppedEntries() const { return dropped_; }
  void NoteDroppedEntry() { ++dropped_; }

 private:
  AS_vector<Token> pushed_;
  ASIOStm stream_;
  ASUns32 dropped_ = 0;
};

// Arrays and dictionaries nested deeper than this raise 0x20020017 instead of using up the stack.
constexpr ASUns32 kCosMaxParseDepth = 1000;

Obj CosParseObject(CosTokenStream& tokens, bool allowReferences);
// `n g obj` ... "endobj" or a stream. An object with nothing between "obj" and "endobj" reads as
// null and sets *empty when asked.
Obj CosParseIndirectObject(CosTokenStream& tokens, bool* empty = nullptr);
void CosSkipObject(CosTokenStream& tokens, bool allowReferences);

// A keyword token with exactly this text.
bool CosTokenIsKeyword(const Token& token, const char* text);
// The white-space bytes of PDF syntax: NUL, TAB, LF, FF, CR, SP.
inline bool CosIsWhiteByte(int c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Line scanning over a stream's bytes (see the parser for the exact rules).
bool CosMatchKeywordLine(const ASIOStm& stream, const char* keyword);
bool CosSkipLine(const ASIOStm& stream);
// Where the data of a stream whose Length is wrong end: the first "endstream" from `from` on,
// wherever it stands, or the start of an earlier line that begins with "endobj" or an object
// header ("n g obj"), where the next object starts; -1 when the bytes end first.
ASInt64 CosFindStreamEnd(const ASIOStm& stream, ASInt64 from);

// The direct dictionary of an inline image, read from the stream up to and including "ID".
CosObj CosParseInlineImageDict(CosDoc doc, const ASIOStm& stream);
