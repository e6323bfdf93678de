// Pattern resources: a pattern dictionary made into a prototype (a tiling pattern's cell recorded
// once into a display list, or a shading pattern's shading and graphics state), and the made
// pattern that binds a prototype to the graphics state and CTM of the moment it is painted with.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/content/ip_smart_pointer.h"
#include "imaging/ie_resource.h"
#include "support/core/as_fixed.h"

class IEColorRec;
class IPParser;
class IEGStateRec;

constexpr ASErrorCode kIEErrBadContent =
    0x2007000F;  // "Error while parsing a Form, Type 3 font, or Pattern."
constexpr ASErrorCode kIEErrInvalidPattern = 0x20070034;  // "Invalid Pattern."

// Paint-type and tiling-type codes of a tiling prototype; together they are the pattern server's
// flag word.
enum : ASUns32 {
  kIETilingConstant = 0x100,
  kIETilingNoDistortion = 0x200,
  kIETilingFaster = 0x400,
  kIEPatternColored = 0x1000,
  kIEPatternUncolored = 0x2000,
};

// The base of both prototypes; the category of its key is Pattern.
class ASPatternPrototype : public CachedRes {
 public:
  ASPatternPrototype(const CacheKey& key, const float matrix[6], const float bbox[4],
                     ASUns32 serial);
  ~ASPatternPrototype() override = default;

  // Slots 1 to 7 in order.
  // Reads the operands of scn for this pattern into the colour.
  virtual void ReadColorOperands(IPMachine* machine, IEColorRec* color) = 0;
  virtual void EmitPS(TesselContainer port) = 0;
  virtual void Unused() {}
  // The graphics-manager paint server for the machine's current state.
  virtual void MakePaint(CTesselContainerRef& out, const IPMachine* machine) = 0;
  // Sends the colour's made pattern to the port as the current colour; an uncoloured pattern
  // paints in the underlying space.
  virtual void SetAsColor(IEColorRec* color, IPMachine* machine,
                          const Resource<ColorSpace>& underlying);
  // The prototype's own paint server; empty when it has none.
  virtual void MakePaintServer(CTesselContainerRef& out) = 0;
  // The pattern's own graphics state; empty when it has none.
  virtual void GetPatternGState(SmartPointer<IEGStateRec>& out) = 0;

  // Whether the pattern takes its colour from the underlying space (an uncoloured tiling).
  virtual bool Uncolored() const { return false; }

  // Borrowed: the prototype a handle holds, or null.
  static ASPatternPrototype* Of(const Resource<TilingPatternPrototype>& handle) {
    return static_cast<ASPatternPrototype*>(handle.get());
  }

  float matrix[6];
  float bbox[4];
  ASUns32 serial;
};

class TilingPatternPrototype : public ASPatternPrototype {
 public:
  TilingPatternPrototype(const CacheKey& key, const CTesselContainerRef& cell,
                         const float matrix[6], const float bbox[4], const float steps[2],
                         ASUns32 tilingCode, ASUns32 paintCode, ASUns32 serial);

  void ReadColorOperands(IPMachine* machine, IEColorRec* color) override;
  void EmitPS(TesselContainer port) override;
  void MakePaint(CTesselContainerRef& out, const IPMachine* machine) override;
  void MakePaintServer(CTesselContainerRef& out) override;
  void GetPatternGState(SmartPointer<IEGStateRec>& out) override;
  bool Uncolored() const override { return paintCode == kIEPatternUncolored; }

  Resource<TilingPatternPrototype> inner;  // empty as built
  CTesselContainerRef cell;                // the display-list port the cell was recorded into
  float steps[2];
  ASUns32 tilingCode;
  ASUns32 paintCode;
};

class ShadingPatternPrototype : public ASPatternPrototype {
 public:
  ShadingPatternPrototype(const CacheKey& key, const float matrix[6], const float bbox[4],
                          ASUns32 serial, const Resource<ShadingDict>& shading,
                          const SmartPointer<IEGStateRec>& state);

  void ReadColorOperands(IPMachine* machine, IEColorRec* color) override;
  void EmitPS(TesselContainer port) override;
  void MakePaint(CTesselContainerRef& out, const IPMachine* machine) override;
  void MakePaintServer(CTesselContainerRef& out) override;
  void GetPatternGState(SmartPointer<IEGStateRec>& out) override;

  Resource<ShadingDict> shading;
  SmartPointer<IEGStateRec> state;  // from the pattern's ExtGState, or empty
};

// A prototype bound to the state a machine paints it in; keyed per execution context.
class MadePattern : public CachedRes {
 public:
  // Binds the server to this resource when the cache binds graphics-manager objects.
  MadePattern(const CacheKey& key, const CTesselContainerRef& server,
              const Resource<TilingPatternPrototype>& prototype, const ASRealMatrix& ctm,
              const SmartPointer<IEGStateRec>& state);
  ~MadePattern() override = default;

  virtual void ReadColorOperands(IPMachine* machine, IEColorRec* color);

  static MadePattern* Of(const Resource<MadePattern>& handle) {
    return static_cast<MadePattern*>(handle.get());
  }
  ASPatternPrototype* Prototype() const { return ASPatternPrototype::Of(prototype); }

  CTesselContainerRef server;  // with the paint interface bound
  Resource<TilingPatternPrototype> prototype;
  ASRealMatrix ctm;
  SmartPointer<IEGStateRec> state;  // a copy with its transparency reset
};

// The builders: each raises on failure and leaves nothing cached under the key.
void PatternBuild(const CacheKey& key, const IPMachine* machine,
                  Resource<TilingPatternPrototype>& out);
void TilingPatternBuild(const CacheKey& key, const IPMachine* machine,
                        Resource<TilingPatternPrototype>& out);
void ShadingPatternBuild(const CacheKey& key, const IPMachine* machine,
                         Resource<TilingPatternPrototype>& out);
void MadePatternBuild(const CacheKey& key, const IPMachine* machine, Resource<MadePattern>& out);

// Whether the resources of a pattern stream (forms and patterns within included) name the
// pattern itself.
ASBool PatternIsRecursive(CosObj pattern);
// Blend modes unset, fill and stroke alpha 1, no soft mask.
void ResetStateForPattern(SmartPointer<IEGStateRec>& state);
// A new state: a copy of the machine's current one, or the initial state without it.
IEGStateRec* IENewPatternState(const IPMachine* machine);
// The next number of the thread's counter that also numbers the PostScript job's resources.
ASUns32 IENextPatternSerial();
// The pattern matrix in the user space of the ctm: the pattern's Matrix, then the made pattern's
// CTM, then the inverse of ctm.
ASRealMatrix IEPatternUserMatrix(const MadePattern& made, const ASRealMatrix& ctm);
// A parser for content run inside the machine's: it shares the document of the machine's parser,
// or stands alone on the content's document without one.
SmartPointer<IPParser> IENestedContentParser(const IPMachine* machine, CosObj content);
// A display-list port (options 0) over a new positionable memory stream; empty when the binder or
// the graphics manager made none.
CTesselContainerRef IENewDisplayListPort();

// A new paint server with the parameters of source, read through the paint interface, filled
// into result and returned. For a pattern source the new server takes the pattern's cell and, as
// its colour, the replacement paint list when given, else the source's own. Kinds other than 3 to
// 8 raise 0x2007003E and leave result empty.
CTesselContainerRef& GrafonPaintCopy(CTesselContainerRef& result, const CTesselContainerRef& source,
                                     const CTesselContainerRef& replacement,
                                     ASInt32 replacementCount);

// The overprint a colour is sent with: a pattern colour whose pattern has a graphics state of its
// own takes that state's fill or stroke overprint.
ASUns8 IEColorOverprint(const IEColorRec& color, ASBool isFill);
