// The conversion feature detector: which features a page uses among those asked for, in one walk
// that stops at the first find or once every wanted feature was found.
#pragma once

#include "optional-content/pd_oc_enumerator.h"

// Feature bits; the wanted set and the found set use the same values. 0x4 is never found.
enum : ASUns32 {
  kPDFeatureTransparency = 0x1,
  kPDFeatureJBIG2 = 0x2,
  kPDFeatureJPX = 0x8,
  kPDFeature16Bit = 0x10,
  kPDFeatureManyColorants = 0x20,  // DeviceN with more than 8 colourants
  kPDFeatureHiddenOC = 0x40,
  kPDFeatureUserUnit = 0x80,
  kPDFeatureWatermark = 0x100,
  kPDFeatureOpenType = 0x200,
  kPDFeatureVisibilityExpression = 0x400,
  kPDFeatureNChannel = 0x800,
};

class SorvexFeatureDetector : public OCEnumerator {
 public:
  SorvexFeatureDetector(ASInt32 walkerFlag, PDOCContext context, ASUns32 wanted,
                        ASBool stopAtFirst);

  void OnExtGState(CosObj gstate) override;
  void OnColorSpace(CosObj key, CosObj space) override;
  void OnShading(CosObj shading) override;
  void OnImage(CosObj image) override;
  void OnForm(CosObj form) override;
  void OnFont(CosObj key, CosObj font) override;
  void OnProperties(CosObj key, CosObj properties, CosObj container) override;
  void OnAnnot(CosObj annot) override;

  // found |= bit; stops the walk at the first find, or once found equals wanted.
  void Note(ASUns32 bit);
  bool Wants(ASUns32 bit) const { return (wanted & bit) != 0; }

  PDOCContext context;
  ASUns32 found = 0;
  ASUns32 wanted;
  ASUns8 stopAtFirst;

 private:
  void TestVisibilityExpression(CosObj holder);
};

// Whether an object is an optional-content membership dictionary with a visibility expression:
// a Type that is a name other than OCG, and VE.
bool PDOCIsVisibilityExpression(CosObj dict);

// The features among wanted that the page uses; walkerFlag goes to the optional-content walker
// (the library's feature query passes 1). Errors of the walk are passed on.
ASUns32 PDPageDetectFeatures(PDPage page, ASInt32 walkerFlag, ASUns32 wanted, ASBool allAnnots,
                             ASBool collectAll);
