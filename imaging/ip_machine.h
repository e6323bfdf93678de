// The content machine and its execution contexts: one machine per content run, one context per
// running stream (the content itself, then one per form painted), chained newest first.
#pragma once

#include <map>
#include <memory>

#include "cos/cos.h"
#include "cos/cos_string_atoms.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_smart_pointer.h"
#include "imaging/ie_resource.h"
#include "support/core/as_containers.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

class IPParser;
class DrawingContext;
class IEGStateRec;
class IEGStackRec;
class IEColorRec;
struct PDSpotList;
struct IPSeparationPlate;
struct _t_PDOCContext;
struct IPMachine;
struct PDFontRec;
class IETextShowColors;
struct IETextShowRequest;
struct IEGlyphRun;
class IETextArgs;
class CGrafonPortRef;
class CTesselSharedBuffer;
class BeginEndGroupInfo;
struct IPXObjectRecord;
class Image;
class InlineImage;
class ImageDataProducer;

constexpr ASInt32 kIPSavePoolSlots = 20;

// Execution flags of a run.
enum : ASUns32 {
  kIPExecCollectBounds = 0x01,
  kIPExecDraw = 0x04,
  kIPExecCollectXObjectBounds = 0x08,
  kIPExecSecondClient = 0x10,
  kIPExecClientCallback = 0x20,
  kIPExecNoXObjects = 0x40,
};

// Run states and background-erase states of a machine.
enum : ASInt32 { kIPRunNotBegun = 0, kIPRunBegun = 1, kIPRunConsumed = 2, kIPRunDone = 3 };
enum : ASUns16 { kIPEraseNone = 0, kIPErasePending = 1, kIPEraseCovered = 2, kIPEraseDone = 3 };

// Font resource names of one resources dictionary and their indexes in the document's font list.
class PageFontInfo : public ASAlloc {
 public:
  PageFontInfo() = default;
  ~PageFontInfo() override = default;
  // -1 when the name has no index.
  ASInt64 FindFontIndex(const CTesselStringAtom& name) const;
  void Store(const CTesselStringAtom& name, ASUns32 index);
  size_t Count() const { return map_.size(); }

 private:
  struct Entry {
    CTesselStringAtom name;  // keeps the atom, and so its handle, alive while it is a key
    ASUns32 index;
  };
  std::map<TesselAtom, Entry> map_;
};

// Where one stream of compiled content runs. The glyph-limit words and the borrowed parser
// pointer come first: the support layer reads them directly.
struct IPExecContext : public LarkStdBase {
  // Zeroed, as the machine allocates it.
  IPExecContext();
  // A context that only carries the glyph limit (the support layer's view).
  IPExecContext(ASUns16 limitOn, ASInt32 shown, ASInt32 limit);
  // Copies every field; the counted holders add a use.
  IPExecContext(const IPExecContext& other);
  IPExecContext& operator=(const IPExecContext&) = delete;
  ~IPExecContext() override;

  // The values a machine starts a context with.
  void Reset(const SmartPointer<IPParser>& parser);

  ASUns16 glyphLimitOn = 0;  // non-zero when a glyph limit is armed
  ASInt32 glyphsShown = 0;
  ASInt32 glyphLimit = 0;
  IPParser* parser = nullptr;  // borrowed from parserRef; its document keys the resources

  SmartPointer<IPParser> parserRef;
  SmartPointer<PageFontInfo> pageFonts;
  ASUns8 formHadOPI = 0;
  ASUns16 pollProgress = 0;
  const ASUns8* operandCursor = nullptr;
  const ASUns8* operatorStart = nullptr;
  IPCursor execCursor{};
  IPCursor textObjectStart{};
  ASUns32 flags = 0;
  IPCursorPair operatorCursor{};
  IPCursorPair textObjectRecord{};
  ASInt32 textObjectDepth = 0;
  ASInt32 ignoreMarkedContent = 0;
  CTesselContainerRef blendingSpace;
  ASUns8 blendingSpaceIsGroups = 0;
  CTesselContainerRef inheritedBlendingSpace;
  ASUns8 hasInheritedBlendingSpace = 0;
  Resource<ColorSpace> defaultCMYK;
  Resource<Form> currentForm;
  void* currentFormRecord = nullptr;
  ASRealMatrix baseMatrix{1, 0, 0, 1, 0, 0};
  ASRealRect paintedBounds{1e30f, 1e30f, -1e30f, -1e30f};
  CosObj resources = CosNewNull();
  CosObj resourceOwner = CosNewNull();
  ASUns16 replaying = 0;
  ASUns32 currentXObjectRecord = 0;
  Resource<ImageXObject> currentImage;
  ASArray* xobjectBounds = nullptr;
  ASInt32 xobjectMode = 0;
  ASUns32 xobjectCounter = 0;
  ASUns32 xobjectLimit = 0;
  ASUns16 xobjectLimitOn = 0;
  ASUns16 xobjectLimitReached = 0;
  ASUns16 xobjectLimitPainted = 0;
  // In a form's context, the depth of the state stack with the form's own state on it: the
  // form's content restores only the states it saved. Zero in other contexts.
  ASInt32 formStateBase = 0;
  IPChunk* chunks[4] = {};
  IPExecContext* previous = nullptr;
  // Image painting's in-progress word and the update rectangles of the run.
  ASUns16 imageInProgress = 0;
  ASArray* updateRects = nullptr;  // ASRealRect elements, or null
};

// Stores eight words, (slot, position) for operators, strings, records and spare in this order,
// as the execution cursor of the machine's current context: where the next run starts. Raises
// 0x40000003 when the machine has no context.
void IPExecContextSetRunBlock(IPMachine* machine, const ASInt32 words[8]);

// Receives non-fatal content errors; answers non-zero to go on.
using IPMachineErrorProc = ASInt16 (*)(void* clientData, ASErrorCode code, const char* text);
// Polled while content runs; non-zero asks to stop.
using IPMachineProgressProc = ASInt32 (*)(void* clientData);
// Told about marked content, q, Q, painted paths and Do; answering 0 stops the run.
using IPMachineClientProc = ASInt32 (*)(IPMachine* machine, ASInt32 op, void* clientData);

// What a run hands back to its caller.
struct IPRunInfo {
  ASUns16 cancelled;
  ASUns16 done;
  ASUns16 limitReached;
  ASUns16 limitPainted;
  ASUns16 imageWordDone;
};

// A saved compiled-content position: the operator cursor, then (slot, 0) of the string, record
// and spare chunks.
struct IPChunkCursorRec {
  IPCursorPair pair[4];
};

struct IPMachine : public LarkStdBase {
  // A machine that only views a context (the support layer's tests and resource keys): it owns
  // nothing and tears nothing down.
  IPMachine();
  IPMachine(IPExecContext* context, ASUns32 depth);
  // Builds a machine that plays the parser's content into the drawing context. The fallback
  // owner is where resources are looked for when the content owner has none.
  IPMachine(SmartPointer<IPParser> parser, const SmartPointer<DrawingContext>& drawing,
            CosObj contentOwner, CosObj fallbackOwner, SmartPointer<PageFontInfo> pageFonts,
            _t_PDOCContext* ocContext, ASInt32 keepOCContext, ASUns16 noColorSetup);
  IPMachine(const IPMachine&) = delete;
  IPMachine& operator=(const IPMachine&) = delete;
  ~IPMachine() override;

  // ---- Construction and tear-down ----
  void ResetState();
  // Frees what a run built and raises code when it is not 0.
  void Release(ASErrorCode code);
  void PopExecContext();
  // The font index of a font resource name; a missing font is reported and replaced.
  ASUns32 GetFontIndex(const CTesselStringAtom& name);
  // The resource of a category under a name in the current context's resources, or null.
  CosObj LookupResource(const char* category, CosObj name);
  // Calls proc for every entry of a category of the parser's content object's resources.
  void EnumResourceCategory(const char* category,
                            void (*proc)(IPMachine*, CosObj key, CosObj value));

  // ---- Run cycle ----
  void ComputeExecFlags();
  void SetExecFlag40() { current->flags |= kIPExecNoXObjects; }
  void SetXObjectLimit(ASInt32 limit);
  ASErrorCode RunSlice();
  void RunRemaining();
  ASInt32 PollProgress(ASBool force);
  void EraseBackgroundIfPending();
  void EraseBackground(const ASRealRect& deviceRect, ASBool grow);
  static ASRealRect DeviceRectToUser(const ASRealRect& rect, const ASRealMatrix& matrix,
                                     const CTesselContainerRef& port, ASBool grow);
  void SaveChunkCursor(IPChunkCursorRec* out) const;
  void RestoreChunkCursor(IPChunkCursorRec* record);
  ASUns16 NextWord();
  ASUns32 NextLong();
  float NextReal();
  ASBool IntersectsUpdateRects(const ASRealRect& rect) const;
  IPRunInfo* GetRunInfo(IPRunInfo* out) const;
  ASBool PrintMode() const { return printMode != 0; }
  // Plays compiled operators from the execution cursor until the content ends, a stop, a cancel
  // or (interruptible only) the deadline; the execution cursor holds where it stopped.
  void Run(ASUns32 mode, ASUns16 interruptible);
  // Runs from a cursor with the current state's clip and path bounds reset.
  void RunFrom(IPChunkCursorRec start, ASUns32 mode);
  // Closes the innermost inline form and returns to its caller's stream.
  void EndForm();
  // Drops an XObject whose painting spans several steps.
  void AbandonXObject();
  // Hands a content error to the error procedure, or raises it without one.
  void ReportError(ASErrorCode code, const char* text = nullptr);

  // ---- XObjects named by Do operands (imaging/resources/ie_ref_xobject_resolve.cpp) ----
  // Resolves the XObject of the Do operand's name-object record at operandOffset of the record
  // chunk: the (slot, offset) of its record in the spare chunk, offset -1 when nothing is drawn.
  // Content errors go to the error procedure; only a stop for data not yet arrived is raised.
  IPCursorPair ResolveXObject(ASUns32 operandOffset);
  // Whether the Do operand must be resolved (again) before it is drawn.
  ASBool XObjectNeedsResolving(ASUns32 operandOffset);
  // Whether the form was switched to draw its target page (imaging/resources/ie_ref_xobject.h).
  ASBool UseRefXObjectTarget(CosObj form);

  // Copies the entries a graphics-state parameter record holds into the current state and, when
  // drawing, sends the changed ones to the port (imaging/machine/ip_gstate_ops.cpp).
  void ApplyExtGState(const EGState& e);

  // ---- Type 3 fonts (imaging/machine/ip_type3.cpp) ----
  // The font's glyph parser, empty on failure (the error reported and the font invalidated).
  SmartPointer<IPParser> MakeType3Parser(PDFontRec* font);
  void InvalidateType3Font(PDFontRec* font, ASErrorCode code);

  // ---- Run slices ----
  IPRunInfo* Execute(IPRunInfo* info, const ASRealRect* updateRect, ASInt32 budget);
  ASErrorCode Step(const ASRealRect& drawRect);
  void BeginContent(const ASRealRect& drawRect);

  // ---- Later neighbours' steps, least forms until their parts land ----
  void SetupColor(CosObj owner);
  void PrebuildPatterns();
  CTesselContainerRef PortColorSpace();
  void StartPageGroup();
  void FinishContent();
  void OpenDocumentGroups();
  // Sets the colour engine up for the run (its option and engine) and saves what it changes.
  void BeginColorEngine();
  void EndColorEngine();
  void EndPendingImage();
  ASBool OCVisible() const;
  ASBool OCCountsForBounds() const;

  // ---- Fields ----
  SmartPointer<DrawingContext> drawing;
  IPExecContext* current = nullptr;
  ASInt32 depth = 0;  // contexts pushed above the first one
  ASInt32 timeBudget = 0;
  ASUns32 deadline = 0xFFFFFFFFu;
  SmartPointer<IEGStateRec> gstate;
  SmartPointer<IEGStackRec> gstack;
  ASArray* textRecords = nullptr;
  SmartPointer<IEGStateRec> savePool[kIPSavePoolSlots];
  ASInt32 savePoolFilled = 0;
  ASInt32 saveDepth = 0;
  ASUns16 preregisterFonts = 0;
  ASUns16 noWait = 0;
  ASUns16 eraseRequest = 0;
  ASUns16 monochrome = 0;
  ASUns16 xobjectSwitches[2] = {};
  ASUns8 printMode = 0;
  ASUns8 printRectFill = 0;
  ASUns8 transparencyCheck = 0;
  ASUns8 paintXObjects = 1;
  ASUns8 workingSpaceOption = 0;
  ASUns8 queryBlendingProfile = 0;
  ASUns8 paintBackground = 0;
  ASUns16 eraseState = kIPEraseNone;
  ASUns8 pageGroupOpen = 0;
  ASRealRect contentBounds{1e30f, 1e30f, -1e30f, -1e30f};
  ASUns16 boundsKnown = 0;
  ASRealRect clipLimit{-1e30f, -1e30f, 1e30f, 1e30f};
  ASInt32 runState = kIPRunNotBegun;
  ASUns16 groupFlags[3] = {};
  const ASUns8* actualText = nullptr;
  _t_PDOCContext* ocContext = nullptr;
  _t_PDOCContext* ocContextAtStart = nullptr;
  ASUns16 ownsOCContext = 0;
  ASInt32 ocStackDepth = 0;
  IPMachineClientProc clientProc = nullptr;
  void* clientData = nullptr;
  IPMachineClientProc secondClientProc = nullptr;
  IPMachineErrorProc errorProc = nullptr;
  void* errorData = nullptr;
  IPMachineProgressProc progressProc = nullptr;
  void* progressData = nullptr;
  ASUns16 cancelled = 0;
  ASUns16 stopped = 0;
  ASInt32 savedKptc = 0;
  ASUns16 ignoreDefaults = 0;
  // Run-cycle words: parse options, the per-slice flag, the parser-stopped mark, the image word
  // the run information reports, the colour engine selected for the run, the rectangle of the run.
  ASUns32 parseOptions = 0;
  ASUns16 sliceFlag = 0;
  ASUns16 parserStopped = 0;
  ASUns16 imageWord = 1;
  ASInt32 selectedEngine = -1;
  ASRealRect drawRect{0, 0, 0, 0};

  // ---- Text: greeking, pending text clips, show colours, measuring (imaging/text) ----
  // The device length of the font box's height through the matrix and the CTM.
  float GlyphDeviceSize(const ASRealMatrix& matrix, PDFontRec* font) const;
  ASUns16 ShouldGreekText(const ASRealMatrix& matrix, PDFontRec* font) const;
  // 1 when the run counts as drawn (a grey box on a raster port, or a lone space), 0 when the
  // caller must draw it. bounds: the run's device bounds.
  ASUns16 GreekTextRun(const ASRealMatrix& matrix, PDFontRec* font, const float* bounds,
                       float advance, const ASUns8* codes, ASUns16 count);
  // Queues a run shown in a clipping render mode and sets the state's text-clip-pending flag.
  void AddPendingTextClip(ASInt32 recordOffset, ASUns16 isArray, ASInt32 arrayOffset,
                          const ASRealMatrix& matrix);
  void CaptureTextColors(IETextShowColors* colors) const;
  // The parser of the outermost execution context.
  SmartPointer<IPParser> GetRootParser() const;
  // The font at the graphics state's font index; null when none is set.
  PDFontRec* CurrentFont() const;
  ASFixed StringAdvanceFixed(PDFontRec* font, const ASUns8* codes, ASUns16 count);
  // Measures an unmeasured run record once (start, advance, count word) and answers its device
  // bounds; a measured record answers the empty box. Either way the text position advances.
  ASRealRect MeasureTextRecord(ASInt32 recordOffset, ASUns16 isArray);
  // Moves the text position by the advance mapped through the matrix (no translation).
  void AdvanceTextPosition(const ASRealMatrix& matrix, const ASRealPoint& advance);
  // Compiles the glyph procedures of a Type 3 font that the codes use.
  void PrepareType3Glyphs(PDFontRec* font, const ASUns8* codes, ASInt32 count);
  // The font-engine font of a font (imaging/text/ie_glyph_run.cpp); -1 when it cannot be used.
  // With the embedded-font option and the document's file still arriving, only an embedded font
  // is taken as not embedded while the engine font is made.
  ASInt32 GetEngineFont(PDFontRec* font);
  ASUns8 embeddedFontOption = 0;
  // Shows codes of a Type 3 font, each glyph procedure at its entry of positions (one (h, v) per
  // code) under the text rendering matrix (imaging/text/ie_type3_text.cpp). Raises the first
  // error of a glyph procedure after the state is put back.
  void ShowType3Text(const ASUns8* codes, ASInt32 count, PDFontRec* font,
                     const ASRealMatrix& matrix, const float* positions);

  // ---- Text run drawing and text clipping (imaging/text/ie_text_draw.cpp,
  // ie_text_clip_flush.cpp) ----
  // Draws one run request (glyph runs shown through the port, Type 3 glyphs played, clipping runs
  // queued); raises what the drawing raised after clean-up. A raised 0 ends the drawing silently.
  void DrawTextRun(IETextShowRequest& request);
  // Shows the args' current chunk from its glyph run; outline 1 imitates a stroke by fills.
  void DrawGlyphRun(PDFontRec* font, IEGlyphRun* run, const SmartPointer<IETextArgs>& args,
                    ASInt16 outline);
  // glyphs: the buffer the text object was made of (the object shares it), which the imitation
  // moves in place between its fills.
  void StrokeTextObject(const CGrafonPortRef& port, const CTesselContainerRef& text,
                        ASInt16 outline, const CTesselSharedBuffer& glyphs);
  void ImitateTextStroke(const CGrafonPortRef& port, const CTesselContainerRef& text,
                         const CTesselSharedBuffer& glyphs);
  // Applies the pending text clip and empties the pending list; raises the clip's error, the
  // list and the pending flag then kept.
  void FlushTextClip();
  // Builds and applies the clip of the pending runs for a clip request; errors go to the
  // request's error word, never raised.
  void ApplyTextClip(IETextShowRequest& request);
  ASUns8 subFontOption = 0;     // one sub-font per glyph run on ports of type 5
  ASInt32 engineQueryWord = 0;  // passed to the engine-font query
  ASUns16 fontLimitFlag = 0;    // set by a font-engine limit failure, cleared by another failure

  // ---- Text state, text objects and text showing (imaging/machine/ip_text_state_ops.cpp,
  // ip_text_show_ops.cpp, ip_mark_bounds.cpp) ----
  // The text rendering matrix of the current line matrix and text state (no CTM), cached until a
  // BT, Tm, Tz or Tf; callers use its linear part.
  ASRealMatrix GetTextRenderingMatrix();
  // Measures an unmeasured run record into its device bounds (rounded out, widened for stroking
  // modes), adds them to the open text object's record and, with execution flag 0x8, to the
  // marking bounds. A measured record is left alone. Answers the record's bounds.
  ASRealRect ComputeTextBounds(ASInt32 recordOffset, ASUns16 isArray);
  // The unit square through the CTM, rounded out, kept as the inline image's device bounds and,
  // with execution flag 0x8, added to the marking bounds. Answers the bounds.
  ASRealRect ComputeInlineImageBounds(InlineImage* image);
  // Pushes a copy of the graphics state as q does, and pops as Q does, without q's and Q's
  // text-object check and client call.
  void PushGState();
  void PopGState();
  // Draws one run (a whole run record, or one string of a TJ with recordOffset -1) with the
  // captured colours of the state.
  void ShowTextRun(const ASRealMatrix& matrix, PDFontRec* font, ASInt16 isArray,
                   ASInt32 recordOffset, ASUns8* record, ASUns8* elements);
  // Walks a TJ run string by string from the matrix's translation: what 0x10 tells the text-run
  // listener about each string, 0x4 draws each as a run of its own (counting its bytes). Answers
  // the array's element count.
  ASInt32 ShowTextArrayPiecewise(const ASRealMatrix& matrix, PDFontRec* font, ASUns8* record,
                                 ASUns32 what);
  ASUns32 shownCodeCount = 0;  // string bytes met by the text-showing operators
  ASUns8 t3UsageMode = 0;      // the page is played only to note the Type 3 codes it uses
  ASUns32 t3UsageShows = 0;    // text shows met in that play, glyph procedures' included
  // The values of the client call being made for d0 and d1 (16.16 fixed), else null.
  const ASFixed* clientValues = nullptr;
  // The string the text-run listener (the second client procedure) is being told about.
  const struct IETextRunEvent* textRunEvent = nullptr;

  // Operator handlers, one per operator of the content operator table; each reads its operands
  // from the compiled stream. Operators that the parser folds away share ASNoOp.
  void ASNoOp();
  void BeginMarkedContentWithProperties();  // BDC
  void BeginMarkedContent();                // BMC
  void BeginText();                         // BT
  void CurveTo();                           // c
  void SetFillColorSpace();                 // cs
  void SetStrokeColorSpace();               // CS
  void ConcatCTM();                         // cm
  void SetDash();                           // d
  void SetCharWidth();                      // d0
  void SetCacheDevice();                    // d1
  void DoOp();                              // Do
  void MarkedContentPointWithProperties();  // DP
  void EndMarkedContent();                  // EMC
  void EndText();                           // ET
  void SetFillGrayLevel();                  // g
  void SetStrokeGrayLevel();                // G
  void SetExtGState();                      // gs
  void ClosePath();                         // h
  void SetFlatness();                       // i
  void DrawInlineImage();                   // ID
  void SetLineJoin();                       // j
  void SetLineCap();                        // J
  void SetFillCMYK();                       // k
  void SetStrokeCMYK();                     // K
  void LineTo();                            // l
  void MoveTo();                            // m
  void SetMiterLimit();                     // M
  void MarkedContentPoint();                // MP
  void SaveGState();                        // q
  void RestoreGState();                     // Q
  void Rectangle();                         // re
  void SetRenderingIntent();                // ri
  void SetFillRGB();                        // rg
  void SetStrokeRGB();                      // RG
  void SetFillColorValues();                // sc
  void SetStrokeColorValues();              // SC
  void SetFillColorN();                     // scn
  void SetStrokeColorN();                   // SCN
  void PaintShading();                      // sh
  void SetCharSpacing();                    // Tc
  void MoveTextPosition();                  // Td
  void MoveTextPositionSetLeading();        // TD
  void SetFont();                           // Tf
  void ShowText();                          // Tj
  void ShowTextArray();                     // TJ
  void SetTextLeading();                    // TL
  void SetTextMatrix();                     // Tm
  void SetTextRenderMode();                 // Tr
  void SetTextRise();                       // Ts
  void SetWordSpacing();                    // Tw
  void SetHorizontalScaling();              // Tz
  void NextLine();                          // T*
  void CurveToV();                          // v
  void SetLineWidth();                      // w
  void CurveToY();                          // y
  void NextLineShowText();                  // '
  void SpacingNextLineShowText();           // "
  void PaintPath();                         // %path
  void SwitchChunks();                      // %2

  // ---- Paths, graphics-state and colour operators ----
  // Device bounds of a path record into the record, user bounds into the state; strokes widened.
  void ComputePathBounds(ASUns32 offset);
  void AccumulateMarkBounds(const ASRealRect& deviceRect);
  // The rectangle of re's four operands (x, y, w, h), its corners in order.
  static ASRealRect ReadRectOperands(const float* operands);
  // Widens box to hold the points of an operator's operands: one point per two characters of its
  // signature; nothing without one.
  static void ReadPointOperands(const char* signature, const float* operands, ASRealRect* box);
  // A shading paint server fitted to a user-space clip rectangle: the server itself when its own
  // box already equals the fit and its background may stay, else a new server of its kind.
  static void FitShadingServer(CTesselContainerRef& out, const CTesselContainerRef& server,
                               const ASRealRect& clip, ASBool keepBackground);
  // The device bounds of a shading's paint server within the clip.
  ASRealRect ShadingBounds(const CTesselContainerRef& server) const;
  // Sends the colour to the port unless it is already there; the override colour replaces a
  // black (onBlack) or white colour when given.
  void InstallColor(IEColorRec* color, const float* overrideRGB, ASBool onBlack, ASBool install,
                    ASBool isFill);
  // Tells the client callback about an operator; a zero answer sets the stop flag.
  void CallClient(ASInt32 kind, ASUns32 operand);
  ASUns8 thinLines = 0;  // line widths are sent as 0
  ASRealRect markBounds{1e30f, 1e30f, -1e30f, -1e30f};
  ASUns32 clientOperand = 0;  // the operand of the callback being made

  // ---- Colour spaces, colour set-up and transparency groups ----
  // Chooses the fill or stroke colour's space by name, then reads its colour from the operands or
  // gives it the space's initial colour; answers whether fill and stroke colours are now equal.
  ASBool SetColorSpace(ASAtom name, ASBool fill, ASBool readOperands);
  // Whether device colour of kind a (1 RGB, 2 CMYK) goes through a working space on a port of
  // kind b.
  ASBool UseWorkingSpace(ASInt32 a, ASInt32 b);
  // An ICC-based space over a colour-engine profile (a reference of its own kept), keyed by the
  // key object, its alternate the device space of the profile's family.
  Resource<ColorSpace> MakeProfileColorSpace(ASUns32 engineProfile, CosObj key);
  // The colour space groups of the current content blend in.
  void GetGroupColorSpace(CTesselContainerRef& out);
  // Whether a rectangular path record covers the page (cancelling a pending erase when it holds
  // the whole page).
  ASBool PathCoversPage(ASUns32 offset);
  // Installs the fill colour of a path record before it is painted.
  void InstallPathFillColor(ASUns32 offset);
  // Hands the segments of a path record to the client without playing them (points in 16.16);
  // a zero answer stops the walk and the run.
  void PathSegmentEnumerator(ASUns32 offset, struct IPPathSegmentClient* client);
  // Content enumeration (imaging/machine/ip_enumeration.cpp): runs the whole content, with
  // XObjects left unpainted when modeFlags holds kIPExecNoXObjects; a file still arriving raises
  // 0x400A0013, and without an error procedure the first content error is raised after the run.
  // Answers 0 when the client stopped the run.
  ASBool RunEnumeration(ASUns32 modeFlags, const ASRealRect* updateRect);
  // Calls proc per operator of the path record (c 10, h 29, l 36, m 37, re 45, v 70, y 74) with
  // its points in 16.16; a 0 answer ends the walk, sets the stop flag and is answered.
  using PathPointsProc = ASInt32 (*)(ASInt32 op, const ASFixedPoint* points, void* data);
  ASInt32 EnumPathPoints(ASUns32 offset, PathPointsProc proc, void* data);

  // The image list of a separations preview (imaging/machine/ip_separation_images.h).
  static CTesselContainerRef& MakeSeparationImageList(
      CTesselContainerRef& out, ASInt32 x0, ASInt32 y0, ASInt32 x1, ASInt32 y1,
      const PDSpotList& spots, const CTesselContainerRef& process, bool separations,
      ASInt32 plateCount, const IPSeparationPlate* plates, ASInt32* singlePlate,
      CTesselContainerRef& coverage);

 private:
  void FindResources(CosObj contentOwner, CosObj fallbackOwner,
                     const SmartPointer<PageFontInfo>& pageFonts);
  void TakeOCContext(CosObj contentOwner, _t_PDOCContext* given, ASInt32 keep);
  // From the start of a run to its end: the contexts keep direct handles of the content's
  // document (its resources, what they name), which a purge must not free meanwhile.
  void HoldDirectRecords();
  bool built_ = false;  // false for a view that owns nothing
  std::unique_ptr<CosDirectRecordsHold> directHold_;

 public:
  // ---- Switches of the page drawing front end, kept for the parts that act on them ----
  ASUns16 secondPort = 0;  // look for a second port
  ASUns16 imagesOff = 0;   // image XObjects are not painted
  ASUns16 imageReuse = 0;
  ASUns16 pageGroupIsolated = 0;  // the page's transparency group is isolated
  ASUns16 pageGroupWanted = 0;
  ASUns32 optionWord = 0;
  ASInt32 pageWidth = 0;
  ASInt32 pageHeight = 0;
  // Told about painted elements (text runs) with the element record and clientData.
  void (*elementProc)(IPMachine* machine, void* element, void* clientData) = nullptr;
  CosObj drawnAnnot = CosNewNull();  // the annotation whose appearance runs; null for a page

  // ---- Optional-content scopes and inherited group spaces (imaging/machine/ip_oc_scope.cpp) ----
  // Takes the document's own context, or the given one: a private copy unless keep is set and the
  // given context is not the document's own; a borrowed one is popped back to its present depth
  // when released. A context taken before is released first.
  void InitOCContext(struct _t_PDDoc* doc, _t_PDOCContext* given, ASInt32 keep);
  // Releases an owned copy or pops a borrowed context back to its depth; raises the first error.
  void ReleaseOCContext();
  _t_PDOCContext* GetOCContext() const { return ocContext; }
  // Push a membership (a null object opens a scope that changes nothing) and pop; nothing without
  // a context.
  void OCPush(CosObj membership);
  void OCPop();
  // The membership of the Properties resource of that name, or null.
  CosObj FindOCMembership(CosObj name);
  void SetInheritedGroupColorSpace(const CTesselContainerRef& space);
  void ClearInheritedGroupColorSpace();

  // ---- Marked content, XObjects and forms (imaging/machine/ip_marked_content.cpp,
  // ip_xobject_paint.cpp, ip_forms.cpp) ----
  // BDC (kind 13) and DP (kind 14).
  void MarkedContentWithProperties(ASInt32 kind);
  // Opens the port's "Qorl_MCMETA" group with the information's dictionary; errors are noted.
  void AttachGroupMetadata(const BeginEndGroupInfo& info);
  // Paints the resolved record at (slot, offset); false when the limit XObject went unpainted or
  // a form's content was started (its painting goes on in the run loop).
  ASBool PaintXObject(ASInt32 slot, ASInt32 offset, ASBool resolvedNow, ASBool limitReached,
                      ASUns32 operandOffset);
  // True when the form was handled: its content started, or the print port took it.
  ASBool BeginForm(const IPXObjectRecord& record);
  void PushExecContext(const SmartPointer<IPParser>& parser, CosObj resourceOwner);
  // Device bounds of the Do operand's resolved record, rounded outward, into the record; with
  // execution flag 0x8 also into the content bounds.
  void ComputeXObjectBounds(ASUns32 operandOffset);
  // The device bounds of an image: the unit square through the CTM.
  ASRealRect UnitSquareBounds() const;
  // The form's bounding box through its matrix and then the CTM.
  ASRealRect FormBounds(const Form& form) const;
  // Draws an image XObject's record through the port; errors are raised to the caller.
  void PaintImageXObject(const IPXObjectRecord& record);

  // ---- Image drawing (imaging/machine/ip_image_draw.cpp) ----
  void DrawImageXObject(const IPXObjectRecord& record);
  // Draws the image, or a gray box in its place when it may not be drawn.
  void DrawImage(Image* image);
  void PaintImage(Image* image);
  void PaintImagePlaceholder(float gray);
  ASRealRect TransformRect(const ASRealRect& rect) const;
  // Lets image production stop early (polled by the producers when no deadline is set).
  ASInt32 (*imageCancelProc)(void* clientData) = nullptr;
  void* imageCancelData = nullptr;
  ASUns8 reduceAllowed = 0;
  ASUns8 largeImagesAllowed = 0;  // images above 131,072 bytes are drawn, strips allowed
  ASUns16 allFullResolution = 1;  // every image so far was produced at full resolution
  ImageDataProducer* retainedDataProducer = nullptr;  // owned between draws
  // What the client callback being made is about: the tag atom and the properties object (an
  // XObject for kind 5), null when none.
  ASAtom clientTag = 0xFFFFFFFFu;  // none
  const CosObj* clientProperties = nullptr;
  // The client callback hears every BMC, BDC and DP with the tag and properties the content
  // gave, not only those the compiled content keeps (OC and Span).
  ASUns8 everyMarkedContent = 0;
};

// Names one drawing of an image: count elements follow the count (element 0 is the image, then
// one value per nested execution context, innermost first).
struct ImageInstanceKey {
  ASUns32 count;
  const ASUns32* Elements() const { return reinterpret_cast<const ASUns32*>(this + 1); }
};

// Receives the segments of a path record: the operator number (c 10, h 29, l 36, m 37, re 45,
// v 70, y 74) and its points, null where the operator has fewer; answers 0 to stop.
struct IPPathSegmentClient {
  virtual ASInt32 Segment(IPMachine* machine, ASInt32 op, const ASFixedPoint* first,
                          const ASFixedPoint* second, const ASFixedPoint* third) = 0;
  virtual ~IPPathSegmentClient() = default;
};

// The area a shading paint server can paint, in its own space; the machine's shading bounds
// treat every server as unbounded until a reader is installed.
using IPShadingServerBoundsProc = ASRealRect (*)(const CTesselContainerRef& server);
void IPSetShadingServerBounds(IPShadingServerBoundsProc proc);

// Per-thread imaging state of the content machine.
void IPMachineThreadStart();
void IPMachineThreadEnd();
// Replaces the thread's image cache by one of max(size, 512 KB) bytes.
void IPMachineNewImageCache(ASInt32 size);
// Fills a device rectangle of a page with the paper colour; 0x10000 when the override's paper is
// to be kept and nothing was drawn, else 0.
ASInt32 GrafonPortFillDeviceRect(const CTesselContainerRef& port, float x0, float y0, float x1,
                                 float y1, ASBool respectPaper);
// The port's rendering intent, overprint mode, undercolour removal and black generation at their
// defaults; errors are noted.
void IEPortSetDefaultRenderParams(const CTesselContainerRef& port);
// A new array of text records (72 bytes each, room for 24).
ASArray* TextRecordArrayNew();
// The next float operand of the current context's compiled stream.
float IPMachineNextRealOperand(IPMachine* machine);

// ---- Type 3 fonts: glyph parser set-up and glyph compilation (imaging/machine/ip_type3.cpp) ----
constexpr ASErrorCode kIPErrBadType3Font = 0x20070010;
// True when the resources of a Type 3 font dictionary (forms and patterns within included) list
// the font itself.
ASBool Type3FontIsRecursive(CosObj fontDict);
// The glyph widths a glyph procedure's d0 or d1 declared while it ran in a glyph machine.
struct IPGlyphMetrics {
  ASUns16 kind;  // 0 none, 1 d0, 2 d1
  float width[2];
  float box[4];  // d1 only
};
// Borrowed: what the glyph last run by a compile on this thread declared.
const IPGlyphMetrics* IPLastGlyphMetrics();
// Compiles the glyphs a string of codes uses through the font's glyph parser
// (IPMachine::MakeType3Parser): 1 done; 0 when the font is invalid or compilation failed.
ASUns16 IPMachineCompileType3Glyphs(IPMachine* machine, PDFontRec* font, const ASUns8* codes,
                                    ASInt32 count);

// ---- XObjects named by Do operands (imaging/resources/ie_ref_xobject_resolve.cpp) ----
constexpr ASErrorCode kIPErrXObjectNotFound = 0x2007001B;
constexpr ASErrorCode kIPErrUnknownXObject = 0x2007001D;
// The record of a resolved XObject in the spare chunk, 4-aligned.
struct IPXObjectRecord {
  ASUns32 zero;
  ASUns32 subtype;  // atom
  CosObj name;
  CosObj object;
  float bounds[4];
  ASUns32 printMode;  // the machine's print mode at resolution, for images
};
static_assert(sizeof(IPXObjectRecord) == 44);
// Builds the PostScript XObject's resource and, when drawing in print mode into the library's
// print port (type 1), hands it to the port; nothing else happens.
void IPMachineDoPSXObject(IPMachine* machine, CosObj xobject);
// The XObject record that the named-object operand at operandOffset (the operand of a Do) has
// been resolved to, or null while it names none. Borrowed from the machine's compiled content.
ASUns8* IEObjRefTarget(const IPMachine* machine, ASUns32 operandOffset);
