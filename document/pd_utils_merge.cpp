// Merging placed form XObjects into one form through the editing layer: each form's elements are
// moved by its placement and clipped to its placed BBox.
#include <unordered_set>

#include "cos/cos_typed_values.h"
#include "document/pd_utils.h"

namespace {

// Builds one form stream from several placed forms, working through a client-supplied table of
// editing calls. For each non-null form, the merge computes a combined matrix and a placed box,
// then a walker moves each top-level element and clips it to that box before it joins the merged
// content. Moving comes before clipping because the box path is already in merged coordinates and
// must not be moved again. The table is shared by this whole unit and has to be installed before a
// merge.
PDEditingProcs gEditing{};

const PDEditingProcs& Editing() {
  // A set contentCreate stands for an installed table; no other entry is checked.
  if (!gEditing.contentCreate) ASRaise(kASErrGeneral);
  return gEditing;
}

// Releases an editing-layer object when the scope ends.
class Held {
 public:
  explicit Held(PDEObject object) : object_(object) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    // Destructors are noexcept, so a raise leaving this one would end the program; the error code
    // is dropped instead.
    if (object_) ASCatchToCode([&] { Editing().release(object_); });
  }
  PDEObject Get() const { return object_; }

 private:
  PDEObject object_;
};

// Replaces target with m × target, so target's own mapping applies first. With a target that
// scales by 2 and an m that shifts x by 10, x = 5 becomes 20; the reverse order would give 30.
void Premultiply(const ASFixedMatrix& m, ASFixedMatrix* target) {
  ASFixedMatrix result;
  ASFixedMatrixConcat(&result, &m, target);
  *target = result;
}

bool TakesMatrix(ASInt16 type) {
  return type == kPDEPath || type == kPDEImage || type == kPDEForm || type == kPDEXObject ||
         type == kPDEShading;
}

// Returns null for a type that is neither container nor group, which makes both walkers pass over
// such an element.
PDEObject InnerContent(PDEObject elem, ASInt16 type) {
  const PDEditingProcs& e = Editing();
  if (type == kPDEContainer) return e.containerGetContent(elem);
  if (type == kPDEGroup) return e.groupGetContent(elem);
  return nullptr;
}

class Merger {
 public:
  explicit Merger(const ASFixedMatrix& m) : m_(m) {}

  void Transform(PDEObject elem) {
    const PDEditingProcs& e = Editing();
    const ASInt16 type = e.objectGetType(elem);
    if (type == kPDEText) {
      const ASInt32 runs = e.textGetNumRuns(elem);
      // Text carries a matrix per run, so each run is moved separately.
      for (ASInt32 i = 0; i < runs; ++i) {
        ASFixedMatrix run;
        e.textRunGetMatrix(elem, i, &run);
        Premultiply(m_, &run);
        e.textRunSetMatrix(elem, i, &run);
      }
    } else if (TakesMatrix(type)) {
      ASFixedMatrix own;
      e.elementGetMatrix(elem, &own);
      Premultiply(m_, &own);
      e.elementSetMatrix(elem, &own);
    } else if (PDEObject inner = InnerContent(elem, type)) {
      const ASInt32 n = e.contentGetNumElems(inner);
      // Containers and groups get no matrix here; the move reaches their leaves by recursion.
      for (ASInt32 i = 0; i < n; ++i) Transform(e.contentGetElem(inner, i));
      return;
    }
    if (type == kPDEText || TakesMatrix(type)) TransformClip(e.elementGetClip(elem));
  }

  void AddClip(PDEObject elem, PDEObject path) {
    const PDEditingProcs& e = Editing();
    const ASInt16 type = e.objectGetType(elem);
    if (type == kPDEText || TakesMatrix(type)) {
      PDEObject old = e.elementGetClip(elem);
      // Elements may share a clip, so the path goes into a copy and the others keep theirs
      // unchanged.
      PDEObject clip = old ? e.clipCopy(old) : e.clipCreate();
      try {
        e.clipAddElem(clip, 0x7FFFFFFF, path);
      } catch (...) {
        ASCatchToCode([&] { e.release(clip); });
        throw;
      }
      e.elementSetClip(elem, clip);
    } else if (PDEObject inner = InnerContent(elem, type)) {
      const ASInt32 n = e.contentGetNumElems(inner);
      for (ASInt32 i = 0; i < n; ++i) AddClip(e.contentGetElem(inner, i), path);
    }
  }

 private:
  // A clip shared by several elements is moved once.
  void TransformClip(PDEObject clip) {
    if (!clip) return;
    const PDEditingProcs& e = Editing();
    const ASInt32 n = e.clipGetNumElems(clip);
    for (ASInt32 i = 0; i < n; ++i) {
      PDEObject member = e.clipGetElem(clip, i);
      if (visited_.insert(member).second) Transform(member);
    }
  }

  ASFixedMatrix m_;
  // Holds clip members rather than clips, so a member found in two clips also moves once.
  std::unordered_set<PDEObject> visited_;
};

}  // namespace

// Copies the table, so the caller's struct need not outlive the call; null clears it, and later
// merges raise.
void PDSetEditingProcs(const PDEditingProcs* procs) {
  gEditing = procs ? *procs : PDEditingProcs{};
}

CosObj PDMergeFormXObjects(CosDoc doc, const ASFixedRect* bbox, const PDPlacedForm* forms,
                           ASInt32 count) {
  if (count <= 0 || !forms) return CosNewNull();
  const PDEditingProcs& e = Editing();
  Held merged(e.contentCreate());
  const ASAtom resourcesKey = ASAtomFromString("Resources");
  for (ASInt32 f = 0; f < count; ++f) {
    CosObj form = forms[f].form;
    if (CosObjIsNull(form)) continue;
    CosObj dict = CosStreamDict(form);
    Held content(e.contentFromForm(form, CosDictGet(dict, resourcesKey)));
    ASFixedMatrix m = forms[f].placement;
    ASFixedMatrix own;
    if (CosDictGetMatrix(dict, ASAtomFromString("Matrix"), &own)) {
      // Placement × Matrix: the form's own matrix applies first.
      ASFixedMatrixConcat(&m, &forms[f].placement, &own);
    }
    ASFixedRect box{};
    CosDictGetRect(dict, ASAtomFromString("BBox"), &box);
    ASFixedRectNormalize(&box);
    ASFixedRect placed;
    // For example, a box of 0 0 100 50 under a scale of 2 and a shift of (10, 20) becomes 10 20
    // 210 120.
    ASFixedMatrixTransformRect(&placed, &m, &box);
    ASFixedRectNormalize(&placed);
    Held path(e.pathFromRect(&placed));
    // A fresh walker per form keeps one form's matrix and visited members from affecting the next.
    Merger merger(m);
    const ASInt32 n = e.contentGetNumElems(content.Get());
    for (ASInt32 i = 0; i < n; ++i) {
      PDEObject elem = e.contentGetElem(content.Get(), i);
      merger.Transform(elem);
      merger.AddClip(elem, path.Get());
      e.contentAddElem(merged.Get(), 0x7FFFFFFF, elem);
    }
  }
  CosObj stream = CosNewNull();
  CosObj resources = CosNewNull();
  e.contentToCosObj(merged.Get(), 0, doc, &stream, &resources);
  CosObj dict = CosStreamDict(stream);
  CosDictPutRect(doc, dict, ASAtomFromString("BBox"), bbox);
  ASFixedMatrix identity;
  // Placements are already applied to the elements, so any other matrix here would move them a
  // second time.
  ASFixedMatrixSetIdentity(&identity);
  CosObj matrix = CosNewArray(doc, 0, 6);
  const ASFixed values[6] = {identity.a, identity.b, identity.c, identity.d, identity.h, identity.v};
  for (ASInt32 i = 0; i < 6; ++i) CosArrayPut(matrix, i, CosNewFixed(doc, 0, values[i]));
  CosDictPut(dict, ASAtomFromString("Matrix"), matrix);
  if (!CosObjIsNull(resources)) CosDictPut(dict, resourcesKey, resources);
  return stream;
}
