// Metadata packets read, changed for a job and written without the XMP toolkit: whatever the
// plain reader takes must come out byte for byte as the toolkit writes it after the job's
// changes, and whatever it takes the toolkit must read.
#include <string>

#include "document/pd_metadata.h"
#include "document/pd_services.h"
#include "document/pd_xmp_packet_private.h"
#include "document/pd_xmp_plain.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/harness.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "postscript/job/ps_metadata.h"

namespace {

// Half past five east of UTC, where the toolkit writes a zone.
const ASTimeRec kDate{2026, 12, 15, 3, 15, 45, 0, 2, 11};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr,
            "the binder starts");
  FuzzCheck(TesselBindStart(&TesselGetProcAddress), "the binder binds");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string packet(reinterpret_cast<const char*>(data), size);
  // As in a process that never loaded the toolkit.
  PDMetadataToolkitTerminate();
  PDPlainXMP plain;
  bool refused = false;
  if (!pdxmp::ParsePlainPacket(packet, &plain, &refused)) {
    if (refused) {
      const ASErrorCode failed = ASCatchToCode([&] {
        PDDocStartXMPToolkit();
        const PDXMP read(packet);
      });
      FuzzCheck(failed != 0, "the toolkit fails on a packet the plain reader says it fails on");
      PDMetadataToolkitTerminate();
    }
    return 0;
  }
  if (!PSPreparePlainMetadata(&kDate, plain, nullptr, size & 1)) return 0;
  const std::string written = plain.Serialize();
  std::string expected;
  const ASErrorCode code = ASCatchToCode([&] {
    PDDocStartXMPToolkit();
    const PDXMP read(packet);
    PDXMP xmp(XMPSerialize(read));
    PSPrepareMetadata(&kDate, xmp, nullptr, size & 1);
    xmp.SerializeToBuffer(&expected, kMorvaSerializeUnpadded, "\n", nullptr, 0, 0);
  });
  FuzzCheck(code == 0, "the toolkit reads and changes what the plain reader takes");
  FuzzCheck(written == expected, "a plain packet is written as the toolkit writes it");
  PDMetadataToolkitTerminate();
  return 0;
}
