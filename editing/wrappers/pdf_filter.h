// Stream filters with their decode parameters, and the filter chain of one stream.
#pragma once

#include "editing/wrappers/pdf_list.h"

class PDFFilterObj : public PDFObject {
 public:
  PDFFilterObj(const PDFDoc& d, CosObj n, CosObj p) : doc(d), name(n), decodeParms(p) {}
  PDFDoc doc;
  CosObj name;         // a name object, or the null object
  CosObj decodeParms;  // a parameter dictionary, or the null object
};

class PDFFilter : public PDFSmartObj {
 public:
  PDFFilter() = default;
  // Wraps both objects as they are.
  PDFFilter(const PDFDoc& doc, CosObj name, CosObj decodeParms);
  // A new direct name of the atom, without parameters.
  PDFFilter(const PDFDoc& doc, ASAtom name);
  // The null object for an empty handle.
  CosObj GetName() const;
  CosObj GetDecodeParms() const;
  CosDoc GetCosDoc() const;

 private:
  PDFFilterObj* Body() const { return PDFBodyOf<PDFFilterObj>(body_); }
};

// FlateDecode, never with parameters.
class PDFFlateFilter : public PDFFilter {
 public:
  explicit PDFFlateFilter(const PDFDoc& doc);
};

// Filters in decoding order, as in a stream's Filter array.
class PDFFilterList : public PDFList<PDFFilter> {
 public:
  PDFFilterList() = default;
  explicit PDFFilterList(const PDFFilter& first) : PDFList<PDFFilter>(first) {}
  // One filter per atom, in order.
  PDFFilterList(const PDFDoc& doc, const ASAtom* names, ASInt32 count);
  // From a stream dictionary's Filter and DecodeParms values: one filter per element of a Filter
  // array (parameters from the same position of a DecodeParms array), else one filter of the two
  // values as they are.
  PDFFilterList(const PDFDoc& doc, CosObj filter, CosObj decodeParms);
  // The Filter value: null for no filter, the name for one, else a direct array of the names.
  CosObj GetFilterObj() const;
  // The DecodeParms value: null for no filter, the parameters for one, else a direct array with
  // one element per filter.
  CosObj GetDecodeParmsObj() const;
};

class PDFFilterIter : public PDFIterator<PDFFilter> {
 public:
  explicit PDFFilterIter(const PDFFilterList& list) : PDFIterator<PDFFilter>(list) {}
};
