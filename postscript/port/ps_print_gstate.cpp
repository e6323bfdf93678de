// The print graphics state, its stack and the scoped push.
#include "postscript/port/ps_print_gstate.h"

#include "frame/colour/colour_state.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"
#include "support/core/as_errors.h"

// Keeps the graphics state believed to be in force on the printer, and a linked stack of such
// states. Entries are smart pointers, so the current state and the top entry can be one object,
// and a write through either shows in both. GStackPusher breaks that sharing for a scope: it
// pushes a copy, makes it current, and goes back to the entry below at the end.
PrintGStateRec::PrintGStateRec() : writtenIntent(CoreGetProfileOptionValue()) {
  paint.componentCount = 1;
  paint.flags[0] = 1;
  // The current paint starts as DeviceGray black.
  paint.colorSpace.InitWithTable(GrafonNewBaseColorSpace(0, false, false, false, false, false), true,
                                 GetGrafonColorSpaceProcs());
}

// Members are copied by hand, so a new field must be added here or to the array copies below;
// otherwise a pushed state silently starts with that field's default.
PrintGStateRec::PrintGStateRec(const PrintGStateRec& other)
    : LarkStdBase(),
      firstPaint(other.firstPaint),
      pageLevel(other.pageLevel),
      blackGeneration(other.blackGeneration),
      spaceBlackGeneration(other.spaceBlackGeneration),
      blackGenerationPending(other.blackGenerationPending),
      type3Word(other.type3Word),
      paint(other.paint),
      colorLocked(other.colorLocked),
      hasCurrentPoint(other.hasCurrentPoint),
      dashPhase(other.dashPhase),
      dashCount(other.dashCount),
      flatness(other.flatness),
      textWord(other.textWord),
      halftone(other.halftone),
      procedureRewrite(other.procedureRewrite),
      glyphRewrite(other.glyphRewrite),
      lineCap(other.lineCap),
      lineJoin(other.lineJoin),
      lineWidth(other.lineWidth),
      miterLimit(other.miterLimit),
      textShort(other.textShort),
      overprint(other.overprint),
      overprintGiven(other.overprintGiven),
      overprintMode(other.overprintMode),
      segmentCount(other.segmentCount),
      lastSegment(other.lastSegment),
      requestedIntent(other.requestedIntent),
      writtenIntent(other.writtenIntent),
      smoothness(other.smoothness),
      strokeAdjust(other.strokeAdjust),
      type3Font(other.type3Font),
      underColorRemoval(other.underColorRemoval),
      spaceUnderColorRemoval(other.spaceUnderColorRemoval),
      underColorRemovalPending(other.underColorRemovalPending) {
  // Arrays arrive by reference, so sizeof still sees their full length: ctm gives 6 rounds.
  // Assigning element by element also lets the transfer containers use their own assignment.
  auto copy = [](const auto& from, auto& to) {
    for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i) to[i] = from[i];
  };
  copy(other.rect, rect);
  copy(other.ctm, ctm);
  copy(other.currentPoint, currentPoint);
  copy(other.dash, dash);
  copy(other.pathBox, pathBox);
  copy(other.subpathStart, subpathStart);
  copy(other.textMatrix, textMatrix);
  copy(other.transfer, transfer);
  copy(other.plates, plates);
  copy(other.clipBox, clipBox);
}

PrintGStateRec::~PrintGStateRec() = default;

// The stack starts at depth 1, sharing the given state rather than copying it.
GStackRec::GStackRec(const PrintGStatePtr& state) { Push(state); }

GStackRec::~GStackRec() {
  while (top_) {
    // The link must be read before its node is deleted.
    Node* next = top_->next;
    delete top_;
    top_ = next;
  }
}

void GStackRec::Push(const PrintGStatePtr& state) {
  auto* node = new Node;
  node->state = state;
  node->next = top_;
  top_ = node;
  ++depth_;
}

void GStackRec::Pop() {
  // The raise comes before any change, so a failed pop leaves the stack and its depth as they
  // were.
  if (!top_) ASRaise(kPSErrInvalidRestore);
  Node* node = top_;
  top_ = node->next;
  delete node;
  --depth_;
}

PrintGStatePtr GStackRec::Top() const { return top_ ? top_->state : PrintGStatePtr(); }

GStackPusher::GStackPusher(SmartPointer<GStackRec>& stack, PrintGStatePtr& current)
    : stack_(stack), current_(current) {
  // The copy is taken while current_ still names the outer state, which must not be null. Changes
  // made inside the scope then land in the copy alone.
  PrintGStatePtr copy(new PrintGStateRec(*current_.get()));
  stack_->Push(copy);
  current_ = copy;
}

GStackPusher::~GStackPusher() {
  // An error leaving a destructor during unwinding would end the program, so a failed pop is
  // caught here and its code dropped.
  ASCatchToCode([&] { stack_->Pop(); });
  // From depth 2 the scope runs at 3 and returns to 2, where the top is the outer state again. On
  // an empty stack the current pointer is kept, since Top would give an empty one.
  if (stack_->Depth() > 0) current_ = stack_->Top();
}
