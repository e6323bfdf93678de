// PDF functions (sampled, exponential, stitching and calculator) built in a document and read
// back, and lists of functions.
#pragma once

#include "editing/wrappers/pdf_calculator.h"
#include "editing/wrappers/pdf_geometry.h"
#include "editing/wrappers/pdf_resource.h"
#include "editing/wrappers/pdf_stream.h"

// The body is the resource body: the function's object and document. The constructors and the
// reading accessors turn object-layer raises into PDFError; setters, GetOrder, GetOutputCount,
// GetSampleCount, GetStream, ToCosObj and GetProgram let them reach the caller's frame.
class PDFFunction : public PDFResource {
 public:
  PDFFunction() = default;
  // A new indirect dictionary with FunctionType.
  PDFFunction(const PDFDoc& doc, ASInt32 functionType);
  // The stream's object, with FunctionType written into its dictionary.
  PDFFunction(const PDFDoc& doc, const PDFStream& stream, ASInt32 functionType);
  PDFFunction(const PDFDoc& doc, CosObj obj) : PDFResource(doc, obj) {}

  // "Function" for every function.
  ASAtom GetType() const override;
  // Sampled, Exponent, Stitching or PSCalc by FunctionType 0, 2, 3, 4; -1 otherwise.
  ASAtom GetSubtype() const override;

  // False when the function has no object or the list is empty.
  bool SetDomain(const PDFBoundList& domain);
  bool SetRange(const PDFBoundList& range);
  PDFBoundList GetDomain() const;
  PDFBoundList GetRange(ASBool* found) const;
  // Outputs: half the Range entries (sampled, calculator), the C0 entries or 1 (exponential), the
  // first sub-function's (stitching; a function that contains itself throws PDFError 0x2007003C);
  // -1 when unknown.
  ASInt32 GetOutputCount() const;
};

class PDFSampledFunction : public PDFFunction {
 public:
  PDFSampledFunction(const PDFDoc& doc, const PDFBoundList& domain, const PDFBoundList& range,
                     const ASInt32* size, ASInt32 bitsPerSample, const PDFStream& samples);
  explicit PDFSampledFunction(const PDFFunction& function) : PDFFunction(function) {}

  // Only 1 and 3 are written.
  bool SetOrder(ASInt32 order);
  ASInt32 GetOrder(ASBool* found) const;
  // Up to max entries copied, or the count without out; -1 without Size.
  ASInt32 GetSize(ASInt32* out, ASInt32 max) const;
  // The product of at most 128 Size entries (1 without any), in 64 bits; it stops growing past
  // 2^40, which no sample table can reach.
  ASInt64 GetSampleCount() const;
  ASInt32 GetBitsPerSample() const;
  bool SetEncode(const PDFBoundList& encode);
  bool SetDecode(const PDFBoundList& decode);
  // Without Encode: (0, s - 1) for each Size entry s.
  PDFBoundList GetEncode(ASBool* found) const;
  // Without Decode: the Range; found reports Decode itself.
  PDFBoundList GetDecode(ASBool* found) const;
};

class PDFExponentFunction : public PDFFunction {
 public:
  PDFExponentFunction(const PDFDoc& doc, const PDFBoundList& domain, float n);
  explicit PDFExponentFunction(const PDFFunction& function) : PDFFunction(function) {}

  // False without values or with a count below 1.
  bool SetC0(const float* values, ASInt32 count);
  bool SetC1(const float* values, ASInt32 count);
  // Up to max entries copied, or the count without out; without the key one value (0.0 for C0,
  // 1.0 for C1) is stored in out[0] and 1 returned.
  ASInt32 GetC0(float* out, ASInt32 max, ASBool* found) const;
  ASInt32 GetC1(float* out, ASInt32 max, ASBool* found) const;
  float GetN() const;
};

class PDFFunctionList;

class PDFStitchFunction : public PDFFunction {
 public:
  // Bounds is always written (empty without values); the sub-functions must belong to doc.
  PDFStitchFunction(const PDFDoc& doc, const PDFBoundList& domain, const float* bounds,
                    ASInt32 boundCount, const PDFBoundList& encode,
                    const PDFFunctionList& functions);
  explicit PDFStitchFunction(const PDFFunction& function) : PDFFunction(function) {}

  // As GetSize, for the reals of Bounds.
  ASInt32 GetBounds(float* out, ASInt32 max) const;
  PDFBoundList GetEncode() const;
  // A missing Functions throws PDFError 0x2001000F.
  PDFFunctionList GetFunctions() const;
};

class PDFPostScriptFunction : public PDFFunction {
 public:
  // The stream holds the program text.
  PDFPostScriptFunction(const PDFDoc& doc, const PDFBoundList& domain, const PDFBoundList& range,
                        const PDFStream& program);
  explicit PDFPostScriptFunction(const PDFFunction& function) : PDFFunction(function) {}
  // The items of the program's outer procedure.
  PDFPCItemList GetProgram() const;
};

class PDFFunctionList : public PDFList<PDFFunction> {
 public:
  PDFFunctionList() = default;
  explicit PDFFunctionList(const PDFFunction& first) : PDFList<PDFFunction>(first) {}
  // Null for no function, the function's own object for one, else a direct array of the objects
  // (those of another document copied into doc).
  CosObj ToCosObj(const PDFDoc& doc) const;
};

class PDFFunctionIter : public PDFIterator<PDFFunction> {
 public:
  explicit PDFFunctionIter(const PDFFunctionList& list) : PDFIterator<PDFFunction>(list) {}
};
