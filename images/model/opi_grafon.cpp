// The graphics manager's OPI object from an OPI dictionary, without validation.
#include "images/model/opi_dict.h"

#include <cstring>

#include "cos/cos_typed_values.h"
#include "linearize/lz_helpers.h"
#include "support/core/as_atoms.h"

namespace {

// Frees a C string it holds.
struct CString {
  char* text = nullptr;
  ~CString() { ASFree(text); }
};

// Walks [tag value tag value ...]: strings are appended, an array gives its first element when
// that is a string; any other value ends the walk, as does a missing tag.
void AppendTags(CTesselContainerRef& holder, CosObj tags) {
  const ASInt32 n = CosArrayLength(tags);
  ASInt32 i = 0;
  while (i + 1 < n) {
    const CosObj tagObj = CosArrayGet(tags, i);
    if (CosObjGetType(tagObj) != CosInteger) return;
    const ASInt32 tag = CosIntegerValue(tagObj);
    CosObj value = CosArrayGet(tags, i + 1);
    const CosType type = CosObjGetType(value);
    if (type == CosArray) {
      value = CosArrayGet(value, 0);
    } else if (type != CosString) {
      return;
    }
    if (CosObjGetType(value) == CosString) {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(value, &length);
      CString text{static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(length) + 1))};
      std::memcpy(text.text, bytes, static_cast<size_t>(length));
      text.text[length] = 0;
      GrafonOPIAppendTiffField(holder, tag, text.text, length);
    }
    i += 2;
  }
}

}  // namespace

CTesselContainerRef GrafonOPIFromDict(CosObj opi) {
  CTesselContainerRef holder;
  if (CosObjGetType(opi) != CosDict) return holder;
  CosObj version = CosNewNull();
  bool opi20 = false;
  CosObj value;
  if (CosDictFindByString(opi, "Type", &value) && CosObjGetType(value) == CosName &&
      CosNameValueAsString(value) == "OPI") {
    if (!CosDictFindByString(opi, "Version", &value)) return holder;
    const CosType type = CosObjGetType(value);
    if (type != CosInteger && type != CosReal) return holder;
    version = opi;
    opi20 = !(CosFloatValue(value) < 2.0f);
  } else if (CosDictFindByString(opi, "1.3", &value)) {
    version = value;
  } else if (CosDictFindByString(opi, "2.0", &value)) {
    version = value;
    opi20 = true;
  }
  if (CosObjGetType(version) != CosDict) return holder;

  CString file;
  if (!CosDictFindByString(version, "F", &value)) return holder;
  if (CosObjGetType(value) == CosString) {
    file.text = CosStringCopyToCString(value);
  } else if (CosObjGetType(value) == CosDict) {
    file.text = CosDictGetCString(ASAtomFromString("F"), nullptr, value);
  } else {
    return holder;
  }

  ASBool found = 0;
  float crop[4] = {};
  CosDictGetFloatsUpTo(ASAtomFromString("CropRect"), &found, version, crop, 4);
  ASInt32 size[2] = {};
  CosDictGetIntegersUpTo(ASAtomFromString("Size"), &found, version, size, 2);
  const int32_t bounds[4] = {0, 0, size[0], size[1]};
  CString id;
  const char* idKey = opi20 ? "MainImage" : "ID";
  if (CosDictFindByString(version, idKey, &value) && CosObjGetType(value) == CosString)
    id.text = CosStringCopyToCString(value);

  GrafonOPIHolderNew(holder, 0, bounds, crop, file.text, false, id.text, 0, 0);
  if (!holder.Empty() && CosDictFindByString(version, "Tags", &value) &&
      CosObjGetType(value) == CosArray)
    AppendTags(holder, value);
  return holder;
}
