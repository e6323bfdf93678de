// Opening the target of a reference form.
#include "imaging/resources/ie_ref_xobject.h"

#include <cstring>
#include <string>
#include <utility>

#include "document/pd_filespec.h"
#include "document/pd_page.h"
#include "document/pd_page_label.h"
#include "document/pd_page_resources.h"
#include "document/pd_services.h"
#include "imaging/content/ip_parser.h"
#include "imaging/resources/ie_form.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

CosObj Get(CosObj dict, const char* key) {
  const CosType kind = CosObjGetType(dict);
  if (kind != CosDict && kind != CosStream) return CosNewNull();
  return CosDictGetByString(dict, key);
}

std::string StringOf(CosObj obj) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(obj, &length);
  return bytes && length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

// Without ID the check passes; otherwise two strings equal to the identifiers the target has.
bool IdentifiersMatch(CosObj ref, PDDoc doc) {
  CosObj ids = Get(ref, "ID");
  if (CosObjIsNull(ids)) return true;
  if (CosObjGetType(ids) != CosArray || CosArrayLength(ids) != 2) return false;
  for (ASInt32 i = 0; i < 2; ++i) {
    CosObj wanted = CosArrayGet(ids, i);
    if (CosObjGetType(wanted) != CosString) return false;
    const std::string bytes = StringOf(wanted);
    ASUns8 have[256];
    const ASInt32 length = PDDocGetID(doc, i, have, sizeof have);
    if (length <= 0) continue;
    if (static_cast<size_t>(length) != bytes.size() || length > static_cast<ASInt32>(sizeof have) ||
        std::memcmp(have, bytes.data(), bytes.size()) != 0)
      return false;
  }
  return true;
}

// The document at the path when it opens and matches; null otherwise.
PDDoc OpenChecked(ASFileSys fileSys, ASPathName path, CosObj ref) {
  PDDoc doc = nullptr;
  if (ASCatchToCode([&] { doc = PDDocOpen(path, fileSys, nullptr, nullptr, 1); }) != 0 || !doc)
    return nullptr;
  bool match = false;
  ASCatchToCode([&] { match = IdentifiersMatch(ref, doc); });
  if (!match) {
    ASCatchToCode([&] { PDDocClose(doc); });
    return nullptr;
  }
  return doc;
}

// The device-independent name of F, read whole.
std::string DIPathOf(CosObj spec) {
  std::string name;
  ASCatchToCode([&] {
    PDFileSpec fs = PDFileSpecFromCosObj(spec);
    const ASInt32 length = PDFileSpecGetDIPath(fs, nullptr, 0);
    if (length <= 0 || length > 0xFFFF) return;
    name.resize(static_cast<size_t>(length) + 1);
    PDFileSpecGetDIPath(fs, name.data(), length + 1);
    name.resize(std::strlen(name.c_str()));
  });
  return name;
}

// Opens base + "/" + name in the file system; the path is kept when it opens.
PDDoc OpenJoined(ASFileSys fileSys, std::string base, const std::string& name, CosObj ref,
                 ASPathName* pathOut) {
  if (base.empty()) return nullptr;
  if (base.back() != '/') base += '/';
  const std::string joined = base + name;
  ASPathName path = nullptr;
  if (ASCatchToCode([&] { path = ASFileSysPathFromDIPath(fileSys, joined.c_str(), nullptr); }) !=
          0 ||
      !path)
    return nullptr;
  PDDoc doc = OpenChecked(fileSys, path, ref);
  if (doc)
    *pathOut = path;
  else
    ASFileSysReleasePathName(fileSys, path);
  return doc;
}

std::string CatalogBase(CosObj form) {
  std::string base;
  ASCatchToCode([&] {
    CosObj uri = Get(CosDocGetRoot(CosObjGetDoc(form)), "URI");
    CosObj value = Get(uri, "RefBaseURI");
    if (CosObjGetType(value) != CosString) value = Get(uri, "Base");
    if (CosObjGetType(value) == CosString) base = StringOf(value);
  });
  return base;
}

}  // namespace

ASBool PDRefXObjectOpenTarget(CosObj form, ASInt32 mode, ASFileSys baseFileSys, ASPathName basePath,
                              ASFileSys* fileSysOut, ASPathName* pathOut, PDDoc* docOut,
                              ASInt32* pageIndexOut, ASInt32* statusOut) {
  ASInt32 status = kRefTargetOpened, pageIndex = -1;
  ASFileSys fileSys = nullptr;
  ASPathName path = nullptr;
  PDDoc doc = nullptr;
  auto finish = [&](ASBool result) {
    if (statusOut) *statusOut = status;
    if (pageIndexOut) *pageIndexOut = pageIndex;
    if (!result) {
      if (doc) ASCatchToCode([&] { PDDocClose(doc); });
      if (path) ASFileSysReleasePathName(fileSys, path);
      doc = nullptr;
      path = nullptr;
      fileSys = nullptr;
    }
    if (docOut) *docOut = doc;
    if (pathOut) *pathOut = path;
    if (fileSysOut) *fileSysOut = fileSys;
    return result;
  };
  if (mode == 0) return finish(0);
  CosObj ref = Get(form, "Ref");
  if (CosObjGetType(ref) != CosDict) return finish(0);
  CosObj spec = Get(ref, "F");
  CosObj page = Get(ref, "Page");
  if (CosObjIsNull(spec) || CosObjIsNull(page)) {
    status = kRefTargetIncomplete;
    return finish(0);
  }

  ASCatchToCode([&] { PDFileSpecAcquireFileSysPath(spec, &fileSys, &path); });
  if (path) {
    doc = OpenChecked(fileSys, path, ref);
    if (!doc) {
      ASFileSysReleasePathName(fileSys, path);
      path = nullptr;
    }
  }
  if (!doc) {
    const std::string name = DIPathOf(spec);
    if (!name.empty() && name[0] != '/') {
      if (basePath) {
        char* baseText = nullptr;
        ASCatchToCode([&] { baseText = ASFileSysDIPathFromPath(baseFileSys, basePath, nullptr); });
        if (baseText) {
          fileSys = baseFileSys;
          doc = OpenJoined(baseFileSys, baseText, name, ref, &path);
          ASFree(baseText);
        }
      }
      if (!doc) {
        fileSys = ASGetDefaultFileSys();
        doc = OpenJoined(fileSys, CatalogBase(form), name, ref, &path);
      }
    }
  }
  if (!doc) {
    status = kRefTargetNotOpened;
    return finish(0);
  }

  const CosType kind = CosObjGetType(page);
  if (kind == CosInteger) {
    pageIndex = CosIntegerValue(page);
  } else if (kind == CosString) {
    const std::string label = StringOf(page);
    ASCatchToCode([&] {
      pageIndex = PDDocFindPageByLabelString(doc, label.data(), static_cast<ASInt32>(label.size()));
    });
  } else {
    status = kRefTargetBadPage;
    return finish(0);
  }
  if (pageIndex < 0 || pageIndex >= PDDocGetNumPages(doc)) {
    status = kRefTargetNoSuchPage;
    pageIndex = -1;
    return finish(0);
  }
  return finish(1);
}

namespace {

// The thread's reference settings: mode, base file system and a base path of the caller's own.
struct RefSettings {
  ASInt32 mode = 0;
  ASFileSys baseFileSys = nullptr;
  ASPathName basePath = nullptr;
  RefSettings() {
    if (PDRefXObjectSettingsProc settings = PDResourceWalkGetProcs().refXObjectSettings)
      settings(&mode, &baseFileSys, &basePath);
  }
  ~RefSettings() {
    if (basePath) ASCatchToCode([&] { ASFileSysReleasePathName(baseFileSys, basePath); });
  }
  RefSettings(const RefSettings&) = delete;
  RefSettings& operator=(const RefSettings&) = delete;
};

bool IsReferenceForm(CosObj form) { return CosObjGetType(Get(form, "Ref")) == CosDict; }

// The form draws its own content again; the target's parser goes, and with it the target
// document unless a running drawing still holds the parser.
void DropTarget(Form& cached) {
  if (!cached.referencedPage) return;
  cached.referencedPage = nullptr;
  cached.parser = std::exchange(cached.ownParser, SmartPointer<IPParser>());
}

// Makes the cached form resource follow the thread's reference mode: with mode 0 it draws its own
// content; otherwise its target page when the target is usable, through a parser that holds the
// target document and page so both live as long as the form draws from them. A target that could
// not be used is not looked for again under the same mode. status gets the opener's status
// (kRefTargetNotOpened when the opening raised or the page could not be acquired). True when the
// form draws its target, also when an earlier call switched it.
bool SwitchToTarget(const IPMachine* machine, CosObj form, const RefSettings& settings,
                    ASInt32* status) {
  *status = kRefTargetOpened;
  const Resource<Form> held(form, machine);
  Form* cached = Form::Of(held);
  if (!cached) return false;
  if (settings.mode == 0) {
    DropTarget(*cached);
    return false;
  }
  if (cached->referencedPage) return true;
  if (cached->refFailedMode == settings.mode) {
    *status = cached->refFailedStatus;
    return false;
  }
  ASFileSys fileSys = nullptr;
  ASPathName path = nullptr;
  PDDoc doc = nullptr;
  ASInt32 index = -1;
  const auto failed = [&](ASInt32 code) {
    *status = code;
    cached->refFailedMode = settings.mode;
    cached->refFailedStatus = code;
    return false;
  };
  if (ASCatchToCode([&] {
        PDRefXObjectOpenTarget(form, settings.mode, settings.baseFileSys, settings.basePath,
                               &fileSys, &path, &doc, &index, status);
      }) != 0)
    return failed(kRefTargetNotOpened);
  if (!doc) return failed(*status);
  PDPage page = nullptr;
  if (ASCatchToCode([&] { page = PDDocAcquirePage(doc, index); }) != 0 || !page) {
    ASCatchToCode([&] { PDDocClose(doc); });
    if (path) ASFileSysReleasePathName(fileSys, path);
    return failed(kRefTargetNotOpened);
  }
  // The parser owns the document, page and path from here, also when making it fails.
  SmartPointer<IPParser> target(new IPParser(doc, page, index, fileSys, path));
  cached->ownParser = std::exchange(cached->parser, target);
  cached->referencedPage = page;
  cached->refFailedMode = 0;
  return true;
}

}  // namespace

ASBool IPMachine::UseRefXObjectTarget(CosObj form) {
  // An ordinary form is never switched, nor refused in the strict modes.
  if (!IsReferenceForm(form)) return 0;
  const RefSettings settings;
  ASInt32 status = kRefTargetOpened;
  if (SwitchToTarget(this, form, settings, &status)) return 1;
  if (settings.mode == 3 || settings.mode == 4) ASRaise(kIPErrRefTargetUnusable);
  return 0;
}

void PDFormPrepareRefTarget(CosObj form) {
  if (!IsReferenceForm(form)) return;
  const RefSettings settings;
  ASInt32 status = kRefTargetOpened;
  if (SwitchToTarget(nullptr, form, settings, &status)) return;
  if (status == kRefTargetBadPage || status == kRefTargetNoSuchPage)
    ASRaise(kIPErrRefTargetUnusable);
}
