// The image list of a separations preview: one image in the page's process colour space (hidden
// process plates masked out through its decode ranges) and one per spot colorant of the page, a
// single shown spot drawn as gray.
#pragma once

#include "document/pd_spots.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/ip_machine.h"
#include "support/core/as_atoms.h"

// One plate of the preview as the caller keeps it; the caller's own fields follow.
struct IPSeparationPlate {
  ASUns32 callerWord;
  ASAtom name;
  ASUns16 show;
  ASUns8 state;  // 0 shown, 2 left out entirely, other values hidden
};

constexpr ASUns8 kIPPlateShown = 0;
constexpr ASUns8 kIPPlateLeftOut = 2;

// Doubly linked list elements that belong to one owning list {head, count}: constructing an
// element appends it and counts it, destroying it unlinks and uncounts it.
struct TesselDLLENode {
  TesselDLLENode* previous = nullptr;
  TesselDLLENode* next = nullptr;
};
struct TesselDLLEParent {
  TesselDLLENode* head = nullptr;
  ASInt32 count = 0;
};

template <class T, class Parent>
class double_linked_list_element : public ASAlloc, private TesselDLLENode {
 public:
  explicit double_linked_list_element(Parent* owner) : owner_(owner) {
    TesselDLLENode** link = &owner_->head;
    while (*link) {
      previous = *link;
      link = &(*link)->next;
    }
    *link = this;
    ++owner_->count;
  }
  ~double_linked_list_element() override {
    (previous ? previous->next : owner_->head) = next;
    if (next) next->previous = previous;
    --owner_->count;
  }
  double_linked_list_element(const double_linked_list_element&) = delete;
  double_linked_list_element& operator=(const double_linked_list_element&) = delete;
  T* Next() const { return next ? Of(next) : nullptr; }
  // The element of a node of the list.
  static T* Of(TesselDLLENode* node) {
    return static_cast<T*>(static_cast<double_linked_list_element*>(node));
  }

 private:
  Parent* owner_;
};

// A collected spot colorant and the colour space that renders it.
class SpotColorElement : public double_linked_list_element<SpotColorElement, TesselDLLEParent> {
 public:
  SpotColorElement(TesselDLLEParent* owner, const CTesselContainerRef& space)
      : double_linked_list_element(owner), colorSpace(space) {}
  CTesselContainerRef colorSpace;
};

// False for the empty name; true when some spot's first colorant is the atom's text.
bool SpotListHasColorant(ASAtom name, const PDSpotList& spots);

// IPMachine::MakeSeparationImageList (declared with the machine): the list is empty for bounds
// without width or height; without a process image the bare code 3 is raised.  singlePlate (when
// asked) is the index of the one shown plate, else -1; the coverage image (8-bit gray, cleared)
// goes to coverage.
