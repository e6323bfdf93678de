// The content reader's XObjects, inline images and shadings: "Do" makes image and form elements
// from the resources' XObject streams, "BI" ... "ID" ... "EI" an inline image element with its
// decoded data, "sh" a shading element from the resources' Shading entry.
#include <cstring>

#include "cos/cos_streams.h"
#include "editing/images/pde_form.h"
#include "editing/images/pde_image.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_shading.h"
#include "editing/reader/pe_contrd_private.h"

namespace {

constexpr ASErrorCode kPEContRdUnknownXObject = 0x2007001D;
constexpr ASErrorCode kPEContRdNoImageDict = 0x4010000B;
constexpr ASErrorCode kPEContRdBadImageData = 0x4010000C;
constexpr ASErrorCode kPEContRdNoShading = 0x4010000D;

// The long key is tried first. Callers whose dictionaries have no abbreviated form pass null for
// the short one, and anything but a true boolean counts as no mask.
bool XObjIsMask(CosObj dict, const char* longKey, const char* shortKey) {
  CosObj value = CosDictGetByString(dict, longKey);
  if (CosObjIsNull(value) && shortKey) value = CosDictGetByString(dict, shortKey);
  return CosObjGetType(value) == CosBoolean && CosBooleanValue(value);
}

// Gives the element the current graphic state and clip and appends it; the reader's reference
// goes in every case.
void XObjAdd(_t_PDEState* s, PDEObject element) {
  try {
    // PostScript elements take no graphic state.
    if (PDEObjectHasGState(element))
      PDEElementSetGState(element, &s->current->gstate, sizeof s->current->gstate);
    PEContRdAttachClip(s, element);
    PEContRdAddElem(s, element);
  } catch (...) {
    // A failure while releasing is swallowed so that the first error is the one the caller sees.
    ASCatchToCode([&] { PDERelease(element); });
    throw;
  }
  PDERelease(element);
  // Makes the next shown string flush and start a new text element, which keeps text and other
  // elements in content order.
  s->lastAction = kPELastElement;
}

ASFixedMatrix XObjMatrix(_t_PDEState* s) {
  ASFixedMatrix matrix;
  PEMatrixToFixed(&matrix, &s->current->ctm);
  return matrix;
}

// One stray token between the data and EI is tolerated, so "x EI" passes and "x y EI" raises. The
// end of the content stops the search at once.
void XObjExpectEI(_t_PDEState* s) {
  for (int tries = 0; tries < 2; ++tries) {
    CosToken token;
    CosReadToken(s->stream, 1, token);
    if (token.kind == kCosTokenText && std::strcmp(token.Text(), "EI") == 0) return;
    if (token.kind == kCosTokenEnd) break;
  }
  ASRaise(kPEContRdBadImageData);
}

}  // namespace

void PEContRdOpDo(_t_PDEState* s) {
  // Set before the name is resolved, so it holds even if the lookup raises. A painted level keeps
  // its recorded elements out of the group made at ET.
  PEContRdMarkPainted(s);
  const std::string name = s->operands.PopName();
  const CosObj stream = PEContRdGetResource(s, "XObject", name.c_str());
  if (CosObjGetType(stream) != CosStream) ASRaise(kPEContRdExpectedName);
  const CosObj dict = CosStreamDict(stream);
  const ASAtom subtype = CosNameValue(CosDictGetByString(dict, "Subtype"));
  const ASFixedMatrix matrix = XObjMatrix(s);
  PDEObject element = nullptr;
  if (subtype == ASAtomFromString("Image")) {
    const PDEColorSpec& fill = s->current->gstate.fillColorSpec;
    const bool mask = XObjIsMask(dict, "ImageMask", nullptr);
    // A mask has no colours of its own and is given the current fill colour; other images get null
    // for both arguments.
    element = PDEImageCreateFromXObject(stream, &matrix, mask ? fill.space : nullptr,
                                        mask ? &fill.value : nullptr);
  } else if (subtype == ASAtomFromString("Form")) {
    const CosObj resources = PEContRdHeldValue(&s->resources);
    element = PDEFormCreateFromCosObj(&stream, &resources, &matrix);
  } else if (subtype == ASAtomFromString("PS")) {
    element = PDEPSCreate(&stream);
  } else {
    ASRaise(kPEContRdUnknownXObject);
  }
  XObjAdd(s, element);
}

// Until the image exists, this function owns the dictionary and destroys it on failure. Afterwards
// it is left to the image, which is why a missing EI releases only the image.
void PEContRdOpInlineImage(_t_PDEState* s) {
  const CosObj dict = CosParseInlineImageDict(s->operandDoc, s->stream);
  if (CosObjGetType(dict) != CosDict) ASRaise(kPEContRdNoImageDict);
  PDEObject space = nullptr;
  PDEObject image = nullptr;
  try {
    PEContRdMarkPainted(s);
    const bool mask = XObjIsMask(dict, "ImageMask", "IM");
    const PDEColorSpec& fill = s->current->gstate.fillColorSpec;
    if (!mask) {
      CosObj named = CosDictGetByString(dict, "CS");
      if (CosObjIsNull(named)) named = CosDictGetByString(dict, "ColorSpace");
      // Only a colour space given by name is looked up here; for other kinds space stays null and
      // the image has just its dictionary to go by.
      if (CosObjGetType(named) == CosName)
        space = PEContRdLookupColorSpace(ASAtomGetString(CosNameValue(named)), s);
    }
    const ASFixedMatrix matrix = XObjMatrix(s);
    // The data are read as they arrive, so a dictionary claiming more than the content holds
    // fails without the claimed size ever being allocated.
    ASIOStm data = CosOpenDecodedStm(dict, CosNewNull(), 1, s->stream, 1);
    try {
      image = PDEImageCreateInlineRead(
          dict, &matrix, mask ? fill.space : space, mask ? &fill.value : nullptr,
          [](void* source, ASUns8* into, ASUns32 room) -> ASUns32 {
            ASIOStm& from = *static_cast<ASIOStm*>(source);
            // Read takes a signed 32-bit count, so larger requests are cut to its maximum. Zero
            // tells the image code that no more data came.
            from->Read(into, static_cast<int32_t>(room < 0x7FFFFFFF ? room : 0x7FFFFFFF));
            return from->lastCount > 0 ? static_cast<ASUns32>(from->lastCount) : 0;
          },
          &data);
    } catch (...) {
      // Data that run short are reported with the reader's own error code; other errors pass on
      // unchanged.
      if (ASErrorFromCurrentException() == kPDEErrShortImageData) ASRaise(kPEContRdBadImageData);
      throw;
    }
  } catch (...) {
    if (space) ASCatchToCode([&] { PDERelease(space); });
    ASCatchToCode([&] { CosObjDestroyDeep(dict); });
    throw;
  }
  if (space) PDERelease(space);
  try {
    // The decoding stream ended with the block above, so EI is read straight from the content
    // stream that both draw on.
    XObjExpectEI(s);
  } catch (...) {
    ASCatchToCode([&] { PDERelease(image); });
    throw;
  }
  XObjAdd(s, image);
}

void PEContRdOpShading(_t_PDEState* s) {
  PEContRdMarkPainted(s);
  const std::string name = s->operands.PopName();
  const CosObj shading = PEContRdGetResource(s, "Shading", name.c_str());
  const CosType kind = CosObjGetType(shading);
  // A shading may be a plain dictionary or a stream, so both are accepted and anything else
  // raises.
  if (kind != CosDict && kind != CosStream) ASRaise(kPEContRdNoShading);
  const ASFixedMatrix matrix = XObjMatrix(s);
  // XObjAdd takes over the new element's reference, so there is nothing to release here.
  XObjAdd(s, PDEShadingCreate(&shading, &matrix));
}
