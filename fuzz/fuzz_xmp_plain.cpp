// Metadata packets read, changed and written without the XMP toolkit: whatever the plain reader
// takes must come out byte for byte as the toolkit writes it after the same changes, and
// whatever it takes the toolkit must read.
#include <string>

#include "document/pd_metadata.h"
#include "document/pd_services.h"
#include "document/pd_xmp_packet_private.h"
#include "document/pd_xmp_plain.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/harness.h"
#include "images/xmp_toolkit/xmp_toolkit.h"

namespace {

constexpr MorvaDateTime kDate{2026, 12, 15, 3, 15, 45, 1, 5, 30, 0};

// The job's changes to its copy of the metadata (without keywords).
bool ChangePlain(PDPlainXMP& xmp) {
  for (const char* key : {"ModifyDate", "MetadataDate", "CreateDate"})
    if (!xmp.SetDate(kXMPNamespaceXMP, key, kDate)) return false;
  if (!xmp.SetText(pdxmp::kXMPNamespaceDC, "format", "application/postscript")) return false;
  xmp.Delete(kXMPNamespacePDF, "Producer");
  xmp.Delete(kXMPNamespacePDF, "Trapped");
  return true;
}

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
  if (!pdxmp::ParsePlainPacket(packet, &plain)) return 0;
  if (!ChangePlain(plain)) return 0;
  const std::string written = plain.Serialize();
  std::string expected;
  const ASErrorCode code = ASCatchToCode([&] {
    PDDocStartXMPToolkit();
    const PDXMP read(packet);
    PDXMP xmp(XMPSerialize(read));
    for (const char* key : {"ModifyDate", "MetadataDate", "CreateDate"})
      xmp.SetProperty_Date(kXMPNamespaceXMP, key, kDate, 0);
    xmp.SetProperty(pdxmp::kXMPNamespaceDC, "format", "application/postscript", 0);
    xmp.DeleteProperty(kXMPNamespacePDF, "Producer");
    xmp.DeleteProperty(kXMPNamespacePDF, "Trapped");
    xmp.SerializeToBuffer(&expected, kMorvaSerializeUnpadded, "\n", nullptr, 0, 0);
  });
  FuzzCheck(code == 0, "the toolkit reads and changes what the plain reader takes");
  FuzzCheck(written == expected, "a plain packet is written as the toolkit writes it");
  PDMetadataToolkitTerminate();
  return 0;
}
