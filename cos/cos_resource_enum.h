// A walker of the resources a document, page, form, pattern, font or annotation uses: one call
// per graphics state, colour space, pattern, shading, image, form, font, property list,
// transparency group, halftone and function reached, each object entered once per enumerator.
// Subclasses override the per-object calls to collect or prune, and set `stop` to end the walk.
#pragma once

#include "cos/cos.h"
#include "support/core/as_memory.h"

// Where a function was found, as passed to OnFunction.
enum : ASInt32 {
  kCosFuncUsageBlackGeneration = 0,
  kCosFuncUsageShading = 6,
  kCosFuncUsageSpot = 18,
  kCosFuncUsageTintTransform = 19,
  kCosFuncUsageTransfer = 20,
  kCosFuncUsageUndercolor = 21,
};

class CosResourceEnumerator : public ASAlloc {
 public:
  CosResourceEnumerator();
  ~CosResourceEnumerator() override;
  CosResourceEnumerator(const CosResourceEnumerator&) = delete;
  CosResourceEnumerator& operator=(const CosResourceEnumerator&) = delete;

  virtual void OnExtGState(CosObj gstate);
  virtual void OnColorSpace(CosObj key, CosObj space);
  virtual void OnPattern(CosObj pattern);
  virtual void OnShading(CosObj shading);
  virtual void OnImage(CosObj image);
  virtual void OnForm(CosObj form);
  virtual void OnFont(CosObj key, CosObj font);
  virtual void OnProcSet(CosObj key);
  virtual void OnProperties(CosObj key, CosObj properties, CosObj container);
  virtual void OnPropertyEntry(CosObj key, CosObj value);
  virtual void OnTransparencyGroup(CosObj group);
  virtual void OnHalftone(CosObj halftone);
  virtual void OnFunction(CosObj function, ASInt32 usage);
  virtual void OnAnnot(CosObj annot);
  virtual void EnumDocument(CosDoc doc);
  virtual void OnPage(CosObj page);
  virtual void EnumResources(CosObj resources);
  // True to go on: the stop flag is clear.
  virtual ASBool OnResourceEntry(CosObj key, CosObj value, ASAtom category, CosObj container);
  // Borrowed: the categories walked in each resource dictionary, in order.
  virtual const ASAtom* GetCategories(ASInt32* count);

  ASBool WasVisited(CosObj obj) const;
  void MarkVisited(CosObj obj);
  // A stream, or a dictionary of appearance states, entered through OnForm.
  void OnAppearance(CosObj appearance);

  // Set by a subclass to end the walk; never cleared by the base.
  ASUns8 stop = 0;

 protected:
  // The entry step of the per-object calls: false when the object was entered before.
  bool Enter(CosObj obj);

 private:
  struct Visited;
  Visited* visited_;
  ASAtom categories_[7];
};

// Resource kinds 0 to 22 of the PostScript job's per-page resource tree.
enum : ASInt32 { kResKindCount = 23, kResKindOther = 22 };
ASAtom ResKindAtom(ASInt32 kind);
// The PostScript resource category of the kind, or null when it has none (or is out of range).
const char* ResKindCategory(ASInt32 kind);
ASInt32 ResKindOfKey(ASAtom key, CosObj resource);
