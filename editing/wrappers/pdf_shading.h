// PDF shadings (types 1 to 7) built in a document, and shadings made from the graphics manager's
// shading paints.
#pragma once

#include "editing/wrappers/pdf_colorspace.h"
#include "editing/wrappers/pdf_function.h"
#include "editing/wrappers/pdf_geometry.h"
#include "editing/wrappers/pdf_stream.h"
#include "platform/tessel/tessel.h"

// The body is the resource body: the shading's dictionary or mesh stream and its document.
class PDFShading : public PDFResource {
 public:
  PDFShading() = default;
  PDFShading(const PDFDoc& doc, CosObj obj) : PDFResource(doc, obj) {}
  // A new indirect dictionary with ShadingType and ColorSpace. A colour space without object
  // throws PDFError 0x40000001 (ShadingType stays written).
  PDFShading(const PDFDoc& doc, ASInt32 shadingType, const PDFColorSpace& space);
  // The data stream's object, with ShadingType and ColorSpace in its dictionary.
  PDFShading(const PDFDoc& doc, const PDFStream& data, ASInt32 shadingType,
             const PDFColorSpace& space);

  // "Shading".
  ASAtom GetType() const override;
  // The class name of the ShadingType ("PDFAxialShading" for 2 ...), -1 for other types.
  ASAtom GetSubtype() const override;

  // Each answers whether it wrote. Nothing is written for null values or a count below 1.
  bool SetBackground(const float* values, ASInt32 count);
  bool SetBBox(const PDFBBox& box);
  bool SetAntiAlias(bool antiAlias);
  bool SetMatrix(const PDFMatrix& matrix);
  bool SetExtend(const ASInt16 flags[2]);
  // Nothing for an empty list; values of another document are copied into this one.
  bool SetFunction(const PDFFunctionList& functions);
  bool SetDomain(const PDFBoundList& domain);
};

class PDFFunctionShading : public PDFShading {
 public:
  PDFFunctionShading(const PDFDoc& doc, const PDFColorSpace& space,
                     const PDFFunctionList& functions);
};

class PDFAxialShading : public PDFShading {
 public:
  PDFAxialShading(const PDFDoc& doc, const PDFColorSpace& space, const PDFFunctionList& functions,
                  const float coords[4]);
};

class PDFRadialShading : public PDFShading {
 public:
  PDFRadialShading(const PDFDoc& doc, const PDFColorSpace& space,
                   const PDFFunctionList& functions, const float coords[6]);
};

// Types 4, 6 and 7: the data stream with Decode and the three bit counts.
class PDFMeshShading : public PDFShading {
 public:
  PDFMeshShading(const PDFDoc& doc, ASInt32 shadingType, const PDFColorSpace& space,
                 const PDFStream& data, const PDFBoundList& decode, ASInt32 bitsPerCoordinate,
                 ASInt32 bitsPerComponent, ASInt32 bitsPerFlag);
};

// PDFFreeFormShading (4), PDFCoonsShading (6) and PDFTensorShading (7).
template <ASInt32 Type>
class PDFMeshShadingOf : public PDFMeshShading {
 public:
  PDFMeshShadingOf(const PDFDoc& doc, const PDFColorSpace& space, const PDFStream& data,
                   const PDFBoundList& decode, ASInt32 bitsPerCoordinate, ASInt32 bitsPerComponent,
                   ASInt32 bitsPerFlag)
      : PDFMeshShading(doc, Type, space, data, decode, bitsPerCoordinate, bitsPerComponent,
                       bitsPerFlag) {}
};
using PDFFreeFormShading = PDFMeshShadingOf<4>;
using PDFCoonsShading = PDFMeshShadingOf<6>;
using PDFTensorShading = PDFMeshShadingOf<7>;

class PDFLatticeShading : public PDFShading {
 public:
  PDFLatticeShading(const PDFDoc& doc, const PDFColorSpace& space, const PDFStream& data,
                    const PDFBoundList& decode, ASInt32 bitsPerCoordinate,
                    ASInt32 bitsPerComponent, ASInt32 verticesPerRow);
};

// A new shading of the document made from a graphics-manager shading paint (paint types 4 to 8),
// with its colour space, functions and mesh data. Another paint type, and a triangle mesh of a
// kind other than 4, 6 or 7, raise 0x40000001; other PDFErrors are raised with their code.
CosObj NewCosShadingFromGrafonPaint(CosDoc doc, TesselContainer paint);
