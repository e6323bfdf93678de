// Calculator (type 4 function) programs as item lists, as the graphics manager's procedure
// records, and as text.
#pragma once

#include "editing/wrappers/pdf_buffer.h"
#include "editing/wrappers/pdf_list.h"
#include "frame/grafon/grafon_calc_procedure.h"
#include "support/streams/as_stm_class.h"

class PDFPCItem;

class PDFPCItemList : public PDFList<PDFPCItem> {
 public:
  PDFPCItemList() = default;
  // Shares the list's body.
  explicit PDFPCItemList(const PDFList<PDFPCItem>& list) : PDFList<PDFPCItem>(list) {}
};

class PDFPCItemIter : public PDFIterator<PDFPCItem> {
 public:
  explicit PDFPCItemIter(const PDFPCItemList& list) : PDFIterator<PDFPCItem>(list) {}
};

enum : ASInt32 {
  kPDFPCInteger = 1,
  kPDFPCBoolean = 2,
  kPDFPCOperator = 3,  // value: the operator name's atom
  kPDFPCReal = 4,
  kPDFPCProcedure = 5,  // the items are in the list
};

class PDFPCItemObj : public PDFObject {
 public:
  explicit PDFPCItemObj(ASInt32 k) : kind(k) {}
  PDFPCItemObj(ASInt32 k, const PDFPCItemList& l) : kind(k), list(l) {}
  ASInt32 kind;
  PDFPCItemList list;  // a procedure's items; an empty list of its own for other kinds
  union {
    ASInt32 integer;  // kinds 1 and 3
    ASUns16 boolean;  // kind 2
    float real;       // kind 4
  } value{};
};

class PDFPCItem : public PDFSmartObj {
 public:
  PDFPCItem() = default;
  // Kinds 1, 2 (stored as 16 bits) and 3; any other kind throws PDFError 0x40000003.
  PDFPCItem(ASInt32 value, ASInt32 kind);
  explicit PDFPCItem(float value);
  explicit PDFPCItem(const PDFPCItemList& items);
  // 0, 0 and empty for an empty handle.
  ASInt32 GetKind() const;
  ASInt32 GetInt() const;
  ASUns16 GetBool() const;
  float GetReal() const;
  PDFPCItemList GetList() const;

 private:
  PDFPCItemObj* Body() const { return PDFBodyOf<PDFPCItemObj>(body_); }
};

using GrafonPCProgram = GrafonCalcProcedure;

// Procedures nested deeper than this are refused.
constexpr ASInt32 kPDFPCMaxNesting = 64;
// What a program that cannot be read raises (as PDFError).
constexpr ASErrorCode kPDFErrBadProgram = 0x2007003C;

// Reads one level: the items up to the "}" that closes it (nested procedures read recursively).
// The end of the data, a string, or nesting deeper than 64 throws PDFError 0x2007003C; token
// errors (0x4000000C for numbers beyond 32-bit range) come as PDFError with their code.
PDFPCItemList ReadPCProgram(const ASIOStm& stream, ASInt32 depth = 0);
// A whole program text: "{", its items, the matching "}" and then only spaces, tabs, CR and LF;
// anything else throws PDFError 0x2007003C. Returns the procedure's own items.
PDFPCItemList ReadPCProgramText(const ASIOStm& stream);

// A new record tree with the items; freed with FreePCProgram. Throws PDFError 0x40000002 when
// memory is short (nothing is left allocated).
GrafonPCProgram* PCProgramFromItems(const PDFPCItemList& items);
// The operator number (0 to 39) of a name atom, 40 for any other atom.
ASInt32 PCOperatorNumber(ASAtom name);
inline constexpr void (&FreePCProgram)(GrafonCalcProcedure*) = CalculatorFreeProcedure;
// Appends the text of the program in braces and returns the counter of items written (a line
// break after every fifteenth over all levels); the outermost call passes 0. An element kind above
// 4 or an operator number outside 0 to 39 throws PDFError 0x40000001.
ASInt32 WritePCProgram(const GrafonPCProgram* program, PDFBuffer text, ASInt32 counter);
