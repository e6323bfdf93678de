// Shared pieces of the metadata files: the document's XMP slot, the toolkit-error guard and the
// information dictionary.
#pragma once

#include <new>
#include <string>

#include "document/pd_metadata.h"
#include "support/core/as_errors.h"

namespace pdxmp {

// The document's XMP object, or null before first use.
inline PDXMP* Held(PDDoc doc) { return static_cast<PDXMP*>(doc->xmp); }

// Runs body; the library's own raises pass, out of memory becomes 0x40000002 and any other
// exception (a toolkit error among them) the code given.
template <class Body>
auto Guard(ASErrorCode code, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const _ASExceptionInfo&) {
    throw;
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  } catch (...) {
    ASRaise(code);
  }
}

// The trailer's Info, made (indirect) when missing.
CosObj AcquireInfo(PDDoc doc);
// The decoded data of a stream, read in 1024-byte pieces (at most 64 MiB).
std::string ReadStream(CosObj stream);
// Sets a property unless it exists; toolkit errors raise 0x40120003.
void SetWhenAbsent(PDXMP& xmp, const char* nameSpace, const char* path, const char* value);

}  // namespace pdxmp
