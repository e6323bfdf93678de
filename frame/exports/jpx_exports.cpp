// The JPEG 2000 exports; the glue does the work and never raises.
#include "frame/exports/sorvex.h"
#include "frame/jpx/jpx_glue.h"

// Each export passes its arguments straight to the matching glue function and returns that answer
// unchanged. No exception barrier stands here, so anything in the glue that can raise has to be
// caught there before it returns.
const SorvexJPXProcs* SorvexJPXRegisterProcs(const SorvexJPXProcs* procs) {
  return JPXRegisterProcs(procs);
}
uint32_t SorvexJPXGetMemoryLimit(void) { return JPXGetMemoryLimit(); }
int32_t SorvexJPXStmRead(SorvexJPXStream* stream, void* buffer, int32_t count) {
  return JPXStmRead(stream, buffer, count);
}
SorvexBool SorvexJPXStmIsSeekable(SorvexJPXStream* stream) { return JPXStmIsSeekable(stream); }
int32_t SorvexJPXStmSeek(SorvexJPXStream* stream, int32_t reserved, int32_t position) {
  return JPXStmSeek(stream, reserved, position);
}
int32_t SorvexJPXStmWrite(SorvexJPXStream* stream, const void* buffer, int32_t count) {
  return JPXStmWrite(stream, buffer, count);
}
