// Page detectors the conversion asks before a page: transparency, reference XObjects and
// overprint that needs simulating. Each stops its walk at the first find; all follow reference
// XObjects into the referenced page with a nested detector of their own class.
#pragma once

#include "document/pd_page_resources.h"

constexpr ASErrorCode kPDErrRefXObjectCycle = 0x2007000F;
// References nested deeper than this raise kPDErrRefXObjectCycle.
constexpr ASInt32 kPDRefXObjectMaxDepth = 50;

// Where a detector walks: the base file system and path relative references resolve against
// (owned), the referenced page it walks (-1 at top level), the reference mode and the enclosing
// detector. The step that follows a reference form is written once here.
class RefXObjFollower {
 public:
  // Top level: mode and base path from the thread's reference-XObject settings.
  RefXObjFollower();
  // Nested: the target's file system and path (copied), the parent's mode.
  RefXObjFollower(const RefXObjFollower* parent, ASInt32 refPage, ASFileSys fileSys,
                  ASPathName path);
  virtual ~RefXObjFollower();
  RefXObjFollower(const RefXObjFollower&) = delete;
  RefXObjFollower& operator=(const RefXObjFollower&) = delete;

  ASFileSys baseFileSys = nullptr;
  ASPathName basePath = nullptr;
  ASInt32 refPage = -1;
  ASInt32 refMode = 0;
  const RefXObjFollower* parent = nullptr;

 protected:
  // Opens the target of a form with Ref, checks the chain of references and, when the target page
  // exists, walks it through WalkTarget; everything taken is given back on every way out. False
  // when the target did not open (*status tells why); *acquired tells whether a page was walked.
  bool FollowRef(CosObj form, ASInt32* status, bool* acquired);
  // Walks the target page with a nested detector (bit word 0) made with these arguments.
  virtual void WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys, ASPathName path) = 0;
  // The form visit of following detectors: true when nothing is left to do (XObjects off, the
  // form entered before, or its reference followed); false for an ordinary form visit.
  bool HandledAsRef(ResourceEnumerator& walker, CosObj form);
};

class TransparencyDetector : public ResourceEnumerator, public RefXObjFollower {
 public:
  explicit TransparencyDetector(ASUns32 bits);
  TransparencyDetector(const RefXObjFollower* parent, ASInt32 refPage, ASFileSys fileSys,
                       ASPathName path);
  void OnExtGState(CosObj gstate) override;
  void OnImage(CosObj image) override;
  void OnForm(CosObj form) override;

 protected:
  void WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys, ASPathName path) override;
};

class RefXObjDetector : public ResourceEnumerator, public RefXObjFollower {
 public:
  explicit RefXObjDetector(ASUns32 bits);
  RefXObjDetector(const RefXObjFollower* parent, ASInt32 refPage, ASFileSys fileSys,
                  ASPathName path);
  void OnExtGState(CosObj) override {}
  void OnColorSpace(CosObj, CosObj) override {}
  void OnPattern(CosObj) override {}
  void OnShading(CosObj) override {}
  void OnImage(CosObj) override {}
  void OnForm(CosObj form) override;
  void OnFont(CosObj, CosObj) override {}
  void OnProcSet(CosObj) override {}
  void OnPropertyEntry(CosObj, CosObj) override {}
  void OnTransparencyGroup(CosObj) override {}
  void OnHalftone(CosObj) override {}
  void OnFunction(CosObj, ASInt32) override {}

  ASUns16 found = 0;

 protected:
  void WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys, ASPathName path) override;
};

class OverprintDetector : public ResourceEnumerator, public RefXObjFollower {
 public:
  // The second word is not used.
  OverprintDetector(ASUns32 bits, ASUns32 unused);
  OverprintDetector(const RefXObjFollower* parent, ASInt32 refPage, ASFileSys fileSys,
                    ASPathName path);
  void OnExtGState(CosObj gstate) override;
  void OnColorSpace(CosObj key, CosObj space) override;
  void OnForm(CosObj form) override;

  ASUns8 overprintSeen = 0;
  ASUns8 separationSeen = 0;
  ASUns8 overprintMode1Seen = 0;

 protected:
  void WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys, ASPathName path) override;
};

// Whether a graphics state makes its content transparent (SMask dictionary, CA or ca below 1, a
// blend mode other than Normal by name or among the first 10 of an array). A CA or ca that is no
// number raises the object layer's number error.
bool PDExtGStateIsTransparent(CosObj gstate);
// Whether an image draws with a soft mask (an SMask key of any value, or SMaskInData above 0).
bool PDImageHasSoftMask(CosObj image);

ASBool PDPageDictHasTransparency(CosObj pageDict, ASUns32 bits);
// Bit word 3 with includeAllAnnots, else 2.
ASBool PDPageHasTransparency(PDPage page, ASBool includeAllAnnots);
ASBool PDPageHasRefXObjects(CosObj pageDict, ASUns32 bits);
// With bit 0 of bits the whole page is walked, else only its inherited Resources.
ASBool PDPageDictHasOverprint(CosObj pageDict, ASUns32 bits);
ASBool PDPageHasOverprint(PDPage page);
