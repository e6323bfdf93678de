// Destroying a group: every reference to its dictionary goes first (configurations, OC entries
// that name it directly, OCMDs and visibility expressions, the OCGs array), so that no object of
// the document is left pointing at a destroyed dictionary.
#include "optional-content/pd_oc_groups.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

struct FixupDictsEntry {
  CosObj container;
  ASAtom key;
};

struct FixupRecord : public LarkStdBase {
  _t_PDOCG* ocg;
  OCProperties* properties;
  OCSetOf<_t_PDOCMD*, OCMDPLess> doomed;
  OCListOf<FixupDictsEntry> dicts;
};

ASBool FixEntry(PDOCMD record, CosObj container, ASAtom key, CosObj entry, void* data) {
  auto* fixup = static_cast<FixupRecord*>(data);
  const CosObj dict = fixup->ocg->obj;
  if (OCRecordIsOCGDict(record)) {
    if (!CosObjEqual(record->obj, dict)) return 1;
    if (CosObjIsDictOrStream(container)) fixup->dicts.push_back({container, key});
    // The record of the group's own dictionary goes with it, whoever held it.
    fixup->doomed.insert(record);
    return 1;
  }
  if (!CosObjIsDictOrStream(entry)) return 1;
  const CosObj ocgs = CosDictGet(entry, Atom("OCGs"));
  if (CosObjIsDictOrStream(ocgs) && CosObjEqual(ocgs, dict))
    CosDictRemove(entry, Atom("OCGs"));
  else if (CosObjIsArray(ocgs))
    OCArrayRemoveAll(ocgs, dict);
  const CosObj ve = CosDictGet(entry, Atom("VE"));
  if (CosObjIsArray(ve)) OCArrayReplaceDeep(ve, dict, CosNewNull());
  return 1;
}

// Automatic-state rules name groups too: a rule left naming the destroyed dictionary would keep a
// reference to a freed object.
void ForgetInRules(_t_PDOCConfig* config, CosObj dict) {
  const CosObj rules = config->GetEntry(Atom("AS"));
  if (!CosObjIsArray(rules)) return;
  const ASInt32 length = CosArrayLength(rules);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj rule = CosArrayGet(rules, i);
    if (CosObjIsDictOrStream(rule)) OCArrayRemoveAll(OCDictGetArray(rule, Atom("OCGs")), dict);
  }
}

}  // namespace

void OCProperties::DestroyOCG(_t_PDOCG* ocg) {
  if (!ocg || FindOCG(ocg->obj) != ocg) ASRaise(kASErrBadParm);
  ++ocgSerial;
  defaultConfig->ForgetOCG(ocg);
  ForgetInRules(defaultConfig, ocg->obj);
  for (auto& entry : configCache) {
    entry.second->ForgetOCG(ocg);
    ForgetInRules(entry.second, ocg->obj);
  }
  auto* fixup = new FixupRecord();
  const ASErrorCode code = ASCatchToCode([&] {
    fixup->ocg = ocg;
    fixup->properties = this;
    PDDocEnumOCEntries(doc, FixEntry, fixup);
    for (const FixupDictsEntry& held : fixup->dicts) CosDictRemove(held.container, held.key);
    for (_t_PDOCMD* record : fixup->doomed) DestroyOCMD(record);
  });
  delete fixup;
  if (code) ASRaise(code);
  // Entry lists and kept section trees may hold the records just destroyed or the group.
  for (_t_PDOCMD* record : ocmdSet) record->DropOCGList();
  DropSavedVisCache();
  EraseOCG(ocg);
  const CosObj properties = GetOCPropertiesDict(0);
  if (!CosObjIsNull(properties))
    OCArrayRemoveAll(OCDictGetArray(properties, Atom("OCGs")), ocg->obj);
  if (CosObjIsDictOrStream(ocg->obj)) CosObjDestroy(ocg->obj);
  delete ocg;
}
