// Any bytes opened as a document (repair on): its optional-content record, a context for each
// configuration and one showing everything, and every OC entry of the Properties and XObjects of
// its first 100 pages evaluated in each, pushed and popped with a visibility cache. Every failure
// must be an error code; nothing may hang or leak. Contexts with automatic state for printing and
// viewing judge every annotation's OC entry. Every OC entry of the document is then made
// visible in a new context and summarised for the graphics manager, and each group is destroyed
// in turn.
#include <vector>

#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/pd_oc_pos.h"

namespace {

constexpr ASInt32 kPages = 100;
constexpr ASInt32 kEntriesPerPage = 256;

template <class Body>
void Try(const char* what, Body&& body) {
  FuzzCheckCode(ASCatchToCode(body), what);
}

struct EntryCollector {
  std::vector<CosObj> entries;
};

ASBool CollectValue(CosObj, CosObj value, void* data) {
  auto* collector = static_cast<EntryCollector*>(data);
  if (static_cast<ASInt32>(collector->entries.size()) >= kEntriesPerPage) return 0;
  collector->entries.push_back(value);
  return 1;
}

ASBool CollectXObjectOC(CosObj, CosObj value, void* data) {
  auto* collector = static_cast<EntryCollector*>(data);
  if (static_cast<ASInt32>(collector->entries.size()) >= kEntriesPerPage) return 0;
  if (CosObjIsDictOrStream(value))
    collector->entries.push_back(CosDictGet(value, ASAtomFromString("OC")));
  return 1;
}

void Evaluate(_t_PDOCContext* context, const std::vector<CosObj>& entries) {
  Try("cache", [&] { context->EnsureVisCache(); });
  for (CosObj entry : entries) {
    Try("entry", [&] {
      _t_PDOCMD* ocmd = OCMDRecordFromCosObj(entry, 1);
      if (!ocmd) return;
      ocmd->IsVisible(context);
      context->WouldDraw(ocmd);
      context->PushOCMD(ocmd);
      FuzzCheck(context->currentDraw <= 1, "the draw flag is 0 or 1");
      if (context->visCache) context->visCache->IsVisible(context, context->currentNode);
      ASFree(ocmd->GetAllOCGs());
      ASInt32 count = 0;
      ASFree(ocmd->TakeOCGs(&count));
    });
  }
  _t_PDOCMD** stack = nullptr;
  Try("stack", [&] { stack = context->GetOCMDStack(); });
  ASFree(stack);
  Try("pop", [&] {
    while (context->depth > 0) context->PopOCMD();
  });
  delete context->TakeVisCache();
}

constexpr size_t kEntries = 1024;

ASBool CollectEntry(PDOCMD record, CosObj, ASAtom, CosObj, void* data) {
  auto* entries = static_cast<std::vector<PDOCMD>*>(data);
  entries->push_back(record);
  return entries->size() < kEntries ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    OCProperties* props = PDDocGetOCProperties(doc);
    FuzzCheck(props != nullptr, "an opened document has its optional-content record");
    std::vector<_t_PDOCContext*> contexts;
    Try("contexts", [&] {
      std::vector<_t_PDOCConfig*> configs{props->GetDefaultConfig()};
      for (_t_PDOCConfig* config : props->Configs()) configs.push_back(config);
      for (_t_PDOCConfig* config : configs) {
        _t_PDOCContext* context = props->NewContext();
        contexts.push_back(context);
        context->Init(3, nullptr, config);
      }
      _t_PDOCContext* all = props->NewContext();
      contexts.push_back(all);
      all->StoreDrawMode(1);
    });
    const ASInt32 pages = PDDocGetNumPages(doc);
    for (ASInt32 i = 0; i < pages && i < kPages; ++i) {
      EntryCollector collector;
      Try("page", [&] {
        PDPageRef page(doc, i);
        if (!page.Get()) return;
        const CosObj resources = PDPageGetResources(page.Get());
        if (!CosObjIsDictOrStream(resources)) return;
        const CosObj properties = CosDictGet(resources, ASAtomFromString("Properties"));
        if (CosObjIsDictOrStream(properties)) CosObjEnum(properties, CollectValue, &collector);
        const CosObj xobjects = CosDictGet(resources, ASAtomFromString("XObject"));
        if (CosObjIsDictOrStream(xobjects)) CosObjEnum(xobjects, CollectXObjectOC, &collector);
      });
      for (_t_PDOCContext* context : contexts) Evaluate(context, collector.entries);
    }
    // Automatic state for printing and viewing: a raise is an answer, not a failure.
    for (const char* event : {"Print", "View"}) {
      _t_PDOCContext* automatic = nullptr;
      Try("automatic state", [&] {
        automatic = PDOCContextNewWithAutoState(PDDocGetOCContext(doc), PDDocGetOCConfig(doc),
                                                ASAtomFromString(event));
      });
      if (!automatic) continue;
      for (ASInt32 i = 0; i < pages && i < kPages; ++i) {
        Try("annotations", [&] {
          PDPageRef page(doc, i);
          if (!page.Get()) return;
          const CosObj annots = CosDictGet(PDPageGetCosObj(page.Get()), ASAtomFromString("Annots"));
          if (!CosObjIsArray(annots)) return;
          const ASInt32 count = CosArrayLength(annots);
          for (ASInt32 a = 0; a < count && a < kEntriesPerPage; ++a)
            PDAnnotIsOCVisible(CosArrayGet(annots, a), automatic);
        });
      }
      PDOCContextRelease(automatic);
    }
    std::vector<PDOCMD> entries;
    Try("entries", [&] { PDDocEnumOCEntries(doc, CollectEntry, &entries); });
    for (PDOCMD entry : entries) {
      Try("make visible", [&] {
        PDOCContext context = PDDocNewOCContextFromConfig(doc);
        PDOCMD list[] = {entry, nullptr};
        const ASErrorCode code = ASCatchToCode([&] {
          if (PDOCMDsMakeContentVisible(list, context))
            FuzzCheck(PDOCMDIsCurrentlyVisible(entry, context), "a solved entry is visible");
        });
        PDOCContextRelease(context);
        if (code) ASRaise(code);
      });
      Try("summary", [&] { PDOCMDMakePOSDict(entry); });
    }
    Try("properties summary", [&] { PDDocMakePOSOCProperties(doc); });
    PDOCG* groups = nullptr;
    Try("groups", [&] { groups = PDDocGetOCGs(doc); });
    for (ASInt32 i = 0; groups && groups[i]; ++i) Try("destroy", [&] { PDOCGDestroy(groups[i]); });
    ASFree(groups);
    FuzzCheck(PDDocGetNumOCGs(doc) == 0 || PDDocGetOCProperties(doc)->GetOCGCount() >= 0,
              "the live count stays sane");
    // Contexts left registered go with the document.
  });
  FuzzCheckCode(code, "open");
  return 0;
}
