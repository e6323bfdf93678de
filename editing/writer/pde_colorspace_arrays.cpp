// Colour spaces from family records: each family's array built in the scratch document with the
// checks of its record, the Indexed lookup read back, and the short dump.
#include "editing/writer/pde_colorspace_arrays.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "cos/cos_errors.h"
#include "cos/cos_streams.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace {

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// These families have no parameters, so their name alone describes them. SpaceElement and
// PDEColorSpaceCreate both use this to avoid building an array.
bool IsDeviceFamily(ASAtom family) {
  return family == Atom("DeviceGray") || family == Atom("DeviceRGB") ||
         family == Atom("DeviceCMYK");
}

CosDoc DocOf(CosObj array) { return CosObjGetDoc(array); }

// Values pass through ASFixed, which has 16 fraction bits, so they are kept to steps of 1/65536;
// 0.5 becomes 0x8000.
CosObj FloatArray(CosDoc doc, const float* values, ASInt32 count) {
  const CosObj array = CosNewArray(doc, 0, count);
  for (ASInt32 i = 0; i < count; ++i)
    CosArrayPut(array, i, CosNewFixed(doc, 0, ASFloatToFixed(values[i])));
  return array;
}

void PutFloats(CosObj dict, const char* key, const float* values, ASInt32 count) {
  CosDictPut(dict, Atom(key), FloatArray(CosObjGetDoc(dict), values, count));
}

// How a space is named in an array of the document: its name for a device family, else its Cos
// object (brought over when it belongs to another document). Pattern and the families in
// `refused` are 0x40000003, as is a space without object.
CosObj SpaceElement(CosDoc doc, PDEObject space, std::initializer_list<const char*> refused) {
  if (!space) ASRaise(kASErrBadParm);
  const ASAtom family = PDEColorSpaceGetFamily(space);
  if (family == Atom("Pattern")) ASRaise(kASErrBadParm);
  // Each caller supplies its own list: an Indexed space refuses an Indexed base, while Separation
  // and DeviceN refuse Indexed, Separation and DeviceN as alternates.
  for (const char* name : refused)
    if (family == Atom(name)) ASRaise(kASErrBadParm);
  if (IsDeviceFamily(family)) return CosNewName(doc, 0, family);
  const CosObj obj = PDEObjectGetCosObj(space);
  if (CosObjIsNull(obj)) ASRaise(kASErrBadParm);
  // A direct scalar, such as a name, is used as it is, before its document is compared.
  if (CosObjIsDirectScalar(obj)) return obj;
  // The copy keeps the form of the original: an indirect object stays indirect. An object already
  // in the document is shared, not copied.
  if (CosObjGetDoc(obj) != doc) return PDECosObjCopy(doc, obj, CosObjIsIndirect(obj));
  return obj;
}

// A copy of a tint transform in the document: a stream or a dictionary; else 0x40000003.
CosObj TintElement(CosDoc doc, CosObj tint) {
  // Unlike SpaceElement, this copies even when the function is already in the target document. A
  // stream copy is made indirect, as PDF requires of streams; a dictionary copy is direct.
  const CosType kind = CosObjGetType(tint);
  if (kind == CosStream) return PDECosObjCopy(doc, tint, 1);
  if (kind == CosDict) return PDECosObjCopy(doc, tint, 0);
  ASRaise(kASErrBadParm);
}

// A new indirect stream of the source's bytes from where it stands, stored as they are.
CosObj StreamOf(CosDoc doc, ASStm source, ASInt32 length, CosObj dict) {
  return CosNewStream(doc, 1, source, -1, 0, dict, CosNewNull(), length);
}

// Gamma is a single number here, whereas FillCalRGB writes three. As in the other Fill functions,
// slot 0 is left to PDEColorSpaceFillArray.
void FillCalGray(CosObj array, const PDECalGray& rec) {
  const CosDoc doc = DocOf(array);
  const CosObj dict = CosNewDict(doc, 0);
  PutFloats(dict, "WhitePoint", rec.whitePoint, 3);
  PutFloats(dict, "BlackPoint", rec.blackPoint, 3);
  CosDictPut(dict, Atom("Gamma"), CosNewFixed(doc, 0, ASFloatToFixed(rec.gamma)));
  CosArrayPut(array, 1, dict);
}

void FillCalRGB(CosObj array, const PDECalRGB& rec) {
  const CosObj dict = CosNewDict(DocOf(array), 0);
  PutFloats(dict, "WhitePoint", rec.whitePoint, 3);
  PutFloats(dict, "BlackPoint", rec.blackPoint, 3);
  PutFloats(dict, "Gamma", rec.gamma, 3);
  PutFloats(dict, "Matrix", rec.matrix, 9);
  CosArrayPut(array, 1, dict);
}

void FillLab(CosObj array, const PDECalLab& rec) {
  const CosObj dict = CosNewDict(DocOf(array), 0);
  PutFloats(dict, "WhitePoint", rec.whitePoint, 3);
  PutFloats(dict, "BlackPoint", rec.blackPoint, 3);
  PutFloats(dict, "Range", rec.range, 4);
  CosArrayPut(array, 1, dict);
}

void FillICCBased(CosObj array, const PDEICCBasedColorData& rec) {
  const CosDoc doc = DocOf(array);
  // Checked before objects are made. The profile reader remains the caller's: it is read here but
  // not closed.
  if (!rec.dataStm) ASRaise(kASErrBadParm);
  const CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, Atom("N"), CosNewInteger(doc, 0, rec.nComps));
  // The alternate is optional. The list of refusals is empty, yet SpaceElement still turns down
  // Pattern.
  if (rec.altCs) CosDictPut(dict, Atom("Alternate"), SpaceElement(doc, rec.altCs, {}));
  CosArrayPut(array, 1, StreamOf(doc, rec.dataStm, -1, dict));
}

void FillIndexed(CosObj array, const PDEIndexedColorData& rec) {
  const CosDoc doc = DocOf(array);
  if (!rec.lookup || rec.lookupLen < 0) ASRaise(kASErrBadParm);
  // Resolved before the first put, so a refused base leaves the array unchanged.
  const CosObj base = SpaceElement(doc, rec.baseCs, {"Indexed"});
  CosArrayPut(array, 1, base);
  // Keeps the low 16 bits: 255 stays 255, while 65539 would be written as 3.
  CosArrayPut(array, 2, CosNewInteger(doc, 0, static_cast<ASInt32>(rec.hival & 0xFFFF)));
  // The owner closes the memory reader on return and also when StreamOf raises.
  std::unique_ptr<_t_ASStmRec, ASStmCloser> source(ASMemStmOpenRead(rec.lookup, rec.lookupLen));
  CosArrayPut(array, 3, StreamOf(doc, source.get(), rec.lookupLen, CosNewDict(doc, 0)));
}

void FillPattern(CosObj array, PDEObject under) {
  // Without an underlying space the array keeps just its family name.
  if (!under) return;
  CosArrayPut(array, 1, SpaceElement(DocOf(array), under, {}));
}

void FillSeparation(CosObj array, const PDESeparationColorData& rec) {
  const CosDoc doc = DocOf(array);
  // Both parts that can be refused are built before the array is touched, so a bad alternate or
  // tint transform leaves it as it was.
  const CosObj alternate = SpaceElement(doc, rec.alt, {"Indexed", "Separation", "DeviceN"});
  const CosObj tint = TintElement(doc, rec.tintTransform);
  CosArrayPut(array, 1, CosNewName(doc, 0, rec.name));
  CosArrayPut(array, 2, alternate);
  CosArrayPut(array, 3, tint);
}

void FillDeviceN(CosObj array, const PDEDeviceNColorData& rec) {
  const CosDoc doc = DocOf(array);
  if (rec.num < 1 || !rec.names) ASRaise(kASErrBadParm);
  const CosObj alternate = SpaceElement(doc, rec.alt, {"Indexed", "Separation", "DeviceN"});
  const CosObj tint = TintElement(doc, rec.tintTransform);
  // Two colorants a and b give [DeviceN [a b] alternate tint]; the names form one nested array, so
  // the later slots stay at 2 and 3 for any count.
  const CosObj names = CosNewArray(doc, 0, rec.num);
  for (ASInt32 i = 0; i < rec.num; ++i) CosArrayPut(names, i, CosNewName(doc, 0, rec.names[i]));
  CosArrayPut(array, 1, names);
  CosArrayPut(array, 2, alternate);
  CosArrayPut(array, 3, tint);
}

// Turns a null record pointer into a raise, so the Fill functions can take references. Nothing is
// copied: the reference is good as long as the caller's record.
template <class T>
const T& Record(T* const& pointer) {
  if (!pointer) ASRaise(kASErrBadParm);
  return *pointer;
}

// Reads up to `length` bytes of the stream's decoded data; the count read.
ASInt32 ReadStream(CosObj stream, ASUns8* buffer, ASInt32 length) {
  std::unique_ptr<_t_ASStmRec, ASStmCloser> in(CosStreamOpenStm(stream, kCosOpenDecoded));
  if (!in) return 0;
  ASInt32 total = 0;
  // Receives the bytes when no buffer is given, so the available length can still be counted. Each
  // step asks for at most 1024 bytes: a length of 2500 is read as 1024, 1024 and 452 when the
  // reads are full.
  ASUns8 scratch[1024];
  while (total < length) {
    const ASInt32 want = length - total < static_cast<ASInt32>(sizeof scratch)
                             ? length - total
                             : static_cast<ASInt32>(sizeof scratch);
    const uint32_t got = ASStmRead(buffer ? buffer + total : scratch, 1,
                                   static_cast<uint32_t>(want), in.get());
    // A read of nothing ends the loop early; the caller sees the shortfall in the returned count.
    if (got == 0) break;
    total += static_cast<ASInt32>(got);
  }
  return total;
}

}  // namespace

void PDEColorSpaceFillArray(CosObj array, ASAtom family, const PDEColorSpaceStruct* record) {
  if (CosObjGetType(array) != CosArray) ASRaise(CosError(kCosErrExpectedArray));
  // Expanded first, so the comparisons below need to know the full names only.
  const ASAtom full = PDEColorSpaceExpandFamily(family);
  if (full == Atom("Pattern")) {
    // The record is the underlying space itself.
    CosArrayPut(array, 0, CosNewName(DocOf(array), 0, full));
    FillPattern(array, record ? record->pattern : nullptr);
    return;
  }
  // Pattern, handled above, is the one family that may come without a record.
  if (!record) ASRaise(kASErrBadParm);
  if (full == Atom("CalGray")) {
    FillCalGray(array, Record(record->calGray));
  } else if (full == Atom("CalRGB")) {
    FillCalRGB(array, Record(record->calRGB));
  } else if (full == Atom("Lab")) {
    FillLab(array, Record(record->lab));
  } else if (full == Atom("ICCBased")) {
    FillICCBased(array, Record(record->icc));
  } else if (full == Atom("Indexed")) {
    FillIndexed(array, Record(record->indexed));
  } else if (full == Atom("Separation")) {
    FillSeparation(array, Record(record->sep));
  } else if (full == Atom("DeviceN")) {
    FillDeviceN(array, Record(record->devn));
  } else {
    // The device families end here too, because they have no array form.
    ASRaise(kPDEErrUnknownFamily);
  }
  // Written last, so a raise while filling leaves slot 0 without a family name. Pattern differs
  // and puts its name first.
  CosArrayPut(array, 0, CosNewName(DocOf(array), 0, full));
}

PDEColorSpace PDEColorSpaceCreate(ASAtom family, const PDEColorSpaceStruct* record) {
  const ASAtom full = PDEColorSpaceExpandFamily(family);
  // The record is not looked at for a device family and may be null.
  if (IsDeviceFamily(full)) return PDEColorSpaceCreateFromName(full);
  const CosDoc scratch = PDEGetScratchCosDoc();
  PDECosDocDirtyGuard keepFlag(scratch);
  // The 2 is not an upper limit: Indexed, Separation and DeviceN put elements up to index 3.
  const CosObj array = CosNewArray(scratch, 1, 2);
  try {
    PDEColorSpaceFillArray(array, full, record);
  } catch (...) {
    // A raise from the destroy call is caught and dropped here, so the throw below passes on the
    // error that stopped the fill.
    ASCatchToCode([&] { CosObjDestroy(array); });
    throw;
  }
  return PDEColorSpaceNewFromFamilyAndCosObj(full, array);
}

ASInt32 PDEColorSpaceIndexedLookupLength(PDEColorSpace space) {
  if (PDEColorSpaceGetFamily(space) != Atom("Indexed")) ASRaise(kASErrBadParm);
  // One entry per index from 0 to hival, each with a byte per base component: hival 255 over three
  // components gives 256 * 3 = 768. The product is formed in 64 bits so it can be range-checked
  // before it is narrowed.
  const ASInt64 length = (static_cast<ASInt64>(PDEColorSpaceGetHival(space)) + 1) *
                         PDEColorSpaceGetBaseNumComps(space);
  if (length < 0 || length > 0x7FFFFFFF) ASRaise(kASErrBadParm);
  return static_cast<ASInt32>(length);
}

// The buffer must have room for PDEColorSpaceIndexedLookupLength bytes. It may be null, in which
// case the call only checks that the table is long enough.
void PDEColorSpaceGetIndexedLookup(PDEColorSpace space, ASUns8* buffer) {
  const ASInt32 length = PDEColorSpaceIndexedLookupLength(space);
  const CosObj lookup = CosArrayGet(PDEObjectGetCosObj(space), 3);
  ASInt32 had = 0;
  switch (CosObjGetType(lookup)) {
    case CosString: {
      ASInt32 size = 0;
      const char* bytes = CosStringValue(lookup, &size);
      // A string longer than needed is cut to the expected length and the rest ignored.
      had = size < length ? size : length;
      if (buffer && had > 0) std::memcpy(buffer, bytes, static_cast<size_t>(had));
      break;
    }
    case CosStream:
      had = ReadStream(lookup, buffer, length);
      break;
    default:
      break;
  }
  // Also reached when the entry is neither string nor stream, with had still 0. The buffer may
  // already hold the bytes that were found when this raises.
  if (had < length) ASRaise(kPDEErrShortLookup);
}

ASBool PDEColorSpaceDumpMethod(PDEObject space, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  const ASAtom family = PDEColorSpaceGetFamily(space);
  // Stays empty for families other than Indexed, so DeviceRGB prints as "{DeviceRGB }" with the
  // space kept, and an Indexed space over it as "{Indexed DeviceRGB}".
  const char* base = "";
  if (family == Atom("Indexed")) {
    const ASAtom baseFamily = PDEColorSpaceGetBaseFamily(space);
    if (baseFamily != ASAtomNull) base = ASAtomGetString(baseFamily);
  }
  char text[160];
  // Longer text is cut at 159 characters. It lives on this stack frame, so the callback must copy
  // whatever it wants to keep.
  std::snprintf(text, sizeof text, "{%s %s}", ASAtomGetString(family), base);
  return proc(space, text, clientData);
}
