// Path elements: building and replacing segment data, the stale-box rule, the bounding box with
// its stroke margin, copies and the dump.
#include "editing/pde_path.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "editing/pde_clip.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_resource_ops.h"

namespace {

// Builds path elements as a buffer of 32-bit words, an operator followed by its operands, with a
// cached bounding box beside it. Edits of the segments, the matrix or the stroke flag only mark
// that box stale; PathGetBBox recomputes it on the next request by running Walk over the words.
// Lengths and capacities count bytes while the buffer is indexed in words, hence the divisions by
// four. The method table ties these functions to the element type.
constexpr ASInt32 kOperandCount[] = {2, 2, 6, 4, 4, 4, 0};
const char* const kOperatorNames[] = {"MoveTo",   "LineTo", "CurveTo",  "CurveToV",
                                      "CurveToY", "Rect",   "ClosePath"};

PDEPathRec* AsPath(PDEObject path) { return reinterpret_cast<PDEPathRec*>(PDECheckPath(path)); }

void MarkStale(PDEPathRec* rec) { rec->element.element.bbox = kPDEStaleRect; }

// Capacity rises in steps of kPDEPathGrowth: a default path of 320 bytes holds 80 words, and the
// 81st asks for 324 bytes and gets 640. Both fields are written only after the reallocation has
// succeeded, so a raise leaves the record as it was.
void Grow(PDEPathRec* rec, ASUns32 needed) {
  if (needed <= rec->capacity) return;
  ASUns32 capacity = rec->capacity;
  while (capacity < needed) {
    if (capacity > 0xFFFFFFFFu - kPDEPathGrowth) ASRaise(kASErrNoMemory);
    capacity += kPDEPathGrowth;
  }
  rec->data = static_cast<ASInt32*>(ASReallocOrRaise(rec->data, capacity));
  rec->capacity = capacity;
}

void Append(PDEPathRec* rec, ASInt32 word) {
  Grow(rec, rec->length + 4);
  rec->data[rec->length / 4] = word;
  rec->length += 4;
}

// Walks the segments, raising 0x40000003 for an unknown operator or data cut inside a segment.
template <class Visit>
void Walk(const PDEPathRec* rec, Visit visit) {
  const ASUns32 words = rec->length / 4;
  for (ASUns32 i = 0; i < words;) {
    const ASInt32 op = rec->data[i];
    if (op < 0 || op > kPDEClosePath) ASRaise(kASErrBadParm);
    const ASUns32 n = static_cast<ASUns32>(kOperandCount[op]);
    // The subtraction cannot wrap because i is below words. A LineTo with a single operand at the
    // end gives 1 < 2 and raises, although earlier segments have already been visited.
    if (words - i - 1 < n) ASRaise(kASErrBadParm);
    visit(op, rec->data + i + 1);
    i += 1 + n;
  }
}

void Widen(ASFixedRect* box, ASFixed x, ASFixed y) {
  if (x < box->left) box->left = x;
  if (x > box->right) box->right = x;
  if (y < box->bottom) box->bottom = y;
  if (y > box->top) box->top = y;
}

ASFixed Add(ASFixed a, ASFixed b) { return ASFixedAdd(a, b); }

// Curve control points count like end points. A Bezier curve stays within their hull, so the box
// may be larger than the curve but does not cut it.
void ComputeBBox(PDEPathRec* rec) {
  ASFixedRect box = kPDEStaleRect;
  bool any = false;
  Walk(rec, [&](ASInt32 op, const ASInt32* v) {
    if (op == kPDERect) {
      Widen(&box, v[0], v[1]);
      Widen(&box, Add(v[0], v[2]), Add(v[1], v[3]));
      any = true;
      return;
    }
    for (ASInt32 k = 0; k < kOperandCount[op]; k += 2) {
      Widen(&box, v[k], v[k + 1]);
      any = true;
    }
  });
  // A path without coordinates, empty or of ClosePath alone, stores the stale rectangle again, so
  // the next request computes anew.
  if (!any) {
    rec->element.element.bbox = box;
    return;
  }
  const PDEGraphicState* gs = rec->element.gstate;
  // 0x4000 is a quarter unit in 16.16 fixed point; a stroke margin replaces it rather than adding
  // to it.
  ASFixed margin = 0x4000;
  if (gs && gs->lineWidth > 0 && (rec->paintOp & kPDEStroke)) {
    const ASFixed half = gs->lineWidth / 2;
    margin = gs->miterLimit <= 1 ? ASFixedMul(half, 0x16A0A) : ASFixedMul(half, gs->miterLimit / 2);
  }
  box.left = Add(box.left, -margin);
  box.bottom = Add(box.bottom, -margin);
  box.right = Add(box.right, margin);
  box.top = Add(box.top, margin);
  // The margin is added before the matrix is applied, so it scales with the path.
  const ASFixedMatrix& m = rec->element.element.matrix;
  if (!ASFixedMatrixEqual(&m, &kPDEIdentity)) ASFixedMatrixTransformRect(&box, &m, &box);
  rec->element.element.bbox = box;
}

void PathDestroy(PDEObject path) {
  PDEPathRec* rec = AsPath(path);
  ASFree(rec->data);
  rec->data = nullptr;
  PDEElementFree(path);
}

void PathSetMatrix(PDEObject path, const ASFixedMatrix* matrix) {
  PDEPathRec* rec = AsPath(path);
  if (ASFixedMatrixEqual(&rec->element.element.matrix, matrix)) return;
  rec->element.element.matrix = *matrix;
  MarkStale(rec);
}

void PathGetBBox(PDEObject path, ASFixedRect* box) {
  PDEPathRec* rec = AsPath(path);
  if (rec->element.element.bbox.left == kPDEStaleLeft) ComputeBBox(rec);
  *box = rec->element.element.bbox;
}

PDEObject PathCopy(PDEObject path, ASUns32 flags);

ASBool PathEnumResources(PDEObject path, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEPathRec* rec = AsPath(path);
  if (!PDEGStateEnumResources(rec->element.gstate, path, proc, clientData)) return 0;
  PDEClip clip = rec->element.element.clip;
  return clip ? PDEClipEnumResources(clip, proc, clientData) : 1;
}

// The shift rounds down, not towards zero: -1.5 is printed as -2.
std::string Whole(ASFixed v) { return std::to_string(v >> 16); }

ASBool PathDump(PDEObject path, ASInt32 depth, PDEDumpProc proc, void* clientData) {
  PDEPathRec* rec = AsPath(path);
  ASFixedRect box;
  PathGetBBox(path, &box);
  const char* paint = (rec->paintOp & kPDEStroke) ? "stroke "
                      : (rec->paintOp & kPDEFill) ? "fill "
                                                  : "invisible ";
  if (!(rec->paintOp & (kPDEStroke | kPDEFill)) && (rec->paintOp & kPDEEoFill)) paint = "fill ";
  char line[160];
  std::snprintf(line, sizeof line, "Op: %s\tSize: %ld\tbbox %d %d %d %d { ", paint,
                static_cast<long>(rec->length), box.left >> 16, box.bottom >> 16, box.right >> 16,
                box.top >> 16);
  if (proc) proc(path, line, clientData);
  if (const PDEGraphicState* gs = rec->element.gstate) {
    if (rec->paintOp & (kPDEFill | kPDEEoFill))
      PDEColorValueDump(path, &gs->fillColorSpec, 2, proc, clientData);
    if (rec->paintOp & kPDEStroke)
      PDEColorValueDump(path, &gs->strokeColorSpec, 1, proc, clientData);
  }
  Walk(rec, [&](ASInt32 op, const ASInt32* v) {
    std::string text = std::string(kOperatorNames[op]) + ": ";
    for (ASInt32 k = 0; k < kOperandCount[op]; ++k) text += Whole(v[k]) + " ";
    text += "\t";
    if (proc) proc(path, text.data(), clientData);
  });
  char close[] = "}";
  ASBool result = proc ? proc(path, close, clientData) : 0;
  // A depth of 1 stops before the clip, while 0 passes on -1 and so does not meet that limit. When
  // the clip is dumped, its result replaces the one from the closing brace.
  if (depth != 1 && rec->element.element.clip)
    result = PDEObjectDump(rec->element.element.clip, depth - 1, proc, clientData);
  return result;
}

const PDETypeMethodTable kPathMethods = {.PDEMethodDestroy = PathDestroy,
                                         .PDEMethodDump = PathDump,
                                         .PDEMethodSetMatrix = PathSetMatrix,
                                         .PDEMethodCopy = PathCopy,
                                         .PDEMethodEnumResources = PathEnumResources,
                                         .PDEMethodGetBBox = PathGetBBox};

PDEObject PathCopy(PDEObject path, ASUns32 flags) {
  PDEPathRec* rec = AsPath(path);
  PDEObject copy = PDEPathCreateWithCapacity(rec->length);
  try {
    PDEPathRec* out = AsPath(copy);
    if (rec->length) std::memcpy(out->data, rec->data, rec->length);
    out->length = rec->length;
    out->paintOp = rec->paintOp;
    // kPDEElementCopyNoGState also suppresses the clip, even when kPDEElementCopyClipping is set.
    if (!(flags & kPDEElementCopyNoGState)) {
      PDEElementShareGState(copy, path);
      if (flags & kPDEElementCopyClipping) PDEElementSetClip(copy, rec->element.element.clip);
    }
    out->element.element.bbox = rec->element.element.bbox;
    out->element.element.matrix = rec->element.element.matrix;
  } catch (...) {
    PDERelease(copy);
    throw;
  }
  return copy;
}

}  // namespace

PDEPath PDEPathCreateWithCapacity(ASUns32 bytes) {
  PDEObject path =
      PDEElementNew(kPDEPath, sizeof(PDEPathRec), &kPathMethods, nullptr, kPDEStaleRect);
  PDEPathRec* rec = reinterpret_cast<PDEPathRec*>(path);
  try {
    // A capacity of 0 still gets a 4-byte block, so data is a real pointer, but 0 is recorded and
    // the first append grows it to 320.
    rec->data = static_cast<ASInt32*>(ASMallocOrRaise(bytes ? bytes : 4));
    rec->capacity = bytes;
  } catch (...) {
    PDERelease(path);
    throw;
  }
  return path;
}

PDEPath PDEPathCreate() { return PDEPathCreateWithCapacity(kPDEPathGrowth); }

void PDEPathAddSegment(PDEPath path, ASInt32 op, ASFixed x1, ASFixed y1, ASFixed x2, ASFixed y2,
                       ASFixed x3, ASFixed y3) {
  PDEPathRec* rec = AsPath(path);
  if (op < 0 || op > kPDEClosePath) ASRaise(kASErrBadParm);
  const ASInt32 values[6] = {x1, y1, x2, y2, x3, y3};
  const ASUns32 saved = rec->length;
  try {
    Append(rec, op);
    for (ASInt32 k = 0; k < kOperandCount[op]; ++k) Append(rec, values[k]);
  } catch (...) {
    // Going back to the saved length drops a half-written segment, which Walk would otherwise
    // reject; a buffer that has grown stays.
    rec->length = saved;
    throw;
  }
  MarkStale(rec);
}

ASUns32 PDEPathGetData(PDEPath path, ASInt32* data, ASUns32 size) {
  PDEPathRec* rec = AsPath(path);
  if (data) PDECopySized(data, size, rec->data, rec->length);
  return rec->length;
}

void PDEPathSetData(PDEPath path, const ASInt32* data, ASUns32 length) {
  PDEPathRec* rec = AsPath(path);
  if (!data || length == 0) ASRaise(kASErrBadParm);
  // The copy is made before the old block is freed, so a failed allocation leaves the path intact
  // and data may point into the path's own buffer. The words are not checked here; an unknown
  // operator raises once the box or the dump walks them.
  auto* copy = static_cast<ASInt32*>(ASMallocOrRaise(length));
  std::memcpy(copy, data, length);
  ASFree(rec->data);
  rec->data = copy;
  rec->capacity = length;
  rec->length = length;
  MarkStale(rec);
}

ASUns32 PDEPathGetPaintOp(PDEPath path) { return AsPath(path)->paintOp; }

void PDEPathSetPaintOp(PDEPath path, ASUns32 op) {
  PDEPathRec* rec = AsPath(path);
  // Only the stroke flag affects the box. Going from 2 to 3 changes it and marks the box stale;
  // going from 1 to 3 changes only the fill flag and keeps the box.
  const bool strokeChanged = ((rec->paintOp ^ op) & kPDEStroke) != 0;
  rec->paintOp = op;
  if (strokeChanged) MarkStale(rec);
}

// The pointers lead into the live buffer: PDEPathSetData frees it and an added segment may move
// it, so they hold only until the next edit.
ASUns32 PDEPathGetDataRange(PDEPath path, const ASInt32** start, const ASInt32** end) {
  PDEPathRec* rec = AsPath(path);
  if (start) *start = rec->data;
  if (end) *end = rec->data + rec->length / 4;
  return rec->length;
}

ASUns32 PDEPathGetCapacity(PDEPath path) { return AsPath(path)->capacity; }
