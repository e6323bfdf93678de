// The content machine's graphics state (one record per q/Q level), its two colour records and the
// save stack of shared state pointers.
#pragma once

#include "imaging/content/ip_smart_pointer.h"
#include "imaging/ie_resource.h"
#include "support/core/as_fixed.h"

constexpr ASErrorCode kIEErrInvalidRestore = 0x2007000B;  // "Invalid restore."
constexpr ASInt32 kIEMaxColorComponents = 32;
constexpr ASInt32 kIEBlendModeCount = 10;
constexpr ASInt32 kIEDashMax = 11;

// Codes of the last path segment.
enum IELastSegment : ASInt32 {
  kIESegMoveTo = 0,
  kIESegLineTo = 1,
  kIESegCurve = 2,
  kIESegClose = 3,
  kIESegRect = 4,
  kIESegNone = 5
};

// One of the two current colours of a state.
class IEColorRec {
 public:
  IEColorRec();
  IEColorRec(const IEColorRec& other) = default;
  IEColorRec& operator=(const IEColorRec& other) = default;

  Resource<ColorSpace> colorSpace;
  float components[kIEMaxColorComponents];
  Resource<MadePattern> pattern;
  ASUns8 overprint;
  float alpha;
};

// Same space (by identity), the same first N components unless the family is Pattern, the same
// pattern, overprint and alpha.
bool IEColorRecEqual(const IEColorRec& a, const IEColorRec& b);

class IEGStateRec : public LarkStdBase {
 public:
  // Every field at its default; both colour spaces are the thread's DeviceGray.
  IEGStateRec();
  IEGStateRec(const IEGStateRec& other);
  // Shares the handles; keeps this record's colour-stale flag and points the colour in port at
  // this record's own colour record.
  IEGStateRec& operator=(const IEGStateRec& other);
  ~IEGStateRec() override;

  // After a colour or colour space of record changed: forgets the port's colour when it was this
  // record's and answers the new colours-equal flag.
  bool NoteColorChange(const IEColorRec* record);
  void ResetColorsToGray();

  ASUns8 alphaIsShape;
  Resource<Function> blackGeneration;
  ASAtom blendModes[kIEBlendModeCount];
  float charSpacing;
  ASRealRect clipBounds;
  ASRealRect deviceClipBounds;
  ASRealRect visibleBounds;
  ASUns8 colorIgnored;
  ASInt32 renderingIntent;
  ASUns8 colorStale;
  ASRealPoint currentPoint;
  ASUns8 currentPointDefined;
  float dashPhase;
  ASInt32 dashCount;
  float dashArray[kIEDashMax];
  IEColorRec fillColor;
  float flatness;
  ASInt32 font;
  float fontSize;
  float horizontalScaling;
  Resource<Halftone> halftone;
  ASInt32 halftonePhase[2];
  ASUns8 noCulling;
  ASUns8 inPatternCell;
  ASInt16 textObjectDepth;
  ASUns8 textClipPending;
  ASUns8 inGlyphProc;
  float negatedLeading;
  ASInt32 lineCap;
  ASInt32 lineJoin;
  ASRealMatrix textMatrix;
  float lineWidth;
  float miterLimit;
  ASRealPoint textLineOrigin;
  ASInt32 overprintMode;
  ASRealRect pathBounds;
  ASInt32 lastSegment;
  ASInt16 textRenderMode;
  float smoothness;
  Resource<SoftMask> softMask;
  ASRealMatrix softMaskMatrix;
  ASUns8 strokeAdjust;
  IEColorRec strokeColor;
  ASRealPoint subpathStart;
  ASRealMatrix textSpaceMatrix;
  ASUns8 textMatrixChanged;
  ASUns8 textKnockout;
  Resource<Function> transfer[4];
  ASUns8 lineOriginOverrides;
  Resource<Function> underColorRemoval;
  ASRealMatrix ctm;
  float textRise;
  float wordSpacing;
  ASUns8 colorsEqual;
  IEColorRec* colorInPort;
  // The port already holds the colour the content is to start with (a d0 glyph's procedure runs
  // with the text's colour current): neither colour is sent until the content sets one.
  ASUns8 colorInherited;
};

// The save stack: a count and a linked list of shared state pointers, newest on top.
class IEGStackRec : public LarkStdBase {
 public:
  explicit IEGStackRec(const SmartPointer<IEGStateRec>& state);
  IEGStackRec(const IEGStackRec&) = delete;
  IEGStackRec& operator=(const IEGStackRec&) = delete;
  // Pops whatever is left.
  ~IEGStackRec() override;

  void Push(const SmartPointer<IEGStateRec>& state);
  // Raises kIEErrInvalidRestore on an empty stack.
  void Pop();
  SmartPointer<IEGStateRec> Top() const;
  ASInt32 Count() const { return count_; }

 private:
  struct Node : public ASAllocNoVD {
    explicit Node(const SmartPointer<IEGStateRec>& s, Node* b) : state(s), below(b) {}
    SmartPointer<IEGStateRec> state;
    Node* below;
  };
  Node* top_ = nullptr;
  ASInt32 count_ = 0;
};

// The thread's name object of a device or working colour-space name (a direct name, so every
// thread's object keys the same cache entry).
CosObj IEThreadColorSpaceName(const char* name);
// The thread's default rendering intent.
ASInt32 IEDefaultRenderingIntent();
