// Walking the content of a page, a form XObject or a Type 3 glyph procedure element by element,
// and the resources such content uses. The content machine plays the content without drawing and
// reports each element to one callback, which hands it on to the client's monitor record.
// Client records keep their field order with native pointers; sizes and offsets are sizeof and
// offsetof, never fixed numbers.
#pragma once

#include <cstddef>

#include "cos/cos.h"
#include "document/pd_page.h"
#include "fonts/model/pd_font.h"
#include "imaging/content/ip_smart_pointer.h"
#include "imaging/ip_machine.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_fixed.h"

class IEGStateRec;

constexpr ASErrorCode kPDErrFontNotInResources = 0x2007001A;

// Kinds of elements and of resource objects.
enum : ASInt32 {
  kPDElementNone = -1,
  kPDElementText = 0,
  kPDElementPath = 1,
  kPDElementXObject = 2,
  kPDElementInlineImage = 3,
  kPDElementSave = 4,
  kPDElementRestore = 5,
  kPDElementGlyphWidth = 6,
  kPDElementGlyphBounds = 7,
  kPDElementBDC = 9,
  kPDElementDP = 10,
  kPDElementBMC = 11,
  kPDElementMP = 12,
  kPDElementEMC = 13,
  kPDObjectFont = 15,
  kPDObjectXObject = 16,
  kPDObjectProcSet = 17,
  kPDObjectColorSpace = 18,
  kPDObjectGlyphProc = 19,
};

// Marked-content codes handed to the monitor.
enum : ASInt32 {
  kPDMarkedBegin = 0,
  kPDMarkedBeginProps = 1,
  kPDMarkedEnd = 2,
  kPDMarkedPoint = 3
};

// A resource object: a font (its font record set), an XObject (the stream and the dictionary it
// was found in), a glyph procedure (its stream and the font dictionary). Kind first, as in
// elements, so an accessor can refuse the other sort.
struct PDContentObjectRec {
  ASInt32 kind;
  PDDoc doc;
  CosObj object;
  CosObj owner;
  PDFont font;  // fonts only
};
using PDContentObject = PDContentObjectRec*;

// An element as the callbacks see it; it lives on the dispatcher's stack and is valid only during
// the client callback.
struct PDContentElementRec {
  ASInt32 kind;
  ASInt32 key;
  IPMachine* machine;
  SmartPointer<IEGStateRec> gstate;  // a copy of the state at the element
  // Text: the show record in the record area; path: the compiled path record's offset in the
  // record area (as a number); inline image: the parser's InlineImage, or null.
  void* data;
  ASUns32 offset;                 // text and paths: the record's offset in the record area
  PDContentObjectRec fontObject;  // the current font, lent by the text accessors
};
using PDContentElement = PDContentElementRec*;

// ---- Client monitor of content elements ----
using PDCMElementProc = ASInt16 (*)(PDContentElement element, void* clientData);
using PDCMXObjectProc = ASInt16 (*)(const char* name, const ASFixedRect* bounds, void* clientData);
using PDCMClientProc = ASInt16 (*)(void* clientData);
using PDCMGlyphWidthProc = ASInt16 (*)(ASFixed wx, ASFixed wy, void* clientData);
using PDCMGlyphBoundsProc = ASInt16 (*)(const ASFixed* values, void* clientData);
using PDCMXObjectMatrixProc = ASInt16 (*)(const ASFixedMatrix* ctm, void* clientData);
using PDCMMarkedContentProc = ASInt16 (*)(ASInt32 code, ASAtom tag, CosObj properties,
                                          void* clientData);
using PDCMXObjectAtomProc = ASInt16 (*)(ASAtom name, CosObj xobject, const ASFixedRect* bounds,
                                        const IPXObjectRecord* record, IPMachine* machine,
                                        void* clientData);

// Any callback may be null. The size word says how much of the record the client filled: a
// callback that starts at or past it reads as null.
struct PDContentMonitorRec {
  ASUns32 size;
  PDCMElementProc text;
  PDCMElementProc path;
  PDCMElementProc inlineImage;
  PDCMXObjectProc xobject;
  PDCMClientProc save;
  PDCMClientProc restore;
  PDCMGlyphWidthProc glyphWidth;
  PDCMGlyphBoundsProc glyphBounds;
  PDCMXObjectMatrixProc xobjectMatrix;
  PDCMMarkedContentProc markedContent;
  void* unused;
  PDCMXObjectAtomProc xobjectByAtom;
};
using PDContentMonitor = const PDContentMonitorRec*;

// ---- Client monitor of resources ----
using PDRMObjectProc = ASInt16 (*)(PDContentObject object, const char* name, void* clientData);
using PDRMNameProc = ASInt16 (*)(const char* name, void* clientData);
struct PDResourceMonitorRec {
  ASUns32 size;
  PDRMObjectProc font;
  PDRMObjectProc xobject;
  PDRMNameProc procSet;
  PDRMNameProc colorSpace;
};
using PDResourceMonitor = const PDResourceMonitorRec*;

// The parameter record of the extended form and glyph walks.
struct PDContentEnumParams {
  ASUns32 size;
  PDOCContext ocContext;    // null: one of the document
  PDOCContext usedContext;  // receives the context the walk used
  PDContentMonitor monitor;
  void* clientData;
};

using PDGlyphProcEnumProc = ASInt16 (*)(PDContentObject glyphProc, const char* glyphName,
                                        void* clientData);

// What the machine's element callback carries.
struct PDContentMonitorHolder {
  const PDContentMonitorRec* monitor;  // a full record
  void* clientData;
};

// A monitor of any size as a full record (missing callbacks null).
PDContentMonitorRec PDContentMonitorPad(PDContentMonitor monitor);

// Hands one element the machine reports to the monitor: key is the machine's element key,
// elementData the value it reports with it, operands the d0/d1 values (16.16) or null. 0 stops.
ASInt16 PDContentElementDispatch(IPMachine* machine, ASInt32 key, ASUns32 elementData,
                                 const ASFixed* operands, PDContentMonitorHolder* holder);
// The machine's element callback over PDContentElementDispatch; data is a holder.
ASInt32 PDContentEnumMachineProc(IPMachine* machine, ASInt32 key, void* data);

// ---- Walks; each answers 0 when a callback stopped it, else 1 (the page walks answer 32 bits,
// as the permission-checked table entries hand back a refusal in their place) ----
ASInt32 PDPageEnumContentElements(PDPage page, PDContentMonitor monitor, void* clientData);
ASInt32 PDPageEnumContentElementsEx(PDPage page, PDContentMonitor monitor, void* clientData,
                                   PDOCContext ocContext);
ASInt32 PDPageEnumContentResources(PDPage page, PDResourceMonitor monitor, void* clientData);
ASBool PDFormEnumContentElements(PDContentObject form, PDContentMonitor monitor, void* clientData);
ASBool PDFormEnumContentElementsEx(PDContentObject form, PDContentEnumParams* params);
// A form whose Resources is not a dictionary answers that object's type code.
ASInt32 PDFormEnumResources(PDContentObject form, PDResourceMonitor monitor, void* clientData);
ASBool PDGlyphProcEnumContentElements(PDContentObject glyphProc, PDContentMonitor monitor,
                                      void* clientData);
ASBool PDGlyphProcEnumContentElementsEx(PDContentObject glyphProc, PDContentEnumParams* params);
// Calls proc once per CharProcs entry of a Type 3 font with a glyph procedure object.
ASBool PDType3FontEnumGlyphProcs(PDContentObject font, PDGlyphProcEnumProc proc, void* clientData);
// Kind other than glyph procedure raises 0x40000001.
CosObj PDGlyphProcGetCosObj(PDContentObject glyphProc);

// The resources a form or glyph procedure runs with: its own, else its owner's, else the nearest
// along the owner's Parent chain; null when none.
CosObj PDContentFindResources(CosObj content, CosObj owner);

// Entries of the "PDModel" and "CoreTool" tables, or null. The page walks at "PDModel" 163 and
// 164 sit behind the document's export permission (frame/tables/tables_perm.cpp).
ASFuncTableProc PDContentEnumPDModelEntry(ASUns32 selector);
ASFuncTableProc PDContentEnumCoreToolEntry(ASUns32 selector);
