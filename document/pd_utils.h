// Small shared services of the document model: the copy-on-write text value, colour values and
// their conversions, page matrices, merging form XObjects through the editing layer, the
// output-intent profile, string helpers and a few table defaults.
#pragma once

#include "document/pd_page.h"
#include "editing/pde_types.h"  // editable objects and their type codes, as the merge treats them
#include "support/text/as_text.h"

// ---- Copy-on-write text ----
class ASTextObj : public LarkStdBase {
 public:
  class SharedText : public ASAlloc {
   public:
    ~SharedText() override;
    ASText text = nullptr;
    ASInt32 holders = 0;
    ASUns16 ownsText = 0;
  };

  ASTextObj();
  ASTextObj(const ASTextObj& other);
  ASTextObj& operator=(const ASTextObj& other);
  ~ASTextObj() override;

  // Borrowed, for reading only: the text shared with the copies.
  const ASTextRec* GetText() const;
  // Borrowed: this value's own text, copied first when it is shared.
  ASText GetMutableText();
  // A new PDF text string (ASFree) and its length.
  char* GetPDFTextCopy(ASInt32* length) const;
  // Holds the text itself, uncopied, in a body of its own; with ownsText the text goes with the
  // last holder, else it stays the caller's. Copies made before keep the old text.
  void Attach(ASText text, ASUns16 ownsText);
  // The bytes, read in the script's host encoding, become this value's text.
  void SetScriptText(const char* bytes, ASScript script);
  ASInt32 Holders() const { return shared_ ? shared_->holders : 0; }

 private:
  void Drop();
  SharedText* shared_ = nullptr;
};

// ---- Colour values ----
enum : ASInt16 { kPDColorSpaceGray = 0, kPDColorSpaceRGB = 1, kPDColorSpaceCMYK = 2 };

struct PDColorValueRec {
  ASInt16 space;
  ASFixed value[4];
};
using PDColorValue = PDColorValueRec*;

// Gray: level × 255; RGB 0x00RRGGBB; CMYK 0xCCMMYYKK; -1 for another space.
ASInt32 PDColorValueToPacked(const PDColorValueRec* color);
void PDColorValueFromPacked(ASUns32 packed, PDColorValueRec* color, ASInt16 space);
ASBool PDColorValueConvert(PDColorValueRec* color, ASInt16 space);
// Raises 0x40000003 for values of different spaces.
ASBool PDColorValueEqual(const PDColorValueRec* a, const PDColorValueRec* b, ASFixed tolerance);

// ---- Page matrices ----
void PDPageBoxMatrix(const ASFixedRect* box, PDPage page, ASFixedMatrix* matrix);
void PDPageGetDefaultMatrix(PDPage page, ASFixedMatrix* matrix);
void PDPageGetUseBoxMatrix(PDPage page, ASInt32 use, ASFixedMatrix* matrix);
void PDPageGetFlippedMatrix(PDPage page, ASFixedMatrix* matrix);
void PDPageGetFlippedUseBoxMatrix(PDPage page, ASInt32 use, ASFixedMatrix* matrix);

// ---- Merging form XObjects ----
// A form XObject stream and where it is placed.
struct PDPlacedForm {
  CosObj form;
  ASFixedMatrix placement;
};

// What the merge asks of the editing layer, filled when that layer starts. Until then a merge
// of a non-empty list raises 0x40000001.
struct PDEditingProcs {
  PDEObject (*contentCreate)();
  PDEObject (*contentFromForm)(CosObj form, CosObj resources);
  ASInt32 (*contentGetNumElems)(PDEObject content);
  PDEObject (*contentGetElem)(PDEObject content, ASInt32 index);
  void (*contentAddElem)(PDEObject content, ASInt32 after, PDEObject elem);
  // Writes the content as a form XObject stream and its resources dictionary.
  void (*contentToCosObj)(PDEObject content, ASUns32 flags, CosDoc doc, CosObj* stream,
                          CosObj* resources);
  void (*release)(PDEObject object);
  ASInt16 (*objectGetType)(PDEObject object);
  void (*elementGetMatrix)(PDEObject elem, ASFixedMatrix* matrix);
  void (*elementSetMatrix)(PDEObject elem, const ASFixedMatrix* matrix);
  ASInt32 (*textGetNumRuns)(PDEObject text);
  void (*textRunGetMatrix)(PDEObject text, ASInt32 run, ASFixedMatrix* matrix);
  void (*textRunSetMatrix)(PDEObject text, ASInt32 run, const ASFixedMatrix* matrix);
  // Borrowed, or null when the element has none.
  PDEObject (*elementGetClip)(PDEObject elem);
  // Takes the clip over.
  void (*elementSetClip)(PDEObject elem, PDEObject clip);
  PDEObject (*clipCopy)(PDEObject clip);
  PDEObject (*clipCreate)();
  ASInt32 (*clipGetNumElems)(PDEObject clip);
  PDEObject (*clipGetElem)(PDEObject clip, ASInt32 index);
  void (*clipAddElem)(PDEObject clip, ASInt32 after, PDEObject elem);
  // A new path of the rectangle's four corners.
  PDEObject (*pathFromRect)(const ASFixedRect* rect);
  PDEObject (*containerGetContent)(PDEObject container);
  PDEObject (*groupGetContent)(PDEObject group);
};
// Process-wide; null restores the unfilled table.
void PDSetEditingProcs(const PDEditingProcs* procs);

// A new form XObject holding the forms' elements, each clipped to its placed BBox; null for an
// empty list.
CosObj PDMergeFormXObjects(CosDoc doc, const ASFixedRect* bbox, const PDPlacedForm* forms,
                           ASInt32 count);

// ---- Output intents ----
// The first GTS_PDFX or GTS_PDFA output intent of the catalog: true when it has the key.
ASBool PDDocHasOutputIntentKey(PDDoc doc, ASAtom key, CosObj* value);
class CHuekoProfile;
// That intent's profile: its DestOutputProfile, else the colour engine's profile named for its
// OutputConditionIdentifier; empty without the colour engine or a match.
CHuekoProfile PDDocGetOutputIntentProfile(PDDoc doc);
// The colour engine's profile description for a known output condition identifier (the bytes
// compared exactly), or null.
const char* PDOutputConditionProfileName(const char* identifier, size_t length);

// ---- Strings ----
// The full length of the string under the key (0 when none); copies at most size - 1 bytes and
// a zero. A size of 0 copies nothing and answers 0.
ASInt32 PDDictGetStringKey(CosObj dict, const char* key, char* buffer, ASInt32 size);
ASBool CosStringLess(CosObj a, CosObj b);
// Bytes of a zero-terminated string of 32-bit units, terminator not counted.
ASInt32 ASUTF32ByteLength(const ASUns32* text);

// ---- Small entries ----
// The page of a page dictionary, acquired; null on any error.
PDPage PDPageAcquireFromCosObj(CosObj pageDict);
[[noreturn]] void PDUnsupported();
ASBool ASProcReturnTrue();
// Frees the thread's cached JBIG2 global data; clearSize also drops the size its owner set.
void PDClearJBIG2GlobalsCache(ASBool clearSize = 0);
