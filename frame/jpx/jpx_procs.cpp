// The built-in JPX procs over the JPEG 2000 stand-in, and the stand-in's start and stop with the
// library's memory functions.
#include <algorithm>
#include <cstring>
#include <new>

#include "frame/jpx/jpx_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"

namespace {

// Bytes copied per round in Spool; the piece lives on the stack there.
constexpr int32_t kSpoolPiece = 4096;
// Above this OpenImage leaves the palette out and the image still opens, while
// JPXPaletteFromLibrary raises.
constexpr int32_t kMaxPaletteEntries = 1024;
constexpr int32_t kMaxPaletteChannels = 256;

// The built-in decoder state: the shared part, then the procs' own words.
struct BuiltInState {
  // Must stay the first member: BuiltIn turns a pointer to this part back into the whole
  // BuiltInState by a plain cast.
  SorvexJPXDecoderState shared;
  // Null for a seekable source. OpenImage tests it to choose between the file procs and the handle
  // procs.
  ASFile spooled;  // the copy of a source that cannot seek
  JP2KStreamProcs* streamProcs;
  // Reads through streamProcs, and image reads through it in turn, so JPXClose deletes them in the
  // opposite order of their making.
  JP2KCodeStm* codeStm;
  JP2KDecOpt* options;
  JP2KImage* image;
  int32_t transparencyChannel;  // -1 when none
  // Once it is not 0 it is never reset, so JPXDecodeNext keeps answering null after a failure.
  int32_t status;               // of the last DecodeImage, 0 while decoding may go on
};

// A null state stays null through the cast, so callers may convert first and test afterwards.
BuiltInState* BuiltIn(SorvexJPXDecoderState* state) {
  return reinterpret_cast<BuiltInState*>(state);
}
// The opaque handle is the library's own record under another type; no wrapper is allocated, and
// deleting it must go through this cast.
JP2KImageData* ImageData(SorvexJPXImageData* data) {
  return reinterpret_cast<JP2KImageData*>(data);
}

// The library's memory functions: buffers and blocks from the library allocator.
class GlueMemFuncs final : public JP2KMemFuncs {
  struct Buffer {
    void* data;
    size_t size;
  };

 public:
  // A buffer is two blocks, a small header and the data. The library holds the header as an opaque
  // handle and asks GetBufferAddress for the bytes.
  void* NewBuffer(size_t size) override {
    auto* b = static_cast<Buffer*>(ASMalloc(sizeof(Buffer)));
    if (!b) return nullptr;
    // A request for 0 bytes still allocates one, so that a null data pointer can mean failure
    // alone.
    b->data = ASMalloc(size ? size : 1);
    b->size = size;
    if (!b->data) {
      // The header would leak otherwise, as the caller sees just the null.
      ASFree(b);
      return nullptr;
    }
    return b;
  }
  void* GetBufferAddress(void* buffer) override {
    return buffer ? static_cast<Buffer*>(buffer)->data : nullptr;
  }
  // The library keeps no per-thread context of its own.
  int32_t RegisterContext() override { return 0; }
  int32_t DeleteBuffer(void* buffer) override {
    if (buffer) {
      // The data goes first, because its address is read from the header.
      ASFree(static_cast<Buffer*>(buffer)->data);
      ASFree(buffer);
    }
    return 0;
  }
  void* Malloc(size_t size) override { return ASMalloc(size); }
  void Free(void* block) override { ASFree(block); }
  void* Memcpy(void* to, const void* from, size_t size) override {
    return std::memcpy(to, from, size);
  }
  void* Memset(void* to, int value, size_t size) override { return std::memset(to, value, size); }
};

// Null while the library is stopped; KodrixStart and KodrixStop use it as their guard.
GlueMemFuncs* gMemFuncs = nullptr;

// Stream procs over the spooled file.
int32_t FileRead(void* source, uint8_t* buffer, int32_t count) {
  // Stays -1 when the source is null or the file layer raises. The raise is caught here so that it
  // does not unwind through the library's own frames.
  int32_t n = -1;
  if (source) ASCatchToCode([&] { n = ASFileRead(static_cast<ASFile>(source), buffer, count); });
  return n;
}
int32_t FileWrite(void* source, const uint8_t* buffer, int32_t count) {
  int32_t n = -1;
  if (source) ASCatchToCode([&] { n = ASFileWrite(static_cast<ASFile>(source), buffer, count); });
  return n;
}
int64_t FileSeek(void* source, int32_t, int64_t position) {
  // The unnamed second argument is ignored and the position taken as absolute. The range is
  // checked before the cast to 32 bits, where 4294967296 would otherwise turn into 0.
  if (!source || position < 0 || position > INT32_MAX) return -1;
  const ASErrorCode code = ASCatchToCode(
      [&] { ASFileSetPos(static_cast<ASFile>(source), static_cast<ASInt32>(position)); });
  return code ? -1 : position;
}

// Stream procs over the JPX stream handle.
int32_t HandleRead(void* source, uint8_t* buffer, int32_t count) {
  return JPXStmRead(static_cast<SorvexJPXStream*>(source), buffer, count);
}
int32_t HandleWrite(void* source, const uint8_t* buffer, int32_t count) {
  return JPXStmWrite(static_cast<SorvexJPXStream*>(source), buffer, count);
}
int64_t HandleSeek(void* source, int32_t, int64_t position) {
  if (position < 0 || position > INT32_MAX) return -1;
  // The answer is where the stream really ended up, which can be short of the position asked for
  // when the stream has a limit.
  return JPXStmSeek(static_cast<SorvexJPXStream*>(source), 0, static_cast<int32_t>(position));
}

// Copies the whole source into a new temporary file, left at its start.
void Spool(BuiltInState* st, SorvexJPXStream* stream) {
  ASFileSys fs = ASGetTempFileSys();
  ASPathName path = ASFileSysGetTempPathName(fs, nullptr);
  if (!path) ASRaise(kASErrGeneral);
  // The result is kept in a code instead of raised at once, so the path name is released on
  // success and failure alike.
  const ASErrorCode opened = ASFileSysOpenFile(
      fs, path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &st->spooled);
  ASFileSysReleasePathName(fs, path);
  if (opened) {
    // JPXClose closes and removes whatever file is noted here, so a failed open must leave null.
    st->spooled = nullptr;
    ASRaise(opened);
  }
  uint8_t piece[kSpoolPiece];
  int64_t total = 0;
  // Zero and negative reads both end the loop; the raise flag checked below tells missing data
  // from the true end.
  for (int32_t n; (n = JPXStmRead(stream, piece, kSpoolPiece)) > 0;) {
    total += n;
    // The total is bounded because FileSeek cannot reach a position beyond INT32_MAX. A short
    // write also gives up, since the copy would have a hole.
    if (total > INT32_MAX || ASFileWrite(st->spooled, piece, n) != n) ASRaise(kASErrGeneral);
  }
  if (JPXGetRaiseFlag()) ASRaise(kASErrFileBytesNotReady);
  ASFileFlush(st->spooled);
  ASFileSetPos(st->spooled, 0);
}

// Raises on failure. Each object is stored in st as soon as it is made, so JPXOpen can hand a
// half-built state to JPXClose and nothing is lost.
void OpenImage(BuiltInState* st, SorvexJPXStream* stream) {
  SorvexJPXDecoderState& s = st->shared;
  // Has to come before the stream procs are filled in, because st->spooled decides which set they
  // get.
  if (!JPXStmIsSeekable(stream)) Spool(st, stream);
  s.size = sizeof(SorvexJPXDecoderState);
  s.stream = stream;
  st->status = 0;
  st->streamProcs = new JP2KStreamProcs;
  if (st->spooled) {
    *st->streamProcs = JP2KStreamProcs{st->spooled, FileRead, FileWrite, FileSeek};
  } else {
    *st->streamProcs = JP2KStreamProcs{stream, HandleRead, HandleWrite, HandleSeek};
  }
  st->codeStm = new JP2KCodeStm;
  st->codeStm->InitJP2KCodeStm(0, true, true, true, false, st->streamProcs);
  st->options = new JP2KDecOpt;
  st->options->InitToDefaults();
  st->options->flags = 0;
  // Decoded tiles are held whole by the library: they share the memory limit.
  st->options->maxTileBytes = JPXGetMemoryLimit();
  st->image = new JP2KImage;
  JP2KImage& image = *st->image;
  if (image.InitDecoder(st->codeStm, st->options, nullptr) != 0) ASRaise(kASErrGeneral);
  // The library read a stream whose end had not arrived yet.
  if (JPXGetRaiseFlag()) ASRaise(kASErrFileBytesNotReady);

  st->transparencyChannel = -1;
  if (image.TransparencyChannelPresent()) {
    st->transparencyChannel = image.GetGlobalTransparencyChannelNum();
    s.hasTransparency = 1;
  }
  const JP2KImageGeometry* g = image.GetGeometryParams();
  if (!g) ASRaise(kASErrGeneral);
  const int32_t all = image.GetNumComponents();
  // Type 0 counts as colour. For a four-component image with types 0, 0, 0 and 1 the sum is 3, and
  // the fourth component is left to the transparency path.
  for (int32_t c = 0; c < all; ++c) s.colorComponents += image.GetComponentType(c) == 0;
  if (s.colorComponents == 0) ASRaise(kASErrGeneral);
  s.bitDepths = static_cast<int32_t*>(ASCallocOrRaise(s.colorComponents, sizeof(int32_t)));
  // c runs over all components and k over the colour ones, so bitDepths has no gaps even when
  // another component stands between them.
  for (int32_t c = 0, k = 0; c < all; ++c) {
    if (image.GetComponentType(c) == 0) s.bitDepths[k++] = g->componentDepths[c];
  }

  // A starting value; JPXDecodeNext reads the field anew for each tile, so a change made before
  // decoding takes effect.
  s.outputBits = 8;
  const int32_t maxRes = image.GetMaxRes();
  s.resolutionCount = std::max(maxRes, 1);
  // Clamped to fit the byte. With maxRes 3 the level starts at 3, JPXDecodeNext asks for level 4,
  // and TileOf treats every level from maxRes up as full size.
  s.level = static_cast<uint8_t>(std::clamp(maxRes, 0, 255));
  s.resolutions =
      static_cast<int32_t(*)[4]>(ASCallocOrRaise(s.resolutionCount, sizeof(int32_t[4])));
  for (int32_t i = 1; i <= s.resolutionCount; ++i) {
    int32_t* r = s.resolutions[i - 1];
    // The library gives left, right, top, bottom, while the state keeps left, top, right, bottom;
    // hence the swapped middle indexes. Library levels count from 1, the array from 0.
    g->GetImageResolutionBoundingBox(i, maxRes, &r[0], &r[2], &r[1], &r[3]);
  }

  if (image.PalettePresent()) {
    const JP2KPalette* palette = image.GetPalette();
    // An oversized or unusable palette is left out and the image still opens. One that passes here
    // but is malformed makes JPXPaletteFromLibrary raise, which fails the whole open.
    if (palette && palette->entries <= kMaxPaletteEntries && g->paletteUsable == 1) {
      s.palette = JPXPaletteFromLibrary(palette);
    }
  }
  s.colorSpecs = JPXColorSpecsFromList(image.GetColorSpecList(), &s.colorSpecCount);
}

// The tile holding (x, y) at level (from 1).
int32_t TileOf(const JP2KImage& image, const JP2KImageGeometry& g, int32_t x, int32_t y,
               int32_t level) {
  const int32_t maxRes = image.GetMaxRes();
  int32_t column = 0, row = 0;
  if (level >= maxRes) {
    // At full size the tiles form a regular grid: with origin 0 and width 48, x = 100 gives column
    // 2.
    column = (x - g.tileOriginX) / g.tileWidth;
    row = (y - g.tileOriginY) / g.tileHeight;
  } else {
    int32_t l, r, t, b;
    // At reduced levels the tile boxes are asked from the library instead of computed. Columns are
    // searched along row 0 and rows along column 0, so the cost is columns plus rows, not their
    // product.
    for (; column < g.tileColumns; ++column) {
      g.GetTileResolutionBoundingBox(column, 0, level, maxRes, &l, &r, &t, &b);
      // The right edge is exclusive, so an x on the border of two tiles belongs to the right one.
      if (l <= x && x < r) break;
    }
    for (; row < g.tileRows; ++row) {
      g.GetTileResolutionBoundingBox(0, row, level, maxRes, &l, &r, &t, &b);
      if (t <= y && y < b) break;
    }
  }
  return g.GetTileNum(column, row);
}

SorvexJPXDecoderState* JPXOpen(SorvexJPXStream* stream) {
  // Zeroed memory matters: JPXClose tells by null pointers how far OpenImage got, and the colour
  // component count is summed up from 0.
  auto* st = static_cast<BuiltInState*>(ASCalloc(1, sizeof(BuiltInState)));
  if (!st) return nullptr;
  st->transparencyChannel = -1;
  if (ASCatchToCode([&] { OpenImage(st, stream); }) != 0) {
    JPXClose(&st->shared);
    return nullptr;
  }
  return &st->shared;
}

SorvexJPXImageData* JPXDecodeNext(SorvexJPXDecoderState* state, int32_t rect[4]) {
  BuiltInState* st = BuiltIn(state);
  // Null stands for the end of the image as well as for a failure, past or present.
  if (!st || st->status != 0 || !st->image || st->image->CompletedDecoding()) return nullptr;
  JP2KImage& image = *st->image;
  auto* data = new (std::nothrow) JP2KImageData;
  if (!data) return nullptr;
  const int32_t bits = state->outputBits;
  // The state counts levels from 0, the library from 1.
  const int32_t level = state->level + 1;
  int32_t r[4] = {0, 0, 0, 0};
  // The largest sample value goes along with the depth: 8 bits give 255. From 31 bits on, the
  // shifted 1 would not fit the signed result, so INT32_MAX is used.
  st->status = image.DecodeImage(level, bits, bits >= 31 ? INT32_MAX : (1 << bits) - 1, 0, data, r);
  if (st->status != 0) {
    delete data;
    return nullptr;
  }
  // The caller's rectangle is written after a successful decode, so a failed call leaves it
  // untouched.
  std::memcpy(rect, r, sizeof r);
  state->lastRight = r[2];
  state->lastBottom = r[3];
  const int32_t tile = TileOf(image, *image.GetGeometryParams(), r[0], r[1], level);
  // In transparency mode the colour record is dropped and the alpha component's own output image
  // of the same tile is handed out instead.
  if (state->transparencyMode) {
    delete data;
    JP2KTileComponent* alpha = image.GetTileComponent(tile, st->transparencyChannel);
    if (!alpha) {
      // Makes the failure last, so that the next call does not carry on with the following tile.
      st->status = -1;
      return nullptr;
    }
    return reinterpret_cast<SorvexJPXImageData*>(alpha->GetOutputImage());
  }
  // The colour samples are in data; the decoded buffers of the other components will not be read
  // in this mode and are freed tile by tile to keep memory down.
  for (int32_t c = 0; c < image.GetNumComponents(); ++c) {
    if (image.GetComponentType(c) == 0) continue;
    if (JP2KTileComponent* other = image.GetTileComponent(tile, c)) {
      other->GetOutputImage()->FreeImageBuffer();
    }
  }
  return reinterpret_cast<SorvexJPXImageData*>(data);
}

int32_t JPXEstimateRows(SorvexJPXDecoderState* state) {
  BuiltInState* st = BuiltIn(state);
  if (!st || !st->image) return 0;
  // The row count that fits the memory limit at the current level, so it changes when the level or
  // the limit does.
  return st->image->EstimateSizeofRegionToDecode(state->level + 1, JPXGetMemoryLimit()).rows;
}

void* JPXGetBufferData(SorvexJPXImageData* data) {
  // The image buffer is a handle made by NewBuffer, not an address, so it has to be resolved
  // through the memory functions.
  void* buffer = data ? ImageData(data)->GetImageBuffer() : nullptr;
  return buffer ? KodrixMemFuncs().GetBufferAddress(buffer) : nullptr;
}

void JPXFreeImageData(SorvexJPXImageData* data) {
  if (!data) return;
  ImageData(data)->FreeImageBuffer();
  delete ImageData(data);
}

// Frees the samples but keeps the record, unlike JPXFreeImageData, which deletes both.
void JPXReleaseImageBuffer(SorvexJPXImageData* data) {
  if (data) ImageData(data)->FreeImageBuffer();
}

}  // namespace

void JPXClose(SorvexJPXDecoderState* state) {
  BuiltInState* st = BuiltIn(state);
  if (!st) return;
  SorvexJPXDecoderState& s = st->shared;
  JPXFreeColorSpecs(s.colorSpecs);
  JPXFreePalette(s.palette);
  ASFree(s.resolutions);
  ASFree(s.bitDepths);
  if (st->image) {
    st->image->Die();
    if (JP2KDecOpt* options = st->image->GetDecodeOptions()) {
      if (options->encodeOptions) options->encodeOptions->Die();
      options->Die();
    }
    delete st->image;
  }
  delete st->options;
  delete st->codeStm;
  delete st->streamProcs;
  // Comes after the image and the stream procs that read from the file. A raise while closing is
  // caught so that the state itself is still freed.
  if (st->spooled) ASCatchToCode([&] { ASFileCloseRemove(st->spooled); });
  ASFree(st);
}

SorvexJPXColorSpec* JPXColorSpecsFromList(const JP2KColorSpecList* list, int32_t* count) {
  *count = 0;
  if (!list || list->count <= 0 || !list->first) return nullptr;
  int32_t n = 0;
  // Takes the smaller of the stated count and the real chain length: a count of 4 over two linked
  // records gives 2, so neither a wrong count nor a longer chain is overrun.
  for (const JP2KColorSpec* e = list->first; e && n < list->count; e = e->next) ++n;
  // All entries share one block and are linked inside it, which is why a single free of the first
  // entry releases the list.
  auto* specs = static_cast<SorvexJPXColorSpec*>(ASCallocOrRaise(n, sizeof(SorvexJPXColorSpec)));
  const JP2KColorSpec* e = list->first;
  for (int32_t i = 0; i < n; ++i, e = e->next) {
    SorvexJPXColorSpec& o = specs[i];
    o.precedence = e->precedence;
    o.next = i + 1 < n ? &specs[i + 1] : nullptr;
    switch (e->method) {
      case 1:
        o.kind = 1;
        o.enumeratedSpace = e->enumeratedSpace;
        // These two spaces bring their parameters in the record; 50 and 51 below get fixed ones,
        // and for other values the fields stay zero.
        if (e->enumeratedSpace == 14 || e->enumeratedSpace == 19) {
          std::copy(e->labParams, e->labParams + 6, o.labParams);
          o.illuminant = e->illuminant;
        } else if (e->enumeratedSpace == 50) {
          static const int32_t kLab[6] = {100, 0, 170, 0, 200, 0};
          std::copy(kLab, kLab + 6, o.labParams);
          o.illuminant = 0x00443530;  // "D50"
        } else if (e->enumeratedSpace == 51) {
          static const int32_t kJab[6] = {100, 0, 255, 0, 255, 0};
          std::copy(kJab, kJab + 6, o.labParams);
        }
        break;
      case 2:
      case 3:
        o.kind = 2;
        // The pointer is copied, not the bytes: the profile remains the library's and must not be
        // used after the image is gone.
        o.profile = e->profile;
        break;
      case 4:
        o.kind = 3;
        break;
      // Unknown methods keep their place and precedence in the list, marked by kind 0.
      default:
        o.kind = 0;
    }
  }
  *count = n;
  return specs;
}

void JPXFreeColorSpecs(SorvexJPXColorSpec* specs) { ASFree(specs); }

SorvexJPXPalette* JPXPaletteFromLibrary(const JP2KPalette* p) {
  // A channel's width is kept in a table of 256 entries: more channels cannot be packed.
  if (!p || p->channels <= 0 || p->channels > kMaxPaletteChannels || p->entries < 0 ||
      p->entries > kMaxPaletteEntries || !p->channelDepths || !p->channelValues) {
    ASRaise(kASErrBadParm);
  }
  uint8_t widths[kMaxPaletteChannels];
  size_t entryBytes = 0;
  for (int32_t c = 0; c < p->channels; ++c) {
    // Clamping keeps the width within 1 to 4 bytes: depth 8 takes 1, depth 12 takes 2, and a depth
    // of 0 counts as 1 bit and takes 1.
    const int32_t depth = std::clamp(p->channelDepths[c], 1, 32);
    widths[c] = static_cast<uint8_t>((depth + 7) / 8);
    entryBytes += widths[c];
  }
  auto* out = static_cast<SorvexJPXPalette*>(ASCallocOrRaise(1, sizeof(SorvexJPXPalette)));
  // The extra byte keeps the request above zero for a palette without entries. At most 1024
  // entries of 256 channels at 4 bytes make 1 MiB, so the product cannot overflow.
  out->packed = static_cast<uint8_t*>(ASMalloc(entryBytes * static_cast<size_t>(p->entries) + 1));
  if (!out->packed) {
    // Nobody else knows of out yet, so it must go before the raise.
    ASFree(out);
    ASRaise(kASErrNoMemory);
  }
  out->entries = p->entries;
  out->channels = p->channels;
  out->channelDepths = p->channelDepths;
  uint8_t* q = out->packed;
  for (int32_t e = 0; e < p->entries; ++e) {
    for (int32_t c = 0; c < p->channels; ++c) {
      const auto v = static_cast<uint32_t>(p->channelValues[c][e]);
      // High byte first, cut to the channel's width: 0x1A1 gives 01 A1 in two bytes, while 0x1A0
      // in one byte keeps A0.
      for (int32_t b = widths[c] - 1; b >= 0; --b) *q++ = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  return out;
}

void JPXFreePalette(SorvexJPXPalette* palette) {
  if (!palette) return;
  ASFree(palette->packed);
  ASFree(palette);
}

const SorvexJPXProcs* JPXBuiltInProcs() {
  // Static, so the address stays valid for the whole run and can be compared to tell whether these
  // procs are the registered ones.
  static const SorvexJPXProcs procs = {
      sizeof(SorvexJPXProcs), JPXOpen,          JPXClose,         JPXDecodeNext,
      JPXEstimateRows,        JPXGetBufferData, JPXFreeImageData, JPXReleaseImageBuffer};
  return &procs;
}

void JPXRegisterBuiltInProcs() {
  static const JPXFilterProcs filterProcs = {JPXDecodeFilterOpen};
  JPXRegisterProcs(JPXBuiltInProcs());
  JPXSetFilterProcs(&filterProcs);
}

void KodrixStart() {
  // A second start does nothing, so one KodrixStop undoes any number of starts.
  if (gMemFuncs) return;
  gMemFuncs = new GlueMemFuncs;
  KodrixInit(gMemFuncs);
}

void KodrixStop() {
  if (!gMemFuncs) return;
  // The library must shut down while its memory functions still exist. Clearing the pointer
  // afterwards allows a new start.
  KodrixShutDown();
  delete gMemFuncs;
  gMemFuncs = nullptr;
}
