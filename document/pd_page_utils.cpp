// Page and drawing helpers: annotations as the page utilities read them, the transparency group,
// resource categories, the drawing port, matrices and device information of a drawing context,
// freeing a document's resource record, and the small holders.
#include "document/pd_page_utils.h"

#include <cstdlib>
#include <memory>

#include "cos/cos_typed_values.h"
#include "document/pd_make_free.h"
#include "document/pd_neighbours.h"
#include "document/pd_outline_private.h"
#include "document/pd_page_private.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_memory.h"

using pd_outline::Atom;

namespace {

// Reads annotations, groups and resources from page dictionaries, and serves drawing contexts
// through the function table that PDPageGetContentProcs returns. Table entries are tested before
// they are called, so with an unfilled table the helpers fall back to an identity matrix, empty
// bounds, a null port or zero bits; only taking a drawing record raises. The annotation readers
// all go through one lookup, which treats an Annots that is no array as absent. The holders give
// back what they hold in their destructors and swallow errors there.
CosObj Annots(PDPage page) {
  CosObj annots = CosDictGet(PDPageGetCosObj(page), Atom("Annots"));
  return CosObjGetType(annots) == CosArray ? annots : CosNewNull();
}

constexpr ASInt32 kRasterPortType = 5;

}  // namespace

// ---- Annotations ----

ASInt32 PDPageAnnotCount(PDPage page) {
  CosObj annots = Annots(page);
  return CosObjIsNull(annots) ? 0 : CosArrayLength(annots);
}

PDAnnot PDPageAnnotAt(PDPage page, ASInt32 index) {
  CosObj annots = Annots(page);
  // Only a missing array is handled here; the caller keeps index below PDPageAnnotCount.
  return CosObjIsNull(annots) ? CosNewNull() : CosArrayGet(annots, index);
}

ASBool PDAnnotReadRect(PDAnnot annot, ASFixedRect* rect) {
  if (CosObjGetType(annot) != CosDict) ASRaise(kASErrBadParm);
  CosObj r = CosDictGet(annot, Atom("Rect"));
  // A missing or misshapen Rect leaves the caller's rectangle untouched, while an annotation that
  // is no dictionary raises.
  if (CosObjGetType(r) != CosArray || CosArrayLength(r) != 4) return false;
  ASFixed v[4];
  // The array runs x0, y0, x1, y1 but the rectangle wants left, top, right, bottom: [10 20 110 50]
  // becomes 10, 50, 110, 20. Normalising then handles corners given in the opposite order.
  CosArrayGetFixedValues(r, v, 4);
  *rect = ASFixedRect{v[0], v[3], v[2], v[1]};
  ASFixedRectNormalize(rect);
  return true;
}

ASInt32 PDAnnotReadFlags(PDAnnot annot) {
  if (CosObjGetType(annot) != CosDict) ASRaise(kASErrBadParm);
  CosObj f = CosDictGet(annot, Atom("F"));
  // A missing or non-integer F reads as no flags set.
  return CosObjGetType(f) == CosInteger ? CosIntegerValue(f) : 0;
}

// ---- Page helpers ----

ASBool PDPageLastAnnotIsTrapNet(PDPage page) {
  const ASInt32 count = PDPageAnnotCount(page);
  if (count == 0) return false;
  // Only the last annotation is looked at; a TrapNet earlier in the array gives false.
  CosObj annot = PDPageAnnotAt(page, count - 1);
  if (CosObjGetType(annot) != CosDict) return false;
  CosObj subtype = CosDictGet(annot, Atom("Subtype"));
  return CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Atom("TrapNet");
}

ASBool PDPageSetTransparencyGroup(PDPage page, CosObj group) {
  if (CosObjGetType(group) != CosDict) return false;
  CosObj type = CosDictGet(group, Atom("Type"));
  // Both checks come before the put, so a refused group leaves the page as it was.
  if (CosObjGetType(type) != CosName || CosNameValue(type) != Atom("Group")) return false;
  CosDictPut(PDPageGetCosObj(page), Atom("Group"), group);
  return true;
}

ASBool PDPageSetGroup(PDPage page, CosObj group) { return PDPageSetTransparencyGroup(page, group); }

// Needs x0 <= x1. The two bounds are tested first, so equal bounds never reach the division. With
// x = 5 between 0 and 10, and y from 20 to 40, the result is 30.
float InterpolateClamped(float x, float x0, float x1, float y0, float y1) {
  if (x <= x0) return y0;
  if (x >= x1) return y1;
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// The return value tells whether the key is present, not what it holds: an entry that is no
// boolean gives true with *value 0, and an absent one leaves *value alone.
ASBool CosDictFindBool(CosObj dict, ASAtom key, ASBool* value) {
  CosObj found = CosDictGet(dict, key);
  if (CosObjIsNull(found)) return false;
  if (value) *value = CosObjGetType(found) == CosBoolean ? CosBooleanValue(found) : 0;
  return true;
}

ASBool PDPageEnumResourceCategory(PDPage page, ASAtom category, CosObjEnumProc proc,
                                  void* clientData) {
  // Resources may come from an ancestor in the page tree. The nearest one is used whole, so a
  // category it lacks is not sought further up.
  CosObj resources = PDPageTreeGetInheritedAttr(page->dict, kPDAtomResources);
  CosObj entries =
      CosObjGetType(resources) == CosDict ? CosDictGet(resources, category) : CosNewNull();
  if (CosObjGetType(entries) != CosDict) return true;
  return CosObjEnum(entries, proc, clientData);
}

// The fields are reset after the free, so clearing twice is harmless.
void SimpleArrayClear(SimpleArray* array) {
  if (!array) return;
  ASFreeIfNotNull(array->data);
  array->data = nullptr;
  array->count = 0;
  array->capacity = 0;
}

// ---- Drawing ----

void* PDPageGetDrawPort(PDPage page) {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  auto fallback = [&]() -> void* { return procs.defaultPort ? procs.defaultPort() : nullptr; };
  if (!page) return fallback();
  std::unique_ptr<AcquiredPDContent> held;
  // Taken only when the page has no record yet, and held until return so that the machine and port
  // lookups have one to work on. The constructor raises if the table can't supply a record, so
  // that case never reaches the fallback.
  if (!page->drawRec) held = std::make_unique<AcquiredPDContent>(page);
  // Read from the page after the step above, because acquiring stores the record there.
  void* drawRec = page->drawRec;
  void* machine = procs.drawRecGetMachine ? procs.drawRecGetMachine(drawRec) : nullptr;
  // A record that has no machine yet gets one made on demand.
  if (!machine && procs.newMachine) machine = procs.newMachine(page, drawRec);
  void* port =
      machine && procs.machineGetGStatePort ? procs.machineGetGStatePort(machine) : nullptr;
  return port ? port : fallback();
}

void PDDrawGetMatrices(void* context, ASFixedRect* clip, ASFixedMatrix* current,
                       ASFixedMatrix* device) {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  // Identity stands in when the context can't report a matrix. Each of the three outputs may be
  // null.
  ASRealMatrix ctm{1, 0, 0, 1, 0, 0};
  if (procs.contextGetMatrix) procs.contextGetMatrix(context, &ctm);
  ASFixedMatrix fixedCtm;
  ASRealMatrixToFixed(&ctm, &fixedCtm);
  if (current) *current = fixedCtm;
  if (clip) {
    ASRealRect bounds{0, 0, 0, 0};
    if (procs.contextGetClipBounds) procs.contextGetClipBounds(context, &bounds);
    *clip = ASFixedRect{ASFloatToFixed(bounds.x0), ASFloatToFixed(bounds.y1),
                        ASFloatToFixed(bounds.x1), ASFloatToFixed(bounds.y0)};
  }
  if (device) {
    void* port = procs.contextGetPort ? procs.contextGetPort(context) : nullptr;
    ASRealMatrix portMatrix;
    // A port without a matrix of its own makes the device matrix equal the current one.
    if (port && procs.portGetMatrix && procs.portGetMatrix(port, &portMatrix))
      ASRealMatrixToFixed(&portMatrix, device);
    else
      *device = fixedCtm;
  }
}

void PDDrawSetMatrix(void* context, const ASFixedMatrix* matrix) {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  // While printing, the call changes neither the context nor the port.
  if (!matrix || (procs.contextIsPrinting && procs.contextIsPrinting(context))) return;
  ASRealMatrix wanted;
  ASRealMatrixFromFixedMatrix(&wanted, matrix);
  ASRealMatrix ctm{1, 0, 0, 1, 0, 0};
  // Both old matrices are read before either is replaced, since the product below needs the old
  // pair.
  if (procs.contextGetMatrix) procs.contextGetMatrix(context, &ctm);
  void* port = procs.contextGetPort ? procs.contextGetPort(context) : nullptr;
  ASRealMatrix portMatrix;
  if (port && procs.portGetMatrix && procs.portGetMatrix(port, &portMatrix)) {
    // What the port adds beyond the current matrix stays: new x inverse(current) x port.
    ASRealMatrix inverse, step, result;
    ASRealMatrixInvert(&inverse, &ctm);
    // In scales: with current 2, port 6 and wanted 4, the port gets 4 x 1/2 x 6 = 12, still three
    // times the context's matrix.
    ASRealMatrixConcat(&step, &wanted, &inverse);
    ASRealMatrixConcat(&result, &step, &portMatrix);
    if (procs.portSetMatrix) procs.portSetMatrix(port, &result);
  }
  if (procs.contextSetMatrix) procs.contextSetMatrix(context, &wanted);
}

void PDDrawGetDeviceInfo(void* context, ASInt32* flag, ASInt32* maxBitsPerPixel, ASAtom* intent) {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  void* port = procs.contextGetPort ? procs.contextGetPort(context) : nullptr;
  const bool printing = procs.contextIsPrinting && procs.contextIsPrinting(context);
  const ASInt32 type = port && procs.portGetType ? procs.portGetType(port) : 0;
  // The port type matters only while printing; a missing port reads as type 0 and so gives
  // "PostScript".
  const char* name = !printing                 ? "Display"
                     : type == kRasterPortType ? "nonPostScriptPrinter"
                                               : "PostScript";
  if (intent) *intent = Atom(name);
  if (flag) *flag = 1;
  if (maxBitsPerPixel) {
    ASInt32 bits = 0;
    // Cleared again on failure, in case the port wrote a value before answering false.
    if (!(port && procs.portGetMaxBitsPerPixel && procs.portGetMaxBitsPerPixel(port, &bits)))
      bits = 0;
    *maxBitsPerPixel = bits;
  }
}

// ---- The document's resource record ----

void DocResourcesRecFree(PDDoc doc, DocResourcesRec* resources) {
  if (!resources) return;
  // Each Type 3 font on its own: one that fails to go leaves the others to be freed.
  for (auto& font : resources->type3Fonts)
    ASCatchToCode([&] { font = ASFileClasses::SmartPointer<Type3Font>(); });
  resources->type3Fonts.clear();
  resources->fontMap.clear();
  // An error in the purge is caught so that the record itself is still freed below.
  if (doc) ASCatchToCode([&] { PDPagePurgeDocResources(doc); });
  // The document's own record is freed through the document; any other is destroyed directly.
  if (doc && doc->resources == resources)
    PDFonts().docResourcesFree(doc);
  else
    DocResourcesRecDestroy(resources);
}

// ---- Holders ----

AcquiredPDContent::AcquiredPDContent(PDPage page) : page_(page), drawRec_(nullptr) {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  // Raising inside the constructor means the destructor won't run, so nothing is released that was
  // never acquired.
  if (!procs.acquireDrawRec) ASRaise(kASErrGeneral);
  drawRec_ = procs.acquireDrawRec(page, 0);
}

AcquiredPDContent::~AcquiredPDContent() {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  // An exception leaving a destructor would end the program, so a failing release is caught and
  // dropped.
  if (procs.releaseDrawRec) ASCatchToCode([&] { procs.releaseDrawRec(page_); });
}

AutoFreeOCContext::~AutoFreeOCContext() {
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  // A null context is allowed and releases nothing.
  if (context_ && procs.ocRelease) ASCatchToCode([&] { procs.ocRelease(context_); });
}

// ---- Published entries ----

ASFuncTableProc PDPageUtilsPDModelEntry(ASUns32 selector) {
  // Callers ask by number and get a pointer without its real signature, so each selector must stay
  // tied to the same operation and parameter list.
  switch (selector) {
    case 136:
      return ASFuncTableProcOf(&PDPageNotifyContentsDidChange);
    case 148:
      return ASFuncTableProcOf(&PDPageGetBBox);
    case 262:
      return ASFuncTableProcOf(&PDPageNotifyContentsChanged);
    case 346:
      return ASFuncTableProcOf(&PDDrawGetMatrices);
    case 347:
      return ASFuncTableProcOf(&PDDrawGetDeviceInfo);
    case 348:
      return ASFuncTableProcOf(&PDDrawSetMatrix);
    case 497:
      return ASFuncTableProcOf(&PDPageGetBBoxForOC);
    default:
      return nullptr;
  }
}
