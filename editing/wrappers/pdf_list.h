// Items, lists and iterators over handles of the wrapper family. A list is singly linked through
// its items' next handles and holds at most 501 items.
#pragma once

#include "editing/wrappers/pdf_object.h"

constexpr ASInt32 kPDFListMaxItems = 501;

template <class T>
class PDFItemObj;
template <class T>
class PDFList;
template <class T>
class PDFIterator;

template <class T>
class PDFItem : public PDFSmartObj {
 public:
  PDFItem() = default;
  explicit PDFItem(const T& value);
  // An empty T for an empty item.
  T GetValue() const;
  PDFItem GetNext() const;
  void SetNext(const PDFItem& next);

 private:
  friend class PDFItemObj<T>;
  friend class PDFList<T>;
  friend class PDFIterator<T>;
  PDFItemObj<T>* Body() const { return PDFBodyOf<PDFItemObj<T>>(body_); }
  PDFObject* Detach() noexcept { return DetachBody(); }
};

template <class T>
class PDFItemObj : public PDFObject {
 public:
  explicit PDFItemObj(const T& v) : value(v) {}
  ~PDFItemObj() override;
  T value;
  PDFItem<T> next;
};

template <class T>
class PDFListObj : public PDFObject {
 public:
  ASInt32 count = 0;
  PDFItem<T> head;
  PDFItem<T> tail;
};

template <class T>
class PDFList : public PDFSmartObj {
 public:
  PDFList() : PDFSmartObj(new PDFListObj<T>) {}
  explicit PDFList(const T& first) : PDFList() { Append(first); }
  // Throws PDFError 0xFFFF0000, changing nothing, when the list already holds 501 items.
  void Append(const T& value);
  ASInt32 Count() const {
    const auto* body = Body();
    return body ? body->count : 0;
  }
  // An empty item for an index outside 0 to Count() - 1.
  PDFItem<T> ItemAt(ASInt32 index) const;
  T GetAt(ASInt32 index) const { return ItemAt(index).GetValue(); }

 private:
  PDFListObj<T>* Body() const { return PDFBodyOf<PDFListObj<T>>(body_); }
};

template <class T>
class PDFIteratorObj : public PDFObject {
 public:
  explicit PDFIteratorObj(const PDFList<T>& l) : list(l) {}
  PDFList<T> list;
  PDFItem<T> current;
  ASInt32 index = 0;
};

// Keeps its list alive. Loop on Next while HasMore.
template <class T>
class PDFIterator : public PDFSmartObj {
 public:
  explicit PDFIterator(const PDFList<T>& list) : PDFSmartObj(new PDFIteratorObj<T>(list)) {
    Reset();
  }
  void Reset();
  bool HasMore() const;
  // Throws PDFError 0xFFFF0000 past the end.
  T Next();

 private:
  PDFIteratorObj<T>* Body() const { return PDFBodyOf<PDFIteratorObj<T>>(body_); }
};

// ---- Definitions --------------------------------------------------------------------------------

template <class T>
PDFItem<T>::PDFItem(const T& value) : PDFSmartObj(new PDFItemObj<T>(value)) {}

template <class T>
T PDFItem<T>::GetValue() const {
  const auto* body = Body();
  return body ? body->value : T();
}

template <class T>
PDFItem<T> PDFItem<T>::GetNext() const {
  const auto* body = Body();
  return body ? body->next : PDFItem<T>();
}

template <class T>
void PDFItem<T>::SetNext(const PDFItem& next) {
  if (auto* body = Body()) body->next = next;
}

template <class T>
PDFItemObj<T>::~PDFItemObj() {
  // The rest of the chain goes in a loop, not one nested destructor per item.
  PDFObject* rest = next.Detach();
  while (rest) {
    auto* item = static_cast<PDFItemObj<T>*>(rest);
    if (item->RefCount() > 1) {
      item->Release();
      break;
    }
    rest = item->next.Detach();
    item->Release();
  }
}

template <class T>
void PDFList<T>::Append(const T& value) {
  auto* body = Body();
  if (!body) throw PDFError(kASErrBadParm);
  if (body->count >= kPDFListMaxItems) throw PDFError(kPDFErrRange);
  const PDFItem<T> item(value);
  if (body->count == 0) {
    body->head = item;
    body->tail = item;
  } else {
    body->tail.SetNext(item);
    body->tail = item;
  }
  ++body->count;
}

template <class T>
PDFItem<T> PDFList<T>::ItemAt(ASInt32 index) const {
  const auto* body = Body();
  if (!body || index < 0 || index >= body->count) return PDFItem<T>();
  PDFItem<T> item = body->head;
  for (ASInt32 i = 0; i < index; ++i) {
    item = item.GetNext();
    if (!item.IsValid()) throw PDFError(kPDFErrRange);
  }
  return item;
}

template <class T>
void PDFIterator<T>::Reset() {
  auto* body = Body();
  if (!body) return;
  body->index = 0;
  if (body->list.Count() >= 1) body->current = body->list.ItemAt(0);
}

template <class T>
bool PDFIterator<T>::HasMore() const {
  const auto* body = Body();
  return body && body->index < body->list.Count();
}

template <class T>
T PDFIterator<T>::Next() {
  auto* body = Body();
  if (!HasMore() || !body->current.IsValid()) throw PDFError(kPDFErrRange);
  T value = body->current.GetValue();
  body->current = body->current.GetNext();
  ++body->index;
  return value;
}
