// The editing operations the document model's form merge runs through its table: contents read
// from forms, elements moved and clipped, and the result written back as a form.
#include "document/pd_utils.h"
#include "editing/pde_clip.h"
#include "editing/pde_contents.h"
#include "editing/pde_path.h"
#include "editing/text/pde_text.h"
#include "editing/writer/pde_content_writer.h"

namespace {

// Fills the table of editing operations with thin adapters over the layer's own calls, so that its
// user needs no direct link to them. Contents, elements, clips and paths all pass as PDEObject,
// and MPContent and MPObject cast at the boundary. PDEMergeProcs hands out the one constant table.
PDEContent MPContent(PDEObject object) { return reinterpret_cast<PDEContent>(object); }
PDEObject MPObject(PDEContent content) { return reinterpret_cast<PDEObject>(content); }

// A run is read where it is drawn (its matrix with the offsets) and set back without offsets, so
// the merge's matrix moves every run as a whole.
ASInt32 MPTextGetNumRuns(PDEObject text) { return PDETextGetNumRuns(text); }
void MPTextRunGetMatrix(PDEObject text, ASInt32 run, ASFixedMatrix* matrix) {
  PDETextGetMatrix(text, kPDETextRun, run, matrix);
}
void MPTextRunSetMatrix(PDEObject text, ASInt32 run, const ASFixedMatrix* matrix) {
  PDETextRunSetMatrix(text, run, matrix);
}

// Initialised by position, so the entries must stay in the order in which PDEditingProcs declares
// its members; two entries of the same signature could be swapped without a compile error.
const PDEditingProcs kMergeProcs = {
    [] { return MPObject(PDEContentCreate()); },
    [](CosObj form, CosObj resources) {
      return MPObject(PDEContentCreateFromCosObj(&form, &resources));
    },
    [](PDEObject content) { return PDEContentGetNumElems(MPContent(content)); },
    [](PDEObject content, ASInt32 index) { return PDEContentGetElem(MPContent(content), index); },
    [](PDEObject content, ASInt32 after, PDEObject elem) {
      PDEContentAddElem(MPContent(content), after, elem);
    },
    [](PDEObject content, ASUns32 flags, CosDoc doc, CosObj* stream, CosObj* resources) {
      // The form flag is added to whatever the caller passes, so the result is written as a form
      // in each case.
      PDEContentToCosObj(MPContent(content), flags | kPDEWriteAsForm, nullptr, 0, doc, nullptr,
                         stream, resources);
    },
    [](PDEObject object) { PDERelease(object); },
    [](PDEObject object) { return PDEObjectGetType(object); },
    [](PDEObject elem, ASFixedMatrix* matrix) { PDEElementGetMatrix(elem, matrix); },
    [](PDEObject elem, const ASFixedMatrix* matrix) { PDEElementSetMatrix(elem, matrix); },
    MPTextGetNumRuns,
    MPTextRunGetMatrix,
    MPTextRunSetMatrix,
    [](PDEObject elem) { return PDEElementGetClip(elem); },
    [](PDEObject elem, PDEObject clip) {
      // Takes over the caller's reference to the clip: it is released after the clip is set and
      // also on a raise, so the caller must not release it again.
      try {
        PDEElementSetClip(elem, clip);
      } catch (...) {
        PDERelease(clip);
        throw;
      }
      PDERelease(clip);
    },
    [](PDEObject clip) { return PDEClipCopy(clip, 0); },
    [] { return PDEClipCreate(); },
    [](PDEObject clip) { return PDEClipGetNumElems(clip); },
    [](PDEObject clip, ASInt32 index) { return PDEClipGetElem(clip, index); },
    [](PDEObject clip, ASInt32 after, PDEObject elem) { PDEClipAddElem(clip, after, elem); },
    [](const ASFixedRect* rect) {
      PDEObject path = PDEPathCreate();
      try {
        // The segment takes an origin and a size, not two corners: left 10 and right 110 become x
        // 10 and width 100.
        PDEPathAddSegment(path, kPDERect, rect->left, rect->bottom, rect->right - rect->left,
                          rect->top - rect->bottom, 0, 0);
        PDEPathSetPaintOp(path, kPDEFill);
      } catch (...) {
        // The new path has no other owner yet, so it is released here before the raise goes on.
        PDERelease(path);
        throw;
      }
      return path;
    },
    [](PDEObject container) {
      // The container is cast back to its own handle type, and the content found is returned as a
      // PDEObject.
      return MPObject(PDEContainerGetContent(reinterpret_cast<PDEContainer>(container)));
    },
    [](PDEObject group) { return MPObject(PDEGroupGetContent(group)); },
};

}  // namespace

// The table is static: callers keep the pointer as long as they like and do not free it.
const PDEditingProcs* PDEMergeProcs() { return &kMergeProcs; }
