// The editing layer's slots in the structure layer, filled when the library starts.
#include "optional-content/structure/pds_editing_procs.h"

#include <atomic>

#include "support/core/as_errors.h"

namespace {
const PDSEditingProcs kEmpty = {};
std::atomic<const PDSEditingProcs*> gEditingProcs{&kEmpty};
}  // namespace

// A null argument stores the address of kEmpty, so the pointer is never null and PDSEditing can
// dereference it unchecked.
void PDSSetEditingProcs(const PDSEditingProcs* procs) {
  gEditingProcs.store(procs ? procs : &kEmpty);
}

const PDSEditingProcs& PDSEditing() { return *gEditingProcs.load(); }

bool PDSFormPath::Enter(CosObj stream) {
  if (!CosObjIsIndirect(stream)) return true;
  // A false result means an outer call still holds this ID. That caller must skip Leave, which
  // would erase the outer entry.
  return open_.insert(CosObjGetID(stream)).second;
}

void PDSFormPath::Leave(CosObj stream) {
  if (CosObjIsIndirect(stream)) open_.erase(CosObjGetID(stream));
}

CosObj PDSFormStream(_t_PDEObject* form) {
  const PDSEditingProcs& procs = PDSEditing();
  return procs.formGetXObject ? procs.formGetXObject(form) : CosNewNull();
}

_t_PDEContent* PDSFormContent(_t_PDEObject* form) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!procs.elementGetContent) return nullptr;
  _t_PDEContent* content = nullptr;
  // An error while reading the form becomes null, so the walk carries on with the next element.
  if (ASCatchToCode([&] { content = procs.elementGetContent(form); }) != 0) return nullptr;
  return content;
}
