// Inside the raster ports (grafon_raster_*.cpp): a port's Cairo surface and context, the memory
// it writes back to, its paint state and its trace.
#pragma once

#include "platform/grafon/grafon_cairo.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/grafon/grafon_private.h"

namespace grafon {
class ColourCache;
namespace raster {

enum class Format { None, Gray1, Gray8, Gray24, RGB8, CMYK8, BGR24, BGRX32, Indexed8 };
enum class PortKind { Image, Window, Bitmap, Composite };

// The caller's memory the port writes its pixels to.
struct Target {
  Format format = Format::None;
  uint8_t* data = nullptr;
  int64_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool bottomUp = false;
  TesselSharedBuff buffer = nullptr;  // one reference: the memory outlives the image
  std::vector<uint8_t> palette;  // Indexed8: 4 bytes (blue, green, red, reserved) per entry
};

// A port's pixels: device pixel (x0, y0) is the surface's (0, 0).  Composite ports' surfaces are
// premultiplied ARGB whose alpha is the coverage.
struct Pixels {
  cairo_surface_t* surface = nullptr;
  int32_t x0 = 0, y0 = 0, width = 0, height = 0;
  ~Pixels();
};

// The inks of a colour: the four process plates' and those of the spot plates a port has met
// (the port's spotPlates name them, in order).
constexpr int kSpotPlates = 8;
struct Inks {
  float process[4] = {0, 0, 0, 0};
  float spot[kSpotPlates] = {};
};

struct TilingCell;

// What a colour or alpha server paints: a Cairo pattern (one reference) or nothing.
struct Paint {
  cairo_pattern_t* pattern = nullptr;
  // A shading drawn over the whole clip by ShadingFill.
  bool solid = false;
  double rgb[3] = {0, 0, 0};
  // The composite paint's pixels when the server reads a composite port.
  std::shared_ptr<Pixels> composite;
  // A constant colour in DeviceCMYK, Separation or DeviceN keeps its inks, which overprint
  // needs, and the plates it paints (bit i < 4 a process plate, bit 4 + j spot plate j).
  bool process = false;
  Inks inks;
  uint32_t plates = 0;
  // An image or shading of one spot colourant (plates its plate) where overprint is simulated:
  // the colour of each 8-bit tint.
  std::shared_ptr<const std::vector<uint32_t>> tints;
  // A tiling pattern's cell, drawn as marks paint with it (TilingForMark makes the pattern).
  std::shared_ptr<TilingCell> tiling;
};
void ReleasePaint(Paint& paint);
Paint CopyPaint(const Paint& paint);

// A soft mask set and not yet painted with: the content sends the mask again after every cm, and
// a page of masked glyph runs made most of its masks for no mark. It is made into the state's
// alpha paint by the first mark (SettleAlpha). The server is not held, as the caller keeps it while
// it is in force; the port's matrix is the one in force when it was set.
struct PendingMask {
  TesselContainer server = nullptr;
  bool hasMatrix = false;
  float matrix[6] = {};
  float portMatrix[6] = {};
};

struct State {
  Paint paint;  // colour
  Paint alphaPaint;
  PendingMask pendingMask;
  float alpha = 1;
  int32_t blend = 0;  // the blend mode's number (0 Normal, 1 Multiply, ... 15 Luminosity)
  int32_t groupDepth = 0;
  bool overprint = false;
  int32_t overprintMode = 0;
};

// An open transparency group: what it is composed with when it ends, and how it paints inside.
struct Group {
  float alpha = 1;
  int32_t blend = 0;
  Paint mask;  // the soft mask in force when it opened
  bool knockout = false;
  // A non-isolated or knockout group: the backdrop it started from (empty when isolated) and the
  // coverage of its own marks (owned), over device pixels (x, y) to (x + w, y + h). Without them
  // the group is drawn isolated.
  cairo_surface_t* backdrop = nullptr;
  cairo_surface_t* shape = nullptr;
  // A non-isolated group reads its backdrop where it lies, in the surface beneath it (held),
  // which nothing paints while the group is open; its backdrop is then null. That surface may be
  // opaque (RGB24), its pixels' top byte undefined.
  cairo_surface_t* under = nullptr;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool clipped = false;  // pushed within a clip to its box, under a save of its own
  // A knockout group's memory for its marks over the backdrop (owned, malloc'd), reused by each.
  uint8_t* scratch = nullptr;
  size_t scratchBytes = 0;
};

// The surface a group's backdrop is read from, its own or the one beneath it; null when it keeps
// neither.
inline cairo_surface_t* Backdrop(const Group& g) { return g.backdrop ? g.backdrop : g.under; }

// What overprint simulation may still spend (the flattener's, shared by the ports of a page):
// pixels to mix, and bytes its colour memory may hold. Once it is spent the ports paint as they
// would without simulation.
struct OverprintBudget {
  int64_t pixels = 0;
  size_t bytes = 0;
  bool spent = false;
};

// Images' pixels as raster ports over DeviceRGB draw them (one reference each), kept for the
// ports of one flattening: each piece of a page would otherwise take the same pictures through
// the colour engine again.
class DrawnImages {
 public:
  DrawnImages() = default;
  DrawnImages(const DrawnImages&) = delete;
  DrawnImages& operator=(const DrawnImages&) = delete;
  ~DrawnImages();
  // The surface drawn for an image (borrowed), or null.
  cairo_surface_t* Find(TesselContainer image, bool asAlpha) const;
  // Keeps a reference to the surface while the images kept stay within their bound.
  void Keep(TesselContainer image, bool asAlpha, cairo_surface_t* surface);
  // Whether a surface drawn now is likely kept: the images kept are still within their bound.
  bool HasRoom() const;

 private:
  std::map<std::pair<TesselContainer, bool>, cairo_surface_t*> surfaces_;
  size_t bytes_ = 0;
};

struct Port {
  TesselContainer container = nullptr;
  PortKind kind = PortKind::Image;
  Target target;
  std::shared_ptr<Pixels> pixels;
  cairo_t* cr = nullptr;
  TesselContainer rgbSpace = nullptr;  // one reference
  State state;
  std::vector<State> states;  // saves
  std::vector<Group> groups;
  // The last soft mask made into an alpha paint, by server serial and matrix: the content machine sends
  // the mask again after every change of matrix.
  uint64_t maskSerial = 0;
  float maskMatrix[6] = {};
  Paint maskPaint;
  bool singular = false;
  // The current path has been painted: it serves further paints and clips, and the next segment
  // begins a new path, as painting ends the path of content. A clip to a form's box begins with
  // its rectangle, and added to a path painted before it cut the form out where that path lay.
  bool pathPainted = false;
  // Whether calls are recorded: the flattener's own ports, which no one reads, are not.
  bool traced = true;
  std::string trace;
  TesselErr pending = nullptr;
  int32_t options = 0;  // the option word PortOptions sets, clears and answers
  // Overprint simulated (the flattener asks when the job does not preserve it); the inks of the
  // colours painted so far and of their overprinted mixtures, by 0xRRGGBB; the spot plates met,
  // by colourant, with the process inks each stands for at full tint; a DeviceCMYK space (one
  // reference).
  bool simulateOverprint = false;
  std::unordered_map<uint32_t, Inks> inks;
  struct SpotPlate {
    std::string name;
    float cmyk[4];
  };
  std::vector<SpotPlate> spotPlates;
  TesselContainer cmykSpace = nullptr;
  // The colours the simulation took through the colour engine, each once: RGB pixels to process
  // inks and process inks to RGB pixels (made on first use).
  std::shared_ptr<ColourCache> toInks, fromInks;
  // The images drawn by the ports of the flattening this port belongs to (the flattener's).
  std::shared_ptr<DrawnImages> drawnImages;
  std::shared_ptr<OverprintBudget> overprintBudget;

  // Adds the call to the trace. Callers that build an extra text ask traced first: the ports of
  // a flattening are untraced and replay a page's calls many times over.
  void Record(const char* member, std::initializer_list<float> values = {},
              const std::string& extra = "");
  // Cairo's matrix from the object's port matrix (device pixels less the origin).
  void SyncMatrix();
  void WriteBack();
};

Port* PortOf(TesselContainer c);
std::shared_ptr<Pixels> CompositeOf(TesselContainer imageOrList);
const ProcEntry* MakerTable(size_t* count);
int32_t LivePorts();
std::string LastTrace();

// The paint file: the Cairo paint of a server, its colours in RGB through rgbSpace; as alpha,
// image servers give their samples as coverage and soft-mask servers their mask.
Paint PaintOfServer(Port& port, TesselContainer server, const float* matrix, bool asAlpha = false);
bool ToRGB(Port& port, TesselContainer space, const float* values, double* rgb);
// Device (surface) space to the server's space: the inverse of server matrix, caller's matrix
// and the port's current matrix.
bool PatternMatrix(Port& port, const float* serverMatrix, const float* matrix, cairo_matrix_t* out);

// The image file: an image server's samples as a pattern (colour: opaque RGB, the colour key
// cut out; alpha: coverage, 1-bit images as stencils that paint where the sample is 0), and a
// soft-mask server's group drawn over the port's pixels into a coverage pattern in device space.
Paint ImagePaint(Port& port, TesselContainer server, const float* matrix, bool asAlpha);
Paint SoftMaskPaint(Port& port, TesselContainer server, const float* matrix, const float* current);
// Makes the soft mask set and not yet painted with into the state's alpha paint.
void SettleAlpha(Port& port);
// A mesh or lattice shading server's triangles and patches over the port's pixels.
Paint MeshPaint(Port& port, const Object& o, const GrafonShadingRecord& r, const float* matrix);
// A shading's colour components at t: one function with every output, or a list of one-output
// functions.
bool EvaluateShadingFunctions(TesselContainer functions, float t, float* out, int32_t components);
// A tiling pattern server's cell repeated at its steps: drawn now, or with lazy by the marks that
// paint with it (TilingForMark).
Paint TilingPaint(Port& port, TesselContainer server, const float* matrix, bool lazy);
// The pattern of the colour paint's tiling cell for a mark that reaches the device rectangle
// (x0, y0, x1, y1): the cell is drawn over the part of it the mark reaches, or whole.
void TilingForMark(Port& port, const double* reach);

// A raster port of its own (one reference) over w x h device pixels from (x0, y0), drawing with
// the port matrix given: transparent (a composite) or over white paper. Null when the surface
// cannot be made.
TesselContainer NewOwnPort(int32_t x0, int32_t y0, int32_t w, int32_t h, const float* matrix,
                           bool transparent);
// Transparency groups (grafon_raster_group.cpp). Pushes the group; a non-isolated or knockout one
// starts as the backdrop within its bounds (empty when isolated) and keeps the coverage of its
// marks beside it, and is drawn as an isolated group when its bounds are empty or its surfaces
// cannot be made.
void PushGroup(Port& port, Group& group, const float* bounds, bool isolated);
// Paints a mark (or a group's result) with op, and adds its coverage to the innermost group's
// when that group keeps one. With rgb the mark is of that one opaque colour, given as its
// coverage alone. Does not take the pattern.
void ComposeMark(Port& port, cairo_pattern_t* mark, cairo_operator_t op,
                 const double* rgb = nullptr);
bool TracksShape(const Port& port);
// Whether the innermost group is a knockout group over its backdrop; then KnockOutMark puts a
// mark there: composited with op over the group's starting backdrop, replacing the group's pixels
// and coverage within shape (a group's result, without a shape, replaces wherever it covers),
// within the device rectangle reach (x0, y0, x1, y1) when one is given. Without a mark, the mark
// is the colour rgba (premultiplied by nothing) through shape. Takes neither pattern.
bool KnocksOut(const Port& port);
void KnockOutMark(Port& port, cairo_pattern_t* mark, cairo_pattern_t* shape, cairo_operator_t op,
                  const double* reach = nullptr, const double* rgba = nullptr);
// The group's result with the backdrop's contribution taken out, in place of content (which it
// takes); content itself when the group is isolated.
cairo_pattern_t* EndBackdropGroup(const Group& group, cairo_pattern_t* content);
// Frees a knockout group's memory for its marks.
void ReleaseGroupScratch(Group& group);
void ReleaseGroupSurfaces(Group& group);
// Strokes or fills the current path, keeping it, or with path false paints the whole clip, with
// the context's source and operator.
void PaintShape(cairo_t* cr, bool path, bool stroke);
// Inks (grafon_raster_overprint.cpp). With overprint simulated, a constant colour painted with
// overprint on leaves the plates it does not paint as they were beneath it: a DeviceCMYK colour
// in mode 1 those it gives as 0, a Separation or DeviceN colour all but its colourants', any
// other colour the spot plates. Colours of known inks are remembered with them, so that what
// lies beneath (and a region image made in CMYK) is known in inks. Answers whether it painted
// the mark (not once the page's overprint budget is spent).
bool PaintProcessColour(Port& port, bool path, bool stroke, bool evenOdd);
// A constant colour's inks and plates when its space is DeviceCMYK, or Separation or DeviceN
// where overprint is simulated.
void SetPaintInks(Port& port, TesselContainer space, const float* values, int32_t count,
                  Paint& paint);
// An image or shading server's plate and tints when its space is a one-colourant spot space.
void SetPatternInks(Port& port, TesselContainer server, Paint& paint);
// Whether the port's pattern paint (an image, a shading or a tiling) overprints what it may leave
// as it was: the spot plates met, or all but its own plate; then the mark, painted by itself
// into a group, is laid down through LayOverprintPattern, which answers false (laying nothing)
// once the page's overprint budget is spent.
bool OverprintsPattern(const Port& port);
bool LayOverprintPattern(Port& port, cairo_pattern_t* mark);
// The caches of process colours of ports over DeviceRGB: RGB pixels to process inks and back.
struct ProcessColours {
  std::shared_ptr<ColourCache> toInks, fromInks;
};
// The port's caches of RGB colours taken to process inks (DeviceRGB into DeviceCMYK) and back.
ColourCache& RGBToProcess(Port& port);
ColourCache& ProcessToRGBCache(Port& port);
// Makes the port use the caches shared, made from its spaces when they are not yet.
void ShareProcessColours(Port& port, ProcessColours& shared);
// A DeviceCMYK colour in RGB, as ToRGB converts it, through the port's cache of process colours;
// false when the colour engine cannot convert it.
bool ProcessToRGB(Port& port, const float* cmyk, double* rgb);
// The process inks a pixel was painted with (its spot inks through their process inks at full
// tint); false when no colour of known inks made it.
bool RememberedCMYK(const Port& port, uint32_t rgb, float* cmyk);
// The glyph outlines of a text object or text list (through matrix when there is one) appended to
// the port's Cairo path; false when the font engine gives none or they cannot be read.
bool AppendTextOutlines(Port& port, TesselContainer text, const float* matrix);
// Cairo's operator for a blend mode's number.
cairo_operator_t BlendOperator(int32_t blend);

}  // namespace raster
}  // namespace grafon
