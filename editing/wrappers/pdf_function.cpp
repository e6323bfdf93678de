// Function wrappers: what each constructor writes, the accessors with their defaults, and lists of
// functions.
#include "editing/wrappers/pdf_function.h"

#include <algorithm>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/wrappers/cos_values.h"

namespace {

// Builds PDF function dictionaries and streams and reads them back. The base constructors store
// the FunctionType number, after which each kind adds its own entries; the stream-based kinds
// write them into the dictionary of the caller's stream. Accessors supply the PDF defaults for
// optional entries and report through a found flag or -1 that an entry is absent. Most access to
// the object layer runs inside PDFFramed.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Up to max entries of an array entry copied into out, or the count without out; -1 when absent.
template <class T, class Copy>
ASInt32 CopyEntry(CosObj obj, const char* key, T* out, ASInt32 max, Copy copy) {
  const CosObj array = CosDictGetValue(obj, Key(key), nullptr);
  if (CosObjGetType(array) == CosNull) return -1;
  // Without a buffer the limit is forced to 0, so a caller can pass null to learn the count first
  // and fetch the values in a second call.
  return copy(array, out, out ? max : 0);
}

ASAtom SubtypeOf(CosObj obj) {
  ASBool found = 0;
  const CosObj value = CosDictGetValue(obj, Key("FunctionType"), &found);
  // Only an integer counts as a type: a missing entry or a number stored as a real gives the null
  // atom, just like an unknown type number.
  if (!found || CosObjGetType(value) != CosInteger) return ASAtomNull;
  switch (CosIntegerValue(value)) {
    case 0:
      return Key("Sampled");
    case 2:
      return Key("Exponent");
    case 3:
      return Key("Stitching");
    case 4:
      return Key("PSCalc");
    default:
      return ASAtomNull;
  }
}

// Answers -1 for a missing array and 0 for an empty one, a difference GetOutputCount needs to
// apply its defaults.
ASInt32 ArrayEntryCount(CosObj obj, const char* key) {
  const CosObj array = CosDictGetValue(obj, Key(key), nullptr);
  return CosObjGetType(array) == CosNull ? -1 : CosArrayLength(array);
}

// A list that gives the null object writes nothing and answers false, so an entry already in the
// dictionary stays as it was.
bool PutBounds(const PDFFunction& function, const char* key, const PDFBoundList& list) {
  if (!function.HasObject()) return false;
  const CosObj value = list.ToCosObj(function.GetDoc());
  if (CosObjGetType(value) == CosNull) return false;
  CosDictPut(function.GetCosObj(), Key(key), value);
  return true;
}

bool PutFloats(const PDFFunction& function, const char* key, const float* values, ASInt32 count) {
  if (!function.HasObject() || !values || count < 1) return false;
  return CosDictPutFloatArray(function.GetCosDoc(), function.GetCosObj(), Key(key), values, count);
}

// A missing entry is answered as an array of one neutral value: the count is 1 even when no buffer
// was given to receive it.
ASInt32 DefaultedFloats(CosObj obj, const char* key, float* out, ASInt32 max, ASBool* found,
                        float neutral) {
  const CosObj array = CosDictGetValue(obj, Key(key), found);
  if (CosObjGetType(array) != CosNull) return CosArrayCopyFloats(array, out, out ? max : 0);
  if (out && max >= 1) out[0] = neutral;
  return 1;
}

}  // namespace

PDFStream PDFResource::GetStream() const { return PDFStream(GetDoc(), GetCosObj()); }

// The base class starts with the null object because the dictionary is made only inside the frame
// and then put into the body.
PDFFunction::PDFFunction(const PDFDoc& doc, ASInt32 functionType)
    : PDFResource(doc, CosNewNull()) {
  PDFFramed([&] {
    const CosDoc cosDoc = doc.GetCosDoc();
    Body()->obj = CosNewDict(cosDoc, 1);
    CosDictPut(Body()->obj, Key("FunctionType"), CosNewInteger(cosDoc, 0, functionType));
  });
}

// The given stream itself becomes the function object, so FunctionType and all later entries
// change the caller's stream and not a copy.
PDFFunction::PDFFunction(const PDFDoc& doc, const PDFStream& stream, ASInt32 functionType)
    : PDFResource(doc, stream.GetCosObj()) {
  PDFFramed([&] {
    CosDictPut(Body()->obj, Key("FunctionType"),
               CosNewInteger(doc.GetCosDoc(), 0, functionType));
  });
}

ASAtom PDFFunction::GetType() const { return Key("Function"); }

ASAtom PDFFunction::GetSubtype() const {
  return PDFFramed([&] { return SubtypeOf(GetCosObj()); });
}

bool PDFFunction::SetDomain(const PDFBoundList& domain) {
  return PDFFramed([&] { return PutBounds(*this, "Domain", domain); });
}

bool PDFFunction::SetRange(const PDFBoundList& range) {
  return PDFFramed([&] { return PutBounds(*this, "Range", range); });
}

PDFBoundList PDFFunction::GetDomain() const {
  return PDFFramed([&] { return PDFBoundList(CosDictGetValue(GetCosObj(), Key("Domain"), nullptr)); });
}

PDFBoundList PDFFunction::GetRange(ASBool* found) const {
  return PDFFramed([&] { return PDFBoundList(CosDictGetValue(GetCosObj(), Key("Range"), found)); });
}

// Needs no evaluation of the function: the count is read from the entry that fixes it for each
// type, and -1 means it cannot be told.
ASInt32 PDFFunction::GetOutputCount() const {
  // Stitching functions are followed through their first sub-function in a loop; one met again
  // means the function contains itself.
  std::vector<CosObj> seen;
  CosObj obj = GetCosObj();
  for (;;) {
    const ASAtom subtype = SubtypeOf(obj);
    if (subtype == Key("Sampled") || subtype == Key("PSCalc")) {
      const ASInt32 n = ArrayEntryCount(obj, "Range");
      // Range holds two numbers per output, so 0 1 0 1 0 1 means three outputs. Both types need
      // the entry, hence no default.
      return n < 0 ? -1 : n / 2;
    }
    if (subtype == Key("Exponent")) {
      const ASInt32 n = ArrayEntryCount(obj, "C0");
      // C0 has one number per output. When it is absent its default is a single 0, which makes one
      // output.
      return n < 0 ? 1 : n;
    }
    if (subtype != Key("Stitching")) return -1;
    // The object is compared with those already visited before it is added; without this a
    // function listed as its own first part would loop forever.
    if (std::find(seen.begin(), seen.end(), obj) != seen.end()) throw PDFError(kPDFErrBadProgram);
    seen.push_back(obj);
    const CosObj functions = CosDictGet(obj, Key("Functions"));
    if (CosArrayLength(functions) == 0) return -1;
    // All parts of a stitching function have the same number of outputs, so the first one answers
    // for the whole.
    obj = CosArrayGet(functions, 0);
  }
}

PDFSampledFunction::PDFSampledFunction(const PDFDoc& doc, const PDFBoundList& domain,
                                       const PDFBoundList& range, const ASInt32* size,
                                       ASInt32 bitsPerSample, const PDFStream& samples)
    : PDFFunction(doc, samples, 0) {
  SetDomain(domain);
  SetRange(range);
  PDFFramed([&] {
    const ASInt32 count = domain.Count();
    const CosDoc cosDoc = doc.GetCosDoc();
    // Size has one number per input, so its length is taken from the domain: the caller's array
    // must hold as many integers as the domain has bounds.
    if (size && count > 0) CosDictPutIntArray(cosDoc, GetCosObj(), Key("Size"), size, count);
    CosDictPut(GetCosObj(), Key("BitsPerSample"), CosNewInteger(cosDoc, 0, bitsPerSample));
  });
}

// Only 1 for linear and 3 for cubic interpolation are accepted; any other value leaves the entry
// alone and answers false.
bool PDFSampledFunction::SetOrder(ASInt32 order) {
  if ((order != 1 && order != 3) || !HasObject()) return false;
  CosDictPut(GetCosObj(), Key("Order"), CosNewInteger(GetCosDoc(), 0, order));
  return true;
}

// Linear interpolation, order 1, is the answer when the entry is missing.
ASInt32 PDFSampledFunction::GetOrder(ASBool* found) const {
  return CosDictGetIntDefault(GetCosObj(), Key("Order"), 1, found);
}

ASInt32 PDFSampledFunction::GetSize(ASInt32* out, ASInt32 max) const {
  return PDFFramed([&] { return CopyEntry(GetCosObj(), "Size", out, max, CosArrayCopyInts); });
}

// Multiplies the sizes of all inputs, held within 2 to the power 40 in either direction so that
// sizes read from a document cannot overflow the result. Sizes 10 and 20 give 200.
ASInt64 PDFSampledFunction::GetSampleCount() const {
  constexpr ASInt32 kMaxEntries = 128;
  constexpr ASInt64 kCeiling = ASInt64{1} << 40;
  ASInt32 size[kMaxEntries];
  const ASInt32 n = GetSize(size, kMaxEntries);
  ASInt64 product = 1;
  for (ASInt32 i = 0; i < n; ++i) {
    // The limit is applied after each factor, yet one more 32-bit factor can still exceed 64 bits,
    // hence the checked multiplication. Three sizes of 65536 would give 2 to the power 48, so the
    // third step stores the ceiling.
    if (__builtin_mul_overflow(product, ASInt64{size[i]}, &product) || product > kCeiling)
      product = kCeiling;
    else if (product < -kCeiling)
      product = -kCeiling;
  }
  return product;
}

ASInt32 PDFSampledFunction::GetBitsPerSample() const {
  return PDFFramed([&] { return CosDictGetInt(GetCosObj(), Key("BitsPerSample"), nullptr); });
}

bool PDFSampledFunction::SetEncode(const PDFBoundList& encode) {
  return PutBounds(*this, "Encode", encode);
}

bool PDFSampledFunction::SetDecode(const PDFBoundList& decode) {
  return PutBounds(*this, "Decode", decode);
}

PDFBoundList PDFSampledFunction::GetEncode(ASBool* found) const {
  return PDFFramed([&] {
    const CosObj encode = CosDictGetValue(GetCosObj(), Key("Encode"), found);
    // When Encode is absent each input is mapped onto the full index range of its samples: Size 4
    // 8 gives the bounds 0 to 3 and 0 to 7. With neither entry the list is empty.
    if (CosObjGetType(encode) != CosNull) return PDFBoundList(encode);
    PDFBoundList list;
    const CosObj size = CosDictGetValue(GetCosObj(), Key("Size"), nullptr);
    if (CosObjGetType(size) == CosNull) return list;
    const ASInt32 n = CosArrayLength(size);
    for (ASInt32 i = 0; i < n; ++i)
      list.Append(PDFBound(0.0f, static_cast<float>(CosArrayGetInt(size, i, nullptr)) - 1.0f));
    return list;
  });
}

PDFBoundList PDFSampledFunction::GetDecode(ASBool* found) const {
  // A local flag is needed because found may be null while the choice below depends on it. The
  // caller's flag speaks of Decode alone and stays false when Range is returned in its place.
  ASBool present = 0;
  const PDFBoundList decode =
      PDFFramed([&] { return PDFBoundList(CosDictGetValue(GetCosObj(), Key("Decode"), &present)); });
  if (found) *found = present;
  return present ? decode : GetRange(nullptr);
}

// Writes only Domain and N. C0 and C1 are left to the setters, and until then the getters answer 0
// and 1.
PDFExponentFunction::PDFExponentFunction(const PDFDoc& doc, const PDFBoundList& domain, float n)
    : PDFFunction(doc, 2) {
  SetDomain(domain);
  PDFFramed([&] { CosDictPut(GetCosObj(), Key("N"), CosNewFloat(doc.GetCosDoc(), 0, n)); });
}

bool PDFExponentFunction::SetC0(const float* values, ASInt32 count) {
  return PutFloats(*this, "C0", values, count);
}

bool PDFExponentFunction::SetC1(const float* values, ASInt32 count) {
  return PutFloats(*this, "C1", values, count);
}

ASInt32 PDFExponentFunction::GetC0(float* out, ASInt32 max, ASBool* found) const {
  return PDFFramed([&] { return DefaultedFloats(GetCosObj(), "C0", out, max, found, 0.0f); });
}

ASInt32 PDFExponentFunction::GetC1(float* out, ASInt32 max, ASBool* found) const {
  return PDFFramed([&] { return DefaultedFloats(GetCosObj(), "C1", out, max, found, 1.0f); });
}

float PDFExponentFunction::GetN() const {
  return PDFFramed([&] { return CosDictGetFloat(GetCosObj(), Key("N"), nullptr); });
}

PDFStitchFunction::PDFStitchFunction(const PDFDoc& doc, const PDFBoundList& domain,
                                     const float* bounds, ASInt32 boundCount,
                                     const PDFBoundList& encode, const PDFFunctionList& functions)
    : PDFFunction(doc, 3) {
  SetDomain(domain);
  PDFFramed([&] {
    const CosDoc cosDoc = doc.GetCosDoc();
    const CosObj obj = GetCosObj();
    // Bounds is written even when it is empty, as for a single function: k functions have k - 1
    // bounds between them. A negative count is treated as 0 when the array is made.
    const CosObj boundArray = CosNewArray(cosDoc, 0, std::max(boundCount, 0));
    if (bounds && boundCount >= 1) CosArrayFillFloats(cosDoc, boundArray, bounds, boundCount);
    CosDictPut(obj, Key("Bounds"), boundArray);
    const CosObj encodeArray = encode.ToCosObj(doc);
    // Encode, in contrast, is left out when the list gives the null object.
    if (CosObjGetType(encodeArray) != CosNull) CosDictPut(obj, Key("Encode"), encodeArray);
    const CosObj functionArray = CosNewArray(cosDoc, 0, 4);
    ASInt32 index = 0;
    // The functions are stored in list order, since the position ties each one to its interval
    // between the bounds.
    for (PDFFunctionIter it(functions); it.HasMore();)
      CosArrayPut(functionArray, index++, it.Next().GetCosObj());
    CosDictPut(obj, Key("Functions"), functionArray);
  });
}

ASInt32 PDFStitchFunction::GetBounds(float* out, ASInt32 max) const {
  return PDFFramed([&] { return CopyEntry(GetCosObj(), "Bounds", out, max, CosArrayCopyFloats); });
}

PDFBoundList PDFStitchFunction::GetEncode() const {
  return PDFFramed([&] { return PDFBoundList(CosDictGetValue(GetCosObj(), Key("Encode"), nullptr)); });
}

PDFFunctionList PDFStitchFunction::GetFunctions() const {
  return PDFFramed([&] {
    const CosObj functions = CosDictGet(GetCosObj(), Key("Functions"));
    PDFFunctionList list;
    const ASInt32 n = CosArrayLength(functions);
    // Elements are wrapped as they are, without a look at their type; a caller can ask GetSubtype
    // of each.
    for (ASInt32 i = 0; i < n; ++i) list.Append(PDFFunction(GetDoc(), CosArrayGet(functions, i)));
    return list;
  });
}

PDFPostScriptFunction::PDFPostScriptFunction(const PDFDoc& doc, const PDFBoundList& domain,
                                             const PDFBoundList& range, const PDFStream& program)
    : PDFFunction(doc, program, 4) {
  SetDomain(domain);
  SetRange(range);
}

PDFPCItemList PDFPostScriptFunction::GetProgram() const {
  // Opened in decoded form because the parser reads program text, which a filtered stream does not
  // contain directly.
  const ASIOStm stream = CosStreamOpenIOStm(GetCosObj(), kCosOpenDecoded);
  return ReadPCProgramText(stream);
}

// A single function is given as the object itself and not as an array of one; more than one become
// a direct array in list order.
CosObj PDFFunctionList::ToCosObj(const PDFDoc& doc) const {
  const ASInt32 count = Count();
  if (count == 0) return CosNewNull();
  if (count == 1) return GetAt(0).GetCosObj();
  const CosObj array = CosNewArray(doc.GetCosDoc(), 0, 4);
  ASInt32 index = 0;
  for (PDFFunctionIter it(*this); it.HasMore();) CosArrayPutValue(array, index++, it.Next().GetCosObj());
  return array;
}
