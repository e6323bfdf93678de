// The conversion feature detector over the optional-content walker.
#include "imaging/enum/pd_features.h"

#include "document/pd_page_resources_private.h"
#include "document/pd_transparency.h"

namespace {

// The optional-content report: a membership not visible under the context is hidden content.
ASBool OnOCEntry(PDOCMD record, CosObj, ASAtom, CosObj, void* clientData) {
  // The constructor registers the detector itself as client data, which is what makes this cast
  // valid.
  auto* self = static_cast<SorvexFeatureDetector*>(clientData);
  if (record && !PDOCMDIsCurrentlyVisible(record, self->context)) self->Note(kPDFeatureHiddenOC);
  // The senses are opposite: stop set to 1 must become 0, the answer that ends the walk.
  return self->stop ? 0 : 1;
}

// A filter name or array holding the name; arrays are searched from their last element.
bool FilterHas(CosObj image, const char* name) {
  const CosObj filter = PDResGet(image, "Filter");
  if (CosObjGetType(filter) == CosName) return PDResNameIs(filter, name);
  if (CosObjGetType(filter) != CosArray) return false;
  // The image codec normally comes last in a filter chain, so an array of FlateDecode and
  // JPXDecode matches JPXDecode on the first step, at index 1.
  for (ASInt32 i = CosArrayLength(filter) - 1; i >= 0; --i)
    if (PDResNameIs(CosArrayGet(filter, i), name)) return true;
  return false;
}

bool IsDeviceN(CosObj space) {
  return CosObjGetType(space) == CosArray && PDResNameIs(CosArrayGet(space, 0), "DeviceN");
}

// Follows FontDescriptor, FontFile3 and Subtype; a font program stored under another key is not
// considered.
bool DescriptorHasOpenType(CosObj font) {
  const CosObj program = PDResGet(PDResGet(font, "FontDescriptor"), "FontFile3");
  return PDResNameIs(PDResGet(program, "Subtype"), "OpenType");
}

// A composite font keeps its program with its descendant.
bool IsOpenTypeFont(CosObj font) {
  if (DescriptorHasOpenType(font)) return true;
  const CosObj descendants = PDResGet(font, "DescendantFonts");
  // Only the first descendant is examined, and the length test keeps index 0 within the array.
  return CosObjGetType(descendants) == CosArray && CosArrayLength(descendants) > 0 &&
         DescriptorHasOpenType(CosArrayGet(descendants, 0));
}

}  // namespace

// Needs both a Type name other than OCG and a VE key; a dictionary with no Type does not qualify
// even if VE is present.
bool PDOCIsVisibilityExpression(CosObj dict) {
  if (CosObjGetType(dict) != CosDict) return false;
  const CosObj type = CosDictGetByString(dict, "Type");
  return CosObjGetType(type) == CosName && !PDResNameIs(type, "OCG") &&
         CosDictKnownByString(dict, "VE");
}

SorvexFeatureDetector::SorvexFeatureDetector(ASInt32 walkerFlag, PDOCContext ocContext,
                                             ASUns32 wantedSet, ASBool stopFirst)
    : OCEnumerator(OnOCEntry, this, walkerFlag),
      context(ocContext),
      wanted(wantedSet),
      stopAtFirst(stopFirst ? 1 : 0) {}

// Stops at the first feature or once the whole wanted set is found: with JBIG2 and JPX wanted,
// finding JBIG2 alone goes on. Callers must note only wanted bits, because an extra bit would keep
// found from ever equalling wanted.
void SorvexFeatureDetector::Note(ASUns32 bit) {
  found |= bit;
  if (stopAtFirst || found == wanted) stop = 1;
}

void SorvexFeatureDetector::TestVisibilityExpression(CosObj holder) {
  if (Wants(kPDFeatureVisibilityExpression) && !stop &&
      PDOCIsVisibilityExpression(PDResGet(holder, "OC")))
    Note(kPDFeatureVisibilityExpression);
}

void SorvexFeatureDetector::OnExtGState(CosObj gstate) {
  // The visited test spares a state shared by several resource dictionaries from being examined
  // again.
  if (!Wants(kPDFeatureTransparency) || WasVisited(gstate)) return;
  if (PDExtGStateIsTransparent(gstate)) Note(kPDFeatureTransparency);
  if (!stop) CosResourceEnumerator::OnExtGState(gstate);
}

void SorvexFeatureDetector::OnImage(CosObj image) {
  if (!TakeImage(image)) return;
  CosResourceEnumerator::OnImage(image);
  // Each test checks stop again, because the one before may have ended the search. In first-match
  // mode an image with a soft mask and a JPX filter reports only transparency.
  if (Wants(kPDFeatureTransparency) && !stop && PDImageHasSoftMask(image))
    Note(kPDFeatureTransparency);
  if (Wants(kPDFeatureJBIG2) && !stop && FilterHas(image, "JBIG2Decode")) Note(kPDFeatureJBIG2);
  if (Wants(kPDFeatureJPX) && !stop && FilterHas(image, "JPXDecode")) Note(kPDFeatureJPX);
  // A missing bit depth reads as 0 and so never matches.
  if (Wants(kPDFeature16Bit) && !stop && PDResIntOr(PDResGet(image, "BitsPerComponent"), 0) == 16)
    Note(kPDFeature16Bit);
  if (Wants(kPDFeatureHiddenOC) && !stop) OCEnumerator::OnImage(image);
  TestVisibilityExpression(image);
}

void SorvexFeatureDetector::OnForm(CosObj form) {
  // The optional-content walk is used only when hidden content is wanted; otherwise its visibility
  // checks are bypassed and the plain resource walk runs.
  if (Wants(kPDFeatureHiddenOC))
    OCEnumerator::OnForm(form);
  else
    ResourceEnumerator::OnForm(form);
  if (xobjects) TestVisibilityExpression(form);
}

void SorvexFeatureDetector::OnAnnot(CosObj annot) {
  // A hidden watermark does not count. A missing F entry reads as 0, which leaves the hidden bit
  // clear.
  if (Wants(kPDFeatureWatermark) && CosObjGetType(annot) == CosDict &&
      PDResNameIs(CosDictGetByString(annot, "Subtype"), "Watermark") &&
      !(PDResIntOr(CosDictGetByString(annot, "F"), 0) & kPDAnnotHidden))
    Note(kPDFeatureWatermark);
  if (stop) return;
  if (Wants(kPDFeatureHiddenOC))
    OCEnumerator::OnAnnot(annot);
  else
    ResourceEnumerator::OnAnnot(annot);
  TestVisibilityExpression(annot);
}

void SorvexFeatureDetector::OnProperties(CosObj key, CosObj properties, CosObj container) {
  if (Wants(kPDFeatureHiddenOC)) OCEnumerator::OnProperties(key, properties, container);
  if (Wants(kPDFeatureVisibilityExpression) && !stop && PDOCIsVisibilityExpression(properties))
    Note(kPDFeatureVisibilityExpression);
}

void SorvexFeatureDetector::OnFont(CosObj key, CosObj font) {
  // Tested before the base walk, so a match in first-match mode spares the descent into the font.
  if (Wants(kPDFeatureOpenType) && !WasVisited(font) && IsOpenTypeFont(font))
    Note(kPDFeatureOpenType);
  if (!stop) CosResourceEnumerator::OnFont(key, font);
}

void SorvexFeatureDetector::OnShading(CosObj shading) {
  if (Wants(kPDFeatureManyColorants)) CosResourceEnumerator::OnShading(shading);
}

void SorvexFeatureDetector::OnColorSpace(CosObj key, CosObj space) {
  const bool many = Wants(kPDFeatureManyColorants), nchannel = Wants(kPDFeatureNChannel);
  if (!many && !nchannel) return;
  // Element 1 of a DeviceN array lists the colorant names; nine names set the feature, eight do
  // not.
  if (many && IsDeviceN(space) && CosObjGetType(CosArrayGet(space, 1)) == CosArray &&
      CosArrayLength(CosArrayGet(space, 1)) > 8)
    Note(kPDFeatureManyColorants);
  // The attributes dictionary is an optional fifth element, so the length is checked before index
  // 4 is read.
  if (nchannel && !stop && IsDeviceN(space) && CosArrayLength(space) > 4 &&
      PDResNameIs(PDResGet(CosArrayGet(space, 4), "Subtype"), "NChannel"))
    Note(kPDFeatureNChannel);
  if (!stop) CosResourceEnumerator::OnColorSpace(key, space);
}

ASUns32 PDPageDetectFeatures(PDPage page, ASInt32 walkerFlag, ASUns32 wanted, ASBool allAnnots,
                             ASBool collectAll) {
  PDOCContext context = nullptr;
  const PDDoc doc = PDPageGetDoc(page);
  // Hidden content is dropped from the wanted set when the document has no optional content. This
  // keeps the null context from being consulted and lets the search finish once the remaining
  // features are found.
  if ((wanted & kPDFeatureHiddenOC) && PDDocHasOC(doc))
    context = PDDocGetOCContext(doc);
  else
    wanted &= ~kPDFeatureHiddenOC;
  // The flag is inverted: collecting everything means not stopping at the first match.
  SorvexFeatureDetector detector(walkerFlag, context, wanted, collectAll ? 0 : 1);
  detector.allAnnots = allAnnots ? 1 : 0;
  detector.printableOnly = 1;
  const CosObj pageDict = PDPageGetCosObj(page);
  detector.OnPage(pageDict);
  if (wanted & kPDFeatureUserUnit) {
    // An error while reading the unit leaves this false, so the features already found are still
    // returned. A unit of exactly 1.0 does not count, while 2.0 does.
    bool above = false;
    ASCatchToCode([&] {
      const CosObj unit = PDResGet(pageDict, "UserUnit");
      const CosType kind = CosObjGetType(unit);
      above = (kind == CosInteger || kind == CosReal) && CosFloatValue(unit) > 1.0f;
    });
    if (above) detector.Note(kPDFeatureUserUnit);
  }
  return detector.found;
}
