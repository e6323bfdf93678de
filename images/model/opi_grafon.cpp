// The graphics manager's OPI object from an OPI dictionary, without validation.
#include "images/model/opi_dict.h"

#include <cstring>

#include "cos/cos_typed_values.h"
#include "linearize/lz_helpers.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"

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

// The entries the graphics manager's OPI object is made from.
struct OPIFields {
  CString file;
  float crop[4] = {};
  int32_t size[2] = {};
  CString id;
};

// Reads them in order; a read that raises leaves the ones before it in place.
void ReadFields(CosObj version, CosObj fileValue, bool opi20, OPIFields& out) {
  if (CosObjGetType(fileValue) == CosString)
    out.file.text = CosStringCopyToCString(fileValue);
  else
    out.file.text = CosDictGetCString(ASAtomFromString("F"), nullptr, fileValue);
  ASBool found = 0;
  float crop[4] = {};
  CosDictGetFloatsUpTo(ASAtomFromString("CropRect"), &found, version, crop, 4);
  std::memcpy(out.crop, crop, sizeof crop);
  ASInt32 size[2] = {};
  CosDictGetIntegersUpTo(ASAtomFromString("Size"), &found, version, size, 2);
  out.size[0] = size[0];
  out.size[1] = size[1];
  CosObj value;
  const char* idKey = opi20 ? "MainImage" : "ID";
  if (CosDictFindByString(version, idKey, &value) && CosObjGetType(value) == CosString)
    out.id.text = CosStringCopyToCString(value);
}

// With recover, an error raised by the field reads is dropped with the texts read so far and the
// object is made from the numbers read before it.
CTesselContainerRef OPIFromDict(CosObj opi, bool recover) {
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

  CosObj fileValue;
  if (!CosDictFindByString(version, "F", &fileValue)) return holder;
  const CosType fileType = CosObjGetType(fileValue);
  if (fileType != CosString && fileType != CosDict) return holder;

  OPIFields fields;
  if (!recover) {
    ReadFields(version, fileValue, opi20, fields);
  } else if (ASCatchToCode([&] { ReadFields(version, fileValue, opi20, fields); })) {
    ASFree(fields.file.text);
    fields.file.text = nullptr;
    ASFree(fields.id.text);
    fields.id.text = nullptr;
  }
  const int32_t bounds[4] = {0, 0, fields.size[0], fields.size[1]};
  GrafonOPIHolderNew(holder, 0, bounds, fields.crop, fields.file.text, false, fields.id.text, 0,
                     0);
  if (!holder.Empty() && CosDictFindByString(version, "Tags", &value) &&
      CosObjGetType(value) == CosArray)
    AppendTags(holder, value);
  return holder;
}

}  // namespace

CTesselContainerRef GrafonOPIFromDict(CosObj opi) { return OPIFromDict(opi, false); }

void OPIProxyFromDict(CTesselContainerRef& holder, CosObj dict) {
  holder = OPIFromDict(dict, true);
}
