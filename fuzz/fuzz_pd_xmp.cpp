// Document metadata from the input: a Metadata packet (as a stream, or a dictionary where a
// stream belongs) and Info entries of strings and names, through the XMP's making, the copy back
// to Info, keywords, serialisation and the save update, and the key escaper. Every failure must
// be an error code, and nothing may hang or leak.
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "document/pd_metadata.h"
#include "document/pd_services.h"
#include "frame/binder/tessel_binding.h"
#include "frame/colour/colour_state.h"
#include "frame/xmp/xml_name_escaper.h"
#include "fuzz/harness.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/core/as_atoms.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// The core record lives for the process; a global keeps it in sight of the leak checker.
CoreThreadGlobals* gCoreGlobals = nullptr;

// LLVMFuzzerInitialize hands this to CosInitThread as a callback; it answers with the temporary
// file system and a null path.
void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// Runs the body and accepts two outcomes: code 0, or a code with at least one of its top four bits
// set. A code of 0x40000003 passes, while a bare 5 fails the check with the given message.
template <class Body>
void Check(Body&& body, const char* what) {
  const ASErrorCode code = ASCatchToCode(body);
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

// Makes an indirect stream object over the bytes and raises on failure, so it must be called under
// an ASCatchToCode, as the document-making step does.
CosObj NewStream(CosDoc doc, const std::string& bytes) {
  ASStm mem = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
  CosObj stream{};
  // The error is held as a code so that the memory stream is closed on both paths; only then is it
  // raised again. Raising straight out of CosNewStream would leave the memory stream open and show
  // up as a leak.
  const ASErrorCode code = ASCatchToCode(
      [&] { stream = CosNewStream(doc, 1, mem, 0, 0, CosNewNull(), CosNewNull(), 0); });
  ASStmClose(mem);
  if (code) ASRaise(code);
  return stream;
}

// Info entries from "key=value" lines; a value starting with "/" becomes a name.
void AddInfo(CosDoc doc, const std::string& text) {
  const CosObj info = CosNewDict(doc, 1);
  size_t start = 0;
  // The limit of 64 counts lines, not entries: a skipped line reaches the increment through
  // continue as well.
  for (int n = 0; start < text.size() && n < 64; ++n) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the text's end; start then becomes size + 1, which
    // stops the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The first equals sign splits the line, so "a=b=c" gives the key "a" and the value "b=c". A
    // line with no equals sign, or with nothing before it, is skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // The key goes on as a C string, which a NUL inside would cut short.
    if (key.find('\0') != std::string::npos) continue;
    // Names also go through a C string, so a value such as "/A" with a NUL further on is kept as a
    // string, whose length is passed explicitly. A lone "/" becomes the empty name.
    const CosObj obj = !value.empty() && value[0] == '/' && value.find('\0') == std::string::npos
                           ? CosNewNameFromString(doc, 0, value.c_str() + 1)
                           : CosNewString(doc, 0, value.data(), static_cast<ASInt32>(value.size()));
    CosDictPut(info, ASAtomFromString(key.c_str()), obj);
  }
  // Set even when no line gave an entry, so an empty Info dictionary is tried too.
  CosDocSetInfoDict(doc, info);
}

}  // namespace

// Runs once before the inputs. The binder is started before it is bound, and the object layer's
// thread state is set up before the core record is made and notifications start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr,
            "the binder starts");
  FuzzCheck(TesselBindStart(&TesselGetProcAddress), "the binder binds");
  const ASErrorCode code = ASCatchToCode([] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x400000);
    CoreEnsureThreadGlobals();
    gCoreGlobals = CoreGetThreadGlobals();
    Notify_Init();
  });
  FuzzCheck(code == 0, "the object layer starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  // Bit 0 puts in a Metadata stream, bit 1 a dictionary instead (looked at only when bit 0 is
  // clear), bit 2 the Info entries, bit 3 the keyword merge, bit 5 the save update. Bits 4 and 6
  // are passed on as arguments.
  const uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first 0x01 byte divides packet from Info text: "ab", 0x01, "c" gives "ab" and "c". Without
  // one, substr with npos takes everything as the packet and the Info text is empty.
  const size_t split = rest.find('\x01');
  const std::string packet = rest.substr(0, split);
  const std::string info = split == std::string::npos ? std::string() : rest.substr(split + 1);

  // The escaper round-trips whatever it is given.
  if (info.find('\0') == std::string::npos) {
    Check(
        [&] {
          // The text is escaped as a name and as a value, and each result goes through a second
          // escaper's Unescaped. The text is passed as a C string, hence the test for NUL above.
          const XMLNameEscaper escaper(info.c_str());
          const std::string name = escaper.EscapedName();
          XMLNameEscaper(name.c_str()).Unescaped();
          XMLNameEscaper(escaper.EscapedValue().c_str()).Unescaped();
          escaper.Unescaped();
        },
        "escaping fails only with an error code");
  }

  PDDoc doc = nullptr;
  const ASErrorCode made = ASCatchToCode([&] {
    CosDoc cos = CosDocNew(0);
    const CosObj root = CosNewDict(cos, 1);
    CosDictPut(root, ASAtomFromString("Type"), CosNewNameFromString(cos, 0, "Catalog"));
    CosDocSetRoot(cos, root);
    if (flags & 1)
      CosDictPut(root, ASAtomFromString("Metadata"), NewStream(cos, packet));
    else if (flags & 2)
      CosDictPut(root, ASAtomFromString("Metadata"), CosNewDict(cos, 0));
    if (flags & 4) AddInfo(cos, info);
    doc = PDDocNewFromCosDoc(cos);
  });
  // Stricter than Check: even a proper error code fails here, because the steps below all need a
  // document.
  FuzzCheck(made == 0, "a document is made");
  // These steps share one document and run in this order, so each meets whatever the earlier ones
  // left in the XMP and Info, including after one of them failed.
  Check([&] { PDDocGetXMP(doc); }, "making the XMP fails only with an error code");
  Check([&] { PDDocCopyXMPToInfo(doc); }, "the copy to Info fails only with an error code");
  Check([&] { PDDocCopyInfoToXMP(doc); }, "the copy to the XMP fails only with an error code");
  Check([&] { ASTextDestroy(PDDocGetXMPKeywords(doc)); }, "keywords fail only with an error code");
  if (flags & 8)
    Check([&] { PDDocMergeXMPKeywords(doc); }, "merging fails only with an error code");
  Check([&] { ASTextDestroy(PDDocGetXMPText(doc)); }, "serialising fails only with an error code");
  // A small buffer, passed with its size, so that a title longer than 32 bytes meets the limit.
  char buffer[32];
  Check([&] { PDDocGetInfoFromXMP(doc, "Title", buffer, sizeof buffer, flags & 16); },
        "Info values fail only with an error code");
  if (flags & 32)
    Check([&] { PDDocUpdateXMPForSave(doc, flags & 64, 0, 0); },
          "the save update fails only with an error code");
  // Closing must give code 0 whatever the steps above did to the document; a document left open
  // would count as a leak.
  const ASErrorCode closed = ASCatchToCode([&] { PDDocClose(doc); });
  FuzzCheck(closed == 0, "the document closes");
  return 0;
}
