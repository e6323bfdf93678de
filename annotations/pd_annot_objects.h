// Annotations as objects: an annotation is its dictionary, passed by value as a CosObj. The
// checks, the validity test and the entry readers that page drawing and printing use.
#pragma once

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/core/as_functable.h"

using PDAnnot = CosObj;

constexpr ASErrorCode kPDErrBadAnnotation = 0x20030009;

// Raises 0x20030009 unless the object is a dictionary; an error of the test itself becomes that
// code too, unless the thread asks for caught errors to be raised again.
void PDAnnotCheck(PDAnnot annot);
// A dictionary with Rect. Never raises for a bad object (only when the thread re-raises).
ASBool PDAnnotIsValid(CosObj obj);
// The dictionary when valid, else the null object.
CosObj PDAnnotGetCosObj(PDAnnot annot);
// The object itself; raises 0x20030009 unless valid.
PDAnnot PDAnnotFromCosObj(CosObj obj);
ASBool PDAnnotEqual(PDAnnot a, PDAnnot b);
// The Subtype atom, ASAtomNull when Subtype is not a name; the checked form raises for a
// non-dictionary.
ASAtom PDAnnotGetSubtypeAtom(PDAnnot annot);
ASAtom PDAnnotDictGetSubtypeAtom(CosObj dict);
// F as an integer, 0 when absent; a non-number F raises the object layer's number error.
ASInt32 PDAnnotGetFlags(PDAnnot annot);

// Subtype predicates: false for anything that is not a valid annotation.
ASBool PDAnnotIsWidget(PDAnnot annot);
ASBool PDAnnotIsScreen(PDAnnot annot);
ASBool PDAnnotIsTrapNetOrPrinterMark(PDAnnot annot);
// FreeText whose IT is the name FreeTextTypewriter.
ASBool PDAnnotIsTypewriter(PDAnnot annot);
ASBool PDAnnotIsTextWithoutAppearance(PDAnnot annot);
// The name page drawing asks for printer marks by.
inline ASBool PDAnnotIsPrinterMark(PDAnnot annot) { return PDAnnotIsTrapNetOrPrinterMark(annot); }

// The operation published at a selector of the "PDModel" / "CoreTool" table, or null.
ASFuncTableProc PDAnnotPDModelEntry(ASUns32 selector);
ASFuncTableProc PDAnnotCoreToolEntry(ASUns32 selector);
