// JPEG 2000 data of image elements: filled from the decoder when an element first meets
// JPXDecode as its first filter.
#include "editing/images/pde_image.h"

struct PDEImageJPXImpl {
  ASInt32 refCount;
};

PDEImageJPXImpl* PDEImageGetJPX(PDEImageRec* rec) {
  rec->jpxTested = 1;
  return rec->jpx;
}

void PDEImageJPXRelease(PDEImageJPXImpl* jpx) {
  if (jpx && --jpx->refCount == 0) delete jpx;
}

void PDEImageJPXGetSize(PDEImageJPXImpl*, ASInt32*, ASInt32*, ASInt32*, ASInt32*) {
  ASRaise(kASErrGeneral);
}
ASUns32 PDEImageJPXReadData(PDEImageJPXImpl*, ASUns8*) { ASRaise(kASErrGeneral); }
ASStm PDEImageJPXOpenDecodedStream(PDEImageJPXImpl*) { ASRaise(kASErrGeneral); }
PDEColorSpace PDEImageJPXColorSpace(PDEImageJPXImpl*) { return nullptr; }
