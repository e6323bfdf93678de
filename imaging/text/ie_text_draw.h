// Drawing of text runs: the request a text-showing operator or the text clip hands over, the
// layout of a run into its laid-out record, the font-engine text objects made of glyph runs and
// the binder that carries a shown chunk's source text to the port.
#pragma once

#include <cstdint>

#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/text/ie_text_clip.h"
#include "imaging/text/ie_text_records.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct IPMachine;
class CGrafonPortRef;

// Request modes.
enum : ASInt32 { kIETextShowDraw = 0, kIETextShowClip = 1 };

// One run to draw, or the pending text clip to apply. Built on the stack by its user.
struct IETextShowRequest {
  ASInt32 mode = kIETextShowDraw;
  ASRealMatrix matrix{1, 0, 0, 1, 0, 0};  // text rendering matrix at the run's start, no CTM
  PDFont font = nullptr;
  float advance = 0;           // the record's advance word
  ASInt16 isArray = 0;         // 1 for a TJ run
  ASInt32 recordOffset = -1;   // in the record area; -1 for a string of a piecewise TJ
  ASUns8* record = nullptr;    // the compiled text run record
  ASUns8* elements = nullptr;  // first element of the run's array, or none
  ASInt32 elementCount = 0;
  ASInt32 firstCode = -1;  // chunk bounds: -1, -1 is the whole run
  ASInt32 lastCode = -1;
  // The captured colours; colors.error is the request's error word (set by the text clip).
  IETextShowColors colors;
};

// Layout flags of IETextLayoutRun.
enum : ASInt32 {
  kIELayoutArray = 0x1,
  kIELayoutType3Positions = 0x2,  // absolute positions for Type 3 glyph procedures
  kIELayoutPositions = 0x4,
  kIELayoutType3Port = 0x8,  // Type 3 text for a print port: codes are kept as they are
};

// Fills args for the run: codes (joined for arrays, remapped unless flags 0x2 or 0x8), advances
// or positions, the origin offset of CIDFontType2 descendants, and one chunk over the whole run.
// matrix may be moved (vertical writing, origin offsets).
void IETextLayoutRun(IPMachine* machine, ASInt32 flags, ASUns8* record, const ASArray* strings,
                     ASUns8* elements, ASInt32 elementCount, ASInt32 firstCode, ASInt32 lastCode,
                     PDFont font, ASRealMatrix* matrix, float charSpacing, float wordSpacing,
                     float fontSize, float horizontalScaling, const SmartPointer<IETextArgs>& args);

// The warning closure every text object of a glyph run receives: {callback, mask, collector}.
struct IETextWarningClosure {
  void* callback = nullptr;
  ASInt32 mask = 0;
  void* collector = nullptr;
};

// A font-engine text object of the glyph run's fields (kind 0 for glyph runs, 2 for Type 3 text
// on a print port); empty when the engine refuses, its error then pending.
CTesselContainerRef IENewKVText(const IEGlyphRun& run, const IETextWarningClosure* warnings,
                                ASInt32 kind);
// An empty font-engine text list; empty when the engine refuses, its error then pending.
CTesselContainerRef IENewKVTextList();

// The binder that carries a shown chunk's codes, advances and font to the port: attached to the
// text object under "LARKTXT" and deleted by the engine when the object goes.
class TextBinder : public LarkStdBase {
 public:
  TextBinder(const CTesselContainerRef& target, const SmartPointer<IETextInstance>& instance);
  ~TextBinder() override;
  TextBinder(const TextBinder&) = delete;
  TextBinder& operator=(const TextBinder&) = delete;
  SmartPointer<IETextInstance> instance;
  bool attached = false;  // false: the object refused it and the maker still owns it
  // The glyph run the object was made of, for ports that write the run themselves: its matrix
  // (glyph space downward), its glyph records (the buffer the object shares) and writing mode.
  bool hasRun = false;
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  CTesselSharedBuffer glyphs;
  int32_t glyphCount = 0;
  int32_t vertical = 0;
};
// Attaches a new binder of the instance to the text object; the object owns it from then on.
// With a run, the binder also keeps the run's matrix, glyphs and writing mode.
void IEAttachTextBinder(const CTesselContainerRef& text,
                        const SmartPointer<IETextInstance>& instance,
                        const IEGlyphRun* run = nullptr);
// Binders alive now (tests audit them at zero).
ASInt32 IETextBinderLiveCount();
// The binder attached to a text object, or none.
TextBinder* IETextBinderOf(const CTesselContainerRef& text);

// The port's type (-1 without a port), and whether a shown text object on a port of that type
// carries a text binder: the print ports (1, 6), ports that carry text (3), a machine drawing for
// print (its port may be a display list or flattener replayed into the print port), or when
// external handlers want the font warnings of shown text.
ASInt32 IEPortType(const CGrafonPortRef& port);
// The kind glyph runs are built for: the print port's (1) for a page recorded for it, whatever the
// recording port's own kind, else the port's.
ASInt32 IEGlyphPortType(const CGrafonPortRef& port);
// The display-list port this thread records a page into for the print port (the flattener's),
// or null: text shown into it is built as for the print port, Type 3 text kept as text.
void IESetPrintRecordingPort(TesselContainer port);
// While it lives, text shown into the port (a display list recorded for the print port, which
// replays it: a pattern cell, an annotation's appearance) is built as for the print port; its
// Type 3 text is still drawn as glyph procedures, since the list can be replayed where the print
// port has defined no fonts.
class IEPrintListScope {
 public:
  explicit IEPrintListScope(TesselContainer port);
  ~IEPrintListScope();
  IEPrintListScope(const IEPrintListScope&) = delete;
  IEPrintListScope& operator=(const IEPrintListScope&) = delete;

 private:
  TesselContainer previous_;
};
bool IETextBinderWanted(ASInt32 portType, bool printing = false);
