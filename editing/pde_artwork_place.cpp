// Artwork placement: the matrix is worked in the displayed frame (the upright view of a rotated
// page) and then mapped onto the page, so stamped artwork reads upright on every page.
#include "editing/pde_artwork_place.h"

#include <algorithm>
#include <cmath>

#include "editing/images/pde_ext_gstate.h"
#include "editing/images/pde_form.h"
#include "editing/images/pde_image.h"
#include "editing/pde_contents.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_object.h"

namespace {

constexpr ASErrorCode kArtworkNotFormOrImage = 0x40100002;

double D(ASFixed value) { return ASFixedToFloat(value); }

// Applies first, then the second matrix. ASFixedMatrixConcat, used further down, takes its
// operands the other way round, so the two calls cannot be exchanged by pattern.
ASRealMatrix Product(const ASRealMatrix& first, const ASRealMatrix& then) {
  ASRealMatrix r;
  ASRealMatrixConcat(&r, &first, &then);
  return r;
}

ASRealMatrix Translation(double x, double y) {
  return {1, 0, 0, 1, static_cast<float>(x), static_cast<float>(y)};
}

// On these rotations the displayed width runs along the page's height.
bool Sideways(ASInt16 rotation) { return rotation == 90 || rotation == 270; }

// Where the box rests between the two sides of the displayed frame. Other values (3, stretch)
// rest against the side with the lower page coordinate.
double HorizFraction(ASInt16 align, ASInt16 rotation) {
  switch (align) {
    case 0:
      return 0;
    case 1:
      return 0.5;
    case 2:
      return 1;
    default:
      // At 180 and 270 the displayed right side has the lower page coordinate, hence 1 there.
      return rotation == 180 || rotation == 270 ? 1 : 0;
  }
}
double VertFraction(ASInt16 align, ASInt16 rotation) {
  switch (align) {
    case 0:
      // The frame's y axis points up, so top means all of the free room lies below the box.
      return 1;
    case 1:
      return 0.5;
    case 2:
      return 0;
    default:
      return rotation == 90 || rotation == 180 ? 1 : 0;
  }
}

// The displayed frame onto the page, with the origin of the target it starts from.
ASRealMatrix FrameToPage(ASInt16 rotation, const ASFixedRect& t) {
  switch (rotation) {
    case 90:
      // Sends (x, y) to (right - y, bottom + x). On a 612 x 792 target the displayed origin is the
      // page corner (612, 0), and moving right on the display climbs the page.
      return {0, 1, -1, 0, static_cast<float>(D(t.right)), static_cast<float>(D(t.bottom))};
    case 180:
      return {-1, 0, 0, -1, static_cast<float>(D(t.right)), static_cast<float>(D(t.top))};
    case 270:
      return {0, -1, 1, 0, static_cast<float>(D(t.left)), static_cast<float>(D(t.top))};
    default:
      return {1, 0, 0, 1, static_cast<float>(D(t.left)), static_cast<float>(D(t.bottom))};
  }
}

ASFixedMatrix ToFixed(const ASRealMatrix& m) {
  return {ASFloatToFixed(m.a), ASFloatToFixed(m.b), ASFloatToFixed(m.c),
          ASFloatToFixed(m.d), ASFloatToFixed(m.h), ASFloatToFixed(m.v)};
}

// The artwork's XObject: forms and images only.
CosObj ArtworkObject(PDEElement artwork) {
  CosObj obj = CosNewNull();
  switch (PDEObjectGetType(artwork)) {
    case kPDEForm:
      PDEFormGetCosObj(artwork, &obj);
      break;
    case kPDEImage:
      PDEImageGetCosObj(artwork, &obj);
      break;
    default:
      // Raised before the content or any copy is touched.
      ASRaise(kArtworkNotFormOrImage);
  }
  return obj;
}

// Accepts the array only as a whole. On false, out may be partly filled and must not be used.
bool NumbersOf(CosObj array, ASInt32 count, float* out) {
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) != count) return false;
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj item = CosArrayGet(array, i);
    const CosType kind = CosObjGetType(item);
    if (kind != CosInteger && kind != CosReal) return false;
    out[i] = CosFloatValue(item);
  }
  return true;
}

// B: the BBox as it stands (else the element's box), through the form's Matrix when it has one.
ASFixedRect ArtworkBox(PDEElement artwork, CosObj obj) {
  // A form's entries are in its stream dictionary. Artwork without a usable BBox falls back to the
  // element's own box.
  const CosObj dict = CosObjGetType(obj) == CosStream ? CosStreamDict(obj) : obj;
  ASFixedRect box;
  float v[6];
  if (CosObjGetType(dict) == CosDict && NumbersOf(CosDictGet(dict, ASAtomFromString("BBox")), 4, v))
    box = {ASFloatToFixed(v[0]), ASFloatToFixed(v[3]), ASFloatToFixed(v[2]), ASFloatToFixed(v[1])};
  else
    PDEElementGetBBox(artwork, &box);
  if (CosObjGetType(dict) == CosDict &&
      NumbersOf(CosDictGet(dict, ASAtomFromString("Matrix")), 6, v)) {
    const ASFixedMatrix m = ToFixed({v[0], v[1], v[2], v[3], v[4], v[5]});
    ASFixedMatrixTransformRect(&box, &m, &box);
  }
  return box;
}

}  // namespace

ASRealMatrix PDEArtworkPlacementMatrix(const ASFixedRect& b, const ASFixedRect& target,
                                       const PDEArtworkPlacement& p) {
  // An unexpected page rotation is treated as 0 here, so the helpers below see only four values.
  const ASInt16 rotation =
      p.pageRotation == 90 || p.pageRotation == 180 || p.pageRotation == 270 ? p.pageRotation : 0;
  const double w = D(target.right) - D(target.left), h = D(target.top) - D(target.bottom);
  // From here on, sizes are those of the displayed frame: a 612 x 792 target on a page rotated by
  // 90 counts as 792 x 612.
  const double dw = Sideways(rotation) ? h : w, dh = Sideways(rotation) ? w : h;
  const double bw = D(b.right) - D(b.left), bh = D(b.top) - D(b.bottom);
  double sx = p.scale, sy = p.scale;
  const bool fit = p.scale < 0;
  if (p.vertAlign == 3 || fit) {
    // Only an axis that is divided by needs a size; with a plain scale an empty box passes.
    if (bh == 0) ASRaise(kASErrBadParm);
    sy = dh / bh;
  }
  if (p.horizAlign == 3 || fit) {
    if (bw == 0) ASRaise(kASErrBadParm);
    sx = dw / bw;
  }
  // The smaller factor keeps the whole unturned box inside: 300 x 300 on 612 x 792 gives 2.04 and
  // 2.64, so 2.04 is used for both. This overrides stretching as well.
  if (fit) sx = sy = std::min(sx, sy);
  // Alignment uses the size before rotation. A 200 x 40 box at the lower left turned by 90 keeps
  // its centre at (100, 20) and covers 80..120 by -80..120.
  const double sbw = sx * bw, sbh = sy * bh;
  // Fractions refer to the full displayed size, not to the free room: 0.1 on a width of 612 moves
  // the box by 61.2.
  const double ox = p.proportional ? p.horizOffset * dw : p.horizOffset;
  const double oy = p.proportional ? p.vertOffset * dh : p.vertOffset;

  ASRealMatrix m{static_cast<float>(sx), 0, 0, static_cast<float>(sy), 0, 0};
  // Rotation about the centre of the scaled box.
  const ASRealMatrix identity{1, 0, 0, 1, 0, 0};
  ASRealMatrix turn;
  ASRealMatrixPreRotate(&identity, &turn, static_cast<ASReal>(p.rotation));
  ASRealPoint c{static_cast<float>((D(b.left) + D(b.right)) * sx * 0.5),
                static_cast<float>((D(b.bottom) + D(b.top)) * sy * 0.5)};
  ASRealPoint turned;
  ASRealMatrixTransformPoint(&turned, &turn, &c);
  m = Product(m, turn);
  // Turning about the origin carried the centre from c to turned; this shift brings it back, so
  // the rotation alone does not move the artwork.
  m = Product(m, Translation(c.h - turned.h, c.v - turned.v));
  // The unrotated scaled box's lower-left corner to its place in the displayed frame.
  m = Product(
      m, Translation(-D(b.left) * sx + HorizFraction(p.horizAlign, rotation) * (dw - sbw) + ox,
                     -D(b.bottom) * sy + VertFraction(p.vertAlign, rotation) * (dh - sbh) + oy));
  // The page mapping comes last, so scaling, turning, alignment and offsets all act in the upright
  // view.
  return Product(m, FrameToPage(rotation, target));
}

// Works on a copy of the element, whose matrix and graphics state are changed before it is added.
// All argument checks come before the copy is made.
ASBool PDEContentPlaceArtwork(PDEElement artwork, PDEContent content, const ASFixedRect* target,
                              ASInt16 pageRotation, ASUns16 onTop, ASUns16 proportional,
                              double vertOffset, ASInt16 vertAlign, double horizOffset,
                              ASInt16 horizAlign, double scale, ASInt32 rotation, double opacity,
                              PDEElement* outCopy, ASFixedRect* outBox) {
  if (!artwork || !content) return 0;
  const CosObj obj = ArtworkObject(artwork);
  // NaN fails both tests too.
  if (!(opacity >= 0 && opacity <= 1)) ASRaise(kASErrBadParm);
  const ASFixedRect box = ArtworkBox(artwork, obj);
  const PDEArtworkPlacement placement{pageRotation, proportional, vertOffset, vertAlign,
                                      horizOffset,  horizAlign,   scale,      rotation};
  // Without a target the frame is the artwork's own box, so at scale 1 there is no free room and
  // only offsets and rotation move it.
  const ASFixedMatrix m =
      ToFixed(PDEArtworkPlacementMatrix(box, target ? *target : box, placement));
  // The box is in page coordinates and is written before the copy is made, so it may be set even
  // when a later step raises.
  if (outBox) ASFixedMatrixTransformRect(outBox, &m, &box);

  PDEElement copy = PDEElementCopy(artwork, 0);
  PDEExtGState made = nullptr;
  try {
    ASFixedMatrix own, placed;
    PDEElementGetMatrix(copy, &own);
    ASFixedMatrixConcat(&placed, &m, &own);  // own first, then the placement
    PDEElementSetMatrix(copy, &placed);
    PDEGraphicState state;
    PDEElementGetGStateOrRaise(copy, &state, sizeof state);
    if (!state.extGState) {
      made = PDEExtGStateCreate(PDECosObjGetDocOrNull(obj));
      state.extGState = made;
      // The flag marks the new ExtGState as present in the state handed to PDEElementSetGState.
      state.wasSetFlags |= kPDEExtGStateSet;
    }
    const ASFixed alpha = ASFloatToFixed(opacity);
    PDEExtGStateSetOpacityFill(state.extGState, alpha);
    PDEExtGStateSetOpacityStroke(state.extGState, alpha);
    PDEElementSetGState(copy, &state, sizeof state);
    if (made) PDERelease(made);
    // Cleared so that the handler below does not release the ExtGState a second time if adding the
    // element raises.
    made = nullptr;
    PDEContentAddElem(content, onTop ? 0x7ffffffe : -1, copy);
  } catch (...) {
    if (made) PDERelease(made);
    PDERelease(copy);
    throw;
  }
  // With outCopy the caller receives this reference and must release it; otherwise it is dropped
  // here.
  if (outCopy)
    *outCopy = copy;
  else
    PDERelease(copy);
  return 1;
}
