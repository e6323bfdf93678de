// Any bytes as the XML form of objects, read by the object-building reader into an array or a
// dictionary of a document, or as the document form into a document's catalog and Info, the
// first byte picking which. What was read is written back as XML, and the reader must take what
// the writer wrote. Every failure must be an error code; nothing may leak.
#include <cstdio>
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_mem_streams.h"
#include "cos/cos_xml.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "fuzz/harness.h"
#include "platform/tessel/tessel.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

void Check(ASErrorCode code, const char* what) {
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

// Reads the XML into the container, or into the document when the container is null.
ASErrorCode Read(const std::string& xml, CosDoc doc, CosObj container) {
  CosXMLReader reader = CosXMLReaderNew();
  ASStm in = ASMemStmOpenRead(xml.data(), static_cast<int32_t>(xml.size()));
  const ASErrorCode code = ASCatchToCode([&] {
    if (CosObjGetType(container) == CosNull)
      CosXMLReaderReadDocument(reader, in, doc);
    else
      CosXMLReaderReadObject(reader, in, container);
  });
  ASStmClose(in);
  CosXMLReaderDestroy(reader);
  return code;
}

// The XML form of the container's elements, or of the document when the container is null.
ASErrorCode Write(CosDoc doc, CosObj container, std::string& out) {
  auto* sink = new CosMemOStm;
  ASIOStm stm(sink);
  ASStm face = ASStmFromASIOStm(stm);
  CosXMLWriter writer = CosXMLWriterNew();
  const ASErrorCode code = ASCatchToCode([&] {
    CosXMLWriterSetOutput(writer, face);
    if (CosObjGetType(container) == CosNull) {
      CosXMLWriteDocument(writer, doc);
    } else if (CosObjGetType(container) == CosArray) {
      const ASInt32 n = CosArrayLength(container);
      for (ASInt32 i = 0; i < n; ++i) CosXMLWriterWalk(writer, CosArrayGet(container, i));
    } else {
      CosXMLWriterWalk(writer, container);
    }
  });
  CosXMLWriterDestroy(writer);
  ASStmClose(face);
  sink->Drain();
  out.assign(sink->bytes.begin(), sink->bytes.end());
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzCheck(ASCatchToCode([] { CosInitThread(TempFiles, nullptr, nullptr, 0x400000); }) == 0,
            "the object layer starts");
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr &&
                TesselBindStart(&TesselGetProcAddress),
            "the binder starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 18) return 0;
  const int mode = data[0] % 3;
  const std::string xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  CosDoc doc = nullptr, copy = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocCreate(1);
    copy = CosDocCreate(1);
    auto container = [&](CosDoc d) {
      return mode == 0 ? CosNewArray(d, 0, 4) : mode == 1 ? CosNewDict(d, 0) : CosNewNull();
    };
    const CosObj first = container(doc);
    if (Read(xml, doc, first) != 0) return;
    std::string written;
    const ASErrorCode wrote = Write(doc, first, written);
    Check(wrote, "writing what was read fails only with an error code");
    if (wrote) return;
    // Objects are written as a run of elements, which goes back inside one outer element; a
    // dictionary is written as one DICT element, read back into an array.
    if (mode != 2) written = "<X>" + written + "</X>";
    const CosObj second = mode == 1 ? CosNewArray(copy, 0, 1) : container(copy);
    const ASErrorCode again = Read(written, copy, second);
    if (again != 0) std::fprintf(stderr, "%s\n", written.substr(0, 4000).c_str());
    FuzzCheck(again == 0, "the reader takes what the writer wrote");
  });
  Check(code, "failures are error codes");
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  if (copy) ASCatchToCode([&] { CosDocClose(copy); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
