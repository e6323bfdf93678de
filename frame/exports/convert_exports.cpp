// The conversion exports over frame/convert.
#include "frame/convert/convert.h"
#include "frame/exports/exports_private.h"
#include "frame/lifecycle/frame_lifecycle.h"

const SorvexConvertParams* SorvexDefaultParams(void) {
  return ConvertDefaultParams(FrameAPIVersion());
}

// Errors come by two routes: a raised one is caught as code, while one that the conversion returns
// lands in jobCode. The raised one wins. A null handle yields a null document and so ends as
// kConvertErrBadParams.
SorvexError SorvexConvert(SorvexDocHandle* handle, SorvexWriteProc write,
                          const SorvexConvertParams* params, const SorvexPrintProcs* printProcs,
                          int32_t mediaWidth, int32_t mediaHeight, void* clientData) {
  ASErrorCode jobCode = 0;
  ASErrorCode code = ASCatchToCode([&] {
    PDDoc doc = SorvexDocHandleGetDoc(handle);
    if (!doc) ASRaise(kConvertErrBadParams);
    jobCode = ConvertRun(doc, write, params, printProcs, mediaWidth, mediaHeight, clientData);
  });
  return code ? code : jobCode;
}
