// Display-list ports and soft-mask servers of the graphics-manager stand-in.  A display-list port
// records every drawing call with its arguments (objects with a reference) and replays them, in
// order, into any port (PlayDisplayList); a soft-mask server keeps copies of its maker's arrays.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/tessel/tessel.h"

// Registers and unregisters the display-list ports' method sets (the stand-in's start and stop
// call them).
bool GrafonDisplayListStart();
void GrafonDisplayListStop();

// Replays the list's calls into the port; the first error the port answers stops the replay.
using GrafonDisplayListPortPlayDisplayListProc = TesselErr (*)(TesselContainer list,
                                                               TesselContainer port);

// For the flattener: a new list over an object (kept with a reference) with the option word; a
// replay that leaves transparency groups, alpha and blending out when opaque is set and, given a
// clip rectangle (x0, y0, x1, y1), runs inside a saved state clipped to it; the object
// the list was made over (borrowed) and its option word (0 for anything but a list).
TesselErr GrafonDisplayListNew(TesselContainer over, int32_t flags, TesselContainer* out);
TesselErr GrafonDisplayListReplay(TesselContainer list, TesselContainer port, bool opaque,
                                  const float* clip = nullptr);
TesselContainer GrafonDisplayListOver(TesselContainer list);
// Asked, for a call a list passing its calls through would forward, of each object it names
// beyond those the list knows: whether the port takes the call the same at any time. Asked of a
// transparency group's start with its space, null for none.
using GrafonTakesAlikeProc = bool (*)(const char* member, TesselContainer object, void* data);
// From now on the list makes each call into the object it was made over as it is recorded, after
// the calls it kept so far, and keeps none, until a call names an object other than a text, a
// constant colour, colour options or one the caller vouches for (one of alike, or one takesAlike
// answers for), or starts a transparency group takesAlike does not answer for: from that call on
// it keeps its calls again. Its replay into that object hands on the first error the calls made
// met, or else makes the kept calls (a replay into anything else fails). For a caller that would
// replay the list into that object once, right after recording: a page's list no longer holds
// the page's text and paths.
TesselErr GrafonDisplayListPassThrough(TesselContainer list,
                                       std::initializer_list<TesselContainer> alike = {},
                                       GrafonTakesAlikeProc takesAlike = nullptr,
                                       void* data = nullptr);
// A recorded call as the flattener reads it (valid while the list lives and records nothing).
struct GrafonListCallView {
  const char* member = nullptr;
  const float* reals = nullptr;
  size_t realCount = 0;
  int32_t ints[2] = {};
  TesselContainer objects[4] = {};
  bool hasArray = false;
  bool host = false;
};
// The calls of a list, read in place: each view is made as its call is asked for, so the calls of
// a page (a hundred thousand and more) are not copied whole into views.
class GrafonListCalls {
 public:
  size_t size() const;
  GrafonListCallView operator[](size_t i) const;
  // What a walk over every call asks of each, without making its whole view.
  const char* Member(size_t i) const;
  bool Host(size_t i) const;

 private:
  friend GrafonListCalls GrafonDisplayListCalls(TesselContainer list);
  const void* calls_ = nullptr;  // the list's calls; none for an object that is no list
};
GrafonListCalls GrafonDisplayListCalls(TesselContainer list);
// A replay that leaves out the calls whose entry in skip is non-zero (the flattener leaves out
// only calls that paint and the building of paths nothing else reads, so the state the others
// set stays whole).
TesselErr GrafonDisplayListReplaySome(TesselContainer list, TesselContainer port, bool opaque,
                                      const std::vector<uint8_t>& skip);
// The same, where the calls whose entry in skip is 2 are replaced by instead(index, port).
using GrafonListSubstitute = TesselErr (*)(size_t index, TesselContainer port, void* data);
TesselErr GrafonDisplayListReplaySome(TesselContainer list, TesselContainer port, bool opaque,
                                      const std::vector<uint8_t>& skip,
                                      GrafonListSubstitute instead, void* data);
// A text call (Show or TextClip) of a port: the text or text list, show flags and text matrix
// (six values, or null).
TesselErr GrafonPortSendText(TesselContainer port, const char* member, TesselContainer text,
                             int32_t flags, const float* matrix);
// One call of a port member as a replay makes it: GSave, GRestore, NewPath, ClosePath, Clip,
// EOClip, Fill, EOFill, Stroke, SetLineWidth (one real), MoveTo, LineTo and Rect (reals), Concat
// (six reals), SetAlpha (alpha) and SetColorServer or SetAlphaServer (object, six reals as matrix
// or none).
TesselErr GrafonPortSend(TesselContainer port, const char* member, std::vector<float> reals = {},
                         TesselContainer object = nullptr);
// A call of the host's own kept in order among the drawing calls: each replay makes it as
// proc(port replayed into, data), and freeData(data) runs when the list goes (replayed or not),
// or once the call is made by a list passing its calls through.
// False, and data left to the caller, when list is not a display-list port.
using GrafonListHostProc = void (*)(TesselContainer port, void* data);
using GrafonListHostFree = void (*)(void* data);
bool GrafonDisplayListAddHostCall(TesselContainer list, const char* name, GrafonListHostProc proc,
                                  void* data, GrafonListHostFree freeData);
int32_t GrafonDisplayListFlags(TesselContainer list);

// The calls a display-list port recorded, one "Member args" line each (the recording port's
// format); "" for any other object.  Valid until the next call or recording.
const char* GrafonTestDisplayListTrace(TesselContainer list);
// Display-list ports alive now.
int32_t GrafonAuditLiveDisplayLists();

// What a soft-mask server keeps: the display-list port, group colour space and transfer function
// (GrafonObjectInfo::held, in that order), the matrix, the bounding box, the third integer and
// the backdrop (one value per component of the space; empty when none was given).
struct GrafonSoftMaskRecord {
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  bool hasMatrix = false;
  float bbox[4] = {};
  bool hasBBox = false;
  intptr_t value = 0;
  std::vector<float> backdrop;
  bool hasBackdrop = false;
  uint64_t serial = 0;  // never the same for two servers of a process
};
// Null for anything but a soft-mask server of the stand-in.
const GrafonSoftMaskRecord* GrafonTestSoftMaskRecord(TesselContainer server);
