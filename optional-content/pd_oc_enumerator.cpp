// The optional-content walker over the page resource walk.
#include "optional-content/pd_oc_enumerator.h"

#include "support/core/as_errors.h"

namespace {
ASUns32 PassSerial(ASInt32 newPass) { return newPass ? OCNextPassSerial() : OCCurrentPassSerial(); }
}  // namespace

// Annotations are walked (their OC entries count whether or not they print); printable-only off.
OCEnumerator::OCEnumerator(OCGEntryProc proc, void* data, ASInt32 pass)
    : ResourceEnumerator(1, 0, 0),
      ocgProc(proc),
      clientData(data),
      newPass(pass),
      passSerial(PassSerial(pass)) {}

OCEnumerator::OCEnumerator(OCEntryProc proc, void* data, ASInt32 pass)
    : ResourceEnumerator(1, 0, 0),
      entryProc(proc),
      clientData(data),
      newPass(pass),
      passSerial(PassSerial(pass)) {}

OCEnumerator::~OCEnumerator() = default;

// The image's own entry only: its colour space, alternates and soft mask carry no optional content
// of the page's.
void OCEnumerator::OnImage(CosObj image) {
  if (xobjects && !stop) ReportOC(image);
}

// The form's insides first, then its own entry; a form met again is reported once.
void OCEnumerator::OnForm(CosObj form) {
  const bool first = !WasVisited(form);
  ResourceEnumerator::OnForm(form);
  if (first && WasVisited(form) && !stop) ReportOC(form);
}

void OCEnumerator::OnAnnot(CosObj annot) {
  const bool first = !WasVisited(annot);
  ResourceEnumerator::OnAnnot(annot);
  if (first && !stop && CosObjGetType(annot) == CosDict) ReportOC(annot);
}

void OCEnumerator::OnProperties(CosObj key, CosObj properties, CosObj container) {
  if (stop || CosObjGetType(key) != CosName) return;
  if (!ReportEntry(container, CosNameValue(key), properties)) stop = 1;
}

ASBool OCEnumerator::ReportOC(CosObj dict) {
  if (!CosObjIsDictOrStream(dict)) return 1;
  const ASAtom key = ASAtomFromString("OC");
  const CosObj entry = CosDictGet(dict, key);
  if (CosObjIsNull(entry)) return 1;
  if (ReportEntry(dict, key, entry)) return 1;
  stop = 1;
  return 0;
}

ASBool OCEnumerator::ReportEntry(CosObj container, ASAtom key, CosObj entry) {
  _t_PDOCMD* record = OCMDRecordFromCosObj(entry, 1);
  if (!record) return 1;
  if (entryProc) {
    // The walks over a whole document leave out, at their end, the records they reached.
    record->passMark = passSerial;
    return entryProc(record, container, key, entry, clientData);
  }
  if (!ocgProc) return 1;
  _t_PDOCG** list = record->GetAllOCGs();
  if (!list) return 1;
  ASBool goOn = 1;
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; list[i] && goOn; ++i) {
      if (list[i]->passMark == passSerial) continue;
      list[i]->passMark = passSerial;
      goOn = ocgProc(list[i], clientData);
    }
  });
  ASFree(list);
  if (code) ASRaise(code);
  return goOn;
}

ASBool PDDocHasOC(PDDoc doc) {
  OCProperties* properties = PDDocGetOCProperties(doc);
  return properties && properties->HasOCGs();
}
