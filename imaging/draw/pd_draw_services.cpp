// Small services of the drawing front end: page font enumeration, page and annotation tests,
// forms begun for walks, and the null port.
#include "imaging/draw/pd_draw_services.h"

#include <algorithm>
#include <cstring>

#include "document/pd_doc.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ip_machine.h"
#include "platform/grafon/grafon.h"

namespace {

bool NameIs(CosObj value, const char* name) {
  return CosObjGetType(value) == CosName && CosNameValue(value) == ASAtomFromString(name);
}

// Anything but a dictionary or stream gives null, so lookups can be nested without testing each
// level.
CosObj Entry(CosObj dict, const char* key) {
  const CosType type = CosObjGetType(dict);
  return type == CosDict || type == CosStream ? CosDictGetByString(dict, key) : CosNewNull();
}

bool HasEncryptKey(CosObj object) {
  const CosType type = CosObjGetType(object);
  return (type == CosDict || type == CosStream) &&
         CosDictKnown(object, ASAtomFromString("Encrypt"));
}

using MultiPlexNullPortProc = TesselErr (*)(TesselContainer* out);

}  // namespace

FontEnumerator::FontEnumerator(ASBool printableOnly, PDPageFontEnumProc proc, void* clientData)
    : ResourceEnumerator(1, printableOnly, 0), proc_(proc), clientData_(clientData) {}

// Fonts already visited are skipped, so a font shared by several resource dictionaries is reported
// once. After a stop, the remaining calls return at once.
void FontEnumerator::OnFont(CosObj key, CosObj font) {
  if (stop || WasVisited(font)) return;
  const CosType type = CosObjGetType(font);
  if (type != CosDict && type != CosStream) return;
  PDDoc doc = PDDocFromCosDoc(CosObjGetDoc(font));
  DocResourcesRec* resources = doc ? PDDocGetResourcesRec(doc) : nullptr;
  if (!resources) return;
  const ASUns16 index = PDFontAcquireFromCosObj(resources, font, "Helvetica");
  // Index 0xFFFF means that no font was acquired. It must not be used to look up a record.
  PDFont record = index == 0xFFFFu ? nullptr : DocResourcesRecGetFont(resources, index);
  if (!record) {
    // Marked even though nothing was reported, so that a font without a record is not tried again
    // each time it is met.
    MarkVisited(font);
    return;
  }
  // A zero answer from the procedure ends the whole walk, and a missing procedure does the same at
  // the first usable font.
  if (!proc_ || !proc_(record, 0, clientData_)) {
    MarkVisited(font);
    stop = 1;
    return;
  }
  // The base class handles the font only after the procedure has accepted it.
  CosResourceEnumerator::OnFont(key, font);
}

void PDPageEnumFonts(PDPage page, PDPageFontEnumProc proc, void* clientData,
                     ASUns16 printableOnly) {
  PDPageValidate(page);
  FontEnumerator walker(printableOnly != 0, proc, clientData);
  walker.OnPage(PDPageGetCosObj(page));
}

ASBool PDPageContentsHaveEncryptKey(PDPage page) {
  const CosObj contents = Entry(PDPageGetCosObj(page), "Contents");
  if (CosObjGetType(contents) == CosDict) return HasEncryptKey(contents);
  if (CosObjGetType(contents) != CosArray) return 0;
  const ASInt32 count = CosArrayLength(contents);
  // One element with the key settles the answer, so the rest of the array is not read.
  for (ASInt32 i = 0; i < count; ++i)
    if (HasEncryptKey(CosArrayGet(contents, i))) return 1;
  return 0;
}

// The answer is inverted: 0 means the form was begun, 1 that it was not. Records of other
// subtypes, and a machine without a current state, give 1 and change nothing.
ASBool PDPageBeginFormForWalk(const IPXObjectRecord* record, IPMachine* machine) {
  if (!record || !machine || !machine->current || record->subtype != ASAtomFromString("Form"))
    return 1;
  // Set before BeginForm so that it is already in force when the form starts. It is not cleared
  // here, even when BeginForm fails.
  machine->current->flags |= kIPExecNoXObjects;
  return !machine->BeginForm(*record);
}

// A missing or non-integer F counts as 0, which makes the watermark visible. Only the hidden bit
// is tested, so other flags do not affect the answer.
ASBool PDAnnotIsVisibleWatermark(CosObj annot) {
  if (CosObjGetType(annot) != CosDict || !NameIs(Entry(annot, "Subtype"), "Watermark")) return 0;
  const CosObj flags = Entry(annot, "F");
  const ASInt32 value = CosObjGetType(flags) == CosInteger ? CosIntegerValue(flags) : 0;
  return (value & kPDAnnotHidden) == 0;
}

// A missing descriptor or font program becomes null on the way through Entry and ends as false.
ASBool PDFontIsOpenTypeCFF(CosObj fontDict) {
  const CosObj program = Entry(Entry(fontDict, "FontDescriptor"), "FontFile3");
  return CosObjGetType(program) == CosStream && NameIs(Entry(program, "Subtype"), "OpenType");
}

// Every failure gives an empty holder rather than raising here, so callers have to test the result
// before drawing into it.
CTesselContainerRef PDNewNullPort() {
  CTesselContainerRef port;
  TesselProcs table = GetGrafonMultiPlexPortProcs();
  auto make =
      table ? TesselSlot<MultiPlexNullPortProc>(table, GrafonMultiPlexPortSlot::NullPort) : nullptr;
  if (!make) return port;
  TesselContainer made = nullptr;
  // An error is noted but does not decide the outcome. Whether a container came back does.
  if (TesselErr error = make(&made)) TesselErrorNote(error);
  if (!made) return port;
  CTesselContainerRef held;
  held.Attach(made, true);
  port.InitGrafonPort(held.Get());
  return port;
}

// The buffer must have room for 768 bytes. It is written only after every check has passed, so an
// answer of 0 leaves it untouched.
ASUns16 GrafonRasterPortReadPalette(void*, intptr_t bitmap, ASUns8* rgb) {
  if (!rgb) return 0;
  CTesselContainerRef made;
  // The creator hands its arguments to the maker in reverse: the maker gets (bitmap, 0).
  made.Attach(GrafonNewBitmapPort(0, bitmap), true);
  CGrafonPortRef port;
  if (!made.Empty()) port.InitRasterPort(made);
  CTesselContainerRef image;
  port.RasterPortGetImage(image, 0, 0, nullptr);
  TesselProcs imageProcs = GetGrafonImageProcs();
  TesselProcs spaceProcs = GetGrafonColorSpaceProcs();
  if (image.Empty() || !imageProcs || !spaceProcs) return 0;
  // The colour space is used as a bare pointer without a holder, so image has to stay alive until
  // the table has been copied.
  TesselContainer space =
      TesselSlot<GrafonGetObjectProc>(imageProcs, GrafonImageSlot::GetColorSpace)(image.Get());
  if (!space) return 0;
  const auto* table = static_cast<const ASUns8*>(TesselSlot<GrafonColorSpaceGetIndexedTableProc>(
      spaceProcs, GrafonColorSpaceSlot::GetIndexedTable)(space));
  const int32_t count =
      TesselSlot<GrafonGetIntProc>(spaceProcs, GrafonColorSpaceSlot::GetIndexedNumEntries)(space);
  // An image without an indexed table has no palette to give.
  if (!table || count <= 0) return 0;
  // The caller's buffer holds 256 triples whatever the table claims.
  const int32_t copied = std::min(count, 256);
  // Table entries take four bytes, the first of which is skipped. Entry 2 is read from bytes 9 to
  // 11 and written to bytes 6 to 8 of the buffer.
  for (int32_t i = 0; i < copied; ++i) std::memcpy(rgb + 3 * i, table + 4 * i + 1, 3);
  // Unused entries become white. With 16 colours, the first 48 bytes hold the palette and the
  // other 720 are set to 255.
  std::memset(rgb + 3 * copied, 255, static_cast<size_t>(256 - copied) * 3);
  return 1;
}
