// Graphics state records: defaults, assignment with shared handles, colour comparison and the
// save stack.
#include "imaging/resources/ie_gstate.h"

#include <algorithm>
#include <cstring>

#include "frame/colour/colour_state.h"
#include "imaging/resources/ie_colorspace.h"

namespace {

// Keeps the values that drawing operators change, and saves and restores them through a linked
// stack. A record starts at its defaults with fill and stroke sharing one gray space; copying it
// shares the resource handles but re-aims the pointer to the colour last sent to the port. After a
// colour is changed, NoteColorChange must run so that this pointer and the colours-equal flag
// match the record again. The stack holds shared pointers, not copies, so a caller that wants a
// separate level has to push a separate record.
constexpr ASRealMatrix kIdentity = {1, 0, 0, 1, 0, 0};
// Finite bounds that stand for no limit. The constructor gives pathBounds the same numbers with
// the corners swapped, low above high, so that it encloses nothing.
constexpr ASRealRect kInfinite = {-1e30f, -1e30f, 1e30f, 1e30f};

}  // namespace

CosObj IEThreadColorSpaceName(const char* name) {
  return CosNewName(nullptr, false, ASAtomFromString(name));
}

ASInt32 IEDefaultRenderingIntent() { return CoreGetProfileOptionValue(); }

IEColorRec::IEColorRec() : components{}, overprint(0), alpha(1.0f) {}

// Spaces and patterns are compared by pointer, so two spaces with the same content but separate
// resources count as different.
bool IEColorRecEqual(const IEColorRec& a, const IEColorRec& b) {
  if (a.colorSpace.get() != b.colorSpace.get()) return false;
  // A Pattern space is told apart by its pattern handle, compared below, so its components are
  // skipped. They are skipped too when neither record has a space.
  if (const ColorSpace* space = ColorSpace::Of(a.colorSpace);
      space && space->GetFamily() != ASAtomFromString("Pattern")) {
    // The clamp keeps the loop inside the 32-entry array whatever the space reports. Entries past
    // n may be left over from an earlier space and must not affect the result.
    const ASInt32 n = std::clamp(space->NumComponents(), 0, kIEMaxColorComponents);
    for (ASInt32 i = 0; i < n; ++i)
      if (a.components[i] != b.components[i]) return false;
  }
  return a.pattern.get() == b.pattern.get() && a.overprint == b.overprint && a.alpha == b.alpha;
}

// The resource handles not named here, such as halftone, softMask and transfer, start empty.
// colorsEqual can start at 1 because the body makes the stroke colour a copy of the fill colour.
IEGStateRec::IEGStateRec()
    : alphaIsShape(0),
      charSpacing(0),
      clipBounds(kInfinite),
      deviceClipBounds(kInfinite),
      visibleBounds{0, 0, 0, 0},
      colorIgnored(0),
      renderingIntent(IEDefaultRenderingIntent()),
      colorStale(0),
      currentPoint{0, 0},
      currentPointDefined(0),
      dashPhase(0),
      dashCount(0),
      dashArray{},
      flatness(1.0f),
      font(-1),
      fontSize(0),
      horizontalScaling(1.0f),
      halftonePhase{0, 0},
      noCulling(0),
      inPatternCell(0),
      textObjectDepth(0),
      textClipPending(0),
      inGlyphProc(0),
      negatedLeading(0),
      lineCap(0),
      lineJoin(0),
      textMatrix(kIdentity),
      lineWidth(1.0f),
      miterLimit(10.0f),
      textLineOrigin{0, 0},
      overprintMode(0),
      pathBounds{1e30f, 1e30f, -1e30f, -1e30f},
      lastSegment(kIESegNone),
      textRenderMode(0),
      smoothness(-1.0f),
      softMaskMatrix(kIdentity),
      strokeAdjust(0),
      subpathStart{0, 0},
      textSpaceMatrix(kIdentity),
      textMatrixChanged(1),
      textKnockout(1),
      lineOriginOverrides(0),
      ctm(kIdentity),
      textRise(0),
      wordSpacing(0),
      colorsEqual(1),
      colorInPort(nullptr),
      colorInherited(0) {
  std::fill(std::begin(blendModes), std::end(blendModes), ASAtomNull);
  fillColor.colorSpace = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceGray"));
  // Copying the record shares the same space handle, which is what IEColorRecEqual needs to find
  // the two equal.
  strokeColor = fillColor;
}

// Both fields are set first because the assignment reads colorStale in order to keep it, and it
// would otherwise be uninitialised. A copy therefore starts with colorStale at 0, whatever the
// source holds.
IEGStateRec::IEGStateRec(const IEGStateRec& other) : LarkStdBase() {
  colorStale = 0;
  colorInPort = nullptr;
  *this = other;
}

// Fields are copied by hand in the order of their declaration. A field added to the class must be
// added here too, or saved and restored states will silently lose it.
IEGStateRec& IEGStateRec::operator=(const IEGStateRec& other) {
  if (this == &other) return *this;
  const ASUns8 stale = colorStale;
  alphaIsShape = other.alphaIsShape;
  blackGeneration = other.blackGeneration;
  std::copy(std::begin(other.blendModes), std::end(other.blendModes), blendModes);
  charSpacing = other.charSpacing;
  clipBounds = other.clipBounds;
  deviceClipBounds = other.deviceClipBounds;
  visibleBounds = other.visibleBounds;
  colorIgnored = other.colorIgnored;
  renderingIntent = other.renderingIntent;
  colorStale = stale;
  currentPoint = other.currentPoint;
  currentPointDefined = other.currentPointDefined;
  dashPhase = other.dashPhase;
  dashCount = other.dashCount;
  // Copies all the slots, including those beyond dashCount.
  std::copy(std::begin(other.dashArray), std::end(other.dashArray), dashArray);
  fillColor = other.fillColor;
  flatness = other.flatness;
  font = other.font;
  fontSize = other.fontSize;
  horizontalScaling = other.horizontalScaling;
  halftone = other.halftone;
  halftonePhase[0] = other.halftonePhase[0];
  halftonePhase[1] = other.halftonePhase[1];
  noCulling = other.noCulling;
  inPatternCell = other.inPatternCell;
  textObjectDepth = other.textObjectDepth;
  textClipPending = other.textClipPending;
  inGlyphProc = other.inGlyphProc;
  negatedLeading = other.negatedLeading;
  lineCap = other.lineCap;
  lineJoin = other.lineJoin;
  textMatrix = other.textMatrix;
  lineWidth = other.lineWidth;
  miterLimit = other.miterLimit;
  textLineOrigin = other.textLineOrigin;
  overprintMode = other.overprintMode;
  pathBounds = other.pathBounds;
  lastSegment = other.lastSegment;
  textRenderMode = other.textRenderMode;
  smoothness = other.smoothness;
  softMask = other.softMask;
  softMaskMatrix = other.softMaskMatrix;
  strokeAdjust = other.strokeAdjust;
  strokeColor = other.strokeColor;
  subpathStart = other.subpathStart;
  textSpaceMatrix = other.textSpaceMatrix;
  textMatrixChanged = other.textMatrixChanged;
  textKnockout = other.textKnockout;
  for (int i = 0; i < 4; ++i) transfer[i] = other.transfer[i];
  lineOriginOverrides = other.lineOriginOverrides;
  underColorRemoval = other.underColorRemoval;
  ctm = other.ctm;
  textRise = other.textRise;
  wordSpacing = other.wordSpacing;
  colorsEqual = other.colorsEqual;
  colorInherited = other.colorInherited;
  // The pointer must designate this record's own colour, never the source's.
  if (other.colorInPort == &other.strokeColor)
    colorInPort = &strokeColor;
  else if (other.colorInPort == &other.fillColor)
    colorInPort = &fillColor;
  else
    colorInPort = nullptr;
  return *this;
}

// Lets go of these handles explicitly, roughly in reverse order of declaration, before the
// members' own destructors run. The pattern handles of the two colours are left to those
// destructors.
IEGStateRec::~IEGStateRec() {
  underColorRemoval = Resource<Function>();
  for (Resource<Function>& function : transfer) function = Resource<Function>();
  strokeColor.colorSpace = Resource<ColorSpace>();
  softMask = Resource<SoftMask>();
  halftone = Resource<Halftone>();
  fillColor.colorSpace = Resource<ColorSpace>();
  blackGeneration = Resource<Function>();
}

// Clearing colorInPort marks the record's colour as no longer the one in the port, and clearing
// colorInherited ends the use of a colour set from outside. A null record updates the flags alone.
// With both colours at gray 0, changing fill to 0.5 answers false; changing stroke to 0.5 as well
// answers true.
bool IEGStateRec::NoteColorChange(const IEColorRec* record) {
  if (record && colorInPort == record) colorInPort = nullptr;
  colorInherited = 0;
  colorsEqual = IEColorRecEqual(fillColor, strokeColor) ? 1 : 0;
  return colorsEqual != 0;
}

// Gray has one component, so setting the first is enough. Pattern, alpha, colorInPort and
// colorsEqual stay as they were; NoteColorChange is what brings the last two up to date.
void IEGStateRec::ResetColorsToGray() {
  const Resource<ColorSpace> gray(IEThreadColorSpaceName("DeviceGray"));
  for (IEColorRec* record : {&fillColor, &strokeColor}) {
    record->colorSpace = gray;
    record->components[0] = 0;
    record->overprint = 0;
  }
}

// A new stack therefore starts with a count of 1, not 0.
IEGStackRec::IEGStackRec(const SmartPointer<IEGStateRec>& state) { Push(state); }

// Pops everything left, not just the top, so that an owner that forgot a level leaks nothing.
IEGStackRec::~IEGStackRec() {
  while (count_ > 0) Pop();
}

// The node is complete before top_ changes, so an allocation that throws leaves the stack as it
// was.
void IEGStackRec::Push(const SmartPointer<IEGStateRec>& state) {
  top_ = new Node(state, top_);
  ++count_;
}

// The node is unlinked and the count lowered before the delete, so the stack is already consistent
// if releasing the state runs further code.
void IEGStackRec::Pop() {
  if (count_ <= 0 || !top_) ASRaise(kIEErrInvalidRestore);
  Node* node = top_;
  top_ = node->below;
  --count_;
  delete node;
}

// An empty stack gives an empty pointer here, where Pop raises. The returned pointer holds its own
// share, so the record outlives a later Pop.
SmartPointer<IEGStateRec> IEGStackRec::Top() const {
  return top_ ? top_->state : SmartPointer<IEGStateRec>();
}
