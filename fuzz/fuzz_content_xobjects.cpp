// Any bytes as page content and the content of two forms, run into a recording (or null) port:
// the first byte picks the metadata, marked-content and OPI group flags, a client callback, the
// null port, an XObject limit and a transparency group on the first form; the rest is split at
// "\n%%\n" into the page's, Fm0's and Fm1's content. Both forms see the resources of the page
// (Fm0, Fm1, an image and two Properties entries), so they can paint each other and themselves.
// Images are painted by a painter that draws nothing. Every failure must be an error code.
#include <cstring>
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_binding.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/content_harness.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_image_procs.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Answers 1 to every error handed to it, whatever the code or text, so only errors that still
// leave Execute reach the catch around the run.
ASInt16 Swallow(void*, ASErrorCode, const char*) { return 1; }
// Refuses kind 11 and accepts every other kind. Installed only when option bit 0x8 is set.
ASInt32 Answer(IPMachine*, ASInt32 kind, void*) { return kind == 11 ? 0 : 1; }

CosObj Name(CosDoc doc, const char* text) { return CosNewNameFromString(doc, 0, text); }

CosObj Numbers(CosDoc doc, std::initializer_list<float> values) {
  const CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(values.size()));
  ASInt32 i = 0;
  for (float v : values) CosArrayPut(array, i++, CosNewFloat(doc, 0, v));
  return array;
}

// The cast to int32_t cannot overflow, because every piece comes from an input of at most 65536
// bytes. The caller's bytes must stay in place while the stream may still be read.
CosObj NewStream(CosDoc doc, const CosObj dict, const uint8_t* data, size_t size) {
  ASStm source = ASMemStmOpenRead(data, static_cast<int32_t>(size));
  const CosObj stream = CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(), 0);
  ASStmClose(source);
  return stream;
}

// The matrix halves and then shifts by 10, so the form's corner (100, 100) lands at (60, 60), and
// at (40, 40) when the form is painted once more inside itself. The resources are stored while
// still empty; the caller fills them afterwards.
CosObj FormDict(CosDoc doc, CosObj resources, bool group) {
  const CosObj dict = CosNewDict(doc, 0);
  CosDictPutByString(dict, "Type", Name(doc, "XObject"));
  CosDictPutByString(dict, "Subtype", Name(doc, "Form"));
  CosDictPutByString(dict, "BBox", Numbers(doc, {0, 0, 100, 100}));
  CosDictPutByString(dict, "Matrix", Numbers(doc, {0.5f, 0, 0, 0.5f, 10, 10}));
  CosDictPutByString(dict, "Resources", resources);
  if (group) {
    const CosObj g = CosNewDict(doc, 0);
    CosDictPutByString(g, "S", Name(doc, "Transparency"));
    CosDictPutByString(g, "I", CosNewBoolean(doc, 0, 1));
    CosDictPutByString(dict, "Group", g);
  }
  return dict;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartContentMachine();
  // Image XObjects are not painted: the target is about forms, groups and their nesting.
  static IPImageProcs procs;
  // Starting from the current table keeps every other image procedure as it was. The table is
  // static because its address is handed over and has to outlive this function.
  procs = IPImages();
  procs.paintImageXObject = [](IPMachine*, const IPXObjectRecord&) {};
  IPSetImageProcs(&procs);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The option byte is required, but the content after it may be empty.
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t options = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string parts[3];
  size_t from = 0;
  // With "q\n%%\nBT\n%%\nET" the separators are found at 1 and 7, giving "q", "BT" and "ET". The
  // third part is never searched, so further separators stay in it as content. With too few
  // separators the remaining parts stay empty and their forms get empty streams.
  for (int i = 0; i < 3; ++i) {
    const size_t at = i < 2 ? text.find("\n%%\n", from) : std::string::npos;
    parts[i] = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) break;
    from = at + 4;
  }
  // Declared outside the lambda so that a document made before a failure can still be closed.
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    const CosObj resources = CosNewDict(doc, 0);
    const CosObj xobjects = CosNewDict(doc, 0);
    auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
    const CosObj fm0 =
        NewStream(doc, FormDict(doc, resources, options & 0x80), bytes(parts[1]), parts[1].size());
    const CosObj fm1 =
        NewStream(doc, FormDict(doc, resources, false), bytes(parts[2]), parts[2].size());
    const CosObj imageDict = CosNewDict(doc, 0);
    CosDictPutByString(imageDict, "Type", Name(doc, "XObject"));
    CosDictPutByString(imageDict, "Subtype", Name(doc, "Image"));
    CosDictPutByString(imageDict, "Width", CosNewInteger(doc, 0, 1));
    CosDictPutByString(imageDict, "Height", CosNewInteger(doc, 0, 1));
    CosDictPutByString(imageDict, "BitsPerComponent", CosNewInteger(doc, 0, 8));
    CosDictPutByString(imageDict, "ColorSpace", Name(doc, "DeviceGray"));
    // One pixel of one 8-bit component needs exactly one byte.
    const uint8_t pixel = 0x80;
    const CosObj image = NewStream(doc, imageDict, &pixel, 1);
    CosDictPutByString(xobjects, "Fm0", fm0);
    CosDictPutByString(xobjects, "Fm1", fm1);
    CosDictPutByString(xobjects, "Im", image);
    // This closes the loop: the forms already hold this resources dictionary, and it now names
    // them.
    CosDictPutByString(resources, "XObject", xobjects);
    const CosObj properties = CosNewDict(doc, 0);
    const CosObj ocg = CosNewDict(doc, 0);
    CosDictPutByString(ocg, "Type", Name(doc, "OCG"));
    CosDictPutByString(ocg, "Name", CosNewString(doc, 0, "L", 1));
    CosDictPutByString(properties, "oc1", ocg);
    const CosObj p0 = CosNewDict(doc, 0);
    CosDictPutByString(p0, "ActualText", CosNewString(doc, 0, "Hi", 2));
    CosDictPutByString(properties, "p0", p0);
    CosDictPutByString(resources, "Properties", properties);

    const CosObj pageDict = CosNewDict(doc, 0);
    CosDictPutByString(pageDict, "Resources", resources);
    const CosObj page = NewStream(doc, pageDict, bytes(parts[0]), parts[0].size());
    CTesselContainerRef port;
    port.Attach(GrafonNewTestPort((options & 0x10) ? 4 : 1, kGrafonPortRecording), true);
    BindGrafonPortProcs(port);
    const ASRealRect area{0, 0, 612, 792};
    SmartPointer<DrawingContext> drawing(
        new DrawingContext(port, nullptr, &area, &area, 0, 0, 0, 0, 0.0f, 0));
    SmartPointer<IPParser> parser(new IPParser(doc, nullptr, page));
    IPMachine machine(parser, drawing, page, CosNewNull(), {}, nullptr, 0, 0);
    machine.errorProc = Swallow;
    // Bits 0 to 2 each set one flag, so an option byte of 0x05 sets flags 0 and 2 and clears flag
    // 1.
    machine.groupFlags[0] = options & 0x1;
    machine.groupFlags[1] = (options >> 1) & 0x1;
    machine.groupFlags[2] = (options >> 2) & 0x1;
    if (options & 0x8) machine.clientProc = Answer;
    if (options & 0x20) machine.SetXObjectLimit(2);
    machine.eraseRequest = (options >> 6) & 0x1;
    IPRunInfo info{};
    machine.Execute(&info, nullptr, 0);
  });
  // Any of the top four bits marks an error code: 0x2002000B passes, while a bare 3 would stop the
  // run.
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  // Cleanup runs after success and failure alike. The cache is ended while the document is still
  // open, and each step has its own catch so that a failure in one does not skip the next.
  ASCatchToCode([] { IEResCacheTerminate(); });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  // Takes the pending error away so that it is not carried into the next input.
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
