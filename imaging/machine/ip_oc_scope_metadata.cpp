// The document's XMP metadata as a group dictionary value.
#include <memory>
#include <type_traits>

#include "document/pd_metadata.h"
#include "imaging/machine/ip_groups.h"
#include "imaging/machine/ip_oc_scope.h"

Tessel_NT_MT::CPOSObject MakeDocumentMetadataValue(_t_PDDoc* doc) {
  if (!doc) return Tessel_NT_MT::CPOSObject();
  std::unique_ptr<std::remove_pointer_t<ASText>, decltype(&ASTextDestroy)> text(
      PDDocGetXMPText(doc), &ASTextDestroy);
  return MakeStreamDataValue(text.get());
}
