// The stand-in's drawing ports: a graphics-state stack with the current matrix, an open
// transparency-group count and a pending error per port; recording ports also keep a trace.
#include "platform/grafon/grafon_ports.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/grafon/grafon_member_lists.h"
#include "platform/grafon/grafon_pos.h"
#include "platform/grafon/grafon_private.h"
#include "platform/grafon/grafon_record_image.h"

namespace {

using grafon::BinderProc;

// GrafonPortsStart registers the procedures under this name and GrafonNewTestPort gives it to each
// container it makes, so both must use the same text.
constexpr const char* kPortsImpl = "GrafonTestPortImpl";

using Matrix = std::array<float, 6>;
constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};

// The state behind one port container. GrafonNewTestPort makes it, RecOf finds it by its
// container, and DeleteRec frees it with the references it still holds.
struct PortRec {
  int32_t type = 0;
  int32_t flags = 0;
  Matrix matrix = kIdentity;
  // Pushed by GSave and popped by GRestore in step with savedServers; its size is the
  // graphics-state level.
  std::vector<Matrix> saved;
  int32_t groups = 0;
  // One line per traced call, filled only when the recording flag is set.
  std::string trace;
  // Owned by the port until GetTesselError hands it over. While one is set, later failures do not
  // replace it.
  TesselErr pending = nullptr;
  TesselContainer container = nullptr;
  std::string showFailComponent;  // the next Show leaves an error of it pending
  int32_t showFailCode = 0;
  // Used only by GrafonTestPortInverseMapPoint; it does not enter the current matrix.
  float deviceScale[2] = {1, 1};
  // The colour and alpha servers in force (one reference each), kept by GSave.
  TesselContainer colorServer = nullptr, alphaServer = nullptr;
  std::vector<std::pair<TesselContainer, TesselContainer>> savedServers;
  int32_t options = 0;  // the option word PortOptions sets and clears
};

// Replaces a kept server, the new one with a reference.
void Keep(TesselContainer& slot, TesselContainer server) {
  // The new server is retained before the old one is released. If both are the same object with a
  // single reference, the other order would destroy it before it was stored again.
  if (server) grafon::Retain(server);
  if (slot) grafon::Release(slot);
  slot = server;
}

// The live ports by container. A container missing from the map is not a port, which is how the
// procedures recognise a foreign or null argument.
struct Ports {
  std::mutex lock;
  std::map<TesselContainer, PortRec*> live;
};
Ports& ThePorts() {
  // Never destroyed, so a container deleted during static destruction still finds a working map
  // and mutex.
  static Ports* ports = new Ports;  // lives for the process
  return *ports;
}

// Every procedure starts here. The lock covers only the lookup, not later use of the record, so
// the caller must keep the port alive for the whole call and not use one port from two threads at
// once.
PortRec* RecOf(TesselContainer port) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> hold(p.lock);
  auto it = p.live.find(port);
  return it == p.live.end() ? nullptr : it->second;
}

// The delete callback given to NewFullContainer, with the record as its object.
void DeleteRec(void* object) {
  auto* rec = static_cast<PortRec*>(object);
  {
    // The entry goes first, so that RecOf cannot return a record that is being freed. The lock is
    // dropped before the releases below: the mutex is not recursive, and a release that deleted
    // another port would enter this function again.
    Ports& p = ThePorts();
    std::lock_guard<std::mutex> hold(p.lock);
    p.live.erase(rec->container);
  }
  grafon::ReleaseError(rec->pending);
  Keep(rec->colorServer, nullptr);
  Keep(rec->alphaServer, nullptr);
  // The bindings are references because Keep clears the slot it is given. Levels saved but never
  // restored still own their servers and are released here.
  for (auto& [color, alpha] : rec->savedServers) {
    Keep(color, nullptr);
    Keep(alpha, nullptr);
  }
  delete rec;
}

// Six significant digits at most, without trailing zeros: 1 gives "1", 0.5 gives "0.5" and 1234567
// gives "1.23457e+06". Traces and recorded colours share this form.
std::string Real(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// Appends one line to a recording port's trace: the member, the numbers, then the extra text,
// parted by single spaces. MoveTo with 10 and 20.5 gives "MoveTo 10 20.5". An empty extra adds no
// trailing space.
void Trace(PortRec* rec, const char* member, std::initializer_list<float> values = {},
           const std::string& extra = "") {
  if (!(rec->flags & kGrafonPortRecording)) return;
  rec->trace += member;
  for (float v : values) {
    rec->trace += ' ';
    rec->trace += Real(v);
  }
  if (!extra.empty()) rec->trace += " " + extra;
  rec->trace += "\n";
}

// Objects are traced only as present or absent, which keeps addresses out of the trace so that it
// can be compared between runs.
std::string ObjectText(TesselContainer object) { return object ? "object" : "none"; }

// An error returned by the port; the port keeps the first as its pending error.
TesselErr Fail(PortRec* rec, const char* message, int32_t id) {
  // Two separate errors are made because they have two owners: the caller gets this one, and the
  // port keeps the other until GetTesselError or DeleteRec takes it.
  TesselErr error = grafon::NewError(message, id);
  if (!rec->pending) rec->pending = grafon::NewError(message, id);
  return error;
}

// With no record there is nowhere to keep a pending error, so this one is only returned.
TesselErr NotAPort() { return grafon::NewError("not a port", 40); }

// Serves the members that take just a port and have no effect here beyond their trace line. The
// name is a template argument, so each member gets a procedure address of its own to register.
template <const char* Name>
TesselErr Plain(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, Name);
  return nullptr;
}

// A string literal cannot be a template argument, so each name first becomes a constexpr array,
// whose address can be one.
#define PLAIN(member)                   \
  constexpr char k##member[] = #member; \
  constexpr auto member##Proc = &Plain<k##member>;
PLAIN(NewPath)
PLAIN(ClosePath)
PLAIN(Clip)
PLAIN(EOClip)
#undef PLAIN

// A fill with an image server in force pulls the image (recording ports, unless told not to);
// a port made to fail fills keeps an error pending after each.
template <const char* Name>
TesselErr FillWith(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, Name);
  // The pull happens after the Fill line is traced, so the image text follows the fill that caused
  // it. Both kept servers are passed on, and the result is appended as it stands.
  if ((rec->flags & kGrafonPortRecording) && !(rec->flags & kGrafonPortNoImagePull)) {
    const std::string pulled = grafon::PullImageFills(port, rec->colorServer, rec->alphaServer);
    if (!pulled.empty()) rec->trace += pulled;
  }
  // The fill still returns null. The failure shows only when the caller asks GetTesselError, which
  // lets a test check that pending errors are looked for.
  if ((rec->flags & kGrafonPortFailFill) && !rec->pending)
    rec->pending = grafon::NewError("fill failed", 49);
  return nullptr;
}
constexpr char kFill[] = "Fill";
constexpr char kEOFill[] = "EOFill";
constexpr auto FillProc = &FillWith<kFill>;
constexpr auto EOFillProc = &FillWith<kEOFill>;

TesselErr RemoveAlphaServerProc(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "RemoveAlphaServer");
  // Drops the port's own reference; levels saved by GSave keep theirs.
  Keep(rec->alphaServer, nullptr);
  return nullptr;
}

TesselErr StrokeProc(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  // A failed stroke leaves no trace line, and its error is both returned and kept pending.
  if (rec->flags & kGrafonPortFailStroke) return Fail(rec, "stroke failed", 46);
  Trace(rec, "Stroke");
  return nullptr;
}

TesselErr GSave(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  rec->saved.push_back(rec->matrix);
  // An empty pair is pushed first and then filled through Keep, so the saved level holds
  // references of its own. A server set once and then saved has two: one for the current state,
  // one for the level.
  rec->savedServers.emplace_back(nullptr, nullptr);
  Keep(rec->savedServers.back().first, rec->colorServer);
  Keep(rec->savedServers.back().second, rec->alphaServer);
  Trace(rec, "GSave");
  return nullptr;
}
TesselErr GRestore(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  // Traced before the check, so an unbalanced GRestore still shows in the trace.
  Trace(rec, "GRestore");
  if (rec->saved.empty()) return Fail(rec, "GRestore without GSave", 41);
  rec->matrix = rec->saved.back();
  rec->saved.pop_back();
  if (!rec->savedServers.empty()) {
    // Copied out, because pop_back destroys the pair in the vector.
    auto [color, alpha] = rec->savedServers.back();
    rec->savedServers.pop_back();
    // The current servers lose their reference and the saved ones move in by plain assignment.
    // Using Keep here would retain them once more and leak a reference at each GRestore.
    if (rec->colorServer) grafon::Release(rec->colorServer);
    if (rec->alphaServer) grafon::Release(rec->alphaServer);
    rec->colorServer = color;  // the saved references pass back
    rec->alphaServer = alpha;
  }
  return nullptr;
}
TesselErr MoveTo(TesselContainer port, float x, float y) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "MoveTo", {x, y});
  return nullptr;
}
TesselErr LineTo(TesselContainer port, float x, float y) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "LineTo", {x, y});
  return nullptr;
}
TesselErr CurveTo(TesselContainer port, float x1, float y1, float x2, float y2, float x3,
                  float y3) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "CurveTo", {x1, y1, x2, y2, x3, y3});
  return nullptr;
}
TesselErr CurveToV(TesselContainer port, float x2, float y2, float x3, float y3) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "CurveToV", {x2, y2, x3, y3});
  return nullptr;
}
TesselErr Rect(TesselContainer port, float x0, float y0, float x1, float y1) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "Rect", {x0, y0, x1, y1});
  return nullptr;
}
// Puts m in front of the current matrix, so m acts on a point first. With a current matrix of 2 0
// 0 2 0 0, concatenating the move 1 0 0 1 10 20 gives 2 0 0 2 20 40: the move is scaled too.
TesselErr Concat(TesselContainer port, const float* m) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  if (!m) return Fail(rec, "no matrix", 42);
  const Matrix& c = rec->matrix;
  // The braces build a whole new array before the assignment, so c can refer to the matrix being
  // replaced.
  rec->matrix = {m[0] * c[0] + m[1] * c[2],        m[0] * c[1] + m[1] * c[3],
                 m[2] * c[0] + m[3] * c[2],        m[2] * c[1] + m[3] * c[3],
                 m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
  Trace(rec, "Concat", {m[0], m[1], m[2], m[3], m[4], m[5]});
  return nullptr;
}

// Like Plain, for setters with one value. SetReal, SetInt and the general SetObject trace the
// value and store nothing, so GSave and GRestore have nothing to restore for them.
template <const char* Name>
TesselErr SetReal(TesselContainer port, float value) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, Name, {value});
  return nullptr;
}
template <const char* Name>
TesselErr SetInt(TesselContainer port, int32_t value) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, Name, {}, std::to_string(value));
  return nullptr;
}
template <const char* Name>
TesselErr SetObject(TesselContainer port, TesselContainer object) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, Name, {}, ObjectText(object));
  return nullptr;
}
// Template arguments for the setters above. Each array has its own address, which also lets
// SetObject and SetServer be specialised for one member.
constexpr char kSetLineWidth[] = "SetLineWidth";
constexpr char kSetMiterLimit[] = "SetMiterLimit";
constexpr char kSetFlat[] = "SetFlat";
constexpr char kSetSmoothness[] = "SetSmoothness";
constexpr char kSetLineCap[] = "SetLineCap";
constexpr char kSetLineJoin[] = "SetLineJoin";
constexpr char kSetRenderIntent[] = "SetRenderIntent";
constexpr char kSetOverPrintMode[] = "SetOverPrintMode";
constexpr char kSetStrokeAdjust[] = "SetStrokeAdjust";
constexpr char kSetOverPrint[] = "SetOverPrint";
constexpr char kSetBlendingMode[] = "SetBlendingMode";
constexpr char kSetHalftone[] = "SetHalftone";
constexpr char kSetColorConvertOptions[] = "SetColorConvertOptions";
constexpr char kShadingFill[] = "ShadingFill";
constexpr char kSetLinearizationFunction[] = "SetLinearizationFunction";
constexpr char kSetUnderColorRemoval[] = "SetUnderColorRemoval";
constexpr char kSetBlackGeneration[] = "SetBlackGeneration";
// Colour-conversion options given as a dictionary are traced entry by entry, in the order they
// were set: key=object, or key=none for an empty value.
template <>
TesselErr SetObject<kSetColorConvertOptions>(TesselContainer port, TesselContainer object) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  grafon::Object* o = grafon::ObjectOf(object);
  if (!o || o->kind != grafon::Kind::Dictionary) {
    Trace(rec, kSetColorConvertOptions, {}, ObjectText(object));
    return nullptr;
  }
  std::string text;
  // A dictionary with two entries a and b, the second with no value, traces as
  // "SetColorConvertOptions a=object b=none". A key without text shows as "?", and an empty
  // dictionary leaves just the member name.
  for (int32_t i = 0; i < o->entryCount; ++i) {
    const char* key = TesselStringAtomText(o->entries[i].key);
    text += std::string(i ? " " : "") + (key ? key : "?") + "=" +
            (o->entries[i].value ? "object" : "none");
  }
  Trace(rec, kSetColorConvertOptions, {}, text);
  return nullptr;
}
TesselErr SetTransfer(TesselContainer port, TesselContainer f0, TesselContainer f1,
                      TesselContainer f2, TesselContainer f3) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "SetTransfer", {},
        ObjectText(f0) + " " + ObjectText(f1) + " " + ObjectText(f2) + " " + ObjectText(f3));
  return nullptr;
}

// The option word belongs to the port and is not saved by GSave. ApplyPortOptions updates it in
// place and gives the result; a container that is no port answers 0, as this member returns no
// error.
intptr_t PortOptions(TesselContainer port, int32_t verb, int32_t bits) {
  PortRec* rec = RecOf(port);
  if (!rec) return 0;
  Trace(rec, "PortOptions", {}, std::to_string(verb) + " " + std::to_string(bits));
  return grafon::ApplyPortOptions(rec->options, verb, bits);
}
TesselErr SetLineDash(TesselContainer port, float phase, int32_t count, const float* values) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  // A count of 0 is valid with null values and means no dash entries. A negative count, or a
  // positive one with null values, fails before anything is read.
  if (count < 0 || (count > 0 && !values)) return Fail(rec, "bad dash", 43);
  // The count stands between the phase and the values: phase 0 with the dashes 3 and 1 traces as
  // "SetLineDash 0 2 3 1".
  std::string text = std::to_string(count);
  for (int32_t i = 0; i < count; ++i) {
    text += ' ';
    text += Real(values[i]);
  }
  Trace(rec, "SetLineDash", {phase}, text);
  return nullptr;
}
TesselErr StartTransparencyGroup(TesselContainer port, const float* bounds, TesselContainer space,
                                 uint8_t isolated, uint8_t knockout) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  // Checked before the count goes up, so a refused start needs no matching end.
  if (!bounds) return Fail(rec, "no group bounds", 44);
  ++rec->groups;
  // The bounds come first, then the space as present or absent and the two bytes. std::to_string
  // promotes a byte to int, so 1 reads as "1" and not as a control character.
  Trace(rec, "StartTransparencyGroup", {bounds[0], bounds[1], bounds[2], bounds[3]},
        ObjectText(space) + " " + std::to_string(isolated) + " " + std::to_string(knockout));
  return nullptr;
}
TesselErr EndTransparencyGroup(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "EndTransparencyGroup");
  // The count never falls below 0; an end too many is traced and then fails. Groups are counted
  // apart from the GSave levels, so GRestore does not close one.
  if (rec->groups == 0) return Fail(rec, "no transparency group open", 45);
  --rec->groups;
  return nullptr;
}
// Only traced; the alpha server in force stays as it was.
TesselErr SetAlpha(TesselContainer port, float alpha, uint8_t isShape) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "SetAlpha", {alpha}, std::to_string(isShape));
  return nullptr;
}
// The general form keeps the server as the port's alpha server. The colour server has the
// specialisation below, so a further name used with this template would also land in alphaServer.
template <const char* Name>
TesselErr SetServer(TesselContainer port, TesselContainer server, const float* matrix,
                    uint8_t flag) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, Name, {},
        ObjectText(server) + (matrix ? " matrix " : " none ") + std::to_string(flag));
  Keep(rec->alphaServer, server);
  return nullptr;
}
constexpr char kSetAlphaServer[] = "SetAlphaServer";
constexpr char kSetColorServer[] = "SetColorServer";

// Colours sent through SetColorServer while recording is on, per port: a constant server as
// "family c0 c1 ...", any other server as "object".
std::mutex gColorsLock;
// Guarded by gColorsLock together with gColors; GrafonTestRecordColors sets it for all ports at
// once.
bool gRecordColors = false;
std::map<TesselContainer, std::vector<std::string>> gColors;

template <>
TesselErr SetServer<kSetColorServer>(TesselContainer port, TesselContainer server,
                                     const float* matrix, uint8_t flag) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, kSetColorServer, {},
        ObjectText(server) + (matrix ? " matrix " : " none ") + std::to_string(flag));
  // The server is kept whether or not colours are being recorded, since fills and GSave need it.
  Keep(rec->colorServer, server);
  std::lock_guard<std::mutex> hold(gColorsLock);
  if (!gRecordColors) return nullptr;
  std::string text = "object";
  const grafon::Object* paint = grafon::ObjectOf(server);
  const grafon::Object* space = paint ? grafon::ObjectOf(paint->info.held[0]) : nullptr;
  if (paint && space && paint->info.maker &&
      std::strcmp(paint->info.maker, "NewConstantServer") == 0) {
    // The family is the space's kind as a number. Kind 3 with the components 1, 0 and 0.5 gives "3
    // 1 0 0.5", or "3u 1 0 0.5" when the space was made by NewUcrBgColorSpace.
    text = std::to_string(space->info.kind);
    // A device space with under-colour removal and black generation reads as its family.
    if (grafon::MadeBy(space, "NewUcrBgColorSpace")) text += 'u';
    for (float v : paint->c0) {
      text += ' ';
      text += Real(v);
    }
  }
  gColors[port].push_back(text);
  return nullptr;
}

// The same as Concat with sx 0 0 sy 0 0, done in place.
TesselErr Scale(TesselContainer port, float sx, float sy) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Matrix& c = rec->matrix;
  // The first row takes sx and the second sy, while the translation stays. The matrix 2 0 0 2 5 5
  // scaled by 3 and 4 becomes 6 0 0 8 5 5.
  for (int i = 0; i < 2; ++i) {
    c[i] *= sx;
    c[2 + i] *= sy;
  }
  Trace(rec, "Scale", {sx, sy});
  return nullptr;
}
// The group's name, then each dictionary entry as "key=" and the POS dump of its value.
TesselErr BeginGroup(TesselContainer port, intptr_t name, TesselContainer dictionary) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  // The name is an atom passed as an integer; 0, or an atom without text, is traced as "-".
  const char* text = name ? TesselStringAtomText(reinterpret_cast<TesselAtom>(name)) : nullptr;
  std::string extra = text ? text : "-";
  if (const grafon::Object* dict = grafon::ObjectOf(dictionary)) {
    for (int32_t i = 0; i < dict->entryCount; ++i) {
      const char* key = TesselStringAtomText(dict->entries[i].key);
      extra += std::string(" ") + (key ? key : "?") + "=" +
               GrafonTestPOSDump(reinterpret_cast<TesselContainer>(dict->entries[i].value));
    }
  }
  Trace(rec, "BeginGroup", {}, extra);
  return nullptr;
}
// The name is traced as its number here, not as text as in BeginGroup, so the two lines of a group
// cannot be paired by name.
TesselErr EndGroup(TesselContainer port, intptr_t name) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  Trace(rec, "EndGroup", {}, std::to_string(name));
  return nullptr;
}

// One observer for all ports, read without a lock, so it should be changed only while no other
// thread is showing text.
GrafonTestTextObserver gTextObserver = nullptr;
void* gTextObserverData = nullptr;

// The observer and the trace see 1 for a text matrix and 0 for none.
TesselErr Show(TesselContainer port, TesselContainer text, int32_t mode, const float* matrix) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  if (!text) return Fail(rec, "no text", 47);
  const int32_t word = matrix ? 1 : 0;
  // The observer is called for every port, recording or not, and before the trace line is written.
  // A call refused for missing text does not reach it.
  if (gTextObserver) gTextObserver(port, "Show", text, mode, word, gTextObserverData);
  Trace(rec, "Show", {}, std::to_string(mode) + " " + std::to_string(word));
  // Works once per GrafonTestPortFailShow. If an error is already pending, the request stays and
  // waits for a later Show. This call itself returns null; the failure is found through
  // GetTesselError.
  if (!rec->showFailComponent.empty() && !rec->pending) {
    // Made through the error interface because this error carries a component name chosen by the
    // test, which the two arguments of grafon::NewError leave no room for.
    auto newError = BinderProc<TesselNewErrorProc>("TesselErrorInterface", "NewError",
                                                   "TesselNewErrorProc");
    if (newError)
      rec->pending =
          newError("show failed", rec->showFailComponent.c_str(), rec->showFailCode, 0, 0);
    // Cleared even when the error interface could not be found, so the request is used up either
    // way.
    rec->showFailComponent.clear();
  }
  return nullptr;
}
TesselErr TextClip(TesselContainer port, TesselContainer list, int32_t word1, const float* matrix) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  if (!list) return Fail(rec, "no text list", 48);
  const int32_t word2 = matrix ? 1 : 0;
  if (gTextObserver) gTextObserver(port, "TextClip", list, word1, word2, gTextObserverData);
  Trace(rec, "TextClip", {}, ObjectText(list) + " " + std::to_string(word1) + " " +
                                 std::to_string(word2));
  return nullptr;
}
int32_t GetPortType(TesselContainer port) {
  // Here -1 means not a port, as this member returns a number and has no way to give an error.
  PortRec* rec = RecOf(port);
  return rec ? rec->type : -1;
}
TesselErr GetTesselError(TesselContainer port) {
  PortRec* rec = RecOf(port);
  if (!rec) return nullptr;
  // Ownership passes to the caller, who has to release the error. The slot is emptied, so a second
  // call gives null and the next failure can be kept.
  TesselErr error = rec->pending;
  rec->pending = nullptr;
  return error;
}
// Ports count as graphics-state ports unless made with kGrafonPortNotGState; anything that is no
// port answers 0.
uint8_t IsGStatePort(TesselContainer port) {
  PortRec* rec = RecOf(port);
  return rec && !(rec->flags & kGrafonPortNotGState) ? 1 : 0;
}
// Copies six floats out, without a trace line since nothing changes. It is also served as
// GetVKTMatrix, so both give the same matrix.
TesselErr GetMatrix(TesselContainer port, float* out) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  if (!out) return Fail(rec, "no matrix", 42);
  std::memcpy(out, rec->matrix.data(), sizeof(float) * 6);
  return nullptr;
}
// Replaces the current matrix where Concat multiplies it. Saved levels are untouched, so GRestore
// brings back the matrix from before the GSave.
TesselErr SetMatrix(TesselContainer port, const float* m) {
  PortRec* rec = RecOf(port);
  if (!rec) return NotAPort();
  if (!m) return Fail(rec, "no matrix", 42);
  std::memcpy(rec->matrix.data(), m, sizeof(float) * 6);
  Trace(rec, "SetMatrix", {m[0], m[1], m[2], m[3], m[4], m[5]});
  return nullptr;
}
// 0 for a port with nothing saved, one more for each open GSave, and -1 for anything that is no
// port.
int32_t CurrentGStateLevel(TesselContainer port) {
  PortRec* rec = RecOf(port);
  return rec ? static_cast<int32_t>(rec->saved.size()) : -1;
}
TesselErr NotBuilt(TesselContainer) { return grafon::NewError("not served by this port", 46); }

// One served member: the name and procedure type it is looked up by, and its address with the type
// removed.
struct Served {
  const char* member;
  const char* procType;
  void* proc;
};
// The cast hides the signature from the compiler. A row's type name must therefore be checked by
// hand against the function's parameters, or callers would pass arguments the function does not
// expect.
#define S(member, type, proc) \
  { member, type, reinterpret_cast<void*>(proc) }
const Served kServed[] = {
    S("GetPortType", "GrafonPortGetPortTypeProc", GetPortType),
    S("GetTesselError", "GrafonPortGetTesselErrorProc", GetTesselError),
    S("PortOptions", "GrafonPortOptionsProcV2", PortOptions),
    S("SetFlat", "GrafonPortSetFlatProc", SetReal<kSetFlat>),
    S("SetSmoothness", "GrafonPortSetSmoothnessProc", SetReal<kSetSmoothness>),
    S("SetHalftone", "GrafonPortSetHalftoneProc", SetObject<kSetHalftone>),
    S("SetColorConvertOptions", "GrafonPortSetColorConvertOptionsProc",
      SetObject<kSetColorConvertOptions>),
    S("SetRenderIntent", "GrafonPortSetRenderIntentProc", SetInt<kSetRenderIntent>),
    S("SetOverPrintMode", "GrafonPortSetOverPrintModeProc", SetInt<kSetOverPrintMode>),
    S("SetLinearizationFunction", "GrafonPortSetLinearizationFunctionProc",
      SetObject<kSetLinearizationFunction>),
    S("SetUnderColorRemoval", "GrafonPortSetUnderColorRemovalProc",
      SetObject<kSetUnderColorRemoval>),
    S("SetBlackGeneration", "GrafonPortSetBlackGenerationProc", SetObject<kSetBlackGeneration>),
    S("SetTransfer", "GrafonPortSetTransferProc", SetTransfer),
    S("NewPath", "GrafonPortNewPathProc", NewPathProc),
    S("MoveTo", "GrafonPortMoveToProc", MoveTo),
    S("LineTo", "GrafonPortLineToProc", LineTo),
    S("CurveTo", "GrafonPortCurveToProc", CurveTo),
    S("CurveToV", "GrafonPortCurveToVProc", CurveToV),
    S("ClosePath", "GrafonPortClosePathProc", ClosePathProc),
    S("Rect", "GrafonPortRectProc", Rect),
    S("Clip", "GrafonPortClipProcV2", ClipProc),
    S("EOClip", "GrafonPortEOClipProcV2", EOClipProc),
    S("SetAlpha", "GrafonPortSetAlphaProc", SetAlpha),
    S("SetAlphaServer", "GrafonPortSetAlphaServerProcV4", SetServer<kSetAlphaServer>),
    S("RemoveAlphaServer", "GrafonPortRemoveAlphaServerProc", RemoveAlphaServerProc),
    S("StartTransparencyGroup", "GrafonPortStartTransparencyGroupProcV2", StartTransparencyGroup),
    S("EndTransparencyGroup", "GrafonPortEndTransparencyGroupProcV2", EndTransparencyGroup),
    S("SetOverPrint", "GrafonPortSetOverPrintProc", SetInt<kSetOverPrint>),
    S("SetBlendingMode", "GrafonPortSetBlendingModeProc", SetInt<kSetBlendingMode>),
    S("GSave", "GrafonPortGSaveProc", GSave),
    S("GRestore", "GrafonPortGRestoreProc", GRestore),
    S("Concat", "GrafonPortConcatProc", Concat),
    S("SetLineWidth", "GrafonPortSetLineWidthProc", SetReal<kSetLineWidth>),
    S("SetLineDash", "GrafonPortSetLineDashProc", SetLineDash),
    S("SetLineCap", "GrafonPortSetLineCapProc", SetInt<kSetLineCap>),
    S("SetLineJoin", "GrafonPortSetLineJoinProc", SetInt<kSetLineJoin>),
    S("SetMiterLimit", "GrafonPortSetMiterLimitProc", SetReal<kSetMiterLimit>),
    S("SetStrokeAdjust", "GrafonPortSetStrokeAdjustProc", SetInt<kSetStrokeAdjust>),
    S("SetColorServer", "GrafonPortSetColorServerProcV4", SetServer<kSetColorServer>),
    S("Fill", "GrafonPortFillProcV2", FillProc),
    S("EOFill", "GrafonPortEOFillProcV2", EOFillProc),
    S("Stroke", "GrafonPortStrokeProcV2", StrokeProc),
    S("ShadingFill", "GrafonPortShadingFillProcV2", SetObject<kShadingFill>),
    S("Show", "GrafonPortShowProcV5", Show),
    S("TextClip", "GrafonPortTextListClipProc", TextClip),
    S("BeginGroup", "GrafonPortBeginGroupProc", BeginGroup),
    S("EndGroup", "GrafonPortEndGroupProc", EndGroup),
    S("Scale", "GrafonPortScaleProc", Scale),
    S("IsGStatePort", "GrafonGStatePortIsGStatePortProc", IsGStatePort),
    S("GetMatrix", "GrafonGStatePortGetMatrixProc", GetMatrix),
    S("GetVKTMatrix", "GrafonGStatePortGetVKTMatrixProc", GetMatrix),
    S("SetMatrix", "GrafonGStatePortSetMatrixProc", SetMatrix),
    S("CurrentGStateLevel", "GrafonGStatePortCurrentGStateLevelProc", CurrentGStateLevel),
};
#undef S

// Both strings must match, so a member asked for with another version of its type is not served by
// the row it has here. Such members get NotBuilt, which gives an error.
void* ServedProc(const char* member, const char* procType) {
  for (const Served& s : kServed)
    if (std::strcmp(s.member, member) == 0 && std::strcmp(s.procType, procType) == 0) return s.proc;
  return reinterpret_cast<void*>(&NotBuilt);
}

}  // namespace

// Registers every member the two method sets name, not only those in kServed. It stops at the
// first refusal and returns false; members registered by then stay until GrafonPortsStop.
bool GrafonPortsStart() {
  auto reg = BinderProc<TesselRegisterProcAddressProc>("Tessel", "TesselRegisterProcAddress",
                                                       "TesselRegisterProcAddress");
  if (!reg) return false;
  for (const auto& set :
       {GrafonMethodSet(GrafonMethodSetId::Port), GrafonMethodSet(GrafonMethodSetId::GStatePort)})
    for (uint32_t i = 0; i < set.count; ++i)
      if (!reg(kPortsImpl, set.members[i].member, set.members[i].procType,
               ServedProc(set.members[i].member, set.members[i].procType)))
        return false;
  return true;
}

// The whole interface is removed by its name, so it needs no list of members. Without the binder's
// procedure it does nothing.
void GrafonPortsStop() {
  if (auto unreg = BinderProc<TesselUnregisterInterfaceProc>("Tessel", "TesselUnregisterInterface",
                                                             "TesselUnregisterInterface"))
    unreg(kPortsImpl);
}

bool GrafonTestPortIsRaster(TesselContainer port) {
  PortRec* rec = RecOf(port);
  return rec && (rec->flags & kGrafonPortRaster);
}

// Returns a new container whose release ends in DeleteRec, or null on failure. The flags are fixed
// here for the port's life and decide what is traced and which calls fail.
TesselContainer GrafonNewTestPort(int32_t portType, int32_t flags) {
  auto newContainer = BinderProc<TesselNewFullContainerV5Proc>(
      "TesselContainerInterface", "NewFullContainer", "TesselNewFullContainerV5Proc");
  if (!newContainer) return nullptr;
  auto* rec = new PortRec;
  rec->type = portType;
  rec->flags = flags;
  TesselAtom name = TesselStringAtomNew(kPortsImpl);
  TesselAtom signature = TesselStringAtomNew("GrafonTestPortImpl.v1");
  TesselContainer container = nullptr;
  TesselErr error = newContainer(&container, rec, name, &DeleteRec, signature, 0, 0, 0);
  TesselStringAtomDelete(name);
  TesselStringAtomDelete(signature);
  // Failure is judged by the missing container alone, so the error is released and not passed on.
  grafon::ReleaseError(error);
  if (!container) {
    // No container took the record over, so it is freed here. It holds no servers and no error
    // yet, so a plain delete is enough.
    delete rec;
    return nullptr;
  }
  // DeleteRec erases the map entry by this field, so it is set before the port becomes findable.
  rec->container = container;
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> hold(p.lock);
  p.live[container] = rec;
  return container;
}

// Points into the port's own string: valid until the next traced call on the port or its deletion.
// A container that is no port gives an empty string.
const char* GrafonTestPortTrace(TesselContainer port) {
  PortRec* rec = RecOf(port);
  return rec ? rec->trace.c_str() : "";
}

int32_t GrafonTestPortDepth(TesselContainer port) { return CurrentGStateLevel(port); }

// Counts the ports whose containers have not been deleted; a number above the expected one points
// to a reference still held.
int32_t GrafonAuditLivePorts() {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> hold(p.lock);
  return static_cast<int32_t>(p.live.size());
}

// Clears the lists when switching on and when switching off, so a test has to take its colours
// before it stops recording.
void GrafonTestRecordColors(bool on) {
  std::lock_guard<std::mutex> hold(gColorsLock);
  gRecordColors = on;
  gColors.clear();
}

// Hands the port's list over and removes it, so a second call gives an empty vector until more
// colours are set.
std::vector<std::string> GrafonTestTakeColors(TesselContainer port) {
  std::lock_guard<std::mutex> hold(gColorsLock);
  std::vector<std::string> out;
  auto it = gColors.find(port);
  if (it != gColors.end()) {
    out.swap(it->second);
    gColors.erase(it);
  }
  return out;
}

// A null or empty component cancels a failure that was asked for and not yet used.
void GrafonTestPortFailShow(TesselContainer port, const char* component, int32_t code) {
  if (PortRec* rec = RecOf(port)) {
    rec->showFailComponent = component ? component : "";
    rec->showFailCode = code;
  }
}

void GrafonTestObserveText(GrafonTestTextObserver observer, void* data) {
  gTextObserver = observer;
  gTextObserverData = data;
}

void GrafonTestPortSetDeviceScale(TesselContainer port, float sx, float sy) {
  if (PortRec* rec = RecOf(port)) rec->deviceScale[0] = sx, rec->deviceScale[1] = sy;
}

// Divides the point in place by the device scale: 10 20 with scales 2 and 4 becomes 5 5. For a
// port that is not a raster, a null point or a zero scale it returns false and leaves the point
// alone.
bool GrafonTestPortInverseMapPoint(TesselContainer port, float* point) {
  PortRec* rec = RecOf(port);
  if (!rec || !(rec->flags & kGrafonPortRaster) || !point || rec->deviceScale[0] == 0 ||
      rec->deviceScale[1] == 0)
    return false;
  point[0] /= rec->deviceScale[0];
  point[1] /= rec->deviceScale[1];
  return true;
}

int32_t GrafonTestPortOptionWord(TesselContainer port) {
  PortRec* rec = RecOf(port);
  return rec ? rec->options : 0;
}

int32_t GrafonTestPortOffersPrintExt(TesselContainer port) {
  PortRec* rec = RecOf(port);
  return rec && (rec->flags & kGrafonPortPrintExt) ? 1 : 0;
}

// Answers only ports made with kGrafonPortPrintExt; others count as no port. A refused start is
// traced as well, and its error is only returned, not kept pending.
TesselErr GrafonTestPortStartOPI(TesselContainer port, intptr_t opi, intptr_t) {
  PortRec* rec = RecOf(port);
  if (!rec || !(rec->flags & kGrafonPortPrintExt)) return NotAPort();
  Trace(rec, "StartOPI", {}, opi ? "held" : "none");
  return rec->flags & kGrafonPortRefuseOPI ? grafon::NewError("OPI refused", 50) : nullptr;
}

TesselErr GrafonTestPortEndOPI(TesselContainer port, intptr_t opi) {
  PortRec* rec = RecOf(port);
  if (!rec || !(rec->flags & kGrafonPortPrintExt)) return NotAPort();
  Trace(rec, "EndOPI", {}, opi ? "held" : "none");
  return nullptr;
}
