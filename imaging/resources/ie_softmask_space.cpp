// The soft mask's group colour space and the backdrop of a luminosity mask.
#include "cos/cos_typed_values.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_softmask.h"
#include "imaging/resources/ie_softmask_private.h"

// Reads CS from the group but BC from the mask dictionary. An Alpha mask may lack CS, which leaves
// the result empty, and it never gets a backdrop.
void IESoftMaskReadSpace(CosObj group, CosObj mask, bool luminosity, IESoftMaskSpace& out) {
  const CosObj spaceObj = CosDictGetByString(group, "CS");
  if (CosObjIsNull(spaceObj)) {
    if (luminosity) InvalidSoftMask();
    return;
  }
  out.space = Resource<ColorSpace>(spaceObj);
  ColorSpace* cs = ColorSpace::Of(out.space);
  out.object = cs->grafonSpace;
  if (!luminosity) return;
  const ASInt32 n = cs->NumComponents();
  // The count must be checked before the backdrop is filled, since n values are written into a
  // buffer of fixed size.
  if (n < 1 || n > kIEMaxColorComponents) InvalidSoftMask();
  out.backdrop.assign(static_cast<size_t>(kIEMaxColorComponents), 0.0f);
  const CosObj backdrop = CosDictGetByString(mask, "BC");
  if (!CosObjIsNull(backdrop))
    CosArrayGetFloats(n, out.backdrop.data(), backdrop);
  else
    cs->GetInitialColor(out.backdrop.data());
}
