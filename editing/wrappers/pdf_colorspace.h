// PDF colour spaces built in a document, one handle class per family, and their parameters read
// back.
#pragma once

#include "editing/wrappers/pdf_function.h"
#include "editing/wrappers/pdf_resource.h"
#include "editing/wrappers/pdf_stream.h"

// A colour space that contains itself (through an Indexed base, an alternate or a Pattern's
// underlying space), or nests deeper than this, is refused with kPDFErrBadColorSpace.
constexpr ASInt32 kPDFColorSpaceMaxNesting = 32;
constexpr ASErrorCode kPDFErrBadColorSpace = 0x20070037;
// A typed view of another family, or a Separation made without alternate or tint transform.
constexpr ASErrorCode kPDFErrWrongFamily = 0x40000001;

// Wraps a colour-space object: a family name or an array whose element 0 is the family name.
class PDFColorSpace : public PDFResource {
 public:
  PDFColorSpace() = default;
  PDFColorSpace(const PDFDoc& doc, CosObj obj) : PDFResource(doc, obj) {}

  // "ColorSpace", whatever the object.
  ASAtom GetType() const override;
  // The family name; -1 without object or element 0. Another kind where a name is expected raises
  // the object layer's not-a-name error.
  ASAtom GetSubtype() const override;
  // Gray, Indexed, CalGray, Separation 1; RGB, CalRGB, Lab 3; CMYK 4; ICCBased its N; DeviceN its
  // colorant count; Pattern its underlying space's or 0; -1 for anything else.
  ASInt32 GetNumComponents() const;

 protected:
  // Device families: a new indirect name.
  PDFColorSpace(const PDFDoc& doc, ASAtom family) : PDFResource(doc, family) {}
  // Creating constructors: a new indirect array with element 0 the family name.
  PDFColorSpace(const PDFDoc& doc, ASAtom family, ASInt32 capacity);
  // Shares other's body and throws kPDFErrWrongFamily unless its family is family.
  PDFColorSpace(const PDFColorSpace& other, ASAtom family);
  CosObj Element(ASInt32 index, ASBool* found = nullptr) const;
  void PutElement(ASInt32 index, CosObj value);
  // The parameter dictionary of the calibrated families (element 1).
  CosObj Params() const { return Element(1); }
};

class PDFDeviceGrayCSpace : public PDFColorSpace {
 public:
  explicit PDFDeviceGrayCSpace(const PDFDoc& doc);
  explicit PDFDeviceGrayCSpace(const PDFColorSpace& space);
};

class PDFDeviceRGBCSpace : public PDFColorSpace {
 public:
  explicit PDFDeviceRGBCSpace(const PDFDoc& doc);
  explicit PDFDeviceRGBCSpace(const PDFColorSpace& space);
};

class PDFDeviceCMYKCSpace : public PDFColorSpace {
 public:
  explicit PDFDeviceCMYKCSpace(const PDFDoc& doc);
  explicit PDFDeviceCMYKCSpace(const PDFColorSpace& space);
};

// CalGray, CalRGB and Lab: the white point and black point of their dictionary.
class PDFCalCSpace : public PDFColorSpace {
 public:
  // The count read, or -1 (out unchanged) without WhitePoint.
  ASInt32 GetWhitePoint(float out[3]) const;
  void SetBlackPoint(const float values[3]);
  // 0 0 0 without BlackPoint.
  void GetBlackPoint(float out[3], ASBool* found) const;

 protected:
  PDFCalCSpace(const PDFDoc& doc, const char* family, const float whitePoint[3]);
  PDFCalCSpace(const PDFColorSpace& space, const char* family)
      : PDFColorSpace(space, ASAtomFromString(family)) {}
};

class PDFCalGrayCSpace : public PDFCalCSpace {
 public:
  PDFCalGrayCSpace(const PDFDoc& doc, const float whitePoint[3]);
  explicit PDFCalGrayCSpace(const PDFColorSpace& space) : PDFCalCSpace(space, "CalGray") {}
  void SetGamma(float gamma);
  // 1.0 without Gamma.
  float GetGamma(ASBool* found) const;
};

class PDFCalRGBCSpace : public PDFCalCSpace {
 public:
  PDFCalRGBCSpace(const PDFDoc& doc, const float whitePoint[3]);
  explicit PDFCalRGBCSpace(const PDFColorSpace& space) : PDFCalCSpace(space, "CalRGB") {}
  void SetGamma(const float values[3]);
  void GetGamma(float out[3], ASBool* found) const;  // 1 1 1 by default
  void SetMatrix(const float values[9]);
  void GetMatrix(float out[9], ASBool* found) const;  // the identity by default
};

class PDFLabCSpace : public PDFCalCSpace {
 public:
  PDFLabCSpace(const PDFDoc& doc, const float whitePoint[3]);
  explicit PDFLabCSpace(const PDFColorSpace& space) : PDFCalCSpace(space, "Lab") {}
  void SetRange(const float values[4]);
  void GetRange(float out[4], ASBool* found) const;  // -100 100 -100 100 by default
};

class PDFICCBasedCSpace : public PDFColorSpace {
 public:
  // N is written into the profile stream's dictionary.
  PDFICCBasedCSpace(const PDFDoc& doc, ASInt32 n, const PDFStream& profile);
  explicit PDFICCBasedCSpace(const PDFColorSpace& space);
  PDFStream GetProfile() const;
  // 0 without N, -1 without object.
  ASInt32 GetN() const;
  // Writes Range only when count is 2 × N.
  bool SetRange(const float* values, ASInt32 count);
};

class PDFIndexedCSpace : public PDFColorSpace {
 public:
  // The lookup table becomes a new unfiltered stream of length bytes.
  PDFIndexedCSpace(const PDFDoc& doc, const PDFColorSpace& base, ASInt32 hival,
                   const ASUns8* lookup, ASInt32 length);
  explicit PDFIndexedCSpace(const PDFColorSpace& space);
  PDFColorSpace GetBase() const;
  ASInt32 GetHiVal() const;  // 0 when absent
  // Always read as a stream.
  PDFStream GetLookup() const;
  ASInt32 GetBaseNumComponents() const;
};

// Separation and DeviceN: alternate space and tint transform.
class PDFSpotCSpace : public PDFColorSpace {
 public:
  PDFColorSpace GetAlternate() const;
  PDFFunction GetTintTransform() const;

 protected:
  PDFSpotCSpace(const PDFDoc& doc, const char* family, ASInt32 capacity)
      : PDFColorSpace(doc, ASAtomFromString(family), capacity) {}
  PDFSpotCSpace(const PDFColorSpace& space, const char* family)
      : PDFColorSpace(space, ASAtomFromString(family)) {}
};

class PDFSeparationCSpace : public PDFSpotCSpace {
 public:
  // Both handles must hold an object, else kPDFErrWrongFamily.
  PDFSeparationCSpace(const PDFDoc& doc, ASAtom colorant, const PDFColorSpace& alternate,
                      const PDFFunction& tintTransform);
  explicit PDFSeparationCSpace(const PDFColorSpace& space) : PDFSpotCSpace(space, "Separation") {}
  ASAtom GetColorant() const;  // -1 when absent
};

class PDFDeviceNCSpace : public PDFSpotCSpace {
 public:
  PDFDeviceNCSpace(const PDFDoc& doc, const ASAtom* colorants, ASInt32 count,
                   const PDFColorSpace& alternate, const PDFFunction& tintTransform);
  explicit PDFDeviceNCSpace(const PDFColorSpace& space) : PDFSpotCSpace(space, "DeviceN") {}
  // Up to max atoms copied and their count; the number of colorants without out; -1 without the
  // colorant array.
  ASInt32 GetColorants(ASAtom* out, ASInt32 max) const;
  ASInt32 GetColorantCount() const { return GetColorants(nullptr, 0); }
};

class PDFPatternCSpace : public PDFColorSpace {
 public:
  explicit PDFPatternCSpace(const PDFColorSpace& space);
  bool HasUnderlyingSpace() const;
  PDFColorSpace GetUnderlyingSpace(ASBool* found) const;
};
