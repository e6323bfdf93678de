// A held graphics-manager port with its method tables: the port table (63 procs), the GState-port
// table (22 procs) and, for raster and flattening ports, that interface's table.  Copies add a
// reference; a record is either empty or complete.
#pragma once

#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_tables.h"

class CGrafonPortRef {
 public:
  CGrafonPortRef() = default;
  // Holds the port with a reference added and binds its port and GState-port tables.
  explicit CGrafonPortRef(TesselContainer port);

  // Copies the holder and binds the GState-port table; IsGStatePort must accept the object.
  void InitGStatePort(const CTesselContainerRef& port);
  // As InitGStatePort, and binds the raster-port table; IsRasterPort must accept the object.
  void InitRasterPort(const CTesselContainerRef& port);
  // The raster port's image, adopted into out (and the second output into second); errors are
  // noted.  Returns out.
  CTesselContainerRef& RasterPortGetImage(CTesselContainerRef& out, int32_t v1, int32_t v2,
                                          CTesselContainerRef* second) const;
  void Release();
  // A new composite port over the two objects, held with its raster-port table; with erase set
  // the port is erased at once (an error is noted).
  void InitNewCompositePort(TesselContainer port, TesselContainer image, bool erase);
  // Shows one font-engine text object, wrapped in a one-element text list (none when the font
  // engine offers no text lists), through the port's Show; failures only become the thread's
  // pending binder error.
  void ShowText(const CTesselContainerRef& text, int32_t flags, const float* matrix) const;
  // The port's pending error, handed over (empty when it has none); HasError drops it.
  Tessel_NT_MT::CTesselError GetError() const;
  bool HasError() const;

  TesselContainer Get() const { return port_.Get(); }
  bool Empty() const { return port_.Empty(); }
  const CTesselContainerRef& Port() const { return port_; }
  TesselProcs PortProcs() const { return port_.Procs(); }
  TesselProcs GStateProcs() const { return gstate_; }
  // The raster-port or flattening-port table.
  TesselProcs ExtraProcs() const { return extra_; }

 protected:
  void SetExtra(TesselProcs table) { extra_ = table; }

 private:
  CTesselContainerRef port_;
  TesselProcs gstate_ = nullptr;
  TesselProcs extra_ = nullptr;
};

// The graphics-manager wrapper name of CGrafonPortRef::ShowText.
void GrafonPortShow(const CGrafonPortRef& port, const CTesselContainerRef& text, int32_t mode,
                    const float* matrix);
