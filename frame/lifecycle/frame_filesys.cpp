// Client file systems: tables made from the host's procedures, one of ten slots per thread each,
// told apart by the slot's name procedure; the default file system; the thread's temporary file
// system and folder.
#include <array>
#include <cstring>
#include <utility>

#include "frame/lifecycle/frame_lifecycle_private.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

// ASThreadContext::clientFileSys.
struct ClientFileSysThreadState {
  ASUns32 slots;  // bit i: slot i in use
  ASAtom names[kFrameClientFileSysSlots];
};

namespace {

// Returns null when the thread has no context, or when it has no state yet and make is false. New
// state is zeroed, so every slot starts free.
ClientFileSysThreadState* SlotState(bool make) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) return nullptr;
  if (!context->clientFileSys && make) {
    context->clientFileSys = static_cast<ClientFileSysThreadState*>(
        ASProcessCallocOrRaise(1, sizeof(ClientFileSysThreadState)));
  }
  return context->clientFileSys;
}

// The procedure takes no arguments, so the slot number is compiled into the function. Each slot
// thus has its own address, which FrameDestroyFileSys uses to find the slot again.
template <int Slot>
ASAtom SlotName() {
  ClientFileSysThreadState* state = SlotState(false);
  return state ? state->names[Slot] : ASAtomNull;
}

using NameProc = ASAtom (*)();

template <int... Slots>
constexpr auto MakeNameProcs(std::integer_sequence<int, Slots...>) {
  return std::array<NameProc, sizeof...(Slots)>{&SlotName<Slots>...};
}
constexpr auto kNameProcs =
    MakeNameProcs(std::make_integer_sequence<int, kFrameClientFileSysSlots>{});

template <class Entry>
void Put(Entry& entry, SorvexProc proc) {
  entry = reinterpret_cast<Entry>(proc);
}

}  // namespace

SorvexFileSys* FrameCreateFileSys(const SorvexClientFileSys* client) {
  if (!client) return nullptr;
  ClientFileSysThreadState* state = SlotState(true);
  // Takes the lowest clear bit: with slots 0, 1 and 3 in use, the result is 2. With all ten in use
  // the host gets null.
  int slot = 0;
  while (slot < kFrameClientFileSysSlots && (state->slots & (1u << slot))) ++slot;
  if (slot == kFrameClientFileSysSlots) return nullptr;
  state->names[slot] = ASAtomFromString(client->name ? client->name : "");
  // Process memory, so a table outlives the thread's allocator until the host destroys it.
  auto* fs = static_cast<ASFileSysProcs*>(ASProcessCallocOrRaise(1, sizeof(ASFileSysProcs)));
  // Marked only after the allocation, so a raise there leaves the slot free.
  state->slots |= 1u << slot;
  fs->size = sizeof(ASFileSysProcs);
  const SorvexProc* e = client->entries1to18;
  // Entries are numbered from 1, so e[0] is entry 1 and e[17] is entry 18. The order must match
  // the host's structure, because Put casts without checking types.
  Put(fs->open, e[0]);
  Put(fs->close, e[1]);
  Put(fs->flush, e[2]);
  Put(fs->setPos, e[3]);
  Put(fs->getPos, e[4]);
  Put(fs->setEOF, e[5]);
  Put(fs->getEOF, e[6]);
  Put(fs->read, e[7]);
  Put(fs->write, e[8]);
  Put(fs->remove, e[9]);
  Put(fs->rename, e[10]);
  Put(fs->isSameFile, e[11]);
  Put(fs->getName, e[12]);
  Put(fs->getTempPathName, e[13]);
  Put(fs->copyPathName, e[14]);
  Put(fs->diPathFromPath, e[15]);
  Put(fs->pathFromDIPath, e[16]);
  Put(fs->disposePathName, e[17]);
  // Fills the place between entries 18 and 20, which the host's structure does not supply.
  fs->getFileSysName = kNameProcs[slot];
  Put(fs->getStorageFreeSpace, client->entries20to21[0]);
  Put(fs->flushVolume, client->entries20to21[1]);
  Put(fs->setPos64, client->entries60to63[0]);
  Put(fs->getPos64, client->entries60to63[1]);
  Put(fs->setEOF64, client->entries60to63[2]);
  Put(fs->getEOF64, client->entries60to63[3]);
  return fs;
}

void FrameDestroyFileSys(SorvexFileSys* fs) {
  ClientFileSysThreadState* state = SlotState(false);
  if (!fs || !state || fs->size != sizeof(ASFileSysProcs)) return;
  for (int slot = 0; slot < kFrameClientFileSysSlots; ++slot) {
    // A table whose slot bit is clear, or whose name procedure is none of the ten, is passed over
    // and stays allocated.
    if (!(state->slots & (1u << slot)) || fs->getFileSysName != kNameProcs[slot]) continue;
    state->slots &= ~(1u << slot);
    std::memset(static_cast<void*>(fs), 0, sizeof(ASFileSysProcs));
    ASProcessFree(fs);
    return;
  }
}

SorvexFileSys* FrameDefaultFileSys() { return ASGetDefaultFileSys(); }

SorvexBool FrameSetTempFileSys(SorvexFileSys* fs) {
  if (!fs) return 0;
  ASSetTempFileSys(fs);
  return 1;
}

SorvexBool FrameSetTempPath(SorvexPathName path) {
  return ASSetTempFolder(ASGetDefaultFileSys(), reinterpret_cast<ASPathName>(path)) ? 1 : 0;
}

void FrameClientFileSysReset() {
  // Only the bits are cleared; the state block stays for reuse, and a name is overwritten when its
  // slot is next taken.
  if (ClientFileSysThreadState* state = SlotState(false)) state->slots = 0;
}

void FrameClientFileSysFree() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) return;
  ASProcessFree(context->clientFileSys);
  // Cleared so that a later SlotState(true) allocates new state instead of using the freed block.
  context->clientFileSys = nullptr;
}
