// The content reader's entry, loop and dispatch: streams opened one after another, tokens read
// with the Cos lexer, operators found in one sorted table, the all-operands-consumed rule, and
// the primitives every handler shares (appending elements, levels, unknown operators).
#include <algorithm>
#include <cstring>

#include "cos/cos_streams.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_path.h"
#include "editing/reader/pe_contrd_private.h"
#include "support/core/as_containers.h"

namespace {

// Path handlers differ only in opcode and operand count, so both are template arguments and each
// table row gets a handler of the plain void(state) type.
template <ASInt32 kOpcode, ASInt32 kCount>
void Segment(_t_PDEState* s) {
  PEContRdAddPathSegment(s, kOpcode, kCount);
}
// For the closing variants the close segment is appended before painting, because
// PEContRdPaintPath must see the finished path. The n operator arrives here with paint flags 0.
template <ASUns32 kPaint, bool kClose>
void Paint(_t_PDEState* s) {
  if (kClose) PEContRdAddPathSegment(s, kPDEClosePath, 0);
  PEContRdPaintPath(s, kPaint);
}
// The rule is only noted in the current graphics state; neither the path nor the clip changes at
// this point.
template <ASInt32 kRule>
void ClipRule(_t_PDEState* s) {
  s->current->pendingClipRule = kRule;
}
void BeginCompatibility(_t_PDEState* s) { ++s->compatibilityDepth; }
// An EX without its BX is ignored, so the depth cannot go below 0 and a later BX still counts from
// 0.
void EndCompatibility(_t_PDEState* s) {
  if (s->compatibilityDepth > 0) --s->compatibilityDepth;
}

// Glyph metrics of a Type 3 glyph procedure go into the attributes of the content being read.
void GlyphMetrics(_t_PDEState* s, ASUns32 flag, ASInt32 count) {
  ASFixed values[6] = {};
  // Operands come off the stack last first, so the index runs down: for "500 0 d0" the 0 goes to
  // values[1] and then the 500 to values[0].
  for (ASInt32 i = count - 1; i >= 0; --i) values[i] = PEContRdToFixed(s->operands.PopNumber());
  PDEContentAttrs attrs;
  // The attributes are read, changed and written back, so whatever this operator does not give is
  // kept. With count 2 only wx and wy are replaced and the four box fields keep their values.
  PDEContentGetAttrs(s->content, &attrs, sizeof attrs);
  attrs.flags |= flag;
  ASFixed* fields[6] = {&attrs.wx, &attrs.wy, &attrs.llx, &attrs.lly, &attrs.urx, &attrs.ury};
  for (ASInt32 i = 0; i < count; ++i) *fields[i] = values[i];
  PDEContentSetAttrs(s->content, &attrs);
  s->lastAction = kPELastElement;
}
void GlyphWidth(_t_PDEState* s) { GlyphMetrics(s, kPDESetCharWidth, 2); }
void GlyphBox(_t_PDEState* s) { GlyphMetrics(s, kPDESetCacheDevice, 6); }

// Every operator the reader knows, sorted by text (byte order). Handlers still null belong to
// families read later (XObjects, inline images, shadings): until then those
// operators read as unknown ones.
const PEContRdOperator kOperators[] = {
    {"\"", PEContRdOpSpacedNextLineShow},
    {"'", PEContRdOpNextLineShow},
    {"B", Paint<kPDEStroke | kPDEFill, false>},
    {"B*", Paint<kPDEStroke | kPDEEoFill, false>},
    {"BDC", PEContRdOpBeginMarkedDict},
    {"BI", PEContRdOpInlineImage},
    {"BMC", PEContRdOpBeginMarked},
    {"BT", PEContRdOpBeginText},
    {"BX", BeginCompatibility},
    {"CS", PEContRdOpStrokeSpace},
    {"DP", PEContRdOpPointDict},
    {"Do", PEContRdOpDo},
    {"EMC", PEContRdOpEndMarked},
    {"ET", PEContRdOpEndText},
    {"EX", EndCompatibility},
    {"F", Paint<kPDEFill, true>},
    {"G", PEContRdOpStrokeGray},
    {"J", PEContRdOpLineCap},
    {"K", PEContRdOpStrokeCMYK},
    {"M", PEContRdOpMiterLimit},
    {"MP", PEContRdOpPoint},
    {"PS", PEContRdMarkPainted},
    {"Q", PEContRdOpRestore},
    {"RG", PEContRdOpStrokeRGB},
    {"S", Paint<kPDEStroke, false>},
    {"SC", PEContRdOpStrokeColor},
    {"SCN", PEContRdOpStrokeColor},
    {"T*", PEContRdOpNextLine},
    {"TD", PEContRdOpMoveLineLeading},
    {"TJ", PEContRdOpShowArray},
    {"TL", PEContRdOpLeading},
    {"Tc", PEContRdOpCharSpacing},
    {"Td", PEContRdOpMoveLine},
    {"Tf", PEContRdOpFont},
    {"Tj", PEContRdOpShow},
    {"Tm", PEContRdOpTextMatrix},
    {"Tr", PEContRdOpRenderMode},
    {"Ts", PEContRdOpRise},
    {"Tw", PEContRdOpWordSpacing},
    {"Tz", PEContRdOpHorizontalScaling},
    {"W", ClipRule<kPDEFill>},
    {"W*", ClipRule<kPDEEoFill>},
    {"b", Paint<kPDEStroke | kPDEFill, true>},
    {"b*", Paint<kPDEStroke | kPDEEoFill, true>},
    {"c", Segment<kPDECurveTo, 6>},
    {"cm", PEContRdOpConcat},
    {"cs", PEContRdOpFillSpace},
    {"d", PEContRdOpDash},
    {"d0", GlyphWidth},
    {"d1", GlyphBox},
    {"f", Paint<kPDEFill, false>},
    {"f*", Paint<kPDEEoFill, false>},
    {"g", PEContRdOpFillGray},
    {"gs", PEContRdOpExtGState},
    {"h", Segment<kPDEClosePath, 0>},
    {"i", PEContRdOpFlatness},
    {"j", PEContRdOpLineJoin},
    {"k", PEContRdOpFillCMYK},
    {"l", Segment<kPDELineTo, 2>},
    {"m", Segment<kPDEMoveTo, 2>},
    {"n", Paint<0, false>},
    {"q", PEContRdOpSave},
    {"re", Segment<kPDERect, 4>},
    {"rg", PEContRdOpFillRGB},
    {"ri", PEContRdOpIntent},
    {"s", Paint<kPDEStroke, true>},
    {"sc", PEContRdOpFillColor},
    {"scn", PEContRdOpFillColor},
    {"sh", PEContRdOpShading},
    {"v", Segment<kPDECurveToV, 4>},
    {"w", PEContRdOpLineWidth},
    {"y", Segment<kPDECurveToY, 4>},
};
constexpr size_t kOperatorCount = sizeof kOperators / sizeof kOperators[0];
// Adding or removing a table row means changing this number too. The check covers the count but
// not the order, which the binary search depends on.
static_assert(kOperatorCount == 72, "the reader knows 72 operators");

// Binary search by strcmp, so the rows must stay in byte order: '*' comes before letters ("B*"
// before "BDC") and capitals before small letters ("Tz" before "W"). The search spans
// kOperatorCount entries whatever map is passed, so a map must hold that many. Null means the text
// is unknown.
const PEContRdOperator* FindOperator(const PEContRdOperator* map, const char* text) {
  const PEContRdOperator* end = map + kOperatorCount;
  const PEContRdOperator* at = std::lower_bound(
      map, end, text,
      [](const PEContRdOperator& entry, const char* key) { return std::strcmp(entry.text, key) < 0; });
  return at != end && std::strcmp(at->text, text) == 0 ? at : nullptr;
}

// Opens the next stream of the contents; false when none is left.
bool OpenNextStream(_t_PDEState* s) {
  // The finished stream is let go first, so when nothing is left the state holds no stream and
  // further calls keep answering false.
  s->stream = ASIOStm();
  CosObj next;
  // A negative count marks contents that are one stream and not an array; that stream is opened at
  // index 0 and the next call ends the contents.
  if (s->streamCount < 0) {
    if (s->streamIndex > 0) return false;
    next = PEContRdHeldValue(&s->contents);
  } else {
    if (s->streamIndex >= s->streamCount) return false;
    next = CosArrayGet(PEContRdHeldValue(&s->contents), s->streamIndex);
  }
  // The index moves on before the open, so while a stream is being read its place in the array is
  // streamIndex - 1. ReportStrayEnd counts on this.
  ++s->streamIndex;
  s->stream = CosStreamOpenIOStm(next, kCosOpenDecoded);
  return true;
}

// The end of one stream leads straight into the next, and an end token comes back only when all of
// them are used up. Operands, arrays and dictionaries may therefore begin in one stream and finish
// in a later one.
void NextToken(_t_PDEState* s, CosToken& token) {
  for (;;) {
    if (s->stream) {
      CosReadToken(s->stream, 1, token);
      if (token.kind != kCosTokenEnd) return;
    }
    if (s->streamCount == 0 || !OpenNextStream(s)) {
      token.kind = kCosTokenEnd;
      return;
    }
  }
}

// The lexer delivers names as text tokens too; the leading slash is what tells them from
// operators, brackets and words such as true.
bool IsKeyword(const CosToken& token) {
  return token.kind == kCosTokenText && token.Text()[0] != '/';
}
bool IsKeyword(const CosToken& token, const char* text) {
  return IsKeyword(token) && std::strcmp(token.Text(), text) == 0;
}

void TakeDefaultColorSpace(_t_PDEState* s, CosObj key, CosObj value) {
  if (CosObjGetType(key) != CosName) return;
  const ASAtom name = CosNameValue(key);
  _t_PDEContent* content = s->content;
  PDEObject* slot = nullptr;
  if (name == ASAtomFromString("DefaultRGB"))
    slot = &content->defaultRGB;
  else if (name == ASAtomFromString("DefaultCMYK"))
    slot = &content->defaultCMYK;
  // A written content names its default gray space DefaultGray: reading takes that name too.
  else if (name == ASAtomFromString("DefaultGray_K") || name == ASAtomFromString("DefaultGray"))
    slot = &content->defaultGray;
  if (!slot) return;
  // The new space is created before the slot is touched, so a raise here leaves the old default in
  // place. The slot owns its object, hence the release of the replaced one.
  PDEObject space = PDEColorSpaceCreateFromCosObj(value);
  PDEObject old = *slot;
  *slot = space;
  if (old) PDERelease(old);
}

void TakeDefaultColorSpaces(_t_PDEState* s) {
  const CosObj resources = PEContRdHeldValue(&s->resources);
  if (CosObjGetType(resources) != CosDict) return;
  const CosObj spaces = CosDictGetByString(resources, "ColorSpace");
  if (CosObjGetType(spaces) != CosDict) return;
  struct Walk {
    _t_PDEState* s;
  } walk{s};
  CosObjEnum(
      spaces,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        TakeDefaultColorSpace(static_cast<Walk*>(data)->s, key, value);
        return 1;
      },
      &walk);
}

}  // namespace

// ---- Operands ----

PEContRd::Operand PEContRdReadOperand(_t_PDEState* s, const CosToken& first, ASUns32 depth) {
  // Reads one whole operand starting at a token already taken, calling itself for the members of
  // arrays and dictionaries. Scalars keep their token and become Cos objects later in
  // PEContRdOperandToCosObj, while composites are built as Cos objects at once.
  PEContRd::Operand operand;
  switch (first.kind) {
    case kCosTokenInteger:
    case kCosTokenString:
    case kCosTokenInteger64:
    case kCosTokenReal:
      // Token kinds double as operand kinds here, so the kCosToken values of numbers and strings
      // must stay equal to the kPEOp values that PEContRdOperandToCosObj switches on.
      operand.kind = first.kind;
      operand.token = first;
      return operand;
    case kCosTokenText:
      break;
    case kCosTokenEnd:
      ASRaise(kPEContRdEndInComposite);
    default:
      ASRaise(kPEContRdUnexpectedToken);
  }
  const char* text = first.Text();
  if (text[0] == '/') {
    operand.kind = kPEOpName;
    operand.token = first;
    return operand;
  }
  if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
    operand.kind = kPEOpBoolean;
    operand.token = first;
    return operand;
  }
  if (std::strcmp(text, "null") == 0) return operand;
  const bool array = std::strcmp(text, "[") == 0;
  if (!array && std::strcmp(text, "<<") != 0) ASRaise(kPEContRdExpectedKeyword);
  // Nesting is bounded as the object parser bounds it, so deep brackets cannot use up the stack.
  if (depth >= kCosMaxParseDepth) ASRaise(kPEContRdTooDeep);
  operand.kind = array ? kPEOpArray : kPEOpDict;
  operand.object = array ? CosNewArray(s->operandDoc, 0, 4) : CosNewDict(s->operandDoc, 0);
  CosToken token;
  CosToken key;
  for (ASInt32 index = 0;; ++index) {
    NextToken(s, array ? token : key);
    if (array) {
      // The closing bracket must be tested before the recursive call, which would raise
      // kPEContRdExpectedKeyword on it. An end of contents inside an array is raised by that call;
      // for a missing key the dictionary branch checks it itself.
      if (IsKeyword(token, "]")) return operand;
      PEContRd::Operand member = PEContRdReadOperand(s, token, depth + 1);
      CosArrayPut(operand.object, index, PEContRdOperandToCosObj(s, member));
      continue;
    }
    if (IsKeyword(key, ">>")) return operand;
    if (key.kind == kCosTokenEnd) ASRaise(kPEContRdEndInComposite);
    if (key.kind != kCosTokenText || key.Text()[0] != '/') ASRaise(kPEContRdKeyNotName);
    NextToken(s, token);
    PEContRd::Operand value = PEContRdReadOperand(s, token, depth + 1);
    const CosObj member = PEContRdOperandToCosObj(s, value);
    CosDictPutByString(operand.object, key.Text() + 1, member);
  }
}

// Scalars make a new object on each call, but an array or dictionary is handed over: the operand
// is reset to null, so the same object cannot be given out or destroyed through it again.
CosObj PEContRdOperandToCosObj(_t_PDEState* s, PEContRd::Operand& operand) {
  CosDoc doc = s->operandDoc;
  switch (operand.kind) {
    case kPEOpNull:
      return CosNewNull();
    case kPEOpInteger:
      return CosNewInteger(doc, 0, operand.token.value.i32);
    case kPEOpBoolean:
      return CosNewBoolean(doc, 0, std::strcmp(operand.token.Text(), "true") == 0 ? 1 : 0);
    case kPEOpName:
      return CosNewNameFromString(doc, 0, operand.token.Text() + 1);
    case kPEOpString:
      // The length is passed along because a PDF string may contain zero bytes, at which a plain C
      // string would stop.
      return CosNewString(doc, 0, operand.token.Text(),
                          static_cast<ASInt32>(operand.token.TextLength()));
    case kPEOpDict:
    case kPEOpArray: {
      const CosObj object = operand.object;
      operand.object = CosNewNull();
      operand.kind = kPEOpNull;
      return object;
    }
    case kPEOpInteger64:
      return CosNewInteger64(doc, 0, operand.token.value.i64);
    case kPEOpReal:
      return CosNewFloat(doc, 0, ASDoubleToFloatChecked(operand.token.value.real));
    default:
      ASRaise(kPEContRdUnexpectedToken);
  }
}

// ---- Dispatch ----

void PEContRdExecOperator(_t_PDEState* s, const char* keyword) {
  // An unknown operator is treated by mode. Given "5 foo" outside BX and EX, the 5 stays on the
  // stack and the check at the end raises. Inside such a section PEContRdAddUnknownOp moves the 5
  // into the new element, or, when marked content is skipped, the stack is just cleared. Without
  // operands, foo raises in none of these cases.
  const PEContRdOperator* entry = FindOperator(s->operatorMap, keyword);
  if (entry && entry->handler) {
    entry->handler(s);
  } else if (!s->skipMarkedContent) {
    PEContRdAddUnknownOp(s, keyword);
    s->lastAction = kPELastElement;
  } else if (s->compatibilityDepth > 0) {
    s->operands.Clear();
  }
  // Every handler consumes exactly its operands; what is left ends the parse.
  if (!s->operands.Empty()) ASRaise(kPEContRdTooManyArgs);
}

// Operands collect on the state's stack until a keyword arrives and runs its handler. Since stack
// and streams live in the state and not in this function, reading can stop after a token and go on
// in the next call.
ASBool PEContRdReadTokens(_t_PDEState* s) {
  CosToken token;
  for (;;) {
    NextToken(s, token);
    if (token.kind == kCosTokenEnd) return 1;
    if (IsKeyword(token)) {
      const char* text = token.Text();
      if (std::strcmp(text, "[") == 0 || std::strcmp(text, "<<") == 0)
        s->operands.Push(PEContRdReadOperand(s, token, 0));
      else
        PEContRdExecOperator(s, text);
    } else {
      PEContRd::Operand operand;
      operand.kind = token.kind;
      operand.token = token;
      s->operands.Push(std::move(operand));
    }
    // Checked after every token, operands included. The caller has to empty the content between
    // calls, or each call gets no further than one token.
    if (s->incremental && PDEContentGetNumElems(s->content) > 0) return 0;
  }
}

// ---- Shared primitives ----

PEContRdLevel* PEContRdInnermostLevel(_t_PDEState* s) {
  // Also catches handlers that run when no content is open; the returned level stays owned by the
  // stack.
  if (s->levels.empty()) ASRaise(kPEContRdStackUnderflow);
  return s->levels.back();
}

// Moves the collected text element into the content. The slot is emptied before the add, so a
// raise releases the text once here and PEContRdDestroy does not release it again.
void PEContRdFlushText(_t_PDEState* s) {
  PDEObject text = s->pendingText;
  if (!text) return;
  s->pendingText = nullptr;
  try {
    PDEContentAddElem(s->content, 0x7FFFFFFE, text);
  } catch (...) {
    PDERelease(text);
    throw;
  }
  PDERelease(text);
  if (s->lastAction == kPELastText) s->lastAction = kPELastElement;
}

// Pending text was shown before this element, so it has to enter the content first to keep the
// painting order. The caller keeps its own reference to the element and still has to release it.
void PEContRdAddElem(_t_PDEState* s, PDEObject element) {
  PEContRdFlushText(s);
  PDEContentAddElem(s->content, 0x7FFFFFFE, element);
}

// Only the innermost level is marked; the mark travels outward when EndSequenceFull closes a
// painted sequence and calls this for the enclosing level. In incremental mode painting is also
// what sends the waiting markers into the content.
void PEContRdMarkPainted(_t_PDEState* s) {
  PEContRdInnermostLevel(s)->painted = 1;
  if (s->incremental) PEContRdFlushPending(s);
}

void PEContRdPushLevel(_t_PDEState* s, PDEContent content, PDEObject container) {
  auto* level = new PEContRdLevel();
  level->inTextAtPush = s->inText;
  // The outermost level is pushed before any graphics state exists, so it has no clip. For the
  // others the clip's length is kept to show later whether the sequence added to it: with 2
  // members at the push and 3 at the end, the member at index 2 came from inside.
  if (s->current) {
    level->clipLengthAtPush = PDEClipGetNumElems(s->current->clip);
    level->clipAtPush = s->current->clip;
    s->current->clipShared = 1;
  }
  // References are taken only once the level is on the stack, so a failed push_back needs no more
  // than deleting the bare record.
  try {
    s->levels.push_back(level);
  } catch (...) {
    delete level;
    throw;
  }
  PDEAddRef(content);
  level->content = content;
  if (container) PDEAddRef(container);
  level->container = container;
  if (level->clipAtPush) PDEAddRef(level->clipAtPush);
  s->content = content;
}

// The level leaves the stack before anything is released. Should a release raise, the stack is
// still one shorter, which lets the loop in PEContRdDestroy come to an end.
void PEContRdPopLevel(_t_PDEState* s) {
  if (s->levels.empty()) ASRaise(kASErrBadParm);
  PEContRdLevel* level = s->levels.back();
  s->levels.pop_back();
  s->content = s->levels.empty() ? nullptr : s->levels.back()->content;
  PDEObject content = reinterpret_cast<PDEObject>(level->content);
  level->content = nullptr;
  PEContRdReleaseSlot(content);
  PEContRdReleaseSlot(level->container);
  PEContRdReleaseSlot(level->clipAtPush);
  delete level;
}

// Outside a compatibility section the operands are left on the stack, and PEContRdExecOperator
// raises over them after the element has been added.
void PEContRdAddUnknownOp(_t_PDEState* s, const char* keyword) {
  CosObj operands = CosNewNull();
  // Inside a compatibility section an operator of a later version keeps what it was given.
  if (s->compatibilityDepth > 0 && !s->operands.Empty()) {
    const ASInt32 count = s->operands.Size();
    operands = CosNewArray(s->operandDoc, 0, count);
    AS_vector<PEContRd::Operand> taken;
    // Popping reverses the order and the next loop turns it back: for "1 2 3 foo" taken holds 3,
    // 2, 1, and i = 0 reads taken[2], the 1.
    for (ASInt32 i = 0; i < count; ++i) taken.push_back(s->operands.PopOperand());
    for (ASInt32 i = 0; i < count; ++i)
      CosArrayPut(operands, i, PEContRdOperandToCosObj(s, taken[count - 1 - i]));
  }
  PDEObject element = PDEUnknownOpCreate(ASAtomFromString(keyword), operands);
  try {
    PEContRdAddElem(s, element);
    PEContRdNoteNonPainting(s);
  } catch (...) {
    PDERelease(element);
    throw;
  }
  PDERelease(element);
}

// A missing resource dictionary or category gives a null object and not a raise, so callers have
// to test the result.
CosObj PEContRdGetResource(_t_PDEState* s, const char* category, const char* name) {
  const CosObj resources = PEContRdHeldValue(&s->resources);
  if (CosObjGetType(resources) != CosDict) return CosNewNull();
  const CosObj dict = CosDictGetByString(resources, category);
  if (CosObjGetType(dict) != CosDict) return CosNewNull();
  return CosDictGetByString(dict, name);
}

void PEContRdHold(PEContRdHeld* held, CosObj value) {
  *held = PEContRdHeld();
  held->value = value;
  // Direct scalars and indirect objects are kept as they are. A direct dictionary or array is
  // remembered by its place as well, the key under which an indirect dictionary holds it, so that
  // PEContRdHeldValue can fetch it again.
  if (CosObjIsDirectScalar(value) || CosObjIsIndirect(value)) return;
  const CosType kind = CosObjGetType(value);
  if (kind != CosDict && kind != CosArray) return;
  const CosObj holder = CosObjGetContainer(value);
  if (!CosObjIsIndirect(holder) || CosObjGetType(holder) != CosDict) return;
  struct Find {
    CosObj value;
    ASAtom key = ASAtomNull;
  } find{value};
  CosObjEnum(
      holder,
      [](CosObj key, CosObj entry, void* data) -> ASBool {
        auto* f = static_cast<Find*>(data);
        // The entry is recognised by identity, value and generation together, and not by equal
        // contents. Returning 0 stops the walk at the match.
        if (entry.value != f->value.value || entry.generation != f->value.generation ||
            entry.indirect)
          return 1;
        f->key = CosNameValue(key);
        return 0;
      },
      &find);
  if (find.key == ASAtomNull) return;
  held->holder = holder;
  held->key = find.key;
}

// When the kept handle reads as null, the value is fetched anew from its holder and replaces the
// handle. Code that needs the contents or resources should come through here instead of using a
// copy kept from earlier.
CosObj PEContRdHeldValue(PEContRdHeld* held) {
  if (held->key != ASAtomNull && CosObjGetType(held->value) == CosNull)
    held->value = CosDictGet(held->holder, held->key);
  return held->value;
}

// ---- Entry, run and end ----

_t_PDEState* PDEContentParseStream(PDEContent content, CosObj contents, CosObj resources,
                                   ASUns32 flags, ASUns16 incremental) {
  // Checked before the state is allocated, so a raise at this point leaves nothing to clean up.
  PDECheckContent(content);
  auto* s = new _t_PDEState();
  try {
    s->operatorMap = kOperators;
    s->lastAction = kPELastElement;
    PEContRdHold(&s->contents, contents);
    PEContRdHold(&s->resources, resources);
    s->skipMarkedContent = (flags & kPEContRdSkipMarkedContent) ? 1 : 0;
    s->incremental = incremental ? 1 : 0;
    PEContRdPrepareType3Resources(resources);
    // Operands built while reading need a document to live in; contents that belong to none use
    // the scratch document.
    s->operandDoc = PDECosObjGetDocOrNull(contents);
    if (!s->operandDoc) s->operandDoc = PDEGetScratchCosDoc();
    // This bottom level has no container, which is how PEContRdOpEndMarked recognises an EMC that
    // closes nothing. It is pushed while current is still null, so it records no clip either.
    PEContRdPushLevel(s, content, nullptr);
    auto* base = new FullStateRec();
    try {
      s->states.push_back(base);
    } catch (...) {
      delete base;
      throw;
    }
    s->current = base;
    // The clip the record was created with moves to initialClip, which now owns it, and the base
    // state starts with an empty clip of its own.
    s->initialClip = base->clip;
    base->clip = PDEClipCreate();
    s->pathLength = 0;
    TakeDefaultColorSpaces(s);
    const CosType kind = CosObjGetType(contents);
    s->streamIndex = 0;
    // The count also encodes the form of the contents: -1 for a single stream, the length for an
    // array, 0 for anything else. An empty array gives 0 too, and PEContRdRun then finishes at
    // once.
    s->streamCount = kind == CosStream ? -1 : kind == CosArray ? CosArrayLength(contents) : 0;
    if (s->streamCount != 0) OpenNextStream(s);
  } catch (...) {
    PEContRdDestroy(s);
    throw;
  }
  return s;
}

ASBool PEContRdRun(_t_PDEState* s) {
  if (!s || s->streamCount == 0) return 1;
  try {
    // False leaves the state alive with its place in the contents, ready for the next call once
    // the caller has taken the elements.
    if (!PEContRdReadTokens(s)) return 0;
    PEContRdCloseOpenSequences(s);
    PEContRdFlushText(s);
    // Markers that no painting followed are still waiting here and would be dropped by
    // PEContRdDestroy. The final call can therefore answer true and leave elements in the content,
    // which the caller must still take.
    if (s->incremental) PEContRdFlushPending(s);
  } catch (...) {
    PEContRdDestroy(s);
    throw;
  }
  return 1;
}

// Also runs on a state that PDEContentParseStream had only half built, so each part may still be
// empty. Steps that may raise are caught one by one, so that the rest is freed all the same.
void PEContRdDestroy(_t_PDEState* s) {
  if (!s) return;
  s->stream = ASIOStm();
  PEContRdReleaseSlot(s->pendingText);
  for (FullStateRec* rec : s->states) delete rec;
  s->states.clear();
  s->current = nullptr;
  PEContRdReleaseSlot(s->initialClip);
  PEContRdReleaseSlot(s->btClip);
  while (!s->levels.empty()) ASCatchToCode([&] { PEContRdPopLevel(s); });
  for (PEContRdPending* record : s->pending) {
    PEContRdReleaseSlot(record->element);
    PEContRdReleaseSlot(record->clip);
    delete record;
  }
  s->pending.clear();
  ASCatchToCode([&] { s->operands.Clear(); });
  ASFree(s->pathBuffer);
  s->pathBuffer = nullptr;
  delete s;
}
