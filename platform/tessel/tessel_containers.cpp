// Containers: counted binder objects with a primary-instance header, further instances by id,
// and methods resolved against the registry entries of the container's interface names.
#include <cstddef>

#include "platform/tessel/tessel_private.h"

namespace tessel {

// Wraps a client object in a heap record that callers hold through an opaque handle. Make builds
// the record with one reference for its creator, and Destroy undoes what Make took, so atom
// references and the audit count balance between the two. Clients arrive through the procs that
// RegisterContainerProcs enters in the registry; NewContainer and ContainerObject serve the
// binder's own code. A record stores interface names, not procedures: GetMethod turns them into
// addresses through Lookup at each call, so it follows later changes to the registry.
struct ContainerRec {
  int32_t refs;
  void* object;
  TesselClientDeleteProc deleteProc;
  TesselAtom interfaceName;
  TesselAtom signature;
  intptr_t values[3];
  // Further instances by id: the first in the record (a shown text has one, most objects none),
  // the other three in a block made when a second is registered.
  TesselAtom firstId;
  void* firstInstance;
  struct More {
    TesselAtom ids[3];
    void* instances[3];
  } * more;
  TesselPrimaryInstance primary;  // at the reported offset
};
// One slot in the record plus the three of More; the arrays there must grow with this number,
// since slot i reads element i - 1.
constexpr int kInstanceSlots = 4;

namespace {

// Handed out by GetOffsetToPrimaryInstance, so that a client can reach the header from the handle
// by adding these bytes.
constexpr int32_t kPrimaryOffset = static_cast<int32_t>(offsetof(ContainerRec, primary));

ContainerRec* Rec(TesselContainer container) { return static_cast<ContainerRec*>(container); }

// Slot i's id and instance; null pointers for a slot past the first while no block is made.
TesselAtom* IdSlot(ContainerRec* c, int i) {
  if (i == 0) return &c->firstId;
  // Slot 1 is element 0 of the block and slot 3 is element 2.
  return c->more ? &c->more->ids[i - 1] : nullptr;
}
void** InstanceSlot(ContainerRec* c, int i) {
  if (i == 0) return &c->firstInstance;
  return c->more ? &c->more->instances[i - 1] : nullptr;
}
// Reads an unmade block as empty slots, so loops over the slots need no check of their own.
TesselAtom IdAt(ContainerRec* c, int i) {
  TesselAtom* id = IdSlot(c, i);
  return id ? *id : nullptr;
}

// Takes its own references to both atoms; the caller keeps, and must still drop, the ones it came
// with.
ContainerRec* Make(void* object, TesselClientDeleteProc deleteProc, TesselAtom interfaceName,
                   TesselAtom signature) {
  auto* c = static_cast<ContainerRec*>(Alloc(sizeof(ContainerRec)));
  if (!c) return nullptr;
  *c = ContainerRec{};
  c->refs = 1;
  c->object = object;
  c->deleteProc = deleteProc;
  c->interfaceName = TesselStringAtomAddRef(interfaceName);
  c->signature = TesselStringAtomAddRef(signature);
  // The header holds plain text pointers, not references; the two atoms kept above own that text,
  // so the header must change whenever they do.
  c->primary = TesselPrimaryInstance{TesselStringAtomText(c->interfaceName),
                                     TesselStringAtomText(c->signature), object};
  AuditAdd(kAuditContainers, 1);
  return c;
}

void Destroy(ContainerRec* c, bool deleteObject) {
  // The client's object goes first, while the record and its names are still whole. A clone has no
  // delete proc and so leaves the object alone.
  if (deleteObject && c->deleteProc && c->object) c->deleteProc(c->object);
  TesselStringAtomDelete(c->interfaceName);
  TesselStringAtomDelete(c->signature);
  for (int i = 0; i < kInstanceSlots; ++i) TesselStringAtomDelete(IdAt(c, i));
  Free(c->more);
  AuditAdd(kAuditContainers, -1);
  Free(c);
}

TesselErr NewFullContainer(TesselContainer* out, void* object, TesselAtom interfaceName,
                           TesselClientDeleteProc deleteProc, TesselAtom signature, intptr_t value1,
                           intptr_t value2, intptr_t value3) {
  if (!out) return NewError("missing output", "Tessel", 2);
  *out = nullptr;
  ContainerRec* c = Make(object, deleteProc, interfaceName, signature);
  // The delete proc has not run here, so after a failure the object still belongs to the caller.
  if (!c) return NewError("out of memory", "Tessel", 3);
  c->values[0] = value1;
  c->values[1] = value2;
  c->values[2] = value3;
  *out = c;
  return nullptr;
}

TesselErr NewContainerProc(TesselContainer* out) {
  if (!out) return NewError("missing output", "Tessel", 2);
  *out = Make(nullptr, nullptr, nullptr, nullptr);
  return *out ? nullptr : NewError("out of memory", "Tessel", 3);
}

// Copies the object pointer and the two names. Values and further instances are not carried over:
// the clone starts with zero values and empty slots.
TesselErr CloneContainer(TesselContainer* out, TesselContainer container) {
  if (!out) return NewError("missing output", "Tessel", 2);
  *out = nullptr;
  if (!container) return NewError("invalid container", "Tessel", 4);
  ContainerRec* c = Rec(container);
  // A clone shares the object, so only the original deletes it.
  ContainerRec* copy = Make(c->object, nullptr, c->interfaceName, c->signature);
  if (!copy) return NewError("out of memory", "Tessel", 3);
  *out = copy;
  return nullptr;
}

// Returns 1 for a counted reference and 0 for a null handle, not the new count.
int32_t AddRef(TesselContainer container) {
  if (!container) return 0;
  RefAdd(Rec(container)->refs, 1);
  return 1;
}

void Release(TesselContainer container) {
  // RefAdd gives the count after the change, so when several threads release at once just one of
  // them sees zero and destroys the record.
  if (container && RefAdd(Rec(container)->refs, -1) == 0) Destroy(Rec(container), true);
}

// May bring the count to zero and still leave the record standing; DeleteUnownedContainer is the
// call that then frees it.
void DecrementWithoutDelete(TesselContainer container) {
  if (container) RefAdd(Rec(container)->refs, -1);
}

// A container nobody owns any more: freed without deleting the client object.
void DeleteUnownedContainer(TesselContainer container) {
  if (container) Destroy(Rec(container), false);
}

TesselErr RegisterInterface(TesselContainer container, TesselAtom interfaceName) {
  if (!container) return NewError("invalid container", "Tessel", 4);
  ContainerRec* c = Rec(container);
  TesselAtom old = c->interfaceName;
  // The new name is referenced before the old one is dropped, so registering the same atom again
  // cannot take its count through zero.
  c->interfaceName = TesselStringAtomAddRef(interfaceName);
  c->primary.interfaceName = TesselStringAtomText(c->interfaceName);
  TesselStringAtomDelete(old);
  return nullptr;
}

// Slots fill from the front and are not emptied before Destroy, so the first empty slot proves
// that the id is not stored further on. Four different ids take slots 0 to 3; a fifth passes them
// all and gets error 5.
TesselErr RegisterInstance(TesselContainer container, TesselAtom id, void* instance) {
  if (!container || !id) return NewError("invalid container", "Tessel", 4);
  ContainerRec* c = Rec(container);
  for (int i = 0; i < kInstanceSlots; ++i) {
    // Reached only when slot 0 holds another id. The block is zeroed because a null id is what
    // marks a slot as empty.
    if (i == 1 && !c->more) {
      c->more = static_cast<ContainerRec::More*>(Alloc(sizeof(ContainerRec::More)));
      if (!c->more) return NewError("out of memory", "Tessel", 3);
      *c->more = ContainerRec::More{};
    }
    TesselAtom* slot = IdSlot(c, i);
    if (*slot == id || !*slot) {
      // A known id keeps its one reference and only has its instance replaced.
      if (!*slot) *slot = TesselStringAtomAddRef(id);
      *InstanceSlot(c, i) = instance;
      return nullptr;
    }
  }
  return NewError("too many instances", "Tessel", 5);
}

// A method found nowhere is not an error: the result is null with a null output, so callers must
// test the output too.
TesselErr GetMethod(void** out, TesselContainer container, TesselAtom member, TesselAtom procType,
                    int32_t) {
  if (!out) return NewError("missing output", "Tessel", 2);
  *out = nullptr;
  if (!container) return NewError("invalid container", "Tessel", 4);
  // The primary interface first, then the interfaces of the further instances.
  ContainerRec* c = Rec(container);
  // Both names are taken with their hashes once and reused for up to five look-ups, one for the
  // primary interface and four for the slots.
  const HashedName memberName = AtomName(member), typeName = AtomName(procType);
  *out = Lookup(AtomName(c->interfaceName), memberName, typeName);
  // Stops at the first hit, so the primary interface wins over a slot, and a lower slot over a
  // higher one.
  for (int i = 0; i < kInstanceSlots && !*out; ++i)
    if (TesselAtom id = IdAt(c, i)) *out = Lookup(AtomName(id), memberName, typeName);
  return nullptr;
}

// Finds an instance by id; the primary instance answers to the container's interface name.
TesselErr GetInstance(void** out, TesselContainer container, TesselAtom id) {
  if (!out) return NewError("missing output", "Tessel", 2);
  *out = nullptr;
  if (!container) return NewError("invalid container", "Tessel", 4);
  ContainerRec* c = Rec(container);
  // Ids are compared as atom pointers, not as text. This test comes first, so a slot registered
  // under the interface name is hidden by the primary object.
  if (id && id == c->interfaceName) {
    *out = c->object;
    return nullptr;
  }
  for (int i = 0; i < kInstanceSlots; ++i)
    if (id && IdAt(c, i) == id) *out = *InstanceSlot(c, i);
  return nullptr;
}

const char* GetSignature(TesselContainer container) {
  return container ? Rec(container)->primary.signature : nullptr;
}

int32_t* GetRefCountAddr(TesselContainer container) {
  // Points into the record, so the address is good only until the container is destroyed.
  return container ? &Rec(container)->refs : nullptr;
}

int32_t GetOffsetToPrimaryInstance() { return kPrimaryOffset; }

}  // namespace

TesselContainer NewContainer(void* object, TesselClientDeleteProc deleteProc,
                             const char* interfaceName, const char* signature) {
  TesselAtom name = TesselStringAtomNew(interfaceName);
  TesselAtom sig = TesselStringAtomNew(signature);
  ContainerRec* c = (name && sig) ? Make(object, deleteProc, name, sig) : nullptr;
  // Make holds references of its own by now, so these two are dropped whether or not a container
  // was made.
  TesselStringAtomDelete(name);
  TesselStringAtomDelete(sig);
  return c;
}

void* ContainerObject(TesselContainer container) {
  return container ? Rec(container)->object : nullptr;
}

// RegisterOwn takes the registry lock for each entry, so the caller must not hold it. The casts
// erase the signatures; the type name beside each proc is all that tells a client how to call it.
void RegisterContainerProcs() {
  const char* c = "TesselContainerInterface";
  auto reg = [c](const char* member, const char* type, void* proc) {
    RegisterOwn(c, member, type, proc);
  };
  reg("NewFullContainer", "TesselNewFullContainerV5Proc",
      reinterpret_cast<void*>(&NewFullContainer));
  reg("NewContainer", "TesselNewContainerV2Proc", reinterpret_cast<void*>(&NewContainerProc));
  reg("CloneContainer", "TesselCloneContainerProc", reinterpret_cast<void*>(&CloneContainer));
  reg("AddRef", "TesselAddRefContainerV2Proc", reinterpret_cast<void*>(&AddRef));
  reg("Release", "TesselReleaseContainerProc", reinterpret_cast<void*>(&Release));
  reg("DecrementWithoutDelete", "TesselDecrementWithoutDeleteProc",
      reinterpret_cast<void*>(&DecrementWithoutDelete));
  reg("DeleteUnownedContainer", "TesselDeleteUnownedContainerProc",
      reinterpret_cast<void*>(&DeleteUnownedContainer));
  reg("RegisterInterface", "TesselRegisterInterfaceV2Proc",
      reinterpret_cast<void*>(&RegisterInterface));
  reg("RegisterInstance", "TesselRegisterInstanceV2Proc",
      reinterpret_cast<void*>(&RegisterInstance));
  reg("GetMethod", "TesselGetMethodV3Proc", reinterpret_cast<void*>(&GetMethod));
  // Answers exactly as GetMethod does, under a second name and type.
  reg("GetParentMethod", "TesselGetParentMethodV2Proc", reinterpret_cast<void*>(&GetMethod));
  reg("GetInstance", "TesselGetInstanceProc", reinterpret_cast<void*>(&GetInstance));
  reg("NGetInstance", "TesselNGetInstanceProc", reinterpret_cast<void*>(&GetInstance));
  reg("GetSignature", "TesselGetSignatureProc", reinterpret_cast<void*>(&GetSignature));
  reg("DebugGetRefCountAddr", "TesselGetRefCountAddrProc",
      reinterpret_cast<void*>(&GetRefCountAddr));
  reg("GetOffsetToPrimaryInstance", "TesselGetOffsetToPrimaryInstProc",
      reinterpret_cast<void*>(&GetOffsetToPrimaryInstance));
}

}  // namespace tessel
