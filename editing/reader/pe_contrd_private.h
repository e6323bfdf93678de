// The content reader's state, operand stack, graphics-state records and levels, and the
// primitives its operator handlers share. Only the reader's sources and tests include this.
#pragma once

#include <string>

#include "cos/cos_lexer.h"
#include "cos/cos_parser.h"
#include "editing/pde_contents.h"
#include "editing/pde_private.h"
#include "editing/pe_utils.h"
#include "editing/reader/pe_contrd.h"
#include "editing/text/pde_text_run.h"

struct ASList;

// Error codes of the reader and its handlers.
constexpr ASErrorCode kPEContRdTooManyArgs = 0x20070022;
constexpr ASErrorCode kPEContRdTooFewArgs = 0x20070021;
constexpr ASErrorCode kPEContRdBadDash = 0x20070012;
constexpr ASErrorCode kPEContRdBadColorSpace = 0x20070037;
constexpr ASErrorCode kPEContRdStackUnderflow = 0x40100004;
constexpr ASErrorCode kPEContRdTooFewPathOperands = 0x4010000F;
constexpr ASErrorCode kPEContRdExpectedNumber = 0x20010010;
constexpr ASErrorCode kPEContRdExpectedName = 0x20010012;
constexpr ASErrorCode kPEContRdExpectedString = 0x20010013;
constexpr ASErrorCode kPEContRdExpectedArray = 0x2001000F;
constexpr ASErrorCode kPEContRdUnexpectedToken = 0x20020012;
constexpr ASErrorCode kPEContRdTooDeep = 0x20020017;
constexpr ASErrorCode kPEContRdEndInComposite = 0x20020018;
constexpr ASErrorCode kPEContRdKeyNotName = 0x20020023;
constexpr ASErrorCode kPEContRdExpectedKeyword = 0x2002002A;

// Operand kinds: those of Cos objects and lexer tokens.
enum : ASInt32 {
  kPEOpNull = 0,
  kPEOpInteger = 1,
  kPEOpBoolean = 3,
  kPEOpName = 4,
  kPEOpString = 5,
  kPEOpDict = 6,
  kPEOpArray = 7,
  kPEOpInteger64 = 9,
  kPEOpReal = 10,
};

namespace PEContRd {

struct Operand {
  ASInt32 kind = kPEOpNull;
  CosToken token;               // a name with its "/", a string's bytes, a number's value
  CosObj object = CosNewNull(); // kinds 6 and 7: a direct object the operand owns
};

}  // namespace PEContRd

// Operands, last pushed on top. Composite operands left on the stack are destroyed with it.
class OpStack {
 public:
  OpStack() = default;
  OpStack(const OpStack&) = delete;
  OpStack& operator=(const OpStack&) = delete;
  ~OpStack() { Clear(); }

  void Push(PEContRd::Operand&& operand) { items_.push_back(std::move(operand)); }
  bool Empty() const { return items_.empty(); }
  ASInt32 Size() const { return static_cast<ASInt32>(items_.size()); }
  // Raises 0x40100004 when empty.
  const PEContRd::Operand& Top() const;
  PEContRd::Operand PopOperand();
  double PopNumber();
  ASInt32 PopInteger();
  // Without the leading "/".
  std::string PopName();
  std::string PopString();
  // The caller owns the direct array.
  CosObj PopArray();
  void Clear();

 private:
  AS_vector<PEContRd::Operand> items_;
};

// Rounded half away from zero to 16.16, saturating outside -32768.0 to 32768.0.
ASFixed PEContRdToFixed(double value);

// One saved graphics state. It holds a reference on every object it names.
class FullStateRec : public ASAlloc {
 public:
  // The defaults: identity, DeviceGray colours, a new empty clip.
  FullStateRec();
  FullStateRec(const FullStateRec& other) = delete;
  FullStateRec& operator=(const FullStateRec& other) = delete;
  ~FullStateRec() override;
  // What "q" pushes: the same clip, no pending clip text, the clip not owned.
  void CopyFrom(const FullStateRec& other);

  PEMatrix ctm{1, 0, 0, 1, 0, 0};
  PDEGraphicState gstate;
  PDEClip clip = nullptr;
  ASUns16 clipShared = 0;
  PDEObject pendingClipText = nullptr;
  ASInt32 pendingClipRule = 0;
  ASUns16 clipOwned = 0;
  PEMatrix textMatrix{1, 0, 0, 1, 0, 0};
  PEPoint lineOrigin{0, 0};
  PEPoint linePosition{0, 0};
  double textDisplacement = 0;
  PDETextState textState{0, 0, 0, 0, fixedOne, 100 * fixedOne, 0};
  double negatedLeading = 0;
  std::string fontName;
  PDEObject font = nullptr;
  ASFixed savedLineWidth = fixedOne;
};

// A clip position of a non-painting element.
struct PEContRdClipPos {
  ASInt32 clipIndex;
  ASInt32 elementIndex;  // -1 when the element is not inside a clip member
};

// One open marked-content sequence; the base level is the content being filled.
struct PEContRdLevel : public ASAlloc {
  PDEContent content = nullptr;  // one reference
  AS_vector<PEContRdClipPos> clipPositions;
  PDEObject container = nullptr;  // one reference, null for the base level
  ASUns16 painted = 0;
  ASInt32 clipLengthAtPush = 0;
  PDEClip clipAtPush = nullptr;  // one reference, or null
  ASUns16 inTextAtPush = 0;
};

// A marker or point of the incremental mode waiting for the next painting.
struct PEContRdPending : public ASAlloc {
  PEContRdPending(PDEObject e, ASUns16 changed, ASInt32 index, PDEClip c)
      : element(e), clipChanged(changed), clipIndex(index), clip(c) {}
  PDEObject element;  // one reference
  ASUns16 clipChanged;
  ASInt32 clipIndex;
  PDEClip clip;       // one reference
};

enum : ASInt32 { kPELastElement = 0, kPELastClip = 1, kPELastText = 3 };

// A value the reader uses for the whole parse (the contents, the resources). A direct one lives
// only as long as its holder stays in memory: a purge returns an untouched holder to the file and
// frees its direct records. The entry of its indirect holder then gives the value again.
struct PEContRdHeld {
  CosObj value = CosNewNull();
  CosObj holder = CosNewNull();  // indirect dictionary, or null when the value needs no refresh
  ASAtom key = ASAtomNull;
};
// Holds the value, finding its indirect holder's entry when it is a direct composite.
void PEContRdHold(PEContRdHeld* held, CosObj value);
// The value, taken again from its holder when its handle has gone stale.
CosObj PEContRdHeldValue(PEContRdHeld* held);

struct _t_PDEState;
using PEContRdHandler = void (*)(_t_PDEState* state);

struct _t_PDEState : public ASAlloc {
  _t_PDEState() = default;
  _t_PDEState(const _t_PDEState&) = delete;
  _t_PDEState& operator=(const _t_PDEState&) = delete;
  ~_t_PDEState() override = default;

  PDEContent content = nullptr;  // of the innermost level
  ASUns16 skipMarkedContent = 0;
  ASIOStm stream;
  ASInt32 streamIndex = 0;
  ASInt32 streamCount = 0;
  PEContRdHeld contents;
  PEContRdHeld resources;
  AS_vector<PEContRdLevel*> levels;
  OpStack operands;
  AS_vector<FullStateRec*> states;
  FullStateRec* current = nullptr;
  ASUns32 pathLength = 0;
  ASUns32 pathCapacity = 0;
  ASUns8* pathBuffer = nullptr;
  ASUns16 trailingMove = 0;
  PDEObject pendingText = nullptr;
  ASInt32 lastAction = 0;
  // Text-object snapshot taken at BT.
  ASInt32 btClipLength = 0;
  ASInt32 btElementCount = 0;
  ASInt32 btLevelListLength = 0;
  ASUns16 btQSeen = 0;
  ASUns16 btSequenceEndedInside = 0;
  ASInt32 btLevelDepth = 0;
  PDEClip btClip = nullptr;
  ASUns16 inText = 0;
  PDEClip initialClip = nullptr;
  AS_vector<PEContRdPending*> pending;
  ASUns16 incremental = 0;
  // The shared table of operators, sorted by text.
  const struct PEContRdOperator* operatorMap = nullptr;
  // Open compatibility sections (BX ... EX); inside one, unknown operators keep their operands.
  ASInt32 compatibilityDepth = 0;
  // The document direct operand objects are made in.
  CosDoc operandDoc = nullptr;
  // Outside warning handlers heard of a stray EMC of this parse (they hear of the first only).
  ASUns16 strayEndReported = 0;
};

struct PEContRdOperator {
  const char* text;
  PEContRdHandler handler;  // null: read as an unknown operator
};

// Releases what the slot holds, dropping any error, and clears it.
inline void PEContRdReleaseSlot(PDEObject& slot) {
  PDEObject held = slot;
  slot = nullptr;
  if (held) ASCatchToCode([&] { PDERelease(held); });
}

// ---- Loop ----
// Reads tokens until the end of data (true) or, in incremental mode, an element (false); leaves
// the state as it is on a raise.
ASBool PEContRdReadTokens(_t_PDEState* state);
// Reads one composite operand after its opening "[" or "<<" (the token given).
PEContRd::Operand PEContRdReadOperand(_t_PDEState* state, const CosToken& first, ASUns32 depth);
// A direct object of the operand, which gives up what it owned.
CosObj PEContRdOperandToCosObj(_t_PDEState* state, PEContRd::Operand& operand);
void PEContRdExecOperator(_t_PDEState* state, const char* keyword);

// ---- Shared primitives ----
void PEContRdAddElem(_t_PDEState* state, PDEObject element);
void PEContRdFlushText(_t_PDEState* state);
void PEContRdMarkPainted(_t_PDEState* state);
// Borrowed: the innermost level (0x40100004 when none).
PEContRdLevel* PEContRdInnermostLevel(_t_PDEState* state);
void PEContRdPushLevel(_t_PDEState* state, PDEContent content, PDEObject container);
void PEContRdPopLevel(_t_PDEState* state);
void PEContRdAddUnknownOp(_t_PDEState* state, const char* keyword);
// A resource of the category, the null object when the resources, the category or the entry is
// missing.
CosObj PEContRdGetResource(_t_PDEState* state, const char* category, const char* name);

// ---- Graphics state and colour ----
PDEObject PEContRdLookupColorSpace(const char* name, _t_PDEState* state);
void PEContRdMergeExtGState(CosObj held, CosObj copy);
// Pops six numbers a b c d e f (f first).
PEMatrix PEContRdPopMatrix(_t_PDEState* state);
void PEContRdOpSave(_t_PDEState* state);
void PEContRdOpRestore(_t_PDEState* state);
void PEContRdOpConcat(_t_PDEState* state);
void PEContRdOpLineWidth(_t_PDEState* state);
void PEContRdOpLineCap(_t_PDEState* state);
void PEContRdOpLineJoin(_t_PDEState* state);
void PEContRdOpMiterLimit(_t_PDEState* state);
void PEContRdOpFlatness(_t_PDEState* state);
void PEContRdOpIntent(_t_PDEState* state);
void PEContRdOpDash(_t_PDEState* state);
void PEContRdOpExtGState(_t_PDEState* state);
void PEContRdOpFillSpace(_t_PDEState* state);
void PEContRdOpStrokeSpace(_t_PDEState* state);
void PEContRdOpFillColor(_t_PDEState* state);
void PEContRdOpStrokeColor(_t_PDEState* state);
void PEContRdOpFillGray(_t_PDEState* state);
void PEContRdOpStrokeGray(_t_PDEState* state);
void PEContRdOpFillRGB(_t_PDEState* state);
void PEContRdOpStrokeRGB(_t_PDEState* state);
void PEContRdOpFillCMYK(_t_PDEState* state);
void PEContRdOpStrokeCMYK(_t_PDEState* state);

// ---- Text objects and text state ----
void PEContRdOpBeginText(_t_PDEState* state);
void PEContRdOpEndText(_t_PDEState* state);
void PEContRdOpCharSpacing(_t_PDEState* state);
void PEContRdOpWordSpacing(_t_PDEState* state);
void PEContRdOpRenderMode(_t_PDEState* state);
void PEContRdOpHorizontalScaling(_t_PDEState* state);
void PEContRdOpRise(_t_PDEState* state);
void PEContRdOpLeading(_t_PDEState* state);
void PEContRdOpMoveLine(_t_PDEState* state);
void PEContRdOpMoveLineLeading(_t_PDEState* state);
void PEContRdOpNextLine(_t_PDEState* state);
void PEContRdOpTextMatrix(_t_PDEState* state);
void PEContRdOpFont(_t_PDEState* state);
void PEContRdOpShow(_t_PDEState* state);
void PEContRdOpShowArray(_t_PDEState* state);
void PEContRdOpNextLineShow(_t_PDEState* state);
void PEContRdOpSpacedNextLineShow(_t_PDEState* state);
// Adds one run of the string at the current position, the displacement d before it.
void PEContRdShowText(_t_PDEState* state, double d, const std::string& bytes);

// ---- Marked content, incremental mode and glyph metrics ----
void PEContRdOpBeginMarked(_t_PDEState* state);
void PEContRdOpBeginMarkedDict(_t_PDEState* state);
void PEContRdOpPoint(_t_PDEState* state);
void PEContRdOpPointDict(_t_PDEState* state);
void PEContRdOpEndMarked(_t_PDEState* state);
// Full mode: sequences still open at the end of the data close as EMC closes them.
void PEContRdCloseOpenSequences(_t_PDEState* state);
void PEContRdAddPending(_t_PDEState* state, PDEObject element, ASInt32 clipIndex);
// Delivers every pending record into the current content.
void PEContRdFlushPending(_t_PDEState* state);

// Gives Type 3 fonts of the resources without resources of their own one shared dictionary of
// the indirect resources their glyph procedures name. Errors reading a procedure end its scan.
void PEContRdPrepareType3Resources(CosObj resources);
// Reads an inline image's dictionary, data and "EI" from the stream without keeping them; false
// when its size cannot be known or "EI" does not follow.
ASBool PEContRdSkipInlineImage(CosDoc doc, const ASIOStm& stream);

// ---- XObjects and inline images ----
void PEContRdOpDo(_t_PDEState* state);
void PEContRdOpInlineImage(_t_PDEState* state);
void PEContRdOpShading(_t_PDEState* state);

// ---- Paths and clipping ----
void PEContRdAddPathSegment(_t_PDEState* state, ASInt32 opcode, ASInt32 operandCount);
void PEContRdPaintPath(_t_PDEState* state, ASUns32 paintOp);
void PEContRdOwnClip(_t_PDEState* state);
void PEContRdAttachClip(_t_PDEState* state, PDEObject element);
void PEContRdCommitClipText(_t_PDEState* state);
void PEContRdNoteNonPainting(_t_PDEState* state);
// The bytes the path buffer shrinks back to after a painting that grew it.
constexpr ASUns32 kPEContRdPathKeep = 1024;
