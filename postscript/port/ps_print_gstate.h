// The print graphics state: what the print port has written and so knows to be in force on the
// printer, kept on a stack that follows the q/Q nesting of the page, with a scoped push for
// content written inside PostScript procedures.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "imaging/content/ip_smart_pointer.h"
#include "support/core/as_memory.h"
#include "support/core/as_types.h"

// The Type 3 font whose glyph procedure is being written (the document's record of it).
struct Type3Font;

constexpr ASErrorCode kPSErrInvalidRestore = 0x2007000B;  // "Invalid restore."
constexpr int32_t kPSMaxDash = 11;
constexpr int32_t kPSMaxPlates = 32;
constexpr int32_t kPSMaxComponents = 32;

// The paint of an operation: server, matrix, space and its components.
struct PSPaintRec {
  CTesselContainerRef server;
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  CTesselContainerRef colorSpace;
  int32_t componentCount = 0;
  float components[kPSMaxComponents] = {};
  uint8_t flags[2] = {};
  uint8_t nzopmsc = 0;  // last written with nzopmsc
};

// Last kinds of path operator.
enum : int32_t { kPSPathMove = 0, kPSPathLine = 1, kPSPathCurve = 2, kPSPathNew = 5 };

class PrintGStateRec : public LarkStdBase {
 public:
  PrintGStateRec();
  PrintGStateRec(const PrintGStateRec& other);
  PrintGStateRec& operator=(const PrintGStateRec&) = delete;
  ~PrintGStateRec() override;

  PSPaintRec firstPaint;
  uint8_t pageLevel = 1;
  CTesselContainerRef blackGeneration;
  CTesselContainerRef spaceBlackGeneration;
  uint8_t blackGenerationPending = 0;
  int32_t type3Word = 0;
  float rect[4] = {-1e30f, -1e30f, 1e30f, 1e30f};
  PSPaintRec paint;
  uint8_t colorLocked = 0;
  float ctm[6] = {1, 0, 0, 1, 0, 0};
  float currentPoint[2] = {0, 0};
  uint8_t hasCurrentPoint = 0;
  float dashPhase = 0;
  // Above kPSMaxDash: the dash written is not kept, so any next dash is written.
  int32_t dashCount = 0;
  float dash[kPSMaxDash] = {};
  float flatness = 1.0f;
  int32_t textWord = -1;
  CTesselContainerRef halftone;
  uint8_t procedureRewrite = 0;  // inside a pattern cell or form procedure
  uint8_t glyphRewrite = 0;      // inside a Type 3 glyph procedure
  int32_t lineCap = 0;
  int32_t lineJoin = 0;
  float lineWidth = 1.0f;
  float miterLimit = 10.0f;
  int16_t textShort = 0;
  int32_t overprint = 0;
  uint8_t overprintGiven = 0;
  int32_t overprintMode = 0;
  float pathBox[4] = {1e30f, 1e30f, -1e30f, -1e30f};
  float subpathStart[2] = {0, 0};
  int32_t segmentCount = 0;
  int32_t lastSegment = kPSPathNew;
  int32_t requestedIntent = 0;
  int32_t writtenIntent;
  float smoothness = -1.0f;
  uint8_t strokeAdjust = 0;
  float textMatrix[6] = {1, 0, 0, 1, 0, 0};
  CTesselContainerRef transfer[4];
  const Type3Font* type3Font = nullptr;  // borrowed; set only inside a glyph procedure
  CTesselContainerRef underColorRemoval;
  CTesselContainerRef spaceUnderColorRemoval;
  uint8_t underColorRemovalPending = 0;
  int32_t plates[kPSMaxPlates] = {};
  // The clip's user-space extent, narrowed by the clip operators.
  float clipBox[4] = {-1e30f, -1e30f, 1e30f, 1e30f};

  // Either rewrite byte set: the state on the printer is unknown.
  bool Unknown() const { return procedureRewrite || glyphRewrite; }
};

using PrintGStatePtr = SmartPointer<PrintGStateRec>;

class GStackRec : public LarkStdBase {
 public:
  explicit GStackRec(const PrintGStatePtr& state);
  GStackRec(const GStackRec&) = delete;
  GStackRec& operator=(const GStackRec&) = delete;
  ~GStackRec() override;

  void Push(const PrintGStatePtr& state);
  // Raises 0x2007000B when the stack is empty.
  void Pop();
  // The top state; an empty pointer when the stack is empty.
  PrintGStatePtr Top() const;
  int32_t Depth() const { return depth_; }
  // Calls f with every state on the stack, top first.
  template <class F>
  void ForEach(F&& f) const {
    for (Node* n = top_; n; n = n->next)
      if (n->state) f(*n->state.get());
  }

 private:
  struct Node : public LarkStdBase {
    PrintGStatePtr state;
    Node* next = nullptr;
  };
  Node* top_ = nullptr;
  int32_t depth_ = 0;
};

// Pushes a copy of the current state and makes it current; pops it again when destroyed.
class GStackPusher : public LarkStdBase {
 public:
  GStackPusher(SmartPointer<GStackRec>& stack, PrintGStatePtr& current);
  GStackPusher(const GStackPusher&) = delete;
  GStackPusher& operator=(const GStackPusher&) = delete;
  ~GStackPusher() override;

 private:
  SmartPointer<GStackRec>& stack_;
  PrintGStatePtr& current_;
};
