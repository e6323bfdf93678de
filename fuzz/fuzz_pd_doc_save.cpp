// Document open over any bytes with repair allowed, a full save with object streams for every
// structure kind into the RAM file system, and the saved file opened again. Every failure must be
// an error code; a save that succeeds must give a file that opens with the same page count.
#include "cos/cos.h"
#include "document/pd_doc_save.h"
#include "document/pd_services.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "fuzz/save_harness.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr,
            "the binder starts");
  FuzzCheck(TesselBindStart(&TesselGetProcAddress), "the binder binds");
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  PDDocSaveParamsRec rec{};
  rec.size = sizeof rec;
  rec.flags = kPDSaveFull | kPDSaveCopy;
  rec.compressionFlags = kPDSaveObjStmsAll;
  FuzzSaveAndReopen(data, size, rec);
  return 0;
}
