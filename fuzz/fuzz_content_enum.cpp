// Any bytes as the content of a page and of a form the page names, enumerated with a monitor of
// every callback whose callbacks call each accessor that fits the element (and some that do
// not); the page's resources (a font, an RGB, an indexed and a mask image, the form) are walked
// too, reading every XObject's attributes, colour table, filters and data. Every failure must be
// an error code, and nothing may be read outside its buffer.
#include <cstdio>
#include <string>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/enum/pd_content_element.h"
#include "imaging/enum/pd_content_enum.h"
#include "platform/hueko/hueko.h"
#include "support/notify/as_notify.h"

namespace {

using namespace std::string_literals;

// A one-page document whose page and form /Fm both hold the content.
std::string Document(const uint8_t* data, size_t size) {
  // The bytes go in unescaped, so they may themselves contain endstream or endobj; /Length still
  // states their exact count.
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string length = std::to_string(size);
  // Entry i becomes object i + 1, and the references inside the strings count on that: entry 4 is
  // the form, named as 5 0 R. Inserting an entry in the middle means renumbering them. The indexed
  // image's string needs its s suffix, because its pixel data holds a zero byte at which a plain
  // literal would be cut off.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources "
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      "/XObject << /Fm 5 0 R /Im 6 0 R /Ix 7 0 R /Mk 8 0 R >> /ProcSet [/PDF /Text] "
      "/ColorSpace << /CS0 /DeviceRGB >> >> >>",
      "<< /Length " + length + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length " + length + " >>\nstream\n" +
          content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
      "/DeviceRGB /Filter /ASCIIHexDecode /Length 7 >>\nstream\nff8000>\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace "
      "[/Indexed /DeviceRGB 1 <ff000000ff00>] /Length 2 >>\nstream\n\x00\x01\nendstream"s,
      "<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /DecodeParms "
      "<< /K 1 >> /Length 1 >>\nstream\n\xf0\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // Each offset is taken before its object is appended, so it points at the object number; the
  // first is 9, the length of the header line.
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count is one more than the objects, because entry 0 is the head of the free list; /Size in
  // the trailer follows the same rule.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t at : offsets) {
    // An xref entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, a space and the newline. Offset 9 becomes 0000000009 00000 n.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Scratch output for the accessors. Each call overwrites it and nothing reads it back, so one
// buffer serves them all.
unsigned char gBuffer[4096];

// Accessors that may refuse: their codes are checked, never their answers.
template <class Body>
void Try(Body&& body) {
  // Every accessor group gets its own catch, so a raise in one does not keep the next from
  // running.
  FuzzCheckCode(ASCatchToCode(body), "an accessor fails with an error code");
}

// Runs for text, path and inline image elements alike. The state accessors are told the exact
// record size instead of the buffer's, so they meet the size a real caller would pass.
void ReadCommon(PDContentElement e) {
  Try([&] {
    ASFixedMatrix m;
    PDContentElementGetMatrix(e, &m);
  });
  Try([&] { PDContentElementGetGState(e, gBuffer, sizeof(PDGraphicsStateRec)); });
  Try([&] { PDContentElementGetTextState(e, gBuffer, sizeof(PDTextStateRec)); });
  // The wrong kinds for most elements.
  Try([&] { PDContentElementGetImageData(e, gBuffer, sizeof gBuffer); });
  // The null monitor is deliberate: the call has to cope with it or fail with a code.
  Try([&] { PDContentElementEnumPath(e, nullptr, nullptr); });
}

ASInt16 OnText(PDContentElement e, void*) {
  ReadCommon(e);
  Try([&] {
    PDContentElementEnumText(
        e,
        [](PDContentObject, const ASUns8* bytes, ASInt32 length, ASFixed, void*) -> ASInt16 {
          // Reads every byte the callback is handed, so a wrong pointer or length shows up here;
          // volatile keeps the loop from being dropped.
          volatile ASUns8 sum = 0;
          for (ASInt32 i = 0; i < length; ++i) sum = static_cast<ASUns8>(sum + bytes[i]);
          return 1;
        },
        nullptr);
  });
  return 1;
}

ASInt16 OnPath(PDContentElement e, void*) {
  ReadCommon(e);
  // The record is zeroed first, so a callback not set below is null.
  PDPathMonitorRec mon{};
  mon.size = sizeof mon;
  mon.moveTo = [](const ASFixedPoint*, void*) -> ASInt16 { return 1; };
  mon.curveTo = [](const ASFixedPoint*, const ASFixedPoint*, const ASFixedPoint*,
                   void*) -> ASInt16 { return 1; };
  mon.rect = [](const ASFixedPoint*, const ASFixedPoint*, void*) -> ASInt16 { return 1; };
  mon.closePath = [](void*) -> ASInt16 { return 1; };
  Try([&] { PDContentElementEnumPath(e, &mon, nullptr); });
  return 1;
}

ASInt16 OnInline(PDContentElement e, void*) {
  ReadCommon(e);
  Try([&] { PDContentElementGetImageAttrs(e, gBuffer, sizeof(PDImageAttrsRec)); });
  Try([&] { PDContentElementGetImageLookup(e, gBuffer, sizeof gBuffer); });
  return 1;
}

// Called for the images and for the form without looking at the kind, so image accessors also meet
// a form and form accessors also meet images; an error code is an accepted answer.
void ReadXObject(PDContentObject x) {
  Try([&] { PDXObjectGetImageAttrs(x, gBuffer, sizeof(PDImageAttrsRec)); });
  Try([&] { PDXObjectGetImageLookup(x, gBuffer, sizeof gBuffer); });
  Try([&] {
    PDXObjectEnumFilters(
        x, [](const char*, CosObj, void*) -> ASInt16 { return 1; }, nullptr);
  });
  Try([&] {
    PDXObjectReadData(
        x, [](const ASUns8*, ASInt32, void*) -> ASInt16 { return 1; }, nullptr);
  });
  // These three share one catch, so a raise from the first skips the other two.
  Try([&] {
    ASFixedRect r;
    ASFixedMatrix m;
    PDFormGetBBox(x, &r);
    PDFormGetMatrix(x, &m);
    PDFormGetFormType(x);
  });
}

// Text, path and inline image callbacks read their element; the rest just answer 1. The same
// monitor drives the page walk and the form walk.
PDContentMonitorRec Monitor() {
  PDContentMonitorRec m{};
  m.size = sizeof m;
  m.text = OnText;
  m.path = OnPath;
  m.inlineImage = OnInline;
  m.xobject = [](const char*, const ASFixedRect*, void*) -> ASInt16 { return 1; };
  m.save = [](void*) -> ASInt16 { return 1; };
  m.restore = [](void*) -> ASInt16 { return 1; };
  m.glyphWidth = [](ASFixed, ASFixed, void*) -> ASInt16 { return 1; };
  m.glyphBounds = [](const ASFixed*, void*) -> ASInt16 { return 1; };
  m.xobjectMatrix = [](const ASFixedMatrix*, void*) -> ASInt16 { return 1; };
  m.markedContent = [](ASInt32, ASAtom, CosObj, void*) -> ASInt16 { return 1; };
  return m;
}

// Walks the page's content first, then its resources, entering the form from the resource
// callback. Each walk is caught by itself, so a failing page walk does not prevent the resource
// walk.
void Enumerate(PDDoc doc) {
  PDPage page = PDDocAcquirePage(doc, 0);
  // Releases the page on every way out, including a raise or a failed check that unwinds. The
  // catch inside is needed because an exception leaving a destructor would end the process.
  struct Release {
    PDPage page;
    ~Release() {
      ASCatchToCode([&] { PDPageRelease(page); });
    }
  } release{page};
  const PDContentMonitorRec monitor = Monitor();
  FuzzCheckCode(ASCatchToCode([&] { PDPageEnumContentElements(page, &monitor, nullptr); }),
                "the page walk fails with an error code");
  PDResourceMonitorRec resources{};
  resources.size = sizeof resources;
  // The callback cannot capture, so the content monitor travels as the client data; the const_cast
  // below only suits the void pointer, and the callback takes it back as const.
  resources.xobject = [](PDContentObject x, const char* name, void* data) -> ASInt16 {
    ReadXObject(x);
    // Names arrive without the slash, so this matches the /Fm key; the images have no content to
    // enumerate.
    if (std::string(name) == "Fm") {
      const auto* m = static_cast<const PDContentMonitorRec*>(data);
      FuzzCheckCode(ASCatchToCode([&] { PDFormEnumContentElements(x, m, nullptr); }),
                    "the form walk fails with an error code");
    }
    return 1;
  };
  FuzzCheckCode(ASCatchToCode([&] {
                  PDPageEnumContentResources(page, &resources,
                                             const_cast<PDContentMonitorRec*>(&monitor));
                }),
                "the resource walk fails with an error code");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The steps build on one another: the binder is started before its TesselGetProcAddress is
  // handed to the colour engine, and the drawing front end is installed last.
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] {
              IPMachineThreadStart();
              PDPageDrawInstall();
            }) == 0,
            "the machine's thread state and the drawing front end");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The shift binds before the comparison, so 65536 bytes are still taken and 65537 are not. The
  // content is stored twice, so the document can exceed 128 KiB.
  if (size > 1 << 16) return 0;
  const std::string pdf = Document(data, size);
  const ASErrorCode code =
      FuzzWithDocument(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), Enumerate);
  FuzzCheckCode(code, "open and enumeration fail with error codes");
  // One process runs many inputs, so the resource cache is ended and any pending error is taken
  // and released before the next one. A raise from the cache is caught and its code ignored.
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
