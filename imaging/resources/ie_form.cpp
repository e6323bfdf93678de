// The form XObject resource.
#include "imaging/resources/ie_form.h"

#include <algorithm>
#include <cmath>

#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_ps_resource.h"

namespace {

// An array of exactly count finite numbers.
void ReadNumbers(CosObj array, ASInt32 count, float* out) {
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) != count)
    ASRaise(kIEErrOperandType);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj v = CosArrayGet(array, i);
    const CosType t = CosObjGetType(v);
    if (t != CosInteger && t != CosReal) ASRaise(kIEErrOperandType);
    out[i] = CosFloatValue(v);
    if (!std::isfinite(out[i])) ASRaise(kIEErrNumberRange);
  }
}

}  // namespace

Form::Form(const CacheKey& key, const float* formMatrix, const float* formBBox, bool group,
           const Resource<OPI>& formOPI, const SmartPointer<IPParser>& formParser,
           const CTesselContainerRef& grafonOPI)
    : CachedRes(key),
      transparencyGroup(group ? 1 : 0),
      opi(formOPI),
      parser(formParser),
      opiObject(grafonOPI) {
  std::copy(formMatrix, formMatrix + 6, matrix);
  std::copy(formBBox, formBBox + 4, bbox);
}

void FormBuild(const CacheKey& key, Resource<Form>& out) {
  const CosObj obj = key.obj;
  if (CosObjGetType(obj) != CosStream) ASRaise(kIEErrOperandType);
  const CosObj dict = CosStreamDict(obj);
  IECheckFormType(dict);

  float box[4];
  ReadNumbers(CosDictGetByString(dict, "BBox"), 4, box);
  const float bbox[4] = {std::min(box[0], box[2]), std::min(box[1], box[3]),
                         std::max(box[0], box[2]), std::max(box[1], box[3])};
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  const CosObj matrixObj = CosDictGetByString(dict, "Matrix");
  if (!CosObjIsNull(matrixObj)) {
    ReadNumbers(matrixObj, 6, matrix);
    const double det =
        static_cast<double>(matrix[0]) * matrix[3] - static_cast<double>(matrix[1]) * matrix[2];
    if (det == 0.0 || !std::isfinite(det)) ASRaise(kIEErrNumberRange);
  }

  Resource<OPI> opi;
  CTesselContainerRef grafonOPI;
  const CosObj opiDict = CosDictGetByString(dict, "OPI");
  if (!CosObjIsNull(opiDict)) {
    GrafonOPIFromDict(grafonOPI, opiDict);
    opi = Resource<OPI>(opiDict);
  }

  const CosObj group = CosDictGetByString(dict, "Group");
  const bool transparency =
      CosObjGetType(group) == CosDict && CosObjGetType(CosDictGetByString(group, "S")) == CosName &&
      CosNameValue(CosDictGetByString(group, "S")) == ASAtomFromString("Transparency");

  const CosDoc doc = CosObjGetDoc(obj);
  // A document opened at object level only has no document resources.
  PDDoc pdDoc = nullptr;
  if (ASCatchToCode([&] { pdDoc = PDDocFromCosDoc(doc); }) != 0) pdDoc = nullptr;
  auto* resources = pdDoc ? static_cast<DocResourcesRec*>(pdDoc->resources) : nullptr;
  const SmartPointer<IPParser> parser(new IPParser(doc, resources, obj));
  IEHandOut(new Form(key, matrix, bbox, transparency, opi, parser, grafonOPI), out);
}

CachedRes* ResourceKind<Form>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  Resource<Form> built;
  FormBuild(key, built);
  return IETakeBuilt(built);
}
