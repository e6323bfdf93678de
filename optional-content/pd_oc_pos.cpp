// The optional-content summaries handed to the graphics manager.
#include "optional-content/pd_oc_pos.h"

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_enumerator.h"
#include "support/core/as_errors.h"

using Tessel_NT_MT::CPOSObject;

namespace {

// Borrowed, not copied, so the installed table must outlive its use here. While it is null, each
// conversion yields an empty object.
const OCCosToPOSProcs* gConvert = nullptr;

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

using ArrayAppendProc = TesselErr (*)(TesselContainer array, TesselContainer value);

void Append(const CPOSObject& array, const CPOSObject& value) {
  // An empty operand is dropped without an error, so a failed conversion shortens the list instead
  // of leaving a hole in it.
  if (array.Empty() || value.Empty()) return;
  TesselProcs table = GetPOSArrayProcs();
  auto append = table ? TesselSlot<ArrayAppendProc>(table, POSArraySlot::Append) : nullptr;
  if (append) TesselErrorRelease(append(array.Get(), value.Get()));
}

// Puts through the dictionary interface's table, whichever dictionary a conversion made last.
void Put(const CPOSObject& dict, const char* key, const CPOSObject& value) {
  if (dict.Empty() || value.Empty()) return;
  POSCurrentDictTable().store(GetPOSDictProcs(), std::memory_order_relaxed);
  POSDictPutByName(dict, key, value);
}

// A converter for one summary, freed on every path.
class Converter {
 public:
  // The destructor frees through whatever gConvert holds at that moment, so the table must not be
  // swapped or cleared while a converter is alive.
  Converter() : handle_(gConvert ? gConvert->newConverter() : nullptr) {}
  ~Converter() {
    if (handle_) gConvert->freeConverter(handle_);
  }
  // A copy would share the handle and free it twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  CPOSObject Convert(CosObj obj) {
    CPOSObject out;
    if (handle_) gConvert->convert(handle_, &out, obj);
    return out;
  }

 private:
  void* handle_;
};

bool HasOC(_t_PDDoc* doc) { return doc && PDDocHasOC(doc); }

}  // namespace

void OCSetCosToPOSProcs(const OCCosToPOSProcs* procs) { gConvert = procs; }

CPOSObject CPOSDictFromObject(const CPOSObject& object, ASBool quiet) {
  return Tessel_NT_MT::CPOSDict(object, quiet != 0);
}

CPOSObject PDDocMakePOSOCProperties(_t_PDDoc* doc) {
  if (!HasOC(doc)) return CPOSObject();
  OCProperties* properties = PDDocGetOCProperties(doc);
  const CosObj dict = properties->GetOCPropertiesDict(0);
  Converter converter;
  CPOSObject summary(CPOSObject::NewDict{});
  if (summary.Empty()) return summary;
  const CosObj ocgs = CosDictGet(dict, Atom("OCGs"));
  if (CosObjIsArray(ocgs)) {
    CPOSObject list(CPOSObject::NewArray{});
    const ASInt32 length = CosArrayLength(ocgs);
    for (ASInt32 i = 0; i < length; ++i) {
      const CosObj element = CosArrayGet(ocgs, i);
      // Null and scalar elements are passed over, as are dictionaries without a group record, so
      // positions in the summary can differ from those in OCGs. For [A, null, B] with A and B
      // registered, B moves from position 2 to position 1.
      if (!CosObjIsDictOrStream(element)) continue;
      _t_PDOCG* ocg = properties->FindOCG(element);
      if (!ocg) continue;
      CPOSObject group = CPOSDictFromObject(converter.Convert(element), 0);
      // The record's index is the same number PDOCMDMakePOSDict writes, which lets a membership
      // summary be matched to its group here whatever the list positions are. If the conversion
      // came back empty, both this put and the append do nothing and the group is left out.
      Put(group, "OCGID", CPOSObject(static_cast<double>(ocg->index)));
      Append(list, group);
    }
    Put(summary, "OCGs", list);
  }
  for (const char* key : {"D", "Configs"}) {
    const CosObj value = CosDictGet(dict, Atom(key));
    if (CosObjIsNull(value)) continue;
    Put(summary, key, converter.Convert(value));
  }
  return summary;
}

CPOSObject PDOCMDMakePOSDict(PDOCMD ocmd) {
  if (!ocmd || !CosObjIsDictOrStream(ocmd->obj)) return CPOSObject();
  _t_PDDoc* doc = OCCosObjGetPDDoc(ocmd->obj);
  if (!HasOC(doc)) return CPOSObject();
  OCProperties* properties = PDDocGetOCProperties(doc);
  // An entry may name a group directly instead of a membership dictionary. Its summary then
  // carries just Type and OCGID, with no OCGs list or policy.
  if (OCRecordIsOCGDict(ocmd)) {
    _t_PDOCG* ocg = properties->FindOCG(ocmd->obj);
    if (!ocg) return CPOSObject();
    CPOSObject summary(CPOSObject::NewDict{});
    Put(summary, "Type", CPOSObject("OCG"));
    Put(summary, "OCGID", CPOSObject(static_cast<double>(ocg->index)));
    return summary;
  }
  CPOSObject summary(CPOSObject::NewDict{});
  Put(summary, "Type", CPOSObject("OCMD"));
  CPOSObject indexes(CPOSObject::NewArray{});
  const CosObj ocgs = ocmd->GetOCGsObj();
  // OCGs may be one dictionary instead of an array; it is then walked as a list of one. Any other
  // value gives length 0 and so no indexes.
  const bool single = CosObjIsDictOrStream(ocgs);
  const ASInt32 length = single ? 1 : CosObjIsArray(ocgs) ? CosArrayLength(ocgs) : 0;
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj element = single ? ocgs : CosArrayGet(ocgs, i);
    if (!CosObjIsDictOrStream(element)) continue;
    if (_t_PDOCG* ocg = properties->FindOCG(element))
      Append(indexes, CPOSObject(static_cast<double>(ocg->index)));
  }
  Put(summary, "OCGs", indexes);
  Put(summary, "P", CPOSObject(ASAtomGetString(OCPolicyToAtom(ocmd->GetPolicy()))));
  return summary;
}

CosObj PDOCMembershipOfXObject(CosObj xobject) {
  // A plain dictionary is refused even if it has the right Subtype, because an XObject is a
  // stream.
  if (CosObjGetType(xobject) != CosStream) return CosNewNull();
  const CosObj subtype = CosDictGet(xobject, Atom("Subtype"));
  if (!CosObjIsName(subtype)) return CosNewNull();
  // Stays null for subtypes other than Form and Image. Forms go through the stricter lookup, which
  // also rejects a Type other than XObject; images are looked up without that check.
  PDOCMD ocmd = nullptr;
  if (CosNameValue(subtype) == Atom("Form"))
    ocmd = PDXObjectFormGetOCMD(xobject);
  else if (CosNameValue(subtype) == Atom("Image"))
    ocmd = PDOCDictGetOCMD(xobject);
  return ocmd ? ocmd->obj : CosNewNull();
}
