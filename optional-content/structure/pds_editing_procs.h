// What the structure layer asks of the editing layer above it: the type and property dictionary
// of marked-content containers and begin-container markers, the marked-content record an
// element carries, the page's editable content and a walk of its elements, forms' XObjects and
// matrices, and the points an element stands at. The editing layer fills the table when the
// library starts; while a slot is empty, queries about containers raise 0x40000001 and content
// walks find nothing.
#pragma once

#include <set>

#include "cos/cos.h"
#include "support/core/as_fixed.h"

struct _t_PDEObject;
struct _t_PDEContent;
struct _t_PDPage;
class PEMCInfoRec;

// Editable-object type codes the structure layer tells apart.
enum : ASInt16 {
  kPDSEditText = 1,
  kPDSEditPath = 2,
  kPDSEditImage = 3,
  kPDSEditForm = 4,
  kPDSEditPS = 5,
  kPDSEditXObject = 6,
  kPDSEditContainer = 12,
  kPDSEditShading = 16,
  kPDSEditGroup = 17,
  kPDSEditBeginContainer = 19,
};

using PDSPointProc = void (*)(ASFixed x, ASFixed y, void* data);

struct PDSEditingProcs {
  ASInt16 (*objectGetType)(_t_PDEObject* object);
  // Containers (12) and begin-container markers (19) only.
  ASBool (*markGetDict)(_t_PDEObject* mark, CosObj* dict, ASBool* isInline);
  void (*markSetDict)(_t_PDEObject* mark, CosDoc doc, CosObj dict, ASBool isInline);
  void (*elementSetMCInfo)(_t_PDEObject* element, PEMCInfoRec* info);
  // A content's chain of marked-content records (borrowed); the setter holds one reference.
  PEMCInfoRec* (*contentGetMCInfo)(_t_PDEContent* content);
  void (*contentSetMCInfo)(_t_PDEContent* content, PEMCInfoRec* info);
  // The page's editable content with one more use for the client; null when none.
  _t_PDEContent* (*pageAcquireContent)(_t_PDPage* page, void* client);
  void (*pageReleaseContent)(_t_PDPage* page, void* client);
  // Writes the client's content back into the page.
  void (*pageStoreContent)(_t_PDPage* page, void* client);
  ASInt32 (*contentNumElems)(_t_PDEContent* content);
  _t_PDEObject* (*contentGetElem)(_t_PDEContent* content, ASInt32 index);
  // The content of a container, group or form (borrowed), else null.
  _t_PDEContent* (*elementGetContent)(_t_PDEObject* element);
  CosObj (*formGetXObject)(_t_PDEObject* form);
  // Text: one point per run; other drawn elements: their bounding box's centre.
  void (*elementPoints)(_t_PDEObject* element, PDSPointProc proc, void* data);
  // From the form's own space to the space of the content that draws it.
  void (*formGetMatrix)(_t_PDEObject* form, ASFixedMatrix* matrix);
};
// Process-wide; the table must outlive its use. Null empties it.
void PDSSetEditingProcs(const PDSEditingProcs* procs);
// The table in force; slots may be null.
const PDSEditingProcs& PDSEditing();

// The forms a walk is inside, by their streams. A form's content is read anew for each form
// element, so a form that draws itself is stopped here, not by a set of contents seen.
class PDSFormPath {
 public:
  // False when the stream is already being walked.
  bool Enter(CosObj stream);
  void Leave(CosObj stream);

 private:
  std::set<ASUns32> open_;
};
// The stream a form element draws; null while the table gives none.
CosObj PDSFormStream(_t_PDEObject* form);
// A form element's content (borrowed) for a walk; null where it cannot be read, which holds
// nothing a walk could find.
_t_PDEContent* PDSFormContent(_t_PDEObject* form);
