// Colour-space wrappers: the Cos forms of each family and their parameters.
#include "editing/wrappers/pdf_colorspace.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "editing/wrappers/cos_values.h"

namespace {

ASAtom Key(const char* text) { return ASAtomFromString(text); }

// The family of a colour-space object: its name, or element 0 of its array.
ASAtom FamilyOf(CosObj obj) {
  // Null objects and empty arrays are answered here because they have no name to read. Other
  // non-array objects go to CosNameValue, whatever their type.
  switch (CosObjGetType(obj)) {
    case CosNull:
      return ASAtomNull;
    case CosArray:
      if (CosArrayLength(obj) < 1) return ASAtomNull;
      return CosNameValue(CosArrayGet(obj, 0));
    default:
      return CosNameValue(obj);
  }
}

// Spaces being counted, outermost first: a space met again is a loop.
using Chain = std::vector<CosObj>;

// The size test comes before the push, so 32 spaces may be open at once and the 33rd throws. Null
// objects skip the loop test but still count towards that limit.
void Enter(Chain& chain, CosObj obj) {
  if (chain.size() >= static_cast<size_t>(kPDFColorSpaceMaxNesting) ||
      (CosObjGetType(obj) != CosNull && std::find(chain.begin(), chain.end(), obj) != chain.end()))
    throw PDFError(kPDFErrBadColorSpace);
  chain.push_back(obj);
}

ASInt32 NumComponents(const PDFColorSpace& space, Chain& chain);

}  // namespace

ASAtom PDFColorSpace::GetType() const { return Key("ColorSpace"); }

ASAtom PDFColorSpace::GetSubtype() const {
  if (!HasObject()) return ASAtomNull;
  return FamilyOf(GetCosObj());
}

// Only element 0 is filled here; the family constructors add their own elements from index 1 on.
// The capacity passed by each of them sizes the array for its family's layout.
PDFColorSpace::PDFColorSpace(const PDFDoc& doc, ASAtom family, ASInt32 capacity)
    : PDFResource(doc, CosArray, capacity) {
  CosArrayPut(GetCosObj(), 0, CosNewName(doc.GetCosDoc(), 0, family));
}

// An empty handle is refused too, since its subtype is the null atom and matches no family. The
// GetSubtype call resolves to this class's version, because the derived part is not constructed
// yet.
PDFColorSpace::PDFColorSpace(const PDFColorSpace& other, ASAtom family) : PDFResource(other) {
  // The base's destructor gives the shared body back.
  if (GetSubtype() != family) throw PDFError(kPDFErrWrongFamily);
}

// A space written as a bare name has no elements, so any index answers a null object with found
// set to 0. This lets the readers treat the name form and the array form alike.
CosObj PDFColorSpace::Element(ASInt32 index, ASBool* found) const {
  const CosObj obj = GetCosObj();
  if (CosObjGetType(obj) != CosArray) {
    if (found) *found = 0;
    return CosNewNull();
  }
  return CosArrayGetValue(obj, index, found);
}

// The object must already be an array, as it is after the creating constructor. Unlike Element,
// this does not test for the name form.
void PDFColorSpace::PutElement(ASInt32 index, CosObj value) {
  const CosObj array = GetCosObj();
  PDFFramed([&] { CosArrayPut(array, index, value); });
}

// Each call starts with an empty chain, so loop detection covers one query and keeps nothing
// between calls.
ASInt32 PDFColorSpace::GetNumComponents() const {
  Chain chain;
  return NumComponents(*this, chain);
}

namespace {

// Only Pattern recurses. Indexed and Separation answer 1 without looking at their base or
// alternate, because a colour in them is a single index or tint.
ASInt32 NumComponents(const PDFColorSpace& space, Chain& chain) {
  const ASAtom family = space.GetSubtype();
  if (family == ASAtomNull) return -1;
  const char* name = ASAtomGetString(family);
  const auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (name && std::strcmp(name, n) == 0) return true;
    return false;
  };
  if (is({"DeviceGray", "Indexed", "CalGray", "Separation"})) return 1;
  if (is({"DeviceRGB", "CalRGB", "Lab"})) return 3;
  if (is({"DeviceCMYK"})) return 4;
  // The typed views re-check the family, which cannot fail here as the name has just been matched.
  // GetN may still give 0, and the DeviceN count -1, when the parameters are absent.
  if (is({"ICCBased"})) return PDFICCBasedCSpace(space).GetN();
  if (is({"DeviceN"})) return PDFDeviceNCSpace(space).GetColorantCount();
  if (is({"Pattern"})) {
    const PDFPatternCSpace pattern(space);
    // A plain Pattern has no components of its own and gives 0, while a Pattern over DeviceRGB
    // gives 3.
    if (!pattern.HasUnderlyingSpace()) return 0;
    // The space is entered before its underlying space is examined. A Pattern whose element 1
    // leads back to itself is therefore met again in the chain and throws instead of recursing
    // without end.
    Enter(chain, space.GetCosObj());
    const ASInt32 n = NumComponents(pattern.GetUnderlyingSpace(nullptr), chain);
    // Leaving removes the space, so the chain holds just the spaces still open.
    chain.pop_back();
    return n;
  }
  return -1;
}

}  // namespace

// The device families use the two-argument base constructor and are plain names, so Element finds
// nothing in them.
PDFDeviceGrayCSpace::PDFDeviceGrayCSpace(const PDFDoc& doc) : PDFColorSpace(doc, Key("DeviceGray")) {}
PDFDeviceGrayCSpace::PDFDeviceGrayCSpace(const PDFColorSpace& space)
    : PDFColorSpace(space, Key("DeviceGray")) {}
PDFDeviceRGBCSpace::PDFDeviceRGBCSpace(const PDFDoc& doc) : PDFColorSpace(doc, Key("DeviceRGB")) {}
PDFDeviceRGBCSpace::PDFDeviceRGBCSpace(const PDFColorSpace& space)
    : PDFColorSpace(space, Key("DeviceRGB")) {}
PDFDeviceCMYKCSpace::PDFDeviceCMYKCSpace(const PDFDoc& doc) : PDFColorSpace(doc, Key("DeviceCMYK")) {}
PDFDeviceCMYKCSpace::PDFDeviceCMYKCSpace(const PDFColorSpace& space)
    : PDFColorSpace(space, Key("DeviceCMYK")) {}

// Builds the two-element form: the family name, then a dictionary holding WhitePoint. That
// dictionary must be in place before any setter runs, because the setters of the derived classes
// write through Params(), which reads element 1.
PDFCalCSpace::PDFCalCSpace(const PDFDoc& doc, const char* family, const float whitePoint[3])
    : PDFColorSpace(doc, Key(family), 2) {
  const CosDoc cosDoc = doc.GetCosDoc();
  const CosObj dict = PDFFramed([&] {
    const CosObj made = CosNewDict(cosDoc, 1);
    CosDictPutFloatArray(cosDoc, made, Key("WhitePoint"), whitePoint, 3);
    return made;
  });
  PutElement(1, dict);
}

ASInt32 PDFCalCSpace::GetWhitePoint(float out[3]) const {
  return CosDictCopyFloats(Params(), Key("WhitePoint"), out, 3, nullptr);
}

void PDFCalCSpace::SetBlackPoint(const float values[3]) {
  CosDictPutFloatArray(GetCosDoc(), Params(), Key("BlackPoint"), values, 3);
}

void PDFCalCSpace::GetBlackPoint(float out[3], ASBool* found) const {
  static const float kBlack[3] = {0, 0, 0};
  CosDictCopyFloatsDefault(Params(), Key("BlackPoint"), out, 3, kBlack, found);
}

PDFCalGrayCSpace::PDFCalGrayCSpace(const PDFDoc& doc, const float whitePoint[3])
    : PDFCalCSpace(doc, "CalGray", whitePoint) {}

void PDFCalGrayCSpace::SetGamma(float gamma) {
  CosDictPutFloat(GetCosDoc(), Params(), Key("Gamma"), gamma);
}

// The default of 1 makes the gray value linear, the same as a stored Gamma of 1.
float PDFCalGrayCSpace::GetGamma(ASBool* found) const {
  return CosDictGetFloatDefault(Params(), Key("Gamma"), 1.0f, found);
}

PDFCalRGBCSpace::PDFCalRGBCSpace(const PDFDoc& doc, const float whitePoint[3])
    : PDFCalCSpace(doc, "CalRGB", whitePoint) {}

void PDFCalRGBCSpace::SetGamma(const float values[3]) {
  CosDictPutFloatArray(GetCosDoc(), Params(), Key("Gamma"), values, 3);
}

void PDFCalRGBCSpace::GetGamma(float out[3], ASBool* found) const {
  static const float kOnes[3] = {1, 1, 1};
  CosDictCopyFloatsDefault(Params(), Key("Gamma"), out, 3, kOnes, found);
}

void PDFCalRGBCSpace::SetMatrix(const float values[9]) {
  CosDictPutFloatArray(GetCosDoc(), Params(), Key("Matrix"), values, 9);
}

// The default has its ones at indices 0, 4 and 8. Together with the default gamma, it passes the
// three components through unchanged as X, Y and Z.
void PDFCalRGBCSpace::GetMatrix(float out[9], ASBool* found) const {
  static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CosDictCopyFloatsDefault(Params(), Key("Matrix"), out, 9, kIdentity, found);
}

PDFLabCSpace::PDFLabCSpace(const PDFDoc& doc, const float whitePoint[3])
    : PDFCalCSpace(doc, "Lab", whitePoint) {}

void PDFLabCSpace::SetRange(const float values[4]) {
  CosDictPutFloatArray(GetCosDoc(), Params(), Key("Range"), values, 4);
}

// The four values are two minimum and maximum pairs, for a* and then b*. L* has no entry because
// its range is fixed at 0 to 100.
void PDFLabCSpace::GetRange(float out[4], ASBool* found) const {
  static const float kRange[4] = {-100, 100, -100, 100};
  CosDictCopyFloatsDefault(Params(), Key("Range"), out, 4, kRange, found);
}

// This changes the caller's profile stream: N goes into its dictionary, and the array refers to
// that same stream. Another space built on the same profile then reports the new N as well.
PDFICCBasedCSpace::PDFICCBasedCSpace(const PDFDoc& doc, ASInt32 n, const PDFStream& profile)
    : PDFColorSpace(doc, Key("ICCBased"), 2) {
  const CosObj stream = profile.GetCosObj();
  const CosDoc cosDoc = doc.GetCosDoc();
  PDFFramed([&] { CosDictPut(stream, Key("N"), CosNewInteger(cosDoc, 0, n)); });
  PutElement(1, stream);
}

PDFICCBasedCSpace::PDFICCBasedCSpace(const PDFColorSpace& space)
    : PDFColorSpace(space, Key("ICCBased")) {}

PDFStream PDFICCBasedCSpace::GetProfile() const { return PDFStream(GetDoc(), Element(1)); }

ASInt32 PDFICCBasedCSpace::GetN() const {
  if (!HasObject()) return -1;
  const CosObj stream = Element(1);
  return PDFFramed([&] {
    const CosType kind = CosObjGetType(stream);
    // Objects without a dictionary answer 0 before the lookup. The explicit ASInt32 makes both
    // returns of the lambda deduce one type.
    if (kind != CosStream && kind != CosDict) return ASInt32{0};
    return CosDictGetInt(stream, Key("N"), nullptr);
  });
}

bool PDFICCBasedCSpace::SetRange(const float* values, ASInt32 count) {
  const ASInt32 n = GetN();
  // With N = 3 the count must be 6, a minimum and a maximum per component. Testing n < 1 also
  // stops N = 0, where a count of 0 would otherwise match 2 * n.
  if (!values || n < 1 || count != 2 * n) return false;
  return CosDictPutFloatArray(GetCosDoc(), Element(1), Key("Range"), values, count) != 0;
}

// Lays out family, base, highest index and table as elements 0 to 3. The length is taken as given,
// so the caller must supply (hival + 1) times the base's component count: an RGB base with hival 3
// takes 12 bytes.
PDFIndexedCSpace::PDFIndexedCSpace(const PDFDoc& doc, const PDFColorSpace& base, ASInt32 hival,
                                   const ASUns8* lookup, ASInt32 length)
    : PDFColorSpace(doc, Key("Indexed"), 4) {
  PutElement(1, base.GetCosObj());
  PutElement(2, PDFFramed([&] { return CosNewInteger(doc.GetCosDoc(), 0, hival); }));
  // Without a table, the stream is made from the address of this byte with length 0, so the stream
  // constructor still gets a valid pointer.
  const ASUns8 none = 0;
  PutElement(3, PDFStream(doc, lookup ? lookup : &none, lookup ? length : 0, 0, nullptr, 0)
                    .GetCosObj());
}

PDFIndexedCSpace::PDFIndexedCSpace(const PDFColorSpace& space)
    : PDFColorSpace(space, Key("Indexed")) {}

PDFColorSpace PDFIndexedCSpace::GetBase() const { return PDFColorSpace(GetDoc(), Element(1)); }

ASInt32 PDFIndexedCSpace::GetHiVal() const { return CosArrayGetInt(GetCosObj(), 2, nullptr); }

PDFStream PDFIndexedCSpace::GetLookup() const { return PDFStream(GetDoc(), Element(3)); }

// Gives the number of table bytes per index, or -1 when the base's family is not recognised.
ASInt32 PDFIndexedCSpace::GetBaseNumComponents() const { return GetBase().GetNumComponents(); }

// Separation and DeviceN keep the alternate at element 2 and the tint transform at element 3,
// which is why one base class can read both.
PDFColorSpace PDFSpotCSpace::GetAlternate() const { return PDFColorSpace(GetDoc(), Element(2)); }

PDFFunction PDFSpotCSpace::GetTintTransform() const { return PDFFunction(GetDoc(), Element(3)); }

PDFSeparationCSpace::PDFSeparationCSpace(const PDFDoc& doc, ASAtom colorant,
                                         const PDFColorSpace& alternate,
                                         const PDFFunction& tintTransform)
    : PDFSpotCSpace(doc, "Separation", 4) {
  if (!alternate.HasObject() || !tintTransform.HasObject()) throw PDFError(kPDFErrWrongFamily);
  PutElement(1, PDFFramed([&] { return CosNewName(doc.GetCosDoc(), 0, colorant); }));
  PutElement(2, alternate.GetCosObj());
  PutElement(3, tintTransform.GetCosObj());
}

// Relies on the found flag and not on the value returned with it, so a missing name gives the null
// atom.
ASAtom PDFSeparationCSpace::GetColorant() const {
  ASBool found = 0;
  const ASAtom colorant = CosArrayGetName(GetCosObj(), 1, &found);
  return found ? colorant : ASAtomNull;
}

PDFDeviceNCSpace::PDFDeviceNCSpace(const PDFDoc& doc, const ASAtom* colorants, ASInt32 count,
                                   const PDFColorSpace& alternate,
                                   const PDFFunction& tintTransform)
    : PDFSpotCSpace(doc, "DeviceN", 5) {
  const CosDoc cosDoc = doc.GetCosDoc();
  PutElement(1, PDFFramed([&] {
               // A negative count is clamped to 0, and null colorants leave the array empty. The
               // array itself is still stored, so GetColorantCount then answers 0 and not the -1
               // of a missing array.
               const CosObj names = CosNewArray(cosDoc, 0, std::max<ASInt32>(count, 0));
               if (colorants && count > 0) CosArrayFillNames(cosDoc, names, colorants, count);
               return names;
             }));
  PutElement(2, alternate.GetCosObj());
  PutElement(3, tintTransform.GetCosObj());
}

ASInt32 PDFDeviceNCSpace::GetColorants(ASAtom* out, ASInt32 max) const {
  const CosObj names = Element(1);
  if (CosObjGetType(names) != CosArray) return -1;
  // Without an output buffer max is ignored and the full length is returned. GetColorantCount and,
  // through it, NumComponents depend on this.
  if (!out) return CosArrayLength(names);
  return CosArrayCopyNames(names, out, max);
}

PDFPatternCSpace::PDFPatternCSpace(const PDFColorSpace& space)
    : PDFColorSpace(space, Key("Pattern")) {}

// True only for the array form with an element 1; the bare name Pattern reports nothing found.
bool PDFPatternCSpace::HasUnderlyingSpace() const {
  ASBool found = 0;
  Element(1, &found);
  return found != 0;
}

// Without an underlying space the handle wraps a null object, so callers should test found or ask
// HasUnderlyingSpace first, as NumComponents does.
PDFColorSpace PDFPatternCSpace::GetUnderlyingSpace(ASBool* found) const {
  return PDFColorSpace(GetDoc(), Element(1, found));
}

// Returns the general handle with its family unchecked. Constructing one of the typed views from
// it performs that check and throws on a mismatch.
PDFColorSpace PDFImageXObject::GetColorSpace(ASBool* found) const {
  return PDFColorSpace(GetDoc(), CosDictGetValue(GetCosObj(), Key("ColorSpace"), found));
}
