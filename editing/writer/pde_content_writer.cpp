// The content writer: state and frames, the element list with its matrix and clip rules, paths,
// forms, shadings, marked content, containers, groups, inline Cos objects and the finishing of
// the stream and resources.
#include "editing/writer/pde_content_writer.h"

#include <cstring>
#include <memory>

#include "cos/cos_streams.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_path.h"
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "editing/text/pde_text.h"
#include "editing/writer/pde_colorspace_arrays.h"
#include "editing/writer/pde_cos_copy.h"
#include "editing/writer/pde_res_names.h"
#include "support/core/as_containers.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace {

// One more level of nesting for the scope; too deep raises before anything is written.
class CWNest {
 public:
  explicit CWNest(PDEWriteState* s) : s_(s) {
    // Checked before the count is raised. When this raises, the object was not constructed and its
    // destructor doesn't run, so the count stays right. Element lists, clip groups and inline
    // objects share the one counter, so the limit applies to their combined depth.
    if (s_->nesting >= kPDEWriteMaxNesting) ASRaise(kASErrBadParm);
    ++s_->nesting;
  }
  ~CWNest() { --s_->nesting; }
  // A copy would lower the count twice.
  CWNest(const CWNest&) = delete;
  CWNest& operator=(const CWNest&) = delete;

 private:
  PDEWriteState* s_;
};

void CWPut(PDEWriteState* s, const char* text) { PEWriteCString(s->out, text); }
void CWNewline(PDEWriteState* s) { PEWriteLF(s->out); }

// Compares exact fixed values. Callers turn the frame's double matrix to fixed first, so
// differences that vanish in that rounding don't cost a "cm".
bool CWFixedMatrixEqual(const ASFixedMatrix& a, const ASFixedMatrix& b) {
  return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.h == b.h && a.v == b.v;
}
ASFixedMatrix CWToFixed(const PEMatrix& m) {
  ASFixedMatrix out;
  PEMatrixToFixed(&out, &m);
  return out;
}
PEMatrix CWToDouble(const ASFixedMatrix& m) {
  PEMatrix out;
  PEMatrixFromFixed(&out, &m);
  return out;
}

// "cm" taking the frame's element matrix to the given one.
void CWWriteCm(PDEWriteState* s, const PEMatrix& target) {
  // "cm" multiplies onto the matrix in force, so the operand is what is left after undoing the
  // current one: from scale 2 to scale 6 it is scale 3. The frame is not updated here, because
  // some callers drop the matrix with the next Q.
  PEMatrix inverse;
  PEMatrixInvert(&inverse, &s->top->elementMatrix);
  PEMatrix operand;
  PEMatrixConcat(&operand, &inverse, &target);
  PDEWriteEndShow(s);
  PEWriteMatrix(s->out, operand.a, operand.b, operand.c, operand.d, operand.e, operand.f, 7);
  CWPut(s, "cm");
  CWNewline(s);
}

// Closes a q opened for an element matrix.
void CWCloseCtmQ(PDEWriteState* s) {
  // Does nothing when no such q is open. Text ends before the Q because a text object can't span
  // it. PDEWriteBigQ pops the frame, so the element matrix read for the new base is that of the
  // outer frame; reading it earlier would give the inner one.
  if (!s->ctmQ) return;
  PDEWriteEndText(s);
  PDEWriteBigQ(s);
  s->baseMatrix = s->top->elementMatrix;
  s->baseFixed = CWToFixed(s->baseMatrix);
  s->ctmQ = 0;
}

// The matrix of a path element outside clip mode: a run of paths sharing a matrix costs one q
// and one cm, and the return to the base matrix one Q.
void CWWritePathMatrix(PDEWriteState* s, const ASFixedMatrix& matrix) {
  // Suppose four paths have the matrices A, A, B and base. The first writes q and cm, the second
  // nothing, the third Q, q and cm, and the fourth just Q.
  if (CWFixedMatrixEqual(matrix, CWToFixed(s->top->elementMatrix))) return;
  const PEMatrix target = CWToDouble(matrix);
  if (CWFixedMatrixEqual(CWToFixed(s->top->elementMatrix), s->baseFixed)) {
    if (!s->ctmQ) {
      PDEWriteEndText(s);
      PDEWriteQ(s);
      s->ctmQ = 1;
    }
  } else if (s->ctmQ) {
    CWCloseCtmQ(s);
    // The Q alone has brought back the base matrix, so no new q is needed.
    if (CWFixedMatrixEqual(matrix, s->baseFixed)) return;
    PDEWriteQ(s);
    s->ctmQ = 1;
  }
  CWWriteCm(s, target);
  // Stored in the top frame, so the Q that pops the frame also forgets this matrix.
  s->top->elementMatrix = target;
}

void CWWriteSegments(PDEWriteState* s, PDEObject path) {
  const ASInt32* start = nullptr;
  const ASInt32* end = nullptr;
  PDEPathGetDataRange(path, &start, &end);
  // Both tables are indexed by the opcode in the path data and must stay parallel: opcode 2 takes
  // six numbers and writes "c".
  static const ASInt32 kCounts[] = {2, 2, 6, 4, 4, 4, 0};
  static const char* const kOps[] = {"m", "l", "c", "v", "y", "re", "h"};
  for (const ASInt32* at = start; at < end;) {
    const ASInt32 op = *at++;
    // The range test comes first because the opcode indexes kCounts. The last test makes sure that
    // all operands are there before one is read.
    if (op < 0 || op > kPDEClosePath || end - at < kCounts[op]) ASRaise(kASErrBadParm);
    for (ASInt32 k = 0; k < kCounts[op]; ++k) PEWriteFixedSp(s->out, at[k], 3);
    at += kCounts[op];
    CWPut(s, kOps[op]);
    CWNewline(s);
  }
}

const char* CWPaintOperator(ASUns32 paint) {
  struct Row {
    ASUns32 bits;
    const char* op;
  };
  // A row matches when all its bits are set, so rows with more bits must come first. Paint 3 finds
  // "B"; with the "S" row on top it would lose its fill. Paint 7 gives "B*", as even-odd comes
  // before the plain fill, and the zero row catches whatever is left.
  static const Row kRows[] = {{5, "B*"}, {3, "B"}, {1, "S"}, {4, "f*"}, {2, "f"}, {0, "n"}};
  for (const Row& row : kRows)
    if ((paint & row.bits) == row.bits) return row.op;
  return "n";
}

const PDEGraphicState* CWGStateOf(PDEObject element) {
  return PDEObjectHasGState(element) ? reinterpret_cast<PDEElementGStateRec*>(element)->gstate
                                     : nullptr;
}

void CWWritePath(PDEWriteState* s, PDEObject path) {
  auto* rec = reinterpret_cast<PDEPathRec*>(path);
  // An empty path returns before the matrix, so it doesn't leave a q and cm with nothing to draw.
  if (rec->length == 0) return;
  CWWritePathMatrix(s, rec->element.element.matrix);
  const ASUns32 paint = rec->paintOp;
  // The matrix and graphics state must be out before the first segment, since no state operators
  // may stand between building a path and painting it. The two flags tell which of the fill and
  // stroke colours the paint operator will use.
  if (const PDEGraphicState* gstate = rec->element.gstate)
    PDEWriteGState(s, gstate, (paint & (kPDEFill | kPDEEoFill)) != 0, (paint & kPDEStroke) != 0);
  PDEWriteEndShow(s);
  CWWriteSegments(s, path);
  CWPut(s, CWPaintOperator(paint));
  CWNewline(s);
}

// ---- Marked content ----

struct CWMarked {
  ASAtom tag;
  PDEObject wrapper;  // plain Cos wrapper of the property list, or null
  ASUns16 isInline;
};

CWMarked CWMarkedOf(PDEObject element) {
  switch (PDEObjectGetType(element)) {
    case kPDEContainer: {
      auto* rec = reinterpret_cast<PDEContainerRec*>(element);
      return {rec->tag, rec->dict, rec->isInline};
    }
    case kPDEBeginContainer: {
      auto* rec = reinterpret_cast<PDEBeginContainerRec*>(element);
      return {rec->tag, rec->dict, rec->isInline};
    }
    default:
      ASRaise(kASErrBadParm);
  }
}

// The tag, then the property list inline or by its name.
ASBool CWWriteTagAndDict(PDEWriteState* s, PDEObject element, ASAtom tag, CosObj dict,
                         ASUns16 isInline) {
  PDEWriteEndShow(s);
  PEWriteNameSp(s->out, tag);
  // The tag is already written, as operands come before their operator. Returning 0 tells the
  // caller to end with the operator that takes a tag alone, BMC or MP; 1 leads to BDC or DP.
  if (CosObjGetType(dict) != CosDict) return 0;
  if (isInline)
    PDEWriteInlineCosObj(s, dict);
  else
    PEWriteNameSp(s->out, PDEWriteResourceName(s, element));
  return 1;
}

void CWWriteMarkedBegin(PDEWriteState* s, PDEObject element) {
  const CWMarked marked = CWMarkedOf(element);
  // A missing property list becomes the Cos null, which CWWriteTagAndDict treats as no dictionary.
  const CosObj dict = marked.wrapper ? PDEObjectGetCosObj(marked.wrapper) : CosNewNull();
  const ASBool withDict = CWWriteTagAndDict(s, element, marked.tag, dict, marked.isInline);
  CWPut(s, withDict ? "BDC " : "BMC ");
  CWNewline(s);
}

void CWWritePlace(PDEWriteState* s, PDEObject place) {
  auto* rec = reinterpret_cast<PDEPlaceRec*>(place);
  const ASBool withDict = CWWriteTagAndDict(s, place, rec->tag, rec->dict, rec->isInline);
  CWPut(s, withDict ? "DP" : "MP");
  CWNewline(s);
}

void CWWriteEMC(PDEWriteState* s) {
  PDEWriteEndShow(s);
  CWPut(s, "EMC ");
  CWNewline(s);
}

// Gives null for a container without a group as well as for other element types, so callers must
// allow for missing content.
PDEContent CWContentOf(PDEObject element) {
  switch (PDEObjectGetType(element)) {
    case kPDEGroup:
      return PDEGroupGetContent(element);
    case kPDEContainer: {
      PDEGroup group = reinterpret_cast<PDEContainerRec*>(element)->group;
      return group ? PDEGroupGetContent(group) : nullptr;
    }
    default:
      return nullptr;
  }
}

// True when the content holds only points, containers and groups, at any depth.
bool CWOnlyMarkedContent(PDEContent content, ASInt32 depth = 0) {
  // Missing content counts as marked content only, so an empty container may stay inside an open
  // text object.
  if (!content) return true;
  // This walk does not raise the shared nesting count, so it carries its own depth to stop at
  // content that is too deep or contains itself.
  if (depth > kPDEWriteMaxNesting) ASRaise(kASErrBadParm);
  const ASInt32 count = PDEContentGetNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    PDEObject element = PDEContentGetElem(content, i);
    const ASInt16 type = PDEObjectGetType(element);
    if (type == kPDEPlace) continue;
    if (type != kPDEContainer && type != kPDEGroup) return false;
    if (!CWOnlyMarkedContent(CWContentOf(element), depth + 1)) return false;
  }
  return true;
}

// Looks through containers and groups but not into forms. CWWriteClipGroup uses the answer to
// decide whether one text object can hold the whole group.
bool CWHasPath(PDEContent content, ASInt32 depth = 0) {
  if (!content) return false;
  if (depth > kPDEWriteMaxNesting) ASRaise(kASErrBadParm);
  const ASInt32 count = PDEContentGetNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    PDEObject element = PDEContentGetElem(content, i);
    const ASInt16 type = PDEObjectGetType(element);
    if (type == kPDEPath) return true;
    if ((type == kPDEContainer || type == kPDEGroup) &&
        CWHasPath(CWContentOf(element), depth + 1))
      return true;
  }
  return false;
}

void CWWriteElemList(PDEWriteState* s, PDEContent content);

void CWWriteContainer(PDEWriteState* s, PDEObject container) {
  const PDEContent savedContent = s->content;
  const ASUns16 savedInText = s->containerInText;
  PDEContent inner = CWContentOf(container);
  // Puts both fields back on return and on an exception alike, so an error inside the container
  // doesn't leave the state pointing at its content.
  struct Restore {
    PDEWriteState* s;
    PDEContent content;
    ASUns16 inText;
    ~Restore() {
      s->content = content;
      s->containerInText = inText;
    }
  } restore{s, savedContent, savedInText};
  // Text objects and marked content may not overlap partly. A container with just marked content
  // inside can stay within the open text; any other one ends the text first. With containerInText
  // set, nested containers skip the test, as the outer one has already looked at all depths.
  if (s->inText && !s->containerInText) {
    if (!CWOnlyMarkedContent(inner))
      PDEWriteEndText(s);
    else
      s->containerInText = 1;
  }
  // Read after the decision above, so a text object begun by the container's own elements is
  // recognised below and closed before EMC.
  const ASUns16 inTextBefore = s->inText;
  CWWriteMarkedBegin(s, container);
  if (inner) {
    s->content = inner;
    CWWriteElemList(s, inner);
  }
  if (s->inText && !inTextBefore) PDEWriteEndText(s);
  CWWriteEMC(s);
}

void CWWriteGroup(PDEWriteState* s, PDEObject group) {
  PDEContent inner = PDEGroupGetContent(group);
  // A group has no operators of its own; its elements are written as if they stood in the
  // surrounding list.
  if (!inner) return;
  const PDEContent saved = s->content;
  s->content = inner;
  try {
    CWWriteElemList(s, inner);
  } catch (...) {
    s->content = saved;
    throw;
  }
  s->content = saved;
}

// ---- Forms, shadings, PostScript and unknown operators ----

void CWWriteForm(PDEWriteState* s, PDEObject form) {
  PDEWriteEndText(s);
  // The q and Q confine the matrix and graphics state to this form. Since the frame is popped at
  // the end, the matrix need not be recorded in it.
  PDEWriteQ(s);
  PDEWriteDirectMatrix(s, reinterpret_cast<PDEElementRec*>(form)->matrix, 0);
  if (const PDEGraphicState* gstate = CWGStateOf(form)) PDEWriteGState(s, gstate, 0, 0);
  PEWriteNameSp(s->out, PDEWriteResourceName(s, form));
  CWPut(s, "Do");
  CWNewline(s);
  PDEWriteBigQ(s);
}

void CWWriteShading(PDEWriteState* s, PDEObject shading) {
  PDEWriteEndText(s);
  PDEWriteQ(s);
  // A shading is painted as a fill, so the fill side of the graphics state is asked for.
  if (const PDEGraphicState* gstate = CWGStateOf(shading)) PDEWriteGState(s, gstate, 1, 0);
  PDEWriteDirectMatrix(s, reinterpret_cast<PDEElementRec*>(shading)->matrix, 0);
  const ASAtom name = PDEWriteResourceName(s, shading);
  const bool bare = (s->flags & kPDEWriteShadingsBare) != 0;
  // BX and EX let a consumer that doesn't know "sh" pass over it; the flag drops them.
  if (!bare) CWPut(s, "BX ");
  PEWriteNameSp(s->out, name);
  CWPut(s, bare ? "sh " : "sh EX ");
  PDEWriteEndShow(s);
  CWPut(s, "Q");
  CWNewline(s);
  PDEWritePopFrame(s);
}

void CWWritePS(PDEWriteState* s, PDEObject ps) {
  PDEWriteEndText(s);
  PEWriteNameSp(s->out, PDEWriteResourceName(s, ps));
  CWPut(s, "Do");
  CWNewline(s);
}

// An operator the reader kept without knowing it goes back inside a compatibility section, so a
// consumer that does not know it either skips it. One that names something is left out: the
// name would point into resources the new dictionary does not carry.
void CWWriteUnknown(PDEWriteState* s, PDEObject unknown) {
  auto* rec = reinterpret_cast<PDEUnknownRec*>(unknown);
  // The value is the operator's name as an atom, so zero or less means there is nothing to write.
  if (rec->value <= 0) return;
  const char* op = ASAtomGetString(static_cast<ASAtom>(rec->value));
  if (!op || !*op) return;
  const ASInt32 count = CosObjGetType(rec->obj) == CosArray ? CosArrayLength(rec->obj) : 0;
  // All reasons to drop the operator are tested before the first output, so no operands are left
  // without their operator. Names are looked for among the operands themselves, not inside nested
  // arrays or dictionaries.
  for (ASInt32 i = 0; i < count; ++i)
    if (CosObjGetType(CosArrayGet(rec->obj, i)) == CosName) return;
  PDEWriteEndText(s);
  CWPut(s, "BX ");
  for (ASInt32 i = 0; i < count; ++i) PDEWriteInlineCosObj(s, CosArrayGet(rec->obj, i));
  CWPut(s, op);
  CWPut(s, " EX");
  CWNewline(s);
}


// ---- Clips ----

void CWEnterClipMode(PDEWriteState* s) {
  // The matrix q has to go before the mode changes. The mode is not put back here; the caller
  // saves it beforehand and restores it.
  CWCloseCtmQ(s);
  s->clipMode = 1;
}

// Replaces every begin/end marker range of the clip by one container or group holding what was
// between them.
void CWFoldClipMarkers(PDEWriteState* s, PDEClip clip) {
  // Each pass takes the first end marker and the nearest begin before it, which is an innermost
  // pair, and starts again on the shortened list. For begin, path, begin, path, end, end the first
  // pass folds items 2 to 4 and the second folds the four that remain. The clip itself is changed,
  // so later uses find it already folded.
  for (;;) {
    const ASInt32 count = PDEClipGetNumElems(clip);
    ASInt32 endAt = -1;
    for (ASInt32 i = 0; i < count && endAt < 0; ++i) {
      const ASInt16 type = PDEObjectGetType(PDEClipGetElem(clip, i));
      if (type == kPDEEndContainer || type == kPDEEndGroup) endAt = i;
    }
    if (endAt < 0) return;
    const ASInt16 endType = PDEObjectGetType(PDEClipGetElem(clip, endAt));
    ASInt32 beginAt = -1;
    for (ASInt32 i = endAt - 1; i >= 0 && beginAt < 0; --i) {
      const ASInt16 type = PDEObjectGetType(PDEClipGetElem(clip, i));
      if (type == kPDEBeginContainer || type == kPDEBeginGroup) beginAt = i;
    }
    // An end without a begin raises, whereas a begin without an end is left in the list.
    if (beginAt < 0) ASRaise(kASErrBadParm);
    PDEObject begin = PDEClipGetElem(clip, beginAt);
    const ASInt16 beginType = PDEObjectGetType(begin);
    // The innermost markers must be of one kind; a container begun inside a group can't end
    // outside it.
    if ((endType == kPDEEndContainer) != (beginType == kPDEBeginContainer))
      ASRaise(kASErrBadParm);
    PDEContent inner = PDEContentCreate();
    PDEObject made = nullptr;
    try {
      for (ASInt32 i = beginAt + 1; i < endAt; ++i)
        PDEContentAddElem(inner, 0x7FFFFFFF, PDEClipGetElem(clip, i));
      if (beginType == kPDEBeginContainer) {
        auto* rec = reinterpret_cast<PDEBeginContainerRec*>(begin);
        const CosObj dict = rec->dict ? PDEObjectGetCosObj(rec->dict) : CosNewNull();
        made = reinterpret_cast<PDEObject>(PDEContainerCreate(rec->tag, &dict, rec->isInline));
        PDEContainerSetContent(reinterpret_cast<PDEContainer>(made), inner);
        // The resource name of the begin marker passes to the new container; otherwise a property
        // list written by name would not be found.
        const ASAtom name = PDEContentGetResourceName(s->resourceOwner, begin);
        if (name != static_cast<ASAtom>(-1))
          PDEContentAddResource(s->resourceOwner, made, s->doc, s->resources, name);
      } else {
        made = PDEGroupCreate();
        PDEGroupSetContent(made, inner);
      }
      PDERelease(inner);
      // Cleared so that the handler below doesn't release the content a second time.
      inner = nullptr;
      PDEClipRemoveElems(clip, beginAt, endAt - beginAt + 1);
      // The new element goes in after the one before the range and so takes the place of the begin
      // marker; with the range at 0 the position is -1, the front.
      PDEClipAddElem(clip, beginAt - 1, made);
      PDERelease(made);
    } catch (...) {
      PDERelease(inner);
      PDERelease(made);
      throw;
    }
  }
}

void CWWriteClipElement(PDEWriteState* s, PDEObject element);

void CWWriteClipGroup(PDEWriteState* s, PDEObject element) {
  CWNest nest(s);
  const ASUns16 savedWritten = s->clipElementWritten;
  const ASUns16 savedKeep = s->keepTextOpen;
  const ASUns16 savedInContainer = s->inClipContainer;
  const bool isGroup = PDEObjectGetType(element) == kPDEGroup;
  PDEContent inner = CWContentOf(element);
  bool keptOpenHere = false;
  auto restore = [&] {
    s->keepTextOpen = savedKeep;
    s->inClipContainer = savedInContainer;
  };
  try {
    if (isGroup) {
      if (!inner) ASRaise(kASErrBadParm);
      // Text clips gathered in one text object unite, while separate text objects would intersect.
      // A group without paths is therefore kept in a single text object; a group with a path can't
      // be, because a path may not stand inside one.
      if (!s->keepTextOpen && !CWHasPath(inner)) {
        s->keepTextOpen = 1;
        keptOpenHere = true;
        if (!s->inText) PDEWriteBeginText(s);
      }
    } else {
      // An empty container is accepted inside another clip container and raises elsewhere.
      if ((!inner || PDEContentGetNumElems(inner) == 0) && !savedInContainer)
        ASRaise(kASErrBadParm);
      s->inClipContainer = 1;
      CWWriteMarkedBegin(s, element);
    }
    // Cleared so that the test after the loop sees what this group wrote, not what came before it.
    s->clipElementWritten = 0;
    const ASInt32 count = inner ? PDEContentGetNumElems(inner) : 0;
    for (ASInt32 i = 0; i < count; ++i) CWWriteClipElement(s, PDEContentGetElem(inner, i));
    const bool nestedContainer = !isGroup && savedInContainer;
    // A clip level that yields no path or text raises, except for a container nested in another,
    // whose parent makes the same test.
    if (!s->clipElementWritten && !nestedContainer) ASRaise(kASErrBadParm);
    if (!isGroup) CWWriteEMC(s);
    if (keptOpenHere) PDEWriteEndText(s);
  } catch (...) {
    restore();
    throw;
  }
  // Joined with the earlier value, so an outer group learns that something was written either
  // before or inside this one.
  s->clipElementWritten = (savedWritten || s->clipElementWritten) ? 1 : 0;
  restore();
}

void CWWriteClipElement(PDEWriteState* s, PDEObject element) {
  switch (PDEObjectGetType(element)) {
    case kPDEPath: {
      s->clipElementWritten = 1;
      PDEWriteEndText(s);
      auto* rec = reinterpret_cast<PDEPathRec*>(element);
      // The matrix is kept in the frame because it stays in force for what is drawn under this
      // clip, until the Q of the level. Later matrices are worked out from it.
      PDEWriteDirectMatrix(s, rec->element.element.matrix, 1);
      CWWriteSegments(s, element);
      // The clip operator must stand between the segments and the operator that ends the path; "n"
      // ends it without painting. The fill bit selects the nonzero rule, and without it the
      // even-odd rule is used.
      CWPut(s, (rec->paintOp & kPDEFill) ? "W n" : "W* n");
      CWNewline(s);
      return;
    }
    case kPDEText:
      s->clipElementWritten = 1;
      PDEWriteTextElement(s, element, 1);
      // A text clip takes effect when its text object ends, so it ends here unless an enclosing
      // group is still gathering text.
      if (!s->keepTextOpen) PDEWriteEndText(s);
      return;
    case kPDEPlace:
      if (s->inClipContainer) CWWritePlace(s, element);
      return;
    case kPDEContainer:
    case kPDEGroup:
      CWWriteClipGroup(s, element);
      return;
    case kPDEBeginContainer:
      CWWriteMarkedBegin(s, element);
      return;
    case kPDEEndContainer:
      CWWriteEMC(s);
      return;
    default:
      ASRaise(kASErrBadParm);
  }
}

// Undoes the clip levels the new clip does not share and establishes the new ones.
void CWClipTransition(PDEWriteState* s, PDEClip clip) {
  if (clip == s->currentClip) return;
  // Folding changes the number of elements, so it must come before the counting and comparing
  // below.
  if (clip) CWFoldClipMarkers(s, clip);
  const ASInt32 n = s->currentClip ? PDEClipGetNumElems(s->currentClip) : 0;
  const ASInt32 m = clip ? PDEClipGetNumElems(clip) : 0;
  ASInt32 shared = 0;
  // Levels are shared when they are the same object, not merely equal. From A, B, C to A, D one
  // level is shared: two Qs are written, then one q and the clip D.
  while (shared < n && shared < m &&
         PDEClipGetElem(s->currentClip, shared) == PDEClipGetElem(clip, shared))
    ++shared;
  // A clip can only be widened again by restoring an earlier graphics state, so each level has its
  // own q and is undone with a Q. The matrix q lies inside the clip levels and is closed first.
  for (ASInt32 i = n - 1; i >= shared; --i) {
    PDEWriteEndText(s);
    CWCloseCtmQ(s);
    PDEWriteBigQ(s);
  }
  for (ASInt32 i = shared; i < m; ++i) {
    PDEWriteEndText(s);
    CWCloseCtmQ(s);
    PDEWriteQ(s);
    // The new frame is a copy of the one below, so its depth becomes that depth plus one.
    ++s->top->clipDepth;
    CWWriteClipElement(s, PDEClipGetElem(clip, i));
  }
  // The new clip is held before the old one is released, so an object reachable from both isn't
  // lost in between.
  if (clip) PDEAddRef(clip);
  PDEClip old = s->currentClip;
  s->currentClip = clip;
  PDERelease(old);
}

void CWEstablishClip(PDEWriteState* s, PDEObject element) {
  const ASInt16 type = PDEObjectGetType(element);
  if (type == kPDEPS) return;
  PDEClip clip = PDEObjectIsElement(element) ? PDEElementGetClip(element) : nullptr;
  // For these types a missing or empty clip leaves the current one in force. Any other element
  // without a clip undoes all levels, since it has to be drawn unclipped.
  const bool onlyWhenGiven = type == kPDEPlace || type == kPDEContainer || type == kPDEGroup ||
                             (type >= kPDEBeginContainer && type <= kPDEEndGroup);
  if (onlyWhenGiven && (!clip || PDEClipGetNumElems(clip) == 0)) return;
  const ASUns16 saved = s->clipMode;
  // The transition writes clip elements, so the mode is on for its length and then goes back to
  // what the caller had, even after an error.
  s->clipMode = 1;
  try {
    CWClipTransition(s, clip);
  } catch (...) {
    s->clipMode = saved;
    throw;
  }
  s->clipMode = saved;
}

void CWWriteElement(PDEWriteState* s, PDEObject element) {
  switch (PDEObjectGetType(element)) {
    case kPDEText: {
      const ASUns16 saved = s->clipMode;
      // Closes the matrix q left open by earlier paths, so text is placed from the base matrix.
      CWEnterClipMode(s);
      try {
        if (PDETextGetNumRuns(element) == 1 && s->top->gstate.extGState) PDEWriteEndText(s);
        PDEWriteTextElement(s, element, 0);
      } catch (...) {
        s->clipMode = saved;
        throw;
      }
      s->clipMode = saved;
      return;
    }
    case kPDEPath:
      PDEWriteEndText(s);
      CWWritePath(s, element);
      return;
    case kPDEImage:
      PDEWriteEndText(s);
      PDEWriteImageElement(s, element);
      return;
    case kPDEForm:
      CWWriteForm(s, element);
      return;
    case kPDEPS:
      CWWritePS(s, element);
      return;
    case kPDEPlace:
      CWWritePlace(s, element);
      return;
    case kPDEContainer:
      // Closed before the container begins, so that a q and its Q don't fall on different sides of
      // the marked content.
      CWCloseCtmQ(s);
      CWWriteContainer(s, element);
      return;
    case kPDEShading:
      CWWriteShading(s, element);
      return;
    case kPDEGroup:
      CWCloseCtmQ(s);
      CWWriteGroup(s, element);
      return;
    case kPDEBeginContainer:
      CWWriteMarkedBegin(s, element);
      return;
    case kPDEEndContainer:
      // Text begun after the begin marker has to end before EMC, or the two would overlap.
      PDEWriteEndText(s);
      CWWriteEMC(s);
      return;
    case kPDEUnknown:
      CWWriteUnknown(s, element);
      return;
    default:
      // Other types, among them the begin and end markers of groups, write nothing.
      return;
  }
}

void CWWriteElemList(PDEWriteState* s, PDEContent content) {
  CWNest nest(s);
  // Runs for the first list of the state; nested lists take their base from the frame instead.
  if (!s->matricesInitialised) {
    PEMatrixSetIdentity(&s->baseMatrix);
    s->baseFixed = kPDEIdentity;
    s->matricesInitialised = 1;
  }
  // Each list has its own base matrix and its own matrix q. The outer values are kept here and put
  // back at the end, so a nested list can't close a q that it did not open.
  const ASUns16 savedCtmQ = s->ctmQ;
  const PEMatrix savedBase = s->baseMatrix;
  const ASInt32 count = PDEContentGetNumElems(content);
  if (count > 0) {
    s->ctmQ = 0;
    s->baseMatrix = s->top->elementMatrix;
    s->baseFixed = CWToFixed(s->baseMatrix);
  }
  for (ASInt32 i = 0; i < count; ++i) {
    PDEObject element = PDEContentGetElem(content, i);
    // The clip comes first because changing it pushes and pops frames, and the element's matrix
    // and state must be compared with the frame that results.
    CWEstablishClip(s, element);
    CWWriteElement(s, element);
  }
  // The last run of paths may still have its q open, and after this list nobody would know of it.
  if (s->ctmQ && !s->clipMode) {
    PDEWriteEndText(s);
    PDEWriteBigQ(s);
  }
  s->baseMatrix = savedBase;
  s->baseFixed = CWToFixed(savedBase);
  s->ctmQ = savedCtmQ;
}

// ---- Finishing ----

CosObj CWFilterDict(PDEWriteState* s, const PDEFilterArray* filters, CosObj* params) {
  *params = CosNewNull();
  if (!filters || filters->count <= 0) return CosNewNull();
  const ASInt32 count = filters->count;
  if (count > 2) ASRaise(kASErrBadParm);
  const CosObj dict = CosNewDict(s->doc, 0);
  const ASAtom filterKey = ASAtomFromString("Filter");
  // One filter is stored as a plain name with its own parameters, two as an array of names.
  if (count == 1) {
    CosDictPut(dict, filterKey, CosNewName(s->doc, 0, filters->spec[0].name));
    *params = filters->spec[0].encodeParms;
    return dict;
  }
  const CosObj names = CosNewArray(s->doc, 0, count);
  bool anyParams = false;
  for (ASInt32 i = 0; i < count; ++i) {
    CosArrayPut(names, i, CosNewName(s->doc, 0, filters->spec[i].name));
    if (CosObjGetType(filters->spec[i].encodeParms) != CosNull) anyParams = true;
  }
  CosDictPut(dict, filterKey, names);
  // The parameter array is made when at least one filter has parameters, and it then has an entry
  // for each filter so that positions match: parameters on the second filter alone give a null
  // followed by them.
  if (anyParams) {
    *params = CosNewArray(s->doc, 0, count);
    for (ASInt32 i = 0; i < count; ++i) CosArrayPut(*params, i, filters->spec[i].encodeParms);
  }
  return dict;
}

void CWAddFormKeys(PDEWriteState* s, CosObj* dict) {
  // Without filters there is no dictionary yet, so one is made to carry the form's keys.
  if (CosObjGetType(*dict) != CosDict) *dict = CosNewDict(s->doc, 0);
  CosDictPut(*dict, ASAtomFromString("Subtype"), CosNewName(s->doc, 0, ASAtomFromString("Form")));
  const ASFixedRect& box = s->attrs.bbox;
  const ASFixed values[4] = {box.left, box.bottom, box.right, box.top};
  CosDictPut(*dict, ASAtomFromString("BBox"), PDECosNewFixedArray(s->doc, 0, values, 4));
  if (s->attrs.flags & kPDEFormMatrix)
    CosDictPut(*dict, ASAtomFromString("Matrix"),
               PDECosNewFixedMatrixArray(s->doc, 0, &s->attrs.matrix));
}

void CWAddProcSets(PDEWriteState* s) {
  // The bits gather while elements are written, so this has to run after the last one;
  // PDEContentWriteFinish calls it then.
  const ASUns32 bits = s->resourceOwner->procSets;
  if (!bits) return;
  const CosObj array = CosNewArray(s->doc, 0, 5);
  // The position in this table is the bit number: bits 0 and 2 give PDF, Text and ImageC.
  static const char* const kNames[] = {"Text", "ImageB", "ImageC", "ImageI"};
  ASInt32 at = 0;
  CosArrayPut(array, at++, CosNewName(s->doc, 0, ASAtomFromString("PDF")));
  for (int i = 0; i < 4; ++i)
    if (bits & (1u << i))
      CosArrayPut(array, at++, CosNewName(s->doc, 0, ASAtomFromString(kNames[i])));
  CosDictPut(s->resources, ASAtomFromString("ProcSet"), array);
}

void CWAddDefaultSpaces(PDEWriteState* s) {
  PDEContent c = s->resourceOwner;
  if (!c->defaultRGB && !c->defaultCMYK && !c->defaultGray) return;
  const ASAtom key = ASAtomFromString("ColorSpace");
  CosObj spaces = CosDictGet(s->resources, key);
  if (CosObjGetType(spaces) != CosDict) {
    spaces = CosNewDict(s->doc, 1);
    CosDictPut(s->resources, key, spaces);
  }
  const std::pair<const char*, PDEObject> entries[] = {
      {"DefaultRGB", c->defaultRGB}, {"DefaultCMYK", c->defaultCMYK}, {"DefaultGray", c->defaultGray}};
  for (const auto& [name, space] : entries) {
    if (!space) continue;
    const ASAtom entry = ASAtomFromString(name);
    CosObj existing;
    // An entry that the resources already have is kept.
    if (CosDictFind(spaces, entry, &existing)) continue;
    CosDictPut(spaces, entry, PDEObjectGetCosObjForDoc(space, s->doc));
  }
}

void CWTakeDefaultSpace(PDEWriteState* s, const char* name, PDEObject* slot) {
  CosObj spaces = CosDictGet(s->resources, ASAtomFromString("ColorSpace"));
  if (CosObjGetType(spaces) != CosDict) return;
  CosObj found;
  // When the entry is absent the slot stays null, as the state was zeroed. Otherwise the state
  // holds the new space until PDEContentWriteEnd releases it.
  if (!CosDictFind(spaces, ASAtomFromString(name), &found)) return;
  *slot = PDEColorSpaceCreateFromCosObj(found);
}

}  // namespace

// ---- Frames and shared operators ----

void PDEWritePushFrame(PDEWriteState* s) {
  std::vector<PDEWriteFrame>& frames = *s->frames;
  if (frames.empty()) {
    PDEWriteFrame bottom;
    std::memset(&bottom, 0, sizeof bottom);
    PDEGraphicStateInitDefault(&bottom.gstate, sizeof bottom.gstate);
    // Frames are copied and dropped as plain values without counting references. The ones taken
    // for the default spaces are given back here, and the pointers in a frame are borrowed.
    PDERelease(bottom.gstate.fillColorSpec.space);
    PDERelease(bottom.gstate.strokeColorSpec.space);
    // No flag is set, so the defaults are not taken as already in force. PDEContentWriteStart sets
    // all of them when the initial state may be assumed.
    bottom.gstate.wasSetFlags = 0;
    bottom.textState = kPDEWriteDefaultTextState;
    PEMatrixSetIdentity(&bottom.elementMatrix);
    PEMatrixSetIdentity(&bottom.textMatrix);
    frames.push_back(bottom);
  } else {
    // The nested level starts with all that is known of the outer one, as q does for the graphics
    // state. Pushing a vector's own element is allowed even when the vector has to grow.
    frames.push_back(frames.back());
  }
  // Growing may move the frames, so top is set again, and a frame pointer kept from before a q is
  // no longer valid.
  s->top = &frames.back();
}

void PDEWritePopFrame(PDEWriteState* s) {
  std::vector<PDEWriteFrame>& frames = *s->frames;
  // The bottom frame can't be popped, so a Q without its q raises.
  if (frames.size() <= 1) ASRaise(kASErrBadParm);
  frames.pop_back();
  s->top = &frames.back();
}

void PDEWriteQ(PDEWriteState* s) {
  PDEWriteEndShow(s);
  CWPut(s, "q");
  CWNewline(s);
  PDEWritePushFrame(s);
}

void PDEWriteBigQ(PDEWriteState* s) {
  PDEWriteEndShow(s);
  CWPut(s, "Q");
  CWNewline(s);
  PDEWritePopFrame(s);
}

// With keep at 0 the frame goes on holding the old matrix; that fits callers that write a Q soon
// after. With keep set, later matrices are computed from this one.
void PDEWriteDirectMatrix(PDEWriteState* s, const ASFixedMatrix& matrix, ASBool keep) {
  if (CWFixedMatrixEqual(matrix, CWToFixed(s->top->elementMatrix))) return;
  const PEMatrix target = CWToDouble(matrix);
  CWWriteCm(s, target);
  if (keep) s->top->elementMatrix = target;
}

ASAtom PDEWriteResourceName(PDEWriteState* s, PDEObject object) {
  ASAtom name = PDEContentGetResourceName(s->resourceOwner, object);
  // An atom of -1 means that the object has no name. With late registration it gets one now and
  // enters the resources; otherwise everything should have been registered at the start, and a
  // missing name raises.
  if (name == static_cast<ASAtom>(-1) && s->lateRegistration)
    name = PDEContentAddResource(s->resourceOwner, object, s->doc, s->resources,
                                 static_cast<ASAtom>(-1));
  if (name == static_cast<ASAtom>(-1)) ASRaise(kASErrBadParm);
  return name;
}

void PDEWriteInlineCosObj(PDEWriteState* s, CosObj obj) {
  // An inline dictionary may reach itself through an indirect reference.
  CWNest nest(s);
  switch (CosObjGetType(obj)) {
    case CosNull:
      CWPut(s, "null ");
      return;
    case CosInteger:
      PEWriteIntSp(s->out, CosIntegerValue(obj));
      return;
    case CosReal:
      PEWriteReal(s->out, CosFloatValue(obj), 4);
      return;
    case CosBoolean:
      CWPut(s, CosBooleanValue(obj) ? "true " : "false ");
      return;
    case CosName:
      PEWriteNameSp(s->out, CosNameValue(obj));
      return;
    case CosString: {
      ASInt32 length = 0;
      const auto* bytes = reinterpret_cast<const ASUns8*>(CosStringValue(obj, &length));
      if (CosStringGetHexFlag(obj)) {
        PEWriteHexString(s->out, bytes, length);
        return;
      }
      PEWriteByte(s->out, '(');
      for (ASInt32 i = 0; i < length; ++i) {
        const ASUns8 b = bytes[i];
        // A reader takes a bare carriage return in a literal string for a line feed, so line ends
        // are escaped to keep the bytes. Parentheses and backslashes are escaped so that they
        // can't end the string early: a(b is written as a\(b.
        if (b == '\n') CWPut(s, "\\n");
        else if (b == '\r') CWPut(s, "\\r");
        else if (b == '(' || b == ')' || b == '\\') {
          PEWriteByte(s->out, '\\');
          PEWriteByte(s->out, b);
        } else {
          PEWriteByte(s->out, b);
        }
      }
      PEWriteByte(s->out, ')');
      return;
    }
    case CosDict: {
      CWPut(s, "<<");
      // The callback captures nothing, so that it converts to a function pointer; the state
      // reaches it through the data pointer instead. Returning 1 continues the enumeration.
      struct Client {
        PDEWriteState* s;
      } client{s};
      CosObjEnum(
          obj,
          [](CosObj key, CosObj value, void* data) -> ASBool {
            PDEWriteState* st = static_cast<Client*>(data)->s;
            PEWriteNameSp(st->out, CosNameValue(key));
            PDEWriteInlineCosObj(st, value);
            return 1;
          },
          &client);
      CWPut(s, ">>");
      return;
    }
    case CosArray: {
      CWPut(s, "[");
      const ASInt32 count = CosArrayLength(obj);
      for (ASInt32 i = 0; i < count; ++i) PDEWriteInlineCosObj(s, CosArrayGet(obj, i));
      CWPut(s, "]");
      return;
    }
    default:
      // Streams end up here, since they can't be written inside a content stream.
      ASRaise(kASErrBadParm);
  }
}

// ---- Images ----

namespace {

// The inline-image name of a family: the abbreviations, a Lab space by its resource name.
void CWWriteInlineFamily(PDEWriteState* s, ASAtom family, PDEObject space) {
  const char* text = nullptr;
  if (family == ASAtomFromString("DeviceGray")) text = "G";
  else if (family == ASAtomFromString("DeviceRGB")) text = "RGB";
  else if (family == ASAtomFromString("DeviceCMYK")) text = "CMYK";
  PEWriteByte(s->out, '/');
  if (text)
    CWPut(s, text);
  else if (family == ASAtomFromString("Lab"))
    PEWriteNameText(s->out, PDEWriteResourceName(s, space));
  else
    PEWriteNameText(s->out, family);
}

void CWWriteInlineImage(PDEWriteState* s, PDEObject element, const PDEWriteImageView& image) {
  CWPut(s, "BI");
  CWNewline(s);
  CWPut(s, "/W ");
  PEWriteInt(s->out, image.width);
  CWNewline(s);
  CWPut(s, "/H ");
  PEWriteInt(s->out, image.height);
  CWNewline(s);
  // A mask has one bit per sample and takes its colour from the graphics state, so it gets no
  // colour space.
  if (image.isMask) {
    CWPut(s, "/IM true");
    CWNewline(s);
    CWPut(s, "/BPC 1");
    CWNewline(s);
  } else {
    CWPut(s, "/BPC ");
    PEWriteInt(s->out, image.bitsPerComponent);
    CWNewline(s);
    PDEObject space = image.colorSpace;
    if (!space) ASRaise(kASErrBadParm);
    const ASAtom name = PDEContentGetResourceName(s->resourceOwner, space);
    // A space with a resource name is written by that name; the spelled-out forms below serve
    // spaces that were not registered.
    if (name != static_cast<ASAtom>(-1)) {
      CWPut(s, "/CS /");
      PEWriteNameText(s->out, name);
    } else if (image.indexed) {
      CWPut(s, "/CS [/I ");
      CWWriteInlineFamily(s, PDEColorSpaceExpandFamily(PDEColorSpaceGetBaseFamily(space)), space);
      PEWriteSpace(s->out);
      PEWriteInt(s->out, PDEColorSpaceGetHival(space));
      CWNewline(s);
      const ASInt32 length = PDEColorSpaceIndexedLookupLength(space);
      // At least one byte is allocated, so the lookup call doesn't get an empty block when the
      // length is 0.
      std::unique_ptr<ASUns8[]> table(new ASUns8[static_cast<size_t>(length > 0 ? length : 1)]);
      PDEColorSpaceGetIndexedLookup(space, table.get());
      PEWriteHexString(s->out, table.get(), length);
      CWPut(s, "]");
    } else {
      CWPut(s, "/CS ");
      CWWriteInlineFamily(s, PDEColorSpaceExpandFamily(PDEColorSpaceGetFamily(space)), space);
    }
    CWNewline(s);
  }
  if (image.interpolate) {
    CWPut(s, "/I true");
    CWNewline(s);
  }
  if (image.decodeCount > 0 && image.decode) {
    CWPut(s, "/D [");
    for (ASInt32 i = 0; i < image.decodeCount; ++i) {
      // The last number goes without a trailing space because the bracket follows it.
      if (i + 1 < image.decodeCount)
        PEWriteFixedSp(s->out, image.decode[i], 3);
      else
        PEWriteFixed(s->out, image.decode[i], 3);
    }
    CWPut(s, "]");
    CWNewline(s);
  }
  if (image.encoded) PDEWriteImageFilters(s, element);
  CWPut(s, "ID");
  CWNewline(s);
  // Image data is raw bytes, so a negative length, or a positive one without data, raises instead
  // of being read.
  if (image.length < 0 || (image.length > 0 && !image.data)) ASRaise(kASErrBadParm);
  if (image.length > 0) PEDataBufferWrite(s->out, image.data, image.length);
  CWNewline(s);
  CWPut(s, "EI ");
}

}  // namespace

void PDEWriteImage(PDEWriteState* s, PDEObject element, const PDEWriteImageView& image) {
  // Refers to the content that owns the resources, not the nested one being written; CWAddProcSets
  // reads these bits at the end.
  ASUns32& procSets = s->resourceOwner->procSets;
  if (image.isMask || !image.colorSpace) {
    procSets |= image.isMask ? kPDEProcSetImageB : kPDEProcSetImageC;
  } else {
    ASAtom family = PDEColorSpaceExpandFamily(PDEColorSpaceGetFamily(image.colorSpace));
    if (family == ASAtomFromString("Indexed")) {
      // An indexed image needs two sets, one for the table and one for its base: over DeviceRGB
      // these are ImageI and ImageC.
      procSets |= kPDEProcSetImageI;
      family = PDEColorSpaceExpandFamily(PDEColorSpaceGetBaseFamily(image.colorSpace));
    }
    procSets |= (family == ASAtomFromString("DeviceGray") || family == ASAtomFromString("CalGray"))
                    ? kPDEProcSetImageB
                    : kPDEProcSetImageC;
  }
  PDEWriteEndText(s);
  PDEWriteQ(s);
  const PDEGraphicState* gstate = CWGStateOf(element);
  if (gstate) {
    // Samples bring their own colours, so just the extended state and the intent are written. A
    // mask is the exception and gets its colour below.
    PDEWriteExtGState(s, gstate->extGState);
    PDEWriteIntent(s, gstate->renderIntent);
  }
  if (image.isMask && image.maskColor) {
    PDEWriteFrame* f = s->top;
    const PDEColorSpec savedColor = f->gstate.fillColorSpec;
    const ASUns32 savedKnown = f->gstate.wasSetFlags & 0x3;
    PDEWriteColor(s, *image.maskColor, 0, gstate && (gstate->wasSetFlags & kPDEFillCSpaceSet));
    // Top is fetched again because a frame pushed during the call would have moved the vector. The
    // frame's colour and its two flag bits then go back to what they were before the mask's
    // colour.
    f = s->top;
    f->gstate.fillColorSpec = savedColor;
    f->gstate.wasSetFlags = (f->gstate.wasSetFlags & ~0x3u) | savedKnown;
  }
  PDEWriteDirectMatrix(s, reinterpret_cast<PDEElementRec*>(element)->matrix, 0);
  if (image.isXObject) {
    PEWriteNameSp(s->out, PDEWriteResourceName(s, element));
    CWPut(s, "Do");
    CWNewline(s);
  } else {
    CWWriteInlineImage(s, element, image);
  }
  PDEWriteEndShow(s);
  CWPut(s, "Q");
  CWNewline(s);
  PDEWritePopFrame(s);
}

// ---- Steps ----

PDEWriteState* PDEContentWriteStart(PDEContent content, ASUns32 flags, const void* attrs,
                                    ASUns32 attrsSize, CosDoc doc, ASUns16 lateRegistration) {
  PDECheckContent(content);
  auto* s = new PDEWriteState();
  // With all pointers null, PDEContentWriteEnd can clean up a state that was built only in part,
  // and the handler below depends on that.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  try {
    s->frames = new std::vector<PDEWriteFrame>();
    s->flags = flags;
    s->doc = doc;
    s->lateRegistration = lateRegistration;
    PDEContentResetResourceCounters(content);
    // A record given with its size is copied with that size; a shorter one reads as zeros.
    if (attrs)
      PDECopySized(&s->attrs, sizeof s->attrs, attrs, attrsSize);
    else
      s->attrs = content->attrs;
    // Both start as the same content. The first follows nested containers and groups, while the
    // second stays, since names and procedure sets are collected in one place.
    s->content = content;
    s->resourceOwner = content;
    s->out = PEDataBufferNewSized(kPDEWriteBufferLimit, kPDEWriteBufferStep);
    PDEWritePushFrame(s);
    // A content without a default extended state takes the document's and holds its own reference.
    // The write state merely borrows it, so it is not among the things released at the end.
    if (!content->defaultExtGState) {
      PDEDocRecord record = PDEDocRecordOfCosDoc(doc);
      PDEObject held = PDEDocGetDefaultExtGState(record);
      if (held) {
        PDEAddRef(held);
        content->defaultExtGState = held;
      }
    }
    s->defaultExtGState = content->defaultExtGState;
    s->writeExtGState = 1;
    PDEContentNewResourcesDict(content, flags, doc, &s->resources);
    // Has to follow the creation of the resource dictionary, where the spaces are looked up.
    if (flags & kPDEWriteDefaultSpaces) {
      CWTakeDefaultSpace(s, "DefaultRGB", &s->defaultRGB);
      CWTakeDefaultSpace(s, "DefaultGray", &s->defaultGray);
    }
    // A Type 3 glyph description must begin with d0 or d1, so this goes out before anything else
    // is written. With d1 the two widths are followed by the four numbers of the bounding box.
    if (flags & kPDEWriteType3Glyph) {
      const PDEContentAttrs& a = s->attrs;
      if (a.flags & kPDESetCacheDevice) {
        for (ASFixed v : {a.wx, a.wy, a.llx, a.lly, a.urx, a.ury}) PEWriteFixedSp(s->out, v, 3);
        CWPut(s, "d1");
      } else {
        for (ASFixed v : {a.wx, a.wy}) PEWriteFixedSp(s->out, v, 3);
        CWPut(s, "d0");
      }
      CWNewline(s);
    }
    if (flags & kPDEWriteAssumeInitialState) {
      // Setting all flags declares the initial graphics and text state to be in force already.
      s->top->gstate.wasSetFlags = 0xFFFFFFFFu;
      s->top->textKnown = 0xFFFFFFFFu;
    }
    // With late registration this is left to PDEContentWriteElems, which registers the content it
    // is given.
    if (!lateRegistration) PDEContentRegisterAllResources(content, doc, s->resources);
  } catch (...) {
    PDEContentWriteEnd(s);
    throw;
  }
  return s;
}

void PDEContentWriteElems(PDEWriteState* s, PDEContent content) {
  PDECheckContent(content);
  if (s->lateRegistration)
    PDEContentRegisterAllResources(content, s->doc, s->resources);
  // May be called more than once between start and finish. The clip reached by one call carries
  // over to the next, since it is PDEContentWriteFinish that undoes it.
  s->content = content;
  CWWriteElemList(s, content);
}

void PDEContentWriteFinish(PDEWriteState* s, const PDEFilterArray* filters, CosObj* contents,
                           CosObj* resources) {
  *contents = CosNewNull();
  *resources = CosNewNull();
  PDEWriteEndText(s);
  // Moving to no clip writes one Q for each open level, so the stream ends with its q and Q
  // balanced. This must come before the stream is made from the buffer.
  CWClipTransition(s, nullptr);
  PDEWriteEndShow(s);
  CosObj params;
  CosObj dict = CWFilterDict(s, filters, &params);
  if (s->flags & kPDEWriteAsForm) CWAddFormKeys(s, &dict);
  // A buffer never written to has no data to open.
  static const char kNothing[1] = {0};
  ASStm source = PEDataBufferGetLength(s->out) > 0 ? PEDataBufferOpenReadStm(s->out)
                                                  : ASMemStmOpenRead(kNothing, 0);
  CosObj stream = CosNewNull();
  try {
    stream = CosNewStream(s->doc, 1, source, 0, 1, dict, params, -1);
  } catch (...) {
    // The source is closed on both paths; the new stream doesn't close it.
    ASStmClose(source);
    throw;
  }
  ASStmClose(source);
  // The results are handed out after the last step that can raise, so an error leaves both as
  // null. The state itself still has to be ended by the caller.
  CWAddProcSets(s);
  if (CosObjGetType(s->resources) == CosDict) CWAddDefaultSpaces(s);
  *contents = stream;
  *resources = s->resources;
}

void PDEContentWriteEnd(PDEWriteState* s) {
  // Null is accepted because a failed PDEContentWriteStart has already ended its own state and
  // gives the caller nothing.
  if (!s) return;
  if (s->out) PEDataBufferFree(s->out, 0);
  s->out = nullptr;
  delete s->frames;
  s->frames = nullptr;
  s->top = nullptr;
  PDEObject slots[] = {s->currentClip, s->defaultRGB, s->defaultGray};
  // Errors are caught for each release, so one that fails doesn't stop the rest of the cleaning
  // up.
  for (PDEObject held : slots)
    if (held) ASCatchToCode([&] { PDERelease(held); });
  if (s->doc)
    if (PDEDocRecord record = PDEDocRegistryFind(s->doc))
      ASCatchToCode([&] { PDEDocHeldListReset(record); });
  // The names belong to the resource dictionary of this write and must not carry over to the next
  // one.
  if (s->resourceOwner) PDEContentClearResourceRegistry(s->resourceOwner);
  delete s;
}

void PDEContentToCosObj(PDEContent content, ASUns32 flags, void* attrs, ASUns32 attrsSize,
                        CosDoc doc, const PDEFilterArray* filters, CosObj* contents,
                        CosObj* resources) {
  // These checks stand before PDECosCopyBeginWrite, so raising here leaves no begun write to be
  // ended.
  PDECheckContent(content);
  if (!contents || !resources) ASRaise(kASErrBadParm);
  *contents = CosNewNull();
  *resources = CosNewNull();
  PDECosCopyBeginWrite();
  PDEWriteState* s = nullptr;
  try {
    s = PDEContentWriteStart(content, flags, attrs, attrsSize, doc, 0);
    PDEContentWriteElems(s, content);
    PDEContentWriteFinish(s, filters, contents, resources);
  } catch (...) {
    *contents = CosNewNull();
    *resources = CosNewNull();
    // Still null when the start itself raised. PDECosCopyEndWrite is reached on both paths, so the
    // begin above has its matching end.
    PDEContentWriteEnd(s);
    PDECosCopyEndWrite();
    throw;
  }
  PDEContentWriteEnd(s);
  PDECosCopyEndWrite();
}
