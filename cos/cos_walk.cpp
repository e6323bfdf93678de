// The walk over a document's indirect objects shared by the walker program, its tests, the
// fuzz target and the benchmark.
#include "cos/cos_walk.h"

#include <cstdio>

#include "cos/cos_streams.h"

namespace {

// Filters whose decoders belong to the image layer or are not registered yet.
bool MissingFilter(ASErrorCode code) {
  return code == kASErrNoMemory || code == CosRecoverable(kCosErrNoDecodeFilter) ||
         code == CosError(kCosErrUnknownFilter) || code == CosError(kCosErrNoDecodeFilter) ||
         code == 0x20010028;
}

long long DecodedLength(CosObj stream) {
  long long total = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    ASIOStm in = CosStreamOpenIOStm(stream, kCosOpenDecoded);
    char buffer[8192];
    for (;;) {
      in->Read(buffer, sizeof buffer);
      if (in->lastCount <= 0) break;
      total += in->lastCount;
    }
    if (in->status & kASIOStmFailed) ASRaise(kASErrGeneral);
  });
  if (code == 0) return total;
  return MissingFilter(code) ? kCosWalkFilterMissing : kCosWalkDecodeFailed;
}

ASBool AppendLine(CosObj obj, CosObj, void* clientData) {
  auto* out = static_cast<std::string*>(clientData);
  const CosType kind = CosObjGetType(obj);
  const long long length = kind == CosStream ? DecodedLength(obj) : -1;
  char line[96];
  std::snprintf(line, sizeof line, "%u %u %s %lld\n", CosObjGetID(obj),
                static_cast<unsigned>(CosObjGetGeneration(obj)), CosWalkKindName(kind), length);
  out->append(line);
  return 1;
}

}  // namespace

const char* CosWalkKindName(CosType kind) {
  static const char* const kNames[] = {"null",   "integer",    "real",  "boolean", "name",
                                       "string", "dictionary", "array", "stream"};
  return kind >= 0 && kind <= CosStream ? kNames[kind] : "unknown";
}

void CosWalkDocument(CosDoc doc, std::string* out) { CosDocEnumIndirect(doc, AppendLine, out); }
