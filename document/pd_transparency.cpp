// Transparency, reference-XObject and overprint detectors, and the reference-following step they
// share with the spot-colour collector.
#include "document/pd_transparency.h"

#include <cstring>

#include "document/pd_page_resources_private.h"
#include "frame/colour/colour_small.h"
#include "support/core/as_memory.h"

namespace {

// Owns a heap string from the file layer.
struct HeapText {
  char* text = nullptr;
  HeapText() = default;
  // Copying is off because two owners would free the same string twice.
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  ~HeapText() { ASFree(text); }
};

// Takes what the open step gave and gives it back on every way out: page, document, path.
struct TargetHold {
  // Kept only because releasing the path needs it; the file system itself is not given back.
  ASFileSys fileSys = nullptr;
  ASPathName path = nullptr;
  PDDoc doc = nullptr;
  PDPage page = nullptr;
  TargetHold() = default;
  TargetHold(const TargetHold&) = delete;
  TargetHold& operator=(const TargetHold&) = delete;
  ~TargetHold() {
    // The page goes before the document it belongs to. Each release catches its own error, since a
    // raise must not leave a destructor and the later releases still have to run.
    if (page) ASCatchToCode([this] { PDPageRelease(page); });
    if (doc) ASCatchToCode([this] { PDDocClose(doc); });
    if (path) ASCatchToCode([this] { ASFileSysReleasePathName(fileSys, path); });
  }
};

bool NonNormalBlendMode(CosObj name) {
  // Anything that is not a name counts as normal, so odd entries in a BM array are passed over.
  return CosObjGetType(name) == CosName && GrafonBlendModeFromAtom(CosNameValue(name)) != 0;
}

// A value below 1; a value that is no number raises the object layer's number error.
bool BelowOne(CosObj gstate, const char* key) {
  const CosObj value = CosDictGetByString(gstate, key);
  // A missing key counts as opaque. 1.0 is not below the limit, 0.99 is.
  return !CosObjIsNull(value) && CosFloatValue(value) < 1.0f;
}

}  // namespace

bool PDExtGStateIsTransparent(CosObj gstate) {
  if (!PDResIsDictLike(gstate)) return false;
  // Only a dictionary is a mask here; the name None, which switches masking off, is not.
  if (CosObjGetType(CosDictGetByString(gstate, "SMask")) == CosDict) return true;
  if (BelowOne(gstate, "CA") || BelowOne(gstate, "ca")) return true;
  const CosObj mode = CosDictGetByString(gstate, "BM");
  if (CosObjGetType(mode) == CosName) return NonNormalBlendMode(mode);
  if (CosObjGetType(mode) == CosArray) {
    const ASInt32 count = CosArrayLength(mode);
    // An eleventh entry is never looked at, which bounds the work on long arrays.
    for (ASInt32 i = 0; i < count && i < 10; ++i)
      if (NonNormalBlendMode(CosArrayGet(mode, i))) return true;
  }
  return false;
}

bool PDImageHasSoftMask(CosObj image) {
  if (!PDResIsDictLike(image)) return false;
  if (CosDictKnownByString(image, "SMask")) return true;
  return PDResIntOr(CosDictGetByString(image, "SMaskInData"), 0) > 0;
}

// ---- The reference-following step ----

RefXObjFollower::RefXObjFollower() {
  // Without a settings procedure the mode stays 0 and there is no base path. A path written here
  // is released by the destructor.
  if (PDRefXObjectSettingsProc settings = PDResourceWalkGetProcs().refXObjectSettings)
    settings(&refMode, &baseFileSys, &basePath);
}

RefXObjFollower::RefXObjFollower(const RefXObjFollower* parentFollower, ASInt32 page,
                                 ASFileSys fileSys, ASPathName path)
    : baseFileSys(fileSys), refPage(page), parent(parentFollower) {
  refMode = parentFollower ? parentFollower->refMode : 0;
  // Copied because the destructor releases basePath while the caller still releases its own path.
  if (path) basePath = ASFileSysCopyPathName(fileSys, path);
}

RefXObjFollower::~RefXObjFollower() {
  if (basePath) ASCatchToCode([this] { ASFileSysReleasePathName(baseFileSys, basePath); });
}

// Works in three steps: open the target, compare it with the chain of followers, then walk its
// page. TargetHold gives everything back even when the loop check or the walk raises.
bool RefXObjFollower::FollowRef(CosObj form, ASInt32* status, bool* acquired) {
  *status = 0;
  *acquired = false;
  PDRefXObjectOpenTargetProc open = PDResourceWalkGetProcs().refXObjectOpenTarget;
  if (!open) {
    *status = 2;
    return false;
  }
  TargetHold target;
  ASInt32 pageIndex = -1;
  if (!open(form, refMode, baseFileSys, basePath, &target.fileSys, &target.path, &target.doc,
            &pageIndex, status)) {
    // A failure without a reason becomes 2, so a false return always comes with a nonzero status.
    if (*status == 0) *status = 2;
    return false;
  }
  if (!target.doc) {
    if (*status == 0) *status = 2;
    return false;
  }

  // The same page of the same file further up the chain is a loop; so is a chain too deep to walk.
  HeapText targetPath;
  // Paths are compared as text, because two path objects can name the same file.
  if (target.path) targetPath.text = ASFileSysDIPathFromPath(target.fileSys, target.path, nullptr);
  ASInt32 depth = 0;
  // The climb starts at this follower, so a page that refers to itself is caught too. Suppose page
  // 0 of A refers to page 2 of B, which refers back to page 0 of A. The top level has refPage -1
  // and does not match 0, so A is walked once more, and its reference to page 2 of B then matches
  // an ancestor and raises.
  for (const RefXObjFollower* ancestor = this; ancestor; ancestor = ancestor->parent, ++depth) {
    // This follower is depth 0, so a chain of 50 followers passes and a 51st raises.
    if (depth >= kPDRefXObjectMaxDepth) ASRaise(kPDErrRefXObjectCycle);
    if (ancestor->refPage != pageIndex || !targetPath.text || !ancestor->basePath) continue;
    HeapText ancestorPath;
    ancestorPath.text = ASFileSysDIPathFromPath(ancestor->baseFileSys, ancestor->basePath, nullptr);
    if (ancestorPath.text && std::strcmp(ancestorPath.text, targetPath.text) == 0)
      ASRaise(kPDErrRefXObjectCycle);
  }

  // A negative index means the target opened without a page. The result is still true, but
  // acquired stays false and nothing is walked.
  if (pageIndex >= 0) {
    target.page = PDDocAcquirePage(target.doc, pageIndex);
    *acquired = true;
    WalkTarget(target.page, pageIndex, target.fileSys, target.path);
  }
  return true;
}

bool RefXObjFollower::HandledAsRef(ResourceEnumerator& walker, CosObj form) {
  // True also means there is nothing to do, so callers skip the ordinary form visit when XObjects
  // are off or the form was seen before.
  if (!walker.xobjects || walker.WasVisited(form)) return true;
  if (!PDResIsDictLike(form) || CosObjIsNull(CosDictGetByString(form, "Ref"))) return false;
  ASInt32 status;
  bool acquired;
  // The form is left unmarked here, so the ordinary visit that follows does not take it for one
  // already done.
  if (!FollowRef(form, &status, &acquired)) return false;  // its own content stands in
  walker.MarkVisited(form);
  return true;
}

// ---- TransparencyDetector ----

TransparencyDetector::TransparencyDetector(ASUns32 bits) : ResourceEnumerator(bits) {}

TransparencyDetector::TransparencyDetector(const RefXObjFollower* parentFollower, ASInt32 page,
                                           ASFileSys fileSys, ASPathName path)
    : ResourceEnumerator(0u), RefXObjFollower(parentFollower, page, fileSys, path) {}

void TransparencyDetector::OnExtGState(CosObj gstate) {
  if (WasVisited(gstate)) return;
  if (PDExtGStateIsTransparent(gstate)) {
    // Stopping before the base visit spares a walk through whatever the state refers to.
    stop = 1;
    return;
  }
  CosResourceEnumerator::OnExtGState(gstate);
}

void TransparencyDetector::OnImage(CosObj image) {
  if (PDImageHasSoftMask(image)) {
    stop = 1;
    return;
  }
  ResourceEnumerator::OnImage(image);
}

void TransparencyDetector::OnForm(CosObj form) {
  if (!HandledAsRef(*this, form)) ResourceEnumerator::OnForm(form);
}

void TransparencyDetector::WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys,
                                      ASPathName path) {
  // Passing this as the parent links the chain that FollowRef climbs to find loops.
  TransparencyDetector nested(this, pageIndex, fileSys, path);
  nested.OnPage(PDPageGetCosObj(page));
  // Only the verdict comes back; the nested detector and its record of visited objects end here.
  if (nested.stop) stop = 1;
}

// ---- RefXObjDetector ----

RefXObjDetector::RefXObjDetector(ASUns32 bits) : ResourceEnumerator(bits) {}

RefXObjDetector::RefXObjDetector(const RefXObjFollower* parentFollower, ASInt32 page,
                                 ASFileSys fileSys, ASPathName path)
    : ResourceEnumerator(0u), RefXObjFollower(parentFollower, page, fileSys, path) {}

void RefXObjDetector::OnForm(CosObj form) {
  // A form without Ref is left alone and its own resources are not entered.
  if (!xobjects || !PDResIsDictLike(form) || CosObjIsNull(CosDictGetByString(form, "Ref"))) return;
  if (!Enter(form)) return;
  ASInt32 status;
  bool acquired;
  const bool opened = FollowRef(form, &status, &acquired);
  // Set only when the target page was really acquired, so a target that opens without a page does
  // not count as a find.
  if (acquired) {
    found = 1;
    stop = 1;
  }
  // In modes 3 and 4 a reference that cannot be opened is an error; in other modes the walk simply
  // goes on.
  if (!opened && status != 0 && (refMode == 3 || refMode == 4)) ASRaise(kASErrNoResource);
}

void RefXObjDetector::WalkTarget(PDPage, ASInt32, ASFileSys, ASPathName) {
  // The found flag is set by the acquisition itself; the target need not be walked.
}

// ---- OverprintDetector ----

OverprintDetector::OverprintDetector(ASUns32 bits, ASUns32) : ResourceEnumerator(bits) {}

OverprintDetector::OverprintDetector(const RefXObjFollower* parentFollower, ASInt32 page,
                                     ASFileSys fileSys, ASPathName path)
    : ResourceEnumerator(0u), RefXObjFollower(parentFollower, page, fileSys, path) {}

// A find needs op or OP true together with either a Separation or DeviceN space or OPM 1, in
// whatever order the walk meets them. For a first state with OP true and OPM 1, the first test
// sets overprintSeen, then the second sets overprintMode1Seen and stops. The flags last for the
// whole walk, so the two halves may come from different states.
void OverprintDetector::OnExtGState(CosObj gstate) {
  if (WasVisited(gstate)) return;
  if (PDResIsDictLike(gstate)) {
    auto isTrue = [&](const char* key) {
      const CosObj value = CosDictGetByString(gstate, key);
      // A value that is not a boolean counts as false and raises nothing.
      return CosObjGetType(value) == CosBoolean && CosBooleanValue(value);
    };
    if (!overprintSeen && (isTrue("op") || isTrue("OP"))) {
      overprintSeen = 1;
      if (separationSeen || overprintMode1Seen) {
        stop = 1;
        return;
      }
    }
    if (!overprintMode1Seen && PDResIntOr(CosDictGetByString(gstate, "OPM"), 0) == 1) {
      overprintMode1Seen = 1;
      if (overprintSeen) {
        stop = 1;
        return;
      }
    }
  }
  CosResourceEnumerator::OnExtGState(gstate);
}

void OverprintDetector::OnColorSpace(CosObj key, CosObj space) {
  if (!separationSeen && CosObjGetType(space) == CosArray) {
    const CosObj family = CosArrayGet(space, 0);
    if (PDResNameIs(family, "Separation") || PDResNameIs(family, "DeviceN")) {
      separationSeen = 1;
      // The mirror of the test in OnExtGState, needed when the overprint state was met before the
      // colour space.
      if (overprintSeen) {
        stop = 1;
        return;
      }
    }
  }
  CosResourceEnumerator::OnColorSpace(key, space);
}

void OverprintDetector::OnForm(CosObj form) {
  if (!HandledAsRef(*this, form)) ResourceEnumerator::OnForm(form);
}

void OverprintDetector::WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys,
                                   ASPathName path) {
  OverprintDetector nested(this, pageIndex, fileSys, path);
  nested.EnumResources(PDPageGetResources(page));
  // The three seen flags are not merged, so overprint on the outer page and a Separation space on
  // the referenced one do not add up to a find.
  if (nested.stop) stop = 1;
}

// ---- Queries ----

ASBool PDPageDictHasTransparency(CosObj pageDict, ASUns32 bits) {
  TransparencyDetector detector(bits);
  detector.OnPage(pageDict);
  return detector.stop;
}

ASBool PDPageHasTransparency(PDPage page, ASBool includeAllAnnots) {
  return PDPageDictHasTransparency(PDPageGetCosObj(page), includeAllAnnots ? 3 : 2);
}

ASBool PDPageHasRefXObjects(CosObj pageDict, ASUns32 bits) {
  RefXObjDetector detector(bits);
  detector.OnPage(pageDict);
  return detector.found ? 1 : 0;
}

ASBool PDPageDictHasOverprint(CosObj pageDict, ASUns32 bits) {
  OverprintDetector detector(bits, 0);
  if (bits & 1)
    detector.OnPage(pageDict);
  else
    detector.EnumResources(PDPageTreeGetInheritedAttr(pageDict, ASAtomFromString("Resources")));
  return detector.stop;
}

// 3 has bit 0 set, so the whole page is walked and not just its Resources.
ASBool PDPageHasOverprint(PDPage page) { return PDPageDictHasOverprint(PDPageGetCosObj(page), 3); }
