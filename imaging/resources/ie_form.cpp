// The form XObject resource.
#include "imaging/resources/ie_form.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <utility>

#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ie_res_cache_private.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_ps_resource.h"

struct IEIdleForms {
  struct Entry {
    Form* form;
    size_t bytes;
  };
  std::deque<Entry> forms;  // least recently drawn first
  size_t bytes = 0;
};

namespace {

IEIdleForms* IdleForms(bool make) {
  ImagingThreadState* state = make ? IPThreadState() : ie_res_cache::StateIfAny();
  if (!state) return nullptr;
  if (!state->idleForms && make) state->idleForms = new IEIdleForms;
  return state->idleForms;
}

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

namespace {
size_t gIdleFormBudget = kIEIdleFormBytes;
}  // namespace

size_t IEFormSetIdleBudget(size_t bytes) { return std::exchange(gIdleFormBudget, bytes); }

void IEFormBusy(Form& form) {
  if (!form.idle) return;
  form.idle = false;
  IEIdleForms* idle = IdleForms(false);
  if (!idle) return;
  // Drawn again: most often one of the last drawn.
  for (auto it = idle->forms.rbegin(); it != idle->forms.rend(); ++it) {
    if (it->form != &form) continue;
    idle->bytes -= it->bytes;
    idle->forms.erase(std::next(it).base());
    return;
  }
}

void IEFormIdle(Form& form) {
  // Content another machine still runs, or not yet parsed whole, stays as it is; so does content
  // that learns as it is drawn: the records of the XObjects it names keep what its first drawing
  // resolved and measured of them, and those of its text objects what it measured of the text,
  // which a new parse would learn again where it is drawn then, and its inline images keep the
  // images made of them. BeginForm took the form off the list.
  IPParser* parser = form.parser.get();
  if (!parser || form.parser.shares() != 1 || parser->State() != kIPStateFinished ||
      parser->NameObjectCount() != 0 || parser->HasText() || parser->GetInlineImage(0))
    return;
  IEIdleForms& idle = *IdleForms(true);
  // What letting the form go gives back: its compiled content, its parser and itself.
  const size_t bytes = parser->CompiledBytes() + sizeof(IPParser) + sizeof(Form);
  idle.forms.push_back({&form, bytes});
  idle.bytes += bytes;
  form.idle = true;
  while (idle.bytes > gIdleFormBudget && idle.forms.size() > 1) {
    const IEIdleForms::Entry oldest = idle.forms.front();
    idle.forms.pop_front();
    idle.bytes -= oldest.bytes;
    Form& gone = *oldest.form;
    gone.idle = false;
    if (!gone.parser || gone.parser.shares() != 1) continue;
    // A form that only the cache holds goes whole, to be built anew should it be drawn again;
    // one another holder keeps, or that a reference XObject turned to a page, keeps its record.
    if (gone.refCount == 1 && !gone.boundContainer && !gone.referencedPage && !gone.ownParser &&
        gone.refFailedMode == 0)
      IEResCacheRemove(gone.key);
    else
      gone.parser->Release();
  }
}

void IEFormIdleEnd() {
  ImagingThreadState* state = ie_res_cache::StateIfAny();
  if (!state || !state->idleForms) return;
  for (const IEIdleForms::Entry& entry : state->idleForms->forms) entry.form->idle = false;
  delete state->idleForms;
  state->idleForms = nullptr;
}

Form::~Form() { IEFormBusy(*this); }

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
