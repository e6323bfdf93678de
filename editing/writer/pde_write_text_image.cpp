// Text and image elements handed to the writer: a text element's runs become the writer's run
// records, an image element its image view.
#include <cstring>
#include <memory>
#include <vector>

#include "editing/images/pde_image.h"
#include "editing/pde_colorspace.h"
#include "editing/text/pde_text.h"
#include "editing/writer/pde_content_writer.h"

namespace {

// The glyph positions of one run as the writer takes them; it may move the first, which goes back
// into the run.
struct TIRunCopy {
  // The run record points into this vector, so the copy must outlive the call that writes the run.
  std::vector<PEPoint> positions;
};

// Fonts, states, bytes and glyph offsets are borrowed from the run by pointer; the positions alone
// are copied, because their point type differs.
PDEWriteTextRun TIRunOf(PDETextItem run, TIRunCopy* copy) {
  PDEWriteTextRun out;
  std::memset(&out, 0, sizeof out);
  out.font = run->font;
  out.textState = run->textState;
  out.gstate = run->gstate;
  const PDEDoubleMatrix& m = run->matrix;
  out.textMatrix = {m.a, m.b, m.c, m.d, m.e, m.f};
  out.lineStart = {run->lineOffset.x, run->lineOffset.y};
  out.pen = {run->penOffset.x, run->penOffset.y};
  out.kerning = {run->kernOffset.x, run->kernOffset.y};
  out.explicitOffsets = run->explicitOffsets ? 1 : 0;
  out.bytes = run->bytes;
  // Without bytes the length becomes 0, which the writer accepts; a positive length without bytes
  // would make it raise.
  out.length = run->bytes ? run->length : 0;
  // Unless all three parts are present the glyph fields stay zero, and the writer then shows the
  // run as a single chunk placed by its text matrix.
  if (run->glyphCount > 0 && run->glyphOffsets && run->glyphPositions) {
    copy->positions.resize(static_cast<size_t>(run->glyphCount));
    for (ASInt32 i = 0; i < run->glyphCount; ++i)
      copy->positions[static_cast<size_t>(i)] = {run->glyphPositions[i].x,
                                                 run->glyphPositions[i].y};
    out.glyphCount = run->glyphCount;
    out.glyphOffsets = run->glyphOffsets;
    out.glyphPositions = copy->positions.data();
  }
  out.actualText = run->actualText;
  return out;
}

}  // namespace

void PDEWriteImageFilters(PDEWriteState* s, PDEObject image) {
  // The filter array is fetched in two calls: the first, with a null buffer, gives the count that
  // sizes the block, and the second fills it.
  const ASInt32 count = PDEImageGetFilterArray(image, nullptr);
  if (count <= 0) return;
  std::unique_ptr<ASUns8[]> block(new ASUns8[PDEFilterArraySize(count)]);
  auto* filters = reinterpret_cast<PDEFilterArray*>(block.get());
  PDEImageGetFilterArray(image, filters);
  const PDEFilterSpec* spec = PDEFilterArrayEntries(filters);
  PEWriteCString(s->out, "/F ");
  if (count > 1) PEWriteCString(s->out, "[");
  bool anyParms = false;
  for (ASInt32 i = 0; i < count; ++i) {
    PEWriteNameSp(s->out, spec[i].name);
    if (CosObjGetType(spec[i].decodeParms) != CosNull) anyParms = true;
  }
  if (count > 1) PEWriteCString(s->out, "]");
  PEWriteLF(s->out);
  // Parameters are left out when no filter has any. Once one filter has them, an entry is written
  // for each, nulls included, so that the second entry still belongs to the second filter.
  if (!anyParms) return;
  PEWriteCString(s->out, "/DP ");
  if (count > 1) PEWriteCString(s->out, "[");
  for (ASInt32 i = 0; i < count; ++i) PDEWriteInlineCosObj(s, spec[i].decodeParms);
  if (count > 1) PEWriteCString(s->out, "]");
  PEWriteLF(s->out);
}

void PDEWriteTextElement(PDEWriteState* s, PDEObject element, ASBool clipText) {
  PDETextRec* rec = PDETextCheck(element);
  const ASInt32 count = PDETextGetNumRuns(element);
  // Both vectors get their full size before the first pointer is taken, so the position pointers
  // stored in the runs stay valid. A negative count gives empty vectors.
  std::vector<TIRunCopy> copies(static_cast<size_t>(count > 0 ? count : 0));
  std::vector<PDEWriteTextRun> runs(copies.size());
  for (ASInt32 i = 0; i < count; ++i)
    runs[static_cast<size_t>(i)] = TIRunOf(PDETextGetRun(element, i), &copies[static_cast<size_t>(i)]);
  PDEWriteTextRuns(s, runs.data(), count, rec->element.matrix, clipText);
  // WOWriteRun may replace a first position of (0, 0) with the translation of the text matrix. It
  // does so in the copy, so the first point is put back into the run here.
  for (ASInt32 i = 0; i < count; ++i) {
    const std::vector<PEPoint>& positions = copies[static_cast<size_t>(i)].positions;
    if (positions.empty()) continue;
    PDETextItem run = PDETextGetRun(element, i);
    run->glyphPositions[0] = {positions[0].x, positions[0].y};
  }
}

void PDEWriteImageElement(PDEWriteState* s, PDEObject element) {
  PDEImageRec* rec = PDEImageCheck(element);
  PDEImageAttrs attrs;
  PDEImageGetAttrs(element, &attrs, sizeof attrs);
  // The view borrows pointers to the locals maskColor and decode, so these must stay in scope
  // until PDEWriteImage returns.
  PDEWriteImageView view;
  std::memset(&view, 0, sizeof view);
  view.isXObject = (PDEImageIsXObject(element) || (attrs.flags & kPDEImageIsXObject)) ? 1 : 0;
  view.isMask = (attrs.flags & kPDEImageIsMask) ? 1 : 0;
  view.width = attrs.width;
  view.height = attrs.height;
  view.bitsPerComponent = attrs.bitsPerComponent;
  // Inline samples are kept at the depth their dictionary gives.
  if (rec->flags & kPDEImageInlineElem)
    PDEImageGetSize(rec, &view.width, &view.height, &view.bitsPerComponent);
  // For a mask, the record's colour space and value describe the paint, not the samples, so they
  // go into maskColor instead.
  view.colorSpace = view.isMask ? nullptr : rec->colorSpace;
  view.indexed = (attrs.flags & kPDEImageIsIndexed) ? 1 : 0;
  view.interpolate = (attrs.flags & kPDEImageInterpolate) ? 1 : 0;
  const PDEColorSpec maskColor = {rec->colorSpace, rec->colorValue};
  if (view.isMask && rec->colorSpace) view.maskColor = &maskColor;
  std::vector<ASFixed> decode;
  // Decode values and sample data are gathered for inline images alone; an XObject image leaves
  // these fields zero.
  if (!view.isXObject) {
    // The first call, without a buffer, asks how many values there are; the second fills the
    // buffer and gives the count that is used.
    const ASInt32 wanted = PDEImageGetDecode(element, nullptr, 0);
    if (wanted > 0) {
      decode.resize(static_cast<size_t>(wanted));
      view.decodeCount = PDEImageGetDecode(element, decode.data(), wanted);
      view.decode = decode.data();
    }
    view.data = PDEImageGetDataPtr(element);
    const ASUns32 length = view.data ? PDEImageGetData(element, nullptr) : 0;
    // The view keeps the length as a signed 32-bit number, so anything above 2147483647 is refused
    // before the cast.
    if (length > 0x7FFFFFFFu) ASRaise(kASErrBadParm);
    view.length = static_cast<ASInt32>(length);
    if (rec->flags & kPDEImageEncodedData) view.encoded = 1;
  }
  PDEWriteImage(s, element, view);
}
